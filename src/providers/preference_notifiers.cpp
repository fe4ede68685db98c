#include "providers/preference_notifiers.h"

namespace zolvi {

namespace {

std::optional<bool> decodeFlag(const std::optional<QString> &stored)
{
    if (!stored)
        return std::nullopt;
    return stored->toLower() == QLatin1String("true");
}

std::optional<QString> decodePresetId(const std::optional<QString> &stored)
{
    if (!stored || stored->trimmed().isEmpty())
        return std::nullopt;
    return stored->trimmed();
}

std::optional<ReasoningEffort> decodeEffort(const std::optional<QString> &stored)
{
    if (!stored || stored->isEmpty())
        return std::nullopt;
    return reasoningEffortFromName(*stored).value_or(ReasoningEffort::none);
}

std::optional<EditMode> editModeFromName(const std::optional<QString> &name)
{
    for (auto m : {EditMode::buttonsOnly, EditMode::singleTap, EditMode::doubleTap}) {
        if (name && *name == editModeName(m))
            return m;
    }
    return std::nullopt;
}

const QString kConversationsKey = QStringLiteral("edit_mode_conversations");
const QString kNotesKey = QStringLiteral("edit_mode_notes");

} // namespace

StoredFlagNotifier::StoredFlagNotifier(std::shared_ptr<KeyValueStorage> preferences, QString key)
    : PreferenceNotifier<bool>(std::move(preferences), std::move(key), false, decodeFlag)
{
}

QCoro::Task<> StoredFlagNotifier::setEnabled(bool enabled)
{
    return store(enabled, enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

OutputLengthPresetSelectionNotifier::OutputLengthPresetSelectionNotifier(std::shared_ptr<KeyValueStorage> preferences)
    : PreferenceNotifier<QString>(std::move(preferences), QStringLiteral("output_length_preset_id"),
                                  QStringLiteral("medium"), decodePresetId)
{
}

QCoro::Task<> OutputLengthPresetSelectionNotifier::setPresetId(QString id)
{
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty())
        return []() -> QCoro::Task<> { co_return; }();
    return store(trimmed, trimmed);
}

ReasoningEffortNotifier::ReasoningEffortNotifier(std::shared_ptr<KeyValueStorage> preferences)
    : PreferenceNotifier<ReasoningEffort>(std::move(preferences), QStringLiteral("reasoning_effort"),
                                          ReasoningEffort::none, decodeEffort)
{
}

QCoro::Task<> ReasoningEffortNotifier::setEffort(ReasoningEffort effort)
{
    return store(effort, reasoningEffortName(effort));
}

QString editModeName(EditMode mode)
{
    switch (mode) {
    case EditMode::buttonsOnly: return QStringLiteral("buttonsOnly");
    case EditMode::singleTap: return QStringLiteral("singleTap");
    case EditMode::doubleTap: return QStringLiteral("doubleTap");
    }
    return QString();
}

EditSettingsNotifier::EditSettingsNotifier(std::shared_ptr<KeyValueStorage> preferences)
    : registry::StateNotifier<EditSettings>(EditSettings{})
    , m_preferences(std::move(preferences))
    , m_gate(std::make_shared<LoadGate>())
{
    load();
}

QCoro::Task<> EditSettingsNotifier::load()
{
    QPointer<EditSettingsNotifier> self(this);
    auto preferences = m_preferences;
    auto gate = m_gate;
    std::optional<EditSettings> loaded;
    try {
        const auto conversations = co_await preferences->read(kConversationsKey);
        const auto notes = co_await preferences->read(kNotesKey);
        EditSettings defaults;
        loaded = EditSettings{editModeFromName(conversations).value_or(defaults.conversations),
                              editModeFromName(notes).value_or(defaults.notes)};
    } catch (...) {
    }
    if (self && loaded)
        setState(*loaded);
    gate->open();
}

QCoro::Task<> EditSettingsNotifier::write(QString key, EditMode mode)
{
    auto preferences = m_preferences;
    try {
        co_await preferences->write(key, editModeName(mode));
    } catch (...) {
    }
}

QCoro::Task<> EditSettingsNotifier::setConversations(EditMode mode)
{
    setState({mode, state().notes});
    return write(kConversationsKey, mode);
}

QCoro::Task<> EditSettingsNotifier::setNotes(EditMode mode)
{
    setState({state().conversations, mode});
    return write(kNotesKey, mode);
}

} // namespace zolvi
