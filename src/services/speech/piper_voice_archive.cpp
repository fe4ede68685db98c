/*
 * Unpacks a bzip2-compressed tar held in memory into a folder. One pass reads header after header,
 * turns the entry's name into a path below the folder, then skips the entry, makes a directory or
 * streams the data to a file. A single byte total spans the whole archive, so many small files
 * meet the same limit as one large file. A read or write failure ends the pass and leaves what was
 * already written in place.
 */
#include "services/speech/piper_voice_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace zolvi::piper {

namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The entry's target below base, or empty when it would lie outside it.
QString targetFor(const QString &base, const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(name))
        return {};
    // With base /v/a, the name ../ab/x cleans to /v/ab/x. That begins with /v/a but not with
    // /v/a/, which is why the prefix test includes the slash. An entry for the folder itself, ./,
    // cleans to /v/a and is refused too.
    const QString target = QDir::cleanPath(base + QLatin1Char('/') + name);
    if (!target.startsWith(base + QLatin1Char('/')))
        return {};
    return target;
}

// Copies the entry's data into path; false with error set on a read or write failure or when
// the running total passes the limit.
bool writeEntry(archive *reader, const QString &path, qint64 &written, qint64 limit, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("cannot write ") + path;
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t n = archive_read_data(reader, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            error = QString::fromUtf8(archive_error_string(reader));
            return false;
        }
        // Counted before the write, so the block that crosses the limit never reaches the file; a
        // total equal to the limit still passes.
        written += n;
        if (written > limit) {
            error = QStringLiteral("the archive extracts to more than %1 bytes").arg(limit);
            return false;
        }
        if (file.write(buffer, n) != n) {
            error = QStringLiteral("cannot write ") + path;
            return false;
        }
    }
}

} // namespace

ArchiveExtraction extractTarBz2(const QByteArray &bytes, const QString &targetDir, qint64 maxExtractedBytes)
{
    ArchiveExtraction result;
    const QString base = QDir::cleanPath(QFileInfo(targetDir).absoluteFilePath());
    ArchivePtr reader(archive_read_new(), &archive_read_free);
    archive_read_support_filter_bzip2(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK) {
        result.error = QString::fromUtf8(archive_error_string(reader.get()));
        return result;
    }
    qint64 written = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A warning still delivers a usable entry; only worse results end the pass.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            result.error = QString::fromUtf8(archive_error_string(reader.get()));
            break;
        }
        const QString name = QString::fromUtf8(archive_entry_pathname(entry));
        ++result.entries;
        if (result.firstNames.size() < 5)
            result.firstNames << name;
        const mode_t type = archive_entry_filetype(entry);
        const QString target = targetFor(base, name);
        // A hard link in a tar can carry the regular file type, so the type alone would let it
        // through.
        const bool plain = (type == AE_IFREG || type == AE_IFDIR) && !archive_entry_hardlink(entry);
        if (target.isEmpty() || !plain) {
            // The data of a skipped entry needs no reading: the next header call passes over it.
            result.skipped << name;
            continue;
        }
        if (type == AE_IFDIR) {
            if (QDir().mkpath(target))
                ++result.extracted;
            continue;
        }
        // An archive may list a file without an entry for its folder.
        QDir().mkpath(QFileInfo(target).path());
        // A link planted earlier at the target is replaced, never written through.
        if (QFileInfo(target).isSymLink())
            QFile::remove(target);
        if (!writeEntry(reader.get(), target, written, maxExtractedBytes, result.error))
            break;
        ++result.extracted;
    }
    return result;
}

} // namespace zolvi::piper
