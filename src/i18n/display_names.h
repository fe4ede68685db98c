#pragma once

#include "models/user.h"
#include "models/workspace.h"

#include <QString>

#include <functional>
#include <optional>

namespace zolvi {

// One conversation-map record as a folder path reads it.
struct FolderPathRecord {
    std::optional<QString> label;
    std::optional<QString> parent;
};
// The record stored under a key; none when there is none.
using FolderPathLookup = std::function<std::optional<FolderPathRecord>(const QString &key)>;

// The readable path of a folder: its labels from the top down, joined by " > ". The root "/"
// (and an absent key) gives `rootLabel` alone; with `includeRoot` a non-empty `rootLabel`
// leads the path. A missing record or label shows the key itself; a loop in the parent chain
// lists each of its folders once. Never fails: a failing lookup gives "".
QString formatFolderPath(const FolderPathLookup &lookup, const std::optional<QString> &folderKey, bool includeRoot,
                         const QString &rootLabel);

// The workspace's name as stored when it is not blank, else the default workspace name in
// `language`.
QString resolveWorkspaceDisplayName(const std::optional<Workspace> &workspace, const QString &language);

// The user's name as stored when it is not blank, else the default user name ("Main User") in
// `language`.
QString resolveUserDisplayName(const User &user, const QString &language);

} // namespace zolvi
