#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zolvi::test {

// Makes a file or folder unwritable for the life of the guard, for whoever runs the tests:
// read-only modes for a user, the immutable flag for root (who ignores modes). A folder so
// protected takes no new entries and loses none; its files stay as writable as they were.
// ok() is false when this file system cannot do it (a test then skips).
class WriteProtection {
public:
    explicit WriteProtection(const QString &path)
        : m_path(path)
    {
        struct stat info {};
        if (::lstat(native().constData(), &info) != 0)
            return;
        m_mode = info.st_mode & 07777;
        if (::geteuid() != 0) {
            m_ok = ::chmod(native().constData(), S_ISDIR(info.st_mode) ? 0555 : 0444) == 0;
            return;
        }
        m_ok = setImmutable(true);
    }
    ~WriteProtection()
    {
        if (!m_ok)
            return;
        if (::geteuid() != 0)
            ::chmod(native().constData(), m_mode);
        else
            setImmutable(false);
    }
    WriteProtection(const WriteProtection &) = delete;
    WriteProtection &operator=(const WriteProtection &) = delete;

    bool ok() const { return m_ok; }

private:
    QByteArray native() const { return QFile::encodeName(m_path); }
    bool setImmutable(bool on)
    {
        const int fd = ::open(native().constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = false;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QString m_path;
    mode_t m_mode = 0;
    bool m_ok = false;
};

} // namespace zolvi::test
