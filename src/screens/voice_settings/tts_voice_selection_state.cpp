/*
 * Keeps the state of a text-to-speech voice picker: it loads an engine's voices, filters them into
 * rows, and runs preview, selection, download and removal as coroutines. Once the base class finds
 * the inputs in place, start() builds the context and refresh() fills the voices, installed flags
 * and model list, from which updateRows() derives the rows. User actions change the same members
 * and rebuild the rows, directly or through setStatus(). The coroutines may outlive the page, so
 * they hold a QPointer to it and local copies of the services they await.
 */
#include "screens/voice_settings/tts_voice_selection_state.h"

#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "services/speech/piper_tts_manager.h"
#include "services/speech/tts_service.h"
#include "services/speech/tts_service_factory.h"
#include "services/speech/tts_voice_manager.h"
#include "storage/key_value_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace zolvi {

namespace {

// Keys the base class translates into the texts map. Status strings such as startingDownload are
// absent because the code looks them up itself when it sets a status.
const QStringList kTextKeys{
    QStringLiteral("noVoicesAvailable"), QStringLiteral("modelFilterLabel"), QStringLiteral("deleteVoice"),
    QStringLiteral("deleteVoiceConfirm"), QStringLiteral("cancel"),          QStringLiteral("delete"),
    QStringLiteral("backTooltip"),       QStringLiteral("closeTooltip"),     QStringLiteral("downloadModelTooltip"),
    QStringLiteral("voice"),             QStringLiteral("deleteModelTooltip"),
};
const QString kTag = QStringLiteral("[TtsVoiceSelectionScreen] ");
const QString kPiper = QStringLiteral("piper");

bool isVagueLanguage(const QString &text)
{
    return text.isEmpty() || text == QLatin1String("varies") || text == QLatin1String("Platform Dependent");
}

} // namespace

// Exceptions from container.read() leave this function and are logged by start(). A failing engine
// lookup is caught here and leaves service null, which refresh() reports. deviceLocale and later
// stay unset, so the page falls back to QLocale and QTimer.
TtsVoiceSelectionContext TtsVoiceSelectionContext::fromRegistry(registry::Container &container,
                                                                const QString &provider)
{
    TtsVoiceSelectionContext context;
    context.preferences = container.read(preferencesStorageProvider);
    TTSServiceFactory::configure(context.preferences, container.read(providerSettingsRepositoryProvider),
                                 optionalAuthService(container));
    try {
        context.service = TTSServiceFactory::getInstance(ttsServiceTypeFromKey(provider.toLower()));
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral("No engine for ") + provider + QStringLiteral(": ") + errorText(error));
    }
    // The lambdas share ownership of one manager, so a copied PiperVoiceOps keeps it alive for an
    // operation that outlives the page.
    auto piper = std::make_shared<PiperTtsManager>(context.preferences, TTSServiceFactory::platform());
    context.piper.listInstalledVoices = [piper] { return piper->listInstalledVoices(); };
    context.piper.downloadVoice = [piper](QString id, std::function<void(double)> progress) {
        return piper->downloadVoice(std::move(id), std::move(progress));
    };
    context.piper.setDefaultVoice = [piper](QString id) { return piper->setDefaultVoice(std::move(id)); };
    context.piper.getDefaultVoice = [piper] { return piper->getDefaultVoice(); };
    context.piper.removeVoice = [piper](QString id) { return piper->removeVoice(std::move(id)); };
    context.catalogue = &TTSVoiceManager::instance();
    return context;
}

// Matching ignores case, and only the Piper title is translated. An unlisted provider keeps its
// own spelling: "custom" becomes "custom Voices".
QString ttsVoiceListTitle(const QString &provider, const QString &language)
{
    const QString key = provider.toLower();
    if (key == QLatin1String("system"))
        return QStringLiteral("System Voices");
    if (key == kPiper)
        return i18n::tr(QStringLiteral("managePiperTitle"), language);
    if (key == QLatin1String("openai"))
        return QStringLiteral("OpenAI Voices");
    if (key == QLatin1String("deepinfra"))
        return QStringLiteral("DeepInfra Voices");
    if (key == QLatin1String("edenai"))
        return QStringLiteral("Eden AI Voices");
    return provider + QStringLiteral(" Voices");
}

// Empty parts are dropped, so word[0] exists for each word. "tts--hd_v2" becomes "Tts Hd V2",
// while "--" leaves no words and comes back unchanged.
QString formatVoiceModelName(const QString &model)
{
    QString spaced = model;
    spaced.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words = spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return model;
    for (QString &word : words)
        word[0] = word[0].toUpper();
    return words.join(QLatin1Char(' '));
}

// The language is cut at its first underscore, or at its first hyphen when it has no underscore.
// For "en_US" the part is "en", so "en_US", "en" and "en_GB" match. The underscore appended to the
// prefix keeps a longer code such as "eng" out.
bool voiceMatchesLanguage(const QString &voiceLanguage, const QString &language)
{
    int cut = language.indexOf(QLatin1Char('_'));
    if (cut < 0)
        cut = language.indexOf(QLatin1Char('-'));
    const QString part = cut < 0 ? language : language.left(cut);
    return voiceLanguage == language || voiceLanguage == part || voiceLanguage.startsWith(part + QLatin1Char('_'));
}

TtsVoiceSelectionState::TtsVoiceSelectionState(QObject *parent)
    : VoicePageBase(kTextKeys, {}, parent)
    , m_rows({"rowId", "name", "subtitle", "selected", "tappable", "downloadAction", "progress", "previewing"})
{
    setLogTag(kTag);
    // A new language changes both the translated subtitles and which voices match, so the rows are
    // rebuilt with the texts.
    connect(this, &VoicePageBase::textsChanged, this, &TtsVoiceSelectionState::updateRows);
}

TtsVoiceSelectionState::TtsVoiceSelectionState(TtsVoiceSelectionContext context, QString provider,
                                               std::optional<QString> currentVoice, QString language,
                                               QObject *parent)
    : TtsVoiceSelectionState(parent)
{
    setLanguage(language);
    m_context = std::move(context);
    m_provider = std::move(provider);
    m_selectedVoiceId = std::move(currentVoice);
    // m_complete starts out true in the base class, so a page built in C++ with a non-empty
    // provider begins loading inside this constructor. The members above must therefore be set
    // before startIfReady().
    m_attached = true;
    startIfReady();
}

TtsVoiceSelectionState::~TtsVoiceSelectionState() = default;

void TtsVoiceSelectionState::useRegistry(registry::Container &container)
{
    // The engine depends on the provider, which a view may set after the registry: the
    // context is made when the page starts.
    m_container = &container;
}

// If building the context fails, m_context stays empty and refresh() still runs: it logs the
// missing service and ends the loading state, so the view is not left waiting.
void TtsVoiceSelectionState::start()
{
    if (m_container) {
        try {
            m_context = TtsVoiceSelectionContext::fromRegistry(*m_container, m_provider);
        } catch (const std::exception &error) {
            logLine(kTag + QStringLiteral("Error loading voices: ") + errorText(error));
        }
        m_container = nullptr;
    }
    refresh();
}

// The first non-empty provider sticks for the life of the page, which lets ensureStorageKeys()
// cache keys derived from it. The title depends on the provider, hence textsChanged.
void TtsVoiceSelectionState::setProvider(const QString &provider)
{
    if (provider == m_provider || !m_provider.isEmpty())
        return;
    m_provider = provider;
    Q_EMIT attached();
    Q_EMIT textsChanged();
    startIfReady();
}

// A view's value counts only while nothing is selected, so a late binding cannot replace a voice
// the user chose or one read from storage.
void TtsVoiceSelectionState::setCurrentVoice(const QString &voice)
{
    if (m_selectedVoiceId || voice.isEmpty())
        return;
    m_selectedVoiceId = voice;
    Q_EMIT attached();
}

// The base class turns an empty language into "system", so only that value needs resolving.
// QLocale::name() gives the underscore form, such as "en_US".
QString TtsVoiceSelectionState::interfaceLanguage() const
{
    if (language() != QLatin1String("system"))
        return language();
    return m_context.deviceLocale ? m_context.deviceLocale() : QLocale::system().name();
}

bool TtsVoiceSelectionState::requiresDownloads() const
{
    return m_context.service && m_context.service->requiresVoiceDownload();
}

TTSVoiceRef TtsVoiceSelectionState::findVoice(const QString &id) const
{
    const auto it = std::find_if(m_voices.begin(), m_voices.end(), [&id](const TTSVoiceRef &v) { return v->id == id; });
    return it == m_voices.end() ? nullptr : *it;
}

// Computes both keys once. Catalogue metadata wins, and an empty metadata value counts as absent.
// For a provider "custom" without a catalogue entry the keys become "tts_voice_custom" and
// "tts_voice_model_custom".
void TtsVoiceSelectionState::ensureStorageKeys()
{
    if (m_voiceStorageKey && m_modelStorageKey)
        return;
    TTSVoiceManager *catalogue = m_context.catalogue ? m_context.catalogue : &TTSVoiceManager::instance();
    catalogue->initialize();
    const TTSProviderVoices *voices = catalogue->getProviderVoices(m_provider.toLower());
    const auto member = [voices](std::string_view key) -> std::optional<QString> {
        if (!voices)
            return std::nullopt;
        const QString value = voices->metadataKey(key, QString());
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    m_voiceStorageKey = member("voiceStorageKey").value_or(QStringLiteral("tts_voice_") + m_provider);
    m_modelStorageKey = member("modelStorageKey")
                            .value_or(member("voiceModelStorageKey").value_or(QStringLiteral("tts_voice_model_") + m_provider));
}

// A failed voice query continues with an empty list, whereas a missing service or a failure in a
// later step reaches the outer handler, which clears the model list and filter. Both paths end
// with loading off and the rows rebuilt, unless the page is gone.
QCoro::Task<> TtsVoiceSelectionState::refresh()
{
    QPointer<TtsVoiceSelectionState> self(this);
    setLoading(true);
    // The copy shares ownership of the service and storage, so they survive the waits below.
    // Members may be touched after a wait only once self has been checked.
    const TtsVoiceSelectionContext context = m_context;
    const QString provider = m_provider;
    try {
        if (!context.service)
            throw StateError(QStringLiteral("TTS service not initialized"));
        QList<TTSVoiceRef> voices;
        try {
            logLine(kTag + QStringLiteral("Loading voices from service..."));
            voices = co_await context.service->getVoiceMetadata();
            logLine(kTag + QStringLiteral("Loaded ") + QString::number(voices.size()) + QStringLiteral(" voices from service"));
        } catch (const std::exception &error) {
            logLine(kTag + QStringLiteral("Failed to load voices from service: ") + errorText(error));
        }
        QStringList installed;
        const bool downloads = context.service->requiresVoiceDownload();
        if (downloads && provider == kPiper && context.piper.listInstalledVoices)
            installed = co_await context.piper.listInstalledVoices();
        if (!self)
            co_return;
        m_voices = voices;
        // Without downloads each voice counts as installed. With them, only the ids the Piper
        // manager reported do; for another downloading engine that list stays empty.
        for (const TTSVoiceRef &voice : voices)
            m_installed.insert(voice->id, !downloads || installed.contains(voice->id));
        ensureStorageKeys();
        auto prefs = context.preferences;
        const std::optional<QString> stored = co_await prefs->read(*m_voiceStorageKey);
        if (!self)
            co_return;
        // The stored choice takes precedence over the voice the view passed in; with nothing
        // stored, the passed voice remains.
        if (stored)
            m_selectedVoiceId = stored;
        QStringList models;
        for (const TTSVoiceRef &voice : voices) {
            const QString model = voice->model.value_or(QString()).trimmed().toLower();
            if (!model.isEmpty() && !models.contains(model))
                models.append(model);
        }
        std::sort(models.begin(), models.end());
        m_availableModels = models;
        // A filter for a model that is no longer offered would hide all the voices, so it is
        // dropped.
        if (m_selectedModel && !models.contains(*m_selectedModel))
            m_selectedModel.reset();
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral("Error loading voices: ") + errorText(error));
        if (!self)
            co_return;
        m_availableModels.clear();
        m_selectedModel.reset();
    }
    setLoading(false);
    updateRows();
}

QStringList TtsVoiceSelectionState::listedVoiceIds() const
{
    QStringList ids;
    for (const QVariantMap &row : m_rows.rows())
        ids.append(row.value(QStringLiteral("id")).toString());
    return ids;
}

// Needs known models and at least one listed row. The value stays the lower-case id that
// chooseModelFilter() takes back; only the label is formatted for reading.
QVariantList TtsVoiceSelectionState::modelOptions() const
{
    if (m_availableModels.isEmpty() || m_rows.rowCount() == 0)
        return {};
    QVariantList options{QVariantMap{{QStringLiteral("value"), kAllModels},
                                     {QStringLiteral("label"), text(QStringLiteral("allModels"))}}};
    for (const QString &model : m_availableModels)
        options.append(QVariantMap{{QStringLiteral("value"), model}, {QStringLiteral("label"), formatVoiceModelName(model)}});
    return options;
}

void TtsVoiceSelectionState::chooseModelFilter(const QString &value)
{
    if (value == kAllModels)
        m_selectedModel.reset();
    else
        m_selectedModel = value;
    updateRows();
}

// Rebuilds the whole list from m_voices and the per-voice maps, keeping the order of m_voices. The
// rows hold copies, so a change to the selection, status, progress, installed flags or filter
// shows only after this call.
void TtsVoiceSelectionState::updateRows()
{
    const QString uiLanguage = interfaceLanguage();
    const bool downloads = requiresDownloads();
    QList<QVariantMap> rows;
    for (const TTSVoiceRef &voice : std::as_const(m_voices)) {
        if (m_selectedModel && *m_selectedModel != voice->model.value_or(QString()).toLower())
            continue;
        if (!voiceMatchesLanguage(voice->language, uiLanguage))
            continue;
        // An operation's status replaces the descriptive subtitle; an empty status, as
        // clearStatusLater() sets, brings the description back.
        QString subtitle = m_status.value(voice->id);
        if (subtitle.isEmpty()) {
            QStringList parts;
            if (!isVagueLanguage(voice->languageDisplay))
                parts << voice->languageDisplay;
            if (voice->description && !voice->description->isEmpty())
                parts << *voice->description;
            if (voice->model && !voice->model->isEmpty())
                parts << i18n::tr(QStringLiteral("modelPrefix"), language(), {{QStringLiteral("model"), *voice->model}});
            subtitle = parts.join(QStringLiteral(" | "));
        }
        const bool installed = m_installed.value(voice->id);
        QString action;
        // Installed wins over a progress entry, and the action stays empty for engines without
        // downloads.
        if (downloads)
            action = installed ? QStringLiteral("delete")
                   : m_progress.contains(voice->id) ? QStringLiteral("progress") : QStringLiteral("download");
        rows.append({{QStringLiteral("id"), voice->id},
                     {QStringLiteral("name"), voice->name},
                     {QStringLiteral("subtitle"), subtitle},
                     {QStringLiteral("selected"), m_selectedVoiceId == voice->id},
                     {QStringLiteral("tappable"), !downloads || installed},
                     {QStringLiteral("downloadAction"), action},
                     {QStringLiteral("progress"), m_progress.value(voice->id)},
                     {QStringLiteral("previewing"), m_previewingVoiceId == voice->id}});
    }
    // The rows go in before the signal because the empty and modelOptions properties read the row
    // count when the view reacts to it.
    m_rows.setRows(rows);
    Q_EMIT changed();
}

void TtsVoiceSelectionState::setStatus(const QString &id, const QString &status)
{
    m_status.insert(id, status);
    updateRows();
}

// Called after a success; a failure text stays until another status replaces it. QTimer drops the
// call when its context object is destroyed, and the QPointer gives the injected function the same
// protection.
void TtsVoiceSelectionState::clearStatusLater(const QString &id)
{
    const QPointer<TtsVoiceSelectionState> self(this);
    auto clear = [self, id] {
        if (self)
            self->setStatus(id, QString());
    };
    if (m_context.later)
        m_context.later(kStatusLifetime, this, clear);
    else
        QTimer::singleShot(kStatusLifetime, this, clear);
}

void TtsVoiceSelectionState::tapVoice(const QString &id)
{
    if (requiresDownloads() && !m_installed.value(id))
        return;
    selectDefault(id);
}

// Writes the voice id, then the model if the voice has one, then the Piper default, and marks the
// row last. The id is taken by value because the coroutine can outlast the caller's string. If a
// step throws, the error is logged and the page's selection stays as it was.
QCoro::Task<> TtsVoiceSelectionState::selectDefault(QString id)
{
    QPointer<TtsVoiceSelectionState> self(this);
    try {
        ensureStorageKeys();
        const TTSVoiceRef voice = findVoice(id);
        if (!voice)
            throw StateError(QStringLiteral("Voice not found: ") + id);
        // What the writes need is copied out of the members first, so they can finish even when
        // the page closes midway.
        auto prefs = m_context.preferences;
        const QString voiceKey = *m_voiceStorageKey;
        const QString modelKey = *m_modelStorageKey;
        const std::optional<QString> model = voice->model;
        const PiperVoiceOps piper = m_context.piper;
        const bool isPiper = m_provider == kPiper;
        co_await prefs->write(voiceKey, id);
        if (model && !model->isEmpty())
            co_await prefs->write(modelKey, *model);
        if (isPiper && piper.setDefaultVoice)
            co_await piper.setDefaultVoice(id);
        if (!self)
            co_return;
        m_selectedVoiceId = id;
        updateRows();
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral("selectDefault error: ") + errorText(error));
    }
}

void TtsVoiceSelectionState::playSample(const QString &id)
{
    // The coroutine lambda takes its data as parameters, which are copied into the coroutine
    // frame. Captures would live in the temporary closure, which is destroyed at the end of the
    // statement while the coroutine may still be suspended.
    const QPointer<TtsVoiceSelectionState> page(this);
    [](QPointer<TtsVoiceSelectionState> self, QString id) -> QCoro::Task<> {
        // No null check is needed yet: a QCoro task runs at once up to its first co_await, while
        // the page still exists.
        if (!self->m_context.service) {
            self->m_previewingVoiceId.reset();
            self->updateRows();
            co_return;
        }
        const std::shared_ptr<AbstractTTSService> service = self->m_context.service;
        if (self->m_previewingVoiceId) {
            co_await service->stop();
            if (!self)
                co_return;
        }
        self->m_previewingVoiceId = id;
        self->updateRows();
        const TTSVoiceRef voice = self->findVoice(id);
        // An unknown voice gives an empty language, which counts as vague, so the prompt is then
        // looked up in the page's language.
        QString language = voice ? voice->language.trimmed() : QString();
        if (isVagueLanguage(language))
            language = self->language();
        const QString prompt = i18n::tr(QStringLiteral("voicePreviewPrompt"), language);
        try {
            co_await service->playVoicePreview(id, prompt);
        } catch (const std::exception &error) {
            logLine(kTag + QStringLiteral("Voice preview failed: ") + errorText(error));
        }
        // If voice B was started while A was still awaited, m_previewingVoiceId is now B, and the
        // end of A must leave that mark alone.
        if (self && self->m_previewingVoiceId == id) {
            self->m_previewingVoiceId.reset();
            self->updateRows();
        }
    }(page, id);
}

// The mark is cleared even when stop() throws or there is no service, so the row does not stay
// shown as previewing.
void TtsVoiceSelectionState::stopPreview()
{
    const QPointer<TtsVoiceSelectionState> page(this);
    [](QPointer<TtsVoiceSelectionState> self) -> QCoro::Task<> {
        if (const std::shared_ptr<AbstractTTSService> service = self->m_context.service) {
            try {
                co_await service->stop();
            } catch (const std::exception &error) {
                logLine(kTag + QStringLiteral("Stop preview error: ") + errorText(error));
            }
        }
        if (self) {
            self->m_previewingVoiceId.reset();
            self->updateRows();
        }
    }(page);
}

// The progress entry guards against a second download: download() inserts it before its first
// co_await, so a repeated call already finds it.
void TtsVoiceSelectionState::downloadVoice(const QString &id)
{
    if (m_provider != kPiper || m_installed.value(id) || m_progress.contains(id) || !m_context.piper.downloadVoice)
        return;
    download(id);
}

void TtsVoiceSelectionState::removeVoice(const QString &id)
{
    if (m_provider != kPiper || !m_installed.value(id) || !m_context.piper.removeVoice)
        return;
    remove(id);
}

// Downloads the voice, makes it the Piper default, then lets selectDefault() store the choice.
// Each setStatus() call rebuilds the rows, so the progress, installed and selection members are
// updated before it.
QCoro::Task<> TtsVoiceSelectionState::download(QString id)
{
    QPointer<TtsVoiceSelectionState> self(this);
    const PiperVoiceOps piper = m_context.piper;
    try {
        if (!findVoice(id))
            throw StateError(QStringLiteral("Voice not found: ") + id);
        m_progress.insert(id, 0.0);
        setStatus(id, text(QStringLiteral("startingDownload")));
        // Progress may arrive after the page is gone, hence the check. A fraction of 0.426 gives
        // 42.6, which is rounded to "43" for the text.
        const std::function<void(double)> onProgress = [self, id](double fraction) {
            if (!self)
                return;
            self->m_progress.insert(id, fraction);
            const i18n::Placeholders percent{{QStringLiteral("percent"), QString::number(std::lround(fraction * 100))}};
            self->setStatus(id, i18n::tr(QStringLiteral("downloadingPercent"), self->language(), percent));
        };
        const bool ok = co_await piper.downloadVoice(id, onProgress);
        if (!self)
            co_return;
        // Taken out on success and failure alike, so after a failure the row offers the download
        // again.
        m_progress.remove(id);
        if (!ok) {
            setStatus(id, text(QStringLiteral("downloadFailed")));
            co_return;
        }
        co_await piper.setDefaultVoice(id);
        if (!self)
            co_return;
        m_installed.insert(id, true);
        m_selectedVoiceId = id;
        setStatus(id, text(QStringLiteral("downloadedSuccessfully")));
        // Awaited so that the two-second lifetime of the success text begins once the attempt to
        // store the choice is over.
        co_await selectDefault(id);
        if (self)
            clearStatusLater(id);
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral("Download error: ") + errorText(error));
        if (!self)
            co_return;
        m_progress.remove(id);
        setStatus(id, i18n::tr(QStringLiteral("downloadErrorWithDetails"), language(),
                               {{QStringLiteral("error"), errorText(error)}}));
    }
}

// The storage step after a successful removal runs even if the page has closed meanwhile; from
// then on members are touched only behind a check of self.
QCoro::Task<> TtsVoiceSelectionState::remove(QString id)
{
    QPointer<TtsVoiceSelectionState> self(this);
    const PiperVoiceOps piper = m_context.piper;
    auto prefs = m_context.preferences;
    const QString defaultVoiceKey = QStringLiteral("tts_voice_") + m_provider;
    setStatus(id, text(QStringLiteral("removingStatus")));
    try {
        const bool ok = co_await piper.removeVoice(id);
        if (ok) {
            const std::optional<QString> defaultVoice = co_await piper.getDefaultVoice();
            if (defaultVoice == id) {
                co_await prefs->deleteKey(defaultVoiceKey);
                if (self)
                    m_selectedVoiceId.reset();
            }
        }
        if (!self)
            co_return;
        if (!ok) {
            setStatus(id, text(QStringLiteral("removeFailedStatus")));
            co_return;
        }
        m_installed.insert(id, false);
        // Covers a voice selected on the page that was not the manager's default.
        if (m_selectedVoiceId == id)
            m_selectedVoiceId.reset();
        setStatus(id, text(QStringLiteral("removedSuccessfully")));
        clearStatusLater(id);
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral("Remove error: ") + errorText(error));
        if (self)
            setStatus(id, i18n::tr(QStringLiteral("removeErrorWithDetails"), language(),
                                   {{QStringLiteral("error"), errorText(error)}}));
    }
}

} // namespace zolvi
