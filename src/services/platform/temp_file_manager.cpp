#include "services/platform/temp_file_manager.h"

#include "config/platform_paths.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace zolvi {

namespace fs = std::filesystem;

namespace {

constexpr quint32 kRandomBound = 1u << 24;

const QString kRunPrefix = QStringLiteral("run_");

fs::path toFsPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString osError(int code)
{
    return QStringLiteral("OS Error: %1, errno = %2").arg(QString::fromLocal8Bit(std::strerror(code))).arg(code);
}

QString osError(const std::error_code &ec)
{
    return QStringLiteral("OS Error: %1, errno = %2").arg(QString::fromStdString(ec.message())).arg(ec.value());
}

// Absolute and cleaned, without looking at the disk.
QString normalized(const QString &path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

bool isSameOrWithin(const QString &root, const QString &path)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// Makes the root when missing and checks that it is a private folder of this user. The
// temporary folder is writable by everyone, so the name may already be taken by another user's
// folder or by a link pointing elsewhere: those are refused rather than written into.
void ensurePrivateRoot(const QString &root)
{
    const QByteArray native = QFile::encodeName(root);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            throw FileSystemException(QStringLiteral("Cannot inspect the temporary root (%1)").arg(osError(errno)), root);
        // Someone may make it between the two calls; the second lstat then judges theirs.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw FileSystemException(QStringLiteral("Creation failed (%1)").arg(osError(errno)), root);
        if (::lstat(native.constData(), &st) != 0)
            throw FileSystemException(QStringLiteral("Cannot inspect the temporary root (%1)").arg(osError(errno)), root);
    }
    if (S_ISLNK(st.st_mode))
        throw FileSystemException(QStringLiteral("Refusing the temporary root: it is a symbolic link"), root);
    if (!S_ISDIR(st.st_mode))
        throw FileSystemException(QStringLiteral("Refusing the temporary root: it is not a directory"), root);
    if (st.st_uid != ::geteuid())
        throw FileSystemException(QStringLiteral("Refusing the temporary root: it belongs to another user"), root);
    // Also fixes a root made by an older build or under a umask that cut the owner's bits.
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        throw FileSystemException(QStringLiteral("Cannot make the temporary root private (%1)").arg(osError(errno)), root);
}

// Runs on a worker thread: touches the disk only, never the manager.
TempFileManager::Layout prepareLayout(QString parentDirectory, QString rootName, QString sessionName)
{
    TempFileManager::Layout layout;
    try {
        // Qt answers an empty path when TMPDIR names a folder that does not exist.
        if (parentDirectory.isEmpty() || !QDir::isAbsolutePath(parentDirectory))
            throw FileSystemException(QStringLiteral("The system temporary directory is unavailable"), parentDirectory);
        const QString parent = QDir::cleanPath(parentDirectory);
        std::error_code ec;
        fs::create_directories(toFsPath(parent), ec);
        if (ec)
            throw FileSystemException(QStringLiteral("Creation failed (%1)").arg(osError(ec)), parent);

        const QString root = QDir::cleanPath(parent + QLatin1Char('/') + rootName);
        ensurePrivateRoot(root);

        const QString session = root + QLatin1Char('/') + sessionName;
        const QByteArray nativeSession = QFile::encodeName(session);
        if (::mkdir(nativeSession.constData(), 0700) != 0 && errno != EEXIST)
            throw FileSystemException(QStringLiteral("Creation failed (%1)").arg(osError(errno)), session);
        struct stat st {};
        if (::lstat(nativeSession.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw FileSystemException(QStringLiteral("The session directory is not a directory"), session);

        const QString canonical = QFileInfo(root).canonicalFilePath();
        if (canonical.isEmpty())
            throw FileSystemException(QStringLiteral("Cannot resolve the temporary root"), root);

        layout.root = root;
        layout.canonicalRoot = canonical;
        layout.session = session;
    } catch (...) {
        layout.error = std::current_exception();
    }
    return layout;
}

// Runs on a worker thread. Answers the error text, or nothing when the tree is gone.
QString removeTree(QString path)
{
    std::error_code ec;
    // remove_all does not follow links: a link in the tree goes, what it points to stays.
    fs::remove_all(toFsPath(path), ec);
    if (ec)
        return FileSystemException(QStringLiteral("Deletion failed (%1)").arg(osError(ec)), path).text();
    return {};
}

QString randomHex(quint32 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0'));
}

} // namespace

TempFileManager::TempFileManager(QString parentDirectory, QObject *parent)
    : QObject(parent)
    , m_parentDirectory(std::move(parentDirectory))
    , m_sessionId(QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_')
                  + QString::number(QRandomGenerator::system()->bounded(kRandomBound), 16))
{
}

TempFileManager::~TempFileManager() = default;

QString TempFileManager::rootFolderName()
{
    return QStringLiteral("vovovuz_tmp-%1").arg(::getuid());
}

QCoro::Task<> TempFileManager::initialize()
{
    if (!m_init) {
        const QString parent = m_parentDirectory.isEmpty() ? platform::temporaryDirectory() : m_parentDirectory;
        m_init = QtConcurrent::run(prepareLayout, parent, rootFolderName(), kRunPrefix + m_sessionId);
    }
    QPointer<TempFileManager> self(this);
    QFuture<Layout> future = *m_init;
    const Layout layout = co_await future;
    if (layout.error)
        std::rethrow_exception(layout.error);
    if (!self)
        throw StateError(QStringLiteral("The temporary-file manager was destroyed"));
    if (!m_root) {
        m_root = layout.root;
        m_canonicalRoot = layout.canonicalRoot;
        m_session = layout.session;
    }
}

QCoro::Task<> TempFileManager::startupSweep()
{
    QPointer<TempFileManager> self(this);
    co_await initialize();
    if (!self)
        co_return;
    co_await _deleteOldSessionDirectories();
}

QCoro::Task<QString> TempFileManager::rootDirectory()
{
    QPointer<TempFileManager> self(this);
    co_await initialize();
    if (!self)
        throw StateError(QStringLiteral("The temporary-file manager was destroyed"));
    // A copy: QCoro 0.8 moves from an lvalue given to co_return, which would empty the member.
    co_return QString(*m_root);
}

QCoro::Task<QString> TempFileManager::sessionDirectory(QString relativePath)
{
    QPointer<TempFileManager> self(this);
    co_await initialize();
    if (!self)
        throw StateError(QStringLiteral("The temporary-file manager was destroyed"));
    const QString relative = _sanitizeRelativePath(relativePath);
    if (relative.isEmpty())
        co_return QString(*m_session);
    const QString directory = *m_session + QLatin1Char('/') + relative;
    // A few mkdir calls inside a folder only this user can write: cheap enough for the UI thread.
    std::error_code ec;
    fs::create_directories(toFsPath(directory), ec);
    if (ec)
        throw FileSystemException(QStringLiteral("Creation failed (%1)").arg(osError(ec)), directory);
    co_return directory;
}

QCoro::Task<QString> TempFileManager::sessionDirectoryPath()
{
    const QString tts = QStringLiteral("tts");
    co_return co_await sessionDirectory(tts);
}

QCoro::Task<QString> TempFileManager::createSessionFile(QString extension, QString prefix, QString subdirectory)
{
    // Callers pass fixed extensions; one with a separator would put the file somewhere else.
    if (extension.contains(QLatin1Char('/')) || extension.contains(QChar(0)))
        throw ArgumentError(QStringLiteral("The extension must not contain a path separator: ") + extension);
    const QString directory = co_await sessionDirectory(subdirectory);
    const QString dotted = extension.startsWith(QLatin1Char('.')) ? extension : QLatin1Char('.') + extension;
    const QString name = _sanitizeFileComponent(prefix) + QLatin1Char('_')
        + QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_')
        + randomHex(QRandomGenerator::system()->bounded(kRandomBound), 6) + dotted;
    co_return directory + QLatin1Char('/') + name;
}

QCoro::Task<QString> TempFileManager::sessionFile(QString name)
{
    const QString exports = QStringLiteral("exports");
    const QString directory = co_await sessionDirectory(exports);
    co_return directory + QLatin1Char('/') + _sanitizeFileName(name);
}

bool TempFileManager::ownsPath(const QString &path) const
{
    if (!m_root || path.trimmed().isEmpty())
        return false;
    return isSameOrWithin(normalized(*m_root), normalized(path));
}

QCoro::Task<> TempFileManager::deleteFileIfOwned(QString path)
{
    if (path.trimmed().isEmpty())
        co_return;
    QPointer<TempFileManager> self(this);
    try {
        co_await initialize();
    } catch (...) {
        co_return;
    }
    if (!self || !ownsPath(path))
        co_return;
    const QString target = normalized(path);
    // The text says "inside the root", but a link among its folders could still lead anywhere:
    // the folder the file really sits in must be inside the root as well.
    const QString realFolder = QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath();
    if (realFolder.isEmpty() || !isSameOrWithin(m_canonicalRoot, realFolder))
        co_return;
    const QByteArray native = QFile::encodeName(target);
    struct stat st {};
    // A link itself is removed, never what it points to; folders are not files.
    if (::lstat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        co_return;
    ::unlink(native.constData());
}

QCoro::Task<> TempFileManager::_deleteOldSessionDirectories()
{
    if (!m_root || !m_session)
        co_return;
    const QString root = *m_root;
    const QString session = QDir::cleanPath(*m_session);

    struct stat rootStat {};
    if (::lstat(QFile::encodeName(root).constData(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode))
        co_return;

    // Listing one folder is cheap; the recursive deletions below run on workers.
    QStringList stale;
    std::error_code ec;
    fs::directory_iterator it(toFsPath(root), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code statusError;
        // symlink_status: a "run_" link is not a folder of ours, whatever it points to.
        const fs::file_status status = it->symlink_status(statusError);
        if (statusError || !fs::is_directory(status))
            continue;
        const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().native()));
        if (!name.startsWith(kRunPrefix))
            continue;
        const QString entry = QDir::cleanPath(root + QLatin1Char('/') + name);
        if (entry != session)
            stale.append(entry);
    }
    if (ec) {
        logLine(QStringLiteral("[TempFileManager] Session sweep error: ")
                + FileSystemException(QStringLiteral("Directory listing failed (%1)").arg(osError(ec)), root).text());
        co_return;
    }

    // Only locals are used from here on, so the loop is safe even if the manager goes away.
    for (const QString &entry : stale) {
        const QString error = co_await QtConcurrent::run(removeTree, entry);
        if (error.isEmpty())
            logLine(QStringLiteral("[TempFileManager] Deleted stale temp session: ") + entry);
        else
            logLine(QStringLiteral("[TempFileManager] Failed deleting stale temp session ") + entry
                    + QStringLiteral(": ") + error);
    }
}

QString TempFileManager::_sanitizeFileComponent(const QString &input)
{
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("tmp");
    QString out = trimmed;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
            || u == '_' || u == '-';
        if (!allowed)
            c = QLatin1Char('_');
    }
    return out;
}

QString TempFileManager::_sanitizeFileName(const QString &input)
{
    const QString trimmed = input.trimmed();
    // "." and ".." would name the exports folder or the session folder, not a file in it.
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
        return QStringLiteral("tmp_file");
    QString out = trimmed;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c))
            c = QLatin1Char('_');
    }
    return out;
}

QString TempFileManager::_sanitizeRelativePath(const QString &input)
{
    if (input.trimmed().isEmpty())
        return {};
    QString path = input;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList segments;
    for (const QString &segment : path.trimmed().split(QLatin1Char('/'))) {
        const QString trimmed = segment.trimmed();
        if (segment.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
            continue;
        segments.append(_sanitizeFileComponent(segment));
    }
    return segments.join(QLatin1Char('/'));
}

} // namespace zolvi
