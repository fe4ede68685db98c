/*
 * Answers questions about a workspace's tree from flat lists of records linked by parent keys:
 * whether a folder may move, what a delete takes along and where each folder hangs. The functions
 * keep no state between calls and build their lookups anew from the lists passed in. An empty
 * parent means the root, so parent keys are normalised before they are used. The links are not
 * trusted to form a tree: each walk remembers the keys it has met and so ends even on loops.
 */
#include "services/conversations/conversation_tree_rules.h"

#include "models/conversation_record.h"

#include <QHash>

#include <algorithm>

namespace zolvi::conversation_tree {

namespace {

const QString kRoot = conversation_record::kRootKey;

QString parentOrRoot(const QString &parent)
{
    return parent.isEmpty() ? kRoot : parent;
}

// The children of every key, each list in `records` order.
QHash<QString, QList<int>> childrenByParent(const QList<TreeRecord> &records)
{
    QHash<QString, QList<int>> children;
    for (int i = 0; i < int(records.size()); ++i)
        children[parentOrRoot(records.at(i).parent)].append(i);
    return children;
}

} // namespace

bool folderMoveAllowed(const QList<TreeRecord> &records, const QString &folderId, const QString &target)
{
    if (folderId == kRoot || target.isEmpty() || folderId == target)
        return false;
    QHash<QString, int> byKey;
    for (int i = 0; i < int(records.size()); ++i)
        byKey.insert(records.at(i).key, i);
    if (!byKey.contains(folderId))
        return false;
    // The root is accepted without a lookup, since it need not have a record of its own.
    if (target != kRoot) {
        const auto found = byKey.constFind(target);
        if (found == byKey.cend() || !records.at(*found).isFolder)
            return false;
    }
    // Up from the target: reaching the folder means the target lies inside it.
    QSet<QString> visited;
    QString key = target;
    while (!key.isEmpty() && key != kRoot && !visited.contains(key)) {
        if (key == folderId)
            return false;
        visited.insert(key);
        const auto found = byKey.constFind(key);
        // A parent without a record ends the walk as if it were the root. With a holding b and b
        // holding c, moving a under c walks c, b, a and is refused; moving c under a walks a, then
        // the root, and is allowed.
        key = found == byKey.cend() ? kRoot : parentOrRoot(records.at(*found).parent);
    }
    return true;
}

QList<DeletedItem> deletionOrder(const QList<TreeRecord> &records, const QString &id)
{
    bool isFolder = false;
    for (const TreeRecord &record : records) {
        if (record.key == id) {
            isFolder = record.isFolder;
            break;
        }
    }
    // An id without a record counts as a non-folder, so the result is then the id alone.
    QList<DeletedItem> out{{id, isFolder}};
    if (!isFolder)
        return out;
    const QHash<QString, QList<int>> children = childrenByParent(records);
    QSet<QString> taken{id};
    // Depth first without recursion: a stack of (folder, next child position).
    QList<std::pair<QString, int>> stack{{id, 0}};
    while (!stack.isEmpty()) {
        // These are references into the stack, so next++ below advances the stored position and
        // the walk later resumes at the following sibling. Appending may invalidate them, which is
        // why it comes last in a round.
        auto &[folder, next] = stack.last();
        const QList<int> &below = children.value(folder);
        if (next >= int(below.size())) {
            stack.removeLast();
            continue;
        }
        const TreeRecord &child = records.at(below.at(next++));
        if (child.key == folder || taken.contains(child.key))
            continue;
        taken.insert(child.key);
        out.append({child.key, child.isFolder});
        if (child.isFolder)
            stack.append({child.key, 0});
    }
    return out;
}

QSet<QString> folderDescendants(const QList<TreeRecord> &folders, const QString &key)
{
    const QHash<QString, QList<int>> children = childrenByParent(folders);
    QSet<QString> found;
    QList<QString> pending{key};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        for (int i : children.value(folder)) {
            const QString &child = folders.at(i).key;
            if (child == folder || found.contains(child))
                continue;
            found.insert(child);
            pending.append(child);
        }
    }
    // A loop can lead back to the starting folder and put it into the set, so it is taken out at
    // the end.
    found.remove(key);
    return found;
}

QList<PlacedFolder> placeFolders(const QList<FolderRecord> &folders)
{
    struct Item {
        const FolderRecord *record;
        qint64 created;
    };
    std::vector<Item> items;
    QSet<QString> keys;
    for (const FolderRecord &folder : folders) {
        if (folder.key == kRoot || keys.contains(folder.key))
            continue;
        keys.insert(folder.key);
        const auto parsed = conversation_record::parseTimestamp(folder.createdAt);
        items.push_back({&folder, parsed ? parsed->toMSecsSinceEpoch() : 0});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.created > b.created; });

    QHash<QString, int> position;
    QHash<QString, QString> parent;
    for (int i = 0; i < int(items.size()); ++i) {
        const FolderRecord &record = *items[i].record;
        position.insert(record.key, i);
        const QString p = parentOrRoot(record.parent);
        parent.insert(record.key, keys.contains(p) ? p : kRoot);
    }

    // Walk up from each folder; a walk that meets its own path has found a loop, which is cut
    // at its member placed first.
    enum class Seen { No, OnPath, Done };
    QHash<QString, Seen> seen;
    for (const Item &item : items) {
        QStringList path;
        QString key = item.record->key;
        while (key != kRoot && seen.value(key, Seen::No) == Seen::No) {
            seen.insert(key, Seen::OnPath);
            path.append(key);
            key = parent.value(key);
        }
        if (key != kRoot && seen.value(key) == Seen::OnPath) {
            // The path may enter the loop from outside, so only the part from the repeated key on
            // belongs to it. For a path a, b, c where c points back to b, the loop is b and c; if
            // c is placed first it moves to the root, leaving b under c and a under b.
            const auto loop = path.mid(path.indexOf(key));
            const QString first = *std::min_element(loop.cbegin(), loop.cend(), [&position](const QString &a, const QString &b) {
                return position.value(a) < position.value(b);
            });
            parent.insert(first, kRoot);
        }
        // Settled keys stop later walks, so no parent link is followed twice.
        for (const QString &p : std::as_const(path))
            seen.insert(p, Seen::Done);
    }

    QList<PlacedFolder> out;
    out.reserve(qsizetype(items.size()));
    for (const Item &item : items)
        out.append({item.record->key, parent.value(item.record->key)});
    return out;
}

} // namespace zolvi::conversation_tree
