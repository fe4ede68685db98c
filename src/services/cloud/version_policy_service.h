#pragma once

#include "config/device_info.h"
#include "utils/json_utils.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class HmacAuthHelper;
class KeyValueStorage;

// The cloud's policy for this build, as the version ping answers it.
struct VersionPolicy {
    QString status = QStringLiteral("supported");
    qint64 minBuild = 0;
    qint64 recommendedBuild = 0;
    qint64 policyVersion = 0;
    QDateTime fetchedAt;

    // Reads "status", "min_build", "recommended_build" and "policy_version"; absent or null
    // keys take their defaults, a value of another type throws FormatException. fetchedAt is
    // `now`, whatever the input says.
    static VersionPolicy fromJson(const OrderedJson &json, const QDateTime &now);
    // The five keys in order; "fetched_at" in milliseconds since the epoch.
    OrderedJson toJson() const;
};

// Sends the start-up ping ("platform", "build", "version" and the device information, signed)
// to the usage worker's "/ping" and keeps the policy of the answer in the preferences store
// (pref::versionPolicyCache). Never throws: every failure is one log line and no policy.
class VersionPolicyService {
public:
    using DeviceMetaSource = std::function<platform::DeviceMeta()>;
    using Clock = std::function<QDateTime()>;

    // `signing` signs the ping; the policy is cached in `preferences`. The device information and
    // the clock default to this machine's values and the local clock; the ping waits `timeout`
    // for its whole exchange.
    VersionPolicyService(std::shared_ptr<const HmacAuthHelper> signing, std::shared_ptr<KeyValueStorage> preferences,
                         DeviceMetaSource deviceMeta = {}, Clock clock = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

    QCoro::Task<std::optional<VersionPolicy>> sendPing();

private:
    std::shared_ptr<const HmacAuthHelper> m_signing;
    std::shared_ptr<KeyValueStorage> m_preferences;
    DeviceMetaSource m_deviceMeta;
    Clock m_clock;
    std::chrono::milliseconds m_timeout;
};

} // namespace zolvi
