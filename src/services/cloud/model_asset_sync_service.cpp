/*
 * Keeps a local copy of the model catalogue in step with a remote folder and serves its text to
 * readers. shouldSync() decides whether a check is due, sync() compares version markers and then
 * fetches changed files one by one, and forceSync() downloads all of them without comparing.
 * Downloads are validated before they replace a local file, and the version marker is written only
 * after the local files have passed a health check. Repair marks link reading and syncing: a
 * reader that falls back to a bundled copy leaves a mark, which makes the next sync ask the
 * server. Both sync methods share m_syncing, so they do not overlap.
 */
#include "services/cloud/model_asset_sync_service.h"

#include "config/environment_config.h"
#include "config/platform_paths.h"
#include "models/model_entry.h"
#include "storage/data_directory_service.h"
#include "services/cloud/model_asset_files.h"
#include "services/wire/http_errors.h"
#include "services/wire/http_stream_transport.h"
#include "storage/key_value_storage.h"
#include "utils/atomic_file.h"
#include "utils/bundled_assets.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>

namespace zolvi {

using namespace model_assets;

namespace {

// One catalogue file: every model of a provider with its prices and descriptions.
constexpr qsizetype kCatalogueFileLimit = 64 * 1024 * 1024;

} // namespace

// Fills in only the options that the caller left unset. dataDirectory is used just by the default
// folder callback, so it may be null when modelAssetsDirectory is given.
ModelAssetSyncService::ModelAssetSyncService(std::shared_ptr<DataDirectoryService> dataDirectory, Options options,
                                             QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (m_options.remoteBase.isEmpty())
        m_options.remoteBase = EnvironmentConfig::modelAssetsBaseUrl();
    // remoteUrl() adds the separating slash itself: a base ending in "models//" is cut to "models"
    // and gives "models/version".
    while (m_options.remoteBase.endsWith(QLatin1Char('/')))
        m_options.remoteBase.chop(1);
    if (!m_options.assetLoader)
        m_options.assetLoader = [](const QString &path) { return assets::read(path); };
    if (!m_options.modelAssetsDirectory) {
        // The lambda takes over the shared pointer, which keeps the directory service alive as
        // long as the options hold the callback.
        m_options.modelAssetsDirectory = [dataDirectory = std::move(dataDirectory)] {
            return dataDirectory->getModelAssetsDirectory();
        };
    }
    if (!m_options.legacyDirectory) {
        // The per-application support folder of older versions, named like the application's
        // own settings domain; never a folder shared with other programs.
        m_options.legacyDirectory = []() -> std::optional<QString> {
            const auto support = platform::applicationSupportDirectory();
            // Null here means that there is nothing to migrate and no folder to fall back on.
            if (!support)
                return std::nullopt;
            return *support + QLatin1Char('/') + QLatin1String(platform::kUserDefaultsDomain)
                + QStringLiteral("/models");
        };
    }
    if (!m_options.nowMs)
        m_options.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

ModelAssetSyncService::~ModelAssetSyncService() = default;

const QStringList &ModelAssetSyncService::modelFiles()
{
    // This is the set that syncing, health checks and bundled copies go through. Each name must
    // also satisfy isCatalogueFileName(), or migration would leave the file behind and
    // readModelFile() would refuse it. Being static, the list stays valid while the coroutines
    // that loop over it are suspended.
    static const QStringList files = {
        QStringLiteral("models.aimlapi.json"),   QStringLiteral("models.anthropic.json"),
        QStringLiteral("models.deepinfra.json"), QStringLiteral("models.edenai.json"),
        QStringLiteral("models.vovovuz.json"),   QStringLiteral("models.google_gemini.json"),
        QStringLiteral("models.groq.json"),      QStringLiteral("models.local_llm.json"),
        QStringLiteral("models.mlx.json"),       QStringLiteral("models.mistral.json"),
        QStringLiteral("models.openai.json"),    QStringLiteral("models.openrouter.json"),
        QStringLiteral("models.pollinations.json"), QStringLiteral("models.puter.json"),
        QStringLiteral("models.xai.json"),
    };
    return files;
}

// The test is made on downloads, local files and bundled assets alike, so the same text gets the
// same verdict wherever it comes from.
bool ModelAssetSyncService::isUsableCatalogueText(const QString &text)
{
    const auto parsed = json::tryParse(text);
    if (!parsed || !parsed->is_array())
        return false;
    // An array that parses but holds a record the catalogue cannot read would break the whole
    // catalogue later, so such a file counts as unusable too.
    try {
        ModelEntry::fromJsonString(text);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void ModelAssetSyncService::setPreferencesStorage(std::shared_ptr<KeyValueStorage> storage)
{
    // May stay null: sync times are then not recorded, and shouldSync() reports a sync as due once
    // its earlier checks have passed.
    m_preferencesStorage = std::move(storage);
}

// ---- Due rule ----

QCoro::Task<bool> ModelAssetSyncService::shouldSync()
{
    // The answer is true whenever the state is in doubt: no version, a pending repair, no storage,
    // or a time that is missing or unreadable. Only a readable time that is recent enough gives
    // false.
    co_await initialize();
    // Read from disk again, since the marker may have been changed or removed since
    // initialisation.
    m_localVersion = readLocalVersion();
    if (!m_localVersion) {
        log(QStringLiteral("Local version marker missing or invalid, sync needed"));
        co_return true;
    }
    // Comes before the time check, so a bundled copy does not have to wait for the interval to run
    // out.
    if (hasPendingRepair()) {
        log(QStringLiteral("Pending model repair detected, sync needed"));
        co_return true;
    }
    if (!m_preferencesStorage) {
        log(QStringLiteral("Storage not set, assuming sync needed"));
        co_return true;
    }
    std::optional<QString> stored;
    QString error;
    try {
        stored = co_await m_preferencesStorage->read(QString::fromLatin1(kLastSyncTimeKey));
    } catch (...) {
        error = currentErrorText();
    }
    if (!error.isEmpty()) {
        log(QStringLiteral("Error checking last sync time: ") + error);
        co_return true;
    }
    if (!stored || stored->isEmpty()) {
        log(QStringLiteral("No last sync time found, sync needed"));
        co_return true;
    }
    bool ok = false;
    const qint64 last = stored->toLongLong(&ok, 10);
    if (!ok) {
        log(QStringLiteral("Invalid last sync time, sync needed"));
        co_return true;
    }
    const qint64 elapsed = m_options.nowMs() - last;
    // A clock set back gives a negative time, which is not due.
    const bool due = elapsed >= std::chrono::duration_cast<std::chrono::milliseconds>(kSyncInterval).count();
    // With a last time of 10,000 and a present time of 4,000, elapsed is -6,000 and is logged as
    // "-0:00:06.000000".
    log(QStringLiteral("Last sync: %1, elapsed: %2, should sync: %3")
            .arg(timeText(last), durationText(elapsed), due ? QStringLiteral("true") : QStringLiteral("false")));
    co_return due;
}

// ---- Network ----

QUrl ModelAssetSyncService::remoteUrl(const QString &name) const
{
    // Relies on the constructor having removed trailing slashes from the base.
    return QUrl(m_options.remoteBase + QLatin1Char('/') + name);
}

// Parameters are taken by value because the coroutine may still need them after the caller's
// temporaries are gone. A status other than 200 is returned like any other answer, so callers must
// check it.
QCoro::Task<HttpResponse> ModelAssetSyncService::request(QByteArray method, QUrl url,
                                                         std::chrono::milliseconds timeout)
{
    // Nothing of `this` is used after the first suspension.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        throw ArgumentError(QStringLiteral("The catalogue address is not a valid http or https URL"));
    HttpRequest httpRequest;
    httpRequest.method = method;
    httpRequest.url = url;
    httpRequest.timeouts.total = timeout;
    // Lives in the coroutine's frame, so it lasts until the awaited fetch has ended.
    const HttpStreamTransport transport;
    HttpResponse response = co_await transport.fetch(std::move(httpRequest), kCatalogueFileLimit);
    co_return response;
}

// Null stands for every kind of failure: a network error, another status, undecodable bytes or an
// invalid marker. Exceptions end here, which lets callers treat the version as simply unknown.
QCoro::Task<std::optional<QString>> ModelAssetSyncService::fetchRemoteVersion()
{
    std::optional<QString> version;
    QString error;
    try {
        const HttpResponse answer =
            co_await request(QByteArrayLiteral("GET"), remoteUrl(kVersionFile), m_options.metadataTimeout);
        if (answer.statusCode == 200) {
            // Trimmed before the check, because a text file often ends in a newline that the
            // marker pattern does not allow for.
            const QString marker = decodeUtf8(answer.body).trimmed();
            if (isValidVersionMarker(marker))
                version = marker;
            else
                log(QStringLiteral("Remote version marker was invalid; ignoring response."));
        }
    } catch (...) {
        error = currentErrorText();
    }
    if (!error.isEmpty())
        log(QStringLiteral("Error fetching remote version: ") + error);
    co_return version;
}

// Both callers use the result only as a yes or no and store the original bytes. The URL serves the
// log lines alone.
std::optional<QString> ModelAssetSyncService::validateDownloadedModelJson(const QString &fileName,
                                                                          const QByteArray &bytes,
                                                                          const QUrl &url) const
{
    QString text;
    try {
        text = decodeUtf8(bytes);
    } catch (const std::exception &e) {
        log(QStringLiteral("Ignoring undecodable model payload for %1 from %2: %3")
                .arg(fileName, url.toString(), errorText(e)));
        return std::nullopt;
    }
    if (!isUsableCatalogueText(text)) {
        log(QStringLiteral("Ignoring invalid model JSON for %1 from %2.").arg(fileName, url.toString()));
        return std::nullopt;
    }
    return text;
}

// ---- Sync ----

QCoro::Task<ModelAssetSyncService::ModelFileSyncResult> ModelAssetSyncService::syncFileIfChanged(QString fileName)
{
    // Asks for the headers first and downloads the body only if they don't show the file to be
    // unchanged. Exceptions from a request or from writing the file go to sync(), which counts the
    // file as failed.
    const bool healthy = isLocalModelFileHealthy(fileName);
    const bool marked = isFileMarkedForRepair(fileName);
    const QUrl url = remoteUrl(fileName);

    const HttpResponse head = co_await request(QByteArrayLiteral("HEAD"), url, m_options.metadataTimeout);
    if (head.statusCode != 200) {
        log(QStringLiteral("HEAD failed for %1: %2").arg(fileName, QString::number(head.statusCode)));
        co_return ModelFileSyncResult::failed;
    }
    // A missing or unreadable length gives null, which rules out a size match instead of comparing
    // with 0.
    const std::optional<qint64> remoteSize = decimalInteger(head.header(QByteArrayLiteral("content-length")));
    std::optional<QByteArray> remoteTag;
    // Header names are case-insensitive in HTTP. The first match is taken, and without one
    // remoteTag stays null, so neither the comparison nor the later write of the tag takes place.
    for (const auto &[key, value] : head.headers) {
        if (key.compare(QByteArrayLiteral("etag"), Qt::CaseInsensitive) == 0) {
            remoteTag = value;
            break;
        }
    }

    const bool exists = m_localDirectory && QFileInfo(localPath(fileName)).isFile();
    // A marked file skips the tag and size tests even if it is healthy: it came from the bundle,
    // so neither says that it is the server's file.
    if (marked) {
        log(QStringLiteral("Local %1 was restored from bundled assets; forcing remote verification.").arg(fileName));
    } else if (exists && healthy) {
        // Both tags must be present to match. Restored files have had theirs removed by
        // markFileForRepair().
        const auto storedTag = readStoredEtag(fileName);
        if (remoteTag && storedTag && QString::fromUtf8(*remoteTag) == *storedTag) {
            log(QStringLiteral("%1 unchanged (ETag match)").arg(fileName));
            co_return ModelFileSyncResult::unchanged;
        }
        // The second test, for when there is no tag match. For example, a content-length of 2048
        // and a local file of 2048 bytes end the work here without a download.
        const qint64 localLength = QFileInfo(localPath(fileName)).size();
        if (remoteSize && *remoteSize == localLength) {
            log(QStringLiteral("%1 unchanged (size match: %2 bytes)").arg(fileName, QString::number(localLength)));
            co_return ModelFileSyncResult::unchanged;
        }
    } else if (exists) {
        log(QStringLiteral("Local %1 is invalid/corrupt; forcing redownload.").arg(fileName));
    }

    log(QStringLiteral("Downloading %1...").arg(fileName));
    const HttpResponse get = co_await request(QByteArrayLiteral("GET"), url, m_options.downloadTimeout);
    if (get.statusCode != 200) {
        log(QStringLiteral("GET failed for %1: %2").arg(fileName, QString::number(get.statusCode)));
        co_return ModelFileSyncResult::failed;
    }
    const auto text = validateDownloadedModelJson(fileName, get.body, url);
    if (!text)
        co_return ModelFileSyncResult::failed;
    // The order matters. If this write throws, the old tag and the repair mark are still there; a
    // tag stored first would describe content that never reached the disk.
    writeModelFile(fileName, get.body);
    if (remoteTag)
        writeEtag(fileName, *remoteTag);
    // Cleared last, once the server's content has replaced the bundled copy.
    clearFileRepairMarker(fileName);
    log(QStringLiteral("Downloaded %1 (%2 bytes)").arg(fileName, QString::number(get.body.size())));
    co_return ModelFileSyncResult::updated;
}

QCoro::Task<bool> ModelAssetSyncService::sync()
{
    // No co_await stands between this test and setting the flag, so a second call on the same
    // thread cannot slip in between. The later caller gets false at once and does not wait.
    if (m_syncing)
        co_return false;
    m_syncing = true;
    // Clears the flag on each way out, including the early co_return statements inside the try
    // block.
    auto clearFlag = qScopeGuard([this] { m_syncing = false; });

    bool updatedAny = false;
    QString error;
    try {
        co_await initialize();
        const auto remote = co_await fetchRemoteVersion();
        // Nothing is recorded in this case, so the next periodic check judges by the older sync
        // time.
        if (!remote) {
            log(QStringLiteral("Could not fetch remote version, skipping sync"));
            co_return false;
        }
        const auto local = readLocalVersion();
        m_localVersion = local;
        log(QStringLiteral("Remote version: ") + *remote);
        log(QStringLiteral("Local version: ") + local.value_or(QStringLiteral("null")));

        const bool sameVersion = local && *local == *remote;
        if (sameVersion) {
            // Equal versions alone are not enough: a damaged file or a bundled copy still has to
            // be replaced. If all is well, recording the time starts a new interval.
            if (areLocalModelFilesHealthy() && !hasPendingRepair()) {
                log(QStringLiteral("Versions match, no sync needed"));
                co_await recordSyncTime();
                co_return false;
            }
            log(QStringLiteral("Local model assets need repair despite matching version marker; forcing repair sync."));
        }

        int updated = 0;
        bool failed = false;
        // Files are fetched one after another, and each has its own try block, so one failure does
        // not keep the rest from being updated.
        for (const QString &name : modelFiles()) {
            QString fileError;
            try {
                const ModelFileSyncResult result = co_await syncFileIfChanged(name);
                if (result == ModelFileSyncResult::updated)
                    ++updated;
                else if (result == ModelFileSyncResult::failed)
                    failed = true;
            } catch (...) {
                fileError = currentErrorText();
            }
            if (!fileError.isEmpty()) {
                log(QStringLiteral("Error syncing %1: %2").arg(name, fileError));
                failed = true;
            }
        }

        // Health is checked again on disk, besides the results of the loop. The old version marker
        // stays in place when anything is amiss, so a partly updated folder does not claim the new
        // version.
        if (failed || !areLocalModelFilesHealthy()) {
            log(QStringLiteral("Sync incomplete; local assets are still unhealthy or downloads failed."));
        } else {
            // Written only after all files are in place. Should the process stop earlier, the next
            // sync still sees the old version.
            writeLocalVersion(*remote);
            m_localVersion = *remote;
            co_await recordSyncTime();
            log(QStringLiteral("Sync completed, updated %1 files").arg(updated));
        }
        // Counts partial success too: if fourteen files are updated and one fails, the result is
        // true although no version was stored, so the caller can reload what changed.
        updatedAny = updated > 0;
    } catch (...) {
        error = currentErrorText();
    }
    if (!error.isEmpty()) {
        log(QStringLiteral("Sync error: ") + error);
        co_return false;
    }
    co_return updatedAny;
}

// Downloads each file without comparing versions, tags or sizes first. The result is the number of
// files replaced, and 0 also when another sync is running.
QCoro::Task<int> ModelAssetSyncService::forceSync()
{
    if (m_syncing)
        co_return 0;
    m_syncing = true;
    auto clearFlag = qScopeGuard([this] { m_syncing = false; });

    co_await initialize();
    int count = 0;
    for (const QString &name : modelFiles()) {
        QString fileError;
        try {
            const QUrl url = remoteUrl(name);
            const HttpResponse get = co_await request(QByteArrayLiteral("GET"), url, m_options.downloadTimeout);
            if (get.statusCode == 200) {
                // An invalid payload is not counted and leaves the existing local file untouched.
                if (validateDownloadedModelJson(name, get.body, url)) {
                    writeModelFile(name, get.body);
                    const bool hasTag = std::any_of(get.headers.cbegin(), get.headers.cend(), [](const auto &h) {
                        return h.first.compare(QByteArrayLiteral("etag"), Qt::CaseInsensitive) == 0;
                    });
                    if (hasTag)
                        writeEtag(name, get.header(QByteArrayLiteral("etag")));
                    log(QStringLiteral("Force downloaded ") + name);
                    ++count;
                }
            }
        } catch (...) {
            // Caught inside the loop, so the remaining files still get their turn.
            fileError = currentErrorText();
        }
        if (!fileError.isEmpty())
            log(QStringLiteral("Error force syncing %1: %2").arg(name, fileError));
    }

    if (count > 0 && areLocalModelFilesHealthy()) {
        // The marker is requested after the downloads. If it cannot be fetched, the stored version
        // is left as it is.
        if (const auto remote = co_await fetchRemoteVersion()) {
            writeLocalVersion(*remote);
            m_localVersion = *remote;
        }
        co_await recordSyncTime();
        log(QStringLiteral("Force sync completed: %1 files updated").arg(count));
    } else {
        log(QStringLiteral("Force sync incomplete: files were missing, invalid, or failed to download"));
    }
    co_return count;
}

// ---- Hourly check ----

void ModelAssetSyncService::startPeriodicSync(std::function<void()> onUpdated)
{
    // A second call replaces both the callback and the timer, so checks do not run twice. The
    // first check comes after one full interval, not at once.
    m_onUpdated = std::move(onUpdated);
    if (m_periodicTimer) {
        m_periodicTimer->stop();
        delete m_periodicTimer.data();
    }
    // Owned by the service, so the ticks end when the service is destroyed.
    auto *timer = new QTimer(this);
    timer->setInterval(m_options.periodicInterval);
    // The returned task is dropped, so no one could receive its exception; runPeriodicCheck()
    // therefore catches and logs its errors itself.
    connect(timer, &QTimer::timeout, this, [this] { runPeriodicCheck(); });
    timer->start();
    m_periodicTimer = timer;
    // Whole hours only: an interval of 90 minutes is logged as 1.
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(m_options.periodicInterval).count();
    log(QStringLiteral("Started periodic sync checks every %1 hour(s)").arg(hours));
}

QCoro::Task<> ModelAssetSyncService::runPeriodicCheck()
{
    // Ticks do not wait for each other; one that comes during a sync gets false from sync().
    QPointer<ModelAssetSyncService> self(this);
    QString error;
    try {
        const bool due = co_await shouldSync();
        // The service may be destroyed while the coroutine is suspended. Any co_await added here
        // needs the same test before a member is used again.
        if (!self)
            co_return;
        if (!due) {
            log(QStringLiteral("Periodic check: No sync needed yet"));
        } else {
            log(QStringLiteral("Periodic check: Starting sync..."));
            const bool updated = co_await sync();
            if (!self)
                co_return;
            // Called only when at least one file was replaced. It runs inside the try block, so an
            // exception from the callback is logged as a failed check and the timer keeps going.
            if (updated && m_onUpdated) {
                log(QStringLiteral("Periodic sync found updates, invoking callback"));
                m_onUpdated();
            }
        }
    } catch (...) {
        error = currentErrorText();
    }
    if (!error.isEmpty())
        log(QStringLiteral("Periodic sync check failed: ") + error);
}

// ---- Reading ----

QCoro::Task<std::optional<QString>> ModelAssetSyncService::readModelFile(QString fileName)
{
    // Reading works even if initialisation failed: without a local folder the text comes from the
    // bundled assets.
    co_await initialize();
    // The name becomes a path in the local folder and among the assets: only a catalogue
    // file name of ours is accepted.
    if (!isCatalogueFileName(fileName)) {
        log(QStringLiteral("No bundled asset for ") + fileName);
        co_return std::nullopt;
    }
    // The local file has priority, and the bundled asset is used only if that file is missing,
    // unreadable or unusable.
    if (m_localDirectory && QFileInfo(localPath(fileName)).isFile()) {
        try {
            QString text = readTextFile(localPath(fileName));
            if (isUsableCatalogueText(text))
                co_return text;
            // Marked before the bundle is tried, so the next sync fetches the file even if there
            // is no bundled copy to replace it.
            markFileForRepair(fileName);
            log(QStringLiteral("Local %1 was invalid; falling back to bundled asset.").arg(fileName));
        } catch (const std::exception &e) {
            log(QStringLiteral("Error reading local %1: %2").arg(fileName, errorText(e)));
        }
    }
    const auto bundled = loadBundled(fileName);
    if (!bundled) {
        log(QStringLiteral("No bundled asset for ") + fileName);
        co_return std::nullopt;
    }
    // Checked before writing, so an unusable asset does not overwrite the local file.
    if (!isUsableCatalogueText(*bundled)) {
        log(QStringLiteral("Bundled asset for %1 was invalid").arg(fileName));
        co_return std::nullopt;
    }
    if (m_localDirectory) {
        try {
            writeModelFile(fileName, bundled->toUtf8());
        } catch (const std::exception &) {
            // The text is still served; the next read tries the copy again.
        }
    }
    // Set even if the copy could not be written, because the reader has been given bundled text
    // and the server's file is still wanted. Without a folder the call does nothing.
    markFileForRepair(fileName);
    co_return QString(*bundled);
}

// Null covers both a file that could not be supplied and text that is not a JSON array, so callers
// need no separate error handling.
QCoro::Task<std::optional<OrderedJson>> ModelAssetSyncService::readModelJson(QString fileName)
{
    const auto text = co_await readModelFile(fileName);
    if (!text)
        co_return std::nullopt;
    try {
        // The text was already accepted by readModelFile(), so this second parse is there to build
        // the value; its checks only guard against a disagreement between the two.
        OrderedJson parsed = json::parse(*text);
        if (parsed.is_array())
            co_return parsed;
    } catch (const std::exception &e) {
        log(QStringLiteral("Error parsing %1: %2").arg(fileName, errorText(e)));
    }
    co_return std::nullopt;
}

} // namespace zolvi
