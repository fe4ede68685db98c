#pragma once

#include "config/device_info.h"
#include "services/cloud/auth_service.h"
#include "services/platform/device_position_source.h"
#include "services/wire/http_stream_transport.h"
#include "storage/key_value_storage.h"
#include "utils/json_utils.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class SQLiteStorage;
class HmacAuthHelper;

// Counts what the user consumes and reports it to the product cloud: token usage per answer
// and voice-session seconds go into the user's database; finished days are uploaded as
// newline-delimited JSON; an install and each version change are reported once; and the
// user's approximate location is resolved for the request context.
//
//   POST <usage base>/upload   Content-Type: application/x-ndjson, one JSON object per line
//
// Several instances may exist side by side (the registry's, the sync service's, start-up's);
// their caches are their own, but uploads over one store take turns (the store's upload lock),
// so a finished day is never sent twice by two instances at once. Every operation catches, logs and reports
// false or nothing; nothing reaches the user. UI thread.
class UsageTrackingService : public std::enable_shared_from_this<UsageTrackingService> {
public:
    struct Dependencies {
        std::shared_ptr<SQLiteStorage> store;
        // Only where lifecycle flags of older versions are still found (moved on first read).
        std::shared_ptr<KeyValueStorage> keychain;
        // Lifecycle flags, the app locale and the location switch.
        std::shared_ptr<KeyValueStorage> preferences;
        std::shared_ptr<AuthService> authService;
        // Signs the requests that carry no account headers.
        std::shared_ptr<const HmacAuthHelper> signing;
        // EnvironmentConfig::usageWorkerUrl() and ipLocationServiceUrls().
        QString usageBaseUrl;
        QStringList ipLocationServiceUrls;
        // The device's location service; none means the platform has no location plug-in.
        std::shared_ptr<DevicePositionSource> positionSource;
        // The package information: version ("1.4.2") and build number.
        QString appVersion;
        QString buildNumber;
        // Device information (none or a failure leaves the device keys out), the platform
        // locale name and the local time zone's name. Defaults: the running machine's.
        std::function<std::optional<platform::DeviceInfo>()> deviceInfo;
        std::function<QString()> localeName;
        std::function<QString()> timeZoneName;
        // The current time; default QDateTime::currentDateTimeUtc.
        std::function<QDateTime()> clock;
    };

    explicit UsageTrackingService(Dependencies dependencies);
    // The application's tracker over these stores: the build's usage and location addresses,
    // the device's position source, the application's version and build number.
    static std::shared_ptr<UsageTrackingService> create(std::shared_ptr<SQLiteStorage> store,
                                                        std::shared_ptr<KeyValueStorage> keychain,
                                                        std::shared_ptr<KeyValueStorage> preferences,
                                                        std::shared_ptr<AuthService> authService,
                                                        std::shared_ptr<const HmacAuthHelper> signing);
    ~UsageTrackingService();

    // Adds to today's counter of (model, provider, source); nothing when both counts are 0.
    // Provider "custom_api" is recorded with the model "custom".
    QCoro::Task<> recordUsage(QString model, QString provider, QString source, int promptTokens,
                              int completionTokens);
    // Writes one voice-session row; nothing when both durations are 0 or less.
    QCoro::Task<> recordVoiceSession(std::optional<QString> sttProvider, std::optional<QString> ttsProvider,
                                     double inputSeconds, double outputSeconds);

    // Sends the rows of finished days not yet sent and marks them sent on a 200 answer. True
    // when there was nothing to send or the cloud accepted it.
    QCoro::Task<bool> uploadStats();
    // Reports the install or the upgrade since the last reported version. Never fails.
    QCoro::Task<> checkVersionAndReport();
    QCoro::Task<bool> reportInstall();
    QCoro::Task<bool> reportUpgrade(QString fromVersion, QString toVersion);

    // The place text for the request context ("Paris, Ile-de-France, FR"); none when location
    // use is off, when no place is known yet, or when the position came from the device (there
    // is no reverse geocoder here). The lookup itself runs in the background: when the last
    // outcome is stale this starts one (refreshLocation), and a lookup in progress is waited
    // for at most the location wait (150 ms) before the request goes without a place, so a
    // slow or silent location source never holds a chat request.
    QCoro::Task<std::optional<QString>> getLocationDescription();
    // Looks the location up when location use is allowed, no lookup runs and the last outcome
    // is stale: never looked up, a place found more than an hour ago, or a failed lookup more
    // than five minutes ago (a failure is kept too, so that silent sources are not asked on
    // every request). A failed lookup keeps the last place found. Completes when the lookup it
    // started, or the one already running, has ended. Start-up calls it once.
    QCoro::Task<> refreshLocation();

    // Time limits: the upload and reports (30 s) and each IP-location request (6 s).
    void setUploadTimeout(std::chrono::milliseconds limit) { m_uploadTimeout = limit; }
    void setIpLookupTimeout(std::chrono::milliseconds limit) { m_ipLookupTimeout = limit; }
    // How long a request waits for a lookup in progress (150 ms).
    void setLocationWait(std::chrono::milliseconds wait) { m_locationWait = wait; }
    // How long a found place (1 h) and a failed lookup (5 min) stay fresh, by the clock of the
    // dependencies.
    void setLocationLifetimes(std::chrono::milliseconds found, std::chrono::milliseconds failed)
    {
        m_placeLifetime = found;
        m_failureLifetime = failed;
    }
    // A lookup is in progress.
    bool isLocationLookupRunning() const { return m_lookupRunning; }

    // The resolved location, for inspection.
    const std::optional<QString> &locationBucket() const { return m_locationBucket; }
    std::optional<double> latitude() const { return m_latitude; }
    std::optional<double> longitude() const { return m_longitude; }

    // "yyyy-MM-ddTHH:mm:ss.zzzZ" in UTC, the form of every time in the upload body.
    static QString isoUtc(const QDateTime &time);
    // The coordinate rounded to one decimal, halves away from zero.
    static double roundCoordinate(double value);

private:
    static const QString kPrefix;

    QCoro::Task<std::optional<HttpHeaders>> _getAuthHeaders();
    QCoro::Task<std::optional<OrderedJson>> _getClientMeta();
    QCoro::Task<OrderedJson> _buildUserMeta(QString userUuid, QDateTime uploadTime);
    QCoro::Task<std::optional<QString>> _readLifecycleFlag(QString key);
    QCoro::Task<> _writeLifecycleFlag(QString key, QString value);
    // Posts the lines to the upload endpoint.
    QCoro::Task<HttpResponse> _send(HttpHeaders headers, QList<OrderedJson> lines);
    // Sends user_meta and one report line; `kind` is "install" or "upgrade".
    QCoro::Task<bool> _sendReport(QString kind, OrderedJson line);

    QCoro::Task<bool> _isLocationAllowed();
    QDateTime now() const;
    bool _isLocationStale() const;
    // One lookup, start to end; the outcome goes into the cache.
    QCoro::Task<> _lookUpLocation();
    QCoro::Task<std::optional<QString>> _getLocationBucket();
    QCoro::Task<std::optional<QString>> _getIpLocationBucket();
    void _storeLocation(double latitude, double longitude, std::optional<QString> description);

    Dependencies m_deps;
    std::chrono::milliseconds m_uploadTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds m_ipLookupTimeout{std::chrono::seconds(6)};
    std::optional<OrderedJson> m_clientMeta;
    std::optional<QString> m_locationBucket;
    std::optional<double> m_latitude;
    std::optional<double> m_longitude;
    std::optional<QString> m_locationDescription;
    std::chrono::milliseconds m_locationWait{150};
    std::chrono::milliseconds m_placeLifetime{std::chrono::hours(1)};
    std::chrono::milliseconds m_failureLifetime{std::chrono::minutes(5)};
    bool m_lookupRunning = false;
    // When the last lookup ended, and whether it found the location.
    std::optional<QDateTime> m_lookupEndedAt;
    bool m_lookupFound = false;
};

} // namespace zolvi
