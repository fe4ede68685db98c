/*
 * Runs the OpenRouter client against a scripted loopback server and checks what the caller
 * receives, what was sent and what was logged. Small builders produce the event lines, and the
 * fixture starts the server, makes a service that points at it and runs a request to its recorded
 * end. Answers are either tied to a method and path with route() or lined up with enqueue(), in
 * the order in which the client will ask for them. Most tests are tables that make a fresh service
 * for each row; where requests are counted, the count taken before the row separates its traffic
 * from that of earlier rows.
 */
#include "services/chat/chat_client_test_support.h"
#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include "config/environment_config.h"
#include "services/chat/chat_service_factory.h"
#include "services/chat/openrouter_chat_service.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// A streamed chunk as the router sends it, with the fields this client does not read.
QByteArray chunk(const QByteArray &choices, const QByteArray &extra = {})
{
    // Both arguments are pasted in as they are. Empty choices give an empty array, and several
    // objects joined by commas give several choices. A non-empty extra must start with its own
    // comma, as usage() does.
    return R"(data: {"id":"gen-1","provider":"Prov","model":"openai/gpt-test","object":"chat.completion.chunk",)"
           R"("created":1700000000,"choices":[)"
        + choices + "]" + extra + "}";
}

QByteArray content(const QByteArray &text)
{
    // The text is not escaped, so it must already be valid inside a JSON string. Failures relies
    // on this to put a broken UTF-8 sequence on the wire.
    return chunk(R"({"index":0,"delta":{"role":"assistant","content":")" + text
                 + R"("},"finish_reason":null,"native_finish_reason":null,"logprobs":null})");
}

QByteArray reasoning(const QByteArray &text)
{
    // The same text stands in two places, yet the tests expect it to be reported once. The content
    // is empty and must not show up as a text chunk.
    return chunk(R"({"index":0,"delta":{"role":"assistant","content":"","reasoning":")" + text
                 + R"(","reasoning_details":[{"type":"reasoning.text","text":")" + text
                 + R"(","format":"unknown","index":0}]},"finish_reason":null})");
}

QByteArray finish(const QByteArray &reason)
{
    // The content is empty here too, so a finish event adds nothing to the recorded chunks.
    return chunk(R"({"index":0,"delta":{"role":"assistant","content":""},"finish_reason":")" + reason
                 + R"(","native_finish_reason":")" + reason + R"("})");
}

QByteArray usage(const QByteArray &fields)
{
    // fields is a whole JSON object, braces included. The choices array stays empty, so the report
    // arrives in an event without any text.
    return chunk({}, R"(,"usage":)" + fields);
}

const QByteArray kDone = "data: [DONE]";

// The usage report follows the finish reason, so the client has to read on after "stop" until
// [DONE] or it would miss the cost.
const QList<QByteArray> kAnswer = {
    ": OPENROUTER PROCESSING",
    reasoning("Thinking "),
    ": OPENROUTER PROCESSING",
    reasoning("hard"),
    content("Hel"),
    content("lo "),
    content("w\xC3\xB6rld"),
    finish("stop"),
    usage(R"({"prompt_tokens":100,"completion_tokens":50,"total_tokens":150,"cost":0.0021,"is_byok":false,)"
          R"("prompt_tokens_details":{"cached_tokens":0},"cost_details":{"upstream_inference_cost":null},)"
          R"("completion_tokens_details":{"reasoning_tokens":20}})"),
    kDone,
};

ChatStreamRequest helloRequest()
{
    // The limit of 64 and the effort differ from what the probe in Failures sends, which is a
    // limit of 1 and no reasoning. The two kinds of request can therefore be told apart by their
    // bodies.
    ChatStreamRequest request;
    request.maxTokens = 64;
    request.messages = {{QStringLiteral("system"), QStringLiteral("Be brief.")},
                        {QStringLiteral("user"), QStringLiteral("Say h\u00e9llo")}};
    request.reasoningEffort = QStringLiteral("high");
    return request;
}

class OpenRouterChatServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // The base ends in /api without a version. The service adds /v1 itself, which is why the
    // routes in these tests start with /api/v1.
    QString base() const { return server.baseUrl().toString() + QStringLiteral("/api"); }

    std::shared_ptr<OpenRouterChatService> makeService(bool webSearch = false)
    {
        // The key contains the word SECRET so that a test can search the log for it.
        return std::make_shared<OpenRouterChatService>(QStringLiteral("sk-or-SECRET"), base(),
                                                       QStringLiteral("openai/gpt-test"), webSearch);
    }

    StreamOutcome run(std::shared_ptr<ChatService> service, ChatStreamRequest request = helloRequest(),
                      std::optional<StopMode> stop = std::nullopt)
    {
        // Without a stop mode the stream runs to its own end. The service is moved on, so a caller
        // that passes its only pointer gives up ownership, which the weak_ptr check in the stop
        // test depends on.
        return await(recordStream(std::move(service), std::move(request), stop));
    }

    // Method and target of the requests since `from`.
    QStringList traffic(int from = 0) const
    {
        // An entry looks like "GET /api/v1/credits". The list keeps the order of arrival, so
        // comparing it also checks which request came first.
        QStringList out;
        for (int i = from; i < server.requestCount(); ++i)
            out.append(QString::fromUtf8(server.request(i).method + ' ' + server.request(i).target));
        return out;
    }

    LoopbackHttpServer server;
};

TEST_F(OpenRouterChatServiceTest, DrippedStreamGivesTextReasoningAndTheExactCost)
{
    server.route("POST", "/api/v1/chat/completions", ScriptedResponse::sse(kAnswer, 5, 1ms));
    LogCapture log;
    const StreamOutcome out = run(makeService());

    EXPECT_EQ(out.ending(), "StreamFinishReason.stop");
    EXPECT_EQ(out.chunks, (QStringList{"Hel", "lo ", "w\u00f6rld"}));
    EXPECT_EQ(out.reasoning, (QStringList{"Thinking ", "hard"}));
    // A report is recorded as prompt, completion and total tokens, then the cost. A dash in place
    // of a number means that the value was not given.
    EXPECT_EQ(out.usage, QStringList{"p=100 c=50 t=150 $=0.0021"});
    // Costs are recorded apart from the usage text, because a report can exist without an amount
    // to deduct.
    EXPECT_EQ(out.costs, QList<double>{0.0021});

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest sent = server.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/v1/chat/completions");
    // The whole list of values is compared, so a header that was sent twice would fail as well.
    EXPECT_EQ(sent.headerValues("Authorization"), QList<QByteArray>{"Bearer sk-or-SECRET"});
    EXPECT_EQ(sent.headerValues("HTTP-Referer"), QList<QByteArray>{EnvironmentConfig::baseDomain().toUtf8()});
    EXPECT_EQ(sent.headerValues("X-Title"), QList<QByteArray>{"Zolvi AI"});
    EXPECT_EQ(sent.headerValues("Content-Type"), QList<QByteArray>{"application/json"});
    // The body is compared as text, so the order of the members counts too. The effort "high" of
    // the request has become a reasoning object with exclude set to false.
    EXPECT_EQ(sent.body, R"({"stream":true,"model":"openai/gpt-test","messages":[{"role":"system","content":"Be brief."},)"
                         R"({"role":"user","content":"Say héllo"}],"reasoning":{"exclude":false,"effort":"high"},)"
                         R"("usage":{"include":true},"max_tokens":64})");

    // The local name hides the fixture's method, hence this->base(). The service logs the address
    // with the version already added.
    const QString base = this->base() + QStringLiteral("/v1");
    EXPECT_EQ(log.lines(), (QStringList{
                               "[OpenRouter] Streaming with model: openai/gpt-test",
                               "[OpenRouter] Base URL: " + base,
                               "[OpenRouter] Reasoning effort: high",
                               "[OpenRouter] Stream completed. Total chunks: 3, finishReason: stop",
                               "[OpenRouter] Stream usage: prompt=100, completion=50, cost=0.0021",
                           }));
    EXPECT_FALSE(log.joined().contains(QLatin1String("SECRET")));
}

TEST_F(OpenRouterChatServiceTest, ChunkShapesUsageAndFinishReasons)
{
    // A row lists the events of one stream and everything the caller should see of it. An empty
    // list means that nothing of that kind may be reported.
    struct Case {
        const char *name;
        QList<QByteArray> events;
        // Within a choice a non-empty text comes first, so "t" hides the delta's "ignored", while
        // an empty text falls through to the delta's "d". Two choices in one event give the single
        // piece "ab".
        QStringList chunks;
        // Reasoning may sit on the choice itself, in the message or in the delta. When both of the
        // last two have it, the message wins: "r3" is reported and "no" is not.
        QStringList reasoning;
        // A missing total is the sum of both counts, as in 10 + 2 = 12, and stays a dash if one of
        // them is missing. Later reports overwrite only the fields they bring: prompt 5 with cost
        // 0.1, then prompt 7 with completion 1, gives 7, 1, a total of 8 and still the cost of
        // 0.1.
        QStringList usage;
        // Only a cost above zero gets an entry: 0 appears in the usage text but not here, and -0.1
        // appears in neither.
        QList<double> costs;
        // A stream that reaches [DONE] without a finish reason, or with one the client does not
        // know, ends as unknown and not as a failure.
        const char *ending;
    };
    const Case cases[] = {
        {"a cost of 0 is reported but not deducted",
         {content("a"), finish("length"), usage(R"({"prompt_tokens":10,"completion_tokens":2,"cost":0})"), kDone},
         {"a"}, {}, {"p=10 c=2 t=12 $=0"}, {}, "StreamFinishReason.length"},
        {"no usage, no report", {content("a"), finish("stop"), kDone}, {"a"}, {}, {}, {}, "StreamFinishReason.stop"},
        {"only a cost", {usage(R"({"cost":0.5})"), kDone}, {}, {}, {"p=- c=- t=- $=0.5"}, {0.5},
         "StreamFinishReason.unknown"},
        {"negative values are ignored, fractions dropped",
         {usage(R"({"prompt_tokens":-1,"completion_tokens":2.7,"cost":-0.1})"), kDone}, {}, {}, {"p=- c=2 t=- $=-"}, {},
         "StreamFinishReason.unknown"},
        {"a later report replaces an earlier one",
         {usage(R"({"prompt_tokens":5,"cost":0.1})"), usage(R"({"prompt_tokens":7,"completion_tokens":1})"), kDone}, {},
         {}, {"p=7 c=1 t=8 $=0.1"}, {0.1}, "StreamFinishReason.unknown"},
        {"tool calls", {finish("tool_calls"), kDone}, {}, {}, {}, {}, "StreamFinishReason.toolCall"},
        {"content filter", {finish("content_filter"), kDone}, {}, {}, {}, {}, "StreamFinishReason.contentFilter"},
        {"error", {finish("error"), kDone}, {}, {}, {}, {}, "StreamFinishReason.error"},
        {"letter case does not matter", {finish("STOP"), kDone}, {}, {}, {}, {}, "StreamFinishReason.stop"},
        {"an unknown reason", {finish("end_turn"), kDone}, {}, {}, {}, {}, "StreamFinishReason.unknown"},
        {"a later finish reason wins", {finish("length"), finish("stop"), kDone}, {}, {}, {}, {},
         "StreamFinishReason.stop"},
        {"choices of one chunk are joined",
         {chunk(R"({"index":0,"delta":{"content":"a"}},{"index":1,"delta":{"content":"b"}})"), kDone}, {"ab"}, {}, {},
         {}, "StreamFinishReason.unknown"},
        {"text, message content and delta content",
         {chunk(R"({"text":"t","delta":{"content":"ignored"}})"), chunk(R"({"message":{"content":"m"}})"),
          chunk(R"({"text":"","delta":{"content":"d"}})"), kDone},
         {"t", "m", "d"}, {}, {}, {}, "StreamFinishReason.unknown"},
        {"reasoning in its other places",
         {chunk(R"({"reasoning_content":"r1"})"), chunk(R"({"delta":{"reasoning_content":"r2"}})"),
          chunk(R"({"message":{"reasoning":"r3"},"delta":{"reasoning":"no"}})"), kDone},
         {}, {"r1", "r2", "r3"}, {}, {}, "StreamFinishReason.unknown"},
        {"keep-alive comments only", {": OPENROUTER PROCESSING", ": OPENROUTER PROCESSING", kDone}, {}, {}, {}, {},
         "StreamFinishReason.unknown"},
        {"nothing after [DONE] is read", {content("a"), kDone, content("late")}, {"a"}, {}, {}, {},
         "StreamFinishReason.unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is queued for the one request of this row. The new service below makes sure
        // that no usage or finish reason is carried over from the row before.
        server.enqueue(ScriptedResponse::sse(c.events, 7));
        const StreamOutcome out = run(makeService());
        EXPECT_EQ(out.ending(), QString::fromUtf8(c.ending));
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_EQ(out.reasoning, c.reasoning);
        EXPECT_EQ(out.usage, c.usage);
        EXPECT_EQ(out.costs, c.costs);
    }
}

TEST_F(OpenRouterChatServiceTest, ReasoningOnlyChunksAreNotCounted)
{
    // Of the four events before [DONE], two carry reasoning only, one carries text and one the
    // finish reason.
    server.route("POST", "/api/v1/chat/completions",
                 ScriptedResponse::sse({reasoning("r"), reasoning("s"), content("t"), finish("stop"), kDone}));
    LogCapture log;
    const StreamOutcome out = run(makeService());
    EXPECT_EQ(out.chunks, QStringList{"t"});
    // The logged total is 1, for the text piece "t". Counting every event that brought some output
    // would give 3.
    EXPECT_TRUE(log.contains(QStringLiteral("[OpenRouter] Stream completed. Total chunks: 1, finishReason: stop")));
}

TEST_F(OpenRouterChatServiceTest, RequestBodies)
{
    using M = QList<ChatMessage>;
    // A row holds the arguments of the body builder, the exact JSON they should give and the log
    // lines that may appear on the way.
    struct Case {
        const char *name;
        // An empty model name leaves the member out of the body instead of sending an empty
        // string.
        QString model;
        bool webSearch;
        // Roles are matched without regard to letter case and sent in lower case. An unknown one
        // such as "Tool" becomes user and is logged, whereas an empty role becomes user without a
        // log line. An empty list turns into one user message with empty content.
        M messages;
        // No value leaves max_tokens out, which is not the same as 0: both 0 and -5 are raised to
        // 1.
        std::optional<int> maxTokens;
        // No value and an empty string both leave the reasoning object out. A value that is not
        // recognized still sends the object, with the effort "none"; the match is case-sensitive,
        // so "High" ends up there while "low" and "xhigh" pass unchanged.
        std::optional<QString> effort;
        const char *expected;
        // An empty list means that the row must not log anything.
        QStringList log;
    };
    const M hi = {{"user", "hi"}};
    const Case cases[] = {
        {"empty list", "m", false, {}, std::nullopt, std::nullopt,
         R"({"stream":true,"model":"m","messages":[{"role":"user","content":""}],"usage":{"include":true}})", {}},
        {"roles", "m", false, {{"Tool", "t"}, {"DEVELOPER", "d"}, {"Assistant", "a"}, {"", "e"}}, std::nullopt,
         std::nullopt,
         R"({"stream":true,"model":"m","messages":[{"role":"user","content":"t"},{"role":"developer","content":"d"},)"
         R"({"role":"assistant","content":"a"},{"role":"user","content":"e"}],"usage":{"include":true}})",
         {R"([OpenRouter] Unknown role "tool", coercing to user)"}},
        {"effort in another letter case asks for none", "m", false, hi, std::nullopt, QStringLiteral("High"),
         R"({"stream":true,"model":"m","messages":[{"role":"user","content":"hi"}],)"
         R"("reasoning":{"exclude":false,"effort":"none"},"usage":{"include":true}})",
         {}},
        {"xhigh", "m", false, hi, std::nullopt, QStringLiteral("xhigh"),
         R"({"stream":true,"model":"m","messages":[{"role":"user","content":"hi"}],)"
         R"("reasoning":{"exclude":false,"effort":"xhigh"},"usage":{"include":true}})",
         {}},
        {"empty effort sends no reasoning", "m", false, hi, std::nullopt, QString(),
         R"({"stream":true,"model":"m","messages":[{"role":"user","content":"hi"}],"usage":{"include":true}})", {}},
        {"max tokens 0 is sent as 1", "m", false, hi, 0, std::nullopt,
         R"({"stream":true,"model":"m","messages":[{"role":"user","content":"hi"}],"usage":{"include":true},"max_tokens":1})",
         {}},
        {"negative max tokens", "m", false, hi, -5, std::nullopt,
         R"({"stream":true,"model":"m","messages":[{"role":"user","content":"hi"}],"usage":{"include":true},"max_tokens":1})",
         {}},
        {"no model", "", false, hi, 600, std::nullopt,
         R"({"stream":true,"messages":[{"role":"user","content":"hi"}],"usage":{"include":true},"max_tokens":600})", {}},
        {"web search", "m", true, hi, 600, QStringLiteral("low"),
         R"({"stream":true,"model":"m","messages":[{"role":"user","content":"hi"}],)"
         R"("reasoning":{"exclude":false,"effort":"low"},"usage":{"include":true},"max_tokens":600,)"
         R"("plugins":[{"id":"web"}],"web_search_options":{"search_context_size":"medium"}})",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A plain local object is enough, since the body is built without starting a request.
        const OpenRouterChatService service(QStringLiteral("k"), QString(), c.model, c.webSearch);
        LogCapture log;
        // The rows go through both steps, because the expected JSON and the expected log line
        // describe their joint result.
        const M built = OpenRouterChatService::_buildMessages(c.messages);
        EXPECT_EQ(json::dump(service._buildRequestBody(built, c.maxTokens, c.effort)), QString::fromUtf8(c.expected));
        EXPECT_EQ(log.lines(), c.log);
    }
}

TEST_F(OpenRouterChatServiceTest, Failures)
{
    // A row scripts a failing stream and, where the client is expected to ask again, the answer to
    // that second request, the probe.
    struct Case {
        const char *name;
        // Two answers belong to the rows whose stream brings an event that is no completion chunk.
        // A refusal, a lost connection and malformed UTF-8 already say what went wrong, so those
        // rows have one answer and no probe.
        QList<ScriptedResponse> answers; // the stream's, then the probe's
        // An error object supplies the code and the message, even when the probe's HTTP status is
        // 200, as in the row that ends with 503. If the code is no integer, the HTTP status stands
        // in, so "bad_request" is reported as 400. A page that is not JSON leaves the status and
        // its standard phrase, 502 and Bad Gateway.
        QString failure;
        QStringList chunks;
        // Left empty, the log is not checked for this row.
        QString logged;
    };
    // The second event is valid JSON but has no choices. The text "never" after it must not reach
    // the caller, because reading stops at the first event that cannot be used.
    const QList<QByteArray> midStreamError = {
        content("Hi"), R"(data: {"error":{"code":502,"message":"Provider returned error"}})", content("never"), kDone};
    // Here the second event is not JSON at all. It leads to a probe just like the error object
    // does.
    const QList<QByteArray> midStreamGarbage = {content("Hi"), "data: {not json", kDone};
    // What the probe finds replaces the error seen in the stream: the row with the refused probe
    // reports its 429 and not the 502 sent mid-stream. A probe that succeeds explains nothing, so
    // the failure then reads "unknown error".
    const Case cases[] = {
        {"refused with an error object",
         {ScriptedResponse::json(402, R"({"error":{"code":402,"message":"Insufficient credits"}})")},
         "HttpException: OpenRouter error 402: Insufficient credits", {},
         "[OpenRouter] API error: 402 - Insufficient credits"},
        {"refused with a bare object", {ScriptedResponse::json(401, R"({"code":401,"message":"No auth credentials found"})")},
         "HttpException: OpenRouter error 401: No auth credentials found", {},
         "[OpenRouter] API error: 401 - No auth credentials found"},
        {"refused with a page", {ScriptedResponse::text(502, "<html>bad</html>", "text/html")},
         "HttpException: OpenRouter error 502: Bad Gateway", {}, "[OpenRouter] API error: 502 - Bad Gateway"},
        {"a code that is no integer", {ScriptedResponse::json(400, R"({"error":{"code":"bad_request","message":"m"}})")},
         "HttpException: OpenRouter error 400: m", {}, "[OpenRouter] API error: 400 - m"},
        {"error object in the stream, probe refused",
         {ScriptedResponse::sse(midStreamError),
          ScriptedResponse::json(429, R"({"error":{"code":429,"message":"Rate limited"}})")},
         "HttpException: OpenRouter error 429: Rate limited", {"Hi"},
         "[OpenRouter] Parse error: FormatException: The stream sent an event that is not a completion chunk"},
        {"error object in the stream, probe answers",
         {ScriptedResponse::sse(midStreamError),
          ScriptedResponse::json(200, R"({"choices":[{"message":{"content":"x"}}]})")},
         "HttpException: OpenRouter streaming failed with unknown error", {"Hi"}, {}},
        {"unreadable event, probe answers with an error object",
         {ScriptedResponse::sse(midStreamGarbage),
          ScriptedResponse::json(200, R"({"error":{"code":503,"message":"Provider down"}})")},
         "HttpException: OpenRouter error 503: Provider down", {"Hi"}, {}},
        {"unreadable event, probe answer cut off",
         {ScriptedResponse::sse(midStreamGarbage),
          ScriptedResponse::json(200, R"({"choices":[{"message":{"content":"long enough"}}]})").dropAfter(10)},
         "HttpException: OpenRouter streaming failed: HttpException: Connection closed while receiving data", {"Hi"},
         {}},
        {"body ends before [DONE]", {ScriptedResponse::sse({content("Hi"), finish("stop")})},
         "HttpException: OpenRouter streaming failed: HttpException: Connection closed while receiving data", {"Hi"},
         "[OpenRouter] Unexpected streaming error: HttpException: Connection closed while receiving data"},
        {"malformed UTF-8", {ScriptedResponse::sse({content("Hi"), content("\xC3("), kDone})},
         "HttpException: OpenRouter streaming failed: FormatException: Malformed UTF-8 in the response body", {"Hi"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int from = server.requestCount();
        // The order matters, because the first answer goes to the stream and the second to the
        // probe.
        for (const ScriptedResponse &answer : c.answers)
            server.enqueue(answer);
        // The test keeps its own pointer and passes a copy to run(), so it can still ask the
        // service for its state after the failure.
        auto service = makeService();
        LogCapture log;
        const StreamOutcome out = run(service);
        EXPECT_EQ(out.ending(), "failed: " + c.failure);
        // Text delivered before the failure stays delivered, so "Hi" is expected in the rows that
        // break mid-stream.
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_TRUE(out.usage.isEmpty());
        EXPECT_TRUE(out.costs.isEmpty());
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.lines().contains(c.logged)) << log.joined().toStdString();
        }
        EXPECT_FALSE(service->isRequestRunning());
        // This shows that the probe was sent exactly where a row expects one, and that nothing was
        // retried beyond it.
        EXPECT_EQ(server.requestCount() - from, c.answers.size());
        if (c.answers.size() == 2) {
            const RecordedRequest probe = server.lastRequest();
            EXPECT_EQ(probe.target, "/api/v1/chat/completions");
            EXPECT_EQ(probe.header("X-Title"), "Zolvi AI");
            // The probe repeats the model and the messages but asks for no stream, no reasoning
            // and no usage report. Its limit of one token keeps the generated answer as short as
            // possible.
            EXPECT_EQ(probe.body, R"({"stream":false,"model":"openai/gpt-test","messages":[{"role":"system","content":"Be brief."},)"
                                  R"({"role":"user","content":"Say héllo"}],"usage":{"include":false},"max_tokens":1})");
        }
    }
}

TEST_F(OpenRouterChatServiceTest, StopMidStreamEndsCancelledWithoutUsageOrCost)
{
    // A hundred text pieces come before the usage report, so a stop after the first few leaves the
    // report unread.
    QList<QByteArray> slow;
    for (int i = 0; i < 100; ++i)
        slow.append(content("x"));
    slow.append(usage(R"({"prompt_tokens":1,"completion_tokens":100,"cost":0.01})"));
    slow.append(kDone);
    for (StopMode mode : {StopMode::FromEventLoop, StopMode::InsideChunkHandler}) {
        SCOPED_TRACE(mode == StopMode::FromEventLoop ? "from the event loop" : "inside the chunk handler");
        // Requests are numbered from 0, so the count before the run is the index of the request
        // that is about to be made.
        const int index = server.requestCount();
        server.enqueue(ScriptedResponse::sse(slow, 0, 10ms));
        auto service = makeService();
        // The only strong pointer is moved into run() below. If the weak one has expired at the
        // end, neither a callback nor a pending request still holds the service.
        std::weak_ptr<OpenRouterChatService> weak = service;
        LogCapture log;
        const StreamOutcome out = run(std::move(service), helloRequest(), mode);

        EXPECT_EQ(out.ending(), "StreamFinishReason.cancelled");
        // A stop from within the handler takes effect at once, so no second piece may follow. From
        // the event loop a few more may slip in, which is why the general check is only a range
        // from 1 to 99.
        if (mode == StopMode::InsideChunkHandler) {
            EXPECT_EQ(out.chunks, QStringList{"x"});
        }
        EXPECT_GE(out.chunks.size(), 1);
        EXPECT_LT(out.chunks.size(), 100);
        EXPECT_TRUE(out.usage.isEmpty());
        EXPECT_TRUE(out.costs.isEmpty());
        EXPECT_FALSE(log.contains(QStringLiteral("Stream usage")));
        // The client has to drop the connection itself. Ending the stream for the caller while
        // still reading from the server would not be enough.
        EXPECT_TRUE(server.waitForClientAbort(index));
        EXPECT_TRUE(weak.expired());
    }
}

TEST_F(OpenRouterChatServiceTest, StopWhileTheErrorIsProbedEndsCancelled)
{
    // The second event has no choices, so it makes the client send its probe, which takes the next
    // answer in the queue.
    server.enqueue(ScriptedResponse::sse({content("Hi"), R"(data: {"error":{"message":"x"}})"}));
    // The probe gets no answer, so the run can end in time only through the abort.
    server.enqueue(ScriptedResponse::hanging());
    auto service = makeService();
    // Index 0 is the stream and index 1 the probe, so the abort comes when the probe has reached
    // the server. The lambda holds a copy of the pointer and thus keeps the service alive as long
    // as the connection exists.
    QObject::connect(&server, &LoopbackHttpServer::requestReceived, &server, [service](int index) {
        if (index == 1)
            service->abort();
    });
    const StreamOutcome out = run(service);
    // A stop during the probe counts as cancelled, although the stream had already failed by then.
    EXPECT_EQ(out.ending(), "StreamFinishReason.cancelled");
    EXPECT_TRUE(server.waitForClientAbort(1));
    EXPECT_FALSE(service->isRequestRunning());
}

TEST_F(OpenRouterChatServiceTest, AccountBalance)
{
    // The balance comes from the credits answer, and the key's own data is asked for only in some
    // cases. A refusal or an empty data object leads there; an answer without data, of the wrong
    // kind or not in JSON ends the search with no balance.
    struct Case {
        const char *name;
        ScriptedResponse credits;
        std::optional<ScriptedResponse> key; // none: must not be asked
        // The balance is credits minus usage, 10 - 2.5 = 7.5, and a missing or null part counts as
        // 0, so a usage of 4 alone gives -4. The key works the same way with its limit: 20 - 5.5 =
        // 14.5, and no limit with a usage of 3 gives -3.
        std::optional<double> expected;
        // True only where a credits answer with status 200 cannot be read. A refused request is
        // not logged as a failure, not even when the key is refused too and no balance is found.
        bool failureLogged;
    };
    const Case cases[] = {
        {"credits minus usage", ScriptedResponse::json(200, R"({"data":{"total_credits":10,"total_usage":2.5}})"),
         std::nullopt, 7.5, false},
        {"credits only", ScriptedResponse::json(200, R"({"data":{"total_credits":4}})"), std::nullopt, 4.0, false},
        {"usage only", ScriptedResponse::json(200, R"({"data":{"total_usage":4,"total_credits":null}})"), std::nullopt,
         -4.0, false},
        {"no data: the key is not asked", ScriptedResponse::json(200, R"({"other":1})"), std::nullopt, std::nullopt,
         false},
        {"credits refused, key without a limit", ScriptedResponse::json(401, R"({"error":{}})"),
         ScriptedResponse::json(200, R"({"data":{"limit":null,"usage":3}})"), -3.0, false},
        {"empty credits data, key limit minus usage", ScriptedResponse::json(200, R"({"data":{}})"),
         ScriptedResponse::json(200, R"({"data":{"limit":20,"usage":5.5}})"), 14.5, false},
        {"key limit only", ScriptedResponse::json(500, "oops"), ScriptedResponse::json(200, R"({"data":{"limit":20}})"),
         20.0, false},
        {"key without data", ScriptedResponse::json(500, "oops"), ScriptedResponse::json(200, R"({"x":{}})"),
         std::nullopt, false},
        {"key refused", ScriptedResponse::json(500, "oops"), ScriptedResponse::json(401, R"({"data":{"limit":1}})"),
         std::nullopt, false},
        {"a value of the wrong kind", ScriptedResponse::json(200, R"({"data":{"total_credits":"ten"}})"), std::nullopt,
         std::nullopt, true},
        {"not JSON", ScriptedResponse::text(200, "<html>"), std::nullopt, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int from = server.requestCount();
        server.route("GET", "/api/v1/credits", c.credits);
        // Where the key must not be asked, the route still has an answer. An unwanted request
        // would then show up in the traffic, and its limit of 99 matches no expected balance.
        server.route("GET", "/api/v1/auth/key", c.key.value_or(ScriptedResponse::json(200, R"({"data":{"limit":99}})")));
        LogCapture log;
        EXPECT_EQ(await(makeService()->getAccountBalance()), c.expected);
        QStringList expected = {"GET /api/v1/credits"};
        if (c.key)
            expected.append("GET /api/v1/auth/key");
        // Comparing the list of requests also proves the order: credits first, the key second.
        EXPECT_EQ(traffic(from), expected);
        for (int i = from; i < server.requestCount(); ++i)
            EXPECT_EQ(server.request(i).header("Authorization"), "Bearer sk-or-SECRET");
        EXPECT_EQ(log.contains(QStringLiteral("[OpenRouter] Failed to get account balance: ")), c.failureLogged);
        EXPECT_FALSE(log.joined().contains(QLatin1String("SECRET")));
    }
}

TEST_F(OpenRouterChatServiceTest, ConnectionTest)
{
    // The service first asks for the models of the key's own account. A refusal there is final,
    // while a 200 answer without a model list leads to a second request for the public list.
    struct Case {
        const char *name;
        ScriptedResponse own;
        std::optional<ScriptedResponse> publicList; // none: must not be asked
        // No value means that the connection works; otherwise it is the message meant for the
        // user.
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"key accepted", ScriptedResponse::json(200, R"({"data":[{"id":"a"}]})"), std::nullopt, std::nullopt},
        {"key refused", ScriptedResponse::json(401, R"({"error":{"code":401,"message":"No auth credentials found"}})"),
         std::nullopt, QStringLiteral("OpenRouter error 401: No auth credentials found")},
        {"no model list, the public list answers", ScriptedResponse::json(200, "{}"),
         ScriptedResponse::json(200, R"({"data":[]})"), std::nullopt},
        {"no model list, nor a public one", ScriptedResponse::json(200, "[]"), ScriptedResponse::json(503, "{}"),
         QStringLiteral("OpenRouter test error: No element")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int from = server.requestCount();
        server.route("GET", "/api/v1/models/user", c.own);
        // The public list would answer in every row, so a request that should not happen is caught
        // by the traffic check below and not hidden behind an error.
        server.route("GET", "/api/v1/models", c.publicList.value_or(ScriptedResponse::json(200, R"({"data":[]})")));
        EXPECT_EQ(await(makeService()->testConnection()), c.expected);
        QStringList expected = {"GET /api/v1/models/user"};
        if (c.publicList)
            expected.append("GET /api/v1/models");
        EXPECT_EQ(traffic(from), expected);
        EXPECT_EQ(server.request(from).header("Authorization"), "Bearer sk-or-SECRET");
        // The public list is asked for without the key, unlike the first request.
        if (c.publicList) {
            EXPECT_FALSE(server.lastRequest().hasHeader("Authorization"));
        }
    }

    QTcpServer closed; // a port that refuses connections once it is closed
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The port has to be read while the server still listens, because serverPort() returns 0 after
    // close().
    const QString closedBase = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    auto unreachable = std::make_shared<OpenRouterChatService>(QStringLiteral("k"), closedBase, QStringLiteral("m"), false);
    // A failure to connect is worded differently from an answer that could not be used: its text
    // starts with "Test error" and does not name the service.
    EXPECT_EQ(await(unreachable->testConnection()), QStringLiteral("Test error: SocketException: Connection refused"));
}

TEST_F(OpenRouterChatServiceTest, BaseUrl)
{
    EnvironmentOverride env;
    // A value set on the machine that runs the tests would otherwise replace the built-in address
    // expected in the first two rows.
    env.unset("ZOLVI_OPENROUTER_BASE_URL");
    struct Case {
        const char *base;
        const char *expected;
    };
    const Case cases[] = {
        {"", "https://openrouter.ai/api/v1"},
        {"  ", "https://openrouter.ai/api/v1"},
        {"https://router.example/api/v1/", "https://router.example/api/v1"},
        {"https://router.example/api", "https://router.example/api/v1"},
        {" https://router.example/api// ", "https://router.example/api/v1"},
        {"https://router.example/v1beta", "https://router.example/v1beta/v1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(OpenRouterChatService::_normalizeBaseUrl(QString::fromUtf8(c.base)), QString::fromUtf8(c.expected));
    }
    // The variable takes the place of the built-in address when no base is given, and its value is
    // completed with /v1 in the same way.
    env.set("ZOLVI_OPENROUTER_BASE_URL", "http://127.0.0.1:9/api");
    EXPECT_EQ(OpenRouterChatService::_normalizeBaseUrl(QString()), QStringLiteral("http://127.0.0.1:9/api/v1"));
}

TEST_F(OpenRouterChatServiceTest, FactoryBuildsItWithItsWebSearchFlag)
{
    ChatServiceOptions options;
    // The blanks and the capitals are deliberate: the factory has to find the provider in spite of
    // them.
    options.provider = QStringLiteral(" OpenRouter ");
    options.apiKey = QStringLiteral("k");
    options.baseUrl = QStringLiteral(" https://or.example/api/ ");
    options.model = QStringLiteral("m-1");
    options.webSearchEnabled = true;
    auto service = createChatService(options);
    // The factory returns a pointer to the general service type, so the cast tells which client
    // was built. The assertion after it ends the test before a null pointer is used.
    auto *client = dynamic_cast<OpenRouterChatService *>(service.get());
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->webSearchEnabled());
    // The blanks and the final slash given above are gone and /v1 is added, so the address went
    // through the same rules as in the BaseUrl test.
    EXPECT_EQ(service->baseUrl(), QStringLiteral("https://or.example/api/v1"));
    EXPECT_EQ(service->apiKey(), QStringLiteral("k"));
}

} // namespace
