// The gateway client against a fake gateway on loopback that checks every connect frame.

#include "support/await.h"
#include "support/fake_openclaw_gateway.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include "services/openclaw/openclaw_gateway_client.h"
#include "services/wire/http_errors.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// Built once on first use and kept until the program ends, so the reference stays valid while a
// connect task is suspended. The fixed seed gives every test the same identity.
const OpenClawDeviceIdentity &identity()
{
    static const OpenClawDeviceIdentity id = OpenClawDeviceIdentity::fromSeed(QByteArray(32, '\x2a'));
    return id;
}

// Connects, lists, closes; gives the payload of models.list.
QCoro::Task<OrderedJson> connectAndList(OpenClawGatewayClient *client, std::chrono::milliseconds timeout = 3s)
{
    // The client is held by a plain pointer and has to outlive the task. If connect or request
    // throws, the close below is skipped and the exception goes to the caller.
    co_await client->connect(identity(), timeout);
    OrderedJson models = co_await client->request(QStringLiteral("models.list"), OrderedJson::object());
    co_await client->close();
    co_return models;
}

// The failure text of a task, or "" when it succeeded.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    // The 10 s are a limit for the test's own wait. They lie well above the 100 ms to 3 s given to
    // the client, so the text seen is the client's time-out and not this one.
    try {
        await(std::move(task), 10s);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    // An empty text fails both the equality and the startsWith checks of the callers, so an
    // unexpected success does not go unnoticed.
    return QString();
}

TEST(OpenClawGatewayAddress, WebSocketAddressDerivation)
{
    // One known ending is taken off, whatever its case, and just one: /v1/v1 leaves /v1. Only the
    // ending itself goes, so //v1 leaves a single slash. https becomes wss, ws and wss stay, and
    // other schemes such as ftp become ws. A path that is no known ending keeps its query.
    const QList<std::pair<QString, QString>> cases{
        {"https://gw.example/v1/", "wss://gw.example"},
        {"http://gw.example:18789", "ws://gw.example:18789"},
        {"https://gw.example/base/V1/Models", "wss://gw.example/base"},
        {"https://gw.example/v1/responses/", "wss://gw.example"},
        {"https://gw.example//v1", "wss://gw.example/"},
        {"  WSS://gw.example/v1/chat/completions  ", "WSS://gw.example"},
        {"ws://gw.example/v1/v1", "ws://gw.example/v1"},
        {"ftp://gw.example/x", "ws://gw.example/x"},
        {"https://gw.example/x?q=1", "wss://gw.example/x?q=1"},
    };
    for (const auto &[in, out] : cases) {
        SCOPED_TRACE(in.toStdString());
        EXPECT_EQ(OpenClawGatewayClient::deriveWsUri(in).toString(), QUrl(out).toString());
    }
    // The blank address is refused by the constructor, before any connect.
    EXPECT_THROW(OpenClawGatewayClient(QStringLiteral("  "), QString()), ArgumentError);
    try {
        OpenClawGatewayClient(QString(), QString());
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Invalid argument(s): OpenClaw gateway baseUrl is empty");
    }
}

TEST(OpenClawGatewayClient, ConnectsSignsAndLists)
{
    for (const QString &key : {QString(), QStringLiteral("gateway-key")}) {
        SCOPED_TRACE(key.toStdString());
        FakeOpenClawGateway gateway;
        ASSERT_TRUE(gateway.listen());
        gateway.expectedToken = key;
        // The address ends in /v1 and the key is padded, so both have to be cleaned up before use.
        // In the round without a key just two spaces are passed, which has to count as no key.
        OpenClawGatewayClient client(gateway.baseUrl().toString() + QStringLiteral("/v1"), QStringLiteral("  ") + key);
        const OrderedJson models = await(connectAndList(&client));
        EXPECT_EQ(models["models"].size(), 2u);
        EXPECT_TRUE(gateway.protocolFaults.isEmpty()) << gateway.protocolFaults.join(QLatin1Char('\n')).toStdString();
        // Without a key the connect frame has no auth member at all, not an empty token.
        EXPECT_EQ(gateway.lastConnectParams.contains("auth"), !key.isEmpty());
        // This gateway's hello carries no auth, so there is no device token to report.
        EXPECT_EQ(client.helloAuth(), std::nullopt);
    }
}

TEST(OpenClawGatewayClient, HelloAuthIsReadAsADeviceToken)
{
    FakeOpenClawGateway gateway;
    ASSERT_TRUE(gateway.listen());
    gateway.hello = FakeOpenClawGateway::Hello::OkWithAuth;
    OpenClawGatewayClient client(gateway.baseUrl().toString(), QString());
    await(connectAndList(&client));
    // The client is already closed here; what the hello brought can still be read afterwards.
    ASSERT_TRUE(client.helloAuth());
    EXPECT_EQ(client.helloAuth()->token, QStringLiteral("device-token-1"));
    EXPECT_EQ(client.helloAuth()->scopes, (QStringList{"operator.read", "operator.write"}));
}

TEST(OpenClawGatewayClient, IgnoresNoiseAndReadsBinaryAnswers)
{
    FakeOpenClawGateway gateway;
    ASSERT_TRUE(gateway.listen());
    gateway.noiseBeforeAnswers = true;
    gateway.answerInBinary = true;
    OpenClawGatewayClient client(gateway.baseUrl().toString(), QString());
    int events = 0;
    // Counts the frames passed on as events; answers to requests and broken frames must not add to
    // it.
    QObject::connect(&client, &OpenClawGatewayClient::eventReceived, [&](const QString &, const QByteArray &) { ++events; });
    LogCapture log;
    const OrderedJson models = await(connectAndList(&client));
    EXPECT_EQ(models["models"][1]["alias"], "GPT");
    // A frame that cannot be read is logged and skipped, and the listing still completes.
    EXPECT_TRUE(log.contains(QStringLiteral("[openclaw] bad frame: ")));
    EXPECT_EQ(events, 2); // the challenge and the "tick"
}

TEST(OpenClawGatewayClient, ConnectFailures)
{
    using H = FakeOpenClawGateway::Hello;
    struct Case {
        const char *name;
        H hello;
        // The token the gateway demands; left empty in the cases that do not concern keys.
        QString gatewayKey;
        QString clientKey;
        bool challenge;
        // An empty nonce is treated as if no challenge had come: the case ends in the same
        // time-out as the one that sends none.
        QString nonce;
        QString expected; // the start of the failure text
    };
    // A socket closed before the challenge is reported at once as a bad state, while silence ends
    // in a time-out. The two time-out texts tell which step was waiting: the challenge or the
    // answer to connect.
    const QList<Case> cases{
        {"not paired", H::NotPaired, {}, {}, true, "n", "OpenClawGatewayException(NOT_PAIRED): pairing required"},
        {"wrong key", H::Ok, "right", "wrong", true, "n", "OpenClawGatewayException(UNAUTHORIZED): unauthorized: gateway token mismatch"},
        {"key missing", H::Ok, "right", {}, true, "n", "OpenClawGatewayException(UNAUTHORIZED): "},
        {"closed before challenge", H::CloseBeforeChallenge, {}, {}, true, "n", "Bad state: gateway socket closed before challenge"},
        {"no challenge", H::Ok, {}, {}, false, "n", "TimeoutException: No connect challenge"},
        {"empty nonce", H::Ok, {}, {}, true, "", "TimeoutException: No connect challenge"},
        {"no hello", H::SilentAfterConnect, {}, {}, true, "n", "TimeoutException: No answer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeOpenClawGateway gateway;
        ASSERT_TRUE(gateway.listen());
        gateway.hello = c.hello;
        gateway.expectedToken = c.gatewayKey;
        gateway.sendChallenge = c.challenge;
        gateway.nonce = c.nonce;
        OpenClawGatewayClient client(gateway.baseUrl().toString(), c.clientKey);
        // Three of the cases wait this limit out in full, so it is kept short.
        const QString failure = failureOf(client.connect(identity(), 300ms));
        EXPECT_TRUE(failure.startsWith(c.expected)) << failure.toStdString();
        // The failed connect closed the client.
        EXPECT_EQ(failureOf(client.request(QStringLiteral("models.list"), OrderedJson::object())),
                  QStringLiteral("Bad state: gateway not connected"));
    }
}

TEST(OpenClawGatewayClient, PairingRequiredCarriesTheRequestId)
{
    for (const auto hello : {FakeOpenClawGateway::Hello::NotPaired, FakeOpenClawGateway::Hello::NotPairedBare}) {
        FakeOpenClawGateway gateway;
        ASSERT_TRUE(gateway.listen());
        gateway.hello = hello;
        OpenClawGatewayClient client(gateway.baseUrl().toString(), QString());
        // A marker that matches neither expected value: if connect succeeded and the handler never
        // ran, it would still be here and the comparison would fail.
        std::optional<QString> requestId = QStringLiteral("unset");
        // Client and result are passed as parameters because a coroutine copies those into its
        // frame, whereas captures stay in the lambda object.
        auto run = [](OpenClawGatewayClient *client, std::optional<QString> *requestId) -> QCoro::Task<> {
            try {
                co_await client->connect(identity(), 3s);
            } catch (const OpenClawPairingRequiredException &e) {
                *requestId = e.requestId();
            }
        };
        await(run(&client, &requestId));
        // A refusal without a request id gives no value, not an empty text.
        EXPECT_EQ(requestId, hello == FakeOpenClawGateway::Hello::NotPaired ? std::optional(QStringLiteral("req-42")) : std::nullopt);
    }
}

TEST(OpenClawGatewayClient, RefusedConnectionIsTheSocketsError)
{
    // Port 0 lets the system choose a free port. Closing the listener again leaves a number nobody
    // answers on, and it has to be read before the close, which resets it.
    QTcpServer closedPort;
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closedPort.serverPort();
    closedPort.close();
    OpenClawGatewayClient client(QStringLiteral("http://127.0.0.1:%1").arg(port), QString());
    const QString failure = failureOf(client.connect(identity(), 3s));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("SocketException: "))) << failure.toStdString();
}

TEST(OpenClawGatewayClient, ErrorFrames)
{
    struct Case {
        const char *error;
        QString text;
        bool pairing;
        std::optional<QString> requestId;
    };
    // A missing code becomes UNAVAILABLE and a missing message "request failed"; a frame that is a
    // bare string gets both. The code NOT_PAIRED selects the pairing exception, and an empty
    // requestId is read as none.
    const QList<Case> cases{
        {R"({"code":"X","message":"m"})", "OpenClawGatewayException(X): m", false, {}},
        {R"({})", "OpenClawGatewayException(UNAVAILABLE): request failed", false, {}},
        {R"("oops")", "OpenClawGatewayException(UNAVAILABLE): request failed", false, {}},
        {R"({"code":"NOT_PAIRED","message":"m","details":{"requestId":""}})", "OpenClawGatewayException(NOT_PAIRED): m", true, {}},
        {R"({"code":"NOT_PAIRED","message":"m","details":{"requestId":"r1"}})", "OpenClawGatewayException(NOT_PAIRED): m", true, "r1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        try {
            // The frame is turned into an exception pointer, so it has to be rethrown to see its
            // type. Handlers are tried in order; with the pairing type first, such a failure lands
            // there even if the general handler would accept it too.
            std::rethrow_exception(OpenClawGatewayException::fromErrorFrame(OrderedJson::parse(c.error)));
        } catch (const OpenClawPairingRequiredException &e) {
            EXPECT_TRUE(c.pairing);
            EXPECT_EQ(QString::fromUtf8(e.what()), c.text);
            EXPECT_EQ(e.requestId(), c.requestId);
        } catch (const OpenClawGatewayException &e) {
            EXPECT_FALSE(c.pairing);
            EXPECT_EQ(QString::fromUtf8(e.what()), c.text);
            EXPECT_EQ(e.details(), std::nullopt);
        }
    }
}

TEST(OpenClawGatewayClient, ClosingAndCallingOrder)
{
    FakeOpenClawGateway gateway;
    ASSERT_TRUE(gateway.listen());
    // Leaves models.list without an answer, which both halves of this test need.
    gateway.answerModels = false;
    OpenClawGatewayClient client(gateway.baseUrl().toString(), QString());
    await(client.connect(identity(), 3s));
    // A client connects once: a second call is refused even though the first one succeeded.
    EXPECT_EQ(failureOf(client.connect(identity(), 3s)), QStringLiteral("Bad state: OpenClawGatewayClient.connect called twice"));

    // A request without an answer fails with the client's close; closing twice is harmless.
    auto waiting = [](OpenClawGatewayClient *client) -> QCoro::Task<QString> {
        try {
            co_await client->request(QStringLiteral("models.list"), OrderedJson::object());
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    // QCoro tasks start running when called, so the request is already waiting when close comes.
    // The lambda turns the exception into text, which can be collected after the close.
    auto pending = waiting(&client);
    await(client.close());
    await(client.close());
    EXPECT_EQ(await(std::move(pending)), QStringLiteral("OpenClaw gateway client closed"));

    // A request that is not answered in time fails with a time-out.
    OpenClawGatewayClient second(gateway.baseUrl().toString(), QString());
    // A new client is needed, as the first one is closed and connects just once.
    await(second.connect(identity(), 3s));
    EXPECT_TRUE(failureOf(second.requestWithin(QStringLiteral("models.list"), OrderedJson::object(), 100ms))
                    .startsWith(QStringLiteral("TimeoutException: ")));
    await(second.close());
}

} // namespace
