#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class HostedAuthClient;
class SyncService;
struct AuthStateEvent;

// The auth gate: always shows the chat screen, starts the sync service for every hosted-auth
// user that is or becomes signed in, and offers the first-launch dialog once after the first
// frame. Without a hosted-auth client it follows no auth state but still offers the dialog.
class AuthGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")

public:
    // The sync service is looked up when a user signs in, not before.
    using SyncSource = std::function<std::shared_ptr<SyncService>()>;
    // Whether the first-launch dialog is needed; may throw. Without one it is never needed.
    using FirstLaunchCheck = std::function<bool()>;

    AuthGate(std::shared_ptr<HostedAuthClient> client, SyncSource sync, FirstLaunchCheck firstLaunch = {},
             QObject *parent = nullptr);

    std::optional<QString> lastUserId() const { return m_lastUserId; }

    // Called by the view once its first frame is out; the check runs once per gate.
    Q_INVOKABLE void afterFirstFrame();

Q_SIGNALS:
    void firstLaunchDialogRequested();

private:
    void listenToAuthChanges();
    void onAuthState(const AuthStateEvent &event);
    QCoro::Task<> initializeServices(QString userId);

    std::shared_ptr<HostedAuthClient> m_client;
    SyncSource m_sync;
    FirstLaunchCheck m_firstLaunch;
    std::optional<QString> m_lastUserId;
    bool m_firstLaunchChecked = false;
};

} // namespace zolvi
