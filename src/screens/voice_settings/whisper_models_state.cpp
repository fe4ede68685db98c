/*
 * Keeps a list of speech models with their install state, running downloads and the chosen one,
 * and turns it into rows for a view. refresh() loads the catalogue, the installed ids and the
 * stored choice; download() and remove() then change that state as they go. After a change
 * updateRows() rebuilds the whole row list from the members, so they are the single source of what
 * is shown. The coroutines work on a copy of the context and check a QPointer after waiting,
 * because the page may be destroyed while the engine is still busy.
 */
#include "screens/voice_settings/whisper_models_state.h"

#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "services/speech/stt_service_factory.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <cmath>

namespace zolvi {

namespace {

const QStringList kTextKeys{
    QStringLiteral("whisperManageTitle"), QStringLiteral("whisperNoModels"),  QStringLiteral("deleteModel"),
    QStringLiteral("deleteWhisperModelConfirm"), QStringLiteral("cancel"),   QStringLiteral("delete"),
    QStringLiteral("ok"),                 QStringLiteral("backTooltip"),      QStringLiteral("closeTooltip"),
    QStringLiteral("downloadModelTooltip"), QStringLiteral("deleteModelTooltip"),
};

const QString kTag = QStringLiteral("[WhisperModelsScreen] ");

} // namespace

WhisperModelsContext WhisperModelsContext::fromRegistry(registry::Container &container)
{
    WhisperModelsContext context;
    context.preferences = container.read(preferencesStorageProvider);
    STTServiceFactory::configure(context.preferences, container.read(providerSettingsRepositoryProvider),
                                 optionalAuthService(container));
    // The factory has been given its stores by the time the engine is taken from it. The lambdas
    // below capture this shared pointer, so the engine lives at least as long as any copy of the
    // context.
    const std::shared_ptr<STTWhisperKitService> engine = STTServiceFactory::getWhisperInstance();
    context.availableModels = [] { return STTWhisperKitService::getAvailableModels(); };
    context.installedModels = [engine] { return engine->getInstalledModels(); };
    context.downloadModel = [engine](QString id, std::function<void(double)> progress) {
        return engine->downloadModel(std::move(id), std::move(progress));
    };
    context.deleteModel = [engine](QString id) { return engine->deleteModel(std::move(id)); };
    return context;
}

WhisperModelsState::WhisperModelsState(QObject *parent)
    : VoicePageBase(kTextKeys, {}, parent)
    , m_rows({"rowId", "name", "subtitle", "selected", "installed", "control", "progress"})
{
    setLogTag(kTag);
    connect(this, &VoicePageBase::textsChanged, this, &WhisperModelsState::updateRows);
}

WhisperModelsState::WhisperModelsState(WhisperModelsContext context, QString language, QObject *parent)
    : WhisperModelsState(parent)
{
    setLanguage(language);
    m_context = std::move(context);
    m_attached = true;
    // Comes last because a start leads to refresh(), which copies m_context at once.
    startIfReady();
}

WhisperModelsState::~WhisperModelsState() = default;

void WhisperModelsState::useRegistry(registry::Container &container)
{
    m_context = WhisperModelsContext::fromRegistry(container);
}

std::optional<double> WhisperModelsState::progressOf(const QString &id) const
{
    const auto it = m_progress.find(id);
    // No value and 0.0 differ: a download that has just begun has 0.0 and already counts as
    // running.
    return it == m_progress.end() ? std::nullopt : std::optional<double>(*it);
}

QCoro::Task<> WhisperModelsState::refresh()
{
    QPointer<WhisperModelsState> self(this);
    setLoading(true);
    // The copy sits in the coroutine frame, so the functions and the storage stay alive across the
    // waits even if the page goes away.
    const WhisperModelsContext context = m_context;
    try {
        const QList<STTModelInfo> models = context.availableModels();
        const QStringList installed = co_await context.installedModels();
        auto prefs = context.preferences;
        const QString key = pref::voiceWhisperModel.key();
        const std::optional<QString> stored = co_await prefs->read(key);
        if (!self)
            co_return;
        // Members change only after both waits have succeeded; an error before this point leaves
        // the previous list and choice as they were.
        m_models = models;
        m_installed.clear();
        // Each listed model gets an entry, true or false. An installed id that the catalogue does
        // not list is ignored.
        for (const STTModelInfo &model : models)
            m_installed.insert(model.id, installed.contains(model.id));
        // A stored id is taken as it is, without checking it against the list; if it matches no
        // listed model, no row is marked as selected.
        m_chosen = stored ? stored : (models.isEmpty() ? std::nullopt : std::optional<QString>(models.first().id));
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral("Error refreshing: ") + errorText(error));
    }
    // Needed again here, since an exception skips the check inside the try block.
    if (!self)
        co_return;
    updateRows();
    // Cleared after the rows are in place: isEmpty() is false while loading, so the page does not
    // count as empty too early.
    setLoading(false);
}

void WhisperModelsState::updateRows()
{
    QList<QVariantMap> rows;
    for (const STTModelInfo &model : m_models) {
        const bool installed = m_installed.value(model.id);
        // A non-empty status takes the place of size and description in the subtitle.
        const QString status = m_status.value(model.id);
        const auto progress = progressOf(model.id);
        // For the control, installed wins over a running download, and a running download over the
        // download button. A model with progress 0.0 that is not installed therefore shows
        // "progress", not "download".
        rows.append({{QStringLiteral("id"), model.id},
                     {QStringLiteral("name"), model.name},
                     {QStringLiteral("subtitle"),
                      status.isEmpty() ? model.size + QStringLiteral(" - ") + model.description : status},
                     {QStringLiteral("selected"), m_chosen == model.id},
                     {QStringLiteral("installed"), installed},
                     {QStringLiteral("control"), installed ? QStringLiteral("delete")
                                                : progress ? QStringLiteral("progress")
                                                           : QStringLiteral("download")},
                     {QStringLiteral("progress"), progress.value_or(0.0)}});
    }
    m_rows.setRows(rows);
    Q_EMIT changed();
}

void WhisperModelsState::writeChoice(const QString &id)
{
    auto prefs = m_context.preferences;
    // Storage and id are passed as parameters, not captured: the lambda object is gone at the end
    // of this statement, while parameters are kept in the coroutine frame. Nobody waits for the
    // result, so errors end in the log, and the page itself is not touched.
    [](std::shared_ptr<KeyValueStorage> prefs, QString id) -> QCoro::Task<> {
        const QString key = pref::voiceWhisperModel.key();
        try {
            co_await prefs->write(key, id);
        } catch (const std::exception &error) {
            logLine(kTag + QStringLiteral("Could not store the chosen model: ") + errorText(error));
        }
    }(prefs, id);
}

void WhisperModelsState::selectModel(const QString &id)
{
    // An unknown id gives false from value() and is refused like a model that is not installed.
    if (!m_installed.value(id) || !m_context.preferences)
        return;
    writeChoice(id);
    m_chosen = id;
    updateRows();
}

void WhisperModelsState::downloadModel(const QString &id)
{
    // The m_progress entry doubles as a lock: download() inserts it before its first wait, so a
    // second tap on the same model is refused.
    if (m_installed.value(id) || m_progress.contains(id) || !m_context.downloadModel)
        return;
    download(id);
}

void WhisperModelsState::removeModel(const QString &id)
{
    if (!m_installed.value(id) || !m_context.deleteModel)
        return;
    remove(id);
}

QCoro::Task<> WhisperModelsState::download(QString id)
{
    QPointer<WhisperModelsState> self(this);
    logLine(kTag + QStringLiteral("Starting download for model: ") + id);
    m_progress.insert(id, 0.0);
    m_status.insert(id, text(QStringLiteral("whisperStatusStarting")));
    updateRows();
    // The engine holds this callback and may call it after the page is gone, hence the captured
    // QPointer instead of a bare this.
    const std::function<void(double)> onProgress = [self, id](double fraction) {
        if (!self)
            return;
        self->m_progress.insert(id, fraction);
        // The fraction is rounded to whole percent: 0.426 becomes 42.6 and shows as 43.
        const i18n::Placeholders percent{{QStringLiteral("percent"), QString::number(std::lround(fraction * 100))}};
        self->m_status.insert(id, i18n::tr(QStringLiteral("whisperStatusDownloading"), self->language(), percent));
        self->updateRows();
    };
    const WhisperModelsContext context = m_context;
    try {
        const QMap<QString, QVariant> answer = co_await context.downloadModel(id, onProgress);
        if (!self)
            co_return;
        m_progress.remove(id);
        const QVariant success = answer.value(QStringLiteral("success"));
        // Only a real bool true counts as success. A missing key or a value of another type, such
        // as the text "true", is handled as a failure.
        if (success.typeId() != QMetaType::Bool || !success.toBool()) {
            const QString error = answer.value(QStringLiteral("error")).toString();
            const QString message = error.isEmpty() ? text(QStringLiteral("whisperDownloadFailedMessage")) : error;
            m_status.insert(id, message);
            updateRows();
            Q_EMIT downloadFailed(text(QStringLiteral("whisperDownloadFailedTitle")), message);
            co_return;
        }
        writeChoice(id);
        m_installed.insert(id, true);
        m_chosen = id;
        m_status.insert(id, text(QStringLiteral("whisperStatusDownloaded")));
    } catch (const std::exception &error) {
        // Logged before the check for self because logging does not need the page. Unlike a failed
        // answer, an exception emits no downloadFailed; its text appears only in the row.
        logLine(kTag + QStringLiteral("Download error: ") + errorText(error));
        if (!self)
            co_return;
        m_progress.remove(id);
        m_status.insert(id, text(QStringLiteral("whisperDownloadFailedMessage")) + QStringLiteral(": ")
                                + errorText(error));
    }
    updateRows();
}

QCoro::Task<> WhisperModelsState::remove(QString id)
{
    QPointer<WhisperModelsState> self(this);
    m_status.insert(id, text(QStringLiteral("whisperStatusRemoving")));
    updateRows();
    const WhisperModelsContext context = m_context;
    // Stays false when the engine throws, so an exception and a refusal share the failure path
    // below.
    bool removed = false;
    try {
        removed = co_await context.deleteModel(id);
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral("Remove error: ") + errorText(error));
    }
    if (!self)
        co_return;
    if (!removed) {
        m_status.insert(id, text(QStringLiteral("whisperStatusRemoveFailed")));
        updateRows();
        co_return;
    }
    m_installed.insert(id, false);
    // When the chosen model is removed, the choice moves to the first in the list. It is also
    // stored, so that the next refresh() does not read back the removed id.
    if (m_chosen == id && !m_models.isEmpty()) {
        m_chosen = m_models.first().id;
        writeChoice(*m_chosen);
    }
    // With the status gone, the subtitle returns to size and description.
    m_status.remove(id);
    updateRows();
}

} // namespace zolvi
