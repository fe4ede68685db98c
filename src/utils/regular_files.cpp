/*
 * Walks a folder tree and hands each regular file's path and size to a callback, in whatever order
 * the file system lists them.
 */
#include "utils/regular_files.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace zolvi::files {

QString forEachRegularFile(const QString &start, const std::function<void(const QString &path, qint64 size)> &visit)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Without follow_directory_symlink the walk never leaves the tree through a link.
    fs::recursive_directory_iterator it(fs::path(QFile::encodeName(start).toStdString()), fs::directory_options::none, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        // Kept apart from ec: an error on one entry skips that entry, while an error in ec ends
        // the walk.
        std::error_code entryError;
        const fs::file_status status = it->symlink_status(entryError);
        if (!entryError && fs::is_regular_file(status)) {
            const auto size = it->file_size(entryError);
            if (!entryError)
                visit(QFile::decodeName(QByteArray::fromStdString(it->path().string())), qint64(size));
        }
        // A subfolder that cannot be opened sets ec here, which stops the loop and supplies the
        // returned message.
        it.increment(ec);
    }
    return ec ? QString::fromLocal8Bit(ec.message().c_str()) : QString();
}

} // namespace zolvi::files
