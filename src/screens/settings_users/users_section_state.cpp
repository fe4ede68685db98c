/*
 * Presents the list of local users with their cloud links and carries out switching, creating,
 * renaming and deleting. setShell() takes the registry once and attach() follows the providers;
 * each change emits changed() and most also start refreshLinks(), which fills m_labels in the
 * background. users() joins the current list with those labels on reading. The operations go
 * through the user manager and send failures to notify(), checking a QPointer first because the
 * section can close while they wait.
 */
#include "screens/settings_users/users_section_state.h"

#include "i18n/display_names.h"
#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "providers/user_providers.h"
#include "screens/settings_providers/provider_screens_context.h"
#include "services/cloud/hosted_sign_in_service.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

const QStringList kTextKeys{
    QStringLiteral("createNewUser"),     QStringLiteral("createOpenClawUser"), QStringLiteral("connectSubscribedUser"),
    QStringLiteral("enterUserName"),     QStringLiteral("renameUser"),         QStringLiteral("deleteUser"),
    QStringLiteral("linkToCloudAccount"), QStringLiteral("linkedToCloud"),     QStringLiteral("openClawSettings"),
    QStringLiteral("rename"),            QStringLiteral("delete"),             QStringLiteral("cancel"),
    QStringLiteral("create"),
};

} // namespace

UsersSectionLinks UsersSectionLinks::fromRegistry(registry::Container &container)
{
    // Both links get harmless defaults first, so callers can use them when the services are
    // unavailable: no user is linked and nobody is signed in.
    UsersSectionLinks links;
    links.linkedAccountOf = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    links.signedInUser = [] { return std::optional<HostedUser>(); };
    std::shared_ptr<HostedAuthClient> client;
    std::shared_ptr<SQLiteStorage> storage;
    try {
        // Storage is read before the client on purpose: if only the client fails, storage is
        // already set and the links can still be looked up.
        storage = container.read(storageProvider);
        client = container.read(hostedAuthClientProvider);
    } catch (...) {
        logLine(QStringLiteral("[Settings] Cloud links unavailable: ") + currentErrorText());
    }
    if (!storage)
        return links;
    // The mapping lives in the store; only the signed-in account needs the hosted-auth client.
    HostedSignInService::Dependencies deps;
    // The cast gives null when the client is missing or of another type, and the service is then
    // built without one.
    deps.client = std::dynamic_pointer_cast<HostedAuthRestClient>(client);
    deps.storage = storage;
    auto service = std::make_shared<HostedSignInService>(std::move(deps));
    links.linkedAccountOf = [service](QString localUserId) -> QCoro::Task<std::optional<QString>> {
        // The service is kept alive by this frame's copy until the lookup ends.
        std::shared_ptr<HostedSignInService> keep = service;
        std::optional<QString> id = co_await keep->getLinkedSupabaseUid(localUserId);
        co_return id;
    };
    if (client) {
        // The session is asked for at each call and not stored, so a later sign-in or sign-out is
        // seen at the next refresh.
        links.signedInUser = [client] {
            const std::optional<HostedSession> session = client->currentSession();
            return session ? std::optional<HostedUser>(session->user) : std::nullopt;
        };
    }
    return links;
}

UsersSectionState::UsersSectionState(QObject *parent)
    : QObject(parent)
{
}

UsersSectionState::UsersSectionState(SettingsScreenState *shell, UsersSectionLinks links, QObject *parent)
    : QObject(parent)
    , m_links(std::move(links))
    , m_linksGiven(true)
{
    setShell(shell);
}

UsersSectionState::~UsersSectionState() = default;

void UsersSectionState::setShell(SettingsScreenState *shell)
{
    // Once a container has been taken, later shells are ignored, even after the first shell has
    // been destroyed and m_shell has become null.
    if (shell == m_shell || !shell || !shell->container() || m_container)
        return;
    m_shell = shell;
    m_container = shell->container();
    // Links handed to the constructor take precedence over the registry's.
    if (!m_linksGiven)
        m_links = UsersSectionLinks::fromRegistry(*m_container);
    attach();
    Q_EMIT shellChanged();
}

void UsersSectionState::attach()
{
    // Each provider is followed in its own try block, so one that fails does not stop the others
    // from being followed. changed() goes out before the lookups begin, so the list updates at
    // once and the labels come later.
    const auto follow = [this](const auto &provider, bool relink) {
        try {
            m_container->listen(provider, this, [this, relink] {
                Q_EMIT changed();
                if (relink)
                    refreshLinks();
            });
        } catch (...) {
            // An entry that cannot be built shows as a failed list.
        }
    };
    follow(usersProvider, true);
    follow(currentUserProvider, true);
    follow(enableCloudProvider, true);
    // The OpenClaw switch has no influence on the account labels, so it needs no new lookup.
    follow(enableOpenClawProvider, false);
    // The labels store the translated "linkedToCloud" text, so a new language needs fresh lookups
    // and not just a repaint.
    connect(m_shell, &SettingsScreenState::languageChanged, this, [this] {
        Q_EMIT changed();
        refreshLinks();
    });
    connect(m_shell, &SettingsScreenState::rightToLeftChanged, this, &UsersSectionState::changed);
    Q_EMIT changed();
    refreshLinks();
}

void UsersSectionState::run(QCoro::Task<> task)
{
    // The task is moved into a parameter so that the coroutine frame owns it until it ends. A
    // capture would be lost with the temporary lambda.
    [](QCoro::Task<> t) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            // Each task reports its own failures.
        }
    }(std::move(task));
}

QString UsersSectionState::language() const
{
    return m_shell ? m_shell->language() : QStringLiteral("system");
}

QString UsersSectionState::text(const QString &key) const
{
    return i18n::tr(key, language());
}

QVariantMap UsersSectionState::texts() const
{
    return screenTexts(kTextKeys, language());
}

bool UsersSectionState::cloudEnabled() const
{
    return m_shell && m_shell->cloudEnabled();
}

bool UsersSectionState::openClawEnabled() const
{
    return m_shell && m_shell->openClawEnabled();
}

bool UsersSectionState::rightToLeft() const
{
    return m_shell && m_shell->rightToLeft();
}

QList<User> UsersSectionState::listedUsers() const
{
    if (!m_container)
        return {};
    try {
        // Loading, a failed list and a read that throws all give an empty list here; isLoading()
        // and loadError() are what tell them apart for the view.
        const auto &list = m_container->read(usersProvider);
        if (const QList<User> *users = list.valueOrNull(); users && list.hasValue())
            return *users;
    } catch (...) {
    }
    return {};
}

QString UsersSectionState::currentUserId() const
{
    if (!m_container)
        return QString();
    try {
        const auto &current = m_container->read(currentUserProvider);
        // There are two levels to check: the provider may have no value yet, or its value may be
        // that there is no user. Both give an empty id.
        if (const auto *user = current.valueOrNull(); user && *user)
            return (*user)->id();
    } catch (...) {
    }
    return QString();
}

QVariantList UsersSectionState::users() const
{
    QVariantList out;
    const QString current = currentUserId();
    const QString lang = language();
    const bool cloud = cloudEnabled();
    for (const User &u : listedUsers()) {
        // Being present in m_labels is what marks a user as linked. With the cloud switch off the
        // entry may still exist, so the switch is applied again to both fields below.
        const auto label = m_labels.constFind(u.id());
        const bool linked = label != m_labels.cend();
        out.append(QVariantMap{{QStringLiteral("id"), u.id()},
                               {QStringLiteral("name"), u.username()},
                               {QStringLiteral("displayName"), resolveUserDisplayName(u, lang)},
                               {QStringLiteral("isCurrent"), !current.isEmpty() && u.id() == current},
                               {QStringLiteral("isOpenClaw"), u.isOpenClaw()},
                               // Without the cloud switch nothing about accounts is shown.
                               {QStringLiteral("linked"), cloud && linked},
                               {QStringLiteral("label"), cloud && linked ? *label : QString()}});
    }
    return out;
}

bool UsersSectionState::isLoading() const
{
    return providerLoading(m_container.get(), usersProvider);
}

QString UsersSectionState::loadError() const
{
    return providerLoadError(m_container.get(), usersProvider, language());
}

bool UsersSectionState::canDelete() const
{
    // The last remaining user cannot be offered for deletion. While the list is loading or has
    // failed it counts as empty, so the answer is no then too.
    return listedUsers().size() > 1;
}

void UsersSectionState::reportError(const QString &failure)
{
    Q_EMIT notify(errorWithDetails(failure, language()));
}

QCoro::Task<> UsersSectionState::refreshLinks()
{
    QPointer<UsersSectionState> self(this);
    // Each run takes the next number, and a run that finds a higher one after a wait gives up. If
    // run 1 is waiting when a provider change starts run 2, run 1 wakes, sees 2 instead of 1 and
    // leaves m_labels to run 2.
    const int generation = ++m_linksGeneration;
    const QList<User> users = listedUsers();
    // The callable and the other inputs are copied before the first wait. The lookup's captures
    // then outlive the section, and all users are judged against the same account and language.
    const auto lookup = m_links.linkedAccountOf;
    const std::optional<HostedUser> signedIn = m_links.signedInUser ? m_links.signedInUser() : std::nullopt;
    const QString fallback = text(QStringLiteral("linkedToCloud"));
    QHash<QString, QString> labels;
    for (const User &u : users) {
        if (!lookup)
            break;
        std::optional<QString> hostedId;
        try {
            hostedId = co_await lookup(u.id());
        } catch (...) {
            // A failed lookup leaves that user unlinked.
        }
        if (!self || generation != self->m_linksGeneration)
            co_return;
        if (!hostedId)
            continue;
        // Only the signed-in account's own user shows its address; without one it looks unlinked.
        if (signedIn && signedIn->id == *hostedId) {
            if (signedIn->email)
                labels.insert(u.id(), *signedIn->email);
        } else {
            labels.insert(u.id(), fallback);
        }
    }
    // Labels are built from scratch, so users who were removed or unlinked drop out here. An
    // unchanged result ends without a signal, which spares the view a pointless rebuild.
    if (!self || generation != m_linksGeneration || labels == m_labels)
        co_return;
    m_labels = std::move(labels);
    Q_EMIT changed();
}

// ---- Operations -------------------------------------------------------------------------------------

QCoro::Task<> UsersSectionState::selectTask(QString userId)
{
    // Choosing the user who is already current does nothing, so no switch is started for it.
    if (!m_container || userId == currentUserId())
        co_return;
    QPointer<UsersSectionState> self(this);
    auto manager = m_container->notifier(userManagerProvider);
    try {
        co_await manager->switchUser(userId);
    } catch (...) {
        if (self)
            Q_EMIT self->notify(i18n::tr(QStringLiteral("errorSwitchingUser"), language(),
                                         {{QStringLiteral("error"), currentErrorText()}}));
    }
}

QString UsersSectionState::createTitle(const QString &userType) const
{
    return text(userType == QLatin1String(User::kOpenClawType) ? QStringLiteral("createOpenClawUser")
                                                                : QStringLiteral("createNewUser"));
}

QCoro::Task<> UsersSectionState::createTask(QString name, QString userType)
{
    // Surrounding spaces are dropped, so "  Lab " is created as "Lab"; a name of spaces only is
    // ignored without a message.
    const QString trimmed = name.trimmed();
    if (!m_container || trimmed.isEmpty())
        co_return;
    // Any type other than the OpenClaw one becomes the standard type, so an unknown text from the
    // view is not passed on to the manager.
    const QString type = userType == QLatin1String(User::kOpenClawType) ? userType : QString::fromLatin1(User::kStandardType);
    QPointer<UsersSectionState> self(this);
    auto manager = m_container->notifier(userManagerProvider);
    try {
        co_await manager->createUser(trimmed, type);
    } catch (...) {
        if (self)
            self->reportError(currentErrorText());
    }
}

QString UsersSectionState::renameHint(const QString &storedName) const
{
    return text(storedName.trimmed().isEmpty() ? QStringLiteral("defaultUserName") : QStringLiteral("userName"));
}

QCoro::Task<> UsersSectionState::renameTask(QString userId, QString storedName, QString name)
{
    const QString trimmed = name.trimmed();
    // The new name is trimmed but the stored one is not. Entering "Lab" for a stored "Lab" does
    // nothing, while for a stored " Lab" it goes through and removes the space. A blank entry is
    // ignored, so a name cannot be cleared this way.
    if (!m_container || trimmed.isEmpty() || trimmed == storedName)
        co_return;
    QPointer<UsersSectionState> self(this);
    auto manager = m_container->notifier(userManagerProvider);
    // The manager keeps a failed rename in its status instead of throwing; it is shown like
    // every other failure of this section.
    co_await manager->renameUser(userId, trimmed);
    if (self && manager->state().hasError())
        self->reportError(manager->state().errorText());
}

QString UsersSectionState::deleteQuestion(const QString &displayName) const
{
    // The parts join to the question, the quoted name, a question mark, a blank line and the
    // warning. The quotes and the question mark are added here, so the translation should not
    // bring its own.
    return text(QStringLiteral("deleteUserConfirm")) + QStringLiteral(" \"") + displayName + QStringLiteral("\"?\n\n")
        + text(QStringLiteral("deleteUserWarning"));
}

QCoro::Task<> UsersSectionState::deleteTask(QString userId)
{
    if (!m_container)
        co_return;
    QPointer<UsersSectionState> self(this);
    auto manager = m_container->notifier(userManagerProvider);
    try {
        co_await manager->deleteUser(userId);
    } catch (...) {
        if (self)
            self->reportError(currentErrorText());
    }
}

void UsersSectionState::link(const QString &userId)
{
    if (m_shell && cloudEnabled())
        m_shell->openSignInToLink(userId);
}

QCoro::Task<> UsersSectionState::openClawSettingsTask(QString userId)
{
    if (!m_container || !m_shell)
        co_return;
    QPointer<UsersSectionState> self(this);
    // Copied to a local because m_shell belongs to this object, which may be gone after the
    // switch. The page still opens then, provided the screen itself is alive.
    QPointer<SettingsScreenState> shell = m_shell;
    try {
        // openUserBinding() takes no user id, so the chosen user has to be made current first. If
        // the switch fails the page stays closed, since it would otherwise open with another user
        // current.
        if (userId != currentUserId()) {
            auto manager = m_container->notifier(userManagerProvider);
            co_await manager->switchUser(userId);
        }
    } catch (...) {
        if (self)
            self->reportError(currentErrorText());
        co_return;
    }
    if (shell)
        shell->openUserBinding();
}

void UsersSectionState::connectSubscribedUser()
{
    // Only asks the view for the phrase; the entered text comes back through connectWithPhrase().
    if (cloudEnabled())
        Q_EMIT recoveryPhraseEntryRequested();
}

void UsersSectionState::connectWithPhrase(const QString &phrase)
{
    // The cloud switch is tested again because it may have been turned off while the entry was
    // open. Trimming serves only the test for blank input: the phrase is passed on exactly as
    // entered.
    if (m_shell && cloudEnabled() && !phrase.trimmed().isEmpty())
        m_shell->openSignInToConnect(phrase);
}

} // namespace zolvi
