#pragma once

#include <QString>

#include <optional>

// Where this platform keeps things. One place for every folder the application derives from
// the running system, so none of them is guessed elsewhere. A folder that cannot be known as
// an absolute path is none: callers never fall back to a relative path.
namespace zolvi::platform {

// HOME when it is set, absolute and not empty.
std::optional<QString> homeDirectory();

// The per-user application data folder (XDG_DATA_HOME, else HOME/.local/share).
std::optional<QString> applicationSupportDirectory();

// The user's documents folder (XDG), when it is absolute.
std::optional<QString> documentsDirectory();

// Where a file picker starts: the documents folder when it is a folder, else the home folder.
QString filePickerFolder();

// The per-user configuration folder (XDG_CONFIG_HOME, else HOME/.config).
std::optional<QString> configDirectory();

// The system temporary folder (TMPDIR, else /tmp).
QString temporaryDirectory();

// Name of the folder, under the application data folder, that the default data directory uses.
inline constexpr const char *kProductFolderName = "VovovUZ";

// Name of the file that holds the user-defaults store (in the configuration folder).
inline constexpr const char *kUserDefaultsDomain = "raz.ezeruzo.didudiv.izare";

} // namespace zolvi::platform
