#pragma once

#include <QFileDevice>
#include <QString>

namespace zolvi {

// What the application keeps about its user (databases, settings, keys of its own) is for that
// user alone: folders it creates are 0700 and files 0600, whatever the umask.
inline constexpr QFileDevice::Permissions kPrivateFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kPrivateFolderMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates `path` and each missing folder above it with owner-only access. A folder that already
// exists keeps its mode (it may be one the user chose and shares on purpose). False when a
// folder cannot be created or `path` names something that is not a folder.
bool makePrivatePath(const QString &path);

// Creates an empty file with owner-only access when nothing is at `path`, so that whatever
// writes it next (SQLite) never makes it readable by others. An existing file is left alone.
// False when the file cannot be created.
bool createPrivateFile(const QString &path);

// Narrows an existing folder of ours to 0700 and the regular files directly in it (not in its
// subfolders) to 0600; symbolic links are neither followed nor changed. Nothing happens when
// `path` is not a folder. Returns the paths it could not change.
QStringList restrictToOwner(const QString &folder, bool filesToo);

} // namespace zolvi
