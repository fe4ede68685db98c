#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

// A user of the hosted authentication service.
struct HostedUser {
    QString id;
    std::optional<QString> email;
};

// A signed-in session. The access token is a credential: never log it.
struct HostedSession {
    QString accessToken;
    HostedUser user;
};

// One event of the auth-state stream: what happened ("initialSession", "signedIn",
// "signedOut", "tokenRefreshed") and the session after it, none when signed out.
struct AuthStateEvent {
    QString event;
    std::optional<HostedSession> session;
};

// The client of the hosted authentication service as start-up and the auth gate use it: the
// current session, the auth-state stream and sign-out. The sign-in operations belong to the
// account screens. Lives on the UI thread.
class HostedAuthClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<HostedSession> currentSession() const = 0;
    // Ends the session on this device.
    virtual QCoro::Task<> signOut() = 0;

    // Calls `listener` for every auth-state event until `context` is destroyed. The latest
    // event is replayed to the new listener on a later turn of the event loop, never during
    // this call.
    QMetaObject::Connection subscribe(QObject *context, std::function<void(const AuthStateEvent &)> listener);

Q_SIGNALS:
    void authStateChanged(const zolvi::AuthStateEvent &event);

protected:
    // Keeps the event as the latest and tells the listeners.
    void publish(AuthStateEvent event);

private:
    AuthStateEvent m_latest{QStringLiteral("initialSession"), std::nullopt};
};

// The client in use while no hosted-auth service is configured: always signed out.
class SignedOutAuthClient : public HostedAuthClient {
    Q_OBJECT
public:
    using HostedAuthClient::HostedAuthClient;
    std::optional<HostedSession> currentSession() const override { return std::nullopt; }
    QCoro::Task<> signOut() override;
};

// The client for a project URL and publishable key. With no URL the signed-out client.
// Throws when the service rejects the stored session.
QCoro::Task<std::shared_ptr<HostedAuthClient>> initializeHostedAuth(QString url, QString anonKey);

} // namespace zolvi

Q_DECLARE_METATYPE(zolvi::AuthStateEvent)
