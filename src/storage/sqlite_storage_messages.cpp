// Conversation records and messages of the current workspace's database.
//
// To be written. What the rest of the store offers for it:
// - m_workspaceDb / m_currentUser / m_currentWorkspace, checked at the start of each operation;
// - onWorker(job) for every statement (name the job in a local, capture `db = m_workspaceDb`);
// - requireMessageKey(userId, refusal) before every message write: it refuses while the keychain
//   is unavailable or no key is stored, and gives the stored key;
// - encryptMessageColumns(key, message) on the worker (refuses a message marked undecryptable);
// - keyForReading(userId) and readMessages(db, sql, params, key) for reads, on the worker;
// - _emitConversationsSnapshot() and sendMessagesChangeSignal() for the signals.

#include "storage/sqlite_storage.h"

namespace zolvi {

namespace {

[[noreturn]] void notImplemented()
{
    throw UnsupportedError(QStringLiteral("not implemented yet"));
}

} // namespace

QCoro::Task<> SQLiteStorage::putConversation(QString, std::optional<OrderedJson>)
{
    notImplemented();
    co_return;
}

QCoro::Task<> SQLiteStorage::softDeleteConversation(QString)
{
    notImplemented();
    co_return;
}

QCoro::Task<> SQLiteStorage::refreshConversationsSnapshot()
{
    notImplemented();
    co_return;
}

QCoro::Task<QList<Message>> SQLiteStorage::getMessagesForConversation(QString)
{
    notImplemented();
    co_return {};
}

QCoro::Task<int> SQLiteStorage::addMessage(Message)
{
    notImplemented();
    co_return 0;
}

QCoro::Task<> SQLiteStorage::updateMessage(Message)
{
    notImplemented();
    co_return;
}

QCoro::Task<> SQLiteStorage::softDeleteMessage(QString)
{
    notImplemented();
    co_return;
}

} // namespace zolvi
