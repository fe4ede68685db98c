#include "services/platform/app_folder_files.h"

#include "utils/log.h"

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zolvi::appfiles {

namespace {

namespace fs = std::filesystem;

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
    fs::remove_all(path, ec);
    if (ec)
        return messageOf(ec);
    return std::nullopt;
}

// Adds the regular files under `start` to `scan`, named relative to `root`. False when the
// listing failed (scan.error says why).
bool addFiles(const fs::path &root, const fs::path &start, FolderScan &scan)
{
    const fs::file_type type = typeAt(start);
    if (type == fs::file_type::not_found || type == fs::file_type::symlink)
        return true;
    const auto add = [&](const fs::path &file, std::uintmax_t size) {
        scan.files.push_back({QLatin1Char('/') + fromPath(file.lexically_relative(root)), qint64(size)});
        scan.size += qint64(size);
    };
    if (type == fs::file_type::regular) {
        std::error_code ec;
        const auto size = fs::file_size(start, ec);
        if (!ec)
            add(start, size);
        return true;
    }
    std::error_code ec;
    // Without follow_directory_symlink the walk never leaves the tree through a link.
    fs::recursive_directory_iterator it(start, fs::directory_options::none, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        std::error_code entryError;
        const fs::file_status status = it->symlink_status(entryError);
        if (!entryError && fs::is_regular_file(status)) {
            const auto size = it->file_size(entryError);
            // A file whose length cannot be read is left out.
            if (!entryError)
                add(it->path(), size);
        }
        it.increment(ec);
    }
    if (ec) {
        scan.error = messageOf(ec);
        return false;
    }
    return true;
}

} // namespace

FolderScan scanFolder(const QString &folder, const QStringList &parts)
{
    FolderScan scan;
    const fs::path root = toPath(folder);
    const fs::file_type type = typeAt(root);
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
            if (!addFiles(root, root / toPath(part), scan))
                break;
        }
    }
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
    if (type == fs::file_type::symlink)
        return kLinkRefused;
    logLine(QStringLiteral("[Settings] Cleaning contents of %1: %2").arg(label, path));
    // Listed first, then deleted: the listing does not see its own deletions.
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        return messageOf(ec);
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
    if (const std::optional<QString> contents = deleteDirectoryContents(path, label))
        return contents;
    if (typeAt(folder) != fs::file_type::not_found) {
        if (const std::optional<QString> last = removeEntry(folder))
            logLine(QStringLiteral("[Settings] Final delete failed for %1 %2: %3").arg(label, path, *last));
    }
    return std::nullopt;
}

} // namespace zolvi::appfiles
