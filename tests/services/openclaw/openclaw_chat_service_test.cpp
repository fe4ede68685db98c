// The OpenClaw chat client: request bodies and headers byte for byte, the event stream against
// a loopback server that drips it, and the model listing against the fake gateway.

#include "services/chat/chat_client_test_support.h"
#include "support/await.h"
#include "support/fake_openclaw_gateway.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include "services/openclaw/openclaw_chat_service.h"
#include "services/openclaw/openclaw_gateway_client.h"
#include "storage/in_memory_key_value_storage.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// Gives one data line without its line end, so callers add "\n\n" to finish the event or put an
// event line in front. The text goes into the JSON string as it is: a quote or backslash in it
// would break the JSON.
QByteArray delta(const QByteArray &text)
{
    return R"(data: {"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":")"
           + text + "\"}";
}

// The extra text lands inside the response object right after usage, so it has to start with a
// comma. The token counts differ in form on purpose of the expected usage line: 12 is a number,
// "5" a string that is still read as 5, and 17.9 is cut to 17, which gives "p=12 c=5 t=17".
QByteArray completed(const QByteArray &status, const QByteArray &extra = {})
{
    return R"(data: {"type":"response.completed","response":{"id":"resp_1","status":")" + status
           + R"(","usage":{"input_tokens":12,"output_tokens":"5","total_tokens":17.9})" + extra + "}}";
}

// The last turn has a capital role and padded text; the bodies below expect it as role "user" with
// the content "second".
QList<ChatMessage> conversation()
{
    return {{"system", "Be brief."}, {"user", "first"}, {"assistant", "answer"}, {"User", " second "}};
}

TEST(OpenClawChatService, EndpointAddresses)
{
    // A known ending such as /v1, /v1/responses or /v1/models is taken off whatever its case, then
    // /v1/responses is added, so a full endpoint address comes out unchanged. In the last row
    // /v1/models goes, a//b shrinks to a/b and the query ?x=1 moves behind the new path. The
    // scheme stays, ws included.
    const QList<std::pair<QString, QString>> cases{
        {"https://gw.example", "https://gw.example/v1/responses"},
        {"https://gw.example/v1", "https://gw.example/v1/responses"},
        {"https://gw.example/v1/", "https://gw.example/v1/responses"},
        {"https://gw.example/v1/responses", "https://gw.example/v1/responses"},
        {"https://gw.example/proxy/v1", "https://gw.example/proxy/v1/responses"},
        {"https://gw.example/V1/Chat/Completions", "https://gw.example/v1/responses"},
        {" ws://gw.example:18789// ", "ws://gw.example:18789/v1/responses"},
        {"http://gw.example/a//b/v1/models?x=1", "http://gw.example/a/b/v1/responses?x=1"},
    };
    for (const auto &[in, out] : cases) {
        SCOPED_TRACE(in.toStdString());
        EXPECT_EQ(OpenClawChatService::endpointUrl(in).toString(), out);
    }
    // A blank address is refused at once instead of turning into a relative URL.
    EXPECT_THROW(OpenClawChatService::endpointUrl(QStringLiteral(" ")), ArgumentError);
}

TEST(OpenClawChatService, BodiesAndHeaders)
{
    // Bodies are compared as bytes, so the order of the JSON members counts as well as their
    // values.
    struct Case {
        const char *name;
        QList<ChatMessage> messages;
        // With a session key and an agent, the expected body holds just the system message and the
        // last user turn: "first" and "answer" are left out. With neither, the whole conversation
        // is sent.
        std::optional<QString> sessionKey;
        // Names the model in the body: " coder " is trimmed to openclaw/coder, while a blank or
        // absent agent gives openclaw/default.
        std::optional<QString> agent;
        // An empty key leaves the Authorization header out altogether.
        QString key;
        // Travels in the x-openclaw-model header and not in the body; when empty, the header is
        // dropped.
        QString model;
        // Without a value the body has no max_output_tokens member, rather than a null or a zero.
        std::optional<int> maxTokens;
        QByteArray body;
        QList<QByteArray> headers; // "name: value"
    };
    // In the last case both messages are blank and get dropped, and the input becomes an empty
    // string instead of an empty array.
    const QList<Case> cases{
        {"no session, no binding", conversation(), std::nullopt, std::nullopt, "k", "anthropic/claude", 300,
         R"({"model":"openclaw/default","input":[{"type":"message","role":"system","content":"Be brief."},)"
         R"({"type":"message","role":"user","content":"first"},{"type":"message","role":"assistant","content":"answer"},)"
         R"({"type":"message","role":"user","content":"second"}],"stream":true,"max_output_tokens":300})",
         {"Authorization: Bearer k", "Content-Type: application/json", "Accept: text/event-stream",
          "x-openclaw-model: anthropic/claude"}},
        {"session and agent", conversation(), "vovovuz:workspace:w:conversation:c", " coder ", "", "anthropic/claude", {},
         R"({"model":"openclaw/coder","input":[{"type":"message","role":"system","content":"Be brief."},)"
         R"({"type":"message","role":"user","content":"second"}],"stream":true})",
         {"Content-Type: application/json", "Accept: text/event-stream",
          "x-openclaw-session-key: vovovuz:workspace:w:conversation:c", "x-openclaw-model: anthropic/claude"}},
        {"blank messages, blank agent", {{"user", "  "}, {"tool", ""}}, std::nullopt, "  ", "k", "", {},
         R"({"model":"openclaw/default","input":"","stream":true})",
         {"Authorization: Bearer k", "Content-Type: application/json", "Accept: text/event-stream"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is sent here: the address is a placeholder the two builders are never asked to
        // reach.
        OpenClawChatService service(c.key, QStringLiteral("http://gw"), c.model, c.sessionKey, c.agent);
        EXPECT_EQ(service._buildRequestBody(c.maxTokens, c.messages), c.body);
        QList<QByteArray> headers;
        for (const auto &[name, value] : service._buildHeaders())
            headers.append(name + ": " + value);
        // Comparing whole lists checks the order of the headers and also that no further header
        // slips in.
        EXPECT_EQ(headers, c.headers);
    }
}

class OpenClawStreamTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that is not listening.
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // Plays one scripted answer to a fresh service and records the stream to its end. Without a
    // stop mode the stream has to end by itself.
    StreamOutcome run(const ScriptedResponse &answer, std::optional<StopMode> stop = std::nullopt)
    {
        // The route is set anew on each call; the loops over cases rely on the newest answer being
        // the one served.
        server.route("POST", "/v1/responses", answer);
        // The server's bare address has no path, so the service itself has to arrive at
        // /v1/responses, the one route set above.
        auto service = std::make_shared<OpenClawChatService>(QStringLiteral("k"), server.baseUrl().toString(),
                                                             QStringLiteral("p/m"), std::nullopt);
        ChatStreamRequest request;
        request.messages = {{"user", "hi"}};
        return await(recordStream(service, std::move(request), stop));
    }

    LoopbackHttpServer server;
};

TEST_F(OpenClawStreamTest, EventsAndFinishReasons)
{
    struct Case {
        const char *name;
        QByteArray body;
        QStringList chunks;
        // Holds either the finish reason or "failed: " with the error's text, so one column covers
        // both kinds of ending.
        QString ending;
        // Empty when no usage was reported, as in streams that end without a completed event
        // carrying counts.
        QStringList usage;
    };
    // Starts with a comma because completed() appends it after usage. The function_call entry is
    // what turns an incomplete answer from unknown into toolCall.
    const QByteArray call = R"(,"output":[{"type":"message"},{"type":"function_call"}])";
    // The type inside the JSON beats the event line: a delta sent under "event:
    // response.completed" still yields its text, and since no completion was seen the reason is
    // unknown. An event line counts when the JSON has no type. A last event without its closing
    // blank line is still handled, so its usage and finish reason are not lost.
    const QList<Case> cases{
        {"typed by JSON, comments and [DONE]",
         ": keep-alive\n" + delta("Hel") + "\n\n" + delta("lo") + "\n\n" + completed("completed") + "\n\ndata: [DONE]\n\n",
         {"Hel", "lo"}, "StreamFinishReason.stop", {"p=12 c=5 t=17 $=-"}},
        {"typed by the event line", "event: response.output_text.delta\ndata:\t  {\"delta\":\"x\"}\r\n\r\n"
                                    "event: response.completed\ndata: {\"response\":{\"status\":\"cancelled\"}}\n\n",
         {"x"}, "StreamFinishReason.cancelled", {}},
        {"the JSON type wins over the event line",
         "event: response.completed\n" + delta("y") + "\n\n", {"y"}, "StreamFinishReason.unknown", {}},
        {"two data lines joined", "data: {\"type\":\"response.output_text.delta\",\ndata: \"delta\":\"z\"}\n\n", {"z"},
         "StreamFinishReason.unknown", {}},
        {"unterminated last line", delta("a") + "\n\n" + completed("completed"), {"a"}, "StreamFinishReason.stop",
         {"p=12 c=5 t=17 $=-"}},
        {"incomplete with a tool call", completed("incomplete", call) + "\n\n", {}, "StreamFinishReason.toolCall",
         {"p=12 c=5 t=17 $=-"}},
        {"incomplete", completed("incomplete") + "\n\n", {}, "StreamFinishReason.unknown", {"p=12 c=5 t=17 $=-"}},
        {"status failed", completed("failed") + "\n\n", {}, "StreamFinishReason.error", {"p=12 c=5 t=17 $=-"}},
        {"output budget reached",
         delta("cut") + "\n\ndata: {\"type\":\"response.incomplete\",\"response\":{\"status\":\"incomplete\","
                        "\"incomplete_details\":{\"reason\":\"max_output_tokens\"}}}\n\n",
         {"cut"}, "StreamFinishReason.length", {}},
        {"no completion", delta("b") + "\n\n", {"b"}, "StreamFinishReason.unknown", {}},
        {"failed with a message",
         "data: {\"type\":\"response.failed\",\"response\":{\"status\":\"failed\",\"error\":{\"message\":\" boom \"}}}\n\n",
         {}, "failed: HttpException: boom", {}},
        {"failed without a response", "data: {\"type\":\"response.failed\"}\n\n", {},
         "failed: HttpException: OpenClaw request failed.", {}},
        {"not JSON", "data: {oops\n\n", {}, "failed: FormatException: Unexpected data in an OpenClaw event: not JSON", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Dripping the body cuts lines and events at arbitrary places, so the reader has to keep
        // partial lines between arrivals; a body that came in one go would not show that.
        const StreamOutcome outcome =
            run(ScriptedResponse::text(200, c.body, "text/event-stream").drip(3, 1ms).withTransfer(Transfer::Chunked));
        EXPECT_EQ(outcome.chunks, c.chunks);
        EXPECT_EQ(outcome.ending(), c.ending);
        EXPECT_EQ(outcome.usage, c.usage);
    }
}

TEST_F(OpenClawStreamTest, ErrorStatusDetail)
{
    struct Case {
        int status;
        QByteArray body;
        QString ending;
    };
    // The detail is looked for in steps: error.message, then the top-level message, then the
    // trimmed raw body, and "HTTP 502" when the body is empty. Blank text does not count, so in
    // the 401 case the " " is passed over for "no key".
    const QList<Case> cases{
        {400, R"({"error":{"message":"Invalid `model`."}})", "failed: HttpException: OpenClaw request failed (400): Invalid `model`."},
        {401, R"({"error":{"message":" "},"message":"no key"})", "failed: HttpException: OpenClaw request failed (401): no key"},
        {502, "", "failed: HttpException: OpenClaw request failed (502): HTTP 502"},
        {500, " plain trouble \n", "failed: HttpException: OpenClaw request failed (500): plain trouble"},
        {404, R"({"other":1})", R"(failed: HttpException: OpenClaw request failed (404): {"other":1})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(run(ScriptedResponse::json(c.status, c.body)).ending(), c.ending);
    }
}

TEST_F(OpenClawStreamTest, StopEndsAsCancelledWithTheTextSoFar)
{
    for (const StopMode mode : {StopMode::FromEventLoop, StopMode::InsideChunkHandler}) {
        // This answer never completes, so the stop alone can end the stream; a finish reason of
        // cancelled cannot come from the server.
        ScriptedResponse endless =
            ScriptedResponse::endless(200, "text/event-stream", delta("first") + "\n\n", delta("more") + "\n\n", 20ms);
        const StreamOutcome outcome = run(endless, mode);
        EXPECT_EQ(outcome.ending(), QStringLiteral("StreamFinishReason.cancelled"));
        // How many chunks arrive before the stop depends on timing, so just the first is compared.
        // The check has to be fatal, as front() on an empty list is undefined.
        ASSERT_FALSE(outcome.chunks.isEmpty());
        EXPECT_EQ(outcome.chunks.front(), QStringLiteral("first"));
    }
}

TEST(OpenClawModelListing, ParsesModels)
{
    // Two of the five entries survive. The id " a " is trimmed and its empty alias gives way to
    // the name; " Al " is trimmed too. The entry without an id, the one with a blank id and the
    // bare number 3 are skipped without failing the rest.
    const OrderedJson payload = OrderedJson::parse(
        R"({"models":[{"id":" a ","alias":"","name":" Named "},{"id":"b","alias":" Al ","provider":"p"},{"name":"x"},{"id":"  "},3]})");
    EXPECT_EQ(OpenClawChatService::parseModels(payload),
              (QList<OpenClawModelInfo>{{"a", "Named", ""}, {"b", "Al", "p"}}));
    // A payload of the wrong shape gives an empty list and no exception.
    EXPECT_EQ(OpenClawChatService::parseModels(OrderedJson::parse(R"({"models":{}})")), QList<OpenClawModelInfo>());
    EXPECT_EQ(OpenClawChatService::parseModels(OrderedJson::parse(R"([1])")), QList<OpenClawModelInfo>());
    // The provider is put in front with a slash when there is one; otherwise the id stands alone.
    EXPECT_EQ((OpenClawModelInfo{"b", "", "p"}).backendModel(), QStringLiteral("p/b"));
    EXPECT_EQ((OpenClawModelInfo{"b", "", ""}).backendModel(), QStringLiteral("b"));
}

TEST(OpenClawModelListing, DeviceTokensAreStoredAndUsed)
{
    const OpenClawDeviceIdentity identity = OpenClawDeviceIdentity::fromSeed(QByteArray(32, '\x05'));
    FakeOpenClawGateway gateway;
    ASSERT_TRUE(gateway.listen());
    gateway.expectedToken = QStringLiteral("gateway-key");
    // Makes the gateway hand out a device token in its hello, which the listing is then expected
    // to store.
    gateway.hello = FakeOpenClawGateway::Hello::OkWithAuth;
    auto keychain = std::make_shared<InMemoryKeyValueStorage>();
    OpenClawListOptions options;
    // The token is filed under this id, and the load below uses the same one.
    options.gatewayId = QStringLiteral("gw1");
    options.tokenStore = std::make_shared<OpenClawDeviceTokenStore>(keychain);
    // Has to exist before the first listing, so that the check at the end covers the lines of all
    // three.
    LogCapture log;

    const auto models = await(OpenClawChatService::listModels(QStringLiteral("gateway-key"), gateway.baseUrl().toString(),
                                                              identity, options));
    EXPECT_EQ(models.size(), 2);
    // The store is still empty, so the first connect carries the plain key. Each connect
    // overwrites these parameters, so they are read before the next listing.
    EXPECT_EQ(gateway.lastConnectParams["auth"]["token"], "gateway-key");
    const auto stored = await(options.tokenStore->load(QStringLiteral("gw1")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->token, QStringLiteral("device-token-1"));

    // The next listing signs with the stored token in place of the key.
    await(OpenClawChatService::listModels(QStringLiteral("gateway-key"), gateway.baseUrl().toString(), identity, options));
    EXPECT_EQ(gateway.lastConnectParams["auth"]["token"], "device-token-1");
    EXPECT_TRUE(gateway.protocolFaults.isEmpty()) << gateway.protocolFaults.join(QLatin1Char('\n')).toStdString();

    // A test without a gateway id neither reads nor writes tokens.
    OpenClawListOptions test;
    // The shared store still holds device-token-1, so a connect with the plain key shows that the
    // store was not consulted.
    test.tokenStore = options.tokenStore;
    await(OpenClawChatService::listModels(QStringLiteral("gateway-key"), gateway.baseUrl().toString(), identity, test));
    EXPECT_EQ(gateway.lastConnectParams["auth"]["token"], "gateway-key");

    // Neither the key nor the device token may turn up in a log line.
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(QLatin1String("gateway-key"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("device-token-1"))) << line.toStdString();
    }
}

TEST(OpenClawModelListing, FailuresArePassedOnAndTheConnectionCloses)
{
    const OpenClawDeviceIdentity identity = OpenClawDeviceIdentity::fromSeed(QByteArray(32, '\x05'));
    FakeOpenClawGateway gateway;
    ASSERT_TRUE(gateway.listen());
    // The connect still succeeds; it is the models.list request that stays unanswered and runs
    // into the 200 ms limit.
    gateway.answerModels = false;
    OpenClawListOptions options;
    options.timeout = 200ms;
    try {
        await(OpenClawChatService::listModels(QString(), gateway.baseUrl().toString(), identity, options));
        // FAIL records the failure and returns; it is not an exception the handler below could
        // take for the expected one.
        FAIL() << "no failure";
    } catch (const std::exception &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("TimeoutException: "))) << e.what();
    }
    // The same gateway now refuses at the hello, and the pairing exception has to reach the caller
    // with its own type.
    gateway.hello = FakeOpenClawGateway::Hello::NotPaired;
    EXPECT_THROW(await(OpenClawChatService::listModels(QString(), gateway.baseUrl().toString(), identity, options)),
                 OpenClawPairingRequiredException);
}

} // namespace
