#pragma once

#include "services/cloud/auth_service.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class HmacAuthHelper;
class HostedAuthClient;
class KeyValueStorage;
class SQLiteStorage;
struct HostedUser;

// The user-facing reason why the product-account step of a sign-in failed; the sign-in screen
// shows it under its own title. The text form is the message alone.
class CloudflareAuthException : public Error {
public:
    explicit CloudflareAuthException(QString message)
        : Error(QString(), std::move(message))
    {
    }
};

// The product-account half of the account service: registers the installation's account at
// the product cloud after a hosted sign-in, keeps its credentials and tokens in the keychain
// and makes the headers of every product-cloud request. Nothing is kept in memory: every
// value is read from the keychain when needed, so any number of instances behave alike.
//
//   POST <sync>/auth/register-password   the hosted session's bearer token
//   POST <sync>/auth/login               signed; account id, password, device id
//   POST <sync>/auth/refresh             signed; account id, device id, refresh token
//
// The keychain items "cf_account_id", "cf_password", "cf_device_id", "cf_access_token",
// "cf_access_token_exp", "cf_refresh_token", "cf_refresh_token_exp" outlive sign-outs; only
// the wipe of all data removes them. UI thread; key derivation runs on a worker.
class AccountAuthService : public AuthService {
public:
    struct Dependencies {
        // None: signed out.
        std::shared_ptr<HostedAuthClient> hostedAuth;
        std::shared_ptr<KeyValueStorage> keychain;
        std::shared_ptr<SQLiteStorage> storage;
        std::shared_ptr<const HmacAuthHelper> signing;
        // EnvironmentConfig::syncWorkerUrl().
        QString syncBaseUrl;
        // Milliseconds since the epoch; default the system clock.
        std::function<qint64()> clock;
        // The whole exchange of each account request.
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)};
    };

    static constexpr int kHashIterations = 100000;

    explicit AccountAuthService(Dependencies dependencies);

    QCoro::Task<std::optional<QMap<QString, QString>>> getCloudflareAuthHeaders() override;

    // Registers the product account after a hosted sign-in, or, when the installation has
    // one, attaches the hosted user to it in link mode. The user name the server gave, none
    // when the account existed. Throws CloudflareAuthException or Exception("No user signed in").
    QCoro::Task<std::optional<QString>> initializeCloudflareAuth(QString username, bool linkToExistingAccount = false);
    // Never fails.
    QCoro::Task<> linkSupabaseToExistingAccount(QString existingAccountId);
    // "full_name" of the metadata when given and not empty, else the e-mail, else "User".
    static QString preferredCloudflareUsername(const HostedUser &user, const std::optional<QString> &fullName);
    // Renames the local user (`localUserId`, else the current one) to `username`. Never fails.
    QCoro::Task<> applyCloudflareUsername(std::optional<QString> username, std::optional<QString> localUserId = {});

    QCoro::Task<QString> getOrCreateDeviceId();
    QCoro::Task<std::optional<QString>> ensureAccessToken(QString accountId, QString deviceId,
                                                          std::optional<QString> password);
    QCoro::Task<std::optional<QString>> loginForTokens(QString accountId, QString password, QString deviceId);
    QCoro::Task<std::optional<QString>> refreshTokens(QString accountId, QString deviceId, QString refreshToken);
    QCoro::Task<std::optional<QString>> storeTokensFromResponse(OrderedJson json);

    // 32 random bytes, Base64url with padding (44 characters).
    static QString generateSecurePassword();
    // 16 random bytes.
    static QByteArray generateSalt();
    // Standard Base64 of PBKDF2-HMAC-SHA256(password, salt, 100000 rounds, 32 bytes), on a worker.
    static QCoro::Task<QString> deriveHash(QString password, QByteArray salt);
    // The same, on the calling thread.
    static QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations);

private:
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    QCoro::Task<Answer> post(QString path, QList<std::pair<QByteArray, QByteArray>> headers, OrderedJson body,
                             QList<QByteArray> secretHeaders);
    QCoro::Task<Answer> postRegistration(QString accessToken, OrderedJson body);
    QCoro::Task<std::optional<QString>> requestTokens(QString path, OrderedJson body, QString what);
    qint64 now() const;

    Dependencies m_deps;
};

// What a server's body looks like in a log line or an error text: its first 200 characters.
QString quotedServerBody(const QByteArray &body);

// Header fields from a header map: the signing headers in their documented order ("X-App-Ts",
// "X-App-Sig", "X-App-Build", "X-App-Platform"), then the others.
QList<std::pair<QByteArray, QByteArray>> orderedAuthHeaders(const QMap<QString, QString> &headers);

} // namespace zolvi
