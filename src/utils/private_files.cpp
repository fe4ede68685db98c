/*
 * Creates folders and files with owner-only access and narrows existing ones, using POSIX calls
 * for the modes. Both creators pass a narrow mode at creation and then let one shared helper set
 * the exact bits. The same helper serves the pass over an existing folder, which collects the
 * paths that failed.
 */
#include "utils/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zolvi {

namespace {

// The mode bits as chmod(2) wants them.
mode_t posixMode(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    if (permissions & QFileDevice::ReadOwner)
        mode |= S_IRUSR;
    if (permissions & QFileDevice::WriteOwner)
        mode |= S_IWUSR;
    if (permissions & QFileDevice::ExeOwner)
        mode |= S_IXUSR;
    return mode;
}

// chmod of the entry itself, never of what a link points to.
bool narrow(const QString &path, QFileDevice::Permissions permissions, bool folder)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    // An entry that has vanished leaves nothing to narrow and counts as success; any other lstat
    // error is a failure.
    if (::lstat(native.constData(), &info) != 0)
        return errno == ENOENT;
    if (S_ISLNK(info.st_mode))
        return true;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return true;
    const mode_t wanted = posixMode(permissions);
    // The mask includes the setuid, setgid and sticky bits, so a folder at 02700 does not pass for
    // 0700.
    if ((info.st_mode & 07777) == wanted)
        return true;
    return ::chmod(native.constData(), wanted) == 0;
}

} // namespace

bool makePrivatePath(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    QStringList missing;
    QString existing = clean;
    // Climbs to the nearest existing ancestor. With only /a present, /a/b/c leaves /a/b and then
    // /a/b/c in the list, parents first as mkdir needs.
    while (!QFileInfo::exists(existing)) {
        missing.prepend(existing);
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    if (!missing.isEmpty() && !QFileInfo(existing).isDir())
        return false;
    for (const QString &folder : std::as_const(missing)) {
        // Created narrow and then set exactly, so the umask can neither widen nor narrow it.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (!narrow(folder, kPrivateFolderMode, true))
            return false;
    }
    return QFileInfo(clean).isDir();
}

bool createPrivateFile(const QString &path)
{
    // O_EXCL makes the existence check and the creation one step; when something is already there,
    // the EEXIST result returns true before its mode is touched.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    ::close(fd);
    return narrow(path, kPrivateFileMode, false);
}

QStringList restrictToOwner(const QString &folder, bool filesToo)
{
    QStringList failed;
    // isDir follows links, so a link to a folder needs its own test.
    if (!QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink())
        return failed;
    if (!narrow(folder, kPrivateFolderMode, true))
        failed.append(folder);
    if (!filesToo)
        return failed;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (!narrow(entry.filePath(), kPrivateFileMode, false))
            failed.append(entry.filePath());
    }
    return failed;
}

} // namespace zolvi
