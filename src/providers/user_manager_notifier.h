#pragma once

#include "providers/registry.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <variant>

namespace zolvi {

class SQLiteStorage;

// The status of the last local-user operation: data (done, no value), loading, or error.
using UserManagerState = registry::AsyncValue<std::monostate>;

// Creates, switches, deletes and renames local users through the store, publishing the status of
// each operation (loading, then done or failed). Starts done. Operations are neither queued nor
// refused while another runs: the status shows whichever finished last.
class UserManagerNotifier : public registry::StateNotifier<UserManagerState> {
public:
    explicit UserManagerNotifier(std::shared_ptr<SQLiteStorage> storage, QObject *parent = nullptr);

    // A failure of these three sets the status to failed and is thrown on to the caller.
    QCoro::Task<> createUser(QString username, QString userType);
    QCoro::Task<> switchUser(QString userId);
    QCoro::Task<> deleteUser(QString userId);
    // Stores the cached user with that id under the new name. A failure (no such user among the
    // store's cached users included) only sets the status to failed; the task completes normally.
    QCoro::Task<> renameUser(QString userId, QString newName);

private:
    std::shared_ptr<SQLiteStorage> m_storage;
};

} // namespace zolvi
