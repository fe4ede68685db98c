#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

class SharedPreferencesStorage;

// Decides where the application keeps its data: the user's chosen folder, or the default under
// the per-user application data folder. The chosen folder and whether first-launch setup was
// confirmed live in the user-defaults store, because they must be known before the data
// directory is. Start-up makes one before any store that lives in the data directory and hands
// it to every store and service that works in it; a second one over the same defaults would not
// see the first one's changes.
class DataDirectoryService : public std::enable_shared_from_this<DataDirectoryService> {
public:
    // The installation's common database in the "databases" folder: its presence means the
    // data directory was set up and used.
    static constexpr const char *kCommonDatabaseFileName = "zolvi_chat_common.db";

    // A service over `store` with its state read. An existing default data directory is
    // narrowed to its owner on the way (see restrictToOwner); a custom one is not touched.
    static QCoro::Task<std::shared_ptr<DataDirectoryService>> create(std::shared_ptr<SharedPreferencesStorage> store);

    // A custom folder is set and not empty.
    bool hasCustomDirectory() const;
    // The custom folder, else the default, else empty (no data directory is known).
    QString dataDirectory() const;
    // Setup was never confirmed and the data directory holds no databases yet.
    bool isFirstLaunch() const { return m_isFirstLaunch; }
    std::optional<QString> customDirectory() const { return m_customDirectory; }
    std::optional<QString> defaultDirectory() const { return m_defaultDirectory; }

    // <data directory>/databases, <data directory>/models and <data directory>/piper_voices,
    // each created when missing (owner-only, like the data directory itself). Throw StateError when no data directory is known (never a
    // relative path) and FileSystemException when the folder cannot be created.
    QCoro::Task<QString> getDatabaseDirectory();
    QCoro::Task<QString> getModelAssetsDirectory();
    QCoro::Task<QString> getPiperVoicesDirectory();

    // A non-empty path becomes the data directory (created when missing) and is remembered; it
    // must be absolute (ArgumentError otherwise). None or empty returns to the default.
    QCoro::Task<> setCustomDirectory(std::optional<QString> path);
    // Whether the folder can be created and written. Never throws; logs why it cannot.
    QCoro::Task<bool> validateDirectory(QString path);
    QCoro::Task<> markSetupComplete();
    // Forgets the custom folder and the confirmed setup: the next start is a first launch.
    QCoro::Task<> resetBootstrapState();
    // Total bytes of the regular files under the data directory; symbolic links are not
    // followed. Walks the tree on a worker thread.
    QCoro::Task<qint64> calculateDataSize();

    // Whether `dataDirectory` holds the common database of an earlier setup.
    static bool holdsDatabases(const QString &dataDirectory);

    // "1023 B", "1.5 KB", "1.0 MB", "1.00 GB".
    static QString formatBytes(qint64 bytes);

private:
    explicit DataDirectoryService(std::shared_ptr<SharedPreferencesStorage> store);
    QCoro::Task<> init();
    QCoro::Task<QString> subdirectory(QString name);

    std::shared_ptr<SharedPreferencesStorage> m_store;
    std::optional<QString> m_customDirectory;
    std::optional<QString> m_defaultDirectory;
    bool m_isFirstLaunch = false;
};

} // namespace zolvi
