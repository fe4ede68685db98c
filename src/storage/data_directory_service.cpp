/*
 * Decides which folder holds the application's data and remembers whether setup has been done.
 * Both facts live in the shared preferences store, and create() reads them through init() before
 * handing out the service. From then on dataDirectory() answers from memory, preferring the user's
 * folder over the default one, and the subfolder getters create their folder on demand. Changes go
 * to the store first and to memory after, so a failed write leaves the state in memory as it was.
 */
#include "storage/data_directory_service.h"

#include "config/platform_paths.h"
#include "storage/shared_preferences_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"
#include "utils/private_files.h"
#include "utils/regular_files.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace zolvi {

namespace {

const QString kCustomDirectoryKey = QStringLiteral("custom_data_directory");
const QString kSetupCompleteKey = QStringLiteral("storage_setup_complete");
const QString kProbeFileName = QStringLiteral(".vovovuz_write_test");

QString join(const QString &directory, const QString &name)
{
    return directory + QLatin1Char('/') + name;
}

QString textOrNull(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

QString productFolderIn(const QString &parent)
{
    return join(parent, QLatin1String(platform::kProductFolderName));
}

// Versions before this one made the default data directory and its files readable by every
// user of the machine. The default folder is ours alone, so it is narrowed at every start: the
// folder and its folders to 0700, the databases and the settings file to 0600. A folder the user
// chose is left as it is. Runs on a worker thread.
QStringList restrictDefaultDirectory(const QString &directory)
{
    QStringList loose = restrictToOwner(directory, false);
    for (const char *folder : {"databases", "settings"})
        loose += restrictToOwner(join(directory, QLatin1String(folder)), true);
    for (const char *folder : {"models", "piper_voices"})
        loose += restrictToOwner(join(directory, QLatin1String(folder)), false);
    return loose;
}

// An empty error means the whole tree was counted; otherwise calculateDataSize throws and the sum
// is not used.
struct SizeOutcome {
    qint64 bytes = 0;
    QString error;
};

// Runs on a worker thread.
SizeOutcome sumRegularFiles(const QString &directory)
{
    SizeOutcome outcome;
    outcome.error = files::forEachRegularFile(directory, [&outcome](const QString &, qint64 size) { outcome.bytes += size; });
    return outcome;
}

} // namespace

QCoro::Task<std::shared_ptr<DataDirectoryService>>
DataDirectoryService::create(std::shared_ptr<SharedPreferencesStorage> store)
{
    std::shared_ptr<DataDirectoryService> service(new DataDirectoryService(std::move(store)));
    // The service is handed out only after init has finished, so its directories and first-launch
    // flag are settled by then.
    co_await service->init();
    co_return service;
}

DataDirectoryService::DataDirectoryService(std::shared_ptr<SharedPreferencesStorage> store)
    : m_store(std::move(store))
{
}

QCoro::Task<> DataDirectoryService::init()
{
    const auto custom = co_await m_store->read(kCustomDirectoryKey);
    if (custom && !custom->isEmpty() && !QDir::isAbsolutePath(*custom)) {
        // Only absolute paths are ever stored; a relative one would put the data wherever
        // the process happens to run.
        logLine(QStringLiteral("[DataDirectoryService] Ignoring relative custom data directory: ") + *custom);
        m_customDirectory = std::nullopt;
    } else {
        // An empty stored path lands here as well; hasCustomDirectory() treats it as no custom
        // directory.
        m_customDirectory = custom;
    }

    const auto setupComplete = co_await m_store->read(kSetupCompleteKey);
    // Only the exact text "true" counts as set up; a missing mark or another value means a first
    // launch.
    m_isFirstLaunch = setupComplete != QStringLiteral("true");

    // Must come before the search for databases below, because dataDirectory() falls back to this
    // default. With neither a support nor a documents folder the default stays unset and
    // dataDirectory() returns an empty string.
    if (const auto support = platform::applicationSupportDirectory()) {
        m_defaultDirectory = productFolderIn(*support);
    } else {
        const StateError error(QStringLiteral("No application data folder: HOME is not set"));
        logLine(QStringLiteral("Failed to get default data directory: ") + error.text());
        if (const auto documents = platform::documentsDirectory())
            m_defaultDirectory = productFolderIn(*documents);
    }

    // The mark is lost with a damaged or deleted defaults file, the user's data is not: a data
    // directory that already holds the databases was set up, and the welcome dialog must not
    // offer to start over elsewhere.
    if (m_isFirstLaunch && holdsDatabases(dataDirectory())) {
        logLine(QStringLiteral("[DataDirectoryService] Found the databases of an earlier setup in ") + dataDirectory());
        try {
            co_await m_store->write(kSetupCompleteKey, QStringLiteral("true"));
        } catch (const std::exception &e) {
            // Failing to save the mark does not stop the start: this run still counts as set up,
            // and the next one finds the databases and tries again.
            logLine(QStringLiteral("[DataDirectoryService] Could not restore the setup mark: ") + QString::fromUtf8(e.what()));
        }
        m_isFirstLaunch = false;
    }

    // Runs even when a custom directory is in use, since the default folder may still hold data.
    // Paths that could not be narrowed are logged and the start goes on.
    if (m_defaultDirectory) {
        const QStringList loose = co_await QtConcurrent::run(restrictDefaultDirectory, *m_defaultDirectory);
        for (const QString &path : loose)
            logLine(QStringLiteral("[DataDirectoryService] Could not make private: ") + path);
    }

    logLine(QStringLiteral("[DataDirectoryService] Initialized. Custom: %1, Default: %2, FirstLaunch: %3")
                .arg(textOrNull(m_customDirectory), textOrNull(m_defaultDirectory),
                     m_isFirstLaunch ? QStringLiteral("true") : QStringLiteral("false")));
}

bool DataDirectoryService::holdsDatabases(const QString &dataDirectory)
{
    // Without this check an empty directory would turn into the absolute path /databases at the
    // root of the file system.
    if (dataDirectory.isEmpty())
        return false;
    return QFileInfo(join(join(dataDirectory, QStringLiteral("databases")), QLatin1String(kCommonDatabaseFileName))).isFile();
}

bool DataDirectoryService::hasCustomDirectory() const
{
    return m_customDirectory && !m_customDirectory->isEmpty();
}

// An empty result means that no folder is known, and callers have to check for it before building
// a path.
QString DataDirectoryService::dataDirectory() const
{
    if (hasCustomDirectory())
        return *m_customDirectory;
    return m_defaultDirectory.value_or(QString());
}

// Gives a folder inside the current data directory and creates it if needed. Since the base is
// looked up on each call, the answer follows a change of directory.
QCoro::Task<QString> DataDirectoryService::subdirectory(QString name)
{
    const QString base = dataDirectory();
    if (base.isEmpty())
        throw StateError(QStringLiteral("No data directory is available: HOME is not set"));
    const QString path = join(base, name);
    if (!makePrivatePath(path))
        throw FileSystemException(QStringLiteral("Creation failed"), path);
    co_return path;
}

QCoro::Task<QString> DataDirectoryService::getDatabaseDirectory()
{
    // Keeps the service alive until the coroutine ends, even if the caller lets go of it.
    auto self = shared_from_this();
    co_return co_await subdirectory(QStringLiteral("databases"));
}

QCoro::Task<QString> DataDirectoryService::getModelAssetsDirectory()
{
    auto self = shared_from_this();
    co_return co_await subdirectory(QStringLiteral("models"));
}

QCoro::Task<QString> DataDirectoryService::getPiperVoicesDirectory()
{
    auto self = shared_from_this();
    co_return co_await subdirectory(QStringLiteral("piper_voices"));
}

// Switches the data folder but moves no files. AppPreferencesStorage has to be told through
// refreshStorageLocation() or picks up the change at its next operation. An empty path means the
// same as none: back to the default folder.
QCoro::Task<> DataDirectoryService::setCustomDirectory(std::optional<QString> path)
{
    auto self = shared_from_this();
    if (path && !path->isEmpty()) {
        if (!QDir::isAbsolutePath(*path))
            throw ArgumentError(QStringLiteral("The data directory must be an absolute path: ") + *path);
        // The folder is created before its path is stored, so a path that cannot be created never
        // gets into the store.
        if (!makePrivatePath(*path))
            throw FileSystemException(QStringLiteral("Creation failed"), *path);
        co_await m_store->write(kCustomDirectoryKey, *path);
        m_customDirectory = *path;
    } else {
        co_await m_store->deleteKey(kCustomDirectoryKey);
        m_customDirectory = std::nullopt;
    }
    logLine(QStringLiteral("[DataDirectoryService] Custom directory set to: ") + textOrNull(m_customDirectory));
}

// Finds out whether a folder is usable by using it: creates it, writes a small file and removes
// that again. The folder itself remains afterwards, even if a later step fails.
QCoro::Task<bool> DataDirectoryService::validateDirectory(QString path)
{
    const auto fail = [&path](const QString &error) {
        logLine(QStringLiteral("Directory validation failed for %1: %2").arg(path, error));
        return false;
    };
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        co_return fail(QStringLiteral("not an absolute path"));
    if (!makePrivatePath(path))
        co_return fail(QStringLiteral("cannot create the directory"));

    QFile probe(join(path, kProbeFileName));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return fail(probe.errorString());
    // 4 is the length of "test". Writes are buffered, so the flush is what brings a full disk or a
    // similar error to light here.
    const bool written = probe.write("test") == 4 && probe.flush();
    // Saved now because closing and removing the file can replace the error text.
    const QString writeError = probe.errorString();
    probe.close();
    // Tried even after a failed write, so that the probe file is not left in the user's folder.
    const bool removed = probe.remove();
    if (!written)
        co_return fail(writeError);
    if (!removed)
        co_return fail(probe.errorString());
    co_return true;
}

QCoro::Task<> DataDirectoryService::markSetupComplete()
{
    auto self = shared_from_this();
    // The store comes first: if the write throws, this run still counts as a first launch.
    co_await m_store->write(kSetupCompleteKey, QStringLiteral("true"));
    m_isFirstLaunch = false;
    logLine(QStringLiteral("[DataDirectoryService] Setup marked complete"));
}

// Forgets the stored choices, not the data: no file in either folder is deleted. Afterwards
// dataDirectory() gives the default folder again.
QCoro::Task<> DataDirectoryService::resetBootstrapState()
{
    auto self = shared_from_this();
    const QStringList keys = SharedPreferencesStorage::bootstrapKeys();
    co_await m_store->deleteKeys(keys);
    m_customDirectory = std::nullopt;
    m_isFirstLaunch = true;
    logLine(QStringLiteral("[DataDirectoryService] Bootstrap state reset"));
}

QCoro::Task<qint64> DataDirectoryService::calculateDataSize()
{
    const QString directory = dataDirectory();
    // A folder that does not exist yet has a size of 0 and is not an error.
    if (directory.isEmpty() || !QFileInfo(directory).isDir())
        co_return 0;
    const SizeOutcome outcome = co_await QtConcurrent::run(sumRegularFiles, directory);
    if (!outcome.error.isEmpty())
        throw FileSystemException(QStringLiteral("Directory listing failed: ") + outcome.error, directory);
    co_return outcome.bytes;
}

QString DataDirectoryService::formatBytes(qint64 bytes)
{
    constexpr qint64 kKilo = 1024;
    constexpr qint64 kMega = kKilo * 1024;
    constexpr qint64 kGiga = kMega * 1024;
    if (bytes < kKilo)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < kMega)
        return QString::number(double(bytes) / double(kKilo), 'f', 1) + QStringLiteral(" KB");
    if (bytes < kGiga)
        return QString::number(double(bytes) / double(kMega), 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / double(kGiga), 'f', 2) + QStringLiteral(" GB");
}

} // namespace zolvi
