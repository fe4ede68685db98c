// What the sync service needs of the store: dirty rows, confirmations, remote rows, cursors.
//
// To be written. Notes for it:
// - a remote workspace delete removes that workspace's database file only through
//   _workspaceDbFileName (which refuses ids that cannot name a file), _getDbPath and
//   deleteDatabaseFiles (which also removes the -wal/-shm companions and refuses paths outside
//   the databases folder), and never the file of the workspace that is open;
// - sync cursors live in user_settings: readSettingText / writeSettingText on the worker;
// - after a remote message is applied, sendMessagesChangeSignal(); after a remote conversation,
//   _emitConversationsSnapshot(); after a remote workspace, _emitWorkspacesSnapshot().

#include "storage/sqlite_storage.h"

namespace zolvi {

namespace {

[[noreturn]] void notImplemented()
{
    throw UnsupportedError(QStringLiteral("not implemented yet"));
}

} // namespace

QCoro::Task<QList<OrderedJson>> SQLiteStorage::getDirtyWorkspaces()
{
    notImplemented();
    co_return {};
}

QCoro::Task<QList<OrderedJson>> SQLiteStorage::getDirtyConversations()
{
    notImplemented();
    co_return {};
}

QCoro::Task<QList<OrderedJson>> SQLiteStorage::getDirtyMessages()
{
    notImplemented();
    co_return {};
}

QCoro::Task<std::optional<OrderedJson>> SQLiteStorage::getWorkspaceSyncData()
{
    notImplemented();
    co_return std::nullopt;
}

QCoro::Task<> SQLiteStorage::markWorkspacesSyncedIfUnchanged(SyncStamps)
{
    notImplemented();
    co_return;
}

QCoro::Task<> SQLiteStorage::markConversationsSyncedIfUnchanged(SyncStamps)
{
    notImplemented();
    co_return;
}

QCoro::Task<> SQLiteStorage::markMessagesSyncedIfUnchanged(SyncStamps)
{
    notImplemented();
    co_return;
}

QCoro::Task<> SQLiteStorage::applyRemoteWorkspace(OrderedJson)
{
    notImplemented();
    co_return;
}

QCoro::Task<> SQLiteStorage::applyRemoteConversation(OrderedJson)
{
    notImplemented();
    co_return;
}

QCoro::Task<> SQLiteStorage::applyRemoteMessage(OrderedJson)
{
    notImplemented();
    co_return;
}

QCoro::Task<SyncCursors> SQLiteStorage::getSyncCursors()
{
    notImplemented();
    co_return {};
}

QCoro::Task<> SQLiteStorage::saveSyncCursors(SyncCursors)
{
    notImplemented();
    co_return;
}

} // namespace zolvi
