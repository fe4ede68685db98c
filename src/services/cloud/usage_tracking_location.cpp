// The approximate location of UsageTrackingService: the device's location service first, then
// three public IP-geolocation services in turn. Coordinates are rounded to one decimal (about
// 11 km). Lookups run in the background, one at a time; their outcome, a place or a failure,
// is kept until it is stale, and a request waits for one at most a moment.

#include "services/cloud/usage_tracking_service.h"

#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QUrl>

#include <cmath>

namespace zolvi {

namespace {

// An IP service's answer: a few short fields.
constexpr qsizetype kLocationAnswerLimit = 1024 * 1024;

// How each IP service answers: its path, the member that marks a refusal (and the value that
// does), and the member holding the country.
struct IpService {
    const char *path;
    const char *refusalMember; // nullptr: no marker
    bool refusalValue;
    bool coordinatesInLoc;     // "loc": "<lat>,<lng>" instead of "latitude" and "longitude"
    const char *countryMember;
};

constexpr IpService kIpServices[] = {
    {"/", "success", false, false, "country"},
    {"/json", nullptr, false, true, "country"},
    {"/json/", "error", true, false, "country_name"},
};

std::optional<double> coordinateFromText(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A number unchanged, a text parsed as a decimal number; anything else is absent.
std::optional<double> coordinate(const OrderedJson &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string())
        return coordinateFromText(QString::fromStdString(it->get<std::string>()));
    return std::nullopt;
}

QString placeText(const OrderedJson &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    return json::textForm(*it);
}

} // namespace

double UsageTrackingService::roundCoordinate(double value)
{
    return std::round(value * 10.0) / 10.0;
}

void UsageTrackingService::_storeLocation(double latitude, double longitude, std::optional<QString> description)
{
    m_latitude = roundCoordinate(latitude);
    m_longitude = roundCoordinate(longitude);
    m_locationBucket = QStringLiteral("lat:") + QString::number(*m_latitude, 'f', 1) + QStringLiteral(",lng:")
        + QString::number(*m_longitude, 'f', 1);
    m_locationDescription = std::move(description);
}

QCoro::Task<bool> UsageTrackingService::_isLocationAllowed()
{
    auto preferences = m_deps.preferences;
    const std::optional<QString> value = co_await preferences->read(pref::allowLocationUsage.key());
    if (!value)
        co_return true;
    const QString lower = value->toLower();
    co_return lower == QLatin1String("true") || lower == QLatin1String("yes") || *value == QLatin1String("1");
}

QDateTime UsageTrackingService::now() const
{
    return m_deps.clock ? m_deps.clock() : QDateTime::currentDateTimeUtc();
}

bool UsageTrackingService::_isLocationStale() const
{
    if (!m_lookupEndedAt)
        return true;
    const auto lifetime = m_lookupFound ? m_placeLifetime : m_failureLifetime;
    return m_lookupEndedAt->msecsTo(now()) >= lifetime.count();
}

QCoro::Task<> UsageTrackingService::refreshLocation()
{
    auto self = shared_from_this();
    if (!co_await _isLocationAllowed())
        co_return;
    if (m_lookupRunning) {
        // One lookup at a time; wait for the running one.
        while (m_lookupRunning)
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        co_return;
    }
    if (_isLocationStale())
        co_await _lookUpLocation();
}

QCoro::Task<> UsageTrackingService::_lookUpLocation()
{
    auto self = shared_from_this();
    m_lookupRunning = true;
    // A new lookup asks the sources again; the last place stays until one is found.
    const std::optional<QString> lastBucket = std::exchange(m_locationBucket, std::nullopt);
    std::optional<QString> bucket;
    try {
        bucket = co_await _getLocationBucket();
    } catch (const std::exception &e) {
        logLine(kPrefix + QStringLiteral("Failed to get location bucket: ") + errorText(e));
    }
    if (!bucket)
        m_locationBucket = lastBucket;
    m_lookupFound = bucket.has_value();
    m_lookupEndedAt = now();
    m_lookupRunning = false;
}

QCoro::Task<std::optional<QString>> UsageTrackingService::getLocationDescription()
{
    auto self = shared_from_this();
    if (!co_await _isLocationAllowed())
        co_return std::nullopt;
    if (!m_lookupRunning && _isLocationStale()) {
        // Runs on by itself (it catches its own failures), keeping the service alive meanwhile.
        _lookUpLocation();
    }
    // A lookup in progress (also one just started that answers at once) gets a moment.
    const qint64 waitMs = m_locationWait.count();
    QElapsedTimer waited;
    waited.start();
    while (m_lookupRunning && waited.elapsed() < waitMs)
        co_await QCoro::sleepFor(std::chrono::milliseconds(std::min<qint64>(20, waitMs - waited.elapsed())));
    if (m_locationDescription)
        co_return QString(*m_locationDescription);
    if (!m_latitude || !m_longitude)
        co_return std::nullopt;
    // The position came from the device; turning it into a place needs a reverse geocoder,
    // which this platform does not have.
    logLine(kPrefix + QStringLiteral("Reverse geocode failed: ")
            + UnsupportedError(QStringLiteral("No reverse geocoder is available on this platform")).text());
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UsageTrackingService::_getLocationBucket()
{
    if (m_locationBucket)
        co_return QString(*m_locationBucket);
    bool pluginMissing = false;
    bool failed = false;
    QString failure;
    try {
        auto source = m_deps.positionSource;
        if (!source)
            throw LocationPluginUnavailableException(QStringLiteral("No location plug-in"));
        using Permission = DevicePositionSource::Permission;
        Permission permission = co_await source->checkPermission();
        if (permission != Permission::Granted)
            permission = co_await source->requestPermission();
        if (permission != Permission::Granted) {
            std::optional<QString> bucket = co_await _getIpLocationBucket();
            co_return bucket;
        }
        const GeoPoint point = co_await source->currentPosition();
        _storeLocation(point.latitude, point.longitude, std::nullopt);
        co_return QString(*m_locationBucket);
    } catch (const LocationPluginUnavailableException &) {
        pluginMissing = true;
    } catch (const std::exception &e) {
        failed = true;
        failure = errorText(e);
    }
    if (pluginMissing)
        logLine(kPrefix + QStringLiteral("Location plugin unavailable; falling back to IP-based location."));
    else if (failed)
        logLine(kPrefix + QStringLiteral("Failed to get location bucket: ") + failure);
    std::optional<QString> bucket = co_await _getIpLocationBucket();
    co_return bucket;
}

QCoro::Task<std::optional<QString>> UsageTrackingService::_getIpLocationBucket()
{
    if (m_locationBucket)
        co_return QString(*m_locationBucket);
    const QStringList bases = m_deps.ipLocationServiceUrls;
    const qsizetype count = std::min<qsizetype>(bases.size(), std::size(kIpServices));
    for (qsizetype i = 0; i < count; ++i) {
        const IpService &service = kIpServices[i];
        QString base = bases[i];
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        const QUrl url(base + QLatin1String(service.path));
        try {
            HttpRequest http;
            http.url = url;
            http.timeouts.total = m_ipLookupTimeout;
            HttpStreamTransport transport;
            const HttpResponse response = co_await transport.fetch(std::move(http), kLocationAnswerLimit);
            if (response.statusCode != 200) {
                logLine(kPrefix + QStringLiteral("IP location HTTP %1 (%2)").arg(response.statusCode).arg(url.host()));
                continue;
            }
            const OrderedJson body = json::parse(QString::fromUtf8(response.body));
            if (!body.is_object())
                throw FormatException(QStringLiteral("The IP location answer is not a JSON object"));
            if (service.refusalMember) {
                const auto marker = body.find(service.refusalMember);
                if (marker != body.end() && marker->is_boolean() && marker->get<bool>() == service.refusalValue)
                    continue;
            }
            std::optional<double> latitude;
            std::optional<double> longitude;
            if (service.coordinatesInLoc) {
                const auto loc = body.find("loc");
                if (loc != body.end() && loc->is_string()) {
                    const QStringList parts = QString::fromStdString(loc->get<std::string>()).split(QLatin1Char(','));
                    if (parts.size() == 2) {
                        latitude = coordinateFromText(parts[0]);
                        longitude = coordinateFromText(parts[1]);
                    }
                }
            } else {
                latitude = coordinate(body, "latitude");
                longitude = coordinate(body, "longitude");
            }
            if (!latitude || !longitude)
                continue;

            QStringList parts;
            const QString city = placeText(body, "city");
            const QString region = placeText(body, "region");
            const QString country = placeText(body, service.countryMember);
            if (!city.isEmpty())
                parts.append(city);
            if (!region.isEmpty() && (parts.isEmpty() || parts.last() != region))
                parts.append(region);
            if (!country.isEmpty())
                parts.append(country);
            std::optional<QString> description;
            if (!parts.isEmpty())
                description = parts.join(QStringLiteral(", "));
            _storeLocation(*latitude, *longitude, description);
            co_return QString(*m_locationBucket);
        } catch (const std::exception &e) {
            logLine(kPrefix + QStringLiteral("IP location lookup failed: ") + errorText(e));
        }
    }
    co_return std::nullopt;
}

} // namespace zolvi
