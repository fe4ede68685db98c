/*
 * Derives per-user folders from the environment and Qt's standard locations, computing them afresh
 * on each call. The optional-returning functions share one rule: a path is either absolute and
 * cleaned or not given at all.
 */
#include "config/platform_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace zolvi::platform {

namespace {

std::optional<QString> absoluteEnv(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return std::nullopt;
    // Makes equal folders compare equal as text: "/home/a/../b/" becomes "/home/b".
    return QDir::cleanPath(value);
}

std::optional<QString> xdgOrHome(const char *variable, const char *homeRelative)
{
    // A relative XDG value counts as unset, so HOME still gets its turn.
    if (auto v = absoluteEnv(variable))
        return v;
    if (auto home = homeDirectory())
        return QDir::cleanPath(*home + QLatin1Char('/') + QLatin1String(homeRelative));
    return std::nullopt;
}

} // namespace

std::optional<QString> homeDirectory()
{
    return absoluteEnv("HOME");
}

std::optional<QString> applicationSupportDirectory()
{
    return xdgOrHome("XDG_DATA_HOME", ".local/share");
}

std::optional<QString> configDirectory()
{
    return xdgOrHome("XDG_CONFIG_HOME", ".config");
}

std::optional<QString> documentsDirectory()
{
    // Without HOME, Qt would build the location on the root folder, which passes the absolute test
    // below.
    if (!homeDirectory())
        return std::nullopt;
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty() || !QDir::isAbsolutePath(docs))
        return std::nullopt;
    return QDir::cleanPath(docs);
}

QString filePickerFolder()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!docs.isEmpty() && QFileInfo(docs).isDir())
        return docs;
    return QDir::homePath();
}

QString temporaryDirectory()
{
    return QDir::tempPath();
}

} // namespace zolvi::platform
