/*
 * Talks to the hosted authentication service over HTTP and keeps one session, in memory as
 * m_session and as JSON under one keychain key. Sign-in, sign-up, code exchange and refresh post
 * through call(), which throws on a refused request, and hand a session answer to takeSession() to
 * be stored, made current and published. Sign-out uses request() directly and ends in
 * dropSession(). initialize() brings the stored session back, so currentSession() knows nothing of
 * it until then.
 */
#include "services/cloud/hosted_auth_rest_client.h"

#include "services/wire/http_stream_transport.h"
#include "storage/key_value_storage.h"
#include "utils/log.h"

#include <QDateTime>
#include <QUrlQuery>

namespace zolvi {

namespace {

// A session that ends within this many seconds is refreshed at start.
constexpr qint64 kRefreshMarginSeconds = 60;
// More than any answer of the service needs.
constexpr qsizetype kAnswerLimit = 256 * 1024;

// A member of the wrong type counts as missing, and so does every member of a value that is not an
// object, so callers need just one fallback.
std::optional<QString> stringMember(const OrderedJson &json, const char *name)
{
    if (!json.is_object())
        return std::nullopt;
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    return json::toQ(it->get<std::string>());
}

// A float is cut to whole seconds, so 3600.9 gives 3600.
std::optional<qint64> numberMember(const OrderedJson &json, const char *name)
{
    const auto it = json.find(name);
    if (it == json.end() || !it->is_number())
        return std::nullopt;
    return it->is_number_float() ? qint64(it->get<double>()) : it->get<qint64>();
}

// The first format takes fractional seconds, the second is the fallback without them. Text that
// fits neither gives none instead of an error, so a bad date does not reject the whole user.
std::optional<QDateTime> parseTime(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(*text, Qt::ISODate);
    return time.isValid() ? std::optional<QDateTime>(time) : std::nullopt;
}

std::string utf8(const QString &text) { return text.toStdString(); }

} // namespace

HostedAuthRestClient::HostedAuthRestClient(Options options, QObject *parent)
    : HostedAuthClient(parent)
    , m_options(std::move(options))
{
    // request() and authorizationUrl() append "/auth/v1", so trailing slashes would double up:
    // "host//" becomes "host".
    while (m_options.url.endsWith(QLatin1Char('/')))
        m_options.url.chop(1);
    // Whole seconds, the unit expiresAt is compared in.
    if (!m_options.clock)
        m_options.clock = [] { return QDateTime::currentSecsSinceEpoch(); };
}

qint64 HostedAuthRestClient::now() const { return m_options.clock(); }

// Throws FormatException without a non-empty id, which also covers a value that is no object. The
// other fields are optional and stay none when missing or of the wrong type.
HostedUser HostedAuthRestClient::parseUser(const OrderedJson &json)
{
    const std::optional<QString> id = stringMember(json, "id");
    if (!id || id->isEmpty())
        throw FormatException(QStringLiteral("The hosted user has no id"));
    HostedUser user;
    user.id = *id;
    user.email = stringMember(json, "email");
    const auto metadata = json.find("user_metadata");
    if (metadata != json.end() && metadata->is_object())
        user.fullName = stringMember(*metadata, "full_name");
    user.emailConfirmedAt = parseTime(stringMember(json, "email_confirmed_at"));
    const auto identities = json.find("identities");
    if (identities != json.end() && identities->is_array()) {
        QStringList providers;
        // An identity without a provider adds an empty string, so the list keeps one entry per
        // identity. An empty list therefore means that the service sent an empty one, which
        // differs from none.
        for (const OrderedJson &identity : *identities)
            providers.append(stringMember(identity, "provider").value_or(QString()));
        user.identities = providers;
    }
    return user;
}

HostedAuthException HostedAuthRestClient::parseError(int status, const QByteArray &body)
{
    const std::optional<OrderedJson> json = json::tryParse(QString::fromUtf8(body));
    std::optional<QString> message;
    std::optional<QString> code;
    if (json && json->is_object()) {
        // The current shape, then the older OAuth-style one.
        message = stringMember(*json, "msg");
        if (!message)
            message = stringMember(*json, "message");
        if (!message)
            message = stringMember(*json, "error_description");
        code = stringMember(*json, "error_code");
        // "error" serves as the message when nothing better came, otherwise as the code. With
        // "error" "invalid_grant" and "error_description" "Bad login", the message is "Bad login"
        // and the code "invalid_grant"; with "error" alone the code stays none.
        const std::optional<QString> error = stringMember(*json, "error");
        if (!message)
            message = error;
        else if (!code)
            code = error;
    }
    // A body without a usable message, such as a proxy's HTML page, is quoted up to 200
    // characters; an empty one with status 502 gives "HTTP 502".
    if (!message) {
        const QString text = QString::fromUtf8(body).trimmed();
        message = text.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : text.left(200);
    }
    return HostedAuthException(*message, QString::number(status), code);
}

// Returns the answer whatever its status; judging it is left to the caller. call() throws outside
// 200 to 299, while signOut() also accepts 401 and 404.
QCoro::Task<HostedAuthRestClient::Answer> HostedAuthRestClient::request(QByteArray method, QString pathAndQuery,
                                                                        std::optional<OrderedJson> body,
                                                                        std::optional<QString> bearer)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = QUrl(m_options.url + QStringLiteral("/auth/v1") + pathAndQuery);
    request.addSecretHeader("apikey", m_options.anonKey.toUtf8());
    // Without a user's token the publishable key stands in as the bearer.
    request.addSecretHeader("Authorization", "Bearer " + bearer.value_or(m_options.anonKey).toUtf8());
    request.headers.emplaceBack("Accept", "application/json");
    if (body) {
        request.headers.emplaceBack("Content-Type", "application/json;charset=UTF-8");
        // Holds a password, a code or a token: never logged.
        request.body = QByteArray::fromStdString(body->dump());
    }
    request.timeouts.total = m_options.requestTimeout;
    HttpStreamTransport transport;
    const HttpResponse response = co_await transport.fetch(std::move(request), kAnswerLimit);
    co_return Answer{response.statusCode, response.body};
}

QCoro::Task<OrderedJson> HostedAuthRestClient::call(QString pathAndQuery, OrderedJson body,
                                                    std::optional<QString> bearer)
{
    std::optional<OrderedJson> content(std::move(body));
    const Answer answer = co_await request("POST", std::move(pathAndQuery), std::move(content), std::move(bearer));
    if (answer.status < 200 || answer.status > 299)
        throw parseError(answer.status, answer.body);
    // A success without a body becomes an empty object, which is enough for resend(). Where a
    // session is expected, takeSession() then throws because the tokens are missing.
    if (answer.body.trimmed().isEmpty())
        co_return OrderedJson::object();
    OrderedJson json = json::parse(QString::fromUtf8(answer.body));
    if (!json.is_object())
        throw FormatException(QStringLiteral("The hosted-auth answer is not a JSON object"));
    co_return json;
}

// ---- Session ------------------------------------------------------------------------------------

std::optional<HostedSession> HostedAuthRestClient::currentSession() const
{
    if (!m_session)
        return std::nullopt;
    // The refresh token stays inside the client. Expiry is not checked here, so the access token
    // may already have run out.
    return HostedSession{m_session->accessToken, m_session->user};
}

// Gives none for anything that cannot be used, including a user that parseUser() rejects, so
// damaged storage never throws from here.
std::optional<HostedAuthRestClient::Stored> HostedAuthRestClient::readStored(const QString &text)
{
    const std::optional<OrderedJson> json = json::tryParse(text);
    if (!json || !json->is_object())
        return std::nullopt;
    Stored stored;
    stored.accessToken = stringMember(*json, "access_token").value_or(QString());
    stored.refreshToken = stringMember(*json, "refresh_token").value_or(QString());
    // A missing expiry becomes 0, which initialize() sees as long past and answers with a refresh.
    stored.expiresAt = numberMember(*json, "expires_at").value_or(0);
    const auto user = json->find("user");
    if (stored.accessToken.isEmpty() || stored.refreshToken.isEmpty() || user == json->end())
        return std::nullopt;
    try {
        stored.user = parseUser(*user);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    // The user is kept as received, so store() writes back fields that HostedUser has no place
    // for.
    stored.userJson = *user;
    return stored;
}

QCoro::Task<> HostedAuthRestClient::store(std::optional<Stored> stored)
{
    // The coroutine's own reference keeps the storage alive while the call is suspended.
    auto keychain = m_options.keychain;
    if (!stored) {
        co_await keychain->deleteKey(QString::fromLatin1(kSessionKey));
        co_return;
    }
    OrderedJson json = OrderedJson::object();
    json["access_token"] = utf8(stored->accessToken);
    json["refresh_token"] = utf8(stored->refreshToken);
    json["expires_at"] = stored->expiresAt;
    json["user"] = stored->userJson;
    co_await keychain->write(QString::fromLatin1(kSessionKey), QString::fromStdString(json.dump()));
}

// Makes a service answer the current session. The checks and the keychain write come before
// m_session changes, so if either throws, the previous session stays current and no event goes
// out.
QCoro::Task<HostedSession> HostedAuthRestClient::takeSession(OrderedJson json, QString event)
{
    Stored stored;
    stored.accessToken = stringMember(json, "access_token").value_or(QString());
    stored.refreshToken = stringMember(json, "refresh_token").value_or(QString());
    const auto user = json.find("user");
    if (stored.accessToken.isEmpty() || stored.refreshToken.isEmpty() || user == json.end())
        throw FormatException(QStringLiteral("The hosted-auth answer holds no session"));
    stored.user = parseUser(*user);
    stored.userJson = *user;
    const std::optional<qint64> expiresAt = numberMember(json, "expires_at");
    // An absolute expiry wins, then a lifetime counted from now, then one hour. At time 1000 with
    // "expires_in" 600 the session ends at 1600; with neither member it ends at 4600.
    stored.expiresAt = expiresAt ? *expiresAt : now() + numberMember(json, "expires_in").value_or(3600);
    co_await store(stored);
    // Set before publish(), so a listener that calls currentSession() gets the session its event
    // announces.
    m_session = stored;
    publish(AuthStateEvent{event, HostedSession{stored.accessToken, stored.user}});
    co_return HostedSession{stored.accessToken, stored.user};
}

// Memory and listeners come first, so the client is signed out even if the keychain delete throws.
// The event goes out only if there was a session, but the stored entry is deleted either way.
QCoro::Task<> HostedAuthRestClient::dropSession()
{
    const bool had = m_session.has_value();
    m_session.reset();
    if (had)
        publish(AuthStateEvent{QStringLiteral("signedOut"), std::nullopt});
    co_await store(std::nullopt);
}

QCoro::Task<> HostedAuthRestClient::initialize()
{
    auto keychain = m_options.keychain;
    const std::optional<QString> text = co_await keychain->read(QString::fromLatin1(kSessionKey));
    m_session = text ? readStored(*text) : std::nullopt;
    if (text && !m_session) {
        logLine(QStringLiteral("[HostedAuth] The stored session could not be read; it is dropped"));
        co_await store(std::nullopt);
    }
    // The margin is inclusive: a session ending at 1000 is refreshed at 940 and used as it is at
    // 939.
    if (m_session && m_session->expiresAt - now() <= kRefreshMarginSeconds) {
        logLine(QStringLiteral("[HostedAuth] The stored session has expired; refreshing it"));
        // C++ does not allow co_await inside a catch block, so the refusal is kept here and dealt
        // with after it.
        std::exception_ptr refused;
        try {
            // On success this publishes "tokenRefreshed", so listeners get that before the
            // "initialSession" below.
            co_await refreshSession();
        } catch (const HostedAuthException &) {
            refused = std::current_exception();
        } catch (const std::exception &e) {
            // Other failures keep the old session, and a later refreshSession() can still use its
            // refresh token.
            logLine(QStringLiteral("[HostedAuth] Could not refresh the stored session: ") + errorText(e));
        }
        if (refused) {
            m_session.reset();
            // Published before the delete and the rethrow, so listeners learn the signed-out start
            // although this call ends in an exception.
            publish(AuthStateEvent{QStringLiteral("initialSession"), std::nullopt});
            // The error goes on to start-up, which logs it; the client stays signed out and works.
            co_await store(std::nullopt);
            std::rethrow_exception(refused);
        }
    }
    publish(AuthStateEvent{QStringLiteral("initialSession"), currentSession()});
}

QCoro::Task<HostedSession> HostedAuthRestClient::refreshSession()
{
    // Fails without a request, with the same exception type as a refusal by the service, so
    // callers handle both alike.
    if (!m_session)
        throw HostedAuthException(QStringLiteral("Auth session missing!"), QStringLiteral("400"),
                                  QStringLiteral("session_not_found"));
    OrderedJson body = OrderedJson::object();
    body["refresh_token"] = utf8(m_session->refreshToken);
    OrderedJson json = co_await call(QStringLiteral("/token?grant_type=refresh_token"), std::move(body));
    // The refresh token from the answer replaces the old one, in the keychain as well as in
    // memory.
    HostedSession session = co_await takeSession(std::move(json), QStringLiteral("tokenRefreshed"));
    co_return session;
}

QCoro::Task<> HostedAuthRestClient::signOut()
{
    if (!m_session)
        co_return;
    // Copied because m_session can change while the request is under way.
    const QString token = m_session->accessToken;
    try {
        // call() would throw on 401 and 404 too, so the status is judged here.
        const Answer answer = co_await request("POST", QStringLiteral("/logout?scope=local"), std::nullopt, token);
        // A token the service no longer knows is signed out all the same.
        if ((answer.status < 200 || answer.status > 299) && answer.status != 401 && answer.status != 404)
            throw parseError(answer.status, answer.body);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[HostedAuth] The service did not end the session; it is dropped here: ")
                + errorText(e));
    }
    // Reached whether or not the service agreed: a failed request is logged above and does not
    // keep the user signed in on this device.
    co_await dropSession();
}

// ---- Sign-in ------------------------------------------------------------------------------------

QCoro::Task<HostedSession> HostedAuthRestClient::signInWithPassword(QString email, QString password)
{
    OrderedJson body = OrderedJson::object();
    body["email"] = utf8(email);
    body["password"] = utf8(password);
    // The grant type goes in the query; the address and password travel in the body alone.
    OrderedJson json = co_await call(QStringLiteral("/token?grant_type=password"), std::move(body));
    HostedSession session = co_await takeSession(std::move(json), QStringLiteral("signedIn"));
    co_return session;
}

QCoro::Task<HostedSignUpResult> HostedAuthRestClient::signUp(QString email, QString password)
{
    OrderedJson body = OrderedJson::object();
    body["email"] = utf8(email);
    body["password"] = utf8(password);
    OrderedJson json = co_await call(QStringLiteral("/signup"), std::move(body));
    HostedSignUpResult result;
    // An access token means the account can be used at once, so this counts as a sign-in and
    // publishes "signedIn". In the other branches nothing is stored or published, and signedIn
    // keeps its default.
    if (json.contains("access_token")) {
        const HostedSession session = co_await takeSession(std::move(json), QStringLiteral("signedIn"));
        result.user = session.user;
        result.signedIn = true;
    } else if (json.contains("id")) {
        // Without a session the answer is the user itself.
        result.user = parseUser(json);
    } else if (json.contains("user") && json["user"].is_object()) {
        // An answer that fits none of the three shapes is no error; the result's user is then left
        // at its default.
        result.user = parseUser(json["user"]);
    }
    co_return result;
}

QCoro::Task<> HostedAuthRestClient::resend(QString type, QString email)
{
    OrderedJson body = OrderedJson::object();
    body["type"] = utf8(type);
    body["email"] = utf8(email);
    // The answer's content is ignored. A refusal reaches the caller as the exception from call().
    co_await call(QStringLiteral("/resend"), std::move(body));
}

// Builds the address and sends nothing. The code challenge has to come from the verifier that is
// later given to exchangeCodeForSession(), or the service will refuse the code.
QUrl HostedAuthRestClient::authorizationUrl(const QString &provider, const std::optional<QString> &scopes,
                                            const QString &redirectTo, const QString &codeChallenge) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("provider"), provider);
    // Encoded by hand because QUrlQuery leaves a plus sign as it is, and a server that decodes
    // form data would read it as a space. "email profile" becomes "email%20profile".
    if (scopes)
        query.addQueryItem(QStringLiteral("scopes"), QString::fromLatin1(QUrl::toPercentEncoding(*scopes)));
    query.addQueryItem(QStringLiteral("redirect_to"), QString::fromLatin1(QUrl::toPercentEncoding(redirectTo)));
    query.addQueryItem(QStringLiteral("flow_type"), QStringLiteral("pkce"));
    query.addQueryItem(QStringLiteral("code_challenge"), codeChallenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    QUrl url(m_options.url + QStringLiteral("/auth/v1/authorize"));
    url.setQuery(query);
    return url;
}

// Second half of the PKCE flow: the code from the redirect and the verifier together buy a
// session, which is stored and published like a password sign-in.
QCoro::Task<HostedSession> HostedAuthRestClient::exchangeCodeForSession(QString authCode, QString codeVerifier)
{
    OrderedJson body = OrderedJson::object();
    body["auth_code"] = utf8(authCode);
    body["code_verifier"] = utf8(codeVerifier);
    OrderedJson json = co_await call(QStringLiteral("/token?grant_type=pkce"), std::move(body));
    HostedSession session = co_await takeSession(std::move(json), QStringLiteral("signedIn"));
    co_return session;
}

} // namespace zolvi
