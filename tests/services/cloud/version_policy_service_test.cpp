// The start-up version ping against a loopback cloud.

#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include "config/environment_config.h"
#include "services/cloud/hmac_auth_helper.h"
#include "services/cloud/version_policy_service.h"
#include "storage/in_memory_key_value_storage.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

// Sends the start-up ping through VersionPolicyService to a loopback server and checks four
// results: the request, the returned policy, the log lines and the cached copy. SetUp starts the
// server before it publishes the server's address in ZOLVI_USAGE_WORKER_URL, so that order has to
// stay. Each test then scripts or withholds an answer, builds its own service, opens a LogCapture
// and awaits sendPing. Services write to the fixture's preferences, which is where cached() looks
// afterwards. The environment variable and the application version belong to the whole process, so
// TearDown has to undo both.
class VersionPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        // The service appends /ping to this base, which is why the tests route /api/usage/ping.
        qputenv("ZOLVI_USAGE_WORKER_URL", server.url("/api/usage").toString().toUtf8());
        preferences = std::make_shared<InMemoryKeyValueStorage>();
        // Must be read before the next line overwrites it; TearDown puts this value back for later
        // tests in the same process.
        previousVersion = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
        signing->init();
    }
    void TearDown() override
    {
        qunsetenv("ZOLVI_USAGE_WORKER_URL");
        QCoreApplication::setApplicationVersion(previousVersion);
    }

    // Static, so that its address can be handed to the service as a plain callable without a
    // fixture object. The five values come back as os_version, device_model, cpu_arch, locale and
    // timezone in the expected body.
    static platform::DeviceMeta meta()
    {
        return {QStringLiteral("Debian GNU/Linux 12 (bookworm)"), QStringLiteral("ThinkPad X1"), QStringLiteral("x86_64"),
                QStringLiteral("en-us"), QStringLiteral("CET")};
    }

    std::shared_ptr<HmacAuthHelper> signing = std::make_shared<HmacAuthHelper>();

    // Gives the raw stored text, so the tests compare member order and numbers exactly; nullopt
    // means that the key holds nothing.
    std::optional<QString> cached() { return await(preferences->read(QStringLiteral("version_policy_cache"))); }

    LoopbackHttpServer server;
    std::shared_ptr<InMemoryKeyValueStorage> preferences;
    QString previousVersion;
    // Ends in 123 ms on purpose of the comparison: a cached fetched_at cut to whole seconds would
    // not equal 1797000000123.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'797'000'000'123);
};

TEST_F(VersionPolicyTest, SendsTheSignedPingWithTheBodyInOrder)
{
    server.route("POST", "/api/usage/ping", ScriptedResponse::json(200, R"({"ok":true})"));
    VersionPolicyService service(signing, preferences, &VersionPolicyTest::meta, [this] { return now; });
    LogCapture log;
    EXPECT_EQ(await(service.sendPing()), std::nullopt);

    const RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), "/api/usage/ping");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Checked for presence, not for a value.
    EXPECT_FALSE(request.header("x-app-sig").isEmpty());
    EXPECT_EQ(request.header("x-app-build"), EnvironmentConfig::buildNumber().toUtf8());
    EXPECT_EQ(request.header("x-app-platform"), "macos");
    // Compared byte by byte, so the member order and the missing spaces count. The middle piece
    // needs the x delimiter because the text after bookworm contains a parenthesis followed by a
    // quote, which would end a plain raw string. The build number is read at run time, so the test
    // holds for whatever build it runs in.
    const QByteArray expected = R"({"platform":"macos","build":")" + EnvironmentConfig::buildNumber().toUtf8() + R"(","version":"1.4.0",)"
                                R"x("os_version":"Debian GNU/Linux 12 (bookworm)","device_model":"ThinkPad X1",)x"
                                R"("cpu_arch":"x86_64","locale":"en-us","timezone":"CET"})";
    EXPECT_EQ(request.body, expected);
    // No policy: nothing cached, nothing logged.
    EXPECT_EQ(cached(), std::nullopt);
    EXPECT_FALSE(log.contains(QStringLiteral("[VersionPolicyService]"))) << log.joined().toStdString();
}

TEST_F(VersionPolicyTest, DeviceInformationThatFailsIsLeftOut)
{
    server.route("POST", "/api/usage/ping", ScriptedResponse::json(200, R"({"policy":{}})"));
    // The return type has to be spelled out: a lambda that just throws would otherwise be deduced
    // as returning void.
    VersionPolicyService service(signing, preferences, []() -> platform::DeviceMeta { throw std::runtime_error("no DMI"); },
                                 [this] { return now; });
    LogCapture log;
    // An empty policy object still counts as a policy, so the failed device lookup costs neither
    // the ping nor its answer.
    ASSERT_TRUE(await(service.sendPing()).has_value());
    const QByteArray expected = R"({"platform":"macos","build":")" + EnvironmentConfig::buildNumber().toUtf8() + R"(","version":"1.4.0"})";
    EXPECT_EQ(server.lastRequest().body, expected);
    EXPECT_TRUE(log.contains(QStringLiteral("[VersionPolicyService] Device meta failed: no DMI")));
}

TEST_F(VersionPolicyTest, AnswersAndWhatTheyLeave)
{
    struct Case {
        const char *name;
        ScriptedResponse response;
        std::optional<QString> status; // none: no policy
        qint64 minBuild;
        const char *logLine;           // expected fragment, "" for no log
        std::optional<QString> cache;  // what the cache holds afterwards
    };
    // A valid entry from an earlier ping. Its fetched_at of 5 differs from the fixture's clock, so
    // an unwanted rewrite would show.
    const QString old = QStringLiteral(R"({"status":"supported","min_build":1,"recommended_build":1,"policy_version":1,"fetched_at":5})");
    // Members absent from a policy become supported or 0, and fetched_at comes from the service's
    // clock, not from the answer: the empty policy case sends 1 and caches 1797000000123. A null
    // policy is a silent "none", while a wrong type or malformed body is logged as an error. A 503
    // is refused even though its body holds a policy. Whenever no policy results, the old cache
    // entry stays.
    const QList<Case> cases = {
        {"deprecated", ScriptedResponse::json(200, R"({"policy":{"status":"deprecated","min_build":120}})"),
         QStringLiteral("deprecated"), 120, "[VersionPolicyService] Ping OK, status=deprecated",
         QStringLiteral(R"({"status":"deprecated","min_build":120,"recommended_build":0,"policy_version":0,"fetched_at":1797000000123})")},
        {"empty policy", ScriptedResponse::json(200, R"({"policy":{},"fetched_at":1})"), QStringLiteral("supported"), 0,
         "[VersionPolicyService] Ping OK, status=supported",
         QStringLiteral(R"({"status":"supported","min_build":0,"recommended_build":0,"policy_version":0,"fetched_at":1797000000123})")},
        {"null policy", ScriptedResponse::json(200, R"({"policy":null})"), std::nullopt, 0, "", old},
        {"wrong type", ScriptedResponse::json(200, R"({"policy":{"min_build":"120"}})"), std::nullopt, 0,
         "[VersionPolicyService] Ping error: ", old},
        {"policy not an object", ScriptedResponse::json(200, R"({"policy":[1]})"), std::nullopt, 0,
         "[VersionPolicyService] Ping error: ", old},
        {"body not an object", ScriptedResponse::json(200, R"([])"), std::nullopt, 0,
         "[VersionPolicyService] Ping error: ", old},
        {"not JSON", ScriptedResponse::text(200, "<html>"), std::nullopt, 0, "[VersionPolicyService] Ping error: ", old},
        {"503", ScriptedResponse::json(503, R"({"policy":{}})"), std::nullopt, 0,
         "[VersionPolicyService] Ping failed: 503", old},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so that what one case cached cannot pass for the result of
        // the next.
        await(preferences->write(QStringLiteral("version_policy_cache"), old));
        server.route("POST", "/api/usage/ping", c.response);
        VersionPolicyService service(signing, preferences, &VersionPolicyTest::meta, [this] { return now; });
        LogCapture log;
        const std::optional<VersionPolicy> policy = await(service.sendPing());
        EXPECT_EQ(policy.has_value(), c.status.has_value());
        // EXPECT_EQ above does not stop the test, so both optionals are checked before they are
        // dereferenced.
        if (policy && c.status) {
            EXPECT_EQ(policy->status, *c.status);
            EXPECT_EQ(policy->minBuild, c.minBuild);
            EXPECT_EQ(policy->recommendedBuild, 0);
            EXPECT_EQ(policy->policyVersion, 0);
            EXPECT_EQ(policy->fetchedAt, now);
        }
        // Wrapped in QByteArray to look at the text; comparing the two char pointers with == would
        // compare addresses.
        if (QByteArray(c.logLine).isEmpty())
            EXPECT_FALSE(log.contains(QStringLiteral("[VersionPolicyService]"))) << log.joined().toStdString();
        else
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logLine))) << log.joined().toStdString();
        EXPECT_EQ(cached(), c.cache);
    }
}

TEST_F(VersionPolicyTest, NoAnswerWithinTheLimitIsAnErrorWithoutRetry)
{
    server.route("POST", "/api/usage/ping", ScriptedResponse::hanging());
    // The 300 ms are the service's own limit. The 30 s below are how long the test is willing to
    // wait, so the service gives up long before the test does.
    VersionPolicyService service(signing, preferences, &VersionPolicyTest::meta, [this] { return now; }, 300ms);
    LogCapture log;
    EXPECT_EQ(await(service.sendPing(), 30s), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[VersionPolicyService] Ping error: TimeoutException"))) << log.joined().toStdString();
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(VersionPolicyTest, RefusedConnectionIsLoggedNotThrown)
{
    // Listening without a port number lets the system pick a free one; closing the server again
    // leaves a port where nobody answers.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // Replaces the address from SetUp, and so has to come before the ping. TearDown removes this
    // value as well.
    qputenv("ZOLVI_USAGE_WORKER_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(port) + "/api/usage");
    VersionPolicyService service(signing, preferences, &VersionPolicyTest::meta, [this] { return now; });
    LogCapture log;
    EXPECT_EQ(await(service.sendPing()), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[VersionPolicyService] Ping error: "))) << log.joined().toStdString();
}

} // namespace
