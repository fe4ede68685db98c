#pragma once

#include "services/wire/http_stream_transport.h"
#include "storage/preference_table.h"
#include "utils/async_mutex.h"
#include "utils/json_utils.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class DataDirectoryService;
class KeyValueStorage;

// What the service depends on. Empty members take the application's own: the catalogue
// server from EnvironmentConfig::modelAssetsBaseUrl(), the bundled assets, the model folder of
// the data directory the service is given, the older per-application folder and the system clock.
struct ModelAssetSyncOptions {
    QString remoteBase;
    std::function<std::optional<QByteArray>(const QString &assetPath)> assetLoader;
    // Throws when the model folder cannot be known; the legacy folder is then used.
    std::function<QCoro::Task<QString>()> modelAssetsDirectory;
    std::function<std::optional<QString>()> legacyDirectory;
    std::function<qint64()> nowMs; // milliseconds since the epoch
    std::chrono::milliseconds periodicInterval = std::chrono::hours(1);
    std::chrono::milliseconds metadataTimeout = std::chrono::seconds(10); // version GET, HEAD
    std::chrono::milliseconds downloadTimeout = std::chrono::seconds(60); // file GET
};


// Keeps the model catalogue files (one JSON array of catalogue records per provider) in the
// data directory's "models" folder, current with the catalogue server, and repairs bad local
// copies from the copies that ship among the assets.
//
// Local folder: each catalogue file, "version" (the marker of the whole set), "<file>.etag"
// (the entity tag of the file's last download) and "<file>.repair" (the file came from the
// bundled copy or was found bad, and must be checked against the server).
//
// A catalogue file is usable when it is UTF-8 text holding a JSON array whose records are
// valid catalogue records (Endpoint::fromMap accepts each of them). Nothing that fails this
// test is ever written over a local file.
//
// All work runs on the UI event loop. No public operation throws: failures are logged with
// the prefix "[ModelAssetSync] " and answered with a neutral result.
class ModelAssetSyncService : public QObject {
    Q_OBJECT
public:
    enum class ModelFileSyncResult { updated, unchanged, failed };

    using Options = ModelAssetSyncOptions;

    // Preference holding the time of the last completed sync (milliseconds, decimal text).
    static constexpr const char *kLastSyncTimeKey = pref::modelAssetLastSyncTime.name;
    // A sync is due once this much time has passed since the last completed one.
    static constexpr std::chrono::hours kSyncInterval{8};

    // The catalogue lives in `dataDirectory`'s model folder unless `options` name another.
    explicit ModelAssetSyncService(std::shared_ptr<DataDirectoryService> dataDirectory, Options options = {},
                                   QObject *parent = nullptr);
    ~ModelAssetSyncService() override;

    // The catalogue files kept in sync, in the order they are processed.
    static const QStringList &modelFiles();

    // Usable catalogue text: a JSON array whose every record reads as an endpoint.
    static bool isUsableCatalogueText(const QString &text);

    // The preferences store that holds the last sync time. Without one every shouldSync()
    // answers true and no sync time is recorded.
    void setPreferencesStorage(std::shared_ptr<KeyValueStorage> storage);
    std::shared_ptr<KeyValueStorage> preferencesStorage() const { return m_preferencesStorage; }

    // Prepares the local folder once: resolves and creates it, moves files from the older
    // folder, restores missing or unusable files from the bundled copies and reads the local
    // version marker. A failure leaves the service uninitialised; the next call tries again.
    QCoro::Task<> initialize();
    // Whether a sync is due: no valid local marker, a pending repair, no store or no readable
    // last sync time, or at least eight hours since it.
    QCoro::Task<bool> shouldSync();
    // One sync pass; true when at least one file was updated. False at once while another
    // sync or forced sync runs.
    QCoro::Task<bool> sync();
    // Replaces any earlier hourly check. Each tick syncs when shouldSync() says so and calls
    // `onUpdated` when files were updated.
    void startPeriodicSync(std::function<void()> onUpdated);
    // Downloads every file; the number downloaded. 0 at once while a sync runs.
    QCoro::Task<int> forceSync();
    // Moves to the current model folder after the data directory changed.
    QCoro::Task<> refreshStorageLocation();
    // The usable text of a catalogue file, local or from the bundled copy, or none.
    QCoro::Task<std::optional<QString>> readModelFile(QString fileName);
    // The decoded array of readModelFile(), or none.
    QCoro::Task<std::optional<OrderedJson>> readModelJson(QString fileName);

    // State, for the settings screens and tests.
    bool isInitialized() const { return m_initialized; }
    bool isSyncing() const { return m_syncing; }
    std::optional<QString> localDirectory() const { return m_localDirectory; }
    std::optional<QString> localVersion() const { return m_localVersion; }

private:

    QCoro::Task<> initializeLocked();
    QCoro::Task<QString> resolveLocalDirectory();
    std::optional<QString> legacyDirectory() const;
    void migrateDirectoryIfNeeded(const QString &from, const QString &to);
    void ensureBundledAssetsCopied();
    std::optional<QString> loadBundled(const QString &fileName) const;

    QString localPath(const QString &name) const;
    void markFileForRepair(const QString &fileName);
    bool isFileMarkedForRepair(const QString &fileName) const;
    bool hasPendingRepair() const;
    void clearFileRepairMarker(const QString &fileName);
    bool isLocalModelFileHealthy(const QString &fileName) const;
    bool areLocalModelFilesHealthy() const;
    std::optional<QString> readLocalVersion();
    void writeLocalVersion(const QString &version);
    std::optional<QString> readStoredEtag(const QString &fileName) const;
    void writeEtag(const QString &fileName, const QByteArray &etag);
    QCoro::Task<> recordSyncTime();

    QCoro::Task<HttpResponse> request(QByteArray method, QUrl url, std::chrono::milliseconds timeout);
    QCoro::Task<std::optional<QString>> fetchRemoteVersion();
    QCoro::Task<ModelFileSyncResult> syncFileIfChanged(QString fileName);
    std::optional<QString> validateDownloadedModelJson(const QString &fileName, const QByteArray &bytes,
                                                       const QUrl &url) const;
    void writeModelFile(const QString &fileName, const QByteArray &bytes);
    QUrl remoteUrl(const QString &name) const;
    QCoro::Task<> runPeriodicCheck();

    std::optional<QString> m_localDirectory;
    std::optional<QString> m_localVersion;
    bool m_initialized = false;
    bool m_syncing = false;
    std::shared_ptr<KeyValueStorage> m_preferencesStorage;
    QPointer<QTimer> m_periodicTimer;
    std::function<void()> m_onUpdated;
    Options m_options;
    AsyncMutex m_initMutex;
};

} // namespace zolvi
