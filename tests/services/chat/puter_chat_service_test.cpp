/*
 * Runs the Puter chat client against a loopback HTTP server and checks what reaches the caller,
 * the wire, the log and the token cache. A run trades the user token for an application token,
 * keeps that in the cache the fixture shares between its clients, then posts the chat with it and
 * reads the answer as newline-separated JSON. GoogleTest builds a new fixture for each test, so a
 * test starts with an empty cache and no recorded requests. Loops over cases stay inside one
 * fixture, so they replace the cache or count requests from an offset where earlier cases would
 * show.
 */
#include "services/chat/chat_client_test_support.h"
#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include "services/chat/chat_service_factory.h"
#include "services/chat/puter_chat_service.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// Compared byte for byte with the header of both the exchange and the driver call, so it has to
// change together with the client's own string.
const QByteArray kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

// The newline is what ends a line for the reader. With lastLineEnded false, the lines a and b
// become "a\nb", and b is left as an unfinished piece when the body ends.
QByteArray ndjson(const QList<QByteArray> &lines, bool lastLineEnded = true)
{
    QByteArray body = lines.join('\n');
    if (lastLineEnded)
        body += '\n';
    return body;
}

// The small default piece cuts lines, and characters of several bytes, across reads, so the client
// has to join them again. Chunked transfer also means that no length is announced.
ScriptedResponse driverStream(const QByteArray &body, qsizetype piece = 4, std::chrono::milliseconds pause = 0ms)
{
    return ScriptedResponse::text(200, body, "application/x-ndjson").withTransfer(Transfer::Chunked).drip(piece, pause);
}

// Only three of these lines give text. The blank line, the reasoning, the empty text, the broken
// JSON, the numeric text and the usage that is no object must all pass without a chunk, a report
// or an error. The usable usage mixes number kinds: "5" is read as 5 and 17.9 is cut to 17.
const QByteArray kAnswer = ndjson({
    R"({"type":"text","text":"Hel"})",
    R"({"type":"text","text":"lo"})",
    "",
    R"(  {"type":"reasoning","reasoning":"hmm"}  )",
    R"({"type":"text","text":""})",
    "not json",
    R"({"type":"text","text":42})",
    R"({"type":"usage","usage":{"prompt_tokens":12,"completion_tokens":"5","total_tokens":17.9}})",
    R"({"type":"usage","usage":"none"})",
    "{\"type\":\"text\",\"text\":\" w\xC3\xB6rld \xF0\x9F\x98\x80\"}",
});

// An empty maxTokens leaves "max_tokens" out of the request body, while 0 is sent as 0;
// LastPieceAndLimits checks both.
ChatStreamRequest helloRequest(std::optional<int> maxTokens = 64)
{
    ChatStreamRequest request;
    request.maxTokens = maxTokens;
    request.messages = {{QStringLiteral("system"), QStringLiteral("Be brief.")},
                        {QStringLiteral("user"), QStringLiteral("Say h\u00e9llo")}};
    request.reasoningEffort = QStringLiteral("high"); // not used by this provider
    return request;
}

class PuterChatServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        // Set before a test can build a client, so that both the exchange and the driver call go
        // to the loopback server.
        env.set("ZOLVI_PUTER_API_ORIGIN", server.baseUrl().toString().toUtf8());
        // Each user token is traded for "app-<user token>".
        server.route("POST", "/auth/get-user-app-token", [](const RecordedRequest &r) {
            // mid(7) skips the seven characters of "Bearer ", so "Bearer user-A" is answered with
            // "app-user-A". The bearer of a later call therefore shows which user token it came
            // from.
            return ScriptedResponse::json(200, R"({"token":"app-)" + r.header("Authorization").mid(7) + R"("})");
        });
    }
    // A client sharing the test's application token, as every Puter client of the process does.
    std::shared_ptr<PuterChatService> makeService(QString key = QStringLiteral("user-SECRET-1")) const
    {
        // The base URL names a host that must play no part: requests arrive at the loopback server
        // although this address points elsewhere.
        return std::make_shared<PuterChatService>(QStringLiteral("https://ignored.example"), std::move(key),
                                                  QStringLiteral("gpt-4o"), appTokens);
    }
    // Asks by user token, since the cache ties an application token to the user token it was
    // traded for.
    bool hasAppTokenFor(const QString &key) const { return appTokens->tokenFor(key).has_value(); }

    // Waits until the stream has ended, so recorded requests, log lines and the cache can be
    // checked right after it returns. Failures come back inside the outcome instead of being
    // thrown.
    StreamOutcome run(std::shared_ptr<ChatService> service, ChatStreamRequest request = helloRequest(),
                      std::optional<StopMode> stop = std::nullopt)
    {
        return await(recordStream(std::move(service), std::move(request), stop));
    }

    // Paths and bearer tokens of the requests since `from`.
    QStringList traffic(int from = 0) const
    {
        // The index runs over all requests since the server started. A test that has already seen
        // three passes 3 to get only the newer ones.
        QStringList out;
        for (int i = from; i < server.requestCount(); ++i) {
            const RecordedRequest r = server.request(i);
            out.append(QString::fromUtf8(r.path() + ' ' + r.header("Authorization")));
        }
        return out;
    }

    // Whole lists of values are compared, so a header sent twice fails just as a missing one does.
    static void expectBrowserHeaders(const RecordedRequest &r, const QByteArray &bearer)
    {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.headerValues("Content-Type"), QList<QByteArray>{"application/json"});
        EXPECT_EQ(r.headerValues("Authorization"), QList<QByteArray>{"Bearer " + bearer});
        EXPECT_EQ(r.headerValues("User-Agent"), QList<QByteArray>{kUserAgent});
        EXPECT_EQ(r.headerValues("Origin"), QList<QByteArray>{"https://puter.com"});
        EXPECT_EQ(r.headerValues("Referer"), QList<QByteArray>{"https://puter.com/"});
    }

    LoopbackHttpServer server;
    EnvironmentOverride env;
    // Held by pointer so that a case can swap in an empty cache; clients made afterwards get the
    // new one.
    std::shared_ptr<PuterAppTokenCache> appTokens = std::make_shared<PuterAppTokenCache>();
};

TEST_F(PuterChatServiceTest, ExchangesTheTokenAndReadsTheDrippedLines)
{
    // Pieces of three bytes cannot hold the four-byte character at the end of the answer, so it is
    // certain to be split between reads.
    server.route("POST", "/drivers/call", driverStream(kAnswer, 3, 1ms));
    LogCapture log;
    const StreamOutcome out = run(makeService());

    EXPECT_EQ(out.ending(), "StreamFinishReason.stop");
    EXPECT_EQ(out.chunks, (QStringList{"Hel", "lo", " w\u00f6rld \U0001F600"}));
    // One report for two usage lines: the one whose usage is the string "none" is dropped. The
    // dash stands where a cost would be, as the driver gave none.
    EXPECT_EQ(out.usage, QStringList{"p=12 c=5 t=17 $=-"});
    EXPECT_TRUE(out.reasoning.isEmpty());

    ASSERT_EQ(server.requestCount(), 2);
    // The order matters: the exchange carries the user token, and its answer supplies the bearer
    // of the call that follows.
    const RecordedRequest exchange = server.request(0);
    EXPECT_EQ(exchange.target, "/auth/get-user-app-token");
    expectBrowserHeaders(exchange, "user-SECRET-1");
    EXPECT_EQ(exchange.body, "");
    const RecordedRequest call = server.request(1);
    EXPECT_EQ(call.target, "/drivers/call");
    expectBrowserHeaders(call, "app-user-SECRET-1");
    // An exact comparison, so it also fixes the order of the keys, the raw UTF-8 of the accented
    // letter and the absence of any reasoning setting.
    EXPECT_EQ(call.body, R"({"interface":"puter-chat-completion","driver":"openai-completion","method":"complete",)"
                         R"("args":{"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},)"
                         R"({"role":"user","content":"Say héllo"}],"stream":true,"max_tokens":64}})");

    // The exchange attempt is the only thing logged by a successful run; neither token may show up
    // in it.
    EXPECT_EQ(log.lines(), QStringList{"[Puter] Attempting to exchange key for app token..."});
    EXPECT_FALSE(log.joined().contains(QLatin1String("SECRET")));
}

TEST_F(PuterChatServiceTest, LastPieceAndLimits)
{
    struct Case {
        const char *name;
        QByteArray body;
        std::optional<int> maxTokens;
        QStringList chunks;
        QStringList usage;
        // How the "args" object must end. The check adds one more brace for the object around it.
        const char *argsTail;
    };
    // The same line is used with and without its newline: unended it yields no report, ended it
    // yields one. An unended text line, by contrast, still delivers its chunk.
    const QByteArray usage = R"({"type":"usage","usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7}})";
    const Case cases[] = {
        {"last line without a newline still delivers its text",
         ndjson({R"({"type":"text","text":"a"})", R"({"type":"text","text":"tail"})"}, false), 64, {"a", "tail"}, {},
         R"("stream":true,"max_tokens":64})"},
        {"usage in the last piece is not reported", ndjson({R"({"type":"text","text":"a"})", usage}, false),
         std::nullopt, {"a"}, {}, R"("stream":true})"},
        {"usage on an ended line is", ndjson({usage}), 0, {}, {"p=3 c=4 t=7 $=-"}, R"("stream":true,"max_tokens":0})"},
        {"empty answer", "", std::nullopt, {}, {}, R"("stream":true})"},
        {"a driver's finish reason is not read",
         ndjson({R"({"type":"text","text":"cut"})", R"({"type":"finish","finish_reason":"length"})"}), 1, {"cut"}, {},
         R"("stream":true,"max_tokens":1})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cache lives on through the loop, so only the first case makes an exchange. The chat
        // call comes last in every case, which is why lastRequest() finds it.
        server.enqueue(driverStream(c.body));
        const StreamOutcome out = run(makeService(), helloRequest(c.maxTokens));
        EXPECT_EQ(out.ending(), "StreamFinishReason.stop");
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_EQ(out.usage, c.usage);
        EXPECT_TRUE(server.lastRequest().body.endsWith(QByteArray(c.argsTail) + '}')) << server.lastRequest().body.toStdString();
    }
}

// The cache keeps the token of one user at a time. Going from A to B and back to A costs three
// exchanges, while a repeated A costs none.
TEST_F(PuterChatServiceTest, AppTokenIsSharedOnlyByClientsOfTheSameUserToken)
{
    server.route("POST", "/drivers/call", driverStream(ndjson({R"({"type":"text","text":"ok"})"})));
    const QString tokenA = QStringLiteral("user-A");
    const QString tokenB = QStringLiteral("user-B");

    ASSERT_EQ(run(makeService(tokenA)).ending(), "StreamFinishReason.stop");
    ASSERT_EQ(run(makeService(tokenA)).ending(), "StreamFinishReason.stop");
    // Three requests for two runs, as the second run finds the token in the cache. That is why the
    // next check starts at index 3, and the one after B's two requests at 5.
    EXPECT_EQ(traffic(), (QStringList{"/auth/get-user-app-token Bearer user-A", "/drivers/call Bearer app-user-A",
                                      "/drivers/call Bearer app-user-A"}));

    // A changed token in the settings never runs under the previous account.
    ASSERT_EQ(run(makeService(tokenB)).ending(), "StreamFinishReason.stop");
    EXPECT_EQ(traffic(3), (QStringList{"/auth/get-user-app-token Bearer user-B", "/drivers/call Bearer app-user-B"}));
    EXPECT_EQ(appTokens->tokenFor(tokenB), QStringLiteral("app-user-B"));
    // Storing B's token has pushed out A's, so the last run below has to exchange again.
    EXPECT_FALSE(hasAppTokenFor(tokenA));

    ASSERT_EQ(run(makeService(tokenA)).ending(), "StreamFinishReason.stop");
    EXPECT_EQ(traffic(5), (QStringList{"/auth/get-user-app-token Bearer user-A", "/drivers/call Bearer app-user-A"}));
}

// A 401 or 403 casts doubt on the application token, so it is dropped and the next run fetches
// another. A 429 or 500 says nothing about the token, which is kept.
TEST_F(PuterChatServiceTest, RefusedCallsAndTheCachedToken)
{
    struct Case {
        int status;
        bool tokenDropped;
    };
    for (const Case c : {Case{401, true}, Case{403, true}, Case{429, false}, Case{500, false}}) {
        SCOPED_TRACE(c.status);
        // An empty cache makes each case begin with an exchange. The server keeps its old
        // requests, hence the offset taken next.
        appTokens = std::make_shared<PuterAppTokenCache>();
        const int from = server.requestCount();
        // The exchange has its route; the chat calls take these in turn.
        server.enqueue(ScriptedResponse::text(c.status, "denied"));
        // Taken by the second run; the refused run must not retry by itself, or it would use up
        // this answer and end with success.
        server.enqueue(driverStream(ndjson({R"({"type":"text","text":"ok"})"})));
        LogCapture log;

        const StreamOutcome refused = run(makeService());
        EXPECT_EQ(refused.ending(), QStringLiteral("failed: HttpException: Error from Puter API: %1 - denied").arg(c.status));
        EXPECT_EQ(hasAppTokenFor(QStringLiteral("user-SECRET-1")), !c.tokenDropped);
        EXPECT_TRUE(log.contains(QStringLiteral("[Puter] Stream error: HttpException: Error from Puter API: %1 - denied").arg(c.status)));

        EXPECT_EQ(run(makeService()).ending(), "StreamFinishReason.stop");
        // After a 401 the two runs make four requests: exchange, call, exchange, call. After a 429
        // they make three, as the second run goes straight to the call.
        QStringList expected = {"/auth/get-user-app-token Bearer user-SECRET-1", "/drivers/call Bearer app-user-SECRET-1"};
        if (c.tokenDropped)
            expected.append("/auth/get-user-app-token Bearer user-SECRET-1");
        expected.append("/drivers/call Bearer app-user-SECRET-1");
        EXPECT_EQ(traffic(from), expected);
        EXPECT_FALSE(log.joined().contains(QLatin1String("SECRET")));
    }
}

// A failed exchange does not end the stream: the user token itself becomes the bearer. That
// fallback is not cached, so a later run can try the exchange again.
TEST_F(PuterChatServiceTest, ExchangeAnswers)
{
    struct Case {
        const char *name;
        ScriptedResponse answer;
        const char *bearer;
        bool cached;
        // Left empty where there is no second line or where its wording is not checked. The number
        // of lines is checked in either case.
        QString logged; // the second log line
    };
    const QString fallback = QStringLiteral("). Using provided key directly as fallback.");
    // "value" counts only when "token" is absent: a null token is a failed exchange even with a
    // usable "value" beside it. Any status other than 200 fails too, so the token in the 201
    // answer is not used.
    const Case cases[] = {
        {"token", ScriptedResponse::json(200, R"({"token":"t1","value":"v"})"), "t1", true, {}},
        {"value without token", ScriptedResponse::json(200, R"({"value":"x"})"), "x", true, {}},
        {"null token", ScriptedResponse::json(200, R"({"token":null,"value":"x"})"), "u-1", false,
         "[Puter] Exchange failed (Exception: No app_token in token response" + fallback},
        {"neither", ScriptedResponse::json(200, R"({"other":"x"})"), "u-1", false,
         "[Puter] Exchange failed (Exception: No app_token in token response" + fallback},
        {"refused", ScriptedResponse::text(500, "nope"), "u-1", false,
         "[Puter] Exchange failed (HttpException: Failed to get app token: 500 nope" + fallback},
        {"created is not 200", ScriptedResponse::json(201, R"({"token":"t1"})"), "u-1", false,
         R"([Puter] Exchange failed (HttpException: Failed to get app token: 201 {"token":"t1"})" + fallback},
        {"not JSON", ScriptedResponse::text(200, "<html>"), "u-1", false, {}},
        {"token of the wrong kind", ScriptedResponse::json(200, R"({"token":7})"), "u-1", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appTokens = std::make_shared<PuterAppTokenCache>();
        // Takes the place of the route from SetUp, and of the one from the case before.
        server.route("POST", "/auth/get-user-app-token", c.answer);
        server.route("POST", "/drivers/call", driverStream(ndjson({R"({"type":"text","text":"ok"})"})));
        LogCapture log;
        const StreamOutcome out = run(makeService(QStringLiteral("u-1")));
        EXPECT_EQ(out.ending(), "StreamFinishReason.stop");
        EXPECT_EQ(server.lastRequest().header("Authorization"), QByteArray("Bearer ") + c.bearer);
        EXPECT_EQ(hasAppTokenFor(QStringLiteral("u-1")), c.cached);
        // Success logs just the attempt; a failure adds one line with its reason, which is the
        // line read at index 1 below.
        ASSERT_EQ(log.lines().size(), c.cached ? 1 : 2);
        if (!c.logged.isEmpty()) {
            EXPECT_EQ(log.lines().at(1), c.logged);
        }
    }
}

// The key is checked before anything is sent. The stream fails and logs the message, while
// testConnection() returns the same message as its result.
TEST_F(PuterChatServiceTest, MissingKey)
{
    LogCapture log;
    const QString message =
        QStringLiteral("Exception: Puter requires an API Key (Auth Token). Please use the Token Fetcher.");
    EXPECT_EQ(run(makeService(QString())).ending(), "failed: " + message);
    EXPECT_EQ(log.lines(), QStringList{"[Puter] Stream error: " + message});
    EXPECT_EQ(await(makeService(QString())->testConnection()), "Test error: " + message);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(PuterChatServiceTest, StreamFailures)
{
    struct Case {
        const char *name;
        ScriptedResponse response;
        QString failure;
        QStringList chunks;
    };
    // Dropping the last five bytes cuts the second line after "the". The first line has already
    // been delivered, but the cut one is not, unlike an unended line in a body that finishes
    // properly.
    const QByteArray answer = ndjson({R"({"type":"text","text":"Hi"})", R"({"type":"text","text":"there"})"});
    // The byte C3 opens a two-byte character and "(" cannot continue it, so decoding fails on the
    // second line, after "a" has reached the caller.
    const Case cases[] = {
        {"malformed UTF-8", driverStream(ndjson({R"({"type":"text","text":"a"})", "{\"type\":\"text\",\"text\":\"\xC3(\"}"})),
         "FormatException: Malformed UTF-8 in the response body", {"a"}},
        {"cut mid-body with a length", ScriptedResponse::text(200, answer, "application/x-ndjson").dropAfter(answer.size() - 5),
         "HttpException: Connection closed while receiving data", {"Hi"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.route("POST", "/drivers/call", c.response);
        LogCapture log;
        const StreamOutcome out = run(makeService());
        EXPECT_EQ(out.ending(), "failed: " + c.failure);
        EXPECT_EQ(out.chunks, c.chunks);
        // The last line, because the exchange attempt of the first case is logged before it.
        EXPECT_EQ(log.lines().last(), "[Puter] Stream error: " + c.failure);
    }
}

TEST_F(PuterChatServiceTest, StopMidStreamEndsCancelled)
{
    // Each text line is 27 bytes with its newline, the same as the piece size below, so about one
    // chunk arrives every 10 ms. The full answer would take around a second, which leaves ample
    // time to stop in the middle.
    QList<QByteArray> lines;
    for (int i = 0; i < 100; ++i)
        lines.append(R"({"type":"text","text":"x"})");
    lines.append(R"({"type":"usage","usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})");
    for (StopMode mode : {StopMode::FromEventLoop, StopMode::InsideChunkHandler}) {
        SCOPED_TRACE(mode == StopMode::FromEventLoop ? "from the event loop" : "inside the chunk handler");
        server.route("POST", "/drivers/call", driverStream(ndjson(lines), 27, 10ms));
        auto service = makeService();
        // The service is moved into the run, so this pointer shows whether anything still holds
        // the client once the stream is over.
        std::weak_ptr<PuterChatService> weak = service;
        LogCapture log;
        const StreamOutcome out = run(std::move(service), helloRequest(), mode);

        EXPECT_EQ(out.ending(), "StreamFinishReason.cancelled");
        // A stop from inside the handler must prevent any further chunk. From the event loop, more
        // chunks may arrive first, so only the bounds below hold for both.
        if (mode == StopMode::InsideChunkHandler) {
            EXPECT_EQ(out.chunks, QStringList{"x"});
        }
        EXPECT_GE(out.chunks.size(), 1);
        EXPECT_LT(out.chunks.size(), 100);
        EXPECT_TRUE(out.usage.isEmpty());
        // The newest request is the chat call in both rounds. Its connection must really be
        // closed, not merely ignored while the server goes on sending.
        EXPECT_TRUE(server.waitForClientAbort(server.requestCount() - 1));
        EXPECT_FALSE(log.contains(QStringLiteral("Stream error")));
        EXPECT_TRUE(weak.expired());
    }
}

TEST_F(PuterChatServiceTest, StopDuringTheExchangeSendsNoChat)
{
    server.route("POST", "/auth/get-user-app-token", ScriptedResponse::hanging());
    auto service = makeService();
    // Aborts as soon as the exchange request has arrived, when its answer is still awaited. The
    // connection holds the service too, so this test does not check that it is released.
    QObject::connect(&server, &LoopbackHttpServer::requestReceived, &server, [service] { service->abort(); });
    LogCapture log;
    const StreamOutcome out = run(service);
    EXPECT_EQ(out.ending(), "StreamFinishReason.cancelled");
    EXPECT_TRUE(server.waitForClientAbort(0));
    EXPECT_EQ(traffic(), QStringList{"/auth/get-user-app-token Bearer user-SECRET-1"});
    EXPECT_FALSE(hasAppTokenFor(QStringLiteral("user-SECRET-1")));
    // An abort is not a failed exchange. If it were treated as one, the fallback would send the
    // chat with the user token.
    EXPECT_FALSE(log.contains(QStringLiteral("Exchange failed")));
    EXPECT_FALSE(service->isRequestRunning());
}

TEST_F(PuterChatServiceTest, ConnectionTest)
{
    struct Case {
        const char *name;
        ScriptedResponse answer;
        // Empty means that the connection works; otherwise it is the text returned to the caller.
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"answered", ScriptedResponse::json(200, R"({"success":true})"), std::nullopt},
        {"refused", ScriptedResponse::text(401, "bad token"), QStringLiteral("Test failed: 401 - bad token")},
        {"created is not 200", ScriptedResponse::json(201, "{}"), QStringLiteral("Test failed: 201 - {}")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.route("POST", "/drivers/call", c.answer);
        EXPECT_EQ(await(makeService()->testConnection()), c.expected);
        const RecordedRequest call = server.lastRequest();
        EXPECT_EQ(call.target, "/drivers/call");
        expectBrowserHeaders(call, "app-user-SECRET-1");
        // The test sends its own short request with a fixed model, not the "gpt-4o" the client was
        // made with, and without streaming.
        EXPECT_EQ(call.body, R"({"interface":"puter-chat-completion","driver":"openai-completion","method":"complete",)"
                             R"("args":{"model":"gpt-4o-mini","messages":[{"role":"user","content":"Hello"}],"stream":false}})");
        // A failed test keeps the application token.
        EXPECT_TRUE(hasAppTokenFor(QStringLiteral("user-SECRET-1")));
    }
    // The 401 case did not drop the token, unlike a 401 on a stream, so the case after it needed
    // no new exchange.
    EXPECT_EQ(server.requestCount(), 4); // one exchange, three calls
}

TEST_F(PuterChatServiceTest, FactoryBuildsIt)
{
    ChatServiceOptions options;
    options.provider = QStringLiteral("Puter");
    options.apiKey = QStringLiteral("k");
    options.baseUrl = QStringLiteral(" https://puter.example ");
    options.model = QStringLiteral("gpt-4o");
    options.puterAppTokens = appTokens;
    auto service = createChatService(options);
    ASSERT_TRUE(dynamic_cast<PuterChatService *>(service.get()));
    // The factory passes the address on untouched, with its surrounding spaces.
    EXPECT_EQ(service->baseUrl(), QStringLiteral(" https://puter.example "));
    // The client shares the token it is given: no exchange once the key's token is known.
    appTokens->store(QStringLiteral("k"), QStringLiteral("app-k"));
    // Only the driver call gets a new answer. Had the client used a cache of its own, an exchange
    // would appear in the traffic below.
    server.route("POST", "/drivers/call", ScriptedResponse::json(200, R"({"success":true})"));
    EXPECT_EQ(await(service->testConnection()), std::nullopt);
    EXPECT_EQ(traffic(), QStringList{"/drivers/call Bearer app-k"});

    // Without the process's cache there is no Puter client.
    options.puterAppTokens = nullptr;
    EXPECT_THROW(createChatService(options), ArgumentError);
}

} // namespace
