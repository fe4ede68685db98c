/*
 * Posts a signed start-up ping describing the build and the device, and turns the JSON answer into
 * a policy that is written to the preferences store and returned. The ping collects the body, adds
 * the signed headers, awaits the exchange, then reads the "policy" member and caches its
 * serialised form before handing it back. Reading errors, transport errors and failed cache writes
 * travel as exceptions to the handlers at the end of the ping, so the caller sees a policy or
 * nothing.
 */
#include "services/cloud/version_policy_service.h"

#include "config/environment_config.h"
#include "services/cloud/hmac_auth_helper.h"
#include "services/wire/http_stream_transport.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <chrono>

namespace zolvi {

namespace {

// A policy answer: a few short fields.
constexpr qsizetype kAnswerLimit = 1024 * 1024;

// A missing key and a null both give 0, the same as the struct's defaults. The JSON type decides,
// not the value: 12 passes, while 12.0 and "12" throw.
qint64 integerField(const OrderedJson &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return 0;
    if (!it->is_number_integer())
        throw FormatException(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
    return it->get<qint64>();
}

} // namespace

VersionPolicy VersionPolicy::fromJson(const OrderedJson &json, const QDateTime &now)
{
    if (!json.is_object())
        throw FormatException(QStringLiteral("the policy is not an object"));
    // Starts from the struct's defaults, so an answer without "status" reads as "supported"; an
    // empty text, however, is kept as it is.
    VersionPolicy policy;
    const auto status = json.find("status");
    if (status != json.end() && !status->is_null()) {
        if (!status->is_string())
            throw FormatException(QStringLiteral("\"status\" is not a text"));
        policy.status = QString::fromStdString(status->get<std::string>());
    }
    policy.minBuild = integerField(json, "min_build");
    policy.recommendedBuild = integerField(json, "recommended_build");
    policy.policyVersion = integerField(json, "policy_version");
    policy.fetchedAt = now;
    return policy;
}

OrderedJson VersionPolicy::toJson() const
{
    OrderedJson json = OrderedJson::object();
    json["status"] = status.toStdString();
    json["min_build"] = minBuild;
    json["recommended_build"] = recommendedBuild;
    json["policy_version"] = policyVersion;
    // Counted from the epoch, so the cached moment stays right when the machine changes its time
    // zone.
    json["fetched_at"] = fetchedAt.toMSecsSinceEpoch();
    return json;
}

// Calling an empty std::function throws, so empty sources are replaced once here and the ping can
// call both without testing them.
VersionPolicyService::VersionPolicyService(std::shared_ptr<const HmacAuthHelper> signing,
                                           std::shared_ptr<KeyValueStorage> preferences, DeviceMetaSource deviceMeta,
                                           Clock clock, std::chrono::milliseconds timeout)
    : m_signing(std::move(signing))
    , m_preferences(std::move(preferences))
    , m_deviceMeta(deviceMeta ? std::move(deviceMeta) : DeviceMetaSource(&platform::deviceMeta))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
    , m_timeout(timeout)
{
}

// The clock and the preferences pointer are read after the fetch resumes, so the service must
// outlive that wait.
QCoro::Task<std::optional<VersionPolicy>> VersionPolicyService::sendPing()
{
    QString failure;
    try {
        const platform::PackageInfo package = platform::packageInfo();
        OrderedJson body = OrderedJson::object();
        // The cloud keys on this platform name; it is part of the wire format.
        body["platform"] = HmacAuthHelper::kPlatform;
        body["build"] = package.buildNumber.toStdString();
        body["version"] = package.version.toStdString();
        // Device details are optional: if the source throws, the ping still goes out with
        // platform, build and version.
        try {
            const platform::DeviceMeta meta = m_deviceMeta();
            body["os_version"] = meta.osVersion.toStdString();
            body["device_model"] = meta.deviceModel.toStdString();
            body["cpu_arch"] = meta.cpuArch.toStdString();
            body["locale"] = meta.locale.toStdString();
            body["timezone"] = meta.timezone.toStdString();
        } catch (const std::exception &e) {
            logLine(QStringLiteral("[VersionPolicyService] Device meta failed: ") + QString::fromUtf8(e.what()));
        }

        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(EnvironmentConfig::usageWorkerUrl() + QStringLiteral("/ping"));
        const QMap<QString, QString> signedHeaders = m_signing->generateHeaders();
        for (auto it = signedHeaders.cbegin(); it != signedHeaders.cend(); ++it)
            request.headers.append(std::make_pair(it.key().toUtf8(), it.value().toUtf8()));
        request.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("application/json")));
        request.body = QByteArray::fromStdString(body.dump());
        request.timeouts.total = m_timeout;

        // Lives in the coroutine frame, so it outlasts the suspended fetch.
        const HttpStreamTransport transport;
        const HttpResponse response = co_await transport.fetch(std::move(request), kAnswerLimit);
        if (response.statusCode != 200) {
            logLine(QStringLiteral("[VersionPolicyService] Ping failed: %1").arg(response.statusCode));
            co_return std::nullopt;
        }
        const OrderedJson answer = OrderedJson::parse(response.body.toStdString());
        if (!answer.is_object())
            throw FormatException(QStringLiteral("the answer is not a JSON object"));
        // An answer without a policy is no failure: nothing is logged and the cached policy stays
        // untouched.
        const auto policyJson = answer.find("policy");
        if (policyJson == answer.end() || policyJson->is_null())
            co_return std::nullopt;
        // The clock is read after the answer has arrived, so fetchedAt is the time of receipt, not
        // of sending.
        VersionPolicy policy = VersionPolicy::fromJson(*policyJson, m_clock());
        // This copy keeps the store alive during the write, even if the service goes away
        // meanwhile.
        const std::shared_ptr<KeyValueStorage> preferences = m_preferences;
        // A write that throws ends in the handlers below, so a policy is returned only once it has
        // been stored.
        co_await preferences->write(pref::versionPolicyCache.key(), QString::fromStdString(policy.toJson().dump()));
        logLine(QStringLiteral("[VersionPolicyService] Ping OK, status=") + policy.status);
        co_return std::optional<VersionPolicy>(policy);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    logLine(QStringLiteral("[VersionPolicyService] Ping error: ") + failure);
    co_return std::nullopt;
}

} // namespace zolvi
