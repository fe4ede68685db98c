/*
 * Creates folders, notes and conversations in the store from a ZIP archive. importZip scans the
 * archive on a worker thread before anything is written, reads the labels already in use, then
 * follows either the note path or the chat export path. Both share one Run, which carries the
 * target, the labels taken so far and the counters, and lives in importZip's frame while the
 * helper coroutines refer to it. Reading and parsing go to worker threads one step at a time, with
 * store calls between them. A record the store refuses is counted as skipped and the import
 * carries on.
 */
#include "services/archive/zip_importer.h"

#include "models/conversation_record.h"
#include "models/message.h"
#include "services/archive/zip_import_plan.h"
#include "storage/sqlite_storage.h"
#include "utils/ids.h"
#include "utils/json_utils.h"
#include "utils/off_thread.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

namespace zolvi {

namespace {

namespace cr = conversation_record;
using namespace zip_import;

// The archive and the reader over it, handed from one worker step to the next.
struct Source {
    // `reader` keeps a reference to `bytes`, so `bytes` must stay declared first: it is then built
    // before the reader and destroyed after it.
    explicit Source(QByteArray data) : bytes(std::move(data)), reader(bytes) {}
    const QByteArray bytes;
    zip::ZipReader reader;
};

using LabelSets = QHash<QString, QSet<QString>>;

// The labels in use under each parent, from the records the store holds.
LabelSets existingLabels(const SQLiteStorage &storage)
{
    LabelSets labels;
    const ConversationSnapshot snapshot = storage.conversations();
    if (!snapshot)
        return labels;
    for (const auto &[key, stored] : *snapshot) {
        OrderedJson value = stored;
        // A record may be held as JSON text instead of an object. Text that does not parse has no
        // label to reserve and is passed over.
        if (value.is_string()) {
            value = OrderedJson::parse(value.get<std::string>(), nullptr, false);
            if (value.is_discarded())
                continue;
        }
        if (!value.is_object())
            continue;
        const auto text = [&value](const char *name, const QString &fallback) {
            const auto it = value.find(name);
            return it == value.end() || it->is_null() ? fallback : json::textForm(*it);
        };
        // Folders and items go into the same set, so a new note is also kept apart from a folder
        // of that name. As in the exporter, no parent means the root.
        labels[text("parent", cr::kRootKey)].insert(text("label", QString()));
    }
    return labels;
}

QString uniqueLabel(const QString &base, QSet<QString> &used)
{
    // The result is added to `used`, so repeated calls with one base differ: "Plan", "Plan (1)",
    // "Plan (2)". Once all 9999 numbers are taken, a millisecond timestamp becomes the suffix.
    QString label = base;
    for (int n = 1; used.contains(label) && n <= 9999; ++n)
        label = QStringLiteral("%1 (%2)").arg(base).arg(n);
    if (used.contains(label))
        label = QStringLiteral("%1 (%2)").arg(base).arg(QDateTime::currentMSecsSinceEpoch());
    used.insert(label);
    return label;
}

QString nowText()
{
    return cr::formatTimestamp(QDateTime::currentDateTime());
}

OrderedJson record(std::initializer_list<std::pair<const char *, QString>> members)
{
    OrderedJson out = OrderedJson::object();
    // Values are written as JSON strings throughout, so callers format times beforehand.
    for (const auto &[name, value] : members)
        out[name] = value.toStdString();
    return out;
}

struct Run {
    std::shared_ptr<SQLiteStorage> storage;
    std::shared_ptr<Source> source;
    CancelToken token;
    ZipImporter::Progress progress;
    QString target;
    QString userId;
    // Labels taken under each parent key, seeded from the store and extended by uniqueLabel, so
    // records made during this import are covered too.
    LabelSets labels;
    ImportResult result;

    void report(int done, int total, const QString &message) const
    {
        if (progress)
            progress(done, total, message);
    }
};

// Stores a record; false when the store refused it.
QCoro::Task<bool> put(std::shared_ptr<SQLiteStorage> storage, QString key, OrderedJson value)
{
    // Exceptions end here and become a result, so one refused record does not stop the import and
    // the caller decides what to count.
    try {
        std::optional<OrderedJson> stored = std::move(value);
        co_await storage->putConversation(key, stored);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

// Turns a failed write into false as put does. The callers differ in what follows: a note moves on
// to the next file, a conversation stops adding messages.
QCoro::Task<bool> addMessage(std::shared_ptr<SQLiteStorage> storage, Message message)
{
    try {
        co_await storage->addMessage(message);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

// The folder of a note's directories, made where missing. A folder that cannot be stored
// leaves its notes in the nearest folder that exists.
QCoro::Task<QString> folderFor(Run &run, QHash<QString, QString> &paths, QStringList directories)
{
    QString parent = run.target;
    QString path;
    // `paths` maps each archive directory already handled to the folder key to use, across the
    // notes of one import. For "Docs/a.md" and "Docs/2024/b.md", the first note creates Docs; the
    // second finds it and creates just 2024 beneath it.
    for (const QString &part : std::as_const(directories)) {
        path = path.isEmpty() ? part : path + QLatin1Char('/') + part;
        if (const auto it = paths.constFind(path); it != paths.cend()) {
            parent = *it;
            continue;
        }
        // A folder that was there before the import is not reused: with "Docs" taken, the new one
        // becomes "Docs (1)". The lookup above goes by the raw archive path, so later notes still
        // find it.
        const QString label = uniqueLabel(stripTrailingUnderscores(part), run.labels[parent]);
        const QString key = newUniqueItemId(run.userId);
        OrderedJson value = record({{"label", label}, {"createdAt", nowText()}, {"type", QStringLiteral("folder")},
                                    {"parent", parent}});
        const bool stored = co_await put(run.storage, key, std::move(value));
        if (stored) {
            ++run.result.foldersCreated;
            parent = key;
        } else {
            ++run.result.skipped;
        }
        // Recorded after a failure too, then pointing at the parent, so the folder is not tried
        // again and counts as skipped once.
        paths.insert(path, parent);
    }
    co_return parent;
}

QCoro::Task<> importNotes(Run &run, QList<NoteEntry> notes)
{
    QHash<QString, QString> paths;
    const int total = int(notes.size());
    int done = 0;
    for (const NoteEntry &note : std::as_const(notes)) {
        ++done;
        // A cancel keeps what has been stored so far.
        if (run.token.isCancelled())
            co_return;
        const QString parent = co_await folderFor(run, paths, note.directories);
        // `base` is kept apart from `label` because noteHtml compares it with the file's first
        // line, where a suffix added for uniqueness would not appear.
        const QString base = noteBaseLabel(note.fileName);
        const QString label = uniqueLabel(base, run.labels[parent]);
        const QString key = newUniqueItemId(run.userId);
        OrderedJson value = record({{"label", label}, {"createdAt", nowText()}, {"parent", parent},
                                    {"type", QStringLiteral("note")}});
        // The record is stored ahead of its message, which refers to it by key. If it is refused,
        // the file is not read at all.
        const bool stored = co_await put(run.storage, key, std::move(value));
        if (!stored) {
            run.report(done, total, QStringLiteral("Skipped conversation for ") + note.name);
            ++run.result.skipped;
            continue;
        }
        const std::shared_ptr<Source> source = run.source;
        const int index = note.index;
        // The lambda holds its own share of the source, and each decode is awaited before the next
        // one starts, which keeps the reader to one thread at a time.
        auto decode = [source, index, base] { return noteHtml(readEntry(source->reader, index, kMaxNoteBytes), base); };
        const QString html = co_await offThread(decode);
        // The exporter's fileText looks for the role "note" to write the content back as it is
        // stored.
        Message message(newUniqueItemId(run.userId), QStringLiteral("note"), html, key, QDateTime::currentDateTime());
        const bool added = co_await addMessage(run.storage, std::move(message));
        // A failed message adds to `skipped`, yet the note still counts as created below because
        // its record exists.
        added ? ++run.result.messagesAdded : ++run.result.skipped;
        run.report(done, total, QStringLiteral("Imported ") + note.name);
        ++run.result.conversationsCreated;
    }
}

QCoro::Task<> importConversations(Run &run, int entryIndex)
{
    const std::shared_ptr<Source> source = run.source;
    // Taken once, so messages without a time of their own all get the same one.
    const QDateTime now = QDateTime::currentDateTime();
    auto parse = [source, entryIndex, now] {
        return parseChatExport(readEntry(source->reader, entryIndex, kMaxTotalBytes), now);
    };
    // The whole file is inflated and parsed in this one step, so a format error throws before the
    // first conversation is stored.
    const QList<ChatConversation> conversations = co_await offThread(parse);
    const int total = int(conversations.size());
    int done = 0;
    for (const ChatConversation &c : conversations) {
        ++done;
        if (run.token.isCancelled())
            co_return;
        if (!c.skipReason.isEmpty()) {
            const bool incomplete = c.skipReason == QLatin1String("incomplete");
            run.report(done, total, (incomplete ? QStringLiteral("Skipped incomplete: ") : QStringLiteral("Skipped empty: "))
                                        + c.title);
            ++run.result.skipped;
            continue;
        }
        // Conversations go straight under the target, so they all compete for labels in that one
        // set.
        const QString label = uniqueLabel(c.title, run.labels[run.target]);
        const QString key = newUniqueItemId(run.userId);
        // No "type" is written, which the exporter reads as an item that is not a folder.
        OrderedJson value = record({{"label", label}, {"createdAt", cr::formatTimestamp(c.created.value_or(now))},
                                    {"parent", run.target}, {"lastUpdate", nowText()}});
        const bool stored = co_await put(run.storage, key, std::move(value));
        if (!stored) {
            ++run.result.skipped;
        } else {
            ++run.result.conversationsCreated;
            for (const ChatMessage &m : c.messages) {
                Message message(newUniqueItemId(run.userId), m.role, m.text, key, m.time);
                message.contentFormat = QStringLiteral("markdown");
                message.modelName = m.model;
                const bool added = co_await addMessage(run.storage, std::move(message));
                // Stopping at the first failure leaves the stored messages as an unbroken
                // beginning of the conversation. The rest are not counted: if the third of ten
                // fails, two are added and one is skipped.
                if (!added) {
                    ++run.result.skipped;
                    break;
                }
                ++run.result.messagesAdded;
            }
        }
        run.report(done, total, QStringLiteral("Imported \"%1\"").arg(label));
    }
}

} // namespace

QCoro::Task<ImportResult> ZipImporter::importZip(QByteArray bytes, CancelToken token, Progress onProgress,
                                                 QString targetFolderKey, std::shared_ptr<SQLiteStorage> storage)
{
    Run run;
    run.storage = storage;
    run.token = token;
    run.progress = std::move(onProgress);
    run.target = targetFolderKey;
    const std::optional<User> user = storage->getCurrentUser();
    run.userId = user ? user->id() : QStringLiteral("default");

    // The first pass inflates everything it counts and keeps nothing: a refused archive stores
    // nothing.
    auto source = std::make_shared<Source>(std::move(bytes));
    // The lambda shares ownership of the flag, so the raw pointer given to scanArchive stays valid
    // for the whole scan.
    const std::shared_ptr<std::atomic<bool>> flag = token.flag();
    auto scanning = [source, flag] { return scanArchive(source->bytes, flag.get()); };
    // Size and corruption errors from the scan leave here, before any record is written.
    // `scan.cancelled` is not read, as both import paths ask the token before each entry.
    const Scan scan = co_await offThread(scanning);
    run.source = source;
    // Has to be filled before either path runs, or new items could repeat labels already in the
    // workspace.
    run.labels = existingLabels(*storage);
    if (scan.chatExportIndex)
        co_await importConversations(run, *scan.chatExportIndex);
    else
        co_await importNotes(run, scan.notes);
    co_return run.result;
}

} // namespace zolvi
