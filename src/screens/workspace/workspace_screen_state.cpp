/*
 * Offers a view the workspace list, the current workspace and the language by reading them afresh
 * from the registry container at each call. The container arrives through the constructor or with
 * the shell, and attach() subscribes to the providers so that their changes are passed on as
 * changed(). The view's actions each start a task inside guarded(); the task checks its input,
 * waits for the workspace manager and reports a failure through notify(). Results are not written
 * into this object: they become visible when the providers announce them.
 */
#include "screens/workspace/workspace_screen_state.h"

#include "i18n/display_names.h"
#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/user_providers.h"
#include "providers/workspace_manager_notifier.h"
#include "screens/settings/settings_screen_state.h"
#include "screens/settings_providers/provider_screens_context.h"
#include "utils/exceptions.h"

namespace zolvi {

namespace {

// Wraps tasks whose result the callers drop. The parameter keeps the inner task in this
// coroutine's frame until it ends, and the catch stops an exception that nobody would receive.
QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // Reported by the task itself.
    }
}

} // namespace

WorkspaceScreenState::WorkspaceScreenState(QObject *parent)
    : QObject(parent)
{
}

WorkspaceScreenState::WorkspaceScreenState(std::shared_ptr<registry::Container> container, QObject *parent)
    : QObject(parent)
{
    attach(std::move(container));
}

WorkspaceScreenState::~WorkspaceScreenState() = default;

void WorkspaceScreenState::setShell(SettingsScreenState *shell)
{
    // The container can be set only once; later shells are ignored. A null shell or one without a
    // container changes nothing, so a later call can still succeed.
    if (shell == m_shell || !shell || !shell->container() || m_container)
        return;
    m_shell = shell;
    attach(shell->container());
    Q_EMIT shellChanged();
}

void WorkspaceScreenState::attach(std::shared_ptr<registry::Container> container)
{
    m_container = std::move(container);
    if (!m_container)
        return;
    // Each provider is subscribed in its own try block, so one that throws does not keep the
    // others from being followed.
    auto follow = [this](const auto &provider) {
        try {
            m_container->listen(provider, this, [this] { Q_EMIT changed(); });
        } catch (...) {
            // An entry that cannot be built shows as a failed list.
        }
    };
    follow(workspacesProvider);
    follow(currentWorkspaceProvider);
    follow(effectiveLocaleProvider);
    // Announces the first state, since every value read before the container arrived was a
    // fallback.
    Q_EMIT changed();
}

QString WorkspaceScreenState::language() const
{
    // Texts are needed even before attach() or when the locale cannot be read; both cases fall
    // back to "system".
    try {
        return m_container ? m_container->read(effectiveLocaleProvider) : QStringLiteral("system");
    } catch (...) {
        return QStringLiteral("system");
    }
}

QString WorkspaceScreenState::text(const QString &key) const
{
    return i18n::tr(key, language());
}

QVariantMap WorkspaceScreenState::texts() const
{
    return screenTexts({QStringLiteral("workspaces"), QStringLiteral("createNewWorkspace"), QStringLiteral("closeTooltip"),
                        QStringLiteral("noWorkspacesFound"), QStringLiteral("rename"), QStringLiteral("delete"),
                        QStringLiteral("renameProfile"), QStringLiteral("enterProfileName"), QStringLiteral("cancel"),
                        QStringLiteral("create"), QStringLiteral("deleteProfile")},
                       language());
}

QString WorkspaceScreenState::currentWorkspaceId() const
{
    // m_container is not checked here: workspaces(), selectTask() and deleteTask() do so before
    // they call. An empty id means that no current workspace is known.
    try {
        const auto &current = m_container->read(currentWorkspaceProvider);
        // Two levels are tested: the pointer is null while the provider has no value, and the
        // value itself can say that there is no current workspace.
        if (const auto *workspace = current.valueOrNull(); workspace && *workspace)
            return (*workspace)->id();
    } catch (...) {
    }
    return QString();
}

QVariantList WorkspaceScreenState::workspaces() const
{
    QVariantList out;
    if (!m_container)
        return out;
    try {
        const auto &list = m_container->read(workspacesProvider);
        const QList<Workspace> *workspaces = list.valueOrNull();
        if (!workspaces || !list.hasValue())
            return out;
        const QString current = currentWorkspaceId();
        const QString lang = language();
        // The provider's order is kept; deleteTask() relies on it to pick a successor. The test
        // for an empty current id keeps any entry from being marked while the current workspace is
        // unknown.
        for (const Workspace &w : *workspaces) {
            out.append(QVariantMap{{QStringLiteral("id"), w.id()},
                                   {QStringLiteral("name"), w.name()},
                                   {QStringLiteral("displayName"), resolveWorkspaceDisplayName(w, lang)},
                                   {QStringLiteral("isCurrent"), !current.isEmpty() && w.id() == current}});
        }
    } catch (...) {
    }
    return out;
}

bool WorkspaceScreenState::isLoading() const
{
    return providerLoading(m_container.get(), workspacesProvider);
}

QString WorkspaceScreenState::loadError() const
{
    return providerLoadError(m_container.get(), workspacesProvider, language());
}

void WorkspaceScreenState::report(const QString &key, const QString &failure)
{
    Q_EMIT notify(text(key) + QStringLiteral(": ") + failure);
}

// ---- Operations -------------------------------------------------------------------------------------

void WorkspaceScreenState::select(const QString &workspaceId)
{
    guarded(selectTask(workspaceId));
}

QCoro::Task<> WorkspaceScreenState::selectTask(QString workspaceId)
{
    // The container must be tested first, because currentWorkspaceId() uses it unchecked.
    if (!m_container || workspaceId == currentWorkspaceId())
        co_return;
    // The screen may close during the switch. After the wait, members are reached only through
    // this pointer.
    QPointer<WorkspaceScreenState> self(this);
    auto manager = m_container->notifier(workspaceManagerProvider);
    try {
        co_await manager->switchWorkspace(workspaceId);
    } catch (...) {
        if (self)
            self->report(QStringLiteral("errorSwitchingWorkspace"), currentErrorText());
        // Leaves here so that a failed switch does not emit closeRequested and the sheet stays
        // open with its message.
        co_return;
    }
    if (self)
        Q_EMIT self->closeRequested();
}

void WorkspaceScreenState::create(const QString &name)
{
    guarded(createTask(name));
}

QCoro::Task<> WorkspaceScreenState::createTask(QString name)
{
    const QString trimmed = name.trimmed();
    if (!m_container || trimmed.isEmpty())
        co_return;
    QPointer<WorkspaceScreenState> self(this);
    auto manager = m_container->notifier(workspaceManagerProvider);
    try {
        co_await manager->createWorkspace(trimmed);
    } catch (...) {
        if (self)
            self->report(QStringLiteral("errorCreatingWorkspace"), currentErrorText());
    }
}

QString WorkspaceScreenState::renameHint(const QString &storedName) const
{
    // A stored name of only spaces counts as blank and gets the default name as its hint.
    return text(storedName.trimmed().isEmpty() ? QStringLiteral("defaultWorkspaceName") : QStringLiteral("profileName"));
}

void WorkspaceScreenState::rename(const QString &workspaceId, const QString &storedName, const QString &name)
{
    guarded(renameTask(workspaceId, storedName, name));
}

QCoro::Task<> WorkspaceScreenState::renameTask(QString workspaceId, QString storedName, QString name)
{
    const QString trimmed = name.trimmed();
    // Only the new name is trimmed before the comparison. With "Work" stored, typing " Work "
    // changes nothing; with "Work " stored, typing "Work" does rename.
    if (!m_container || trimmed.isEmpty() || trimmed == storedName)
        co_return;
    QPointer<WorkspaceScreenState> self(this);
    auto manager = m_container->notifier(workspaceManagerProvider);
    try {
        co_await manager->renameWorkspace(workspaceId, trimmed);
    } catch (...) {
        if (self)
            self->report(QStringLiteral("errorRenamingWorkspace"), currentErrorText());
    }
}

bool WorkspaceScreenState::canAskToDelete()
{
    // The count comes from workspaces(), which is empty while the list is loading or has failed,
    // so deletion is refused then too.
    if (workspaces().size() > 1)
        return true;
    Q_EMIT notify(text(QStringLiteral("cannotDeleteLastWorkspace")));
    return false;
}

QString WorkspaceScreenState::deleteQuestion(const QString &displayName) const
{
    return text(QStringLiteral("deleteProfileConfirm")) + QStringLiteral(" \"") + displayName + QStringLiteral("\"?");
}

void WorkspaceScreenState::confirmDelete(const QString &workspaceId)
{
    guarded(deleteTask(workspaceId));
}

QCoro::Task<> WorkspaceScreenState::deleteTask(QString workspaceId)
{
    if (!m_container)
        co_return;
    QPointer<WorkspaceScreenState> self(this);
    QString other;
    // Takes the first entry that is not the one to delete: for A, B, C, deleting A finds B and
    // deleting B finds A. The result is used only if the deleted workspace is the current one.
    for (const QVariant &item : workspaces()) {
        const QString id = item.toMap().value(QStringLiteral("id")).toString();
        if (id != workspaceId) {
            other = id;
            break;
        }
    }
    // Determined before any wait, because the switch below changes which workspace is current.
    const bool isCurrent = workspaceId == currentWorkspaceId();
    auto manager = m_container->notifier(workspaceManagerProvider);
    try {
        // The switch comes first, so the current workspace is never the one being deleted. If it
        // throws, the deletion is not reached and the workspace remains.
        if (isCurrent)
            co_await manager->switchWorkspace(other);
        co_await manager->deleteWorkspace(workspaceId);
    } catch (...) {
        if (self)
            self->report(QStringLiteral("errorDeletingWorkspace"), currentErrorText());
    }
}

} // namespace zolvi
