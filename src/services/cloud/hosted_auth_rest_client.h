#pragma once

#include "services/cloud/hosted_auth_client.h"
#include "utils/json_utils.h"

#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class KeyValueStorage;

// What a sign-up answered: the user (none when the service gave none) and, when the service
// signed the user in at once, the session, which is then current.
struct HostedSignUpResult {
    std::optional<HostedUser> user;
    bool signedIn = false;
};

// Our client of the hosted authentication service's REST API (a Supabase Auth project):
//
//   POST <url>/auth/v1/token?grant_type=password        e-mail and password
//   POST <url>/auth/v1/token?grant_type=pkce            authorisation code and PKCE verifier
//   POST <url>/auth/v1/token?grant_type=refresh_token   the stored refresh token
//   POST <url>/auth/v1/signup, /auth/v1/resend, /auth/v1/logout?scope=local
//   GET  <url>/auth/v1/authorize?provider=...           opened in the browser, never requested here
//
// Every request carries the publishable key as "apikey". A refused call fails with
// HostedAuthException, read from either of the service's error shapes ({"error_code", "msg"}
// and the older {"error", "error_description"}); a transport failure is passed on as it is.
// The session (tokens and user) is kept in one keychain item, never in a file. UI thread.
class HostedAuthRestClient : public HostedAuthClient {
    Q_OBJECT
public:
    static constexpr const char *kSessionKey = "hosted_auth_session";

    struct Options {
        QString url;
        QString anonKey;
        std::shared_ptr<KeyValueStorage> keychain;
        // Seconds since the epoch; default the system clock.
        std::function<qint64()> clock;
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
    };

    explicit HostedAuthRestClient(Options options, QObject *parent = nullptr);

    // Restores the stored session, refreshing it when it has expired or is about to, and
    // publishes "initialSession". A refresh the service refuses clears the stored session and
    // is passed on; the client is then signed out and works. A refresh that cannot reach the
    // service keeps the stored session.
    QCoro::Task<> initialize();

    std::optional<HostedSession> currentSession() const override;
    // Ends the session on this device: the local session is dropped even when the service
    // refuses the token or cannot be reached (that failure is logged, not passed on).
    QCoro::Task<> signOut() override;

    QCoro::Task<HostedSession> signInWithPassword(QString email, QString password);
    QCoro::Task<HostedSignUpResult> signUp(QString email, QString password);
    // Sends the confirmation mail again; `type` is "signup".
    QCoro::Task<> resend(QString type, QString email);
    // The authorisation address of a provider, for the PKCE flow with `codeChallenge` (S256).
    QUrl authorizationUrl(const QString &provider, const std::optional<QString> &scopes, const QString &redirectTo,
                          const QString &codeChallenge) const;
    QCoro::Task<HostedSession> exchangeCodeForSession(QString authCode, QString codeVerifier);
    QCoro::Task<HostedSession> refreshSession();

    const QString &url() const { return m_options.url; }

    // The user record of the service's JSON; throws FormatException without an id.
    static HostedUser parseUser(const OrderedJson &json);
    // The error of a refused call, from either error shape.
    static HostedAuthException parseError(int status, const QByteArray &body);

private:
    struct Stored {
        QString accessToken;
        QString refreshToken;
        qint64 expiresAt = 0;
        HostedUser user;
        OrderedJson userJson;
    };
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    QCoro::Task<Answer> request(QByteArray method, QString pathAndQuery, std::optional<OrderedJson> body,
                                std::optional<QString> bearer);
    QCoro::Task<OrderedJson> call(QString pathAndQuery, OrderedJson body, std::optional<QString> bearer = {});
    QCoro::Task<HostedSession> takeSession(OrderedJson json, QString event);
    QCoro::Task<> store(std::optional<Stored> stored);
    QCoro::Task<> dropSession();
    static std::optional<Stored> readStored(const QString &text);
    qint64 now() const;

    Options m_options;
    std::optional<Stored> m_session;
};

} // namespace zolvi
