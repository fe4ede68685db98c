/*
 * Follows the hosted sign-in state and starts the sync service when the signed-in user changes,
 * using the last user id to tell a new user from a repeated event. Separately, it runs the
 * first-launch check a single time and signals when the dialog is needed.
 */
#include "screens/auth_gate.h"

#include "services/cloud/hosted_auth_client.h"
#include "services/cloud/sync_service.h"
#include "utils/log.h"

namespace zolvi {

AuthGate::AuthGate(std::shared_ptr<HostedAuthClient> client, SyncSource sync, FirstLaunchCheck firstLaunch,
                   QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
    , m_sync(std::move(sync))
    , m_firstLaunch(std::move(firstLaunch))
{
    listenToAuthChanges();
}

void AuthGate::listenToAuthChanges()
{
    if (!m_client)
        return;
    m_client->subscribe(this, [this](const AuthStateEvent &event) { onAuthState(event); });
    // Picks up a user who was signed in before the subscription. The id test skips this if an
    // event has already set it, so the services do not start twice.
    const std::optional<HostedSession> session = m_client->currentSession();
    if (session && !m_lastUserId) {
        m_lastUserId = session->user.id;
        initializeServices(session->user.id);
    }
}

void AuthGate::onAuthState(const AuthStateEvent &event)
{
    if (event.session) {
        const QString id = event.session->user.id;
        if (m_lastUserId != id) {
            m_lastUserId = id;
            initializeServices(id);
        }
        return;
    }
    // Forgetting the id on sign-out lets the same user start the services again at the next
    // sign-in.
    m_lastUserId.reset();
}

// Callers drop the task, so failures end here in the log. The id is taken by value because the
// coroutine may outlive the caller's string.
QCoro::Task<> AuthGate::initializeServices(QString userId)
{
    logLine(QStringLiteral("[AuthWrapper] Initializing services for user: ") + userId);
    QString failure;
    try {
        std::shared_ptr<SyncService> sync = m_sync ? m_sync() : nullptr;
        if (!sync)
            throw std::runtime_error("no sync service");
        co_await sync->initialize();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        logLine(QStringLiteral("[AuthWrapper] Error initializing sync service: ") + failure);
}

void AuthGate::afterFirstFrame()
{
    if (m_firstLaunchChecked)
        return;
    // Set before the check runs, so a check that throws is not tried again.
    m_firstLaunchChecked = true;
    bool needed = false;
    try {
        needed = m_firstLaunch && m_firstLaunch();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[AuthWrapper] First-launch check failed: ") + QString::fromUtf8(e.what()));
        return;
    }
    if (needed)
        Q_EMIT firstLaunchDialogRequested();
}

} // namespace zolvi
