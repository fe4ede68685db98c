#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The folders outside the stores where the application keeps files, as the developer section's
// storage inspector shows them and its data wipe empties them. One table for both, so that the
// wipe never reaches a folder the inspector does not show.
//
// Several of these live in folders other programs share (the XDG data, cache and documents
// folders): a row names only the application's own part of them.
namespace zolvi::platform {

enum class AppFolder { documents, applicationSupport, temporary, cache, databases };

// What the rows are worked out from.
struct AppFolderInputs {
    // The data directory in force (the user's chosen folder or the default); empty when none.
    QString dataDirectory;
    // The default data directory, whether or not it is in force.
    std::optional<QString> defaultDataDirectory;
    // The temporary-file root, or why it could not be had.
    std::optional<QString> temporaryRoot;
    QString temporaryRootError;
};

// How the wipe empties a row's folder.
enum class AppFolderWipe {
    // The folder stays; everything in it goes.
    contents,
    // The folder and everything in it.
    whole,
    // Only the row's parts (its named subfolders), each whole.
    parts,
};

struct AppFolderRow {
    AppFolder folder;
    // The inspector's name of the folder ("Temporary (Zolvi AI)").
    const char *name;
    // In "[Storage Inspector] Error accessing <accessName>: " when it cannot be had.
    const char *accessName;
    AppFolderWipe wipe;
    // The wipe's label in its log lines ("[Settings] Deleting <label>: <path>").
    const char *wipeLabel;
    // The wipe's line when emptying the row fails, followed by the error.
    const char *wipeFailure;
};

// In the inspector's order: documents, application support, temporary, cache, databases.
const std::array<AppFolderRow, 5> &appFolderRows();
const AppFolderRow &appFolderRow(AppFolder folder);

// The row's folder. Throws StateError when it cannot be had: no HOME, no data directory, no
// temporary-file root, or a cache folder that is not the application's own.
QString appFolderPath(AppFolder folder, const AppFolderInputs &inputs);

// The subfolders of the row's folder that are the application's; empty when all of it is.
QStringList appFolderParts(AppFolder folder);

// What the wipe removes from a data directory the user chose (the folder itself and anything
// else in it stay): databases, whisper_models, piper_voices, models, cache.
QStringList customDataDirectorySubfolders();

} // namespace zolvi::platform
