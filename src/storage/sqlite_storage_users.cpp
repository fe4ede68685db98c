// Local users (common database) and their workspaces (the current user's database).

#include "storage/sqlite_storage.h"

#include "utils/exceptions.h"
#include "utils/ids.h"
#include "utils/log.h"

#include <QFileInfo>

namespace zolvi {

namespace {

// The user choice is stored in the common database and the workspace choice in each user's own
// database, so every user keeps a separate last workspace. Workspaces are rows of the table
// `profiles`, hence the key's wording.
const QString kGlobalSettings = QStringLiteral("global_settings");
const QString kUserSettings = QStringLiteral("user_settings");
const QString kCurrentUserIdKey = QStringLiteral("current_user_id");
const QString kCurrentProfileIdKey = QStringLiteral("current_profile_id");

// Gives the instant in local time. `toMSecsSinceEpoch()` on the result returns the same number, so
// a stamp survives the trip from column to object and back.
QDateTime localTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace

// Throws both when no user is current and when another one is. The `...ForUser` methods call it
// before they delegate, because the workspace methods behind them act on the current user's
// database whatever id the caller had in mind.
void SQLiteStorage::requireCurrentUserIs(const QString &userId, const char *operation) const
{
    if (!m_currentUser || m_currentUser->id() != userId)
        throw Exception(QStringLiteral("%1: current user is not %2").arg(QLatin1String(operation), userId));
}

// ---- Users ------------------------------------------------------------------------------------

QCoro::Task<User> SQLiteStorage::createUser(QString username, QString userType)
{
    requireCommonDb();
    // Becomes null if the store is destroyed while this coroutine is suspended; it is tested below
    // before members are used again.
    QPointer<SQLiteStorage> self(this);
    co_await _ensureCommonDbSchema();
    const QString id = newUuidV4();
    const QString uuid = newUuidV4();
    const qint64 stamp = now();
    auto insert = [db = m_commonDb, id, username, uuid, userType, stamp]() {
        // A new user has no password (NULL), and both times get the same stamp, which is also what
        // the returned `User` carries.
        db->execute(QStringLiteral("INSERT INTO users (id, username, uuid, passwordHash, userType, createdAt, "
                                   "lastAccessedAt) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                    {id, username, uuid, nullptr, userType, stamp, stamp});
    };
    co_await onWorker(std::move(insert));

    // The exception is carried out of the handler because C++ does not allow `co_await` inside a
    // `catch` block, and removing the row has to be awaited.
    std::exception_ptr keyError;
    try {
        co_await m_encryption->generateUserKey(id);
    } catch (...) {
        keyError = std::current_exception();
    }
    // Tested ahead of `keyError`, since the removal below reads `m_commonDb` from the store.
    if (!self)
        throw StateError(QStringLiteral("The store was destroyed"));
    if (keyError) {
        // A user without a stored key could never write a message: the user is not kept.
        logLine(QStringLiteral("[SQLiteStorage] createUser: no key could be stored for the new user; removing it"));
        // The caller gets the original key error once the row is gone; if the removal itself
        // fails, that exception is thrown instead. No users snapshot is emitted on this path.
        auto remove = [db = m_commonDb, id]() { db->execute(QStringLiteral("DELETE FROM users WHERE id = ?"), {id}); };
        co_await onWorker(std::move(remove));
        std::rethrow_exception(keyError);
    }
    co_await _emitUsersSnapshot();
    co_return User(id, username, localTime(stamp), localTime(stamp), uuid, std::nullopt, userType);
}

// Writes every field of `user` except `uuid`; the id only selects the row. An id that matches no
// row changes nothing and raises no error.
QCoro::Task<> SQLiteStorage::updateUser(User user)
{
    requireCommonDb();
    co_await _ensureCommonDbSchema();
    auto job = [db = m_commonDb, user]() {
        db->execute(QStringLiteral("UPDATE users SET username = ?, passwordHash = ?, userType = ?, createdAt = ?, "
                                   "lastAccessedAt = ? WHERE id = ?"),
                    {user.username(), user.passwordHash(), user.userType(), user.createdAt().toMSecsSinceEpoch(),
                     user.lastAccessedAt().toMSecsSinceEpoch(), user.id()});
    };
    co_await onWorker(std::move(job));
    // The copy in memory is replaced only after the database accepted the change, so a failed
    // write leaves the old user in place. The comparison is made after the wait because the
    // current user may have been switched meanwhile.
    if (m_currentUser && m_currentUser->id() == user.id()) {
        m_currentUser = user;
        _emitCurrentUserSnapshot();
    }
    co_await _emitUsersSnapshot();
}

// Deletes in the order files, `users` row, encryption key. If removing the files throws, the row
// is still there and the call can be repeated: whatever files are already gone are passed over.
QCoro::Task<> SQLiteStorage::deleteUser(QString userId)
{
    if (m_currentUser && m_currentUser->id() == userId)
        throw Exception(QStringLiteral("Cannot delete active user. Switch to another user first."));
    requireCommonDb();
    // Refused before anything is touched: the id must name a file inside the databases folder.
    const QString path = co_await _getDbPath(_userDbFileName(userId));
    // Workspace databases are looked for in the same folder as the user's database.
    const QString directory = QFileInfo(path).absolutePath();

    // Carries the refused ids from the worker job back to the coroutine, which logs them.
    struct Outcome {
        QStringList skippedWorkspaceIds;
    };
    auto removeFiles = [path, directory, userId]() {
        Outcome outcome;
        // A user without a database file is no error: the job ends with an empty outcome and the
        // row and key are still removed.
        if (!QFileInfo::exists(path))
            return outcome;
        QStringList workspacePaths;
        {
            // Opens a connection of its own, because `m_userDb` belongs to the current user, who
            // is never the one deleted here. The inner scope and the explicit close end it before
            // the files are removed.
            auto db = SqliteDatabase::open(path, SqliteDatabase::OpenMode::ReadWrite);
            // There is no filter on `deletedAt`: `deleteWorkspace` only marks a row, so the files
            // of workspaces deleted earlier are found and removed here too.
            for (const SqlRow &row :
                 db->query(QStringLiteral("SELECT id FROM profiles WHERE userId = ?"), {userId})) {
                const QString workspaceId = row.requireText(QStringLiteral("id"));
                // One unusable id does not stop the deletion; the remaining workspaces are still
                // collected.
                if (!isValidStorageId(workspaceId)) {
                    outcome.skippedWorkspaceIds.append(workspaceId);
                    continue;
                }
                workspacePaths.append(directory + QLatin1Char('/') + _workspaceDbFileName(userId, workspaceId));
            }
            db->close();
        }
        // Paths are gathered first and deleted afterwards, since reading the ids needs the
        // database open and deleting needs it closed. A workspace may have no file yet, which is
        // skipped.
        for (const QString &workspacePath : workspacePaths)
            if (QFileInfo::exists(workspacePath))
                deleteDatabaseFiles(directory, workspacePath);
        // Goes last because this database is the only list of the workspace files. If deleting one
        // of those throws, the list survives for another attempt.
        deleteDatabaseFiles(directory, path);
        return outcome;
    };
    const Outcome outcome = co_await onWorker(std::move(removeFiles));
    for (const QString &skipped : outcome.skippedWorkspaceIds)
        logLine(QStringLiteral("[SQLiteStorage] deleteUser: not deleting the database of workspace id \"%1\": "
                               "it cannot name a file")
                    .arg(skipped));

    auto removeRow = [db = m_commonDb, userId]() {
        db->execute(QStringLiteral("DELETE FROM users WHERE id = ?"), {userId});
    };
    co_await onWorker(std::move(removeRow));
    QPointer<SQLiteStorage> self(this);
    // Follows the row removal, so a failure there leaves the user with a usable key.
    co_await m_encryption->deleteUserKey(userId);
    if (!self)
        throw StateError(QStringLiteral("The store was destroyed"));
    co_await _emitUsersSnapshot();
}

// Works in three stages: a worker job checks the user and stores the choice, then the user and
// workspace databases are opened, and last the snapshots go out. Listeners are therefore told
// about the new user only once the databases behind the snapshots have been switched.
QCoro::Task<> SQLiteStorage::switchUser(QString userId)
{
    requireCommonDb();
    auto job = [db = m_commonDb, userId, stamp = now()]() {
        auto row = db->queryFirst(QStringLiteral("SELECT * FROM users WHERE id = ?"), {userId});
        if (!row)
            throw Exception(QStringLiteral("User not found: ") + userId);
        // Checked before anything changes: the user's databases could not be opened.
        _userDbFileName(userId);
        db->execute(QStringLiteral("UPDATE users SET lastAccessedAt = ? WHERE id = ?"), {stamp, userId});
        // `row` was read before the UPDATE and still holds the previous access time, so the user
        // is rebuilt with `stamp` in its place.
        const User stored = _userFromRow(*row);
        User user(stored.id(), stored.username(), stored.createdAt(), localTime(stamp), stored.uuid(),
                  stored.passwordHash(), stored.userType());
        writeSettingText(*db, kGlobalSettings, kCurrentUserIdKey, userId);
        return user;
    };
    User user = co_await onWorker(std::move(job));
    // Reached only if the job succeeded; an unknown or unusable id throws above and leaves the
    // previous user current.
    m_currentUser = std::move(user);

    // The order matters: the default workspace is ensured in the database opened here, before the
    // current one is loaded from it, and the workspace database needs the loaded id.
    co_await _openUserDb(userId);
    co_await _ensureDefaultWorkspace();
    co_await _loadCurrentWorkspace();
    if (m_currentWorkspace)
        co_await _openWorkspaceDb(m_currentWorkspace->id());

    _emitCurrentUserSnapshot();
    co_await _emitWorkspacesSnapshot();
    _emitCurrentWorkspaceSnapshot();
    startMessagesSnapshot();
    co_await _emitConversationsSnapshot();
}

// ---- Workspaces -------------------------------------------------------------------------------

QList<Workspace> SQLiteStorage::getAllWorkspacesForUser(const QString &userId) const
{
    // The answer is the list held in memory, without a query, which is why this method needs no
    // waiting.
    requireCurrentUserIs(userId, "getAllWorkspacesForUser");
    return m_workspacesSnapshot;
}

QCoro::Task<Workspace> SQLiteStorage::createWorkspaceForUser(QString userId, QString name)
{
    requireCurrentUserIs(userId, "createWorkspaceForUser");
    co_return co_await createWorkspace(std::move(name));
}

QCoro::Task<> SQLiteStorage::updateWorkspaceForUser(QString userId, Workspace workspace)
{
    // `updateWorkspace` writes the `userId` column from the object, so a mismatch let through here
    // would hand the row to another owner.
    if (workspace.userId() != userId)
        throw Exception(QStringLiteral("updateWorkspaceForUser: workspace.userId (%1) does not match supplied userId (%2)")
                            .arg(workspace.userId(), userId));
    requireCurrentUserIs(userId, "updateWorkspaceForUser");
    co_await updateWorkspace(std::move(workspace));
}

QCoro::Task<> SQLiteStorage::deleteWorkspaceForUser(QString userId, QString workspaceId)
{
    requireCurrentUserIs(userId, "deleteWorkspaceForUser");
    co_await deleteWorkspace(std::move(workspaceId));
}

QCoro::Task<> SQLiteStorage::switchWorkspaceForUser(QString userId, QString workspaceId)
{
    requireCurrentUserIs(userId, "switchWorkspaceForUser");
    co_await switchWorkspace(std::move(workspaceId));
}

QCoro::Task<Workspace> SQLiteStorage::createWorkspace(QString name)
{
    if (!m_userDb || !m_currentUser)
        throw Exception(QStringLiteral("User database not open"));
    // Copied before the first suspension, so the row and the returned workspace name the same
    // owner even if the user is switched while the insert runs.
    const QString userId = m_currentUser->id();
    const QString id = newUniqueItemId(userId);
    const qint64 stamp = now();
    auto job = [db = m_userDb, id, name, userId, stamp]() {
        // The row starts as not deleted (`deletedAt` NULL), at sync version 0 and dirty. The new
        // workspace does not become the current one; that takes `switchWorkspace`.
        db->execute(QStringLiteral("INSERT INTO profiles (id, name, userId, createdAt, lastAccessedAt, updatedAt, "
                                   "deletedAt, syncVersion, isDirty) VALUES (?, ?, ?, ?, ?, ?, NULL, 0, 1)"),
                    {id, name, userId, stamp, stamp, stamp});
    };
    co_await onWorker(std::move(job));
    co_await _emitWorkspacesSnapshot();
    co_return Workspace(id, name, userId, localTime(stamp), localTime(stamp));
}

QCoro::Task<> SQLiteStorage::updateWorkspace(Workspace workspace)
{
    if (!m_userDb)
        throw Exception(QStringLiteral("User database not open"));
    // `updatedAt` comes from the clock, not from the object passed in, and the row is marked
    // dirty. `deletedAt` and `syncVersion` keep their values.
    auto job = [db = m_userDb, workspace, stamp = now()]() {
        db->execute(QStringLiteral("UPDATE profiles SET name = ?, userId = ?, createdAt = ?, lastAccessedAt = ?, "
                                   "updatedAt = ?, isDirty = 1 WHERE id = ?"),
                    {workspace.name(), workspace.userId(), workspace.createdAt().toMSecsSinceEpoch(),
                     workspace.lastAccessedAt().toMSecsSinceEpoch(), stamp, workspace.id()});
    };
    co_await onWorker(std::move(job));
    if (m_currentWorkspace && m_currentWorkspace->id() == workspace.id()) {
        m_currentWorkspace = workspace;
        _emitCurrentWorkspaceSnapshot();
    }
    co_await _emitWorkspacesSnapshot();
}

// A soft delete: the row stays, stamped and dirty, and the workspace's database file is left on
// disk until `deleteUser` removes it.
QCoro::Task<> SQLiteStorage::deleteWorkspace(QString workspaceId)
{
    if (m_currentWorkspace && m_currentWorkspace->id() == workspaceId)
        throw Exception(QStringLiteral("Cannot delete active workspace. Switch to another workspace first."));
    if (!m_userDb)
        throw Exception(QStringLiteral("User database not open"));
    auto job = [db = m_userDb, workspaceId, stamp = now()]() {
        db->execute(QStringLiteral("UPDATE profiles SET deletedAt = ?, updatedAt = ?, isDirty = 1 WHERE id = ?"),
                    {stamp, stamp, workspaceId});
    };
    co_await onWorker(std::move(job));
    co_await _emitWorkspacesSnapshot();
}

// The job validates and stores the choice first, so a refused id leaves the current workspace and
// its open database as they were.
QCoro::Task<> SQLiteStorage::switchWorkspace(QString workspaceId)
{
    if (!m_userDb)
        throw Exception(QStringLiteral("User database not open"));
    auto job = [db = m_userDb, workspaceId, stamp = now()]() {
        auto row = db->queryFirst(QStringLiteral("SELECT * FROM profiles WHERE id = ?"), {workspaceId});
        if (!row)
            throw Exception(QStringLiteral("Workspace not found: ") + workspaceId);
        // A row that came from elsewhere (sync) may carry an id that cannot name a file; it is
        // refused before anything changes.
        if (!isValidStorageId(workspaceId))
            throw StorageException(
                QStringLiteral("Refusing workspace id as part of a database file name: \"%1\"").arg(workspaceId));
        // Switching is no change to sync: updatedAt and isDirty stay.
        db->execute(QStringLiteral("UPDATE profiles SET lastAccessedAt = ? WHERE id = ?"), {stamp, workspaceId});
        // The row predates the UPDATE, so the returned copy gets the new access time explicitly.
        const Workspace stored = _workspaceFromRow(*row);
        writeSettingText(*db, kUserSettings, kCurrentProfileIdKey, workspaceId);
        return stored.copyWith({.lastAccessedAt = localTime(stamp)});
    };
    Workspace workspace = co_await onWorker(std::move(job));
    m_currentWorkspace = std::move(workspace);
    // Must finish before the message and conversation snapshots below are started, so that they
    // read the new workspace's database.
    co_await _openWorkspaceDb(workspaceId);
    startMessagesSnapshot();
    co_await _emitConversationsSnapshot();
    _emitCurrentWorkspaceSnapshot();
}

} // namespace zolvi
