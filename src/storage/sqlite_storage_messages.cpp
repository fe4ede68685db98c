// Conversation records and messages of the current workspace's database.
//
// Each operation keeps the workspace database it found when it started, even when a switch
// replaces it while the operation waits. Message text is encrypted and decrypted on the worker,
// never on the UI thread.

#include "storage/sqlite_storage.h"

#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

#include <chrono>

namespace zolvi {

namespace {

const QString kWorkspaceNotOpen = QStringLiteral("Workspace database not open");
// Both refusals end in a space because requireMessageKey appends the user id straight to them.
const QString kStoreRefusal = QStringLiteral("ENCRYPTION VIOLATION: Cannot store message - no encryption key for user ");
const QString kUpdateRefusal = QStringLiteral("ENCRYPTION VIOLATION: Cannot update message - no encryption key for user ");

// Total tries, not extra ones: the first insert counts as attempt 1.
constexpr int kPutAttempts = 3;

// Used for log lines alone. A missing value and the literal text "null" come out the same here, so
// a log line cannot tell them apart.
QString textOrNull(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}

// What one message write measured on the worker. A failing statement is handed back instead of
// thrown so that the encryption time is still logged before the failure reaches the caller.
struct WriteTimings {
    // Covers encrypting both columns, content and reasoning, and is filled in before the statement
    // starts.
    qint64 encryptionMs = 0;
    // Set for a failing statement too, as the timer is read after the handler.
    qint64 statementMs = 0;
    // Stays null when the insert succeeded, which is how addMessage tells the two outcomes apart.
    std::exception_ptr statementError;
};

} // namespace

// ---- Conversation records ---------------------------------------------------------------------

QCoro::Task<> SQLiteStorage::putConversation(QString key, std::optional<OrderedJson> value)
{
    if (!m_workspaceDb)
        throw Exception(kWorkspaceNotOpen);
    QPointer<SQLiteStorage> self(this);
    const DatabasePtr db = m_workspaceDb;
    // An absent value stays an empty optional and is stored as SQL NULL, so the later comparison
    // can match NULL against it.
    const std::optional<QString> text = value ? std::optional<QString>(json::dump(*value)) : std::nullopt;
    // Taken once, before the loop, so a retried insert carries the same updatedAt as the first.
    const qint64 stamp = now();
    logLine(QStringLiteral("[SQLiteStorage] putConversation START: key=%1 value=%2 workspace=%3")
                .arg(key, textOrNull(text), m_currentWorkspace ? m_currentWorkspace->id() : QStringLiteral("null")));

    std::exception_ptr lastError;
    bool written = false;
    for (int attempt = 1; attempt <= kPutAttempts && !written; ++attempt) {
        try {
            auto insert = [db, key, text, stamp]() {
                // Replacing by key makes a repeat of the insert harmless when an earlier attempt
                // wrote the row but failed afterwards. Writing deletedAt as NULL also brings back
                // a conversation that had been soft deleted, and isDirty is set on each write.
                db->execute(QStringLiteral("INSERT OR REPLACE INTO conversations (key, value, updatedAt, deletedAt, "
                                           "syncVersion, isDirty) VALUES (?, ?, ?, NULL, 0, 1)"),
                            {key, text, stamp});
            };
            co_await onWorker(std::move(insert));
            logLine(QStringLiteral("[SQLiteStorage] putConversation INSERT COMPLETED: key=%1 (attempt %2)")
                        .arg(key)
                        .arg(attempt));

            // The two optionals keep two cases apart: an empty outer one means no row was found,
            // an empty inner one means the row exists with a NULL value.
            auto readBack = [db, key]() -> std::optional<std::optional<QString>> {
                const auto row = db->queryFirst(QStringLiteral("SELECT value FROM conversations WHERE key = ?"), {key});
                if (!row)
                    return std::nullopt;
                return row->text(QStringLiteral("value"));
            };
            // This wait is inside the try as well, so a read-back that throws repeats the insert,
            // although the insert itself had succeeded.
            const std::optional<std::optional<QString>> stored = co_await onWorker(std::move(readBack));
            if (!stored) {
                logLine(QStringLiteral("[SQLiteStorage] putConversation WARNING: Verification query returned no rows "
                                       "for key=%1 (insert reported success). Proceeding without strict verification.")
                            .arg(key));
            } else if (*stored != text) {
                logLine(QStringLiteral("[SQLiteStorage] putConversation WARNING: value mismatch for key=%1. "
                                       "Expected: %2, Got: %3")
                            .arg(key, textOrNull(text), textOrNull(*stored)));
            } else {
                logLine(QStringLiteral("[SQLiteStorage] putConversation VERIFIED: key=%1").arg(key));
            }
            // Reached after a missing row or a mismatch too: those cases only warn and do not use
            // up another attempt.
            written = true;
        } catch (...) {
            // A destroyed store has nothing left to retry with.
            if (!self)
                throw;
            // Kept beyond the handler so that the caller gets the failure of the last attempt
            // rather than a general one.
            lastError = std::current_exception();
            logLine(QStringLiteral("[SQLiteStorage] putConversation FAILED (attempt %1/%2): %3")
                        .arg(attempt)
                        .arg(kPutAttempts)
                        .arg(currentErrorText()));
        }
        // The pause stands outside the handler because C++ does not allow co_await inside a catch
        // block. It grows with the attempt: 50 ms after the first failure, 100 ms after the
        // second, and none after the third, where the loop ends.
        if (!written && attempt < kPutAttempts) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(50 * attempt));
            if (!self)
                throw StateError(QStringLiteral("The store was destroyed"));
        }
    }
    if (!written) {
        logLine(QStringLiteral("[SQLiteStorage] putConversation FATAL: All %1 attempts failed for key=%2")
                    .arg(kPutAttempts)
                    .arg(key));
        std::rethrow_exception(lastError);
    }
    // Outside the retry loop: an exception from here reaches the caller although the row is
    // already written.
    co_await _emitConversationsSnapshot();
    logLine(QStringLiteral("[SQLiteStorage] putConversation FINISHED: key=%1 (snapshot emitted)").arg(key));
}

// Marks the row instead of removing it. A key that matches no row changes nothing and is not an
// error, and the snapshot is still emitted.
QCoro::Task<> SQLiteStorage::softDeleteConversation(QString key)
{
    if (!m_workspaceDb)
        throw Exception(kWorkspaceNotOpen);
    // The capture is evaluated here, before the wait, so deletedAt and updatedAt get the same
    // time, that of the request rather than of the worker's turn.
    auto job = [db = m_workspaceDb, key, stamp = now()]() {
        db->execute(QStringLiteral("UPDATE conversations SET deletedAt = ?, updatedAt = ?, isDirty = 1 WHERE key = ?"),
                    {stamp, stamp, key});
    };
    co_await onWorker(std::move(job));
    co_await _emitConversationsSnapshot();
}

// Writes nothing; it gives callers the same snapshot that the two writers above end with.
QCoro::Task<> SQLiteStorage::refreshConversationsSnapshot()
{
    co_await _emitConversationsSnapshot();
}

// ---- Messages ---------------------------------------------------------------------------------

QCoro::Task<QList<Message>> SQLiteStorage::getMessagesForConversation(QString conversationId)
{
    if (!m_workspaceDb || !m_currentUser)
        co_return QList<Message>();
    const DatabasePtr db = m_workspaceDb;
    // Copied before the first wait, so the key looked up belongs to the user who was current at
    // the call.
    const QString userId = m_currentUser->id();
    QList<Message> messages;
    try {
        // No key (or a keychain that cannot be read) still reads the conversation: plain rows
        // come back as stored and ciphertext is marked undecryptable.
        const std::optional<ContentKey> key = co_await keyForReading(userId);
        auto job = [db, conversationId, key]() {
            return readMessages(*db,
                                QStringLiteral("SELECT * FROM messages WHERE conversationId = ? AND deletedAt IS NULL "
                                               "ORDER BY timestamp ASC"),
                                {conversationId}, key);
        };
        messages = co_await onWorker(std::move(job));
    } catch (...) {
        logLine(QStringLiteral("[SQLiteStorage] getMessagesForConversation error: ") + currentErrorText());
        co_return QList<Message>();
    }
    co_return messages;
}

// Stores a message under the current user's key, replacing any row with the same id, and signals
// the change once the row is written. It returns 1 on success; every failure is thrown.
QCoro::Task<int> SQLiteStorage::addMessage(Message message, bool streaming)
{
    QElapsedTimer total;
    total.start();
    if (!m_workspaceDb || !m_currentUser)
        throw Exception(kWorkspaceNotOpen);
    const DatabasePtr db = m_workspaceDb;
    const QString userId = m_currentUser->id();

    QElapsedTimer keyCheck;
    keyCheck.start();
    // Must come before the job is built: without a key this throws and no statement runs, so text
    // is not stored unencrypted as a fallback.
    const ContentKey key = co_await requireMessageKey(userId, kStoreRefusal);
    logLine(QStringLiteral("[SQLiteStorage] addMessage: userHasKey check took %1ms").arg(keyCheck.elapsed()));

    auto job = [db, key, message, streaming, stamp = now()]() {
        WriteTimings timings;
        QElapsedTimer timer;
        timer.start();
        // Throws for a message marked undecryptable: nothing is written.
        const EncryptedColumns columns = encryptMessageColumns(key, message);
        // restart() returns the time so far and sets the timer to zero, so the statement's time
        // does not include the encryption.
        timings.encryptionMs = timer.restart();
        try {
            // A replaced row loses its deletedAt mark, so adding a soft-deleted id again makes it
            // visible. The last parameter, streaming, goes into inProgress; updateMessage later
            // sets that column back to 0.
            db->execute(QStringLiteral("INSERT OR REPLACE INTO messages (id, role, content, timestamp, conversationId, "
                                       "modelName, provider, promptTokens, completionTokens, totalTokens, "
                                       "actualTotalCost, contentFormat, reasoningContent, updatedAt, deletedAt, "
                                       "syncVersion, isDirty, inProgress) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 0, 1, ?)"),
                        {message.id, message.role, columns.content, message.timestamp.toMSecsSinceEpoch(),
                         message.conversationId, message.modelName, message.provider, message.promptTokens,
                         message.completionTokens, message.totalTokens, message.actualTotalCost, message.contentFormat,
                         columns.reasoning, stamp, streaming});
        } catch (...) {
            timings.statementError = std::current_exception();
        }
        // Time on the worker only. Waiting for the worker shows up in the TOTAL line, which can
        // therefore exceed the sum of the parts.
        timings.statementMs = timer.elapsed();
        return timings;
    };
    const WriteTimings timings = co_await onWorker(std::move(job));
    logLine(QStringLiteral("[SQLiteStorage] addMessage: encryption took %1ms (content length: %2)")
                .arg(timings.encryptionMs)
                .arg(message.content.size()));
    // Rethrown before the change signal, so listeners are not told of a row that was not written.
    if (timings.statementError) {
        logFailedStatement(timings.statementError);
        std::rethrow_exception(timings.statementError);
    }
    logLine(QStringLiteral("[SQLiteStorage] addMessage: db.insert took %1ms").arg(timings.statementMs));
    sendMessagesChangeSignal();
    logLine(QStringLiteral("[SQLiteStorage] addMessage: TOTAL took %1ms").arg(total.elapsed()));
    co_return 1;
}

// Rewrites an existing row under the current user's key and ends its streaming state. An id with
// no row updates nothing and raises no error, as no row count is checked. deletedAt is left out of
// the statement, so a soft-deleted message stays deleted.
QCoro::Task<> SQLiteStorage::updateMessage(Message message)
{
    if (!m_workspaceDb || !m_currentUser)
        throw Exception(kWorkspaceNotOpen);
    const DatabasePtr db = m_workspaceDb;
    const QString userId = m_currentUser->id();
    // Requires a key just as adding does, but with its own refusal text, so the error names the
    // operation that failed.
    const ContentKey key = co_await requireMessageKey(userId, kUpdateRefusal);
    auto job = [db, key, message, stamp = now()]() {
        // Throws for a message marked undecryptable: its stored ciphertext stays as it is.
        const EncryptedColumns columns = encryptMessageColumns(key, message);
        db->execute(QStringLiteral("UPDATE messages SET role = ?, content = ?, timestamp = ?, conversationId = ?, "
                                   "modelName = ?, provider = ?, promptTokens = ?, completionTokens = ?, totalTokens = ?, "
                                   "actualTotalCost = ?, contentFormat = ?, reasoningContent = ?, updatedAt = ?, "
                                   "isDirty = 1, inProgress = 0 WHERE id = ?"),
                    {message.role, columns.content, message.timestamp.toMSecsSinceEpoch(), message.conversationId,
                     message.modelName, message.provider, message.promptTokens, message.completionTokens,
                     message.totalTokens, message.actualTotalCost, message.contentFormat, columns.reasoning, stamp,
                     message.id});
    };
    co_await onWorker(std::move(job));
    sendMessagesChangeSignal();
}

// Needs an open workspace but no user or key, since the text columns are not touched: the row
// keeps its ciphertext and merely drops out of getMessagesForConversation, which filters on
// deletedAt.
QCoro::Task<> SQLiteStorage::softDeleteMessage(QString id)
{
    if (!m_workspaceDb)
        throw Exception(kWorkspaceNotOpen);
    auto job = [db = m_workspaceDb, id, stamp = now()]() {
        db->execute(QStringLiteral("UPDATE messages SET deletedAt = ?, updatedAt = ?, isDirty = 1 WHERE id = ?"),
                    {stamp, stamp, id});
    };
    co_await onWorker(std::move(job));
}

} // namespace zolvi
