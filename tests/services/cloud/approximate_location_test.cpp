// The approximate location: the device's location service first, then three IP-geolocation
// services (loopback stand-ins speaking their answer formats) asked in turn, each failing in
// its own way; the location switch; the cache of a lookup's outcome; and requests that never
// wait for a silent source.

#include "services/cloud/usage_tracking_test_support.h"

#include "utils/log.h"

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// A device location service that answers as the test says.
class ScriptedPositionSource : public DevicePositionSource {
public:
    Permission permission = Permission::Granted;
    Permission afterRequest = Permission::Granted;
    std::optional<GeoPoint> position;
    int permissionRequests = 0;
    int positionRequests = 0;

    QCoro::Task<Permission> checkPermission() override { co_return permission; }
    QCoro::Task<Permission> requestPermission() override
    {
        ++permissionRequests;
        co_return afterRequest;
    }
    QCoro::Task<GeoPoint> currentPosition() override
    {
        ++positionRequests;
        if (!position)
            throw Exception(QStringLiteral("no fix"));
        co_return *position;
    }
};

class ApproximateLocationTest : public UsageTrackingTest {
protected:
    // A service without a store: the location needs none. Its requests wait for a lookup as
    // long as it takes (`wait`), so that a case sees the lookup's outcome; its clock is `now`.
    std::shared_ptr<UsageTrackingService> locator(std::shared_ptr<DevicePositionSource> source = nullptr,
                                                  std::chrono::milliseconds wait = 60s)
    {
        auto deps = dependencies(makeStore());
        deps.positionSource = std::move(source);
        deps.clock = [this] { return now; };
        auto tracking = std::make_shared<UsageTrackingService>(deps);
        tracking->setIpLookupTimeout(500ms);
        tracking->setLocationWait(wait);
        return tracking;
    }

    QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(8, 0), Qt::UTC);

    void answer(int service, ScriptedResponse response)
    {
        static const char *paths[] = {"/one/", "/two/json", "/three/json/"};
        server.route("GET", paths[service - 1], std::move(response));
    }
};

TEST_F(ApproximateLocationTest, IpServicesAreAskedInTurn)
{
    struct Case {
        const char *name;
        ScriptedResponse one, two, three;
        std::optional<QString> description;
        std::optional<QString> bucket;
        QStringList logged;
    };
    const ScriptedResponse unused = ScriptedResponse::json(200, R"({"latitude": 1, "longitude": 1, "city": "Wrong"})");
    const QList<Case> cases = {
        {"first refuses with success false, second answers with loc",
         ScriptedResponse::json(200, R"({"success": false, "latitude": 1, "longitude": 1})"),
         ScriptedResponse::json(200, R"({"loc": "48.8566,2.3522", "city": "Paris", "region": "Ile-de-France", "country": "FR"})"),
         unused, QStringLiteral("Paris, Ile-de-France, FR"), QStringLiteral("lat:48.9,lng:2.4"), {}},
        {"error status, then not JSON, then the third with country_name",
         ScriptedResponse::json(500, "{}"), ScriptedResponse::text(200, "<html>"),
         ScriptedResponse::json(200, R"({"error": false, "latitude": " -33.86 ", "longitude": 151.21, "city": "Sydney", "region": "New South Wales", "country_name": "Australia"})"),
         QStringLiteral("Sydney, New South Wales, Australia"), QStringLiteral("lat:-33.9,lng:151.2"),
         {QStringLiteral("[UsageTrackingService] IP location HTTP 500 (127.0.0.1)"),
          QStringLiteral("[UsageTrackingService] IP location lookup failed: FormatException: ")}},
        {"a region equal to the city is dropped, the country is not compared",
         ScriptedResponse::json(200, R"({"success": true, "latitude": 1.35, "longitude": 103.82, "city": "Singapore", "region": "Singapore", "country": "Singapore"})"),
         unused, unused, QStringLiteral("Singapore, Singapore"), QStringLiteral("lat:1.4,lng:103.8"), {}},
        {"only a country; halves round away from zero",
         ScriptedResponse::json(200, R"({"latitude": 0.05, "longitude": -0.05, "country": "FR"})"), unused, unused,
         QStringLiteral("FR"), QStringLiteral("lat:0.1,lng:-0.1"), {}},
        {"coordinates without a place: a bucket but no description",
         ScriptedResponse::json(200, R"({"latitude": "10", "longitude": "20"})"), unused, unused, std::nullopt,
         QStringLiteral("lat:10.0,lng:20.0"), {}},
        {"unusable coordinates everywhere: no location",
         ScriptedResponse::json(200, R"({"latitude": "north", "longitude": 2, "city": "X"})"),
         ScriptedResponse::json(200, R"({"loc": "1,2,3", "city": "Y"})"),
         ScriptedResponse::json(200, R"({"error": true, "latitude": 1, "longitude": 2})"), std::nullopt, std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer(1, c.one);
        answer(2, c.two);
        answer(3, c.three);
        auto tracking = locator();
        LogCapture log;
        EXPECT_EQ(await(tracking->getLocationDescription(), 30s), c.description);
        EXPECT_EQ(tracking->locationBucket(), c.bucket);
        for (const QString &line : c.logged)
            EXPECT_TRUE(log.contains(line)) << log.joined().toStdString();
        // Plain GETs: no headers of ours, no body.
        EXPECT_EQ(server.lastRequest().method, "GET");
        EXPECT_FALSE(server.lastRequest().hasHeader("authorization"));
    }
}

// A failed round is kept for five minutes, a place for an hour; then the next request looks
// again. A failed round keeps the last place found.
TEST_F(ApproximateLocationTest, OutcomesAreKeptUntilStale)
{
    answer(1, ScriptedResponse::hanging());
    answer(2, ScriptedResponse::hanging());
    answer(3, ScriptedResponse::dropped());
    auto tracking = locator();
    LogCapture log;
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), std::nullopt);
    QList<QByteArray> asked;
    for (const RecordedRequest &request : server.requests()) {
        if (!asked.contains(request.path()))
            asked.append(request.path());
    }
    EXPECT_EQ(asked, (QList<QByteArray>{"/one/", "/two/json", "/three/json/"}));
    EXPECT_EQ(log.lines().filter(QStringLiteral("[UsageTrackingService] IP location lookup failed: ")).size(), 3);
    EXPECT_EQ(tracking->locationBucket(), std::nullopt);

    // The failure is kept: no source is asked again within five minutes.
    answer(1, ScriptedResponse::json(200, R"({"latitude": 1, "longitude": 2, "city": "Here"})"));
    const int failedAfter = server.requestCount();
    now = now.addSecs(299);
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), std::nullopt);
    EXPECT_EQ(server.requestCount(), failedAfter);
    now = now.addSecs(1);
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), QStringLiteral("Here"));

    // A place is kept for an hour.
    const int foundAfter = server.requestCount();
    now = now.addSecs(3599);
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), QStringLiteral("Here"));
    EXPECT_EQ(server.requestCount(), foundAfter);

    // Then looked up again; a failed round keeps the place it had.
    answer(1, ScriptedResponse::json(500, "{}"));
    answer(2, ScriptedResponse::json(500, "{}"));
    answer(3, ScriptedResponse::json(500, "{}"));
    now = now.addSecs(1);
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), QStringLiteral("Here"));
    EXPECT_EQ(server.requestCount(), foundAfter + 3);
    EXPECT_EQ(tracking->locationBucket(), QStringLiteral("lat:1.0,lng:2.0"));
}

// Sources that never answer do not hold a request: it goes without a place while the lookup
// is still pending, and the next request waits for that same lookup instead of starting one.
TEST_F(ApproximateLocationTest, RequestsDoNotWaitForASilentSource)
{
    answer(1, ScriptedResponse::hanging());
    answer(2, ScriptedResponse::hanging());
    answer(3, ScriptedResponse::hanging());
    auto tracking = locator(nullptr, 0ms);
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), std::nullopt);
    EXPECT_TRUE(tracking->isLocationLookupRunning());
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), std::nullopt);
    EXPECT_EQ(server.requestCount(), 1);
    const RecordedRequest first = server.request(0);
    EXPECT_FALSE(first.responseFinished);
    EXPECT_FALSE(first.clientAborted);
    // The lookup ends by the sources' time limits.
    EXPECT_TRUE(runUntil([&] { return !tracking->isLocationLookupRunning(); }, 30s));
    EXPECT_EQ(server.requestCount(), 3);
}

// Start-up's lookup: refreshLocation runs one when allowed and stale and completes with it; a
// request made meanwhile shares it.
TEST_F(ApproximateLocationTest, RefreshLooksUpInTheBackgroundOnce)
{
    answer(1, ScriptedResponse::json(200, R"({"latitude": 1, "longitude": 2, "city": "Here"})").withDelay(300ms));
    auto tracking = locator(nullptr, 0ms);
    auto refresh = tracking->refreshLocation();
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), std::nullopt);
    await(std::move(refresh), 30s);
    EXPECT_FALSE(tracking->isLocationLookupRunning());
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), QStringLiteral("Here"));
    await(tracking->refreshLocation(), 30s);
    EXPECT_EQ(server.requestCount(), 1);

    // Location use off: nothing is looked up.
    await(preferences->write(QStringLiteral("allow_location_usage"), QStringLiteral("false")));
    auto off = locator(nullptr, 0ms);
    await(off->refreshLocation(), 30s);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ApproximateLocationTest, LocationSwitch)
{
    answer(1, ScriptedResponse::json(200, R"({"latitude": 1, "longitude": 2, "city": "Here"})"));
    struct Case {
        std::optional<QString> stored;
        bool allowed;
    };
    const QList<Case> cases = {
        {std::nullopt, true}, {QStringLiteral("YES"), true}, {QStringLiteral("1"), true},
        {QStringLiteral("True"), true}, {QStringLiteral("false"), false}, {QStringLiteral("on"), false},
    };
    for (const Case &c : cases) {
        await(preferences->write(QStringLiteral("allow_location_usage"), c.stored));
        const int before = server.requestCount();
        const auto place = await(locator()->getLocationDescription(), 30s);
        EXPECT_EQ(place.has_value(), c.allowed) << c.stored.value_or(QStringLiteral("<missing>")).toStdString();
        EXPECT_EQ(server.requestCount() > before, c.allowed);
    }

    // Turned off after a successful lookup: the cached place is no longer given out.
    await(preferences->write(QStringLiteral("allow_location_usage"), QStringLiteral("true")));
    auto tracking = locator();
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), QStringLiteral("Here"));
    await(preferences->write(QStringLiteral("allow_location_usage"), QStringLiteral("false")));
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), std::nullopt);
}

// This machine's Qt Positioning: a source that does not exist counts as a missing plug-in, and
// the IP services answer instead.
TEST_F(ApproximateLocationTest, WithoutAPositionSourceTheIpServicesAnswer)
{
    answer(1, ScriptedResponse::json(200, R"({"latitude": 52.52, "longitude": 13.405, "city": "Berlin"})"));
    const QList<std::shared_ptr<DevicePositionSource>> sources = {
        nullptr, std::make_shared<QtDevicePositionSource>(QStringLiteral("no-such-position-source"))};
    for (const auto &source : sources) {
        LogCapture log;
        EXPECT_EQ(await(locator(source)->getLocationDescription(), 30s), QStringLiteral("Berlin"));
        EXPECT_TRUE(log.contains(
            QStringLiteral("[UsageTrackingService] Location plugin unavailable; falling back to IP-based location.")));
    }
}

// The system's default source as it is on this machine (Debian's Qt 6.4 offers GeoClue 2, whose
// service may not answer here): the lookup ends within its time limit either way, with the
// device's position or with the IP services' answer.
TEST_F(ApproximateLocationTest, DefaultQtSourceEndsWithinItsTimeLimit)
{
    answer(1, ScriptedResponse::json(200, R"({"latitude": 52.52, "longitude": 13.405, "city": "Berlin"})"));
    auto tracking = locator(std::make_shared<QtDevicePositionSource>(std::nullopt, 1s));
    const std::optional<QString> place = await(tracking->getLocationDescription(), 60s);
    ASSERT_TRUE(tracking->locationBucket().has_value());
    if (place) {
        EXPECT_EQ(*place, QStringLiteral("Berlin"));
    } else {
        EXPECT_EQ(server.requestCount(), 0); // the device answered; there is no place text for it
    }
}

TEST_F(ApproximateLocationTest, DevicePosition)
{
    answer(1, ScriptedResponse::json(200, R"({"latitude": 1, "longitude": 2, "city": "From IP"})"));

    // Refused, asked again, still refused: the IP services answer.
    auto refused = std::make_shared<ScriptedPositionSource>();
    refused->permission = DevicePositionSource::Permission::Denied;
    refused->afterRequest = DevicePositionSource::Permission::DeniedForever;
    EXPECT_EQ(await(locator(refused)->getLocationDescription(), 30s), QStringLiteral("From IP"));
    EXPECT_EQ(refused->permissionRequests, 1);
    EXPECT_EQ(refused->positionRequests, 0);

    // No fix: logged, the IP services answer.
    auto noFix = std::make_shared<ScriptedPositionSource>();
    {
        LogCapture log;
        EXPECT_EQ(await(locator(noFix)->getLocationDescription(), 30s), QStringLiteral("From IP"));
        EXPECT_TRUE(log.contains(QStringLiteral("[UsageTrackingService] Failed to get location bucket: Exception: no fix")));
    }

    // A device position has no place text here (no reverse geocoder), and it is not looked up
    // again while it is fresh.
    auto device = std::make_shared<ScriptedPositionSource>();
    device->position = GeoPoint{48.137, 11.575};
    auto tracking = locator(device);
    const int before = server.requestCount();
    LogCapture log;
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), std::nullopt);
    EXPECT_EQ(await(tracking->getLocationDescription(), 30s), std::nullopt);
    EXPECT_EQ(tracking->locationBucket(), QStringLiteral("lat:48.1,lng:11.6"));
    EXPECT_EQ(device->positionRequests, 1);
    EXPECT_EQ(server.requestCount(), before);
    EXPECT_EQ(log.lines().filter(QStringLiteral("[UsageTrackingService] Reverse geocode failed: ")).size(), 2);
}

} // namespace
