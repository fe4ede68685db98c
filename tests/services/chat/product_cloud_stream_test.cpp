// The product-cloud client's streams: the answer however it is cut, the request, the log, how
// a stream ends or fails, and Stop.

#include "services/chat/product_cloud_test_support.h"
#include "support/test_environment.h"

#include "utils/log.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace zolvi::test::cloud;
using namespace std::chrono_literals;

namespace {

TEST_F(ProductCloudClientTest, AnswerArrivesWholeHoweverTheBytesAreCut)
{
    // The same answer as the cloud's chunked event stream and as a plain body with CR LF line
    // ends and no blank lines between events, in pieces of every size.
    QByteArray crlf;
    // Line ends inside an event are converted first and a single CR LF is added after it, so the
    // next event follows directly. A reader that waited for a blank line before handling data
    // would join them all together.
    for (const QByteArray &event : kAnswer)
        crlf += QByteArray(event).replace('\n', "\r\n") + "\r\n";
    struct Case {
        const char *name;
        ScriptedResponse response;
    };
    // Small pieces cut field names and line ends across reads, so the client has to keep
    // unfinished bytes until the rest of the line arrives. In the last case only the closing of
    // the connection marks the end of the body.
    const Case cases[] = {
        {"whole events", ScriptedResponse::sse(kAnswer)},
        {"1-byte pieces", ScriptedResponse::sse(kAnswer, 1, 0ms)},
        {"2-byte pieces", ScriptedResponse::sse(kAnswer, 2, 1ms)},
        {"3-byte pieces", ScriptedResponse::sse(kAnswer, 3, 1ms)},
        {"7-byte pieces", ScriptedResponse::sse(kAnswer, 7, 1ms)},
        {"CR LF, 5-byte pieces", ScriptedResponse::text(200, crlf, "text/event-stream").drip(5, 1ms)},
        {"CR LF, close-delimited",
         ScriptedResponse::text(200, crlf, "text/event-stream").withTransfer(Transfer::CloseDelimited).drip(11, 1ms)},
    };
    // Requests are recorded in arrival order and each case sends one, so this counter pairs a case
    // with its request.
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        *refreshes = 0;
        // Each pass builds a new client, so no half-read line or finish reason can carry over from
        // the case before.
        const Outcome out = run(makeService());

        EXPECT_EQ(out.end(), "StreamFinishReason.length");
        EXPECT_EQ(out.chunks, kAnswerChunks);
        EXPECT_EQ(out.usage, QStringList{kAnswerUsage}); // the split event is handled once
        EXPECT_EQ(*refreshes, 1);                        // awaited before the result
        EXPECT_EQ(*costs, 0);                            // the cloud's own accounting, not ours

        const RecordedRequest sent = server.request(index++);
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/api/llm/v1/chat/completions");
        EXPECT_EQ(sent.body, kHelloBody);
    }
}

TEST_F(ProductCloudClientTest, SendsContentTypeThenTheAccountHeadersAndNeverTheKey)
{
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    const Outcome out = run(makeService());
    ASSERT_EQ(out.end(), "StreamFinishReason.length");

    const RecordedRequest sent = server.lastRequest();
    // Lowered because HTTP ignores the case of header names. The list keeps the order in which the
    // headers were received, which is what the position checks below rely on.
    QList<QByteArray> names;
    for (const auto &[name, value] : sent.headers)
        names.append(name.toLower());
    const qsizetype contentType = names.indexOf("content-type");
    // indexOf gives -1 for a missing name, and any account header that is present would then pass
    // the position check below. That is why this check is fatal and comes first.
    ASSERT_GE(contentType, 0);
    // Comparing the whole list of values also catches a header that is sent twice.
    EXPECT_EQ(sent.headerValues("Content-Type"), QList<QByteArray>{"application/json"});
    for (auto it = kAccount.cbegin(); it != kAccount.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(sent.headerValues(it.key().toUtf8()), QList<QByteArray>{it.value().toUtf8()});
        EXPECT_GT(names.indexOf(it.key().toUtf8().toLower()), contentType);
    }
    // One stream asks the account for its headers once.
    EXPECT_EQ(auth->calls, 1);
    // The key is looked for in the values of all headers, not just in Authorization, and then in
    // the body.
    for (const auto &[name, value] : sent.headers)
        EXPECT_FALSE(value.contains("sk-never-sent")) << name.toStdString();
    EXPECT_FALSE(sent.body.contains("sk-never-sent"));
}

// Bodies are compared as bytes, so a reordered key fails although the JSON would mean the same.
TEST_F(ProductCloudClientTest, RequestBodiesKeepTheirKeyOrder)
{
    struct Case {
        const char *name;
        // Unset and empty differ here: an unset provider is sent as "openrouter", an empty one as
        // "".
        std::optional<QString> originalProvider;
        bool webSearch;
        std::optional<int> maxTokens;
        std::optional<QString> effort;
        QList<ChatMessage> messages;
        QByteArray path;
        QByteArray body;
    };
    const QList<ChatMessage> one = {{"user", "Hi"}};
    // The optional fields follow different rules. max_tokens is sent whenever it is set, even as
    // 0. The effort is left out when unset or empty, but the word "none" is sent as it stands. Web
    // search changes the path and puts its two keys after everything else, and an empty message
    // list is still sent as [].
    const Case cases[] = {
        {"bare", std::nullopt, false, std::nullopt, std::nullopt, one, "/api/llm/v1/chat/completions",
         R"({"model":"cloud-model","messages":[{"role":"user","content":"Hi"}],"stream":true,"provider":"openrouter"})"},
        {"effort none is sent", QStringLiteral("openai"), false, std::nullopt, QStringLiteral("none"), one,
         "/api/llm/v1/chat/completions",
         R"({"model":"cloud-model","messages":[{"role":"user","content":"Hi"}],"stream":true,"provider":"openai",)"
         R"("reasoning":{"effort":"none"}})"},
        {"empty effort is not", QStringLiteral("openai"), false, 0, QString(""), one, "/api/llm/v1/chat/completions",
         R"({"model":"cloud-model","messages":[{"role":"user","content":"Hi"}],"stream":true,"provider":"openai",)"
         R"("max_tokens":0})"},
        {"web search", QStringLiteral("google"), true, 600, QStringLiteral("low"), one,
         "/api/llm/v1/search-completions",
         R"({"model":"cloud-model","messages":[{"role":"user","content":"Hi"}],"stream":true,"provider":"google",)"
         R"("max_tokens":600,"reasoning":{"effort":"low"},"use_reranker":true,"search_top_k":5})"},
        {"web search, nothing optional", std::nullopt, true, std::nullopt, std::nullopt, {},
         "/api/llm/v1/search-completions",
         R"({"model":"cloud-model","messages":[],"stream":true,"provider":"openrouter","use_reranker":true,)"
         R"("search_top_k":5})"},
        {"empty provider is sent as it is", QString(""), false, std::nullopt, std::nullopt, one,
         "/api/llm/v1/chat/completions",
         R"({"model":"cloud-model","messages":[{"role":"user","content":"Hi"}],"stream":true,"provider":""})"},
        {"escapes", std::nullopt, false, std::nullopt, std::nullopt,
         {{"system", "a \"quoted\" \\ path/\n\ttab \u00e9 \U0001F600 \u0001"}, {"assistant", ""}},
         "/api/llm/v1/chat/completions",
         R"({"model":"cloud-model","messages":[{"role":"system","content":"a \"quoted\" \\ path/\n\ttab é 😀 \u0001"},)"
         R"({"role":"assistant","content":""}],"stream":true,"provider":"openrouter"})"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A bare end marker is enough, since only the request matters here; with no finish reason
        // given, the stream ends as unknown.
        server.enqueue(ScriptedResponse::sse({"data: [DONE]"}));
        ChatStreamRequest request;
        request.maxTokens = c.maxTokens;
        request.reasoningEffort = c.effort;
        request.messages = c.messages;
        const Outcome out = run(makeService(c.originalProvider, c.webSearch), std::move(request));
        EXPECT_EQ(out.end(), "StreamFinishReason.unknown");
        const RecordedRequest sent = server.request(index++);
        EXPECT_EQ(sent.target, c.path);
        // In the escapes case the message holds the real characters and the raw literal holds what
        // goes over the wire: quotes, backslash, newline, tab and U+0001 are escaped, while the
        // slash, the é and the emoji travel as plain UTF-8.
        EXPECT_EQ(sent.body, c.body);
    }
}

TEST_F(ProductCloudClientTest, LogsTheRequestWithoutCredentialsOrContent)
{
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    LogCapture log;
    ChatStreamRequest request = helloRequest();
    // With effort and provider both unset, the log shows "null" for the one and the substituted
    // "openrouter" for the other, which is also the name that is sent.
    request.reasoningEffort.reset();
    const Outcome out = run(makeService(std::nullopt), std::move(request));
    ASSERT_EQ(out.end(), "StreamFinishReason.length");
    // The list is compared whole, so an extra line fails as well as a changed one. That is how the
    // test shows that no credential, message or body reaches this log.
    EXPECT_EQ(log.lines(), (QStringList{
                               "[VovovUZ] Streaming with model: cloud-model",
                               "[VovovUZ] Provider: openrouter",
                               "[VovovUZ] Reasoning effort: null",
                               "[VovovUZ] Web search enabled: false",
                               "[VovovUZ] URL: " + server.baseUrl().toString() + "/api/llm/v1/chat/completions",
                           }));
}

// The request body and undecodable event data reach only the developer's body log.
TEST_F(ProductCloudClientTest, BodiesGoOnlyToTheBodyLog)
{
    // An event whose JSON is never closed: 47 characters up to the filler and 300 of filler make
    // 347, well past the 200 that the body log may show.
    const QByteArray longBad = R"({"choices":[{"delta":{"content":"private words )" + QByteArray(300, 'x');
    server.route("POST", "/api/llm/v1/chat/completions",
                 ScriptedResponse::sse({content("A"), "data: " + longBad, content("B"), "data: [DONE]"}));
    // Static, because a Qt message handler is a plain function pointer and the lambda below
    // therefore cannot capture. The list outlives the test, so it is cleared in case the test runs
    // again in the same process.
    static QStringList bodies;
    bodies.clear();
    setBodyLoggingEnabled(true);
    // The handler applies to the whole process. It keeps messages of the body category and drops
    // the others; the category pointer can be null, hence the test before the comparison.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context,
                                                                const QString &message) {
        if (context.category && QByteArrayView(context.category) == "zolvi.bodies")
            bodies.append(message);
    });
    LogCapture log;
    const Outcome out = run(makeService());
    // Handler and switch are put back before the first check, because a fatal check returns from
    // the test at once and would leave both changed for the tests that follow.
    qInstallMessageHandler(previous);
    setBodyLoggingEnabled(false);

    EXPECT_EQ(out.chunks, (QStringList{"A", "B"}));
    // One entry for the request and one for the bad event; the readable events leave none. The
    // size is checked before the entries are indexed.
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(bodies[0], "[VovovUZ] Request body: " + QString::fromUtf8(kHelloBody));
    // The "data: " prefix is not counted, so the excerpt is the 47 leading characters and the
    // first 153 of the filler.
    EXPECT_EQ(bodies[1], "[VovovUZ] Problematic data (first 200 chars): " + QString::fromUtf8(longBad.left(200)));
    // The ordinary log says that an event could not be parsed and where, but not what it held. The
    // checks that follow look for the start and the filler of the bad event, and for the user's
    // own message.
    EXPECT_TRUE(log.contains("[VovovUZ] Failed to parse SSE line: FormatException: Unexpected input (at character "));
    EXPECT_FALSE(log.contains("private"));
    EXPECT_FALSE(log.contains("xxx"));
    EXPECT_FALSE(log.contains("h\u00e9llo"));
}

// A stream ends with the finish reason that an event gave before the end marker or the end of the
// body, and with unknown if none did. A missing end marker alone is not a failure.
TEST_F(ProductCloudClientTest, HowTheStreamEnds)
{
    const QByteArray a = content("A");
    // Carries both text and a finish reason. Placed after an end marker, it would add B and turn
    // the reason into stop if the client went on reading, so a result of A and unknown shows that
    // it did not.
    const QByteArray stopB = R"(data: {"choices":[{"delta":{"content":"B"},"finish_reason":"stop"}]})";
    struct Case {
        const char *name;
        ScriptedResponse response;
        QStringList chunks;
        QString end;
        int refreshes;
    };
    // The inner exception's text is nested in the wrapper's, so the type name appears twice.
    const QString emptyStream =
        "failure: HttpException: Zolvi AI streaming failed: HttpException: Zolvi AI returned empty stream";
    // Keep-alives alone produce no text, yet the server did answer, so that stream ends normally
    // and refreshes; a body without a single byte is a failure and does not. The end marker is
    // recognised with or without "data: " and with spaces around it, and a last line without a
    // line end is still handled. Unreadable events include valid JSON of the wrong shape, such as
    // a finish_reason of 1.
    const Case cases[] = {
        {"end marker amid a piece", ScriptedResponse::text(200, a + "\n\ndata: [DONE]\n\n" + stopB + "\n\n"), {"A"},
         "StreamFinishReason.unknown", 1},
        {"bare end marker", ScriptedResponse::text(200, a + "\n[DONE]\n" + stopB + "\n"), {"A"},
         "StreamFinishReason.unknown", 1},
        {"end marker with spaces", ScriptedResponse::text(200, a + "\n  data: [DONE] \r\n" + stopB + "\n"), {"A"},
         "StreamFinishReason.unknown", 1},
        {"no end marker, last line unterminated", ScriptedResponse::text(200, a + "\n\n" + stopB).drip(4, 1ms),
         {"A", "B"}, "StreamFinishReason.stop", 1},
        {"no end marker, chunked", ScriptedResponse::sse({a, stopB}, 6, 1ms), {"A", "B"}, "StreamFinishReason.stop",
         1},
        {"unterminated end marker", ScriptedResponse::text(200, stopB + "\ndata: [DONE]"), {"B"},
         "StreamFinishReason.stop", 1},
        {"only keep-alives", ScriptedResponse::sse({": ping", ": ping"}), {}, "StreamFinishReason.unknown", 1},
        {"byte order mark", ScriptedResponse::text(200, "\xEF\xBB\xBF" + stopB + "\n").drip(1, 0ms), {"B"},
         "StreamFinishReason.stop", 1},
        {"unreadable events are skipped",
         ScriptedResponse::sse({a, "data: {not json", "data: {\"choices\":[{\"finish_reason\":1}]}", stopB}), {"A", "B"},
         "StreamFinishReason.stop", 1},
        {"empty body", ScriptedResponse::text(200, ""), {}, emptyStream, 0},
        {"empty chunked body", ScriptedResponse::sse({}), {}, emptyStream, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        *refreshes = 0;
        const Outcome out = run(makeService());
        EXPECT_EQ(out.end(), c.end);
        EXPECT_EQ(out.chunks, c.chunks);
        // One refresh for a stream that ended normally, whether or not a reason was given, and
        // none for a failed one.
        EXPECT_EQ(*refreshes, c.refreshes);
    }
}

TEST_F(ProductCloudClientTest, HangsUpAfterTheEndMarker)
{
    // The server goes on sending after its end marker; the client neither waits for the rest
    // nor handles it.
    QList<QByteArray> events = {content("A"), "data: [DONE]"};
    // Fifty late events at 50 ms intervals would keep the server sending for about 2.5 s after the
    // marker, so there is plenty left for the client to cut off.
    for (int i = 0; i < 50; ++i)
        events.append(content("late"));
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(events, 0, 50ms));
    const Outcome out = run(makeService());
    EXPECT_EQ(out.end(), "StreamFinishReason.unknown");
    EXPECT_EQ(out.chunks, QStringList{"A"});
    // The server must see the connection closed while it is still sending; merely ignoring the
    // late events would not be enough.
    EXPECT_TRUE(server.waitForClientAbort(0));
    // Hanging up early on this path is still a normal end, so the refresh runs.
    EXPECT_EQ(*refreshes, 1);
}

TEST_F(ProductCloudClientTest, ErrorStatuses)
{
    const QByteArray page = "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>\n"
                            "<body><h1>Bad Gateway</h1></body></html>\n";
    const QString wrapped = "failure: HttpException: Zolvi AI streaming failed: HttpException: ";
    // The event stream builder is called without a status, so this sets one on a copy and leaves
    // the rest of the answer, event framing included, as it was.
    auto withStatus = [](int status, ScriptedResponse response) {
        response.status = status;
        return response;
    };
    struct Case {
        const char *name;
        ScriptedResponse response;
        QString end;
        std::optional<double> balance; // an InsufficientBalanceException with this balance
    };
    // A 402 becomes its own exception, unwrapped, and its balance is read only from a number at
    // error.balance: the text "5", or a 3 at the top level, counts as 0. A 426 gets a fixed
    // sentence instead of the server's text. The other statuses quote the code and the whole body,
    // so the 422 keeps the two line ends that frame its event, and the event's content is not
    // delivered as a chunk.
    const Case cases[] = {
        {"402 with a balance", ScriptedResponse::json(402, R"({"error":{"message":"No credit","balance":0.00123}})"),
         "failure: InsufficientBalanceException: Insufficient credit balance (balance: $0.0012)", 0.00123},
        {"402 with a whole balance, dripped", ScriptedResponse::json(402, R"({"error":{"balance":7}})").drip(1, 1ms),
         "failure: InsufficientBalanceException: Insufficient credit balance (balance: $7.0000)", 7.0},
        {"402 without JSON", ScriptedResponse::text(402, "Payment Required"),
         "failure: InsufficientBalanceException: Insufficient credit balance (balance: $0.0000)", 0.0},
        {"402 with a text error", ScriptedResponse::json(402, R"({"error":"Insufficient balance","balance":3})"),
         "failure: InsufficientBalanceException: Insufficient credit balance (balance: $0.0000)", 0.0},
        {"402 with a text balance", ScriptedResponse::json(402, R"({"error":{"balance":"5"}})"),
         "failure: InsufficientBalanceException: Insufficient credit balance (balance: $0.0000)", 0.0},
        {"426", ScriptedResponse::json(426, R"({"error":"upgrade"})"),
         wrapped + "This version of the app is no longer supported. Please update to continue.", std::nullopt},
        {"500 JSON", ScriptedResponse::json(500, R"({"error":"upstream failed"})"),
         wrapped + R"(Error from Zolvi AI: 500 - {"error":"upstream failed"})", std::nullopt},
        {"502 HTML page, dripped", ScriptedResponse::text(502, page, "text/html").drip(9, 1ms),
         wrapped + "Error from Zolvi AI: 502 - " + QString::fromUtf8(page), std::nullopt},
        {"503 without a body", ScriptedResponse::text(503, ""), wrapped + "Error from Zolvi AI: 503 - ",
         std::nullopt},
        {"422 event stream", withStatus(422, ScriptedResponse::sse({content("no")})),
         wrapped + "Error from Zolvi AI: 422 - " + QString::fromUtf8(content("no")) + "\n\n", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        LogCapture log;
        auto service = makeService();
        const Outcome out = run(service);
        EXPECT_EQ(out.end(), c.end);
        // The exception keeps the exact figure, 0.00123, although its text rounds it to $0.0012.
        EXPECT_EQ(out.refusedBalance, c.balance);
        // The two kinds of failure exclude each other: a refusal that carries a balance must not
        // pass for an ordinary HTTP failure.
        EXPECT_EQ(out.failureIsHttpException, !c.balance.has_value());
        EXPECT_TRUE(out.chunks.isEmpty());
        EXPECT_EQ(*refreshes, 0);
        // Once the failure has reached the caller, the client must no longer count as busy.
        EXPECT_FALSE(service->isRequestRunning());
        // The wrapped failures are logged; the refusal for lack of credit is the caller's to show.
        EXPECT_EQ(log.contains("[VovovUZ] Streaming error: HttpException: "), !c.balance.has_value());
    }
}

// The transport takes a 400 answer (Qt's ProtocolInvalidOperationError, also used for 418) for a
// network failure and drops its body; the server's own words must reach the user as they do
// for every other status. Enable once the transport treats it as an answer.
TEST_F(ProductCloudClientTest, Status400KeepsTheServersText)
{
    server.enqueue(ScriptedResponse::json(400, R"({"error":"bad model"})"));
    const Outcome out = run(makeService());
    EXPECT_EQ(out.end(), R"(failure: HttpException: Zolvi AI streaming failed: HttpException: Error from Zolvi AI: 400 - )"
                         R"({"error":"bad model"})");
}

TEST_F(ProductCloudClientTest, InsufficientBalanceTextForm)
{
    struct Case {
        double balance;
        const char *text;
    };
    // The amount is rounded to four decimals. 0.00005001 lies just above half of the last place,
    // so it shows as 0.0001 without depending on how a double holds the exact half. Thousands are
    // not grouped, and a minus sign comes after the dollar sign.
    const Case cases[] = {
        {0.0, "InsufficientBalanceException: Insufficient credit balance (balance: $0.0000)"},
        {0.00123, "InsufficientBalanceException: Insufficient credit balance (balance: $0.0012)"},
        {0.00005001, "InsufficientBalanceException: Insufficient credit balance (balance: $0.0001)"},
        {12.34567, "InsufficientBalanceException: Insufficient credit balance (balance: $12.3457)"},
        {1500.0, "InsufficientBalanceException: Insufficient credit balance (balance: $1500.0000)"},
        {-0.25, "InsufficientBalanceException: Insufficient credit balance (balance: $-0.2500)"},
    };
    for (const Case &c : cases) {
        const InsufficientBalanceException e(c.balance);
        // Both sides are C strings, so their contents have to be compared; EXPECT_EQ would compare
        // the pointers.
        EXPECT_STREQ(e.what(), c.text);
        // The message alone has neither the type name nor the amount; both belong to the full
        // text.
        EXPECT_EQ(e.message(), "Insufficient credit balance");
        EXPECT_EQ(e.balance(), c.balance);
        // A handler that knows only the base type must still get the full text, amount included.
        const Error &base = e;
        EXPECT_EQ(base.text(), QString::fromUtf8(c.text));
    }
}

TEST_F(ProductCloudClientTest, BrokenStreams)
{
    const QByteArray a = content("A");
    const QByteArray body = a + "\n\n" + content("B") + "\n\ndata: [DONE]\n\n";
    QString refused;
    {
        // The address is read while this server listens and used after it is gone, which is what
        // makes the connection fail as refused.
        LoopbackHttpServer gone;
        ASSERT_TRUE(gone.listen());
        refused = gone.baseUrl().toString();
    }
    const QString wrapped = "failure: HttpException: Zolvi AI streaming failed: ";
    struct Case {
        const char *name;
        std::optional<ScriptedResponse> response; // none: nothing listens
        // Only the start is given, which leaves room for the transport's own wording where an
        // entry stops at "HttpException: ".
        QString endStart;
        QStringList chunks;
    };
    // The first drop comes after event A, its two line ends and 10 more bytes, so it falls inside
    // event B: A is delivered and the fragment is not. In the malformed case 0xC3 needs a
    // continuation byte and 0x28 is not one; the stream fails there and C is not delivered. F0 9F
    // opens a four-byte character that the end of the body leaves incomplete, which is an error
    // and not just a short last line.
    const Case cases[] = {
        {"connection dropped mid-body",
         ScriptedResponse::text(200, body, "text/event-stream").drip(4, 1ms).dropAfter(a.size() + 2 + 10),
         wrapped + "HttpException: Connection closed while receiving data", {"A"}},
        {"connection dropped before an answer", ScriptedResponse::dropped(), wrapped + "HttpException: ", {}},
        {"nothing listens", std::nullopt, wrapped + "SocketException: Connection refused", {}},
        {"malformed UTF-8",
         ScriptedResponse::text(200, a + "\n\n" + content("\xC3\x28") + "\n\n" + content("C") + "\n\n").drip(3, 1ms),
         wrapped + "FormatException: Malformed UTF-8 in the response body", {"A"}},
        {"body ends inside a character", ScriptedResponse::text(200, a + "\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"\xF0\x9F"),
         wrapped + "FormatException: Malformed UTF-8 in the response body", {"A"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<VovovUZChatService> service;
        // The case without a response needs the refused address, so it builds its own client
        // instead of using the fixture's.
        if (c.response) {
            server.enqueue(*c.response);
            service = makeService();
        } else {
            service = std::make_shared<VovovUZChatService>(QString(), auth, refused, QStringLiteral("m"));
        }
        *refreshes = 0;
        const Outcome out = run(service);
        EXPECT_TRUE(out.end().startsWith(c.endStart)) << out.end().toStdString();
        EXPECT_TRUE(out.failureIsHttpException);
        // What arrived before the break has already been handed on and is not taken back.
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_EQ(*refreshes, 0);
        EXPECT_FALSE(service->isRequestRunning());
    }
}

TEST_F(ProductCloudClientTest, AFailedRefreshFailsTheStream)
{
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    auto service = makeService();
    // The refresh suspends once before it throws, so its error can surface only if the client
    // awaits the task to its end. A client that merely started it would report a normal end.
    service->setOnRefresh([]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(1ms);
        throw Exception(QStringLiteral("refresh broke"));
    });
    const Outcome out = run(service);
    // The answer itself was complete, but the refresh is part of the stream, so its error is
    // wrapped like any transport failure.
    EXPECT_EQ(out.end(), "failure: HttpException: Zolvi AI streaming failed: Exception: refresh broke");
    EXPECT_EQ(out.chunks, kAnswerChunks); // what was shown stays shown
}

TEST_F(ProductCloudClientTest, MissingAccountFailsBeforeSending)
{
    struct Case {
        const char *name;
        bool withService;
        std::optional<QMap<QString, QString>> headers;
        QString end;
    };
    const Case cases[] = {
        {"no account service", false, std::nullopt,
         "failure: HttpException: Zolvi AI authentication missing: authService is required."},
        {"no credentials", true, std::nullopt,
         "failure: HttpException: Zolvi AI authentication missing: user credentials not available."},
    };
    // The route would give a complete answer, so a request that slipped out would change the
    // ending as well as the count below.
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auth->headers = c.headers;
        auto service = std::make_shared<VovovUZChatService>(QStringLiteral("sk-never-sent"),
                                                            c.withService ? auth : nullptr, base(),
                                                            QStringLiteral("m"));
        LogCapture log;
        const Outcome out = run(service);
        EXPECT_EQ(out.end(), c.end); // not wrapped
        EXPECT_TRUE(out.failureIsHttpException);
        // A missing account is not logged as a streaming error either; the caller gets the failure
        // as it was raised.
        EXPECT_FALSE(log.contains("Streaming error"));
        EXPECT_FALSE(service->isRequestRunning());
    }
    // Counted here because the next stream does send a request, to the route that is still in
    // place.
    EXPECT_EQ(server.requestCount(), 0);

    // An account without a token travels with its legacy pair.
    auth->headers = QMap<QString, QString>{{"X-App-Ts", "1"}, {"X-App-Sig", "s"}, {"X-User-ID", "acc-1"},
                                           {"X-Password", "pw-SECRET"}};
    LogCapture log;
    const Outcome out = run(makeService());
    EXPECT_EQ(out.end(), "StreamFinishReason.length");
    EXPECT_EQ(server.lastRequest().header("X-User-ID"), "acc-1");
    EXPECT_EQ(server.lastRequest().header("X-Password"), "pw-SECRET");
    // Without a token no Authorization header may appear, not even one made from the API key.
    EXPECT_FALSE(server.lastRequest().hasHeader("Authorization"));
    // The legacy password contains the marker, so a log line that quoted it would be caught.
    EXPECT_FALSE(log.joined().contains("SECRET"));
}

// ---------------------------------------------------------------------------------------------
// Stop

TEST_F(ProductCloudClientTest, StopMidStreamEndsCancelledWithoutRefresh)
{
    // A hundred events 20 ms apart last about 2 s, so Stop lands long before the end, and a count
    // below 100 shows that it cut the stream short.
    QList<QByteArray> slow;
    for (int i = 0; i < 100; ++i)
        slow.append(content("x"));
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(slow, 0, 20ms));
    auto service = makeService();
    // The callback and the timer hold only this weak reference. A shared pointer captured in
    // either could keep the client alive by itself and spoil the expiry check at the end.
    std::weak_ptr<VovovUZChatService> weak = service;
    bool runningRightAfterAbort = false;

    // Stop from the event loop while the caller has let go of the client, as a closing chat
    // screen does; the stream keeps the client alive until it has ended.
    const Outcome out = run(std::move(service), helloRequest(), [weak, &runningRightAfterAbort] {
        QTimer::singleShot(0, [weak, &runningRightAfterAbort] {
            // If the callback runs more than once, each run sets its own timer. One that fires
            // after the client has gone finds nothing to lock and does nothing.
            if (auto s = weak.lock()) {
                s->abort();
                // abort() asks the stream to stop and returns. The request still counts as running
                // at this point, because the stream winds up afterwards.
                runningRightAfterAbort = s->isRequestRunning();
            }
        });
    });

    EXPECT_EQ(out.end(), "StreamFinishReason.cancelled");
    EXPECT_GE(out.chunks.size(), 1);
    EXPECT_LT(out.chunks.size(), 100);
    EXPECT_TRUE(runningRightAfterAbort);
    EXPECT_TRUE(server.waitForClientAbort(0));
    EXPECT_EQ(*refreshes, 0);
    // With the stream over, nothing may still hold the client.
    EXPECT_TRUE(weak.expired());
}

TEST_F(ProductCloudClientTest, StopWhileTheServerSaysNothing)
{
    // The streaming requests have no time limit of their own: Stop is the way out.
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::hanging());
    auto service = makeService();
    // Stop is timed from the moment the server reports the request, not from the start of the run,
    // so it cannot land before the request has gone out.
    QObject::connect(&server, &LoopbackHttpServer::requestReceived, &server, [service](int) {
        QTimer::singleShot(10ms, [service] { service->abort(); });
    });
    const Outcome out = run(service);
    EXPECT_EQ(out.end(), "StreamFinishReason.cancelled");
    // The server neither answers nor hangs up, so the connection has to be closed from the
    // client's side.
    EXPECT_TRUE(server.waitForClientAbort(0));
    EXPECT_EQ(*refreshes, 0);
    // The stop flag is cleared by the time the stream has ended, so it does not carry over to a
    // later stream of the same client.
    EXPECT_FALSE(service->isAborted());
    EXPECT_FALSE(service->isRequestRunning());
}

TEST_F(ProductCloudClientTest, StopWhileTheAccountHeadersArePreparedSendsNothing)
{
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    // Stop at 20 ms falls well inside the 300 ms that the account takes, when there is no network
    // request to cancel yet. The client has to notice it before it goes on to send.
    auth->delay = 300ms;
    auto service = makeService();
    QTimer::singleShot(20ms, [service] { service->abort(); });
    const Outcome out = run(service);
    EXPECT_EQ(out.end(), "StreamFinishReason.cancelled");
    EXPECT_EQ(auth->calls, 1);
    // A route with a full answer is in place, so a request sent in spite of Stop would be counted
    // here.
    EXPECT_EQ(server.requestCount(), 0);

    // The next stream of the same client starts afresh.
    auth->delay = 0ms;
    // The same object is used again, because a stop left over from the first stream would cancel
    // this one; a new client could not show that.
    const Outcome again = run(service);
    EXPECT_EQ(again.end(), "StreamFinishReason.length");
    EXPECT_EQ(again.chunks, kAnswerChunks);
}

} // namespace
