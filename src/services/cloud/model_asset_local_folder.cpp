// The catalogue's local folder: finding and preparing it, moving it when the data directory
// changes, and the files and side files kept in it.

#include "services/cloud/model_asset_sync_service.h"

#include "services/cloud/model_asset_files.h"
#include "storage/key_value_storage.h"
#include "utils/atomic_file.h"
#include "utils/exceptions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zolvi {

using namespace model_assets;

// ---- Initialisation and folders ----

QCoro::Task<> ModelAssetSyncService::initialize()
{
    if (m_initialized)
        co_return;
    // Calls that arrive while the first one works wait for it instead of doing the work twice.
    auto lock = co_await m_initMutex.lock();
    // Checked again because another caller may have finished the work while this one waited for
    // the lock.
    if (m_initialized)
        co_return;
    bool failed = false;
    QString error;
    try {
        co_await initializeLocked();
    } catch (...) {
        // The error is logged and not passed on, so callers go on with whatever state was reached.
        // m_initialized is still false then, and the next call tries again.
        failed = true;
        error = currentErrorText();
    }
    if (failed)
        log(QStringLiteral("Initialize error: ") + error);
}

QCoro::Task<> ModelAssetSyncService::initializeLocked()
{
    const QString directory = co_await resolveLocalDirectory();
    if (!QDir().mkpath(directory))
        throw FileSystemException(QStringLiteral("Creation failed"), directory);
    m_localDirectory = directory;
    // Migration has to come before the bundled copies. Otherwise those copies would already hold
    // the target names, and the user's older files would be deleted as duplicates instead of
    // moved.
    if (const auto legacy = legacyDirectory())
        migrateDirectoryIfNeeded(*legacy, directory);
    ensureBundledAssetsCopied();
    // Read only now, because the version marker may have just arrived with the migrated files.
    m_localVersion = readLocalVersion();
    // Set last, so that an exception in an earlier step leaves the whole sequence to be repeated.
    m_initialized = true;
    log(QStringLiteral("Initialized, local version: ") + m_localVersion.value_or(QStringLiteral("null")));
}

// A callback that throws, or gives null, an empty path or a relative one, leads to the legacy
// folder. If that is unusable as well, the exception leaves m_localDirectory as it was.
QCoro::Task<QString> ModelAssetSyncService::resolveLocalDirectory()
{
    std::optional<QString> resolved;
    try {
        resolved = co_await m_options.modelAssetsDirectory();
    } catch (...) {
        resolved.reset();
    }
    if (resolved && !resolved->isEmpty() && QDir::isAbsolutePath(*resolved))
        co_return QDir::cleanPath(*resolved);
    if (const auto legacy = legacyDirectory())
        co_return *legacy;
    throw StateError(QStringLiteral("No folder for the model catalogue: HOME is not set"));
}

std::optional<QString> ModelAssetSyncService::legacyDirectory() const
{
    auto legacy = m_options.legacyDirectory();
    // A relative path would depend on the process's working directory, so it counts as no folder.
    if (!legacy || legacy->isEmpty() || !QDir::isAbsolutePath(*legacy))
        return std::nullopt;
    return QDir::cleanPath(*legacy);
}

// Moves our own files one by one. A file already present in the target folder wins and the source
// copy is dropped, so the order in which callers migrate several folders decides which copy
// survives.
void ModelAssetSyncService::migrateDirectoryIfNeeded(const QString &from, const QString &to)
{
    // The comparison must see through links and different spellings of one path. If both names led
    // to the same folder, each file would find itself as an existing target and be deleted below.
    if (!QFileInfo(from).isDir() || normalised(from) == normalised(to))
        return;
    QDir source(from);
    // Links are listed but never followed: a link is not a file of ours and stays.
    const QFileInfoList entries =
        source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    int moved = 0;
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !isOwnFileName(entry.fileName()))
            continue;
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (!QDir().mkpath(to))
            throw FileSystemException(QStringLiteral("Creation failed"), to);
        if (!QFileInfo::exists(target)) {
            // When renaming fails, the content is written to the target before the source is
            // removed, so a failed copy leaves the source in place.
            if (!QFile::rename(entry.filePath(), target)) {
                writeFileAtomically(target, readFileBytes(entry.filePath()));
                if (!QFile::remove(entry.filePath()))
                    throw FileSystemException(QStringLiteral("Cannot delete file"), entry.filePath());
            }
        } else {
            QFile::remove(entry.filePath());
        }
        ++moved;
    }
    // Hidden and system entries count here too: a folder that still holds a link or someone else's
    // file is kept.
    if (source.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        QDir().rmdir(from);
    if (moved > 0) {
        log(QStringLiteral("Migrated %1 model asset file(s) from %2 to %3")
                .arg(QString::number(moved), from, to));
    }
}

// Null means that there is no such asset. Undecodable content gives a non-null result, which lets
// callers log the two cases differently.
std::optional<QString> ModelAssetSyncService::loadBundled(const QString &fileName) const
{
    const auto bytes = m_options.assetLoader(QStringLiteral("assets/models/") + fileName);
    if (!bytes)
        return std::nullopt;
    try {
        return decodeUtf8(*bytes);
    } catch (const std::exception &) {
        // Undecodable bytes are not usable text; the caller reports it as invalid.
        return QString();
    }
}

// Fills gaps only: a healthy local file, perhaps newer than the bundled one, is left alone. A
// problem with one name is logged and the loop goes on to the next.
void ModelAssetSyncService::ensureBundledAssetsCopied()
{
    for (const QString &name : modelFiles()) {
        if (isLocalModelFileHealthy(name))
            continue;
        const auto text = loadBundled(name);
        if (!text) {
            log(QStringLiteral("No bundled asset for ") + name);
            continue;
        }
        if (!isUsableCatalogueText(*text)) {
            log(QStringLiteral("Bundled asset for %1 was not valid model JSON").arg(name));
            continue;
        }
        try {
            writeModelFile(name, text->toUtf8());
        } catch (const std::exception &) {
            log(QStringLiteral("No bundled asset for ") + name);
            continue;
        }
        // Marked only after the write succeeded. The mark makes sync() fetch the server's file
        // even if the version markers agree.
        markFileForRepair(name);
        log(QStringLiteral("Restored bundled asset: ") + name);
    }
}

// ---- Local files ----

QString ModelAssetSyncService::localPath(const QString &name) const
{
    // Needs m_localDirectory to be set, since an empty optional must not be dereferenced. Callers
    // test it first.
    return *m_localDirectory + QLatin1Char('/') + name;
}

void ModelAssetSyncService::writeModelFile(const QString &fileName, const QByteArray &bytes)
{
    if (!m_localDirectory)
        throw StateError(QStringLiteral("The model catalogue folder is not known"));
    writeFileAtomically(localPath(fileName), bytes);
}

// The mark is an empty-handed signal: its existence counts and its content is not read. It stays
// until clearFileRepairMarker() runs after a successful download.
void ModelAssetSyncService::markFileForRepair(const QString &fileName)
{
    if (!m_localDirectory)
        return;
    try {
        writeFileAtomically(localPath(fileName + kRepairSuffix), QByteArrayLiteral("repair"));
    } catch (const std::exception &) {
        // A missing mark only costs a later check against the server.
    }
    // An old tag must not make the next comparison trust the restored file.
    removeQuietly(localPath(fileName + kEtagSuffix));
}

bool ModelAssetSyncService::isFileMarkedForRepair(const QString &fileName) const
{
    // The folder test comes first because localPath() may not be called without one.
    return m_localDirectory && QFileInfo::exists(localPath(fileName + kRepairSuffix));
}

bool ModelAssetSyncService::hasPendingRepair() const
{
    if (!m_localDirectory)
        return false;
    for (const QString &name : modelFiles()) {
        if (isFileMarkedForRepair(name))
            return true;
    }
    return false;
}

void ModelAssetSyncService::clearFileRepairMarker(const QString &fileName)
{
    if (m_localDirectory)
        removeQuietly(localPath(fileName + kRepairSuffix));
}

// Healthy means a regular file that can be read and passes isUsableCatalogueText(). An unknown
// folder or a read error counts as unhealthy, not as an exception.
bool ModelAssetSyncService::isLocalModelFileHealthy(const QString &fileName) const
{
    if (!m_localDirectory)
        return false;
    const QString path = localPath(fileName);
    if (!QFileInfo(path).isFile())
        return false;
    try {
        return isUsableCatalogueText(readTextFile(path));
    } catch (const std::exception &) {
        return false;
    }
}

bool ModelAssetSyncService::areLocalModelFilesHealthy() const
{
    for (const QString &name : modelFiles()) {
        if (!isLocalModelFileHealthy(name))
            return false;
    }
    return true;
}

// Reading can change the folder: a marker with invalid text is deleted, so the warning is not
// repeated on each call. A marker that cannot be read is left where it is.
std::optional<QString> ModelAssetSyncService::readLocalVersion()
{
    if (!m_localDirectory)
        return std::nullopt;
    const QString path = localPath(kVersionFile);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QString marker;
    try {
        marker = readTextFile(path).trimmed();
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (isValidVersionMarker(marker))
        return marker;
    log(QStringLiteral("Local version marker was invalid; treating cache version as unknown."));
    QFile::remove(path);
    return std::nullopt;
}

// A failure is only logged. The next sync() reads the marker from disk again, so it compares the
// server's version with what was really stored.
void ModelAssetSyncService::writeLocalVersion(const QString &version)
{
    try {
        if (!m_localDirectory)
            throw StateError(QStringLiteral("The model catalogue folder is not known"));
        writeFileAtomically(localPath(kVersionFile), version.toUtf8());
    } catch (const std::exception &e) {
        log(QStringLiteral("Error writing local version: ") + errorText(e));
    }
}

// Null covers both a missing and an unreadable tag; syncFileIfChanged() then goes by file size.
std::optional<QString> ModelAssetSyncService::readStoredEtag(const QString &fileName) const
{
    if (!m_localDirectory)
        return std::nullopt;
    const QString path = localPath(fileName + kEtagSuffix);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    try {
        return readTextFile(path).trimmed();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Losing the tag costs only a shortcut, so a failed write does not turn a finished download into a
// failed one.
void ModelAssetSyncService::writeEtag(const QString &fileName, const QByteArray &etag)
{
    try {
        if (!m_localDirectory)
            throw StateError(QStringLiteral("The model catalogue folder is not known"));
        writeFileAtomically(localPath(fileName + kEtagSuffix), etag);
    } catch (const std::exception &e) {
        log(QStringLiteral("Error writing etag for %1: %2").arg(fileName, errorText(e)));
    }
}

QCoro::Task<> ModelAssetSyncService::recordSyncTime()
{
    // Without a storage nothing is recorded, and shouldSync() answers true for the same reason.
    if (!m_preferencesStorage)
        co_return;
    QString error;
    try {
        const qint64 now = m_options.nowMs();
        // Stored as decimal milliseconds since the epoch, the form that shouldSync() parses.
        co_await m_preferencesStorage->write(QString::fromLatin1(kLastSyncTimeKey), QString::number(now));
        log(QStringLiteral("Recorded sync time: ") + timeText(now));
    } catch (...) {
        error = currentErrorText();
    }
    if (!error.isEmpty())
        log(QStringLiteral("Error recording sync time: ") + error);
}

// ---- Folder change ----

QCoro::Task<> ModelAssetSyncService::refreshStorageLocation()
{
    // Initialising first lets m_localDirectory hold the folder used so far, which is the source of
    // the move below.
    co_await initialize();
    QString error;
    try {
        const QString directory = co_await resolveLocalDirectory();
        if (!QDir().mkpath(directory))
            throw FileSystemException(QStringLiteral("Creation failed"), directory);
        // Kept before the member is overwritten. It is null if initialisation never got as far as
        // a folder.
        const auto previous = m_localDirectory;
        m_localDirectory = directory;
        // The previous folder goes before the legacy one: with a file of the same name in both,
        // the one in recent use reaches the target first and wins.
        if (previous)
            migrateDirectoryIfNeeded(*previous, directory);
        if (const auto legacy = legacyDirectory())
            migrateDirectoryIfNeeded(*legacy, directory);
        // Runs after both moves, so it only fills names that neither folder could supply.
        ensureBundledAssetsCopied();
        m_localVersion = readLocalVersion();
        log(QStringLiteral("Storage location refreshed: ") + directory);
    } catch (...) {
        error = currentErrorText();
    }
    if (!error.isEmpty())
        log(QStringLiteral("Failed to refresh storage location: ") + error);
}

} // namespace zolvi
