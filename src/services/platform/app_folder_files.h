#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Walking and emptying the application's folders for the storage inspector and the data wipe.
// Nothing here follows a symbolic link: a link inside a folder is listed as nothing and deleted
// as the link itself, and a folder that is itself a link is refused, so neither can reach files
// outside the folders they were given. These calls block on the file system: run them on a
// worker thread. They log through logLine, which any thread may call.
namespace zolvi::appfiles {

struct ScannedFile {
    // The path below the scanned folder with a leading "/" ("/databases/common.db").
    QString name;
    qint64 size = 0;
};

struct FolderScan {
    qint64 size = 0;
    // Largest first.
    std::vector<ScannedFile> files;
    // Why the listing stopped early; empty when it went through. What it found until then is kept.
    QString error;
};

// The regular files under `folder`, or only under its subfolders `parts` when any are given. A
// folder that does not exist has no files.
FolderScan scanFolder(const QString &folder, const QStringList &parts);

// Deletes the folder with everything in it; nothing when it does not exist, and only the link
// when it is one. When that fails, it is emptied entry by entry and deleted once more. Returns
// the failure of the emptying, which the caller reports; the other failures are logged.
std::optional<QString> deleteDirectoryIfExists(const QString &path, const QString &label);

// Deletes every entry of the folder, which stays; nothing when it does not exist. An entry that
// cannot be deleted is logged and the others still go. Returns why the folder could not be
// listed (a folder that is a link is refused).
std::optional<QString> deleteDirectoryContents(const QString &path, const QString &label);

} // namespace zolvi::appfiles
