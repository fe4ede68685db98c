#pragma once

#include "models/conversation_record.h"
#include "models/message.h"
#include "models/user.h"
#include "models/workspace.h"
#include "storage/encryption_service.h"
#include "storage/sqlite_database.h"
#include "storage/sqlite_worker.h"
#include "utils/async_mutex.h"
#include "utils/json_utils.h"
#include "utils/ordered_map.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class DataDirectoryService;

// A failure of the store itself (not of one statement): a database folder that cannot be
// resolved, an id that cannot name a database file, a refused message write.
// Text form "Exception: <message>", like the store's other failures.
class StorageException : public Error {
public:
    explicit StorageException(QString message)
        : Error(QStringLiteral("Exception: "), std::move(message))
    {
    }
};

// A database file of the store that cannot be used, found when it is opened: it cannot be
// written, or it is not a database. Text form "Exception: The database file <problem> (<SQLite's
// reason>): <path>"; the statement that failed is never in it (sql() keeps it for the log).
class DatabaseFileException : public StorageException {
public:
    enum class Problem {
        NotWritable, // a read-only file, or a folder where SQLite cannot make its -wal and -shm files
        Damaged,     // not a database, or a damaged one
        Unusable,    // anything else (a full disk, no such folder)
    };
    DatabaseFileException(Problem problem, QString path, QString reason, QString sql = {});
    Problem problem() const { return m_problem; }
    const QString &path() const { return m_path; }
    const QString &sql() const { return m_sql; }

private:
    Problem m_problem;
    QString m_path;
    QString m_sql;
};

// id -> pushed `updatedAt`, in the order the sync service built it.
using SyncStamps = OrderedMap<QString, qint64>;
// kind ("messages", "conversations", "workspaces", ...) -> opaque cloud position.
using SyncCursors = OrderedMap<QString, qint64>;

// The application's local database: three levels of SQLite file in the data directory's
// "databases" folder.
//
//   zolvi_chat_common.db                           users, global settings           (version 3)
//   zolvi_chat_user_<userId>.db                    workspaces, user settings, usage (version 5)
//   zolvi_chat_workspace_<userId>_<workspaceId>.db conversation records, messages   (version 8)
//
// At most one user and one workspace database are open: the current user's and the current
// workspace's. Every statement, and the encryption and decryption of message content, runs on
// the store's worker thread; every operation is a task that completes on the UI thread. The
// store takes no locks: operations interleave wherever they wait, and an operation keeps using
// the database handles it started with even when a switch replaces them meanwhile.
//
// Six snapshot signals tell of changes (users, current user, workspaces, current workspace,
// conversation map, messages); each has a getter for its last value, already the new value when
// the signal is emitted. A listener hears only what is emitted after it connected, so it reads
// the getter first. The messages signal is a bare "messages changed" (an empty list): after init,
// after a user or workspace switch and after a message is written. Nothing decrypts the whole
// workspace unasked; listeners re-read what they show (readMessagesSnapshot() reads it all).
//
// One store per data directory: start-up creates it, calls init() once and stops when that fails.
//
// The implementation is split by area: sqlite_storage.cpp (opening, settings, snapshots),
// sqlite_storage_schema.cpp, sqlite_storage_users.cpp, sqlite_storage_messages.cpp,
// sqlite_storage_usage.cpp, sqlite_storage_sync.cpp and sqlite_storage_keys.cpp.
class SQLiteStorage : public QObject {
    Q_OBJECT
public:
    // The databases live in `dataDirectory`'s "databases" folder; `encryption` holds the users'
    // content keys.
    SQLiteStorage(std::shared_ptr<DataDirectoryService> dataDirectory, std::shared_ptr<EncryptionService> encryption,
                  QObject *parent = nullptr);
    ~SQLiteStorage() override;

    // ---- Lifecycle ----------------------------------------------------------------------------

    // Opens the common database, makes sure a user and a workspace exist, opens the current
    // user's and workspace's databases and emits all six snapshots. Runs only while not
    // initialised. Fails (staying uninitialised) when a database cannot be opened, the data
    // directory is unavailable or a stored id cannot name a database file. A keychain that
    // cannot be used does not fail it: see isEncryptionUnavailable().
    QCoro::Task<> init();
    // Stops every snapshot signal for good and closes the databases. The cached values stay.
    QCoro::Task<> close();
    // What the application's quit does (aboutToQuit): the job the worker runs now finishes,
    // queued ones are dropped, the databases are closed and the worker thread has ended when it
    // returns. The store answers nothing afterwards.
    void stopForQuit();
    bool isInitialized() const { return m_initialized; }

    // ---- Cached reads (never touch a database) -------------------------------------------------

    std::optional<User> getCurrentUser() const { return m_currentUser; }
    // All local users, last accessed first.
    QList<User> getAllUsers() const { return m_usersSnapshot; }
    std::optional<Workspace> getCurrentWorkspace() const { return m_currentWorkspace; }
    // The current user's live workspaces, last accessed first.
    QList<Workspace> getAllWorkspaces() const { return m_workspacesSnapshot; }
    // The current workspace's live conversation records.
    ConversationSnapshot conversations() const { return m_conversationsSnapshot; }

    // The users' content keys, for what works with them beside the store (recovery phrases).
    const std::shared_ptr<EncryptionService> &encryption() const { return m_encryption; }

    // ---- Keychain state -------------------------------------------------------------------------

    // True when the last use of the keychain for the current user's key failed (locked or absent
    // Secret Service). No key is generated and no message is written while it lasts; the
    // messages cannot be read. Cleared by the next key check that reaches the keychain.
    bool isEncryptionUnavailable() const { return m_encryptionError.has_value(); }
    // The failure's text while isEncryptionUnavailable().
    QString encryptionError() const { return m_encryptionError.value_or(QString()); }

    // init() found the current user's key missing from the keychain while the user's databases
    // hold messages encrypted under it. No key is made, no message is written and none can be
    // read until replaceMissingKey(): the user decides first (restoring the keychain keeps them).
    bool isKeyMissing() const { return m_missingKeyUserId.has_value(); }
    // Makes and stores a new key for that user. The old messages stay as they are and read back
    // as undecryptable; a messages event follows. Fails with "Keychain unavailable: ..."
    // when the keychain does not keep the key.
    QCoro::Task<> replaceMissingKey();

    // ---- Global settings (common database) -----------------------------------------------------

    // The JSON-decoded value, the stored text itself when it is not JSON (so "current_user_id"
    // reads as the plain id), or none: no common database, no row, NULL or JSON null.
    QCoro::Task<std::optional<OrderedJson>> getSetting(QString key);
    // Stores the JSON text of `value` under `key`, replacing any row. Fails with
    // "Common database not open".
    QCoro::Task<> setSetting(QString key, OrderedJson value);

    // ---- Users (common database; sqlite_storage_users.cpp) -------------------------------------

    // A new user with a fresh key; not made current. Emits users.
    QCoro::Task<User> createUser(QString username, QString userType = QStringLiteral("standard"));
    // Rewrites the user's row; emits the current user first when it is this user, then users.
    QCoro::Task<> updateUser(User user);
    // Removes a user that is not current, their database files and their key. Emits users.
    QCoro::Task<> deleteUser(QString userId);
    // Makes the user current and opens their databases. Emits current user, workspaces,
    // current workspace, messages (a change event) and conversations.
    QCoro::Task<> switchUser(QString userId);

    // ---- Workspaces (current user's database; sqlite_storage_users.cpp) ------------------------

    // The workspaces snapshot; throws when `userId` is not the current user.
    QList<Workspace> getAllWorkspacesForUser(const QString &userId) const;
    // Each checks that `userId` is the current user, then runs the plain form.
    QCoro::Task<Workspace> createWorkspaceForUser(QString userId, QString name);
    QCoro::Task<> updateWorkspaceForUser(QString userId, Workspace workspace);
    QCoro::Task<> deleteWorkspaceForUser(QString userId, QString workspaceId);
    QCoro::Task<> switchWorkspaceForUser(QString userId, QString workspaceId);

    // Emits workspaces.
    QCoro::Task<Workspace> createWorkspace(QString name);
    // Emits the current workspace first when it is this one, then workspaces.
    QCoro::Task<> updateWorkspace(Workspace workspace);
    // Soft delete of a workspace that is not current; its database file stays. Emits workspaces.
    QCoro::Task<> deleteWorkspace(QString workspaceId);
    // Emits messages (a change event, not awaited), conversations, then the current workspace.
    QCoro::Task<> switchWorkspace(QString workspaceId);

    // ---- Conversations and messages (workspace database; sqlite_storage_messages.cpp) ----------

    QCoro::Task<> putConversation(QString key, std::optional<OrderedJson> value);
    QCoro::Task<> softDeleteConversation(QString key);
    QCoro::Task<> refreshConversationsSnapshot();
    QCoro::Task<QList<Message>> getMessagesForConversation(QString conversationId);
    // Every message row of the current workspace, soft-deleted ones included, oldest first,
    // decrypted on the worker. Fails with "ENCRYPTION VIOLATION: Cannot read messages - ..."
    // while the user's key cannot be had.
    QCoro::Task<QList<Message>> readMessagesSnapshot();
    // Writes the message; with `streaming`, marked as an answer whose stream has not ended yet
    // (the empty answer a turn starts with).
    QCoro::Task<int> addMessage(Message message, bool streaming = false);
    // Rewrites the message as finished.
    QCoro::Task<> updateMessage(Message message);
    QCoro::Task<> softDeleteMessage(QString id);

    // ---- Answers while they stream (sqlite_storage_streaming.cpp) ------------------------------

    // Stores the text so far (content, format and reasoning) of an answer whose row is marked
    // as streaming, so that a crash loses at most what came since. Writes of one row are
    // coalesced on the worker: while one waits there, a newer text replaces it, and the task of
    // the replaced call completes at once. A row that is no longer marked (its finished write
    // came first) or was deleted is left as it is. No messages event: the screen already shows
    // the text. A row still marked when the store opens reads back as truncated.
    QCoro::Task<> saveStreamingProgress(Message answer);
    // Marks a stored answer as streaming again (a continue starts).
    QCoro::Task<> markAnswerStreaming(QString id);

    // ---- Usage and voice sessions (user database; sqlite_storage_usage.cpp) --------------------

    QCoro::Task<> recordUsage(QString model, QString provider, QString source, int tokensIn, int tokensOut);
    QCoro::Task<> recordVoiceSession(std::optional<QString> sttProvider, std::optional<QString> ttsProvider,
                                     double inputSeconds, double outputSeconds);
    // Row maps (column -> value) in column order.
    QCoro::Task<QList<OrderedJson>> getUploadableUsageStats();
    QCoro::Task<QList<OrderedJson>> getUploadableVoiceSessions();
    QCoro::Task<> markUsageStatsUploaded(QList<qint64> ids);
    QCoro::Task<> markVoiceSessionsUploaded(QList<qint64> ids);
    // Held by an uploader from reading the uploadable rows to marking them uploaded, so that two
    // uploaders over this store never send the same rows.
    AsyncMutex &usageUploadLock() { return m_usageUploadLock; }

    // ---- Sync support (sqlite_storage_sync.cpp) ------------------------------------------------

    QCoro::Task<QList<OrderedJson>> getDirtyWorkspaces();
    QCoro::Task<QList<OrderedJson>> getDirtyConversations();
    QCoro::Task<QList<OrderedJson>> getDirtyMessages();
    QCoro::Task<std::optional<OrderedJson>> getWorkspaceSyncData();
    QCoro::Task<> markWorkspacesSyncedIfUnchanged(SyncStamps stamps);
    QCoro::Task<> markConversationsSyncedIfUnchanged(SyncStamps stamps);
    QCoro::Task<> markMessagesSyncedIfUnchanged(SyncStamps stamps);
    QCoro::Task<> applyRemoteWorkspace(OrderedJson row);
    QCoro::Task<> applyRemoteConversation(OrderedJson row);
    QCoro::Task<> applyRemoteMessage(OrderedJson row);
    QCoro::Task<SyncCursors> getSyncCursors();
    QCoro::Task<> saveSyncCursors(SyncCursors cursors);

    // ---- Ids that name database files ----------------------------------------------------------

    // A user or workspace id may become part of a file name only when it matches
    // ^[A-Za-z0-9][A-Za-z0-9_-]{0,127}$ (UUIDs and "<userId>_<uuid>" item ids do).
    static bool isValidStorageId(const QString &id);

    // The clock the store stamps rows with, in milliseconds since the epoch (tests only).
    void setClockForTests(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // How many detached snapshot emissions of this store are still running (tests wait for none
    // before ending). The count outlives the store: an emission started before it went ends after.
    std::shared_ptr<const int> backgroundTasksInFlight() const { return m_backgroundTasks; }

Q_SIGNALS:
    void usersStream(QList<zolvi::User> users);
    void currentUserStream(std::optional<zolvi::User> user);
    void workspacesStream(QList<zolvi::Workspace> workspaces);
    void currentWorkspaceStream(std::optional<zolvi::Workspace> workspace);
    void conversationsStream(zolvi::ConversationSnapshot conversations);
    void messagesStream(QList<zolvi::Message> messages);

    // The keychain failed while the current user's key was needed (see isEncryptionUnavailable).
    void encryptionUnavailable(QString error);
    // A later key check reached the keychain again.
    void encryptionRestored();

private:
    friend class SQLiteStorageTestPeer;

    using DatabasePtr = std::shared_ptr<SqliteDatabase>;

    // ---- Worker ----
    // Runs a job on the worker; throws when the store was destroyed while it ran. Jobs capture
    // values and database pointers, never `this` (see sqlite_worker.h).
    template<typename F>
    auto onWorker(F job) -> QCoro::Task<std::invoke_result_t<F &>>;
    qint64 now() const { return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch(); }

    // ---- Paths and files ----
    // <database directory>/<fileName>; a data directory that is not ready is a StorageException
    // naming the folder, never a fallback elsewhere.
    QCoro::Task<QString> _getDbPath(QString fileName);
    // "zolvi_chat_user_<userId>.db"; an id outside the pattern is refused (StorageException).
    static QString _userDbFileName(const QString &userId);
    // "zolvi_chat_workspace_<userId>_<workspaceId>.db"; both ids checked.
    static QString _workspaceDbFileName(const QString &userId, const QString &workspaceId);
    // Deletes a database file and its -wal, -shm and -journal companions (worker thread). A file
    // outside `databaseDirectory` is refused. Throws FileSystemException when one stays.
    static void deleteDatabaseFiles(const QString &databaseDirectory, const QString &path);

    // ---- Opening ----
    // Opens one of the store's files with its schema and checks that it can be written, so a
    // read-only or damaged file is found when the store opens, not at the first message. A
    // failure is a DatabaseFileException naming the file (worker thread).
    static DatabasePtr openStoreFile(const QString &path, const SqliteDatabase::Schema &schema);
    QCoro::Task<> _openCommonDb();
    // Adds users.userType when the common database lacks it.
    QCoro::Task<> _ensureCommonDbSchema();
    QCoro::Task<> _openUserDb(QString userId);
    QCoro::Task<> _openWorkspaceDb(QString workspaceId);
    // Forgets a handle and lets the worker close it once no running job holds it.
    QCoro::Task<> closeDatabase(DatabasePtr db);
    static SqliteDatabase::Schema commonSchema();
    static SqliteDatabase::Schema userSchema();
    static SqliteDatabase::Schema workspaceSchema();
    // Adds a column the workspace level gained to a file that lacks it (worker thread).
    static void addMissingWorkspaceColumns(SqliteDatabase &db);

    QCoro::Task<> _ensureDefaultUser();
    QCoro::Task<> _loadCurrentUser();
    QCoro::Task<> _ensureCurrentUserKey();
    QCoro::Task<> _ensureDefaultWorkspace();
    QCoro::Task<> _loadCurrentWorkspace();

    // ---- Keys ----
    // userHasKey that records a keychain failure (and rethrows it) and clears the record when
    // the keychain answers.
    QCoro::Task<bool> checkUserHasKey(QString userId);
    // The stored key under which a message may be written, or a failure: a keychain failure
    // (recorded, rethrown) or a StorageException with `refusal` + userId when no key is stored.
    // Message writes call it before encrypting.
    QCoro::Task<ContentKey> requireMessageKey(QString userId, QString refusal);
    // The stored key for reading, or none (no key, or the keychain failed; never generated).
    QCoro::Task<std::optional<ContentKey>> keyForReading(QString userId);
    void noteKeychainFailure(const QString &error);
    void noteKeychainWorking();
    static bool isKeychainFailure(std::exception_ptr error);
    // Generates and stores the user's key, noting whether the keychain works; a keychain
    // failure is recorded and swallowed, any other failure is rethrown.
    QCoro::Task<> generateUserKeyNotingKeychain(QString userId);
    // The same for a user whose key was lost, with the log line that says so.
    QCoro::Task<> generateReplacementKey(QString userId);
    // Whether any workspace database of the user holds content encrypted under a key (a file
    // that cannot be read counts as holding some).
    QCoro::Task<bool> holdsEncryptedMessages(QString userId);

    // ---- Row readers and message content (any thread; run on the worker) ----
    static User _userFromRow(const SqlRow &row);
    static Workspace _workspaceFromRow(const SqlRow &row);
    // A messages row, its content and reasoning decrypted under `key` (none: nothing can be
    // decrypted, ciphertext reads as undecryptable).
    static Message messageFromRow(const SqlRow &row, const std::optional<ContentKey> &key);
    // Runs a query on `messages` and reads every row as above.
    static QList<Message> readMessages(SqliteDatabase &db, const QString &sql, const QList<SqlValue> &params,
                                       const std::optional<ContentKey> &key);
    struct EncryptedColumns {
        QString content;                 // the empty text stays empty
        std::optional<QString> reasoning; // none for none and for the empty text
    };
    static EncryptedColumns encryptMessageColumns(const ContentKey &key, const Message &message);

    // Closes the databases on the worker after the jobs already posted; no signal after it.
    void releaseHandlesOnWorker();

    // ---- Snapshots ----
    QCoro::Task<> _emitUsersSnapshot();
    void _emitCurrentUserSnapshot();
    QCoro::Task<> _emitWorkspacesSnapshot();
    void _emitCurrentWorkspaceSnapshot();
    QCoro::Task<> _emitMessagesSnapshot();
    QCoro::Task<> _emitConversationsSnapshot();
    // Announces the workspace's messages (after a key check) without awaiting it.
    void startMessagesSnapshot();
    static QCoro::Task<> runMessagesSnapshotDetached(QPointer<SQLiteStorage> store, std::shared_ptr<int> inFlight);
    // The bare "messages changed" event: an empty list.
    void sendMessagesChangeSignal();

    // ---- User-level settings (user_settings; worker thread) ----
    static std::optional<QString> readSettingText(SqliteDatabase &db, const QString &table, const QString &key);
    static void writeSettingText(SqliteDatabase &db, const QString &table, const QString &key, const QString &value);
    // The row of `rowsTable` whose id the setting `key` remembers, else its first row, which
    // the setting then remembers; none when the table is empty.
    static std::optional<SqlRow> rememberedOrFirstRow(SqliteDatabase &db, const QString &settingsTable,
                                                      const QString &key, const QString &rowsTable);

    // ---- Checks ----
    void requireCommonDb() const;
    void requireCurrentUserIs(const QString &userId, const char *operation) const;

    const std::shared_ptr<DataDirectoryService> m_dataDirectory;
    std::shared_ptr<EncryptionService> m_encryption;
    SqliteWorker *m_worker;
    DatabasePtr m_commonDb;
    DatabasePtr m_userDb;
    DatabasePtr m_workspaceDb;
    bool m_streamsClosed = false;
    bool m_initialized = false;
    std::optional<User> m_currentUser;
    std::optional<Workspace> m_currentWorkspace;
    ConversationSnapshot m_conversationsSnapshot;
    QList<User> m_usersSnapshot;
    QList<Workspace> m_workspacesSnapshot;
    std::optional<QString> m_encryptionError;
    std::optional<QString> m_missingKeyUserId;
    std::function<qint64()> m_clock;
    AsyncMutex m_usageUploadLock;
    // The streaming answers' writes waiting on the worker, by message id; shared with the jobs.
    struct StreamingSaves;
    std::shared_ptr<StreamingSaves> m_streamingSaves;
    // Counted and uncounted on the UI thread, where the emissions resume.
    std::shared_ptr<int> m_backgroundTasks = std::make_shared<int>(0);
};

// The only implementation of the application's store.
using Storage = SQLiteStorage;

// Logs the statement of a failure that carries one (UI thread): failures reach the user without it.
void logFailedStatement(std::exception_ptr failure);

template<typename F>
auto SQLiteStorage::onWorker(F job) -> QCoro::Task<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    QPointer<SQLiteStorage> self(this);
    auto task = m_worker->run(std::move(job));
    std::exception_ptr failure;
    if constexpr (std::is_void_v<R>) {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logFailedStatement(failure);
            std::rethrow_exception(failure);
        }
        if (!self)
            throw StateError(QStringLiteral("The store was destroyed"));
    } else {
        std::optional<R> result;
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logFailedStatement(failure);
            std::rethrow_exception(failure);
        }
        if (!self)
            throw StateError(QStringLiteral("The store was destroyed"));
        co_return std::move(*result);
    }
}

} // namespace zolvi
