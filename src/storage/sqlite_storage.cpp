// Opening and closing, settings tables, key checks and the six
// snapshot signals of the store.

#include "storage/sqlite_storage.h"

#include "storage/data_directory_service.h"
#include "utils/exceptions.h"
#include "utils/ids.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <openssl/crypto.h>
#include <sqlite3.h>

namespace zolvi {

namespace {

// The name comes from the data directory service, so the folder code and the store agree on one
// file name.
const QString kCommonDbFileName = QLatin1String(DataDirectoryService::kCommonDatabaseFileName);
const QString kCurrentUserIdKey = QStringLiteral("current_user_id");
// The key says profile, but its value is the id of a row in `profiles`, which this class reads as
// a Workspace.
const QString kCurrentProfileIdKey = QStringLiteral("current_profile_id");
// The table lives in the common database and `user_settings` in the user database; passing one
// name with the other connection would fail in SQL.
const QString kGlobalSettings = QStringLiteral("global_settings");
const QString kUserSettings = QStringLiteral("user_settings");

// ---- Values -----------------------------------------------------------------------------------

QDateTime localTime(qint64 ms)
{
    // The stored number counts milliseconds since the UTC epoch; the result is the same instant in
    // the machine's time zone.
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// A stored settings value: JSON, else the text itself; JSON null is none.
std::optional<OrderedJson> decodeSettingValue(const std::optional<QString> &stored)
{
    // No row and a NULL value both arrive here as none and stay none.
    if (!stored)
        return std::nullopt;
    // The JSON reading wins: stored 12 comes back as a number and "dark" in quotes as a string,
    // while a bare dark does not parse and is returned as that text.
    auto decoded = json::tryParse(*stored);
    if (!decoded)
        return OrderedJson(json::toStd(*stored));
    // A setting saved as JSON null therefore reads the same as one that was not saved.
    if (decoded->is_null())
        return std::nullopt;
    return decoded;
}

// Filled on the worker and logged on the UI thread. A key listed in `undecodable` still has its
// entry in `map`, with the raw text as its value.
struct ConversationsRead {
    ConversationMap map;
    QList<std::pair<QString, QString>> undecodable; // key, parse error
};

} // namespace

// ---- Failures ----------------------------------------------------------------------------------

namespace {

// The returned words must fit into the exception's sentence, as in "The database file is damaged
// (reason): path".
QString problemText(DatabaseFileException::Problem problem)
{
    switch (problem) {
    case DatabaseFileException::Problem::NotWritable:
        return QStringLiteral("cannot be written");
    case DatabaseFileException::Problem::Damaged:
        return QStringLiteral("is damaged");
    // Unusable leaves the switch and shares the fallback text, so a value outside the enum gets an
    // answer too.
    case DatabaseFileException::Problem::Unusable:
        break;
    }
    return QStringLiteral("cannot be opened");
}

// A file that does not exist counts as writable: an absent -wal or -shm is normal and must not be
// blamed. Whether it could be created depends on the folder, which the caller tests separately.
bool writableEntry(const QString &path)
{
    const QFileInfo info(path);
    return !info.exists() || info.isWritable();
}

// The primary code is compared, so extended variants fall into the same groups:
// SQLITE_READONLY_DIRECTORY is 1544, and 1544 & 0xff is 8, SQLITE_READONLY.
DatabaseFileException::Problem problemOf(const SqliteException &e, const QString &path)
{
    switch (e.primaryCode()) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return DatabaseFileException::Problem::NotWritable;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return DatabaseFileException::Problem::Damaged;
    case SQLITE_CANTOPEN:
        // SQLite says only that it could not open a file: the database, or its -wal or -shm
        // beside it, which a folder that cannot be written refuses.
        if (QFileInfo(QFileInfo(path).absolutePath()).isDir()
            && (!writableEntry(path) || !QFileInfo(QFileInfo(path).absolutePath()).isWritable()
                || !writableEntry(path + QStringLiteral("-wal")) || !writableEntry(path + QStringLiteral("-shm"))))
            return DatabaseFileException::Problem::NotWritable;
        // A missing folder, or one where the files and the folder are all writable, is not a
        // permission problem and ends as Unusable.
        break;
    default:
        break;
    }
    return DatabaseFileException::Problem::Unusable;
}

} // namespace

// The base class is initialised first, so the message is built from `path` before the member below
// moves it away. The SQL stays out of the message and is reachable through its own accessor.
DatabaseFileException::DatabaseFileException(Problem problem, QString path, QString reason, QString sql)
    : StorageException(QStringLiteral("The database file %1 (%2): %3").arg(problemText(problem), reason, path))
    , m_problem(problem)
    , m_path(std::move(path))
    , m_sql(std::move(sql))
{
}

// Rethrowing is how the type behind the pointer is found, so `failure` must hold an exception. The
// two types that carry SQL are handled; others are swallowed here and log nothing.
void logFailedStatement(std::exception_ptr failure)
{
    QString statement;
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const SqliteException &e) {
        statement = e.sql();
        text = e.text();
    } catch (const DatabaseFileException &e) {
        statement = e.sql();
        text = e.text();
    } catch (...) {
    }
    // Failures outside a statement have no SQL and are skipped. Both arguments go into one arg()
    // call, so a %1 inside the error text is not taken for a placeholder.
    if (!statement.isEmpty())
        logLine(QStringLiteral("[SQLiteStorage] %1 in: %2").arg(text, statement));
}

// Every `job` lambda below runs on the store's worker thread (sqlite_worker.h); everything else
// runs on the UI thread.

// ---- Construction -----------------------------------------------------------------------------

SQLiteStorage::SQLiteStorage(std::shared_ptr<DataDirectoryService> dataDirectory,
                             std::shared_ptr<EncryptionService> encryption, QObject *parent)
    : QObject(parent)
    , m_dataDirectory(std::move(dataDirectory))
    , m_encryption(std::move(encryption))
    , m_worker(new SqliteWorker(QStringLiteral("zolvi-sqlite")))
    , m_conversationsSnapshot(std::make_shared<const ConversationMap>())
{
    // A store that outlives the event loop (held by a start-up step that never resumes) must not
    // go on decrypting on its worker while the process tears OpenSSL and the heap down.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SQLiteStorage::stopForQuit);
}

// The release job has to be posted while the worker still exists, hence this order.
SQLiteStorage::~SQLiteStorage()
{
    releaseHandlesOnWorker();
    delete m_worker;
    m_worker = nullptr;
}

void SQLiteStorage::releaseHandlesOnWorker()
{
    // Set before anything else, so a snapshot that resumes after its job finds the flag and emits
    // nothing.
    m_streamsClosed = true;
    // The handles are closed on the worker, after every job already posted.
    std::vector<DatabasePtr> handles{std::move(m_workspaceDb), std::move(m_userDb), std::move(m_commonDb)};
    // The members are null once moved from, so later calls that test them take their not-open
    // path. The lambda is mutable because it empties the vector it owns.
    m_worker->post([handles = std::move(handles)]() mutable {
        // Each job holds its own shared pointer, so a connection closes when its last holder lets
        // go; for jobs posted earlier, that is before this point.
        handles.clear();
        // The content cipher left OpenSSL state on this thread. Qt threads are detached, so
        // freeing it here, not in a thread-exit handler, keeps it from outliving the process's
        // last look at its memory.
        OPENSSL_thread_stop();
    });
}

// Runs on aboutToQuit, while the store may still be held by someone. It does the destructor's
// release early and then stops the worker.
void SQLiteStorage::stopForQuit()
{
    // A second call does nothing, so the handles are not released to a worker that no longer runs.
    if (m_worker->isStopped())
        return;
    logLine(QStringLiteral("[SQLiteStorage] Stopping for quit"));
    releaseHandlesOnWorker();
    // Stopping comes after the release is posted; the other way round the handles would have no
    // running worker to close them.
    m_worker->stop();
}

// ---- Ids and paths ----------------------------------------------------------------------------

bool SQLiteStorage::isValidStorageId(const QString &id)
{
    // One leading letter or digit plus up to 127 more characters gives 1 to 128 in total. Dots and
    // slashes are excluded, so "../x", "-a" and the empty id fail while "a-1" passes. The static
    // pattern is built once.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_-]{0,127}")));
    return pattern.match(id).hasMatch();
}

namespace {

// `what` is the word put into the error text, "user" or "workspace"; an accepted id returns
// silently.
void requireStorageId(const QString &id, const char *what)
{
    if (!SQLiteStorage::isValidStorageId(id))
        throw StorageException(QStringLiteral("Refusing %1 id as part of a database file name: \"%2\"")
                                   .arg(QLatin1String(what), id));
}

// The path when it names a file directly inside `directory`; a StorageException otherwise.
QString pathInside(const QString &directory, const QString &fileName)
{
    // Both paths are made absolute and cleaned first, so that "." and ".." parts are resolved
    // before they are compared as text.
    const QString root = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    const QString path = QDir::cleanPath(root + QLatin1Char('/') + fileName);
    // The parent must equal the root exactly. With root /d/databases, "../x.db" cleans to /d/x.db,
    // whose parent is /d, and "sub/x.db" has the parent /d/databases/sub; both are refused.
    if (QFileInfo(path).absolutePath() != root)
        throw StorageException(QStringLiteral("Refusing a database path outside %1: %2").arg(root, path));
    return path;
}

} // namespace

QString SQLiteStorage::_userDbFileName(const QString &userId)
{
    // The id is checked before it enters the name, so user a1 gives zolvi_chat_user_a1.db and an
    // id with a slash gives an exception.
    requireStorageId(userId, "user");
    return QStringLiteral("zolvi_chat_user_") + userId + QStringLiteral(".db");
}

QString SQLiteStorage::_workspaceDbFileName(const QString &userId, const QString &workspaceId)
{
    // Each id is checked separately so that the error says which one was refused. User a1 with
    // workspace w2 gives zolvi_chat_workspace_a1_w2.db.
    requireStorageId(userId, "user");
    requireStorageId(workspaceId, "workspace");
    return QStringLiteral("zolvi_chat_workspace_") + userId + QLatin1Char('_') + workspaceId + QStringLiteral(".db");
}

// `fileName` is taken by value because the coroutine's frame must own it across the wait; a
// reference could outlive the caller's string.
QCoro::Task<QString> SQLiteStorage::_getDbPath(QString fileName)
{
    QPointer<SQLiteStorage> self(this);
    QString directory;
    try {
        // The local copy keeps the service alive during the wait even if the store, and its member
        // with it, is destroyed meanwhile.
        const std::shared_ptr<DataDirectoryService> service = m_dataDirectory;
        directory = co_await service->getDatabaseDirectory();
    } catch (...) {
        // Never a fallback folder: the data would land where no one looks for it and the user's
        // real data would seem gone.
        const QString where = self ? m_dataDirectory->dataDirectory() : QString();
        // This folder goes into the error text and is not used for opening. `where` is also empty
        // when the store is gone, because its members cannot be read then.
        const QString folder = where.isEmpty() ? QStringLiteral("no data directory is set")
                                               : where + QStringLiteral("/databases");
        throw StorageException(QStringLiteral("Database folder unavailable for %1 (%2): %3")
                                   .arg(fileName, folder, currentErrorText()));
    }
    // The store may have been destroyed during the wait. The caller expects a path, so this ends
    // in an exception instead of an empty string.
    if (!self)
        throw StateError(QStringLiteral("The store was destroyed"));
    // An empty answer is not an error to the service, but it leaves no folder to hold the file
    // against.
    if (directory.isEmpty())
        throw StorageException(QStringLiteral("Database folder unavailable for %1: the data directory is empty").arg(fileName));
    co_return pathInside(directory, fileName);
}

// Works in two steps: the path is rebuilt from the folder and the bare file name, then compared
// with the path that was passed in. Neither check alone would notice a file in a subfolder.
void SQLiteStorage::deleteDatabaseFiles(const QString &databaseDirectory, const QString &path)
{
    const QString checked = pathInside(databaseDirectory, QFileInfo(path).fileName());
    // With folder /d and path /d/sub/x.db, the rebuilt path is /d/x.db; the two differ and nothing
    // is deleted.
    if (checked != QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
        throw StorageException(QStringLiteral("Refusing to delete a file outside %1: %2").arg(databaseDirectory, path));
    // The companions first: a -wal left behind could be replayed into a new file of that name.
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal"), QString()}) {
        // The empty suffix is last in the list and stands for the database file itself, so a
        // failure on a companion leaves the database in place.
        const QString file = checked + suffix;
        // exists() follows links and is false for a dangling one; the second test lets such a link
        // be removed as well. Absent files are skipped, so a deletion that stopped halfway can be
        // repeated.
        if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink())
            continue;
        QFile f(file);
        // The first failure ends the loop; files removed before it stay removed.
        if (!f.remove())
            throw FileSystemException(QStringLiteral("Deletion failed: ") + f.errorString(), file);
    }
}

// ---- Opening ----------------------------------------------------------------------------------

QCoro::Task<> SQLiteStorage::closeDatabase(DatabasePtr db)
{
    // Callers pass the result of an exchange, which is null when nothing was open.
    if (!db)
        co_return;
    // Moving the pointer into the job makes the worker drop this reference, so if it is the last
    // one the connection also closes on that thread.
    auto job = [db = std::move(db)]() mutable { db.reset(); };
    co_await onWorker(std::move(job));
}

// Runs on the worker, inside the open jobs. It turns SQLite's failures into an exception that
// names the file and the kind of problem; other exceptions pass through unchanged.
SQLiteStorage::DatabasePtr SQLiteStorage::openStoreFile(const QString &path, const SqliteDatabase::Schema &schema)
{
    try {
        DatabasePtr db = SqliteDatabase::openWithSchema(path, schema);
        // An existing read-only file can open without complaint. Taking a write lock now reports
        // it at start-up rather than at the first lost write.
        db->requireWritable();
        return db;
    } catch (const SqliteException &e) {
        // The SQL travels along separately so that logFailedStatement() can still find it after
        // the conversion.
        throw DatabaseFileException(problemOf(e, path), path, e.sqliteMessage(), e.sql());
    }
}

QCoro::Task<> SQLiteStorage::_openCommonDb()
{
    // The exchange empties the member before the wait, so code running meanwhile cannot pick up a
    // connection that is being closed.
    if (m_commonDb)
        co_await closeDatabase(std::exchange(m_commonDb, nullptr));
    const QString path = co_await _getDbPath(kCommonDbFileName);
    // The job captures the path and not the store, so it can finish even if the store is
    // destroyed.
    auto job = [path]() { return openStoreFile(path, commonSchema()); };
    // Assigned after a successful open; if the job throws, the member stays null and the database
    // counts as not open.
    m_commonDb = co_await onWorker(std::move(job));
    // Awaited here so that the steps that query this database next, such as _ensureDefaultUser(),
    // start after it.
    co_await _ensureCommonDbSchema();
}

QCoro::Task<> SQLiteStorage::_openUserDb(QString userId)
{
    if (m_userDb)
        co_await closeDatabase(std::exchange(m_userDb, nullptr));
    // A refused user id throws here, before the folder is asked for. The previous connection is
    // already closed by then and m_userDb stays null.
    const QString path = co_await _getDbPath(_userDbFileName(userId));
    auto job = [path]() { return openStoreFile(path, userSchema()); };
    m_userDb = co_await onWorker(std::move(job));
}

QCoro::Task<> SQLiteStorage::_openWorkspaceDb(QString workspaceId)
{
    // Closed before the user check, so a failed switch leaves no workspace open rather than the
    // previous one.
    if (m_workspaceDb)
        co_await closeDatabase(std::exchange(m_workspaceDb, nullptr));
    if (!m_currentUser)
        throw Exception(QStringLiteral("No current user active; cannot open workspace database for workspaceId: ")
                        + workspaceId);
    // The file is named after the current user as well as the workspace, so m_currentUser must be
    // set before this is called.
    const QString path = co_await _getDbPath(_workspaceDbFileName(m_currentUser->id(), workspaceId));
    auto job = [path]() {
        DatabasePtr db = openStoreFile(path, workspaceSchema());
        // Part of the open job and run at each open, whatever the stored version. The handle
        // reaches the UI thread afterwards, so no query of the store can run ahead of it.
        addMissingWorkspaceColumns(*db);
        return db;
    };
    m_workspaceDb = co_await onWorker(std::move(job));
}

// ---- Lifecycle --------------------------------------------------------------------------------

QCoro::Task<> SQLiteStorage::init()
{
    // A repeated call is harmless. The flag is set at the very end, so after a failure init() can
    // run again, and the open methods first close what the earlier attempt left.
    if (m_initialized)
        co_return;
    QPointer<SQLiteStorage> self(this);
    // The order is a chain of needs: the common database holds the users, the current user names
    // the user database, that one holds the workspaces, and the current workspace names the last
    // file.
    co_await _openCommonDb();
    co_await _ensureDefaultUser();
    if (!self)
        co_return;
    co_await _loadCurrentUser();
    co_await _ensureCurrentUserKey();
    if (!self)
        co_return;
    if (m_currentUser) {
        // Each step reads what the previous one set: the default workspace is inserted into this
        // database, then loaded as current, then its own file is opened.
        co_await _openUserDb(m_currentUser->id());
        co_await _ensureDefaultWorkspace();
        co_await _loadCurrentWorkspace();
        if (m_currentWorkspace)
            co_await _openWorkspaceDb(m_currentWorkspace->id());
    }
    // Snapshots start once the databases are open, because each reads whichever connection it
    // finds and treats a null one as empty.
    co_await _emitUsersSnapshot();
    if (!self)
        co_return;
    _emitCurrentUserSnapshot();
    co_await _emitWorkspacesSnapshot();
    if (!self)
        co_return;
    _emitCurrentWorkspaceSnapshot();
    // Not awaited, so the key check behind it does not hold up start-up; its signal may come after
    // init() has returned.
    startMessagesSnapshot();
    // Awaited, so m_conversationsSnapshot is filled when init() completes.
    co_await _emitConversationsSnapshot();
    if (!self)
        co_return;
    m_initialized = true;
}

// Closes from the innermost file outwards, and each wait ends after the worker has dropped the
// store's reference.
QCoro::Task<> SQLiteStorage::close()
{
    m_streamsClosed = true;
    QPointer<SQLiteStorage> self(this);
    co_await closeDatabase(std::exchange(m_workspaceDb, nullptr));
    co_await closeDatabase(std::exchange(m_userDb, nullptr));
    co_await closeDatabase(std::exchange(m_commonDb, nullptr));
    // Clearing the flag lets a later init() open the files again.
    if (self)
        m_initialized = false;
}

// ---- Default and current user and workspace ---------------------------------------------------

QCoro::Task<> SQLiteStorage::_ensureDefaultUser()
{
    QPointer<SQLiteStorage> self(this);
    // Ids and the time are made before the job is posted. The row gets two different UUIDs, one
    // for `id` and one for `uuid`.
    auto job = [db = m_commonDb, id = newUuidV4(), uuid = newUuidV4(), stamp = now()]() -> std::optional<QString> {
        // One user of any kind is enough to leave the table alone; none tells the caller that
        // nothing was created.
        if (db->queryFirst(QStringLiteral("SELECT id FROM users LIMIT 1")))
            return std::nullopt;
        db->execute(QStringLiteral("INSERT INTO users (id, username, passwordHash, uuid, createdAt, lastAccessedAt) "
                                   "VALUES (?, ?, ?, ?, ?, ?)"),
                    {id, QString(), nullptr, uuid, stamp, stamp});
        // The id is written bare, without JSON quotes, because rememberedOrFirstRow() compares
        // this text with the id column as it stands.
        writeSettingText(*db, kGlobalSettings, kCurrentUserIdKey, id);
        return id;
    };
    const std::optional<QString> created = co_await onWorker(std::move(job));
    // An existing user ends here; its key is looked after by _ensureCurrentUserKey() later in
    // init().
    if (!created || !self)
        co_return;
    // A fresh install gets its key only once the keychain can keep it; until then message
    // writes are refused and the next start tries again.
    co_await generateUserKeyNotingKeychain(*created);
}

QCoro::Task<> SQLiteStorage::_loadCurrentUser()
{
    auto job = [db = m_commonDb]() -> std::optional<User> {
        const auto row = rememberedOrFirstRow(*db, kGlobalSettings, kCurrentUserIdKey, QStringLiteral("users"));
        return row ? std::optional<User>(_userFromRow(*row)) : std::nullopt;
    };
    std::optional<User> user = co_await onWorker(std::move(job));
    // Without any user row the member keeps its earlier value.
    if (user)
        m_currentUser = std::move(user);
}

QCoro::Task<> SQLiteStorage::_ensureDefaultWorkspace()
{
    if (!m_userDb || !m_currentUser)
        co_return;
    auto job = [db = m_userDb, id = newUuidV4(), userId = m_currentUser->id(), stamp = now()]() {
        // Soft-deleted workspaces count as well, so a default one is added when the table has no
        // rows at all.
        if (db->queryFirst(QStringLiteral("SELECT id FROM profiles LIMIT 1")))
            return;
        db->execute(QStringLiteral("INSERT INTO profiles (id, name, userId, createdAt, lastAccessedAt) "
                                   "VALUES (?, ?, ?, ?, ?)"),
                    {id, QString(), userId, stamp, stamp});
        // Remembered in the same job, so the load that follows finds the new workspace by its id.
        writeSettingText(*db, kUserSettings, kCurrentProfileIdKey, id);
    };
    co_await onWorker(std::move(job));
}

QCoro::Task<> SQLiteStorage::_loadCurrentWorkspace()
{
    if (!m_userDb || !m_currentUser)
        co_return;
    // Soft-deleted rows count here: the setting names the workspace last in use.
    auto job = [db = m_userDb]() -> std::optional<Workspace> {
        const auto row = rememberedOrFirstRow(*db, kUserSettings, kCurrentProfileIdKey, QStringLiteral("profiles"));
        return row ? std::optional<Workspace>(_workspaceFromRow(*row)) : std::nullopt;
    };
    std::optional<Workspace> workspace = co_await onWorker(std::move(job));
    if (workspace)
        m_currentWorkspace = std::move(workspace);
}

// ---- Settings ---------------------------------------------------------------------------------

std::optional<QString> SQLiteStorage::readSettingText(SqliteDatabase &db, const QString &table, const QString &key)
{
    // `table` is one of the store's own table names, never outside input.
    const auto row = db.queryFirst(QStringLiteral("SELECT value FROM %1 WHERE key = ?").arg(table), {key});
    // A key without a row and a row whose value is NULL look the same to callers.
    if (!row)
        return std::nullopt;
    return row->text(QStringLiteral("value"));
}

void SQLiteStorage::writeSettingText(SqliteDatabase &db, const QString &table, const QString &key, const QString &value)
{
    // REPLACE removes the old row when `key` is unique in the table, so one row per key remains;
    // without that constraint each write would add another.
    db.execute(QStringLiteral("INSERT OR REPLACE INTO %1 (key, value) VALUES (?, ?)").arg(table), {key, value});
}

std::optional<SqlRow> SQLiteStorage::rememberedOrFirstRow(SqliteDatabase &db, const QString &settingsTable,
                                                         const QString &key, const QString &rowsTable)
{
    // Both names are the store's own table names, never outside input.
    const auto stored = readSettingText(db, settingsTable, key);
    // An empty text counts as nothing remembered and skips the lookup.
    if (stored && !stored->isEmpty()) {
        // The remembered id may name a row that no longer exists; the search then falls through to
        // the first row.
        if (auto row = db.queryFirst(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(rowsTable), {*stored}))
            return row;
    }
    auto first = db.queryFirst(QStringLiteral("SELECT * FROM %1 LIMIT 1").arg(rowsTable));
    // Writing the choice back makes it last: there is no ORDER BY, so the next start might
    // otherwise pick another row. An empty table writes nothing and returns none.
    if (first)
        writeSettingText(db, settingsTable, key, first->requireText(QStringLiteral("id")));
    return first;
}

void SQLiteStorage::requireCommonDb() const
{
    // Writing needs an open database and fails loudly, whereas getSetting() answers none in the
    // same state.
    if (!m_commonDb)
        throw Exception(QStringLiteral("Common database not open"));
}

QCoro::Task<std::optional<OrderedJson>> SQLiteStorage::getSetting(QString key)
{
    if (!m_commonDb)
        co_return std::nullopt;
    // The captured copy of the pointer keeps the connection alive until the job ends, even if the
    // member is exchanged meanwhile.
    auto job = [db = m_commonDb, key]() { return readSettingText(*db, kGlobalSettings, key); };
    const std::optional<QString> stored = co_await onWorker(std::move(job));
    co_return decodeSettingValue(stored);
}

QCoro::Task<> SQLiteStorage::setSetting(QString key, OrderedJson value)
{
    requireCommonDb();
    // The value becomes text on the calling thread. Dumping keeps the type: the string 12 is
    // stored with quotes and comes back as a string, the number 12 without them.
    auto job = [db = m_commonDb, key, text = json::dump(value)]() { writeSettingText(*db, kGlobalSettings, key, text); };
    co_await onWorker(std::move(job));
}

// ---- Row readers ------------------------------------------------------------------------------

User SQLiteStorage::_userFromRow(const SqlRow &row)
{
    // The record owns the rules: required id, name and times, a fresh uuid for a NULL one
    // (not written back), "standard" for a NULL type.
    return User::fromRow(row.toVariantMap());
}

Workspace SQLiteStorage::_workspaceFromRow(const SqlRow &row)
{
    // These five columns are required: a NULL or a wrong type throws a TypeError naming the
    // column, and the whole list being read fails with it.
    return Workspace(row.requireText(QStringLiteral("id")), row.requireText(QStringLiteral("name")),
                     row.requireText(QStringLiteral("userId")),
                     localTime(row.requireInteger(QStringLiteral("createdAt"))),
                     localTime(row.requireInteger(QStringLiteral("lastAccessedAt"))));
}

namespace {

// One stored text column read back: decrypted, returned as stored (plain text written before
// encryption), or marked undecryptable.
content_cipher::Result openStored(const QString &stored, const std::optional<ContentKey> &key)
{
    // Tested first because empty text is neither ciphertext nor a failure, with or without a key.
    if (stored.isEmpty())
        return {QString(), content_cipher::Outcome::Empty};
    // Both the optional and the key inside it must be present; an empty key in a filled optional
    // counts as no key.
    if (key && *key)
        return content_cipher::decrypt(**key, stored);
    // Without a key, ciphertext is reported with empty text, so the raw stored form does not reach
    // the screen as if it were the message.
    if (content_cipher::looksLikeCiphertext(stored))
        return {QString(), content_cipher::Outcome::Undecryptable};
    return {stored, content_cipher::Outcome::Plain};
}

} // namespace

Message SQLiteStorage::messageFromRow(const SqlRow &row, const std::optional<ContentKey> &key)
{
    // Only the id is mandatory. A missing role becomes "user", and a missing time becomes the
    // moment of reading, so it differs from one read to the next.
    const auto timestamp = row.integer(QStringLiteral("timestamp"));
    Message message(row.requireText(QStringLiteral("id")), row.text(QStringLiteral("role")).value_or(QStringLiteral("user")),
                    QString(), row.text(QStringLiteral("conversationId")).value_or(QString()),
                    timestamp ? localTime(*timestamp) : QDateTime::currentDateTime());

    const content_cipher::Result content = openStored(row.text(QStringLiteral("content")).value_or(QString()), key);
    message.content = content.text;
    const content_cipher::Result reasoning =
        openStored(row.text(QStringLiteral("reasoningContent")).value_or(QString()), key);
    // Empty or unreadable reasoning leaves the field unset, so callers can tell "no reasoning"
    // from text by the optional alone.
    if (reasoning.outcome == content_cipher::Outcome::Plain || reasoning.outcome == content_cipher::Outcome::Decrypted)
        message.reasoningContent = reasoning.text;
    // One unreadable column marks the whole message, and encryptMessageColumns() then refuses to
    // write it back.
    message.isUndecryptable = content.outcome == content_cipher::Outcome::Undecryptable
        || reasoning.outcome == content_cipher::Outcome::Undecryptable;

    message.modelName = row.text(QStringLiteral("modelName"));
    message.provider = row.text(QStringLiteral("provider"));
    message.promptTokens = row.integer(QStringLiteral("promptTokens"));
    message.completionTokens = row.integer(QStringLiteral("completionTokens"));
    message.totalTokens = row.integer(QStringLiteral("totalTokens"));
    // number() also accepts integers, so a cost stored as 2 reads as 2.0 instead of throwing.
    message.actualTotalCost = row.number(QStringLiteral("actualTotalCost"));
    message.contentFormat = row.text(QStringLiteral("contentFormat"));
    // Still marked as streaming: the application ended before the answer did. It is shown cut
    // off, with what had arrived and the way to continue it.
    if (row.integer(QStringLiteral("inProgress")).value_or(0) != 0)
        message.isTruncated = true;
    return message;
}

QList<Message> SQLiteStorage::readMessages(SqliteDatabase &db, const QString &sql, const QList<SqlValue> &params,
                                           const std::optional<ContentKey> &key)
{
    QList<Message> messages;
    SqliteStatement statement = db.prepare(sql);
    statement.bindAll(params);
    // Rows keep the order of the query. A row that throws ends the loop and the messages read so
    // far are dropped with the exception.
    while (statement.step())
        messages.append(messageFromRow(statement.row(), key));
    return messages;
}

SQLiteStorage::EncryptedColumns SQLiteStorage::encryptMessageColumns(const ContentKey &key, const Message &message)
{
    // Its text is a placeholder for ciphertext that could not be opened: writing it would
    // replace the only copy of the real content.
    if (message.isUndecryptable)
        throw StorageException(QStringLiteral("Refusing to store message %1: its stored content could not be decrypted")
                                   .arg(message.id));
    EncryptedColumns columns;
    // Content is encrypted even when empty, so `key` must not be null here.
    columns.content = content_cipher::encrypt(*key, message.content);
    // Missing and empty reasoning are both left out, so empty reasoning reads back as none.
    if (message.reasoningContent && !message.reasoningContent->isEmpty())
        columns.reasoning = content_cipher::encrypt(*key, *message.reasoningContent);
    return columns;
}

// ---- Snapshots --------------------------------------------------------------------------------

QCoro::Task<> SQLiteStorage::_emitUsersSnapshot()
{
    QPointer<SQLiteStorage> self(this);
    QList<User> users;
    try {
        if (m_commonDb) {
            auto job = [db = m_commonDb]() {
                QList<User> list;
                for (const SqlRow &row : db->query(QStringLiteral("SELECT * FROM users ORDER BY lastAccessedAt DESC")))
                    list.append(_userFromRow(row));
                return list;
            };
            users = co_await onWorker(std::move(job));
        }
    } catch (...) {
        // A failed read turns into an empty list instead of an exception, so init() carries on
        // with the remaining steps.
        users.clear();
    }
    if (!self)
        co_return;
    // The copy is replaced before the signal goes out, so a slot that reads it sees the new list.
    // It is updated even when the streams are closed.
    m_usersSnapshot = users;
    if (!m_streamsClosed)
        Q_EMIT usersStream(users);
}

void SQLiteStorage::_emitCurrentUserSnapshot()
{
    // Works without a wait, so callers need no new check of the store after it. With no user it
    // sends an empty optional.
    if (!m_streamsClosed)
        Q_EMIT currentUserStream(m_currentUser);
}

QCoro::Task<> SQLiteStorage::_emitWorkspacesSnapshot()
{
    QPointer<SQLiteStorage> self(this);
    QList<Workspace> workspaces;
    try {
        if (m_userDb) {
            auto job = [db = m_userDb]() {
                QList<Workspace> list;
                // Soft-deleted workspaces are left out here although _loadCurrentWorkspace()
                // accepts them, so the current workspace may be missing from this list.
                for (const SqlRow &row : db->query(QStringLiteral(
                         "SELECT * FROM profiles WHERE deletedAt IS NULL ORDER BY lastAccessedAt DESC")))
                    list.append(_workspaceFromRow(row));
                return list;
            };
            workspaces = co_await onWorker(std::move(job));
        }
    } catch (...) {
        workspaces.clear();
    }
    if (!self)
        co_return;
    logLine(QStringLiteral("[SQLiteStorage] Emitting workspaces snapshot: %1 active workspaces").arg(workspaces.size()));
    m_workspacesSnapshot = workspaces;
    if (!m_streamsClosed)
        Q_EMIT workspacesStream(workspaces);
}

void SQLiteStorage::_emitCurrentWorkspaceSnapshot()
{
    if (!m_streamsClosed)
        Q_EMIT currentWorkspaceStream(m_currentWorkspace);
}

QCoro::Task<> SQLiteStorage::_emitMessagesSnapshot()
{
    // The workspace's messages are read when a screen asks for them (its open conversation, or
    // readMessagesSnapshot()), never all of them here: start-up and a switch cost the same with
    // ten or a hundred thousand stored messages. Listeners re-read on any messages event.
    QPointer<SQLiteStorage> self(this);
    try {
        if (m_workspaceDb && m_currentUser) {
            const QString userId = m_currentUser->id();
            const bool hasKey = co_await checkUserHasKey(userId);
            // Thrown to reach the handler below, which logs it; the signal is still sent
            // afterwards.
            if (!hasKey)
                throw StorageException(
                    QStringLiteral("ENCRYPTION VIOLATION: Cannot read messages - no encryption key for user ") + userId);
        }
    } catch (...) {
        if (!self)
            co_return;
        logLine(QStringLiteral("Error emitting messages: ") + currentErrorText());
    }
    // The empty list is a cue to read again, not a statement that there are no messages.
    if (self && !m_streamsClosed)
        Q_EMIT messagesStream(QList<Message>());
}

QCoro::Task<QList<Message>> SQLiteStorage::readMessagesSnapshot()
{
    QPointer<SQLiteStorage> self(this);
    if (!m_workspaceDb || !m_currentUser)
        co_return QList<Message>();
    // Copied before the waits, so the key check and the key lookup are for the same user even if
    // the current one changes.
    const QString userId = m_currentUser->id();
    const bool hasKey = co_await checkUserHasKey(userId);
    // Unlike the emitter, this passes the failure to the caller, who would otherwise take an empty
    // list for an empty workspace.
    if (!hasKey)
        throw StorageException(
            QStringLiteral("ENCRYPTION VIOLATION: Cannot read messages - no encryption key for user ") + userId);
    const std::optional<ContentKey> key = co_await keyForReading(userId);
    if (!self)
        co_return QList<Message>();
    // Decrypting thousands of rows takes tens of milliseconds: all of it on the worker.
    auto job = [db = m_workspaceDb, key]() {
        // Oldest first, across all conversations of the workspace.
        return readMessages(*db, QStringLiteral("SELECT * FROM messages ORDER BY timestamp ASC"), {}, key);
    };
    QList<Message> messages = co_await onWorker(std::move(job));
    co_return messages;
}

QCoro::Task<> SQLiteStorage::runMessagesSnapshotDetached(QPointer<SQLiteStorage> store, std::shared_ptr<int> inFlight)
{
    // The destructor lowers the count however the coroutine ends, by return or by exception. The
    // shared pointer keeps the counter alive if the store goes first.
    struct Uncount {
        std::shared_ptr<int> count;
        ~Uncount() { --*count; }
    } uncount{std::move(inFlight)};
    // The emitter never fails and re-checks the store after each wait.
    if (store)
        co_await store->_emitMessagesSnapshot();
}

void SQLiteStorage::startMessagesSnapshot()
{
    // Raised before the call because the coroutine may run to its end without waiting; its
    // decrement must find the increment already made.
    ++*m_backgroundTasks;
    QPointer<SQLiteStorage> self(this);
    // The returned task is dropped and QCoro lets the coroutine run on. It gets a guarded pointer,
    // not `this`, since nobody waits for it.
    runMessagesSnapshotDetached(self, m_backgroundTasks);
}

// Sends the same cue as _emitMessagesSnapshot() but without the key check or a wait.
void SQLiteStorage::sendMessagesChangeSignal()
{
    if (!m_streamsClosed)
        Q_EMIT messagesStream(QList<Message>());
}

QCoro::Task<> SQLiteStorage::_emitConversationsSnapshot()
{
    QPointer<SQLiteStorage> self(this);
    ConversationsRead read;
    bool failed = false;
    QString failure;
    try {
        if (m_workspaceDb) {
            auto job = [db = m_workspaceDb]() {
                ConversationsRead result;
                SqliteStatement statement =
                    db->prepare(QStringLiteral("SELECT key, value FROM conversations WHERE deletedAt IS NULL"));
                while (statement.step()) {
                    const SqlRow row = statement.row();
                    const QString key = row.requireText(QStringLiteral("key"));
                    const std::optional<QString> value = row.text(QStringLiteral("value"));
                    if (!value) {
                        // A NULL value keeps its key with a JSON null, so the conversation does
                        // not vanish from the map.
                        result.map.insert(key, OrderedJson());
                        continue;
                    }
                    try {
                        result.map.insert(key, json::parse(*value));
                    } catch (const Error &e) {
                        // Caught inside the loop, so one broken value costs neither the other
                        // conversations nor its own text, which is kept as a JSON string.
                        result.undecodable.append({key, e.text()});
                        result.map.insert(key, OrderedJson(json::toStd(*value)));
                    }
                }
                return result;
            };
            read = co_await onWorker(std::move(job));
        }
    } catch (...) {
        failed = true;
        // The text has to be taken inside the handler, while there is a current exception; it is
        // logged after the store check.
        failure = currentErrorText();
    }
    if (!self)
        co_return;
    if (failed) {
        logLine(QStringLiteral("[SQLiteStorage] _emitConversationsSnapshot ERROR: ") + failure);
        logLine(QStringLiteral("[SQLiteStorage] Stack trace: (not available)"));
        // Resets to an empty map, so a failed read publishes no conversations and the loop below
        // has nothing to log.
        read = ConversationsRead();
    }
    for (const auto &[key, error] : read.undecodable)
        logLine(QStringLiteral("[SQLiteStorage] _emitConversationsSnapshot: Failed to decode JSON for key=%1: %2")
                    .arg(key, error));
    // The map is const and shared, so listeners hold it without a copy; a later snapshot is a new
    // object and leaves theirs unchanged.
    auto snapshot = std::make_shared<const ConversationMap>(std::move(read.map));
    m_conversationsSnapshot = snapshot;
    if (!failed)
        logLine(QStringLiteral("[SQLiteStorage] _emitConversationsSnapshot: workspace=%1 entries=%2")
                    .arg(m_currentWorkspace ? m_currentWorkspace->id() : QStringLiteral("null"))
                    .arg(snapshot->size()));
    // Sent after the member is replaced, so the signal and m_conversationsSnapshot refer to the
    // same map.
    if (!m_streamsClosed)
        Q_EMIT conversationsStream(snapshot);
}

} // namespace zolvi
