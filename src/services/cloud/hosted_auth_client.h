#pragma once

#include "utils/exceptions.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class KeyValueStorage;

// A user of the hosted authentication service.
struct HostedUser {
    QString id;
    std::optional<QString> email;
    // The metadata's "full_name" when it is a string (possibly empty); none otherwise.
    std::optional<QString> fullName;
    // When the e-mail address was confirmed; none while it is not.
    std::optional<QDateTime> emailConfirmedAt;
    // The providers of the linked identities ("email", "google"...); none when the answer had
    // no list. The service answers a sign-up for an address that already has an account with an
    // empty list.
    std::optional<QStringList> identities;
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

// A call the hosted authentication service refused. The text form is the one its client
// library has always had, "AuthApiException(message: <message>, statusCode: <status>, code:
// <code or null>)", which the start-up zone matches to spot a refused stored session.
class HostedAuthException : public Error {
public:
    HostedAuthException(QString message, QString statusCode, std::optional<QString> code);

    // The service's own message (the text form wraps it).
    const QString &message() const { return m_plainMessage; }
    const QString &statusCode() const { return m_statusCode; }
    const std::optional<QString> &code() const { return m_code; }

private:
    QString m_plainMessage;
    QString m_statusCode;
    std::optional<QString> m_code;
};

// The client of the hosted authentication service as start-up and the auth gate use it: the
// current session, the auth-state stream and sign-out. Lives on the UI thread.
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

    // While the returned guard lives, events are kept back; when the last guard goes, what was
    // kept back is published in order, shortened to what a listener can tell apart: a sign-out
    // drops what came before it, and of consecutive session events only the latest is kept. So a
    // stale session cleared before the same user signs in again still comes out as "signedOut"
    // then "signedIn", and a sign-in that failed and was signed out again as "signedOut" alone.
    // A sign-in holds the events until it has made the mapped local user current, so that what
    // starts on "signedIn" (the first sync pass) works on that user's data.
    std::shared_ptr<void> holdEvents();

Q_SIGNALS:
    void authStateChanged(const zolvi::AuthStateEvent &event);

protected:
    // Keeps the event as the latest and tells the listeners (later, while held).
    void publish(AuthStateEvent event);

private:
    void release();

    AuthStateEvent m_latest{QStringLiteral("initialSession"), std::nullopt};
    int m_holds = 0;
    QList<AuthStateEvent> m_heldBack;
};

// The client in use while no hosted-auth service is configured: always signed out.
class SignedOutAuthClient : public HostedAuthClient {
    Q_OBJECT
public:
    using HostedAuthClient::HostedAuthClient;
    std::optional<HostedSession> currentSession() const override { return std::nullopt; }
    QCoro::Task<> signOut() override;
};

// The client for a project URL and publishable key that keeps its session in `keychain`; with
// no URL the signed-out client. Makes no request: restoring the stored session is the REST
// client's initialize().
std::shared_ptr<HostedAuthClient> makeHostedAuthClient(QString url, QString anonKey,
                                                       std::shared_ptr<KeyValueStorage> keychain);

} // namespace zolvi

Q_DECLARE_METATYPE(zolvi::AuthStateEvent)
