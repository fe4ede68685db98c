/*
 * Serves an authentication API on a loopback server from tables in memory. One prefix route leads
 * to answer(), which takes each request past the scripted failures, the key check and the method
 * check before it dispatches on the path. A successful token grant, or a sign-up under
 * `autoConfirm`, ends in session(), which stores a new access and refresh token for later logout
 * and refresh requests. Users are keyed by e-mail while tokens hold the user id, so a token works
 * only as long as some user still has that id. For a PKCE exchange authorize() must come first,
 * since it makes the code and keeps the challenge.
 */
#include "support/fake_hosted_auth_service.h"

#include "utils/crypto.h"

#include <QDateTime>
#include <QUrlQuery>
#include <QUuid>

namespace zolvi::test {

namespace {

constexpr const char *kPrefix = "/auth/v1";

ScriptedResponse jsonAnswer(int status, const OrderedJson &body)
{
    return ScriptedResponse::json(status, QByteArray::fromStdString(body.dump()));
}

// A missing member and one that is not a string both give an empty string, so {"email": 5} reads
// like {}. The callers' emptiness checks rely on this.
QString text(const OrderedJson &body, const char *name)
{
    const auto it = body.find(name);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::string utf8(const QString &value) { return value.toStdString(); }

} // namespace

// The route's handler captures `this`, so this object must be alive whenever the server handles a
// request under the prefix. A test may replace `clock` to get a fixed "expires_at".
FakeHostedAuthService::FakeHostedAuthService(LoopbackHttpServer &server)
    : clock([] { return QDateTime::currentSecsSinceEpoch(); })
    , m_server(server)
{
    m_server.route("", kPrefix, [this](const RecordedRequest &request) { return answer(request); }, PathMatch::Prefix);
}

QString FakeHostedAuthService::url() const { return m_server.baseUrl().toString(); }

QString FakeHostedAuthService::addUser(User user)
{
    if (user.id.isEmpty())
        user.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Copied before `user` is moved into the map. Inserting an e-mail that is already there
    // replaces that user, and tokens issued for the old id then find nobody.
    const QString id = user.id;
    users.insert(user.email, std::move(user));
    return id;
}

void FakeHostedAuthService::confirm(const QString &email)
{
    // Without this check operator[] would create a blank user for an unknown address.
    if (users.contains(email))
        users[email].confirmed = true;
}

// Returns an empty string unless the address asks for S256. The e-mail is not checked here; an
// unknown one fails later, in the "pkce" grant.
QString FakeHostedAuthService::authorize(const QUrl &url, const QString &email)
{
    const QUrlQuery query(url);
    if (query.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256"))
        return QString();
    // Codes and tokens share one counter, so none repeats: after "code-1" the next session gets
    // "access-<id>-2" and "refresh-3".
    const QString code = QStringLiteral("code-%1").arg(++m_serial);
    m_flows.insert(code, Flow{query.queryItemValue(QStringLiteral("code_challenge")), email});
    return code;
}

// Answers queue up per path and are used in order. The key is the exact path after the prefix,
// such as "/token".
void FakeHostedAuthService::failNext(const QByteArray &path, ScriptedResponse response, int times)
{
    for (int i = 0; i < times; ++i)
        m_failures[path].append(response);
}

ScriptedResponse FakeHostedAuthService::error(int status, const char *code, const QString &message) const
{
    OrderedJson body = OrderedJson::object();
    // The two shapes use different names: the older one has the code string in "error", the
    // current one has it in "error_code" and the numeric status in "code". The HTTP status is the
    // same in both.
    if (legacyErrors) {
        body["error"] = code;
        body["error_description"] = utf8(message);
    } else {
        body["code"] = status;
        body["error_code"] = code;
        body["msg"] = utf8(message);
    }
    return jsonAnswer(status, body);
}

QList<RecordedRequest> FakeHostedAuthService::requestsTo(const QByteArray &path) const
{
    return m_server.requestsTo(QByteArray(kPrefix) + path);
}

// Scans all users because the map is keyed by e-mail. The pointer refers into `users` and holds
// only until that map changes.
const FakeHostedAuthService::User *FakeHostedAuthService::userById(const QString &id) const
{
    for (const User &user : users) {
        if (user.id == id)
            return &user;
    }
    return nullptr;
}

OrderedJson FakeHostedAuthService::userJson(const User &user) const
{
    OrderedJson json = OrderedJson::object();
    json["id"] = utf8(user.id);
    json["aud"] = "authenticated";
    json["role"] = "authenticated";
    if (user.withEmail)
        json["email"] = utf8(user.email);
    if (user.confirmed)
        json["email_confirmed_at"] = "2026-01-01T00:00:00.000000Z";
    // Stays an empty object when there is no full name, so "user_metadata" is present either way.
    OrderedJson metadata = OrderedJson::object();
    if (user.fullName)
        metadata["full_name"] = utf8(*user.fullName);
    json["user_metadata"] = metadata;
    OrderedJson identity = OrderedJson::object();
    identity["identity_id"] = utf8(user.id + QStringLiteral("-identity"));
    identity["provider"] = utf8(user.provider);
    json["identities"] = OrderedJson::array({identity});
    json["created_at"] = "2026-01-01T00:00:00.000000Z";
    return json;
}

ScriptedResponse FakeHostedAuthService::session(const User &user)
{
    const QString access = QStringLiteral("access-%1-%2").arg(user.id).arg(++m_serial);
    const QString refresh = QStringLiteral("refresh-%1").arg(++m_serial);
    accessTokens.insert(access, user.id);
    refreshTokens.insert(refresh, user.id);
    // Called before the answer goes out, so a listener knows the token by the time the client can
    // use it.
    if (onAccessToken)
        onAccessToken(access);
    OrderedJson json = OrderedJson::object();
    json["access_token"] = utf8(access);
    json["token_type"] = "bearer";
    json["expires_in"] = accessLifetime;
    // With the clock at 1000 and a lifetime of 3600 this is 4600; a negative lifetime gives a
    // session that has already expired.
    json["expires_at"] = clock() + accessLifetime;
    json["refresh_token"] = utf8(refresh);
    json["user"] = userJson(user);
    return jsonAnswer(200, json);
}

ScriptedResponse FakeHostedAuthService::token(const QString &grant, const OrderedJson &body)
{
    if (grant == QLatin1String("password")) {
        const auto it = users.constFind(text(body, "email"));
        // An unknown address and a wrong password get the same error. A user stored without a
        // password cannot use this grant, even by sending an empty one.
        if (it == users.cend() || it->password.isEmpty() || it->password != text(body, "password"))
            return error(400, "invalid_credentials", QStringLiteral("Invalid login credentials"));
        if (!it->confirmed)
            return error(400, "email_not_confirmed", QStringLiteral("Email not confirmed"));
        return session(*it);
    }
    if (grant == QLatin1String("refresh_token")) {
        // take() removes the token, so each refresh token works once and a second use gets the 400
        // below. The new session brings its replacement.
        const QString id = refreshTokens.take(text(body, "refresh_token"));
        const User *user = id.isEmpty() ? nullptr : userById(id);
        if (!user)
            return error(400, "refresh_token_not_found", QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
        return session(*user);
    }
    if (grant == QLatin1String("pkce")) {
        const QString code = text(body, "auth_code");
        const QString verifier = text(body, "code_verifier");
        if (code.isEmpty() || verifier.isEmpty())
            return error(400, "validation_failed", QStringLiteral("invalid request: both auth code and code verifier should be non-empty"));
        if (!m_flows.contains(code))
            return error(404, "flow_state_not_found", QStringLiteral("invalid flow state, no valid flow state found"));
        // The code is spent before the verifier is checked: after a wrong verifier, a retry with
        // the right one gets flow_state_not_found.
        const Flow flow = m_flows.take(code);
        // The challenge is compared as text, so the hash needs the same form: the 32 bytes become
        // 43 characters of URL-safe Base64, without the padding that would make 44.
        const QString hashed = QString::fromLatin1(crypto::sha256(verifier.toUtf8())
                                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        if (hashed != flow.challenge)
            return error(400, "bad_code_verifier", QStringLiteral("code challenge does not match previously saved code verifier"));
        const auto it = users.constFind(flow.email);
        if (it == users.cend())
            return error(404, "user_not_found", QStringLiteral("User not found"));
        return session(*it);
    }
    return error(400, "unsupported_grant_type", QStringLiteral("unsupported_grant_type"));
}

ScriptedResponse FakeHostedAuthService::signUp(const OrderedJson &body)
{
    const QString email = text(body, "email");
    const QString password = text(body, "password");
    // Tested before the address is looked up, so a short password gets 422 even for an existing
    // account: "12345" fails, "123456" passes.
    if (password.size() < 6)
        return error(422, "weak_password", QStringLiteral("Password should be at least 6 characters."));
    if (users.contains(email)) {
        // An address that has an account: a look-alike user without identities, no mail.
        User ghost = users.value(email);
        // The ghost is a copy, so the stored user keeps its own id and stays as it was.
        ghost.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        OrderedJson json = userJson(ghost);
        json["identities"] = OrderedJson::array();
        return jsonAnswer(200, json);
    }
    User user;
    user.email = email;
    user.password = password;
    user.confirmed = autoConfirm;
    addUser(user);
    // Read back from the map because addUser() makes the id on its own copy; the local `user`
    // still has none.
    if (autoConfirm)
        return session(users.value(email));
    return jsonAnswer(200, userJson(users.value(email)));
}

ScriptedResponse FakeHostedAuthService::answer(const RecordedRequest &request)
{
    // Drops the eight characters of the prefix: "/auth/v1/token" becomes "/token", the form
    // failNext() uses for its keys.
    const QByteArray path = request.path().mid(qsizetype(strlen(kPrefix)));
    // A reference, so that takeFirst() below shortens the stored queue. A scripted answer is used
    // up even by a request without the key.
    QList<ScriptedResponse> &failures = m_failures[path];
    if (!failures.isEmpty())
        return failures.takeFirst();
    if (request.header("apikey") != anonKey) {
        OrderedJson body = OrderedJson::object();
        body["message"] = "No API key found in request";
        return jsonAnswer(401, body);
    }
    if (request.method != "POST")
        return error(405, "method_not_allowed", QStringLiteral("Method not allowed"));
    // With exceptions off, broken JSON gives a discarded value instead of a throw. text() then
    // finds no members, and the request runs into the usual field checks.
    const OrderedJson body = request.body.isEmpty() ? OrderedJson::object()
                                                    : OrderedJson::parse(request.body.toStdString(), nullptr, false);
    const QUrlQuery query(QString::fromUtf8(request.query()));
    if (path == "/token")
        return token(query.queryItemValue(QStringLiteral("grant_type")), body);
    if (path == "/signup")
        return signUp(body);
    if (path == "/resend") {
        ++resends;
        lastResendEmail = text(body, "email");
        return jsonAnswer(200, OrderedJson::object());
    }
    if (path == "/logout") {
        if (refuseLogout)
            return error(500, "unexpected_failure", QStringLiteral("Internal server error"));
        // Skips the seven characters of "Bearer ", leaving the token as session() stored it.
        const QByteArray bearer = request.header("authorization").mid(7);
        // The token is removed as it is checked, so a second logout with it gets 403.
        if (accessTokens.remove(QString::fromUtf8(bearer)) == 0)
            return error(403, "session_not_found", QStringLiteral("Session from session_id claim in JWT does not exist"));
        return ScriptedResponse::text(204, QByteArray());
    }
    return error(404, "not_found", QStringLiteral("Not found"));
}

} // namespace zolvi::test
