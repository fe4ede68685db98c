/*
 * Turns workspace records and their messages into a ZIP of markdown files. The record map is first
 * read into plain nodes and laid out as directory paths plus an ordered item list, without
 * touching the store. The export coroutine then fetches each item's messages in turn, picks a file
 * name and builds the text. Finally the collected paths and bytes go to a worker thread, which
 * writes the archive in one go. Folder and file names pass through the same label cleaning, and a
 * set of used names per directory keeps files apart.
 */
#include "services/archive/zip_exporter.h"

#include "services/archive/zip_archive.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/off_thread.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <deque>
#include <functional>

namespace zolvi {

namespace zip_export {

namespace {

namespace cr = conversation_record;

struct Node {
    QString parent;
    QString label;
    // Keeps a missing label apart from an empty one: an item without a label is called "note",
    // while an empty label ends up as "untitled" when its file is named.
    bool hasLabel = false;
    bool isFolder = false;
};

QHash<QString, Node> readNodes(const ConversationMap &records)
{
    QHash<QString, Node> nodes;
    for (const auto &[key, value] : records) {
        if (!value.is_object())
            throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<String, dynamic>'")
                                .arg(QString::fromUtf8(value.type_name())));
        Node node;
        const auto text = [&value](const char *name) -> std::optional<QString> {
            const auto it = value.find(name);
            if (it == value.end() || it->is_null())
                return std::nullopt;
            return json::textForm(*it);
        };
        // Records without a parent count as children of the root, so the walks in layout still
        // reach them.
        node.parent = text("parent").value_or(cr::kRootKey);
        const std::optional<QString> label = text("label");
        node.hasLabel = label.has_value();
        node.label = label.value_or(QString());
        // An absent type compares unequal, so a record without one is an item, not a folder.
        node.isFolder = text("type") == QStringLiteral("folder");
        nodes.insert(key, node);
    }
    return nodes;
}

} // namespace

QString safeName(const QString &label, const QString &fallback)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString out;
    for (const QChar c : label)
        if (c.unicode() >= 0x20 && !forbidden.contains(c))
            out += c;
    // The dot check comes after filtering and trimming because those steps can produce the names
    // it refuses: ":.." shrinks to ".." and becomes the fallback. An ordinary label such as "a/b:
    // c" becomes "ab c".
    out = out.trimmed();
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return fallback;
    return out;
}

Layout layout(const ConversationMap &records, const QString &folderKey)
{
    const QHash<QString, Node> nodes = readNodes(records);
    QHash<QString, QStringList> children;
    QStringList folderOrder;
    for (const auto &[key, value] : records) {
        Q_UNUSED(value);
        // A record for the root itself would default to being its own child, so it is kept out.
        if (key != cr::kRootKey)
            children[nodes.value(key).parent].append(key);
    }

    // Folder paths, breadth first from the root; folders a loop cuts off get none.
    QHash<QString, QString> paths{{cr::kRootKey, QStringLiteral(".")}};
    std::deque<QString> queue{cr::kRootKey};
    while (!queue.empty()) {
        const QString key = queue.front();
        queue.pop_front();
        for (const QString &child : children.value(key)) {
            const auto it = nodes.constFind(child);
            if (it == nodes.cend() || !it->isFolder || paths.contains(child))
                continue;
            const QString name = safeName(it->hasLabel ? it->label : QString(), QStringLiteral("folder"));
            // This reference points into `paths`, so it has to be used up before the insert takes
            // effect and possibly moves the table.
            const QString &parentPath = paths[key];
            // Paths start at the workspace root even when just a subfolder is exported: B inside A
            // gives "A/B". Siblings whose cleaned labels match share one path.
            paths.insert(child, parentPath == QLatin1String(".") ? name : parentPath + QLatin1Char('/') + name);
            folderOrder.append(child);
            queue.push_back(child);
        }
    }

    // Whether a folder is the exported one or lies below it.
    const auto exported = [&](QString key) {
        if (folderKey == cr::kRootKey)
            return true;
        QSet<QString> seen;
        // Climbs the parent links. `seen` ends the climb if they form a loop, and a parent without
        // a record ends it as not exported.
        while (!seen.contains(key)) {
            if (key == folderKey)
                return true;
            if (key == cr::kRootKey || !nodes.contains(key))
                return false;
            seen.insert(key);
            key = nodes.value(key).parent;
        }
        return false;
    };

    Layout out;
    // Folders that share a path need just one directory entry.
    QSet<QString> placed;
    for (const QString &key : std::as_const(folderOrder)) {
        const QString dir = paths.value(key) + QLatin1Char('/');
        if (exported(key) && !placed.contains(dir)) {
            placed.insert(dir);
            out.directories.append(dir);
        }
    }

    // Items depth first, each folder entered once.
    QSet<QString> entered;
    // The lambda is held in a std::function so that it can call itself. `entered` stops the
    // recursion when parent links loop back, for instance when the exported folder is its own
    // ancestor.
    std::function<void(const QString &)> collect = [&](const QString &folder) {
        if (entered.contains(folder))
            return;
        entered.insert(folder);
        for (const QString &child : children.value(folder)) {
            const auto it = nodes.constFind(child);
            if (it == nodes.cend())
                continue;
            if (it->isFolder) {
                collect(child);
                continue;
            }
            // An item in a folder that got no path falls back to the archive's root.
            const QString dir = paths.value(it->parent, QStringLiteral("."));
            out.items.append({child, it->hasLabel ? it->label : QStringLiteral("note"),
                              dir == QLatin1String(".") ? QString() : dir});
        }
    };
    collect(folderKey);
    return out;
}

QString fileText(const QList<Message> &messages)
{
    // The first note message with visible text becomes the whole file, and the other messages are
    // then ignored.
    for (const Message &m : messages)
        if (m.role == QLatin1String("note") && !m.content.trimmed().isEmpty())
            return m.content;
    QString out;
    for (const Message &m : messages) {
        if (m.role == QLatin1String("usage"))
            continue;
        // Roles other than user and assistant share the note header. A single user message "Hi"
        // gives an empty line, "=== USER ===", "Hi" and a line end.
        const char *header = m.role == QLatin1String("user")        ? "=== USER ==="
                             : m.role == QLatin1String("assistant") ? "=== ASSISTANT ==="
                                                                    : "=== NOTE ===";
        out += QLatin1Char('\n') + QLatin1String(header) + QLatin1Char('\n') + m.content + QLatin1Char('\n');
    }
    return out;
}

} // namespace zip_export

namespace {

QString uniqueFileName(const QString &name, QSet<QString> &used)
{
    // Tries "a.md", then "a (1).md" up to "a (9999).md". The loop can also end with its last
    // candidate taken, hence the second test, which switches to a millisecond timestamp.
    QString candidate = name + QStringLiteral(".md");
    for (int n = 1; used.contains(candidate) && n <= 9999; ++n)
        candidate = QStringLiteral("%1 (%2).md").arg(name).arg(n);
    if (used.contains(candidate))
        candidate = QStringLiteral("%1 (%2).md").arg(name).arg(QDateTime::currentMSecsSinceEpoch());
    used.insert(candidate);
    return candidate;
}

struct FileEntry {
    QString path;
    QByteArray data;
};

QByteArray encode(const QStringList &directories, const QList<FileEntry> &files, qint64 modifiedSecs)
{
    zip::ZipWriter writer(modifiedSecs);
    for (const QString &dir : directories)
        writer.addDirectory(dir);
    for (const FileEntry &file : files)
        writer.addFile(file.path, file.data);
    return writer.finish();
}

} // namespace

QCoro::Task<ZipExport> ZipExporter::exportToZipBytes(ConversationSnapshot conversations, QString folderKey,
                                                     std::shared_ptr<SQLiteStorage> storage, qint64 modifiedSecs,
                                                     Progress onProgress, CancelToken token)
{
    // A null snapshot is exported as an archive without entries.
    const ConversationMap empty;
    const zip_export::Layout layout = zip_export::layout(conversations ? *conversations : empty, folderKey);
    ZipExport out;
    QHash<QString, QSet<QString>> used;
    QList<FileEntry> files;
    const int total = int(layout.items.size());
    int done = 0;
    for (const zip_export::ItemPlace &item : layout.items) {
        if (token.isCancelled()) {
            out.cancelled = true;
            co_return out;
        }
        const QList<Message> messages = co_await storage->getMessagesForConversation(item.key);
        // Progress counts the item before the readability check, so items that are left out
        // advance it too and it can reach the total.
        if (onProgress)
            onProgress(++done, total);
        // One undecryptable message leaves out the whole item. An empty list passes, so an item
        // without messages becomes an empty file.
        const bool unreadable = std::any_of(messages.begin(), messages.end(),
                                            [](const Message &m) { return m.isUndecryptable; });
        if (unreadable) {
            out.leftOut.append(QStringLiteral("%1 (cannot be decrypted)").arg(item.label));
            continue;
        }
        // Uniqueness is settled after cleaning, because different labels can clean to one name:
        // "a:b" and "ab" in one directory give "ab.md" and "ab (1).md".
        const QString name = uniqueFileName(zip_export::safeName(item.label, QStringLiteral("untitled")),
                                            used[item.directory]);
        const QString path = item.directory.isEmpty() ? name : item.directory + QLatin1Char('/') + name;
        files.append({path, zip_export::fileText(messages).toUtf8()});
    }
    const QStringList directories = layout.directories;
    // The lambda captures copies, so encoding on the worker does not refer to the coroutine's
    // locals. The token is not asked again from here on.
    auto encoding = [directories, files, modifiedSecs] { return encode(directories, files, modifiedSecs); };
    out.bytes = co_await offThread(encoding);
    co_return out;
}

} // namespace zolvi
