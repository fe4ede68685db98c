// The OpenAI-compatible client's streams: the answer, usage, empty streams and failures, Stop,
// and what it logs.

#include "services/chat/openai_compatible_test_support.h"

#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace zolvi::test::openai;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// The happy path

// An answer cut at the output limit says so (the screen then offers Continue); every other
// finish reason reads as unknown.
TEST_F(OpenAICompatibleTest, OnlyACutAtTheOutputLimitIsReported)
{
    struct Case {
        QByteArray finish;
        StreamFinishReason expected;
    };
    const Case cases[] = {
        {"length", StreamFinishReason::length},
        {"stop", StreamFinishReason::unknown},
        {"content_filter", StreamFinishReason::unknown},
        {"tool_calls", StreamFinishReason::unknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.finish.toStdString());
        // The text chunk matters here: without any text even a "length" finish ends as a failure,
        // as EmptyStreamsFail shows.
        server.enqueue(ScriptedResponse::sse({textChunk("Hi"), finishChunk(c.finish), kDone}));
        const Outcome out = run(makeService(QStringLiteral("openai"), origin + "/v1"));
        ASSERT_FALSE(out.failure) << out.failure->toStdString();
        EXPECT_EQ(out.result, StreamResult(c.expected));
    }
}

TEST_F(OpenAICompatibleTest, DrippedStreamArrivesWholeWithUsageAndTheExactRequest)
{
    struct Split {
        qsizetype chunkSize;
        std::chrono::milliseconds pause;
    };
    // Network reads need not match event borders. Pieces of one byte put a border inside every
    // line ending and every JSON token, while 3, 7 and 61 bytes shift the cuts to other places;
    // the two pauses make the client return to waiting between pieces. The result must be the same
    // for each split.
    const Split splits[] = {{0, 0ms}, {1, 0ms}, {3, 1ms}, {7, 0ms}, {61, 1ms}};
    for (const Split &split : splits) {
        SCOPED_TRACE(split.chunkSize);
        server.enqueue(ScriptedResponse::sse(helloStream(), split.chunkSize, split.pause));
        auto service = makeService(QStringLiteral("openai"), origin + "/v1");
        // The test keeps its own pointer to the service, so the state left behind can be examined
        // after the run.
        const Outcome out = run(service);

        ASSERT_FALSE(out.failure) << out.failure->toStdString();
        EXPECT_EQ(out.result, StreamResult(StreamFinishReason::unknown));
        // Chunks follow the events and not the reads, so the texts are neither merged nor split
        // further when the pieces change size.
        EXPECT_EQ(out.chunks, kHelloChunks);
        ASSERT_EQ(out.usageReports.size(), 1);
        EXPECT_EQ(out.usageReports.first(), (UsageReport{12, 28, 40, std::nullopt}));
        // Once the result is out, the service must hold neither model nor subscription nor a
        // running request. A leftover would carry over into the next request on the same service.
        EXPECT_FALSE(service->hasChatModel());
        EXPECT_FALSE(service->hasStreamSubscription());
        EXPECT_FALSE(service->isRequestRunning());
        // One request creates exactly one model. The ASSERT also protects the next line, since
        // front() on an empty container is undefined.
        ASSERT_EQ(service->models.size(), 1u);
        EXPECT_TRUE(service->models.front()->isClosed());

        const RecordedRequest sent = server.lastRequest();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/v1/chat/completions");
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
        EXPECT_EQ(sent.header("Accept"), "text/event-stream");
        EXPECT_EQ(sent.header("Authorization"), "Bearer " + kKey.toUtf8());
        // Compared byte for byte: the limit of 800 is sent as max_completion_tokens, and
        // include_usage asks the server for the usage chunk that the report above is built from.
        EXPECT_EQ(sent.body, R"({"model":"gpt-4o-mini",)" + kHelloMessages
                                 + R"(,"max_completion_tokens":800,"stream":true,"stream_options":{"include_usage":true}})");
    }
}

TEST_F(OpenAICompatibleTest, ManyChunksInOneLargeReadArriveInOrder)
{
    // About 120 KB in one piece: events cross every boundary the client cuts large reads at.
    QList<QByteArray> events = {roleChunk()};
    QStringList expected;
    for (int i = 0; i < 600; ++i) {
        // The texts cycle through a two-byte character, a four-byte one and plain ASCII, so the
        // distance between events varies and some cuts may fall inside a character. The number in
        // front makes each text unique, so a lost, repeated or swapped chunk shows up in the
        // comparison.
        const QByteArray text = QByteArray::number(i) + (i % 3 == 0 ? " \xC3\xA9" : i % 3 == 1 ? " \xF0\x9F\x98\x80" : " ;");
        events.append(textChunk(text));
        expected.append(QString::fromUtf8(text));
    }
    events.append({finishChunk(), usageChunk(kUsage), kDone});
    // Only the joined bytes of the event stream are taken, and they are sent as an ordinary body
    // with the event-stream type, which avoids the piecewise sending of the other tests.
    server.enqueue(ScriptedResponse::text(200, ScriptedResponse::sse(events).body(), "text/event-stream"));
    const Outcome out = run(makeService(QStringLiteral("openai"), origin + "/v1"));
    ASSERT_FALSE(out.failure) << out.failure->toStdString();
    EXPECT_EQ(out.chunks, expected);
    EXPECT_EQ(out.usageReports.size(), 1);
}

// ---------------------------------------------------------------------------------------------
// Usage

TEST_F(OpenAICompatibleTest, UsageFromTheLastChunk)
{
    struct Case {
        const char *name;
        QByteArray usage;
        // No value means that onUsage must not be called at all, which differs from a report with
        // empty fields.
        std::optional<UsageReport> expected;
    };
    // Completion is computed as total minus prompt, 40 - 12 = 28, even where the server states 5.
    // Numbers are cut and not rounded, so 12.9 counts as 12 (rounding would give 13 and 27), and
    // digits sent as text are accepted. If the prompt cannot be read, only the total is reported,
    // because the difference cannot be formed; without prompt and total there is no report.
    const Case cases[] = {
        {"prompt and total only", R"({"prompt_tokens":12,"total_tokens":40})", UsageReport{12, 28, 40, std::nullopt}},
        {"completion is taken from the total", R"({"prompt_tokens":12,"completion_tokens":5,"total_tokens":40})",
         UsageReport{12, 28, 40, std::nullopt}},
        {"fractions and decimal text", R"({"prompt_tokens":12.9,"total_tokens":"40"})", UsageReport{12, 28, 40, std::nullopt}},
        {"unreadable prompt", R"({"prompt_tokens":"twelve","total_tokens":40})",
         UsageReport{std::nullopt, std::nullopt, 40, std::nullopt}},
        {"completion alone is not read", R"({"completion_tokens":5})", std::nullopt},
        {"empty record", R"({})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(ScriptedResponse::sse({textChunk("Hi"), finishChunk(), usageChunk(c.usage), kDone}, 5));
        const Outcome out = run(makeService(QStringLiteral("openai"), origin + "/v1"));
        ASSERT_FALSE(out.failure) << out.failure->toStdString();
        EXPECT_EQ(out.chunks, QStringList{"Hi"}); // the usage chunk is not a non-empty chunk
        if (c.expected) {
            // Exactly one report per stream; the ASSERT also keeps first() from being called on an
            // empty list.
            ASSERT_EQ(out.usageReports.size(), 1);
            EXPECT_EQ(out.usageReports.first(), *c.expected);
        } else {
            EXPECT_TRUE(out.usageReports.isEmpty());
        }
    }
}

TEST_F(OpenAICompatibleTest, FailingCallbacksDoNotEndTheStream)
{
    server.enqueue(ScriptedResponse::sse(helloStream(), 9));
    ChatStreamRequest request = helloRequest();
    QStringList seen;
    // The text is stored before the throw, so seen proves that the stream kept delivering after
    // the first exception. If an exception ended the stream, seen would hold one entry.
    request.onChunk = [&seen](const QString &text) {
        seen.append(text);
        throw std::runtime_error("receiver failed");
    };
    request.onUsage = [](const UsageReport &) { throw std::runtime_error("usage receiver failed"); };
    auto service = makeService(QStringLiteral("openai"), origin + "/v1");
    // The chunk callback holds a reference to the local list seen, so the stream has to be over
    // before this function returns; awaiting it here ensures that.
    const StreamResult result = await(service->streamChatCompletion(std::move(request)));
    EXPECT_EQ(result, StreamResult(StreamFinishReason::unknown));
    EXPECT_EQ(seen, kHelloChunks);
}

// ---------------------------------------------------------------------------------------------
// Streams without text, and failures

TEST_F(OpenAICompatibleTest, EmptyStreamsFail)
{
    // The doubled prefix belongs to the expected text, since failures are compared word for word.
    const QString noChunks = QStringLiteral("Exception: Exception: Streaming produced no chunks");
    const QString eventStream = QStringLiteral("No chunks in an answer of Content-Type: text/event-stream");
    const QByteArray page = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>\n<body>Sign in</body></html>\n";
    struct Case {
        const char *name;
        ScriptedResponse response;
        QString failure;
        QString logged; // what the log says of the answer; empty: nothing
    };
    // Two failures are told apart. Chunks that arrive without text give "all empty", even with a
    // "length" finish and usage, and log no content type. No chunk at all gives "no chunks" and
    // logs the type of the answer: lines starting with a colon are comments in an event stream,
    // and the HTML page has no data lines, so neither yields a chunk.
    const Case cases[] = {
        {"only empty chunks", ScriptedResponse::sse({roleChunk(), finishChunk("length"), usageChunk(kUsage), kDone}, 4),
         "Exception: Exception: All streaming chunks were empty", {}},
        {"only the end marker", ScriptedResponse::sse({kDone}), noChunks, eventStream},
        {"an empty body", ScriptedResponse::sse({}), noChunks, eventStream},
        {"keep-alives only", ScriptedResponse::sse({": ping", ": ping"}), noChunks, eventStream},
        {"a web page sent as an event stream", ScriptedResponse::text(200, page, "text/event-stream; charset=utf-8"),
         noChunks, eventStream + QStringLiteral("; charset=utf-8")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        auto service = makeService(QStringLiteral("openai"), origin + "/v1");
        // Taken after the service is built, so only lines written during the request count.
        const qsizetype logged = log.lines().size();
        const Outcome out = run(service);
        EXPECT_EQ(failureOf(out), c.failure);
        EXPECT_TRUE(out.chunks.isEmpty());
        // The general wording is checked in both directions first, so the first row fails if the
        // line appears there; the full line with the content type is then compared only where one
        // is expected.
        EXPECT_EQ(loggedSince(logged, QStringLiteral("No chunks in an answer")), !c.logged.isEmpty());
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(loggedSince(logged, c.logged));
        }
        // A failed stream has to release the same things as a successful one, or the service would
        // look busy afterwards.
        EXPECT_FALSE(service->hasChatModel());
        EXPECT_FALSE(service->hasStreamSubscription());
        EXPECT_FALSE(service->isRequestRunning());
    }
}

TEST_F(OpenAICompatibleTest, FailuresReachTheCallerInWords)
{
    const QByteArray page = "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
                            "<body><center><h1>502 Bad Gateway</h1></center></body></html>";
    const QByteArray openAiKeyError =
        R"({"error":{"message":"Incorrect API key provided: sk-test-*****6789. You can find your API key at )"
        R"(https://platform.openai.com/account/api-keys.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})";
    // Some servers quote the key they were sent. The expected failure has <redacted> in its place,
    // while the provider's own masked form in the error above is passed on as it came.
    const QByteArray echoedKey = R"({"error":{"message":"key )" + kKey.toUtf8() + R"( is not valid"}})";
    const QByteArray payment =
        "Payment required - Your API credits or quota may be exhausted. Check your account billing/credits.";
    // One complete event, then the first 40 bytes of the next with no line end. Sent
    // close-delimited, the body has no length and no end mark in HTTP, so only the content of the
    // stream can show that it was cut.
    const QByteArray helloAndCut = textChunk("Hel") + "\n\n" + textChunk("lo").left(40);
    // Counts past the role event and the "Hel" event, each followed by two newline bytes, and 30
    // bytes into the event after them. "Hel" is therefore complete and must be delivered, while
    // the next text must not be.
    const qint64 cutInSecondText = roleChunk().size() + 2 + textChunk("Hel").size() + 2 + 30;
    // Shared by a 502 and a 200 answer: an HTML page is recognised before the status is
    // considered, otherwise the 502 row would give the "Server error (HTTP 502)" text.
    const QString htmlMessage =
        "Exception: API returned an HTML error page instead of JSON. Please check:\n1. Your API key is valid and "
        "correct\n2. The API endpoint URL is correct\n3. The selected model is available with your API key";

    struct Case {
        const char *name;
        const char *provider;
        ScriptedResponse response;
        QString failure;
        // Text delivered before the failure stays delivered, so the rows that break off in
        // mid-stream expect both a failure and "Hel".
        QStringList chunks;
    };
    // A message in the error body comes first, whether error is an object with a message or a
    // plain string. Without one the status picks the text, and for 402 the provider does too;
    // groq's "detail" field is not read, so the general payment text appears. Double quotes in a
    // message become single ones. An error event inside a 200 stream follows the same rules, with
    // its code in the role of the status, so code 502 gives the text for HTTP 502.
    const Case cases[] = {
        {"401 with the provider's message", "openai", ScriptedResponse::json(401, openAiKeyError),
         "Exception: Incorrect API key provided: sk-test-*****6789. You can find your API key at "
         "https://platform.openai.com/account/api-keys.",
         {}},
        {"401 without a message", "openai", ScriptedResponse::json(401, "{}"),
         "Exception: Authentication failed - Invalid or missing API key.", {}},
        {"402 at OpenAI", "openai", ScriptedResponse::text(402, ""),
         "Exception: Payment required - Insufficient quota or credits. Check your billing at "
         "https://platform.openai.com/account/billing",
         {}},
        {"402 at DeepInfra", "deepinfra", ScriptedResponse::text(402, "Payment Required"),
         "Exception: Payment required - Account limit reached. Check your usage at https://deepinfra.com/dash", {}},
        {"402 elsewhere", "groq", ScriptedResponse::json(402, R"({"detail":"no credit"})"), "Exception: " + payment, {}},
        {"403", "xai", ScriptedResponse::text(403, ""),
         "Exception: Access forbidden - Your API key may not have permission to access this model or endpoint.", {}},
        {"404 quoting the model", "openai",
         ScriptedResponse::json(404, R"({"error":{"message":"The model \"gpt-9\" does not exist.","code":"model_not_found"}})"),
         "Exception: The model 'gpt-9' does not exist.", {}},
        {"404 without a message", "openai", ScriptedResponse::text(404, "Not Found"),
         "Exception: Model not found or endpoint unavailable.", {}},
        {"426", "custom_api", ScriptedResponse::text(426, "Upgrade Required").withHeader("Upgrade", "HTTP/2.0"),
         "Exception: API error (HTTP 426)", {}},
        {"429 with an error text", "groq", ScriptedResponse::json(429, R"({"error":"Too many requests, slow down"})"),
         "Exception: Too many requests, slow down", {}},
        {"429 without a body", "groq", ScriptedResponse::text(429, ""),
         "Exception: Rate limit exceeded - Please try again later.", {}},
        {"500", "openai", ScriptedResponse::text(500, "oops"),
         "Exception: Server error (HTTP 500) - The API provider is experiencing issues. Please try again later.", {}},
        {"503", "openai", ScriptedResponse::text(503, ""),
         "Exception: Server error (HTTP 503) - The API provider is experiencing issues. Please try again later.", {}},
        {"HTML error page", "openai", ScriptedResponse::text(502, page, "text/html"), htmlMessage, {}},
        {"HTML page with status 200", "custom_api", ScriptedResponse::text(200, page, "text/html; charset=utf-8"),
         htmlMessage, {}},
        {"the key echoed in an error", "custom_api", ScriptedResponse::json(400, echoedKey),
         "Exception: key <redacted> is not valid", {}},
        {"error event inside the stream", "openai",
         ScriptedResponse::sse({textChunk("Hel"), R"(data: {"error":{"message":"Upstream overloaded","code":503}})", kDone}, 11),
         "Exception: Upstream overloaded", {"Hel"}},
        {"error event without a message", "openai",
         ScriptedResponse::sse({textChunk("Hel"), R"(data: {"error":{"code":502}})", kDone}),
         "Exception: Server error (HTTP 502) - The API provider is experiencing issues. Please try again later.", {"Hel"}},
        {"a chunk that is not JSON", "openai", ScriptedResponse::sse({textChunk("Hel"), "data: {\"choices\":[", kDone}),
         "Exception: API returned invalid response format. This usually means:\n1. Wrong API endpoint URL\n2. Invalid "
         "API key\n3. Server is returning an error page\nPlease verify your API configuration.",
         {"Hel"}},
        {"chunked stream cut mid-event", "openai", ScriptedResponse::sse(helloStream(), 13).dropAfter(cutInSecondText),
         "Exception: Connection closed while receiving data", {"Hel"}},
        {"close-delimited stream cut between events", "openai",
         ScriptedResponse::text(200, helloAndCut, "text/event-stream").withTransfer(Transfer::CloseDelimited),
         "Exception: Connection closed while receiving data", {"Hel"}},
        // A server that never ends a line or an event: the turn fails at 8 MiB instead of
        // holding all of it.
        {"a line without end", "openai",
         ScriptedResponse::endless(200, "text/event-stream", textChunk("Hel") + "\n\ndata: ", QByteArray(64 * 1024, 'x'), 1ms),
         "Exception: The server sent a line longer than 8 MiB", {"Hel"}},
        {"an event without end", "openai",
         ScriptedResponse::endless(200, "text/event-stream", textChunk("Hel") + "\n\n",
                                   "data: " + QByteArray(64 * 1024, 'x') + "\n", 1ms),
         "Exception: The server sent an event longer than 8 MiB", {"Hel"}},
    };
    // The last two rows meet separate limits. Pieces of 64 KiB reach 8 MiB after about 128 of
    // them. In the first row they pile up in a single line that never ends; in the second each
    // piece is a finished line, far below the line limit, but no blank line ever closes the event.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        auto service = makeService(QString::fromUtf8(c.provider), origin + "/v1");
        const Outcome out = run(service);
        // EXPECT is used here, and not ASSERT, so one wrong text does not hide the rows after it.
        EXPECT_EQ(failureOf(out), c.failure);
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_FALSE(service->hasChatModel());
        EXPECT_FALSE(service->hasStreamSubscription());
        EXPECT_FALSE(service->isRequestRunning());
    }
}

TEST_F(OpenAICompatibleTest, NoConnectionAndTimeLimits)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // Built while the port is still open, since serverPort() returns 0 once the server is closed;
    // after that the address refuses connections.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/v1").arg(closed.serverPort());
    closed.close();

    // Two chunks, then silence with the connection open.
    ScriptedResponse silent = ScriptedResponse::sse({textChunk("Hel"), textChunk("lo")});
    // A further piece, set 5 s apart, keeps the response unfinished far beyond the 300 ms limit.
    // It is only a comment line, so it would add no text even if it arrived.
    silent.chunks.append({QByteArray(": too late\n\n"), 5s});

    struct Case {
        const char *name;
        QString base;
        std::optional<ScriptedResponse> response;
        QString failure;
        QStringList chunks;
    };
    // The silent stream differs from a server that never answers in its wording: "No response"
    // before anything has come, "No data" once the stream has begun. The two texts already
    // delivered are kept.
    const Case cases[] = {
        {"connection refused", refused, std::nullopt, "Exception: Network error - Cannot connect to server.", {}},
        {"server never answers", origin + "/v1", ScriptedResponse::hanging(),
         "Exception: TimeoutException: No response from the server within 0.3 s", {}},
        {"stream goes silent", origin + "/v1", silent, "Exception: TimeoutException: No data from the server for 0.3 s",
         {"Hel", "lo"}},
        {"server hangs up without answering", origin + "/dropping/v1", std::nullopt,
         "Exception: Connection closed before full header was received", {}},
    };
    // Qt sends a request again once when the connection closes before any answer: every try
    // is dropped here.
    server.route("POST", "/dropping/v1/chat/completions", ScriptedResponse::dropped());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that never reach the queue must not put anything in it, or the answer would be left
        // over for a later request.
        if (c.response)
            server.enqueue(*c.response);
        auto service = makeService(QStringLiteral("openai"), c.base);
        // Both limits are 300 ms, so it is the message and not the duration that shows which one
        // ran out. The third limit is left unset.
        service->setStreamTimeouts(HttpTimeouts{300ms, 300ms, std::nullopt});
        const Outcome out = run(service);
        EXPECT_EQ(failureOf(out), c.failure);
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_FALSE(service->isRequestRunning());
    }
}

// Local servers take any key, and users give them one like "x": such a key is no secret, and
// blanking it out of a failure ("SocketE<redacted>ception") used to hide what had failed. A
// real key is still blanked (WithoutKey says where).
TEST_F(OpenAICompatibleTest, OnlyAWholeKeyOfSomeLengthIsBlankedOut)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/v1").arg(closed.serverPort());
    closed.close();
    struct Case {
        const char *name;
        QString key;
        QString base;
        std::optional<ScriptedResponse> response;
        QString failure;
    };
    const QString origin1 = origin + "/v1";
    // The key x occurs inside the word "Exception", and none occurs twice in the server's message,
    // so blanking either would damage the text. The real key is replaced, and only the key: the
    // quotes around it remain, turned into single ones.
    const Case cases[] = {
        {"key x, no connection", "x", refused, std::nullopt, "Exception: Network error - Cannot connect to server."},
        {"key none, an error that quotes it", "none", origin1,
         ScriptedResponse::json(400, R"({"error":{"message":"Model none-such not found; key none is ignored"}})"),
         "Exception: Model none-such not found; key none is ignored"},
        {"a real key, quoted", kKey, origin1, ScriptedResponse::json(400, R"({"error":{"message":"key \")" + kKey.toUtf8()
                                                                              + R"(\" is not valid"}})"),
         "Exception: key '<redacted>' is not valid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.response)
            server.enqueue(*c.response);
        // Built directly, without makeService(), because each row brings its own key.
        auto service = std::make_shared<ObservedService>(c.key, c.base, QStringLiteral("m"), QStringLiteral("custom_api"));
        const Outcome out = run(service);
        EXPECT_EQ(failureOf(out), c.failure);
    }
}

// ---------------------------------------------------------------------------------------------
// Stop

TEST_F(OpenAICompatibleTest, StopMidStreamEndsCancelledAndReleasesEverything)
{
    QList<QByteArray> slow = {roleChunk()};
    // With 20 ms between events the whole answer would take about 2 s, which leaves ample time to
    // stop it partway.
    for (int i = 0; i < 100; ++i)
        slow.append(textChunk("x"));
    slow.append({finishChunk(), kDone});
    server.route("POST", "/v1/chat/completions", ScriptedResponse::sse(slow, 0, 20ms));
    auto service = makeService(QStringLiteral("openai"), origin + "/v1");
    // Observes the service without keeping it alive. The shared pointer is moved into run() below;
    // a copy held here would make the expired() check at the end fail.
    std::weak_ptr<ObservedService> weak = service;
    bool runningRightAfterAbort = false;
    bool modelClosedAtOnce = false;

    // Stop from the event loop, and the caller lets go of the client at once.
    const Outcome out = run(std::move(service), helloRequest(), [&](ChatService &) {
        // The timer moves the stop out of the chunk callback and into a later turn of the event
        // loop. It captures the weak pointer by value, so a service that is already gone is simply
        // skipped.
        QTimer::singleShot(0, [&, weak] {
            if (auto s = weak.lock()) {
                s->abort();
                // Read directly after abort(), before the event loop can run again: the request
                // still counts as running, while model and subscription are already released. Read
                // any later, the two states could not be told apart.
                runningRightAfterAbort = s->isRequestRunning();
                modelClosedAtOnce = !s->hasChatModel() && !s->hasStreamSubscription() && s->models.front()->isClosed();
            }
        });
    });

    EXPECT_EQ(out.result, StreamResult::cancelled()) << failureOf(out).toStdString();
    EXPECT_GE(out.chunks.size(), 1);
    // Fewer than 100 texts shows that the stop took effect in mid-stream and did not merely change
    // the result at the end.
    EXPECT_LT(out.chunks.size(), 100);
    EXPECT_TRUE(runningRightAfterAbort); // abort() did not wait for the stream to end
    EXPECT_TRUE(modelClosedAtOnce);
    // The server has to see the connection close; without that the client would have stopped
    // listening while the answer was still being sent.
    EXPECT_TRUE(server.waitForClientAbort(0));
    // Nothing that took part in the request, such as a pending reply or a callback, may still own
    // the service.
    EXPECT_TRUE(weak.expired());
}

TEST_F(OpenAICompatibleTest, StopInsideTheChunkCallbackDeliversNothingMore)
{
    // The whole answer arrives in one piece: Stop must also hold back what is already here.
    const QByteArray body = ScriptedResponse::sse(helloStream()).body();
    server.enqueue(ScriptedResponse::text(200, body, "text/event-stream"));
    auto service = makeService(QStringLiteral("openai"), origin + "/v1");
    // abort() is called from within the delivery of the first text, while the client is still
    // working through data it has already received.
    const Outcome out = run(service, helloRequest(), [](ChatService &s) { s.abort(); });
    EXPECT_EQ(out.result, StreamResult::cancelled());
    EXPECT_EQ(out.chunks, QStringList{"Hel"});
    // The usage chunk was in the same piece of data, so it has to be held back like the remaining
    // texts.
    EXPECT_TRUE(out.usageReports.isEmpty());
    EXPECT_FALSE(service->hasChatModel());
    // The mark left by abort() is cleared when the cancelled request ends, so the service is ready
    // for another one.
    EXPECT_FALSE(service->isAborted());
    EXPECT_FALSE(service->isRequestRunning());
}

TEST_F(OpenAICompatibleTest, StopBeforeAnyAnswerEndsCancelled)
{
    struct Case {
        const char *name;
        ScriptedResponse response;
    };
    // Covers two moments of waiting: before any headers, and after the role chunk, which has no
    // text, with the next event 2 s away.
    const Case cases[] = {
        {"server never answers", ScriptedResponse::hanging()},
        {"headers came, no text yet", ScriptedResponse::sse({roleChunk(), textChunk("late")}, 0, 2s)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        const int index = server.requestCount();
        auto service = makeService(QStringLiteral("openai"), origin + "/v1");
        // Ties the connection to this row. When context is destroyed at the end of the loop body,
        // the connection goes too; otherwise the lambda would keep this row's service alive and
        // call abort() on it during the next row's request.
        QObject context;
        // The stop is counted from the arrival of the request at the server, not from the call.
        // The extra 50 ms give the headers of the second row time to come in, and stay well below
        // the 2 s before its text.
        QObject::connect(&server, &LoopbackHttpServer::requestReceived, &context,
                         [service](int) { QTimer::singleShot(50ms, [service] { service->abort(); }); });
        const Outcome out = run(service);
        EXPECT_EQ(out.result, StreamResult::cancelled()) << failureOf(out).toStdString();
        EXPECT_TRUE(out.chunks.isEmpty());
        EXPECT_TRUE(server.waitForClientAbort(index));
        EXPECT_FALSE(service->hasChatModel());
        EXPECT_TRUE(service->models.front()->isClosed());
    }
}

TEST_F(OpenAICompatibleTest, StopWithoutARunningRequestChangesNothing)
{
    server.enqueue(ScriptedResponse::sse(helloStream()));
    auto service = makeService(QStringLiteral("openai"), origin + "/v1");
    // With no request running there is nothing to cancel, so only the mark is set and no model is
    // created.
    service->abort();
    EXPECT_TRUE(service->isAborted());
    EXPECT_FALSE(service->hasChatModel());
    const Outcome out = run(service);
    // The early stop must not spill over: starting a request clears the old mark, and the answer
    // arrives complete.
    EXPECT_EQ(out.result, StreamResult(StreamFinishReason::unknown)) << failureOf(out).toStdString();
    EXPECT_EQ(out.chunks, kHelloChunks);
    EXPECT_FALSE(service->isAborted());
}

// ---------------------------------------------------------------------------------------------
// Log lines

TEST_F(OpenAICompatibleTest, LogsTheStreamWithoutKeyOrContent)
{
    server.enqueue(ScriptedResponse::sse(helloStream(), 17));
    const qsizetype from = log.lines().size();
    const Outcome out = run(makeService(QStringLiteral("openai"), origin + "/v1"));
    const QStringList lines = log.lines().mid(from);
    ASSERT_FALSE(out.failure) << out.failure->toStdString();

    const QString p = QStringLiteral("[LangChainChatService] ");
    // Each entry must equal a whole log line, but the order is not checked. Message texts and the
    // key appear only as lengths, such as 9 and 28. Of the 7 chunks 4 carry text, and the
    // remaining empty ones are logged with their metadata, finish reason or usage. The completion
    // count is again 40 - 12 = 28.
    for (const QString &expected : {
             p + "========== STREAM START ==========",
             p + "Provider: openai",
             p + "Base URL: " + origin + "/v1",
             p + "Model: gpt-4o-mini",
             p + "API key exists: true, length: 28",
             p + "Final baseUrl: " + origin + "/v1",
             p + "Messages: 2",
             p + "First message: role=system, length=9",
             p + "Last message: role=user, length=15",
             p + "WARNING: Chunk 1 extracted to empty string",
             p + "Empty stream chunk 1 (ChatResultChunk)",
             p + "Empty chunk output: assistant message, content length 0, tool calls 0",
             p + "Empty chunk finishReason: stop, streaming: true",
             p + R"(Empty chunk metadata: {"id":"chatcmpl-7","object":"chat.completion.chunk","created":1700000000,)"
                 R"("model":"gpt-4o-mini","system_fingerprint":"fp_44709d6fcb"})",
             p + "Empty chunk usage: prompt=12, response=28, total=40",
             p + "Calculated completionTokens: 28 (total 40 - prompt 12)",
             p + "Usage: prompt=12, completion=28, total=40",
             p + "Streaming completed: 7 total chunks, 4 non-empty",
         }) {
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString();
    }
    // Searched as fragments across all lines of the run, so a part of the key, of a message or of
    // the answer is found wherever it stands; "llo" would also turn up in a logged "Hello".
    for (const QString &secret : {QStringLiteral("SECRETKEY"), QStringLiteral("Be brief"), QStringLiteral("llo"),
                                  QStringLiteral("w\u00f6rld")})
        EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(secret)) << secret.toStdString();
}

} // namespace
