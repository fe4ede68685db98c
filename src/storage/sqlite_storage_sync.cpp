// What the sync service needs of the store: dirty rows, confirmations, remote rows, cursors.
//
// Rows from the cloud are applied last-writer-wins on `updatedAt`: a local row with a later
// stamp is kept, an equal or earlier one is replaced and marked clean. Each decision and the
// write that follows it run in one worker job, so a local write cannot slip in between them.
// Message content from the cloud is ciphertext under the user's key and is stored as received.

#include "storage/sqlite_storage.h"

#include "utils/exceptions.h"
#include "utils/log.h"

#include <QFileInfo>

#include <limits>

namespace zolvi {

namespace {

// Table that saveSyncCursors writes to. getSyncCursors spells the same table name out in its
// SELECT, so a rename has to be made in both places.
const QString kUserSettings = QStringLiteral("user_settings");
// A cursor for "messages" is stored under the key "sync_cursor_messages". The LIKE pattern in
// getSyncCursors repeats this prefix as literal text and must change along with it.
const QString kCursorPrefix = QStringLiteral("sync_cursor_");

// ---- Remote row members -------------------------------------------------------------------------

// The member, or none when it is absent or null.
const OrderedJson *member(const OrderedJson &row, const char *name)
{
    // find() on a JSON array or scalar would also come back empty, and the row would then look
    // like a map with nothing in it. Throwing first keeps a malformed row apart from one with
    // absent members.
    if (!row.is_object())
        throw TypeError(QStringLiteral("Remote sync row is not a map but %1").arg(QLatin1String(row.type_name())));
    const auto it = row.find(name);
    if (it == row.end() || it->is_null())
        return nullptr;
    // Points into `row`, so the result may be used only while the row is alive and unmodified.
    return &*it;
}

// Names the type found, never the value: it may be message content.
[[noreturn]] void wrongType(const char *name, const char *expected, const OrderedJson &value)
{
    throw TypeError(QStringLiteral("Remote sync row member \"%1\" is not %2 but %3")
                        .arg(QLatin1String(name), QLatin1String(expected), QLatin1String(value.type_name())));
}

// Absent and null both give none, leaving each caller to choose its default or to refuse the row.
// A value of another type throws instead of being converted, so a number never becomes text
// without notice.
std::optional<QString> textMember(const OrderedJson &row, const char *name)
{
    const OrderedJson *value = member(row, name);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(name, "text", *value);
    return json::toQ(value->get_ref<const std::string &>());
}

// Accepts whole numbers that fit a signed 64-bit value, which is what SQLite stores. A number with
// a fraction part, even 1.0, is refused rather than truncated.
std::optional<qint64> integerMember(const OrderedJson &row, const char *name)
{
    const OrderedJson *value = member(row, name);
    if (!value)
        return std::nullopt;
    // The JSON parser keeps non-negative integers as unsigned, so an ordinary time stamp takes
    // this branch and negative numbers take the one below. The range check comes before the cast:
    // 9223372036854775807 passes, while 9223372036854775808 would wrap to a negative stamp and is
    // refused.
    if (value->is_number_unsigned()) {
        if (value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            wrongType(name, "a 64-bit integer", *value);
        return qint64(value->get<quint64>());
    }
    if (!value->is_number_integer())
        wrongType(name, "an integer", *value);
    return value->get<qint64>();
}

// Integers are accepted as well, because JSON does not keep whole and fractional amounts apart: a
// cost sent as 0 reads as 0.0.
std::optional<double> realMember(const OrderedJson &row, const char *name)
{
    const OrderedJson *value = member(row, name);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        wrongType(name, "a number", *value);
    return value->get<double>();
}

// ---- Dirty row maps -----------------------------------------------------------------------------

OrderedJson storedOr(const SqlRow &row, const QString &column, OrderedJson fallback)
{
    // Only SQL NULL takes the fallback. An empty string that was stored is sent as it is.
    const SqlValue &value = row.value(column);
    return value.isNull() ? fallback : value.toJson();
}

// For columns the record always carries as a number: NULL is sent as 0. Where NULL has a meaning
// of its own, as in deletedAt, integerOrNull is used instead.
OrderedJson integerOrZero(const SqlRow &row, const QString &column)
{
    return OrderedJson(row.integer(column).value_or(0));
}

// Keeps "not recorded" apart from 0. A null deletedAt means the row is live, and a null token
// count lets the receiving side keep its own figure, as applyRemoteMessage does.
OrderedJson integerOrNull(const SqlRow &row, const QString &column)
{
    const std::optional<qint64> value = row.integer(column);
    return value ? OrderedJson(*value) : OrderedJson();
}

// Builds the record from the columns that applyRemoteWorkspace can read back. The profile's
// userId, lastAccessedAt, syncVersion and isDirty stay local.
OrderedJson dirtyWorkspace(const SqlRow &row)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = row.value(QStringLiteral("id")).toJson();
    out["name"] = row.value(QStringLiteral("name")).toJson();
    out["createdAt"] = integerOrZero(row, QStringLiteral("createdAt"));
    out["updatedAt"] = integerOrZero(row, QStringLiteral("updatedAt"));
    out["deletedAt"] = integerOrNull(row, QStringLiteral("deletedAt"));
    return out;
}

// The table's `key` column travels as "id", and applyRemoteConversation maps it back. Renaming the
// member on one side only would make incoming conversations be skipped as having no id.
OrderedJson dirtyConversation(const SqlRow &row)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = row.value(QStringLiteral("key")).toJson();
    out["value"] = row.value(QStringLiteral("value")).toJson();
    out["updatedAt"] = integerOrZero(row, QStringLiteral("updatedAt"));
    out["deletedAt"] = integerOrNull(row, QStringLiteral("deletedAt"));
    return out;
}

// The member names match those applyRemoteMessage reads. syncVersion, isDirty and inProgress are
// not part of the record, and deletedAt goes along so that a deletion reaches the cloud like an
// edit.
OrderedJson dirtyMessage(const SqlRow &row)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = row.value(QStringLiteral("id")).toJson();
    out["conversationId"] = storedOr(row, QStringLiteral("conversationId"), "");
    out["role"] = storedOr(row, QStringLiteral("role"), "user");
    // Ciphertext as stored: the cloud never sees the plain text.
    out["content"] = storedOr(row, QStringLiteral("content"), "");
    out["timestamp"] = integerOrZero(row, QStringLiteral("timestamp"));
    out["modelName"] = row.value(QStringLiteral("modelName")).toJson();
    out["provider"] = row.value(QStringLiteral("provider")).toJson();
    out["promptTokens"] = integerOrNull(row, QStringLiteral("promptTokens"));
    out["completionTokens"] = integerOrNull(row, QStringLiteral("completionTokens"));
    out["totalTokens"] = integerOrNull(row, QStringLiteral("totalTokens"));
    // The cost is a REAL column, so it is read as a double rather than through integerOrNull. An
    // unrecorded cost is sent as null, not as 0.
    const std::optional<double> cost = row.number(QStringLiteral("actualTotalCost"));
    out["actualTotalCost"] = cost ? OrderedJson(*cost) : OrderedJson();
    out["contentFormat"] = row.value(QStringLiteral("contentFormat")).toJson();
    out["reasoningContent"] = row.value(QStringLiteral("reasoningContent")).toJson();
    out["updatedAt"] = integerOrZero(row, QStringLiteral("updatedAt"));
    out["deletedAt"] = integerOrNull(row, QStringLiteral("deletedAt"));
    return out;
}

// Runs on the worker and turns each row into JSON before it returns, so no statement or row
// outlives the job. The mappers look columns up by name, which lets the callers use SELECT *
// whatever the column order of an upgraded file is.
QList<OrderedJson> readDirty(SqliteDatabase &db, const QString &sql, OrderedJson (*toMap)(const SqlRow &))
{
    QList<OrderedJson> rows;
    SqliteStatement statement = db.prepare(sql);
    while (statement.step())
        rows.append(toMap(statement.row()));
    return rows;
}

// The local row's stamp; a NULL left by an older version counts as 0.
qint64 localUpdatedAt(const SqlRow &row)
{
    // With 0 for NULL, a remote row with any stamp of 0 or later replaces such a local row, since
    // only a strictly later local stamp wins.
    return row.integer(QStringLiteral("updatedAt")).value_or(0);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A workspace row from the cloud; `name` is required unless it is deleted.
struct RemoteWorkspace {
    QString id;
    // Optional so that a deletion can arrive without a name. writeRemoteWorkspace demands it only
    // when it is about to write a live row.
    std::optional<QString> name;
    qint64 updatedAt = 0;
    qint64 createdAt = 0;
    std::optional<qint64> deletedAt;
};

// What the worker job found and did, carried back so that logging, the exception and the snapshot
// happen after the await. localUpdated is none when the workspace was not known here.
struct RemoteWorkspaceOutcome {
    enum class Decision { Skipped, Upserted, Deleted, NameMissing };
    std::optional<qint64> localUpdated;
    bool localDirty = false;
    Decision decision = Decision::Skipped;
};

// Writes the row unless the local one is newer (worker thread).
RemoteWorkspaceOutcome writeRemoteWorkspace(SqliteDatabase &db, const RemoteWorkspace &remote,
                                            const std::optional<QString> &userId)
{
    using Decision = RemoteWorkspaceOutcome::Decision;
    // Starts as Skipped, so the early return for a newer local row needs no further assignment.
    RemoteWorkspaceOutcome outcome;
    const auto local = db.queryFirst(QStringLiteral("SELECT updatedAt, isDirty FROM profiles WHERE id = ?"), {remote.id});
    if (local) {
        outcome.localUpdated = localUpdatedAt(*local);
        outcome.localDirty = local->integer(QStringLiteral("isDirty")).value_or(0) != 0;
        // Strictly earlier only. With a local stamp of 2000, a remote 1999 is skipped, while a
        // remote 2000 is written and clears isDirty, even if the local row had changes waiting.
        if (remote.updatedAt < *outcome.localUpdated)
            return outcome;
    }
    if (!remote.deletedAt) {
        // Tested after the stamp comparison, so an outdated row without a name is skipped quietly.
        // Only one that would be written is reported, and the caller turns that into a TypeError.
        if (!remote.name) {
            outcome.decision = Decision::NameMissing;
            return outcome;
        }
        // REPLACE removes the old row and inserts a new one, so columns not listed, such as
        // syncVersion, return to their defaults. The remote stamp is also used for lastAccessedAt,
        // and deletedAt becomes NULL, which brings back a workspace deleted here earlier than the
        // remote edit.
        db.execute(QStringLiteral("INSERT OR REPLACE INTO profiles (id, name, userId, createdAt, lastAccessedAt, "
                                  "updatedAt, deletedAt, isDirty) VALUES (?, ?, ?, ?, ?, ?, NULL, 0)"),
                   {remote.id, *remote.name, userId.value_or(QString()), remote.createdAt, remote.updatedAt,
                    remote.updatedAt});
        outcome.decision = Decision::Upserted;
        return outcome;
    }
    // An UPDATE rather than an insert: a deletion of a workspace this device never had changes no
    // row and leaves no trace in the table. The outcome is still Deleted, so the caller goes on to
    // look for a file.
    db.execute(QStringLiteral("UPDATE profiles SET deletedAt = ?, updatedAt = ?, isDirty = 0 WHERE id = ?"),
               {*remote.deletedAt, remote.updatedAt, remote.id});
    outcome.decision = Decision::Deleted;
    return outcome;
}

} // namespace

// ---- Push ---------------------------------------------------------------------------------------

QCoro::Task<QList<OrderedJson>> SQLiteStorage::getDirtyWorkspaces()
{
    if (!m_userDb)
        co_return QList<OrderedJson>();
    // The job holds its own copy of the database pointer. If the member changes while the job
    // waits its turn, the query still runs on the database that was open at the call.
    auto job = [db = m_userDb]() {
        // There is no filter on deletedAt, so deleted rows are returned too. That is how a
        // deletion made here gets pushed.
        return readDirty(*db, QStringLiteral("SELECT * FROM profiles WHERE isDirty = 1"), dirtyWorkspace);
    };
    QList<OrderedJson> rows = co_await onWorker(std::move(job));
    logLine(QStringLiteral("[SQLiteStorage] getDirtyWorkspaces: found %1 dirty workspaces").arg(rows.size()));
    co_return rows;
}

QCoro::Task<QList<OrderedJson>> SQLiteStorage::getDirtyConversations()
{
    if (!m_workspaceDb)
        co_return QList<OrderedJson>();
    auto job = [db = m_workspaceDb]() {
        return readDirty(*db, QStringLiteral("SELECT * FROM conversations WHERE isDirty = 1"), dirtyConversation);
    };
    QList<OrderedJson> rows = co_await onWorker(std::move(job));
    co_return rows;
}

QCoro::Task<QList<OrderedJson>> SQLiteStorage::getDirtyMessages()
{
    if (!m_workspaceDb)
        co_return QList<OrderedJson>();
    auto job = [db = m_workspaceDb]() {
        return readDirty(*db, QStringLiteral("SELECT * FROM messages WHERE isDirty = 1"), dirtyMessage);
    };
    QList<OrderedJson> rows = co_await onWorker(std::move(job));
    co_return rows;
}

// Describes the open workspace from memory, whether or not its row is dirty, without a query. It
// has the same members as dirtyWorkspace, but updatedAt is the last access time in epoch
// milliseconds, not the updatedAt column of profiles.
QCoro::Task<std::optional<OrderedJson>> SQLiteStorage::getWorkspaceSyncData()
{
    if (!m_userDb || !m_currentWorkspace)
        co_return std::nullopt;
    const Workspace workspace = *m_currentWorkspace;
    OrderedJson record = OrderedJson::object();
    record["id"] = json::toStd(workspace.id());
    record["name"] = json::toStd(workspace.name());
    record["createdAt"] = workspace.createdAt().toMSecsSinceEpoch();
    record["updatedAt"] = workspace.lastAccessedAt().toMSecsSinceEpoch();
    record["deletedAt"] = nullptr;
    std::optional<OrderedJson> result = std::move(record);
    co_return result;
}

// ---- Confirmations --------------------------------------------------------------------------------

namespace {

// One UPDATE per entry, in the map's order; the number of rows each one changed.
QList<int> markSynced(SqliteDatabase &db, const QString &sql, const SyncStamps &stamps)
{
    // The SQL must take the id first and the stamp second. Because the stamp is part of the
    // condition, a row edited during the upload stays dirty: pushed with 1000 and changed at 1200,
    // it no longer matches, its count is 0, and the next push picks it up.
    QList<int> affected;
    for (const auto &[id, updatedAt] : stamps)
        affected.append(db.execute(sql, {id, updatedAt}));
    return affected;
}

} // namespace

QCoro::Task<> SQLiteStorage::markWorkspacesSyncedIfUnchanged(SyncStamps stamps)
{
    if (!m_userDb || stamps.isEmpty())
        co_return;
    logLine(QStringLiteral("[SQLiteStorage] markWorkspacesSyncedIfUnchanged: marking %1 workspaces as synced")
                .arg(stamps.size()));
    // `stamps` is copied here, unlike in the two functions below, because its keys are needed
    // again for the log after the job.
    auto job = [db = m_userDb, stamps]() {
        return markSynced(*db, QStringLiteral("UPDATE profiles SET isDirty = 0 WHERE id = ? AND updatedAt = ?"), stamps);
    };
    const QList<int> affected = co_await onWorker(std::move(job));
    int index = 0;
    // The counts line up with the keys only because markSynced walks the same map in the same
    // order. QList::value gives 0 instead of failing if the index were ever past the end.
    for (const QString &id : stamps.keys()) {
        logLine(QStringLiteral("[SQLiteStorage] markWorkspacesSyncedIfUnchanged: updated id=%1, rows affected: %2")
                    .arg(id)
                    .arg(affected.value(index++)));
    }
}

QCoro::Task<> SQLiteStorage::markConversationsSyncedIfUnchanged(SyncStamps stamps)
{
    if (!m_workspaceDb || stamps.isEmpty())
        co_return;
    auto job = [db = m_workspaceDb, stamps = std::move(stamps)]() {
        markSynced(*db, QStringLiteral("UPDATE conversations SET isDirty = 0 WHERE key = ? AND updatedAt = ?"), stamps);
    };
    co_await onWorker(std::move(job));
}

QCoro::Task<> SQLiteStorage::markMessagesSyncedIfUnchanged(SyncStamps stamps)
{
    if (!m_workspaceDb || stamps.isEmpty())
        co_return;
    auto job = [db = m_workspaceDb, stamps = std::move(stamps)]() {
        markSynced(*db, QStringLiteral("UPDATE messages SET isDirty = 0 WHERE id = ? AND updatedAt = ?"), stamps);
    };
    co_await onWorker(std::move(job));
}

// ---- Remote rows ----------------------------------------------------------------------------------

QCoro::Task<> SQLiteStorage::applyRemoteWorkspace(OrderedJson row)
{
    if (!m_userDb)
        throw Exception(QStringLiteral("User database not open"));
    // Every member is read and type-checked before the database is touched, so a malformed row
    // throws without leaving a partial change. A missing id is an error here, whereas
    // conversations and messages without one are logged and skipped.
    const std::optional<QString> remoteId = textMember(row, "id");
    if (!remoteId)
        throw TypeError(QStringLiteral("Remote workspace row has no \"id\""));
    const QString id = *remoteId;
    const std::optional<QString> name = textMember(row, "name");
    const qint64 remoteUpdated = integerMember(row, "updatedAt").value_or(0);
    const qint64 createdAt = integerMember(row, "createdAt").value_or(0);
    const std::optional<qint64> deletedAt = integerMember(row, "deletedAt");
    logLine(QStringLiteral("[SQLiteStorage] applyRemoteWorkspace: id=%1, name=%2, updatedAt=%3")
                .arg(id, name.value_or(QStringLiteral("null")))
                .arg(remoteUpdated));
    // A workspace id becomes part of a database file name when the workspace is opened or
    // deleted: one from the cloud that could name a path elsewhere is never stored.
    if (!isValidStorageId(id))
        throw StorageException(QStringLiteral("Refusing remote workspace id as part of a database file name: \"%1\"")
                                   .arg(id));

    // The user, workspace and path are read before the first await, since the members may change
    // while the coroutine is suspended. The deletion below then works with the state the call
    // began with. `self` turns null if the store is destroyed meanwhile.
    QPointer<SQLiteStorage> self(this);
    const std::optional<QString> userId = m_currentUser ? std::optional<QString>(m_currentUser->id()) : std::nullopt;
    const std::optional<QString> openWorkspaceId =
        m_currentWorkspace ? std::optional<QString>(m_currentWorkspace->id()) : std::nullopt;
    const QString openWorkspacePath = m_workspaceDb ? m_workspaceDb->path() : QString();

    const RemoteWorkspace remote{id, name, remoteUpdated, createdAt, deletedAt};
    auto job = [db = m_userDb, remote, userId]() { return writeRemoteWorkspace(*db, remote, userId); };
    const RemoteWorkspaceOutcome outcome = co_await onWorker(std::move(job));
    using Decision = RemoteWorkspaceOutcome::Decision;

    if (outcome.localUpdated)
        logLine(QStringLiteral("[SQLiteStorage] applyRemoteWorkspace: existing localUpdatedAt=%1, isDirty=%2")
                    .arg(*outcome.localUpdated)
                    .arg(boolText(outcome.localDirty)));
    // Only Deleted leaves the switch by `break`. The other cases return or throw, so the code
    // after it, which may remove a database file, runs for deletions alone.
    switch (outcome.decision) {
    case Decision::Skipped:
        logLine(QStringLiteral("[SQLiteStorage] applyRemoteWorkspace: skipping %1 (local is newer)").arg(id));
        co_return;
    case Decision::NameMissing:
        throw TypeError(QStringLiteral("Remote workspace row %1 has no text \"name\"").arg(id));
    case Decision::Upserted:
        logLine(QStringLiteral("[SQLiteStorage] applyRemoteWorkspace: upserting %1").arg(id));
        co_await _emitWorkspacesSnapshot();
        co_return;
    case Decision::Deleted:
        break;
    }

    logLine(QStringLiteral("[SQLiteStorage] applyRemoteWorkspace: marking %1 as deleted").arg(id));
    // The file name is built from the user id and the workspace id, so without a signed-in user no
    // file can be located. The row is already marked deleted by then.
    if (userId) {
        const QString fileName = _workspaceDbFileName(*userId, id);
        const QString path = co_await _getDbPath(fileName);
        if (!self)
            throw StateError(QStringLiteral("The store was destroyed"));
        // The open workspace's file stays: the store still reads and writes it. It stays on disk
        // like the file of a workspace deleted here.
        if (id == openWorkspaceId || path == openWorkspacePath) {
            logLine(QStringLiteral("[SQLiteStorage] applyRemoteWorkspace: keeping the DB file of open workspace %1")
                        .arg(id));
        } else {
            const QString directory = QFileInfo(path).absolutePath();
            auto removeFile = [path, directory]() {
                // A workspace known only from its synced row may have no file here. The result
                // keeps the log from reporting a deletion that did not happen. The job captures
                // just the two strings, so it does not depend on the store.
                if (!QFileInfo::exists(path))
                    return false;
                deleteDatabaseFiles(directory, path);
                return true;
            };
            const bool deleted = co_await onWorker(std::move(removeFile));
            if (deleted)
                logLine(QStringLiteral("[SQLiteStorage] applyRemoteWorkspace: deleting DB file for %1").arg(id));
        }
    }
    co_await _emitWorkspacesSnapshot();
}

QCoro::Task<> SQLiteStorage::applyRemoteConversation(OrderedJson row)
{
    if (!m_workspaceDb)
        throw Exception(QStringLiteral("Workspace database not open"));
    const QString key = textMember(row, "id").value_or(QString());
    // Covers an absent, null or empty id alike. The row is dropped without an exception, so one
    // such entry does not stop the caller.
    if (key.isEmpty()) {
        logLine(QStringLiteral("[SQLiteStorage] applyRemoteConversation: missing id, skipping conversation"));
        co_return;
    }
    const qint64 remoteUpdated = integerMember(row, "updatedAt").value_or(0);
    const std::optional<qint64> deletedAt = integerMember(row, "deletedAt");
    const qint64 syncVersion = integerMember(row, "syncVersion").value_or(0);
    const std::optional<QString> value = textMember(row, "value");

    auto job = [db = m_workspaceDb, key, remoteUpdated, deletedAt, syncVersion, value]() {
        const auto local = db->queryFirst(QStringLiteral("SELECT updatedAt FROM conversations WHERE key = ?"), {key});
        // The worker returns false only here, and the caller then skips the snapshot because
        // nothing was written.
        if (local && localUpdatedAt(*local) > remoteUpdated)
            return false;
        // A live row is replaced whole, which also clears an earlier deletedAt. An absent value is
        // passed on as none. A deletion only updates an existing row, keeping its value and adding
        // nothing for an unknown key.
        if (!deletedAt)
            db->execute(QStringLiteral("INSERT OR REPLACE INTO conversations (key, value, updatedAt, deletedAt, "
                                       "syncVersion, isDirty) VALUES (?, ?, ?, NULL, ?, 0)"),
                        {key, value, remoteUpdated, syncVersion});
        else
            db->execute(QStringLiteral("UPDATE conversations SET deletedAt = ?, updatedAt = ?, syncVersion = ?, "
                                       "isDirty = 0 WHERE key = ?"),
                        {*deletedAt, remoteUpdated, syncVersion, key});
        return true;
    };
    const bool applied = co_await onWorker(std::move(job));
    if (!applied) {
        logLine(QStringLiteral("[SQLiteStorage] applyRemoteConversation: skipping %1 (local is newer)").arg(key));
        co_return;
    }
    co_await _emitConversationsSnapshot();
}

QCoro::Task<> SQLiteStorage::applyRemoteMessage(OrderedJson row)
{
    if (!m_workspaceDb)
        throw Exception(QStringLiteral("Workspace database not open"));
    const QString id = textMember(row, "id").value_or(QString());
    if (id.isEmpty()) {
        logLine(QStringLiteral("[SQLiteStorage] applyRemoteMessage: missing id, skipping message"));
        co_return;
    }

    // A typed copy of the row, filled before the job is queued, so type errors surface in the
    // caller and the worker handles checked values only. Members held as optional are those where
    // "not sent" must stay distinct from an empty text or 0.
    struct Remote {
        QString id;
        QString conversationId;
        QString role;
        QString content; // ciphertext, stored as received
        qint64 timestamp = 0;
        std::optional<QString> modelName;
        std::optional<QString> provider;
        std::optional<qint64> promptTokens;
        std::optional<qint64> completionTokens;
        std::optional<qint64> totalTokens;
        std::optional<double> actualTotalCost;
        std::optional<QString> contentFormat;
        std::optional<QString> reasoningContent;
        qint64 updatedAt = 0;
        std::optional<qint64> deletedAt;
        qint64 syncVersion = 0;
    };
    Remote remote;
    remote.id = id;
    remote.conversationId = textMember(row, "conversationId").value_or(QString());
    remote.role = textMember(row, "role").value_or(QStringLiteral("user"));
    remote.content = textMember(row, "content").value_or(QString());
    remote.timestamp = integerMember(row, "timestamp").value_or(0);
    remote.modelName = textMember(row, "modelName");
    remote.provider = textMember(row, "provider");
    remote.promptTokens = integerMember(row, "promptTokens");
    remote.completionTokens = integerMember(row, "completionTokens");
    remote.totalTokens = integerMember(row, "totalTokens");
    remote.actualTotalCost = realMember(row, "actualTotalCost");
    remote.contentFormat = textMember(row, "contentFormat");
    remote.reasoningContent = textMember(row, "reasoningContent");
    remote.updatedAt = integerMember(row, "updatedAt").value_or(0);
    remote.deletedAt = integerMember(row, "deletedAt");
    remote.syncVersion = integerMember(row, "syncVersion").value_or(0);

    enum class Decision { Skipped, Upserted, Deleted };
    auto job = [db = m_workspaceDb, remote]() {
        // Besides the stamp, this fetches the columns whose local values may have to survive. They
        // must be read before the INSERT OR REPLACE below, which removes the old row.
        const auto local = db->queryFirst(
            QStringLiteral("SELECT updatedAt, promptTokens, completionTokens, totalTokens, actualTotalCost, "
                           "reasoningContent FROM messages WHERE id = ?"),
            {remote.id});
        if (local && localUpdatedAt(*local) > remote.updatedAt)
            return Decision::Skipped;
        if (remote.deletedAt) {
            db->execute(QStringLiteral("UPDATE messages SET deletedAt = ?, updatedAt = ?, syncVersion = ?, isDirty = 0 "
                                       "WHERE id = ?"),
                        {*remote.deletedAt, remote.updatedAt, remote.syncVersion, remote.id});
            return Decision::Deleted;
        }
        // The cloud may hold a message without the usage figures or reasoning this device
        // recorded; a missing value keeps the local one.
        const auto kept = [&local](const SqlValue &remoteValue, const char *column) {
            // A remote null with 350 tokens stored here keeps 350, but a remote 0 is a value and
            // overwrites it. Without a local row the null itself is stored.
            if (!remoteValue.isNull() || !local)
                return remoteValue;
            return local->value(QString::fromLatin1(column));
        };
        const std::optional<double> localCost =
            local ? local->number(QStringLiteral("actualTotalCost")) : std::optional<double>();
        // Columns not passed through `kept`, such as modelName and contentFormat, take the remote
        // value even when it is missing. The unlisted inProgress returns to its default 0, so a
        // progress write of saveStreamingProgress that comes later no longer matches the row and
        // cannot overwrite the remote content.
        db->execute(QStringLiteral("INSERT OR REPLACE INTO messages (id, role, content, timestamp, conversationId, "
                                   "modelName, provider, promptTokens, completionTokens, totalTokens, actualTotalCost, "
                                   "contentFormat, reasoningContent, updatedAt, deletedAt, syncVersion, isDirty) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, 0)"),
                    {remote.id, remote.role, remote.content, remote.timestamp, remote.conversationId, remote.modelName,
                     remote.provider, kept(SqlValue(remote.promptTokens), "promptTokens"),
                     kept(SqlValue(remote.completionTokens), "completionTokens"),
                     kept(SqlValue(remote.totalTokens), "totalTokens"),
                     SqlValue(remote.actualTotalCost ? remote.actualTotalCost : localCost), remote.contentFormat,
                     kept(SqlValue(remote.reasoningContent), "reasoningContent"), remote.updatedAt,
                     remote.syncVersion});
        return Decision::Upserted;
    };
    const Decision decision = co_await onWorker(std::move(job));
    if (decision == Decision::Skipped)
        logLine(QStringLiteral("[SQLiteStorage] applyRemoteMessage: skipping %1 (local is newer)").arg(id));
    else if (decision == Decision::Upserted)
        sendMessagesChangeSignal();
}

// ---- Cursors --------------------------------------------------------------------------------------

QCoro::Task<SyncCursors> SQLiteStorage::getSyncCursors()
{
    // These zeros are the answer when no user database is open or the worker job fails, and they
    // fill in for any kind without a stored cursor. Callers therefore find all three kinds
    // present.
    SyncCursors cursors;
    cursors.insert(QStringLiteral("messages"), 0);
    cursors.insert(QStringLiteral("conversations"), 0);
    cursors.insert(QStringLiteral("workspaces"), 0);
    if (!m_userDb)
        co_return cursors;

    struct Read {
        SyncCursors cursors;
        std::optional<QString> error;
    };
    auto job = [db = m_userDb, cursors]() {
        Read read{cursors, std::nullopt};
        // Caught inside the job so that cursors read before the error are still returned, along
        // with its text. An exception that leaves the job or onWorker itself is caught further
        // down and yields the defaults.
        try {
            SqliteStatement statement =
                db->prepare(QStringLiteral("SELECT key, value FROM user_settings WHERE key LIKE 'sync_cursor_%'"));
            while (statement.step()) {
                const SqlRow row = statement.row();
                const std::optional<QString> value = row.text(QStringLiteral("value"));
                if (!value)
                    continue;
                const QString key = row.requireText(QStringLiteral("key"));
                // LIKE ignores case and reads '_' as any character: only the exact prefix names a cursor.
                if (!key.startsWith(kCursorPrefix))
                    continue;
                bool ok = false;
                const qint64 cursor = value->toLongLong(&ok, 10);
                // Drops the 12 characters of the prefix, so "sync_cursor_messages" becomes
                // "messages" and replaces the default inserted above. Text that is not a decimal
                // integer counts as 0, and kinds other than the three defaults are returned as
                // well.
                read.cursors.insert(key.mid(kCursorPrefix.size()), ok ? cursor : 0);
            }
        } catch (...) {
            read.error = currentErrorText();
        }
        return read;
    };
    Read read;
    bool failed = false;
    QString failure;
    try {
        read = co_await onWorker(std::move(job));
    } catch (...) {
        failed = true;
        failure = currentErrorText();
    }
    if (failed) {
        logLine(QStringLiteral("[SQLiteStorage] Error reading sync cursors: ") + failure);
        co_return cursors;
    }
    if (read.error)
        logLine(QStringLiteral("[SQLiteStorage] Error reading sync cursors: ") + *read.error);
    SyncCursors result = read.cursors;
    co_return result;
}

// Writes one setting per entry, in the decimal form getSyncCursors parses. Kinds not in the map
// keep their stored cursor, and without a user database the call does nothing.
QCoro::Task<> SQLiteStorage::saveSyncCursors(SyncCursors cursors)
{
    if (!m_userDb)
        co_return;
    auto job = [db = m_userDb, cursors]() {
        for (const auto &[kind, cursor] : cursors)
            writeSettingText(*db, kUserSettings, kCursorPrefix + kind, QString::number(cursor));
    };
    co_await onWorker(std::move(job));
}

} // namespace zolvi
