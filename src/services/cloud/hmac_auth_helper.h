#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace zolvi {

// The app-identity headers of every request to the product cloud: a timestamp, an HMAC-SHA256
// signature over it keyed with the app signing key, the build number and the platform.
// Process-wide static state, written once by init() on the UI thread and only read afterwards.
class HmacAuthHelper {
public:
    // Stores the build number of this build and the platform. Before it runs, generateHeaders()
    // gives only "X-App-Ts" and "X-App-Sig".
    static void init();
    static void init(const QString &buildNumber);

    // A fresh header set on every call: "X-App-Ts", "X-App-Sig", then "X-App-Build" and
    // "X-App-Platform" once init() has run. Never fails.
    static QMap<QString, QString> generateHeaders();

    // Standard Base64 of HMAC-SHA256(key, key + timestampText).
    static QString signature(const QByteArray &key, const QString &timestampText);

    // The platform identifier the cloud keys on. It names the platform of the original
    // deployment and is part of the wire format, not a description of this machine.
    static constexpr const char *kPlatform = "macos";

    // Test hooks: a clock in milliseconds since the epoch, another key, and a reset to the
    // state before init().
    using Clock = std::function<qint64()>;
    static void setClockForTests(Clock clock);
    static void setSigningKeyForTests(std::optional<QByteArray> key);
    static void resetForTests();
};

} // namespace zolvi
