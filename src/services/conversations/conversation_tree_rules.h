#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace zolvi::conversation_tree {

// One record of a workspace's tree as these rules read it. Lists of them are in the store's
// snapshot order (the order the rules call "map order").
struct TreeRecord {
    QString key;
    // The parent folder's key; "/" for the root (an empty parent counts as "/").
    QString parent;
    bool isFolder = false;
};

// One item a delete takes away: its key and whether it is a folder.
using DeletedItem = std::pair<QString, bool>;

// Whether the folder `folderId` may be moved under `target`. Refused: the root, an empty
// target, a folder that is not in `records`, a move onto itself, a target that is neither "/"
// nor a folder, and a target inside the folder (found by walking up from the target; a walk
// that comes back to a key it has seen stops there, so looping parent links cannot hang it).
bool folderMoveAllowed(const QList<TreeRecord> &records, const QString &folderId, const QString &target);

// What deleting `id` takes away, in order: `id` itself (a folder when its record says so),
// then for a folder everything below it, depth first in `records` order (each folder's own
// contents before its next sibling). Every key comes once, so looping parent links end.
QList<DeletedItem> deletionOrder(const QList<TreeRecord> &records, const QString &id);

// The keys of every folder of `folders` below `key` (not `key` itself). Ends on looping links.
QSet<QString> folderDescendants(const QList<TreeRecord> &folders, const QString &key);

// One folder of the folder tree with the node it hangs under.
struct PlacedFolder {
    QString key;
    QString parent;
};

// A folder record as the folder tree reads it.
struct FolderRecord {
    QString key;
    QString parent;
    QString createdAt;
    std::optional<QString> label;
};

// How the folder tree places `folders` (the root "/" left out): newest "createdAt" first (a
// time that does not parse counts as the epoch; equal times keep `folders` order), each under
// its parent when that is one of `folders`, else under the root "/". Folders whose parent
// links loop (never reaching the root) are cut loose at the one placed first and hang under
// the root, so that every folder can be reached from the root exactly once.
QList<PlacedFolder> placeFolders(const QList<FolderRecord> &folders);

} // namespace zolvi::conversation_tree
