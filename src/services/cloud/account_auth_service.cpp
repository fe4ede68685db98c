/*
 * Gives the installation an account at the product cloud and makes the headers that authenticate
 * its requests. Registration derives a hash from a new random password, posts it under the hosted
 * session's token, and stores account id and password in the keychain once the server has
 * confirmed. Later, getCloudflareAuthHeaders() reads them back and asks ensureAccessToken() for a
 * token, which comes from the keychain, a refresh or a login, in that order; the password itself
 * is the last resort. The methods share their state through the keychain. Token and header calls
 * report failure as an empty optional, while registration throws.
 */
#include "services/cloud/account_auth_service.h"

#include "services/cloud/hmac_auth_helper.h"
#include "services/cloud/hosted_auth_client.h"
#include "services/wire/http_stream_transport.h"
#include "storage/key_value_storage.h"
#include "storage/sqlite_storage.h"
#include "utils/crypto.h"
#include "utils/log.h"

#include <QDateTime>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QUuid>
#include <QtConcurrent/QtConcurrent>

#include <initializer_list>


namespace zolvi {

namespace {

// Keychain item names. Renaming one orphans the value already stored: without the account id or
// password, initializeCloudflareAuth() would register a new account.
const QString kAccountId = QStringLiteral("cf_account_id");
const QString kPassword = QStringLiteral("cf_password");
const QString kDeviceId = QStringLiteral("cf_device_id");
const QString kAccessToken = QStringLiteral("cf_access_token");
const QString kAccessTokenExp = QStringLiteral("cf_access_token_exp");
const QString kRefreshToken = QStringLiteral("cf_refresh_token");
const QString kRefreshTokenExp = QStringLiteral("cf_refresh_token_exp");

// A token this close to its end counts as expired, so that it does not run out while a request is
// under way.
constexpr qint64 kExpiryMarginMs = 30000;
// More than any token or account answer needs.
constexpr qsizetype kAnswerLimit = 256 * 1024;
const QString kConnectError = QStringLiteral("Error connecting to Zolvi AI servers. Please try again.");

std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

// A QMap sorts its keys: the documented order is restored here.
QList<std::pair<QByteArray, QByteArray>> orderedAuthHeaders(const QMap<QString, QString> &signing)
{
    // The order is fixed by this list, not by the map: QMap alone would give X-App-Build,
    // X-App-Platform, X-App-Sig, X-App-Ts.
    static const QStringList kOrder{QStringLiteral("X-App-Ts"), QStringLiteral("X-App-Sig"),
                                    QStringLiteral("X-App-Build"), QStringLiteral("X-App-Platform")};
    QList<std::pair<QByteArray, QByteArray>> out;
    for (const QString &name : kOrder) {
        if (signing.contains(name))
            out.emplaceBack(name.toUtf8(), signing.value(name).toUtf8());
    }
    // The rest follows in key order; the contains() test keeps the fields above from appearing
    // twice.
    for (auto it = signing.cbegin(); it != signing.cend(); ++it) {
        if (!kOrder.contains(it.key()))
            out.emplaceBack(it.key().toUtf8(), it.value().toUtf8());
    }
    return out;
}

namespace {

// Absent, non-numeric and overflowing text all give no value, which ensureAccessToken() treats
// like an expired token. The ok flag is needed because toLongLong() returns 0 on failure, and 0 is
// also a valid number.
std::optional<qint64> parseMillis(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The register-password body; `lastKey` is "username" for a new account or "existingAccountId".
OrderedJson registrationBody(const QString &hash, const QByteArray &salt, const QString &deviceId, const char *lastKey,
                             const QString &lastValue)
{
    OrderedJson body = OrderedJson::object();
    body["passwordHash"] = utf8(hash);
    body["salt"] = utf8(QString::fromLatin1(salt.toBase64()));
    // Iteration count and algorithm name describe how deriveHash() computed the hash. They must
    // change together with it, or the server is told the wrong recipe.
    body["iterations"] = AccountAuthService::kHashIterations;
    body["deviceId"] = utf8(deviceId);
    body["algo"] = "PBKDF2-HMAC-SHA256";
    body[lastKey] = utf8(lastValue);
    return body;
}

// A login or refresh body: string members in the order given.
OrderedJson tokenBody(std::initializer_list<std::pair<const char *, QString>> members)
{
    OrderedJson body = OrderedJson::object();
    for (const auto &[name, value] : members)
        body[name] = utf8(value);
    return body;
}

// Recognises network failures by the start of their text, not by their type. If those prefixes
// were reworded, initializeCloudflareAuth() would rethrow the raw error instead of giving its
// connection message.
bool isTransportFailure(const std::exception &e)
{
    const QString text = QString::fromUtf8(e.what());
    return text.startsWith(QLatin1String("TimeoutException: ")) || text.startsWith(QLatin1String("SocketException: "))
        || text.startsWith(QLatin1String("HttpException: "));
}

} // namespace

// Decoding comes before the cut, so no UTF-8 sequence is split: a body of 5000 ASCII characters
// gives its first 200, and one of 200 or fewer is returned whole.
QString quotedServerBody(const QByteArray &body)
{
    constexpr qsizetype kQuoteLimit = 200;
    const QString text = QString::fromUtf8(body);
    return text.size() > kQuoteLimit ? text.left(kQuoteLimit) : text;
}

AccountAuthService::AccountAuthService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    // now() calls the clock without a check, and an empty std::function would throw there.
    if (!m_deps.clock)
        m_deps.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

qint64 AccountAuthService::now() const { return m_deps.clock(); }

// ---- Secrets ------------------------------------------------------------------------------------

QString AccountAuthService::generateSecurePassword()
{
    // The Base64url text itself is the password, not the 32 bytes behind it: deriveHash() hashes
    // the text and loginForTokens() sends it.
    return QString::fromLatin1(crypto::randomBytes(32).toBase64(QByteArray::Base64UrlEncoding));
}

QByteArray AccountAuthService::generateSalt() { return crypto::randomBytes(16); }

QByteArray AccountAuthService::pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations)
{
    return crypto::pbkdf2HmacSha256(password, salt, iterations, 32);
}

QCoro::Task<QString> AccountAuthService::deriveHash(QString password, QByteArray salt)
{
    // About 40 ms: never on the UI thread.
    auto derive = [password, salt]() {
        return QString::fromLatin1(pbkdf2(password.toUtf8(), salt, kHashIterations).toBase64());
    };
    // Runs on Qt's global thread pool; the lambda owns copies of password and salt, so the worker
    // does not depend on the coroutine's own variables.
    QFuture<QString> future = QtConcurrent::run(derive);
    QString hash = co_await future;
    co_return hash;
}

QCoro::Task<QString> AccountAuthService::getOrCreateDeviceId()
{
    auto keychain = m_deps.keychain;
    const std::optional<QString> stored = co_await keychain->read(kDeviceId);
    // An empty stored id counts as missing and is replaced.
    if (stored && !stored->isEmpty())
        co_return *stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    co_await keychain->write(kDeviceId, id);
    co_return id;
}

// ---- Requests -----------------------------------------------------------------------------------

QCoro::Task<AccountAuthService::Answer> AccountAuthService::post(QString path,
                                                                 QList<std::pair<QByteArray, QByteArray>> headers,
                                                                 OrderedJson body, QList<QByteArray> secretHeaders)
{
    QString base = m_deps.syncBaseUrl;
    // The paths passed in begin with a slash, so trailing ones on the base are dropped to avoid a
    // doubled slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(base + path);
    request.headers = std::move(headers);
    request.secretHeaders = std::move(secretHeaders);
    // Holds a password or a token: never logged.
    request.body = QByteArray::fromStdString(body.dump());
    request.timeouts.total = m_deps.requestTimeout;
    HttpStreamTransport transport;
    const HttpResponse response = co_await transport.fetch(std::move(request), kAnswerLimit);
    co_return Answer{response.statusCode, response.body};
}

// Shared by new registrations and by linking; the last member of the body tells the server which
// is meant. The request is authorised by the hosted session's token, not by the signing headers
// that requestTokens() adds.
QCoro::Task<AccountAuthService::Answer> AccountAuthService::postRegistration(QString accessToken, OrderedJson body)
{
    QList<std::pair<QByteArray, QByteArray>> headers;
    headers.emplaceBack("Authorization", "Bearer " + accessToken.toUtf8());
    headers.emplaceBack("Content-Type", "application/json");
    QList<QByteArray> secrets;
    Answer answer = co_await post(QStringLiteral("/auth/register-password"), std::move(headers), std::move(body),
                                  std::move(secrets));
    co_return answer;
}

// Common path of login and refresh. A std::exception on the way ends here as a log line and an
// empty result, so ensureAccessToken() can move on from a failed refresh to a login.
QCoro::Task<std::optional<QString>> AccountAuthService::requestTokens(QString path, OrderedJson body, QString what)
{
    try {
        QList<std::pair<QByteArray, QByteArray>> headers;
        headers.emplaceBack("Content-Type", "application/json");
        headers.append(orderedAuthHeaders(m_deps.signing->generateHeaders()));
        QList<QByteArray> secrets{QByteArrayLiteral("X-App-Sig")};
        const Answer answer = co_await post(path, std::move(headers), std::move(body), std::move(secrets));
        // Only 200 is success here; even another 2xx status gives no token.
        if (answer.status != 200) {
            logLine(QStringLiteral("[AuthService] %1 failed: %2 %3").arg(what).arg(answer.status).arg(quotedServerBody(answer.body)));
            co_return std::nullopt;
        }
        const OrderedJson json = json::parse(QString::fromUtf8(answer.body));
        if (!json.is_object())
            throw FormatException(QStringLiteral("The token answer is not a JSON object"));
        std::optional<QString> token = co_await storeTokensFromResponse(json);
        co_return token;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[AuthService] %1 error: %2").arg(what, errorText(e)));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AccountAuthService::loginForTokens(QString accountId, QString password,
                                                                       QString deviceId)
{
    return requestTokens(QStringLiteral("/auth/login"),
                         tokenBody({{"accountId", accountId}, {"password", password}, {"deviceId", deviceId}}),
                         QStringLiteral("loginForTokens"));
}

QCoro::Task<std::optional<QString>> AccountAuthService::refreshTokens(QString accountId, QString deviceId,
                                                                      QString refreshToken)
{
    // Sends the refresh token instead of the password, so it also works for an installation whose
    // keychain has no password.
    return requestTokens(QStringLiteral("/auth/refresh"),
                         tokenBody({{"accountId", accountId}, {"deviceId", deviceId}, {"refresh_token", refreshToken}}),
                         QStringLiteral("refreshTokens"));
}

// Reads all four members first and writes afterwards, so a member of the wrong type leaves the
// keychain as it was.
QCoro::Task<std::optional<QString>> AccountAuthService::storeTokensFromResponse(OrderedJson json)
{
    auto keychain = m_deps.keychain;
    std::optional<QString> access;
    std::optional<qint64> accessExp;
    std::optional<QString> refresh;
    std::optional<qint64> refreshExp;
    try {
        // Missing and null both give no value; another type throws, which the catch below turns
        // into an empty result.
        const auto text = [&json](const char *name) -> std::optional<QString> {
            const auto it = json.find(name);
            if (it == json.end() || it->is_null())
                return std::nullopt;
            if (!it->is_string())
                throw TypeError(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(name)));
            return json::toQ(it->get<std::string>());
        };
        const auto number = [&json](const char *name) -> std::optional<qint64> {
            const auto it = json.find(name);
            if (it == json.end() || it->is_null())
                return std::nullopt;
            if (!it->is_number())
                throw TypeError(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(name)));
            // Accepts a float as well, cut to whole milliseconds: 1500.9 gives 1500.
            return it->is_number_float() ? qint64(it->get<double>()) : it->get<qint64>();
        };
        access = text("access_token");
        accessExp = number("access_expires_at");
        refresh = text("refresh_token");
        refreshExp = number("refresh_expires_at");
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[AuthService] storeTokens error: ") + errorText(e));
        co_return std::nullopt;
    }
    // Token and expiry are stored as a pair or not at all, since ensureAccessToken() ignores a
    // token without an expiry.
    if (access && accessExp) {
        co_await keychain->write(kAccessToken, *access);
        co_await keychain->write(kAccessTokenExp, QString::number(*accessExp));
    }
    // An answer without a new refresh token leaves the stored one in place for further refreshes.
    if (refresh && refreshExp) {
        co_await keychain->write(kRefreshToken, *refresh);
        co_await keychain->write(kRefreshTokenExp, QString::number(*refreshExp));
    }
    // Handed back even when it came without an expiry and was not stored; it then serves the
    // current caller only.
    co_return access;
}

// Tries the cheapest source first: the stored token, then a refresh, then a login. An empty result
// from one step leads to the next, while an exception, such as one from a keychain read, ends the
// attempt with no token.
QCoro::Task<std::optional<QString>> AccountAuthService::ensureAccessToken(QString accountId, QString deviceId,
                                                                          std::optional<QString> password)
{
    auto keychain = m_deps.keychain;
    try {
        const std::optional<QString> token = co_await keychain->read(kAccessToken);
        const std::optional<QString> expiryText = co_await keychain->read(kAccessTokenExp);
        const std::optional<qint64> expiry = parseMillis(expiryText);
        const qint64 current = now();
        // With the clock at 1000000, a token expiring at 1030001 is still used, and one expiring
        // at 1030000 is not.
        if (token && expiry && *expiry - current > kExpiryMarginMs)
            co_return *token;

        const std::optional<QString> refresh = co_await keychain->read(kRefreshToken);
        const std::optional<QString> refreshExpiryText = co_await keychain->read(kRefreshTokenExp);
        const std::optional<qint64> refreshExpiry = parseMillis(refreshExpiryText);
        // The same margin applies, and the clock is read again because keychain reads have been
        // awaited since.
        if (refresh && refreshExpiry && now() + kExpiryMarginMs < *refreshExpiry) {
            std::optional<QString> refreshed = co_await refreshTokens(accountId, deviceId, *refresh);
            if (refreshed)
                co_return refreshed;
        }
        if (password) {
            std::optional<QString> loggedIn = co_await loginForTokens(accountId, *password, deviceId);
            if (loggedIn)
                co_return loggedIn;
        }
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[AuthService] _ensureAccessToken error: ") + errorText(e));
    }
    co_return std::nullopt;
}

// Returns the signing headers plus either a bearer token or the account id and password, never
// both. An empty result means that no usable credentials could be had, and a caller such as the
// web search then sends nothing.
QCoro::Task<std::optional<QMap<QString, QString>>> AccountAuthService::getCloudflareAuthHeaders()
{
    auto keychain = m_deps.keychain;
    try {
        QMap<QString, QString> headers = m_deps.signing->generateHeaders();
        const std::optional<QString> accountId = co_await keychain->read(kAccountId);
        const std::optional<QString> password = co_await keychain->read(kPassword);
        // Runs before the account check, so a device id may be created and stored even for an
        // installation without an account.
        const QString deviceId = co_await getOrCreateDeviceId();
        if (!accountId) {
            logLine(QStringLiteral("[AuthService] No account credentials available"));
            co_return std::nullopt;
        }
        const std::optional<QString> token = co_await ensureAccessToken(*accountId, deviceId, password);
        if (token) {
            headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
            co_return headers;
        }
        if (!password)
            co_return std::nullopt;
        // The cloud still accepts the account's password where no token can be had.
        headers.insert(QStringLiteral("X-User-ID"), *accountId);
        headers.insert(QStringLiteral("X-Password"), *password);
        co_return headers;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[AuthService] Error getting auth headers: ") + errorText(e));
    }
    co_return std::nullopt;
}

// ---- Registration -------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> AccountAuthService::initializeCloudflareAuth(QString username,
                                                                                 bool linkToExistingAccount)
{
    auto keychain = m_deps.keychain;
    const std::optional<HostedSession> session =
        m_deps.hostedAuth ? m_deps.hostedAuth->currentSession() : std::optional<HostedSession>();
    if (!session)
        throw Exception(QStringLiteral("No user signed in"));
    logLine(QStringLiteral("[CloudflareAuth] _initializeCloudflareAuth called: linkToExistingAccount=%1, supabaseUid=%2")
                .arg(linkToExistingAccount ? QStringLiteral("true") : QStringLiteral("false"), session->user.id));

    const std::optional<QString> existingPassword = co_await keychain->read(kPassword);
    const std::optional<QString> existingAccountId = co_await keychain->read(kAccountId);
    logLine(QStringLiteral("[CloudflareAuth] existingPassword=%1, existingAccountId=%2")
                .arg(existingPassword ? QStringLiteral("SET") : QStringLiteral("NULL"),
                     existingAccountId.value_or(QStringLiteral("null"))));
    // Both are needed: with only one of them a login is impossible, so a new account is registered
    // and replaces both items.
    if (existingPassword && existingAccountId) {
        if (linkToExistingAccount)
            co_await linkSupabaseToExistingAccount(*existingAccountId);
        logLine(QStringLiteral("[CloudflareAuth] Already have Cloudflare credentials"));
        co_return std::nullopt;
    }

    logLine(QStringLiteral("[CloudflareAuth] No existing credentials, will register new account"));
    if (session->accessToken.isEmpty())
        throw CloudflareAuthException(QStringLiteral("Could not verify your Supabase session. Please sign in again."));

    // Password, salt and hash belong together. Only hash and salt are sent; the password stays in
    // a local variable until the server has accepted them.
    const QString password = generateSecurePassword();
    const QByteArray salt = generateSalt();
    const QString hash = co_await deriveHash(password, salt);
    const QString deviceId = co_await getOrCreateDeviceId();

    OrderedJson body = registrationBody(hash, salt, deviceId, "username", username);
    logLine(QStringLiteral("[CloudflareAuth] POST %1/auth/register-password").arg(m_deps.syncBaseUrl));

    Answer answer;
    try {
        answer = co_await postRegistration(session->accessToken, std::move(body));
    } catch (const std::exception &e) {
        // Network failures become the user-facing message; other exceptions go on unchanged.
        if (!isTransportFailure(e))
            throw;
        logLine(QStringLiteral("[CloudflareAuth] register-password error: ") + errorText(e));
        throw CloudflareAuthException(kConnectError);
    }

    if (answer.status != 200) {
        logLine(QStringLiteral("[CloudflareAuth] register-password failed (%1): %2")
                    .arg(answer.status)
                    .arg(quotedServerBody(answer.body)));
        // A rejected session is told apart from other failures because signing in again can help
        // there. The body is checked too, ignoring case, so a 500 answer saying "Invalid Token"
        // also takes this branch.
        if (answer.status == 401 || QString::fromUtf8(answer.body).toLower().contains(QLatin1String("invalid token")))
            throw CloudflareAuthException(
                QStringLiteral("Cloud sync rejected your Supabase session (status %1). Please sign in again.")
                    .arg(answer.status));
        throw CloudflareAuthException(kConnectError);
    }

    const OrderedJson json = json::parse(QString::fromUtf8(answer.body));
    if (!json.is_object())
        throw FormatException(QStringLiteral("The registration answer is not a JSON object"));
    const auto id = json.find("accountId");
    // Checked before the credentials are stored, so that no password is written without a usable
    // account id.
    if (id == json.end() || !id->is_string() || id->get<std::string>().empty())
        throw CloudflareAuthException(QStringLiteral("Cloud sync did not return an account id."));
    // The name is optional: a missing or non-string one gives an empty result rather than failing
    // a registration the server has already made.
    const auto name = json.find("username");
    const std::optional<QString> serverName = name != json.end() && name->is_string()
                                                  ? std::optional<QString>(json::toQ(name->get<std::string>()))
                                                  : std::nullopt;

    // Reached only after a confirmed registration: a failure above leaves the stored account id
    // and password untouched.
    co_await keychain->write(kAccountId, json::toQ(id->get<std::string>()));
    co_await keychain->write(kPassword, password);
    co_await keychain->write(kDeviceId, deviceId);
    logLine(QStringLiteral("[CloudflareAuth] Cloudflare authentication initialized successfully"));
    co_return serverName;
}

// Posts to the registration endpoint with existingAccountId in place of username, and leaves the
// stored account id and password alone. Errors are logged and swallowed, so a failed link does not
// stop initializeCloudflareAuth() from finishing with the existing credentials.
QCoro::Task<> AccountAuthService::linkSupabaseToExistingAccount(QString existingAccountId)
{
    auto keychain = m_deps.keychain;
    try {
        const std::optional<HostedSession> session =
            m_deps.hostedAuth ? m_deps.hostedAuth->currentSession() : std::optional<HostedSession>();
        if (!session)
            co_return;
        if (session->accessToken.isEmpty()) {
            logLine(QStringLiteral("[CloudflareAuth] No Supabase token for linking"));
            co_return;
        }
        logLine(QStringLiteral("[CloudflareAuth] Linking Supabase user to existing account ") + existingAccountId);
        const std::optional<QString> storedPassword = co_await keychain->read(kPassword);
        const QString password = storedPassword.value_or(QString());
        const QString deviceId = co_await getOrCreateDeviceId();
        const QByteArray salt = generateSalt();
        const QString hash = co_await deriveHash(password, salt);

        OrderedJson body = registrationBody(hash, salt, deviceId, "existingAccountId", existingAccountId);
        const Answer answer = co_await postRegistration(session->accessToken, std::move(body));
        if (answer.status == 200)
            logLine(QStringLiteral("[CloudflareAuth] Successfully linked Supabase user to account ") + existingAccountId);
        else
            logLine(QStringLiteral("[CloudflareAuth] Failed to link: %1 %2").arg(answer.status).arg(quotedServerBody(answer.body)));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[CloudflareAuth] Error linking to existing account: ") + errorText(e));
    }
}

QString AccountAuthService::preferredCloudflareUsername(const HostedUser &user, const std::optional<QString> &fullName)
{
    if (fullName && !fullName->isEmpty())
        return *fullName;
    if (user.email && !user.email->isEmpty())
        return *user.email;
    return QStringLiteral("User");
}

QCoro::Task<> AccountAuthService::applyCloudflareUsername(std::optional<QString> username,
                                                          std::optional<QString> localUserId)
{
    // Lets the result of initializeCloudflareAuth() be passed straight in: an empty one changes
    // nothing.
    if (!username || username->isEmpty())
        co_return;
    auto storage = m_deps.storage;
    try {
        std::optional<User> target;
        // A given id that matches no user renames nobody; the current user is the choice only when
        // no id was given.
        if (localUserId) {
            for (const User &user : storage->getAllUsers()) {
                if (user.id() == *localUserId)
                    target = user;
            }
        } else {
            target = storage->getCurrentUser();
        }
        if (target && target->username() != *username) {
            const User renamed = target->copyWith(*username);
            co_await storage->updateUser(renamed);
        }
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[CloudflareAuth] Error applying Cloudflare username: ") + errorText(e));
    }
}

} // namespace zolvi
