/*
 * Shows a mode's built-in and custom prompt presets, and writes each change back to the key-value
 * store. A store arrives through the second constructor or setShell(), and attach() then builds
 * the guarded slot for the mode's list. load() fills the model once with the built-ins followed by
 * the stored presets, and selecting, adding, editing or deleting does nothing until then. Actions
 * change the model first and then start writes that nobody waits for, with the saved list taken
 * from the model itself. The number of built-ins therefore divides the rows: those below it are
 * fixed, those from it on are the user's.
 */
#include "screens/settings_prompts/prompt_settings_state.h"

#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "screens/settings_providers/provider_screens_context.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/log.h"

#include <QDateTime>

namespace zolvi {

namespace {

// Handed to the page in one map by texts(). The unreadable-list message is not among them, because
// notice() looks it up only when it applies.
const QStringList kTextKeys{"chatPrompts", "voicePrompts", "backTooltip", "closeTooltip", "addCustomPrompt",
                            "editLabel", "delete", "newPrompt", "editPrompt", "promptName", "promptNameHint",
                            "systemPrompt", "systemPromptHint", "cancel", "save"};

// A list of preset objects; anything else (or one element that is not a preset) makes the
// whole value unreadable.
std::optional<QList<ChatPromptPreset>> parsePresets(const QString &text)
{
    const std::optional<OrderedJson> json = json::tryParse(text);
    if (!json || !json->is_array())
        return std::nullopt;
    // An empty array is a readable value and gives an empty list, not nullopt.
    QList<ChatPromptPreset> presets;
    // Presets read before the failing element are dropped with it. If the third of three elements
    // throws, the result is nullopt and not a list of two, which could pass for complete and be
    // written back short.
    try {
        for (const OrderedJson &element : *json)
            presets.append(ChatPromptPreset::fromJson(element));
    } catch (...) {
        return std::nullopt;
    }
    return presets;
}

// Compact, in list order: the form the request context reads back.
QString serialisePresets(const QList<ChatPromptPreset> &presets)
{
    // Started as an array, so that a list with no presets is still stored as an array, which
    // parsePresets() demands.
    OrderedJson array = OrderedJson::array();
    for (const ChatPromptPreset &preset : presets)
        array.push_back(preset.toJson());
    return json::dump(array);
}

// Parameters are taken by value so that the coroutine frame owns them: the write can outlive the
// page that started it, and the shared pointer keeps the store alive until it ends.
QCoro::Task<> writeIgnoringFailure(std::shared_ptr<KeyValueStorage> preferences, QString key, QString value)
{
    // The caller drops the task, so an exception let out of here would reach nobody; it is logged
    // instead.
    try {
        co_await preferences->write(key, value);
    } catch (...) {
        logLine(QStringLiteral("[PromptSettings] Saving %1 failed (non-fatal): %2").arg(key, currentErrorText()));
    }
}

} // namespace

// Has no store yet; setShell() brings it, together with the language.
PromptSettingsState::PromptSettingsState(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

// For a caller that already holds the store. It only attaches; with no shell, componentComplete()
// does not start load(), so the caller has to.
PromptSettingsState::PromptSettingsState(std::shared_ptr<KeyValueStorage> preferences, bool isVoice, QString language,
                                         Clock clock, QObject *parent)
    : QObject(parent)
    , m_isVoice(isVoice)
    , m_language(std::move(language))
    , m_clock(std::move(clock))
{
    attach(std::move(preferences));
}

PromptSettingsState::~PromptSettingsState() = default;

// Called again when the mode changes, since the slot is bound to one key for its whole life.
// Without a store it leaves the slot unset, and load() and saveCustomPrompts() both check for
// that.
void PromptSettingsState::attach(std::shared_ptr<KeyValueStorage> preferences)
{
    m_preferences = std::move(preferences);
    if (!m_preferences)
        return;
    const pref::Preference<QString> &list = m_isVoice ? pref::voiceCustomPrompts : pref::chatCustomPrompts;
    JsonSlotFormat<QList<ChatPromptPreset>> format{
        list.key(), &parsePresets, &serialisePresets, {},
        QStringLiteral("[PromptSettings] Stored custom prompts could not be read; ")};
    m_customSlot = std::make_unique<GuardedJsonSlot<QList<ChatPromptPreset>>>(std::move(format), m_preferences, this,
                                                                               &PromptSettingsState::noticeChanged);
}

void PromptSettingsState::setShell(SettingsScreenState *shell)
{
    // The first usable shell stays for good. A null shell, or one that has no container yet, is
    // ignored without being remembered, so a later call can still succeed.
    if (m_shell || !shell || !shell->container())
        return;
    m_shell = shell;
    m_language = shell->language();
    connect(shell, &SettingsScreenState::languageChanged, this, [this] {
        m_language = m_shell->language();
        // The editor's title is translated too, so it has to be announced along with the page's
        // texts.
        Q_EMIT textsChanged();
        Q_EMIT editorChanged();
    });
    // If the store cannot be had, the page still goes on: load() then finds no store and shows the
    // built-ins alone.
    try {
        attach(shell->container()->read(preferencesStorageProvider));
    } catch (...) {
        logLine(QStringLiteral("[PromptSettings] Error loading: ") + currentErrorText());
    }
    Q_EMIT shellChanged();
    Q_EMIT textsChanged();
    if (m_complete && !m_loadStarted)
        load();
}

void PromptSettingsState::setIsVoice(bool isVoice)
{
    // The mode is chosen before the page loads; the list's key goes with it.
    if (isVoice == m_isVoice || m_loadStarted)
        return;
    m_isVoice = isVoice;
    // Rebuilds the slot for the other list key. Before a store is there this does nothing, and the
    // attach() in setShell() picks the key from the mode set here.
    attach(m_preferences);
    Q_EMIT textsChanged();
}

void PromptSettingsState::componentComplete()
{
    m_complete = true;
    if (m_shell && !m_loadStarted)
        load();
}

const QList<ChatPromptPreset> &PromptSettingsState::builtIns() const
{
    return m_isVoice ? ChatPromptPreset::builtInVoicePresets() : ChatPromptPreset::builtInChatPresets();
}

QString PromptSettingsState::defaultPresetId() const
{
    // The first preset marked as default wins; with none marked, the first built-in is taken.
    // value(0) gives a default-constructed preset for an empty list, where at(0) would be out of
    // range.
    for (const ChatPromptPreset &preset : builtIns()) {
        if (preset.isDefault)
            return preset.id;
    }
    return builtIns().value(0).id;
}

const pref::Preference<QString> &PromptSettingsState::idPreference() const
{
    return m_isVoice ? pref::voicePromptPresetId : pref::chatPromptPresetId;
}

QList<ChatPromptPreset> PromptSettingsState::customPrompts() const
{
    // Cuts off the built-in prefix: with 3 built-ins and 5 rows, rows 3 and 4 are returned. Before
    // the load the model is empty, and so is the result.
    return m_model.presets().mid(builtInCount());
}

QString PromptSettingsState::notice() const
{
    return m_customSlot && m_customSlot->lastLoadProblem() ? text(QStringLiteral("storedSettingsUnreadable")) : QString();
}

QString PromptSettingsState::text(const QString &key) const
{
    return i18n::tr(key, m_language);
}

QString PromptSettingsState::title() const
{
    return text(m_isVoice ? QStringLiteral("voicePrompts") : QStringLiteral("chatPrompts"));
}

QVariantMap PromptSettingsState::texts() const
{
    return screenTexts(kTextKeys, m_language);
}

QString PromptSettingsState::editorTitle() const
{
    if (!m_editor)
        return {};
    return text(m_editor->name.isEmpty() ? QStringLiteral("newPrompt") : QStringLiteral("editPrompt"));
}

// ---- Loading ---------------------------------------------------------------------------------

QCoro::Task<> PromptSettingsState::load()
{
    if (m_loadStarted)
        co_return;
    // Set before the first suspension, so a second call made while the store is being read returns
    // at once. It also fixes the mode, because setIsVoice() refuses changes from here on.
    m_loadStarted = true;
    // The page may be destroyed during either wait, so self is checked after each one, and in the
    // handler, before a member is touched.
    QPointer<PromptSettingsState> self(this);
    QList<ChatPromptPreset> custom;
    std::optional<QString> selected;
    try {
        if (!m_preferences || !m_customSlot)
            throw StateError(QStringLiteral("no preferences store"));
        // A local reference keeps the store alive over the wait even if the page goes.
        const std::shared_ptr<KeyValueStorage> preferences = m_preferences;
        const std::optional<QString> storedId = co_await preferences->read(idPreference().key());
        if (!self)
            co_return;
        custom = co_await m_customSlot->load(true);
        if (!self)
            co_return;
        // The stored id stands even when no preset has it: nothing is highlighted then.
        selected = storedId ? *storedId : defaultPresetId();
    } catch (...) {
        if (!self)
            co_return;
        logLine(QStringLiteral("[PromptSettings] Error loading: ") + currentErrorText());
        // A failed load still ends as a loaded page, with the built-ins and nothing highlighted.
        // No selected id is written until the user picks or adds a preset.
        custom.clear();
        selected.reset();
    }
    m_selectedId = selected;
    // The rows are in place before m_loaded is set and announced, so whoever reacts to
    // loadedChanged finds the full list. The built-ins must come first, because every row check
    // counts from them.
    m_model.reset(builtIns() + custom, m_selectedId);
    m_loaded = true;
    Q_EMIT loadedChanged();
}

// ---- Actions ----------------------------------------------------------------------------------

void PromptSettingsState::setSelected(std::optional<QString> id)
{
    // Page and model each hold the selected id; changing both here keeps the highlight equal to
    // what writeSelectedId() stores.
    m_selectedId = std::move(id);
    m_model.setSelectedId(m_selectedId);
}

void PromptSettingsState::selectPrompt(const QString &id)
{
    if (!m_loaded)
        return;
    setSelected(id);
    writeSelectedId();
}

void PromptSettingsState::addCustomPrompt()
{
    if (!m_loaded)
        return;
    // An editor without an id is what makes saveEditor() add a preset instead of replacing one.
    m_editor = Editor{};
    Q_EMIT editorChanged();
}

void PromptSettingsState::editCustomPrompt(int row)
{
    const ChatPromptPreset *preset = m_model.at(row);
    // Rows count the built-ins too: with 3 of them, the first editable row is 3.
    if (!m_loaded || !preset || !preset->isCustom || row < builtInCount())
        return;
    // Holds copies, so the sheet does not depend on the model's row staying where it is. The id,
    // not the row, finds the preset again on saving.
    m_editor = Editor{preset->id, preset->name, preset->prompt};
    Q_EMIT editorChanged();
}

bool PromptSettingsState::saveEditor(const QString &name, const QString &prompt)
{
    const QString trimmedName = name.trimmed();
    const QString trimmedPrompt = prompt.trimmed();
    if (!m_editor || trimmedName.isEmpty() || trimmedPrompt.isEmpty())
        return false;
    // Copied out first, because the reset on the next line destroys the editor that holds it.
    const std::optional<QString> id = m_editor->id;
    m_editor.reset();
    Q_EMIT editorChanged();
    if (id)
        replaceFirst(*id, trimmedName, trimmedPrompt);
    else
        add(trimmedName, trimmedPrompt);
    return true;
}

void PromptSettingsState::cancelEditor()
{
    if (!m_editor)
        return;
    m_editor.reset();
    Q_EMIT editorChanged();
}

void PromptSettingsState::add(const QString &name, const QString &prompt)
{
    // With the clock at 1700000000000 the id becomes custom_1700000000000.
    const ChatPromptPreset preset{QStringLiteral("custom_") + QString::number(m_clock()), name, prompt, false, true};
    // The preset must be in the model before the save, which takes its list from there, and before
    // it is selected, so that the highlight has a row to fall on.
    m_model.append(preset);
    saveCustomPrompts();
    selectPrompt(preset.id);
}

void PromptSettingsState::replaceFirst(const QString &id, const QString &name, const QString &prompt)
{
    // Stored lists may hold an id twice: only the first of them is edited.
    for (int row = builtInCount(); row < m_model.rowCount(); ++row) {
        if (m_model.at(row)->id == id) {
            m_model.replace(row, ChatPromptPreset{id, name, prompt, false, true});
            break;
        }
    }
    // Runs even when no row had the id; the list is then stored as it was.
    saveCustomPrompts();
}

void PromptSettingsState::deleteCustomPrompt(int row)
{
    const ChatPromptPreset *preset = m_model.at(row);
    if (!m_loaded || !preset || row < builtInCount())
        return;
    // A copy, since the preset belongs to the model and its pointer may not outlive the first
    // removal.
    const QString id = preset->id;
    // Goes from the end because a removal moves later rows up. With the id in rows 3 and 4, a
    // forward loop would remove row 3, find the second one moved into its place and step past it.
    // Stopping at the built-in count keeps the built-ins even if one shares the id.
    for (int r = m_model.rowCount() - 1; r >= builtInCount(); --r) {
        if (m_model.at(r)->id == id)
            m_model.remove(r);
    }
    // An unset selection equals no id, so it stays unset here; a deleted selection falls back to
    // the mode's default.
    if (m_selectedId == id)
        setSelected(defaultPresetId());
    saveCustomPrompts();
    // Stored again whether it changed or not.
    if (m_selectedId)
        writeSelectedId();
}

void PromptSettingsState::goBack()
{
    if (m_shell)
        m_shell->back();
}

// ---- Writes -----------------------------------------------------------------------------------

void PromptSettingsState::saveCustomPrompts()
{
    if (!m_customSlot)
        return;
    // Named locals: GCC 12 may destroy temporaries in a coroutine call's arguments twice.
    GuardedJsonSlot<QList<ChatPromptPreset>> *slot = m_customSlot.get();
    // A snapshot of the rows as they are now; later edits start saves of their own.
    QList<ChatPromptPreset> presets = customPrompts();
    QString key = (m_isVoice ? pref::voiceCustomPrompts : pref::chatCustomPrompts).key();
    // The slot is used only before the first suspension; the save finishes without it.
    [](GuardedJsonSlot<QList<ChatPromptPreset>> *slot, QList<ChatPromptPreset> presets, QString key) -> QCoro::Task<> {
        // The lambda captures nothing on purpose: its closure is gone once the call statement
        // ends, while parameters live in the coroutine frame and are still there for the log line
        // after a wait.
        try {
            co_await slot->save(std::move(presets));
        } catch (...) {
            // Also when a list that could not be read could not be kept aside first: it stays.
            logLine(QStringLiteral("[PromptSettings] Saving %1 failed (non-fatal): %2").arg(key, currentErrorText()));
        }
    }(slot, std::move(presets), std::move(key));
}

void PromptSettingsState::writeSelectedId()
{
    // Without a selection, as after a failed load, the stored id is left alone.
    if (!m_preferences || !m_selectedId)
        return;
    QString key = idPreference().key();
    QString id = *m_selectedId;
    writeIgnoringFailure(m_preferences, std::move(key), std::move(id));
}

QCoro::Task<> PromptSettingsState::settle()
{
    // Each half is skipped when attach() never got a store, so the task then completes at once.
    if (m_customSlot)
        co_await m_customSlot->modify([](QList<ChatPromptPreset> &) { return false; });
    // The store runs its operations in order: a read issued now ends after every earlier write.
    if (m_preferences)
        co_await m_preferences->read(idPreference().key());
}

} // namespace zolvi
