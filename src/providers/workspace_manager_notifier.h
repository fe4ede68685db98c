#pragma once

#include "providers/registry.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <variant>

namespace zolvi {

class SQLiteStorage;

// The status of the last workspace operation: data (done, no value), loading, or error.
using WorkspaceManagerState = registry::AsyncValue<std::monostate>;

// Switches, creates, deletes and renames the current user's workspaces through the store. Each
// operation sets loading, then done, or the error, which it also throws on to the caller so the
// screen can report it. Operations are neither queued nor refused while another runs.
class WorkspaceManagerNotifier : public registry::StateNotifier<WorkspaceManagerState> {
public:
    explicit WorkspaceManagerNotifier(std::shared_ptr<SQLiteStorage> storage, QObject *parent = nullptr);

    QCoro::Task<> switchWorkspace(QString workspaceId);
    QCoro::Task<> createWorkspace(QString name);
    QCoro::Task<> deleteWorkspace(QString workspaceId);
    // Stores the workspace under the new name (it moves to the top of the list). When it is the
    // current workspace, its root folder "/" takes the name too; a failure of that step is
    // ignored.
    QCoro::Task<> renameWorkspace(QString workspaceId, QString newName);

private:
    enum class Operation { Switch, Create, Delete, Rename };
    QCoro::Task<> run(Operation operation, QString workspaceId, QString name);
    static QCoro::Task<> perform(std::shared_ptr<SQLiteStorage> storage, Operation operation, QString userId,
                                 QString workspaceId, QString name);

    std::shared_ptr<SQLiteStorage> m_storage;
};

} // namespace zolvi
