/*
 * Maps each application folder to its wipe settings and its path on disk, and lists the subfolder
 * names that belong to the application. The table is fixed data; paths are worked out on each
 * request from the caller's inputs, the environment or Qt's standard locations. A folder that
 * cannot be determined raises StateError instead of giving an empty path, so a caller never goes
 * on with a wrong directory.
 */
#include "config/app_storage_folders.h"

#include "config/platform_paths.h"
#include "utils/exceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace zolvi::platform {

namespace {

using W = AppFolderWipe;

// Documents is the one row wiped by parts, and the one folder for which appFolderParts returns
// names; change the two together. Lookup goes by the `folder` field, not by position.
constexpr std::array<AppFolderRow, 5> kRows{{
    // Only its two product folders: the documents folder is the user's own.
    {AppFolder::documents, "Documents", "Documents", W::parts, "documents app subdirectory",
     "[Settings] Failed to delete app subdirectories: "},
    // The default data directory, never the XDG data folder around it, which other programs share.
    {AppFolder::applicationSupport, "Application Support", "Application Support", W::contents,
     "Application Support directory", "[Settings] Failed to delete support directory: "},
    {AppFolder::temporary, "Temporary (Zolvi AI)", "Temporary", W::whole, "temporary app directory",
     "[Settings] Failed to clean temp directory: "},
    {AppFolder::cache, "Cache", "Cache", W::contents, "cache directory", "[Settings] Failed to delete cache directory: "},
    {AppFolder::databases, "Databases", "Databases", W::contents, "database directory",
     "[Settings] Failed to clean database directory: "},
}};

QString join(const QString &directory, const QString &name)
{
    return directory + QLatin1Char('/') + name;
}

QString cacheFolder()
{
    // Qt's cache location is the XDG cache folder followed by the application's name; a process
    // without a name gets the shared cache folder itself, which is never the application's.
    const QString name = QCoreApplication::applicationName();
    const QString path = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // The last path component must equal the application's name: for the name "app",
    // "/home/u/.cache/app" passes and "/home/u/.cache" throws.
    if (name.isEmpty() || path.isEmpty() || !QDir::isAbsolutePath(path) || QFileInfo(path).fileName() != name)
        throw StateError(QStringLiteral("No cache folder of the application's own: ") + path);
    return QDir::cleanPath(path);
}

} // namespace

const std::array<AppFolderRow, 5> &appFolderRows()
{
    return kRows;
}

// Returns a reference into the static table, valid for the life of the process.
const AppFolderRow &appFolderRow(AppFolder folder)
{
    for (const AppFolderRow &row : kRows) {
        if (row.folder == folder)
            return row;
    }
    throw StateError(QStringLiteral("Unknown application folder"));
}

QString appFolderPath(AppFolder folder, const AppFolderInputs &inputs)
{
    // The support folder follows the default data directory, while the databases follow the data
    // directory in use, so the two can lie in different trees. When both inputs are the same, the
    // databases folder lies inside the support folder.
    switch (folder) {
    case AppFolder::documents:
        if (const auto documents = documentsDirectory())
            return *documents;
        throw StateError(QStringLiteral("No documents folder: HOME is not set"));
    case AppFolder::applicationSupport:
        // A missing value and an empty string are treated alike.
        if (inputs.defaultDataDirectory && !inputs.defaultDataDirectory->isEmpty())
            return *inputs.defaultDataDirectory;
        throw StateError(QStringLiteral("No application data folder: HOME is not set"));
    case AppFolder::temporary:
        if (inputs.temporaryRoot && !inputs.temporaryRoot->isEmpty())
            return *inputs.temporaryRoot;
        // The caller's own error text is passed on, as the reason the root is missing is known
        // only there.
        throw StateError(QStringLiteral("No temporary-file root: ") + inputs.temporaryRootError);
    case AppFolder::cache:
        return cacheFolder();
    case AppFolder::databases:
        // Without this check an empty directory would give "/databases", a folder at the file
        // system's root. With "/data" the result is "/data/databases".
        if (inputs.dataDirectory.trimmed().isEmpty())
            throw StateError(QStringLiteral("No data directory is available: HOME is not set"));
        return join(inputs.dataDirectory, QStringLiteral("databases"));
    }
    // Reached only by a value outside the cases above, as each of them returns or throws.
    throw StateError(QStringLiteral("Unknown application folder"));
}

QStringList appFolderParts(AppFolder folder)
{
    if (folder == AppFolder::documents)
        return {QStringLiteral("vovovuz"), QString::fromLatin1(kProductFolderName)};
    // An empty list means that the folder has no named parts, not that it is empty.
    return {};
}

QStringList customDataDirectorySubfolders()
{
    // Bare names, to be joined to the custom directory by the caller. "databases" has to match the
    // name that appFolderPath appends.
    return {QStringLiteral("databases"), QStringLiteral("whisper_models"), QStringLiteral("piper_voices"),
            QStringLiteral("models"), QStringLiteral("cache")};
}

} // namespace zolvi::platform
