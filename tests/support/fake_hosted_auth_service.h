#pragma once

#include "support/loopback_http_server.h"

#include "utils/json_utils.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace zolvi::test {

// The hosted authentication service's REST API (a Supabase Auth project) on a loopback server,
// with users, sessions and PKCE flows of its own:
//   POST /auth/v1/token?grant_type=password|refresh_token|pkce, /auth/v1/signup,
//   /auth/v1/resend, /auth/v1/logout
// Errors come in the current shape {"code", "error_code", "msg"}, or with `legacyErrors` in the
// older {"error", "error_description"}. Every request must carry the project's key as "apikey".
// A PKCE exchange succeeds only when SHA-256 of the verifier sent matches the challenge of the
// authorisation address that authorize() was given.
class FakeHostedAuthService {
public:
    static constexpr const char *kAnonKey = "anon-key";

    explicit FakeHostedAuthService(LoopbackHttpServer &server);

    QString url() const;

    struct User {
        QString id;
        QString email;
        QString password;
        bool confirmed = true;
        // Absent: no metadata at all.
        std::optional<QString> fullName;
        QString provider = QStringLiteral("email");
        bool withEmail = true;
    };
    // Adds a user; the id is made when empty. Returns the id.
    QString addUser(User user);
    void confirm(const QString &email);

    // What the browser does at the authorisation address `url` for the user `email`: the code
    // the service hands to the redirect address. Records the address's PKCE challenge.
    QString authorize(const QUrl &url, const QString &email);

    // The answers of the next requests whose path ends in `path` ("/token", "/signup"...), one
    // each, before the real ones.
    void failNext(const QByteArray &path, ScriptedResponse response, int times = 1);
    // An error answer in the shape the service is set to.
    ScriptedResponse error(int status, const char *code, const QString &message) const;

    QList<RecordedRequest> requestsTo(const QByteArray &path) const;

    // The project's publishable key the requests must carry.
    QByteArray anonKey = kAnonKey;
    bool legacyErrors = false;
    // Sign-ups are confirmed at once and answered with a session.
    bool autoConfirm = false;
    // Sign-outs are refused (500).
    bool refuseLogout = false;
    // Seconds since the epoch.
    std::function<qint64()> clock;
    qint64 accessLifetime = 3600;
    // Told every access token handed out (the product cloud's fake accepts them).
    std::function<void(const QString &)> onAccessToken;
    int resends = 0;
    QString lastResendEmail;

    QMap<QString, User> users; // by e-mail
    QHash<QString, QString> accessTokens;  // token -> user id
    QHash<QString, QString> refreshTokens; // token -> user id

private:
    struct Flow {
        QString challenge;
        QString email;
    };
    ScriptedResponse answer(const RecordedRequest &request);
    ScriptedResponse token(const QString &grant, const OrderedJson &body);
    ScriptedResponse signUp(const OrderedJson &body);
    ScriptedResponse session(const User &user);
    OrderedJson userJson(const User &user) const;
    const User *userById(const QString &id) const;

    LoopbackHttpServer &m_server;
    QHash<QString, Flow> m_flows; // code -> flow
    QMap<QByteArray, QList<ScriptedResponse>> m_failures;
    int m_serial = 0;
};

} // namespace zolvi::test
