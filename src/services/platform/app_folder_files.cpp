/*
 * Measures and empties application folders, looking at each path itself before acting so that a
 * link is not mistaken for the folder behind it. Errors come back as text: in the scan's error
 * field, or as an optional that is empty on success and also when nothing is there. Deleting a
 * folder first tries to remove it whole and falls back to clearing it entry by entry.
 */
#include "services/platform/app_folder_files.h"

#include "utils/log.h"
#include "utils/regular_files.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zolvi::appfiles {

namespace {

namespace fs = std::filesystem;

// Goes through Qt's file name encoding, and fromPath() goes back the same way, so both libraries
// name the same file.
fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString fromPath(const fs::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

QString messageOf(const std::error_code &ec)
{
    return QString::fromLocal8Bit(ec.message().c_str());
}

const QString kLinkRefused = QStringLiteral("Not following the symbolic link");

// What is at `path` itself, a link not resolved; not_found when nothing is.
fs::file_type typeAt(const fs::path &path)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return ec ? fs::file_type::not_found : status.type();
}

// Removes the entry whole; a link goes, never what it points to.
std::optional<QString> removeEntry(const fs::path &path)
{
    std::error_code ec;
    // A path that no longer exists is not an error here, so an entry that vanished since it was
    // listed counts as removed.
    fs::remove_all(path, ec);
    if (ec)
        return messageOf(ec);
    return std::nullopt;
}

// Adds the regular files under `start` to `scan`, named below `root` (which `start` is or lies
// in). False when the listing failed (scan.error says why).
bool addFiles(const QString &root, const QString &start, FolderScan &scan)
{
    // Names keep their leading slash: with root "/a", the file "/a/b/c.txt" is recorded as
    // "/b/c.txt".
    const auto add = [&](const QString &path, qint64 size) {
        // The walk's paths begin with `start`, and so with `root`.
        scan.files.push_back({path.mid(root.size()), size});
        scan.size += size;
    };
    const fs::path startPath = toPath(start);
    const fs::file_type type = typeAt(startPath);
    // A missing or linked part adds nothing and returns true, so the caller goes on with the next
    // part.
    if (type == fs::file_type::not_found || type == fs::file_type::symlink)
        return true;
    // A part may name a single file. One whose size cannot be read is left out without an error.
    if (type == fs::file_type::regular) {
        std::error_code ec;
        const auto size = fs::file_size(startPath, ec);
        if (!ec)
            add(start, qint64(size));
        return true;
    }
    scan.error = files::forEachRegularFile(start, add);
    return scan.error.isEmpty();
}

} // namespace

FolderScan scanFolder(const QString &folder, const QStringList &parts)
{
    FolderScan scan;
    // Drops a trailing slash: the names are cut at the root's length, and on POSIX systems "link/"
    // would be resolved to its target before the type check.
    const QString root = QDir::cleanPath(folder);
    const fs::file_type type = typeAt(toPath(root));
    if (type == fs::file_type::not_found)
        return scan;
    if (type == fs::file_type::symlink) {
        scan.error = kLinkRefused;
        return scan;
    }
    if (type != fs::file_type::directory) {
        scan.error = QStringLiteral("Not a directory");
        return scan;
    }
    if (parts.isEmpty()) {
        addFiles(root, root, scan);
    } else {
        for (const QString &part : parts) {
            // The first failed listing ends the scan; files found before it stay in the result
            // next to the error.
            if (!addFiles(root, root + QLatin1Char('/') + part, scan))
                break;
        }
    }
    // Largest first. The stable sort keeps files of equal size in the order they were found.
    std::stable_sort(scan.files.begin(), scan.files.end(),
                     [](const ScannedFile &a, const ScannedFile &b) { return a.size > b.size; });
    return scan;
}

std::optional<QString> deleteDirectoryContents(const QString &path, const QString &label)
{
    const fs::path folder = toPath(path);
    const fs::file_type type = typeAt(folder);
    if (type == fs::file_type::not_found)
        return std::nullopt;
    // Listing a link would list its target, and the target's entries would then be deleted.
    if (type == fs::file_type::symlink)
        return kLinkRefused;
    logLine(QStringLiteral("[Settings] Cleaning contents of %1: %2").arg(label, path));
    // Listed first, then deleted: the listing does not see its own deletions.
    std::vector<fs::path> entries;
    std::error_code ec;
    // A failed step ends the loop with the error set, and the check below returns it before
    // anything has been deleted.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        return messageOf(ec);
    // One entry's failure is logged and the others still go, so an empty result means that the
    // listing worked, not that the folder is empty.
    for (const fs::path &entry : entries) {
        if (const std::optional<QString> error = removeEntry(entry))
            logLine(QStringLiteral("[Settings] Failed to delete %1 while cleaning %2: %3").arg(fromPath(entry), label, *error));
    }
    return std::nullopt;
}

std::optional<QString> deleteDirectoryIfExists(const QString &path, const QString &label)
{
    const fs::path folder = toPath(path);
    if (typeAt(folder) == fs::file_type::not_found)
        return std::nullopt;
    logLine(QStringLiteral("[Settings] Deleting %1: %2").arg(label, path));
    const std::optional<QString> direct = removeEntry(folder);
    if (!direct)
        return std::nullopt;
    logLine(QStringLiteral("[Settings] Direct delete failed for %1 %2: %3").arg(label, path, *direct));
    // The whole removal can stop at the first entry it cannot delete; going entry by entry gets
    // past it to the rest.
    if (const std::optional<QString> contents = deleteDirectoryContents(path, label))
        return contents;
    // Clearing the contents leaves the folder itself, so it is tried once more now that less
    // stands in the way.
    if (typeAt(folder) != fs::file_type::not_found) {
        if (const std::optional<QString> last = removeEntry(folder))
            logLine(QStringLiteral("[Settings] Final delete failed for %1 %2: %3").arg(label, path, *last));
    }
    return std::nullopt;
}

} // namespace zolvi::appfiles
