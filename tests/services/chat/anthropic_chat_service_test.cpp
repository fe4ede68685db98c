#include "services/chat/chat_client_test_support.h"
#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"
#include "support/test_tls.h"

#include "services/chat/anthropic_chat_service.h"
#include "services/chat/chat_service_factory.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

QByteArray event(const char *type, const QByteArray &data)
{
    return QByteArray("event: ") + type + "\ndata: " + data;
}

QByteArray textDelta(const QByteArray &text, int index = 1)
{
    return event("content_block_delta", R"({"type":"content_block_delta","index":)" + QByteArray::number(index)
                                            + R"(,"delta":{"type":"text_delta","text":")" + text + R"("}})");
}

const QByteArray kMessageStart =
    event("message_start", R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant",)"
                           R"("content":[],"model":"claude-test","stop_reason":null,"stop_sequence":null,)"
                           R"("usage":{"input_tokens":25,"output_tokens":1}}})");
const QByteArray kMessageStop = event("message_stop", R"({"type":"message_stop"})");

QByteArray messageDelta(const QByteArray &stopReason, const QByteArray &usage = R"({"output_tokens":15})")
{
    return event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":)" + stopReason
                                      + R"(,"stop_sequence":null},"usage":)" + usage + "}");
}

// A whole answer as the Messages API streams it, thinking block first.
const QList<QByteArray> kAnswer = {
    kMessageStart,
    event("content_block_start",
          R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})"),
    event("ping", R"({"type": "ping"})"),
    event("content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me think"}})"),
    event("content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQBCg"}})"),
    event("content_block_stop", R"({"type":"content_block_stop","index":0})"),
    event("content_block_start",
          R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})"),
    textDelta("Hel"),
    textDelta("lo "),
    textDelta("w\xC3\xB6rld "),
    textDelta("\xF0\x9F\x98\x80"),
    event("content_block_stop", R"({"type":"content_block_stop","index":1})"),
    messageDelta(R"("end_turn")"),
    kMessageStop,
};

ChatStreamRequest helloRequest()
{
    ChatStreamRequest request;
    request.maxTokens = 3200;
    request.messages = {{QStringLiteral("system"), QStringLiteral("Be brief.")},
                        {QStringLiteral("user"), QStringLiteral("Say h\u00e9llo")}};
    request.reasoningEffort = QStringLiteral("medium");
    return request;
}

class AnthropicChatServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    std::shared_ptr<AnthropicChatService> makeService(QString base = {})
    {
        if (base.isNull())
            base = server.baseUrl().toString() + QStringLiteral("/");
        return std::make_shared<AnthropicChatService>(base, QStringLiteral("sk-ant-SECRET"),
                                                      QStringLiteral("claude-test"));
    }

    StreamOutcome run(std::shared_ptr<ChatService> service, ChatStreamRequest request = helloRequest(),
                      std::optional<StopMode> stop = std::nullopt)
    {
        return await(recordStream(std::move(service), std::move(request), stop));
    }

    // The "messages" and "system" of the body built for `messages`, as JSON text.
    static QString shaped(const QList<ChatMessage> &messages)
    {
        const AnthropicChatService service(QString(), QString(), QStringLiteral("m"));
        OrderedJson body = service._buildRequestBody(std::nullopt, messages, std::nullopt);
        OrderedJson part;
        part["messages"] = body["messages"];
        if (body.contains("system"))
            part["system"] = body["system"];
        return json::dump(part);
    }

    LoopbackHttpServer server;
};

TEST_F(AnthropicChatServiceTest, DrippedEventStreamGivesTextUsageAndStop)
{
    server.route("POST", "/v1/messages", ScriptedResponse::sse(kAnswer, 5, 1ms));
    LogCapture log;
    const StreamOutcome out = run(makeService());

    EXPECT_EQ(out.ending(), "StreamFinishReason.stop");
    EXPECT_EQ(out.chunks, (QStringList{"Hel", "lo ", "w\u00f6rld ", "\U0001F600"}));
    EXPECT_TRUE(out.reasoning.isEmpty()); // thinking text is not passed on
    EXPECT_EQ(out.usage, (QStringList{"p=25 c=- t=25 $=-", "p=25 c=15 t=40 $=-"}));
    EXPECT_TRUE(out.costs.isEmpty());

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest sent = server.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/messages");
    EXPECT_EQ(sent.headerValues("Content-Type"), QList<QByteArray>{"application/json"});
    EXPECT_EQ(sent.headerValues("x-api-key"), QList<QByteArray>{"sk-ant-SECRET"});
    EXPECT_EQ(sent.headerValues("anthropic-version"), QList<QByteArray>{"2023-06-01"});
    EXPECT_FALSE(sent.hasHeader("Authorization"));
    EXPECT_EQ(sent.body, R"({"model":"claude-test","max_tokens":3200,"stream":true,)"
                         R"("messages":[{"role":"user","content":"Say héllo"}],"system":"Be brief.",)"
                         R"("thinking":{"type":"enabled","budget_tokens":1600}})");

    EXPECT_EQ(log.lines(), QStringList{"[Anthropic] Thinking budget enabled: 1600 tokens"});
    EXPECT_FALSE(log.joined().contains(QLatin1String("SECRET")));
}

TEST_F(AnthropicChatServiceTest, TurnsAndSystemText)
{
    using M = QList<ChatMessage>;
    struct Case {
        const char *name;
        M messages;
        const char *expected;
    };
    const Case cases[] = {
        {"system then user", M{{"system", "S"}, {"user", "hi"}},
         R"({"messages":[{"role":"user","content":"hi"}],"system":"S"})"},
        {"two system parts joined, only the ends trimmed", M{{"system", "  A  "}, {"user", "q"}, {"system", " B\n"}},
         R"({"messages":[{"role":"user","content":"q"}],"system":"A  \n\n B"})"},
        {"blank system adds nothing", M{{"system", "  \n "}, {"user", "q"}},
         R"({"messages":[{"role":"user","content":"q"}]})"},
        {"developer counts as system", M{{"developer", "D"}, {"user", "q"}},
         R"({"messages":[{"role":"user","content":"q"}],"system":"D"})"},
        {"assistant first gets an empty user turn", M{{"assistant", "a"}, {"user", "q"}},
         R"({"messages":[{"role":"user","content":""},{"role":"assistant","content":"a"},{"role":"user","content":"q"}]})"},
        {"empty list", M{}, R"({"messages":[{"role":"user","content":""}]})"},
        {"only system", M{{"system", "S"}}, R"({"messages":[{"role":"user","content":""}],"system":"S"})"},
        {"tool is sent as user", M{{"user", "q"}, {"assistant", "a"}, {"tool", "t"}},
         R"({"messages":[{"role":"user","content":"q"},{"role":"assistant","content":"a"},{"role":"user","content":"t"}]})"},
        {"role lower-cased and trimmed", M{{" USER ", "q"}, {"Assistant", "a"}},
         R"({"messages":[{"role":"user","content":"q"},{"role":"assistant","content":"a"}]})"},
        {"same roles in a row stay", M{{"user", "1"}, {"user", "2"}},
         R"({"messages":[{"role":"user","content":"1"},{"role":"user","content":"2"}]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shaped(c.messages), QString::fromUtf8(c.expected));
    }
}

TEST_F(AnthropicChatServiceTest, ThinkingBudgetTable)
{
    const char *efforts[] = {"minimal", "low", "medium", "high", "xhigh"};
    struct Row {
        int maxTokens;
        std::optional<int> budgets[5];
    };
    const std::nullopt_t no = std::nullopt;
    const Row rows[] = {
        {800, {no, no, no, no, no}},
        {1600, {no, no, no, 1280, 1520}},
        {3200, {no, no, 1600, 2560, 3040}},
        {6400, {no, 1280, 3200, 5120, 6080}},
        {0, {no, no, no, no, no}},
        {-100, {no, no, no, no, no}},
        {1078, {no, no, no, no, 1024}}, // 1024.1 rounds to the smallest budget allowed
        {1077, {no, no, no, no, no}},   // 1023.15
    };
    for (const Row &row : rows) {
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(std::to_string(row.maxTokens) + " " + efforts[i]);
            EXPECT_EQ(AnthropicChatService::_calculateThinkingBudget(QString::fromLatin1(efforts[i]), row.maxTokens),
                      row.budgets[i]);
        }
    }
    EXPECT_EQ(AnthropicChatService::_calculateThinkingBudget(QStringLiteral("ultra"), 6400), std::nullopt);
    EXPECT_EQ(AnthropicChatService::_calculateThinkingBudget(QStringLiteral(" High "), 1600), 1280);
}

TEST_F(AnthropicChatServiceTest, ThinkingKeyAndLogFollowTheEffort)
{
    struct Case {
        std::optional<int> maxTokens;
        std::optional<QString> effort;
        const char *bodyTail; // the body after "stream":true,"messages":[...]
        QStringList log;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("high"), "}",
         {"[Anthropic] Thinking disabled (budget too small for max_tokens=800)"}},
        {std::nullopt, QStringLiteral("xhigh"), "}",
         {"[Anthropic] Thinking disabled (budget too small for max_tokens=800)"}},
        {1600, QStringLiteral("  High "), R"(,"thinking":{"type":"enabled","budget_tokens":1280}})",
         {"[Anthropic] Thinking budget enabled: 1280 tokens"}},
        {1600, QStringLiteral("medium"), "}", {"[Anthropic] Thinking disabled (budget too small for max_tokens=1600)"}},
        {6400, QStringLiteral("ultra"), "}", {"[Anthropic] Thinking disabled (budget too small for max_tokens=6400)"}},
        {6400, QStringLiteral("None"), "}", {}},
        {6400, QStringLiteral(" "), "}", {}},
        {6400, std::nullopt, "}", {}},
    };
    const AnthropicChatService service(QString(), QString(), QStringLiteral("m"));
    const QList<ChatMessage> messages = {{QStringLiteral("user"), QStringLiteral("q")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.effort.value_or(QStringLiteral("<absent>")).toStdString() + " "
                     + std::to_string(c.maxTokens.value_or(-1)));
        LogCapture log;
        const QString body = json::dump(service._buildRequestBody(c.maxTokens, messages, c.effort));
        EXPECT_EQ(body, QStringLiteral(R"({"model":"m","max_tokens":%1,"stream":true,)"
                                       R"("messages":[{"role":"user","content":"q"}])")
                                .arg(c.maxTokens.value_or(800))
                            + QString::fromUtf8(c.bodyTail));
        EXPECT_EQ(log.lines(), c.log);
    }
}

TEST_F(AnthropicChatServiceTest, StreamEdgeCases)
{
    struct Case {
        const char *name;
        QByteArray body; // written as it stands, in pieces of 5 bytes
        QStringList chunks;
        QStringList usage;
        const char *ending;
    };
    const QByteArray start = kMessageStart + "\n\n";
    const QByteArray stop = kMessageStop + "\n\n";
    const Case cases[] = {
        {"an empty stop reason keeps the earlier one",
         start + textDelta("a") + "\n\n" + messageDelta(R"("max_tokens")") + "\n\n" + messageDelta(R"("")") + "\n\n" + stop,
         {"a"}, {"p=25 c=- t=25 $=-", "p=25 c=15 t=40 $=-", "p=25 c=15 t=40 $=-"}, "StreamFinishReason.length"},
        {"no stop reason at all", start + textDelta("a") + "\n\n" + stop, {"a"}, {"p=25 c=- t=25 $=-"},
         "StreamFinishReason.unknown"},
        {"tool use", start + messageDelta(R"("tool_use")") + "\n\n" + stop, {},
         {"p=25 c=- t=25 $=-", "p=25 c=15 t=40 $=-"}, "StreamFinishReason.toolCall"},
        {"event lines and [DONE] change nothing",
         "event: content_block_delta\n\nevent: whatever\ndata: [DONE]\n\n" + textDelta("x") + "\n\n", {"x"}, {},
         "StreamFinishReason.unknown"},
        {"input 12 and output 0 give total 12",
         "data: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":12}}}\n"
         "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":0}}\n" + stop,
         {}, {"p=12 c=- t=12 $=-", "p=12 c=0 t=12 $=-"}, "StreamFinishReason.stop"},
        {"no total from zero counts",
         "data: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":0}}}\n"
         "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":\"0\"}}\n" + stop,
         {}, {"p=0 c=- t=- $=-", "p=0 c=0 t=- $=-"}, "StreamFinishReason.unknown"},
        {"counts as strings and fractions",
         "data: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":\"7\"}}}\n"
         "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":3.9}}\n" + stop,
         {}, {"p=7 c=- t=7 $=-", "p=7 c=3 t=10 $=-"}, "StreamFinishReason.unknown"},
        {"a delta without usage forgets the output count",
         "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":5}}\n"
         "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n",
         {}, {"p=- c=5 t=5 $=-"}, "StreamFinishReason.stop"},
        {"unreadable lines are shown and the stream goes on",
         "data: not json\n\ndata: {\"type\":\"content_block_delta\",\"delta\":\"oops\"}\n\n" + textDelta("ok") + "\n\n",
         {"not json", R"({"type":"content_block_delta","delta":"oops"})", "ok"}, {}, "StreamFinishReason.unknown"},
        {"a last line without a newline still counts",
         textDelta("a") + "\n" + "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"tail\"}}",
         {"a", "tail"}, {}, "StreamFinishReason.unknown"},
        {"a last message_delta without a newline reports its usage",
         "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"},\"usage\":{\"output_tokens\":9}}",
         {}, {"p=- c=9 t=9 $=-"}, "StreamFinishReason.length"},
        {"a last error event without a newline is ignored",
         textDelta("a") + "\ndata: {\"type\":\"error\",\"error\":{\"message\":\"late\"}}", {"a"}, {},
         "StreamFinishReason.unknown"},
        {"CR LF line ends", QByteArray(start).replace("\n", "\r\n") + textDelta("x").replace("\n", "\r\n") + "\r\n\r\n" + stop, {"x"},
         {"p=25 c=- t=25 $=-"}, "StreamFinishReason.unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(ScriptedResponse::text(200, c.body, "text/event-stream").withTransfer(Transfer::Chunked).drip(5, 0ms));
        const StreamOutcome out = run(makeService());
        EXPECT_EQ(out.ending(), QString::fromUtf8(c.ending));
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_EQ(out.usage, c.usage);
        EXPECT_TRUE(out.reasoning.isEmpty());
    }
}

TEST_F(AnthropicChatServiceTest, Failures)
{
    struct Case {
        const char *name;
        ScriptedResponse response;
        QString failure;
        QStringList chunks;
    };
    const QByteArray refusal = R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    const QList<QByteArray> withError = {kMessageStart, textDelta("Hi"),
                                         event("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
                                         textDelta("never")};
    const QList<QByteArray> bareError = {kMessageStart, event("error", R"({"type":"error"})")};
    const QByteArray cut = kMessageStart + "\n\n" + textDelta("Hi") + "\n\n" + textDelta("there") + "\n\n";
    const Case cases[] = {
        {"refused", ScriptedResponse::json(401, refusal), "HttpException: Anthropic error 401: " + QString::fromUtf8(refusal), {}},
        {"invalid request", ScriptedResponse::json(400, R"({"type":"error","error":{"message":"max_tokens: too large"}})"),
         R"(HttpException: Anthropic error 400: {"type":"error","error":{"message":"max_tokens: too large"}})", {}},
        {"overloaded page", ScriptedResponse::text(529, "<html>busy</html>", "text/html"),
         "HttpException: Anthropic error 529: <html>busy</html>", {}},
        {"error event keeps the text already shown", ScriptedResponse::sse(withError), "HttpException: Overloaded", {"Hi"}},
        {"error event without a message", ScriptedResponse::sse(bareError), "HttpException: Anthropic error", {}},
        {"body cut before message_stop",
         ScriptedResponse::text(200, cut, "text/event-stream").withTransfer(Transfer::Chunked).drip(16, 0ms).dropAfter(cut.size() - 8),
         "HttpException: Connection closed while receiving data", {"Hi"}},
        {"close-delimited body ends before message_stop",
         ScriptedResponse::text(200, cut, "text/event-stream").withTransfer(Transfer::CloseDelimited),
         "HttpException: Connection closed while receiving data", {"Hi", "there"}},
        {"malformed UTF-8", ScriptedResponse::text(200, textDelta("\xC3(") + "\n\n", "text/event-stream"),
         "FormatException: Malformed UTF-8 in the response body", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        auto service = makeService();
        const StreamOutcome out = run(service);
        EXPECT_EQ(out.ending(), QStringLiteral("failed: ") + c.failure);
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_FALSE(service->isRequestRunning());
    }
}

TEST_F(AnthropicChatServiceTest, StopMidStreamEndsCancelled)
{
    QList<QByteArray> slow = {kMessageStart};
    for (int i = 0; i < 100; ++i)
        slow.append(textDelta("x"));
    slow.append(messageDelta(R"("end_turn")"));
    slow.append(kMessageStop);
    for (StopMode mode : {StopMode::FromEventLoop, StopMode::InsideChunkHandler}) {
        SCOPED_TRACE(mode == StopMode::FromEventLoop ? "from the event loop" : "inside the chunk handler");
        const int index = server.requestCount();
        server.enqueue(ScriptedResponse::sse(slow, 0, 10ms));
        auto service = makeService();
        std::weak_ptr<AnthropicChatService> weak = service;
        const StreamOutcome out = run(std::move(service), helloRequest(), mode);

        EXPECT_EQ(out.ending(), "StreamFinishReason.cancelled");
        if (mode == StopMode::InsideChunkHandler) {
            EXPECT_EQ(out.chunks, QStringList{"x"});
        }
        EXPECT_GE(out.chunks.size(), 1);
        EXPECT_LT(out.chunks.size(), 100);
        EXPECT_EQ(out.usage, QStringList{"p=25 c=- t=25 $=-"}); // nothing after the Stop
        EXPECT_TRUE(server.waitForClientAbort(index));
        EXPECT_TRUE(weak.expired());
    }
}

// The same answer from a TLS server whose certificate the test CA issued, dripped in pieces.
TEST_F(AnthropicChatServiceTest, OverHttps)
{
    TrustTestCa trust;
    LoopbackHttpServer tls;
    ASSERT_TRUE(tls.listenTls());
    tls.route("POST", "/v1/messages", ScriptedResponse::sse(kAnswer, 5, 1ms));
    const StreamOutcome out = run(makeService(tls.baseUrl().toString() + QStringLiteral("/")));
    EXPECT_EQ(out.ending(), "StreamFinishReason.stop");
    EXPECT_EQ(out.chunks, (QStringList{"Hel", "lo ", "w\u00f6rld ", "\U0001F600"}));
    EXPECT_EQ(tls.lastRequest().header("x-api-key"), "sk-ant-SECRET");
}

TEST_F(AnthropicChatServiceTest, StopWhileWaitingForTheAnswer)
{
    server.route("POST", "/v1/messages", ScriptedResponse::hanging());
    auto service = makeService();
    QObject::connect(&server, &LoopbackHttpServer::requestReceived, &server,
                     [service] { service->abort(); });
    const StreamOutcome out = run(service);
    EXPECT_EQ(out.ending(), "StreamFinishReason.cancelled");
    EXPECT_TRUE(server.waitForClientAbort(0));
    EXPECT_FALSE(service->isAborted());
    EXPECT_FALSE(service->isRequestRunning());
}

TEST_F(AnthropicChatServiceTest, ConnectionTest)
{
    QTcpServer closed; // a port that refuses connections once it is closed
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString closedBase = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    struct Case {
        const char *name;
        std::optional<ScriptedResponse> response;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"accepted", ScriptedResponse::json(200, R"({"data":[]})"), std::nullopt},
        {"refused", ScriptedResponse::json(401, R"({"type":"error"})"), QStringLiteral("Test failed (401)")},
        {"moved", ScriptedResponse::json(404, "{}"), QStringLiteral("Test failed (404)")},
        {"no server", std::nullopt, QStringLiteral("Test error: SocketException: Connection refused")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server.requestCount();
        if (c.response)
            server.enqueue(*c.response);
        auto service = makeService(c.response ? server.baseUrl().toString() + QStringLiteral("/v1/") : closedBase);
        EXPECT_EQ(await(service->testConnection()), c.expected);
        if (c.response) {
            ASSERT_EQ(server.requestCount(), before + 1);
            const RecordedRequest sent = server.lastRequest();
            EXPECT_EQ(sent.method, "GET");
            EXPECT_EQ(sent.target, "/v1/models");
            EXPECT_EQ(sent.headerValues("x-api-key"), QList<QByteArray>{"sk-ant-SECRET"});
            EXPECT_EQ(sent.headerValues("anthropic-version"), QList<QByteArray>{"2023-06-01"});
            EXPECT_FALSE(sent.hasHeader("Content-Type"));
        }
    }
}

TEST_F(AnthropicChatServiceTest, VersionedBase)
{
    struct Case {
        const char *base;
        const char *expected;
    };
    const Case cases[] = {
        {"https://api.example/", "https://api.example/v1"},
        {" https://api.example ", "https://api.example/v1"},
        {"https://api.example/v1/", "https://api.example/v1"},
        {"https://api.example/v1//", "https://api.example/v1"},
        {"https://api.example/v1beta", "https://api.example/v1beta"},
        {"https://api.example/proxy/v1/x", "https://api.example/proxy/v1/x"},
        {"https://api.example/anthropic", "https://api.example/anthropic/v1"},
        {"", "/v1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(AnthropicChatService::_normalizeBaseUrl(QString::fromUtf8(c.base)), QString::fromUtf8(c.expected));
    }
}

TEST_F(AnthropicChatServiceTest, FactoryBuildsItWithTheBaseUnchanged)
{
    ChatServiceOptions options;
    options.provider = QStringLiteral(" Anthropic ");
    options.apiKey = QStringLiteral("k");
    options.baseUrl = QStringLiteral(" https://api.example/ ");
    options.model = QStringLiteral("claude-x");
    auto service = createChatService(options);
    ASSERT_TRUE(dynamic_cast<AnthropicChatService *>(service.get()));
    EXPECT_EQ(service->baseUrl(), QStringLiteral(" https://api.example/ "));
    EXPECT_EQ(service->model(), QStringLiteral("claude-x"));
}

} // namespace
