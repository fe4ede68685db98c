#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace zolvi {

// The app-identity headers of every request to the product cloud: a timestamp, an HMAC-SHA256
// signature over it keyed with the app signing key, the build number and the platform. Start-up
// makes the application's one and initialises it; the registry and start-up hand it to the
// services that sign requests. init() runs on the UI thread before any request is signed.
class HmacAuthHelper {
public:
    // Milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    // Empty: the system clock and the build's app signing key.
    explicit HmacAuthHelper(Clock clock = {}, std::optional<QByteArray> signingKey = std::nullopt);

    // Stores the build number of this build and the platform. Before it runs, generateHeaders()
    // gives only "X-App-Ts" and "X-App-Sig".
    void init();
    void init(const QString &buildNumber);

    // A fresh header set on every call: "X-App-Ts", "X-App-Sig", then "X-App-Build" and
    // "X-App-Platform" once init() has run. Never fails.
    QMap<QString, QString> generateHeaders() const;

    // Standard Base64 of HMAC-SHA256(key, key + timestampText).
    static QString signature(const QByteArray &key, const QString &timestampText);

    // The platform identifier the cloud keys on. It names the platform of the original
    // deployment and is part of the wire format, not a description of this machine.
    static constexpr const char *kPlatform = "macos";

private:
    Clock m_clock;
    std::optional<QByteArray> m_signingKey;
    std::optional<QString> m_buildNumber;
    std::optional<QString> m_platform;
};

} // namespace zolvi
