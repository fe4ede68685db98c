#pragma once

#include "storage/key_value_storage.h"
#include "utils/async_mutex.h"
#include "utils/json_utils.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <variant>

namespace zolvi {

// The client fields an OpenClaw gateway sees in the connect request and in the signed text.
// One table, so that a protocol change is a change of data here.
struct OpenClawClientFields {
    static constexpr const char *id = "openclaw-macos";
    static constexpr const char *version = "1.0";
    static constexpr const char *platform = "macos";
    static constexpr const char *deviceFamily = "macos";
    static constexpr const char *mode = "ui";
    static constexpr const char *role = "operator";
    static constexpr int minProtocol = 3;
    // Gateways of protocol 4 take the same connect members as 3; offering both reaches either.
    static constexpr int maxProtocol = 4;
    static QStringList scopes() { return {QStringLiteral("operator.read"), QStringLiteral("operator.write")}; }
    static QStringList caps() { return {QStringLiteral("tool-events")}; }
};

// This installation's Ed25519 key pair as a gateway knows it. Immutable.
struct OpenClawDeviceIdentity {
    QString deviceId;  // lowercase hex SHA-256 of the raw public key (64 characters)
    QString publicKey; // raw public key, Base64url without padding (43 characters)
    QByteArray seed;   // the 32-byte private seed; never logged

    static OpenClawDeviceIdentity fromSeed(const QByteArray &seed);
    // The UTF-8 bytes of `text` signed, as Base64url without padding (86 characters).
    QString signUtf8(const QString &text) const;
};

// Base64url without "=" padding.
QString base64UrlNoPad(const QByteArray &bytes);

// The text a device signs for one connect: eleven fields joined with "|".
QString buildDeviceAuthPayloadV3(const QString &deviceId, const QString &nonce, qint64 signedAtMs,
                                 const QString &token);
// The "device" member of the connect request: id, publicKey, signature, signedAt, nonce.
OrderedJson buildSignedDeviceBlock(const QString &payload, const OpenClawDeviceIdentity &identity,
                                   const QString &nonce, qint64 signedAtMs);

// The identity's seed, kept in the keychain under "openclaw_device_seed_v1".
class OpenClawDeviceIdentityStore {
public:
    static QString seedKey() { return QStringLiteral("openclaw_device_seed_v1"); }

    explicit OpenClawDeviceIdentityStore(std::shared_ptr<KeyValueStorage> store);

    // The stored identity; a missing or damaged seed is replaced by a new one. A failing
    // keychain fails the task: a fresh identity is never made in its place, since it would
    // replace the one an operator approved. Calls made while a load runs share its result.
    QCoro::Task<OpenClawDeviceIdentity> loadOrCreate();

private:
    struct State {
        std::shared_ptr<KeyValueStorage> store;
        AsyncMutex mutex;
        bool inFlight = false;
        std::variant<std::monostate, OpenClawDeviceIdentity, std::exception_ptr> last;
    };
    static QCoro::Task<OpenClawDeviceIdentity> resolve(std::shared_ptr<KeyValueStorage> store);
    std::shared_ptr<State> m_state;
};

// A token a gateway issued to this device once an operator approved it. Immutable.
struct OpenClawDeviceToken {
    QString token;       // trimmed, never empty
    QString role;        // trimmed, never empty
    QStringList scopes;  // trimmed, blanks dropped
    qint64 issuedAtMs = 0;

    // None for a value that is not an object or lacks a token or role; a "token" or "role" of
    // another type than string throws TypeError.
    static std::optional<OpenClawDeviceToken> fromJson(const OrderedJson &json);
    // The hello's "auth" member read as a token ("deviceToken" is the token).
    static std::optional<OpenClawDeviceToken> fromHelloAuth(const OrderedJson &auth);
    OrderedJson toJson() const;
    bool operator==(const OpenClawDeviceToken &) const = default;
};

// Device tokens per gateway, in the keychain under "openclaw_device_token_v1:<gatewayId>".
class OpenClawDeviceTokenStore {
public:
    explicit OpenClawDeviceTokenStore(std::shared_ptr<KeyValueStorage> store);

    // None for a blank id, nothing stored, or a stored value that cannot be read.
    QCoro::Task<std::optional<OpenClawDeviceToken>> load(QString gatewayId);
    // Nothing is written for a blank id.
    QCoro::Task<> save(QString gatewayId, OpenClawDeviceToken token);

private:
    std::shared_ptr<KeyValueStorage> m_store;
};

} // namespace zolvi
