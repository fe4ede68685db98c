/*
 * Runs each local-user change as a coroutine that sets the status to loading, awaits the store,
 * then sets done or failed. Every operation takes a guarded pointer to the notifier and its own
 * reference to the store before the first await, so it can finish after the notifier is gone.
 * Create, switch and delete pass errors on, while rename reports them through the status alone.
 */
#include "providers/user_manager_notifier.h"

#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"

#include <QPointer>

namespace zolvi {

namespace {

UserManagerState done()
{
    return UserManagerState::data(std::monostate());
}

// Call this only inside a catch block: outside one std::current_exception() is null and the status
// would carry no error.
UserManagerState failed()
{
    return UserManagerState::error(std::current_exception(), currentErrorText());
}

} // namespace

UserManagerNotifier::UserManagerNotifier(std::shared_ptr<SQLiteStorage> storage, QObject *parent)
    : registry::StateNotifier<UserManagerState>(done(), parent)
    , m_storage(std::move(storage))
{
}

QCoro::Task<> UserManagerNotifier::createUser(QString username, QString userType)
{
    // Becomes null if the notifier is destroyed during the await, so members may be touched
    // afterwards only once it has been checked.
    QPointer<UserManagerNotifier> self(this);
    auto storage = m_storage;
    setState(UserManagerState::loading());
    try {
        co_await storage->createUser(std::move(username), std::move(userType));
    } catch (...) {
        if (self)
            self->setState(failed());
        throw;
    }
    if (self)
        setState(done());
}

QCoro::Task<> UserManagerNotifier::switchUser(QString userId)
{
    QPointer<UserManagerNotifier> self(this);
    auto storage = m_storage;
    setState(UserManagerState::loading());
    try {
        co_await storage->switchUser(std::move(userId));
    } catch (...) {
        if (self)
            self->setState(failed());
        throw;
    }
    if (self)
        setState(done());
}

QCoro::Task<> UserManagerNotifier::deleteUser(QString userId)
{
    QPointer<UserManagerNotifier> self(this);
    auto storage = m_storage;
    setState(UserManagerState::loading());
    try {
        co_await storage->deleteUser(std::move(userId));
    } catch (...) {
        if (self)
            self->setState(failed());
        throw;
    }
    if (self)
        setState(done());
}

QCoro::Task<> UserManagerNotifier::renameUser(QString userId, QString newName)
{
    QPointer<UserManagerNotifier> self(this);
    auto storage = m_storage;
    setState(UserManagerState::loading());
    try {
        // The lookup sits inside the try so that an unknown id ends as a failed status like any
        // store error.
        const QList<User> users = storage->getAllUsers();
        const auto it = std::find_if(users.begin(), users.end(), [&](const User &u) { return u.id() == userId; });
        if (it == users.end())
            throw StateError(QStringLiteral("No element"));
        User renamed = it->copyWith(newName);
        co_await storage->updateUser(std::move(renamed));
    } catch (...) {
        if (self)
            self->setState(failed());
        // Nothing is rethrown here, so a caller that needs the outcome has to look at the status.
        co_return;
    }
    if (self)
        setState(done());
}

} // namespace zolvi
