/*
 * Sends all four workspace operations through one coroutine that publishes the status, finds the
 * current user and hands the work to a static worker. The worker gets the store and all its
 * arguments by value and never touches the notifier, so it can finish after the notifier is
 * destroyed. Switch, create and delete are single store calls. Rename first has to find or build
 * the record, then may also update the root folder's label.
 */
#include "providers/workspace_manager_notifier.h"

#include "models/conversation_record.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"

#include <QPointer>

namespace zolvi {

namespace {

WorkspaceManagerState done()
{
    return WorkspaceManagerState::data(std::monostate());
}

} // namespace

WorkspaceManagerNotifier::WorkspaceManagerNotifier(std::shared_ptr<SQLiteStorage> storage, QObject *parent)
    : registry::StateNotifier<WorkspaceManagerState>(done(), parent)
    , m_storage(std::move(storage))
{
}

QCoro::Task<> WorkspaceManagerNotifier::switchWorkspace(QString workspaceId)
{
    return run(Operation::Switch, std::move(workspaceId), QString());
}

QCoro::Task<> WorkspaceManagerNotifier::createWorkspace(QString name)
{
    return run(Operation::Create, QString(), std::move(name));
}

QCoro::Task<> WorkspaceManagerNotifier::deleteWorkspace(QString workspaceId)
{
    return run(Operation::Delete, std::move(workspaceId), QString());
}

QCoro::Task<> WorkspaceManagerNotifier::renameWorkspace(QString workspaceId, QString newName)
{
    return run(Operation::Rename, std::move(workspaceId), std::move(newName));
}

// Arguments are taken by value because the coroutine outlives the call of the thin wrappers that
// start it. An operation leaves the unused one empty.
QCoro::Task<> WorkspaceManagerNotifier::run(Operation operation, QString workspaceId, QString name)
{
    QPointer<WorkspaceManagerNotifier> self(this);
    auto storage = m_storage;
    setState(WorkspaceManagerState::loading());
    std::exception_ptr failure;
    QString failureText;
    try {
        // The user is fixed here, before any await, so a user switch midway does not redirect the
        // operation to someone else's workspaces.
        const std::optional<User> user = storage->getCurrentUser();
        if (!user || user->id().isEmpty()) {
            // Indexed by the enum's value, so the order must match Operation: Rename is 3 and
            // gives "cannot rename workspace".
            static const char *const verbs[] = {"switch", "create", "delete", "rename"};
            throw Exception(QStringLiteral("No current user active; cannot %1 workspace")
                                .arg(QLatin1String(verbs[int(operation)])));
        }
        co_await perform(storage, operation, user->id(), std::move(workspaceId), std::move(name));
    } catch (...) {
        failure = std::current_exception();
        failureText = currentErrorText();
    }
    // The status is set before the rethrow, so a caller that catches the error already finds it
    // there, provided the notifier still exists.
    if (self)
        self->setState(failure ? WorkspaceManagerState::error(failure, failureText) : done());
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> WorkspaceManagerNotifier::perform(std::shared_ptr<SQLiteStorage> storage, Operation operation,
                                                QString userId, QString workspaceId, QString name)
{
    switch (operation) {
    case Operation::Switch:
        co_await storage->switchWorkspaceForUser(userId, workspaceId);
        co_return;
    case Operation::Create:
        co_await storage->createWorkspaceForUser(userId, name);
        co_return;
    case Operation::Delete:
        co_await storage->deleteWorkspaceForUser(userId, workspaceId);
        co_return;
    case Operation::Rename:
        break;
    }

    const QDateTime now = QDateTime::currentDateTime();
    std::optional<Workspace> target;
    // A failed lookup is treated like a workspace that was not found, and the fallbacks below take
    // over.
    try {
        for (const auto &w : storage->getAllWorkspacesForUser(userId)) {
            if (w.id() == workspaceId) {
                target = w;
                break;
            }
        }
    } catch (...) {
    }
    if (!target) {
        const auto current = storage->getCurrentWorkspace();
        // The current workspace stands in only if both its id and its owner match. Otherwise a
        // bare record is built from the arguments, with both times set to now.
        if (current && current->id() == workspaceId && current->userId() == userId)
            target = current;
        else
            target = Workspace(workspaceId, name, userId, now, now);
    }
    Workspace renamed = target->copyWith({.lastAccessedAt = now, .name = name});
    co_await storage->updateWorkspaceForUser(userId, renamed);

    // Read again after the await, since the current workspace may have changed meanwhile. The
    // conversation calls below name no workspace, so the label is written only while the renamed
    // one is current.
    const auto current = storage->getCurrentWorkspace();
    if (!current || current->id() != workspaceId)
        co_return;
    try {
        // Starts from the stored root record so its other fields survive: {"label":"Old","x":1}
        // renamed to "New" becomes {"label":"New","x":1}. The record may be an object or a string
        // of JSON; anything else, or none, leaves an object with just the label.
        OrderedJson root = OrderedJson::object();
        const ConversationSnapshot conversations = storage->conversations();
        if (conversations) {
            if (const OrderedJson *stored = conversations->find(conversation_record::kRootKey)) {
                if (stored->is_object())
                    root = *stored;
                else if (stored->is_string()) {
                    const auto decoded = json::tryParse(QString::fromStdString(stored->get<std::string>()));
                    if (decoded && decoded->is_object())
                        root = *decoded;
                }
            }
        }
        root["label"] = name.toStdString();
        co_await storage->putConversation(conversation_record::kRootKey, root);
    } catch (...) {
        // The rename itself is stored; the root folder's label is a convenience.
    }
}

} // namespace zolvi
