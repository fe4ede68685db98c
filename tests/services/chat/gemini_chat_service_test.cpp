/*
 * Runs the Gemini streaming client against a loopback server and checks both the request it sends
 * and what it makes of the reply. The fixture starts the server and then points an environment
 * variable at it, so requests go there and not to the real API. Small helpers assemble event
 * streams from JSON text; a test queues one as a response, and only then calls run(), which sends
 * a fixed request and records chunks, usage, result and failure. The log is captured during each
 * test and must not contain the key.
 */
#include "services/chat/chat_client_test_support.h"
#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include "services/chat/langchain_chat_service.h"
#include "utils/exceptions.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// The value is long and distinctive, so finding it in the log can only mean that the key itself
// was written there.
const QString kKey = QStringLiteral("AIzaSy-test-SECRETKEY-0123456789");

// Sets the base URL for its own lifetime and puts the earlier state back when destroyed. The
// environment belongs to the whole process, so a value left behind would reach tests that run
// later. The old value is read in the initialiser, before the constructor body overwrites it.
class ScopedGeminiBase {
public:
    explicit ScopedGeminiBase(const QByteArray &value)
        : m_old(qgetenv("ZOLVI_GEMINI_BASE_URL"))
    {
        qputenv("ZOLVI_GEMINI_BASE_URL", value);
    }
    ~ScopedGeminiBase()
    {
        // An unset variable reads as a null array, so it is removed again and not left behind as
        // an empty one.
        if (m_old.isNull())
            qunsetenv("ZOLVI_GEMINI_BASE_URL");
        else
            qputenv("ZOLVI_GEMINI_BASE_URL", m_old);
    }

private:
    QByteArray m_old;
};

// Events as streamGenerateContent?alt=sse writes them: CR LF line ends, usage in every event.
QByteArray event(const QByteArray &json)
{
    // The second CR LF is the blank line that ends an event.
    return "data: " + json + "\r\n\r\n";
}

// The text is pasted into the JSON as it is, so callers must escape quotes and backslashes
// themselves. Without a finish value the finishReason field is left out altogether, as in an event
// from the middle of a stream.
QByteArray textEvent(const QByteArray &text, const QByteArray &usage, const QByteArray &finish = {})
{
    return event(R"({"candidates": [{"content": {"parts": [{"text": ")" + text + R"("}],"role": "model"},)"
                 + (finish.isEmpty() ? QByteArray() : R"("finishReason": ")" + finish + R"(",)")
                 + R"("index": 0}],"usageMetadata": )" + usage
                 + R"(,"modelVersion": "gemini-2.5-flash","responseId": "r-1"})");
}

const QByteArray kFirstUsage = R"({"promptTokenCount": 9,"totalTokenCount": 9,"promptTokensDetails": [{"modality": "TEXT","tokenCount": 9}]})";
// 26 thinking tokens count in the total but not among the candidates' tokens.
const QByteArray kLastUsage = R"({"promptTokenCount": 9,"candidatesTokenCount": 5,"totalTokenCount": 40,"thoughtsTokenCount": 26})";

// Four events. The second mixes a raw two-byte UTF-8 letter with JSON escapes for quotes and an
// accented letter; the third holds a thinking part next to visible text; the last has empty text
// and carries the finish reason and the final usage.
QByteArray helloBody()
{
    return textEvent("Hel", kFirstUsage) + textEvent("lo w\xC3\xB6rld \\\"\\u00e9\\\"", kFirstUsage)
        + event(R"({"candidates": [{"content": {"parts": [{"text": "thinking...","thought": true},{"text": "!"}],)"
                R"("role": "model"},"index": 0}],"usageMetadata": )"
                + kFirstUsage + "}")
        + textEvent("", kLastUsage, "STOP");
}
// Three chunks from four events: the part marked as thought is left out, and the empty text of the
// last event yields no chunk.
const QStringList kHelloChunks = {"Hel", "lo w\u00f6rld \"\u00e9\"", "!"};

// A chunk size of 0 leaves the body in one piece; otherwise it is cut into pieces of that many
// bytes with the pause between them. Chunked transfer marks the end of the body, so a reply
// without a finish reason still ends properly at the HTTP level.
ScriptedResponse stream(const QByteArray &body, qsizetype chunkSize = 0, std::chrono::milliseconds pause = 0ms)
{
    ScriptedResponse response = ScriptedResponse::text(200, body, "text/event-stream").withTransfer(Transfer::Chunked);
    if (chunkSize > 0)
        response.drip(chunkSize, pause);
    return response;
}

using Outcome = StreamOutcome;

// The two system messages become two parts of one systemInstruction in the body, and the
// assistant's role is sent as "model".
ChatStreamRequest helloRequest()
{
    ChatStreamRequest request;
    request.maxTokens = 800;
    request.reasoningEffort = QStringLiteral("high");
    request.messages = {{QStringLiteral("system"), QStringLiteral("Be brief.")},
                        {QStringLiteral("system"), QStringLiteral("Use \"quotes\".")},
                        {QStringLiteral("user"), QStringLiteral("Hi")},
                        {QStringLiteral("assistant"), QStringLiteral("Hello!")},
                        {QStringLiteral("user"), QStringLiteral("Say h\u00e9llo")}};
    return request;
}

class GeminiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        // Comes after listen() because the URL is taken from the running server. As the last
        // member declared, it is destroyed first, so the environment is restored before the server
        // goes away.
        base = std::make_unique<ScopedGeminiBase>(server.baseUrl().toString().toUtf8());
    }

    void TearDown() override { EXPECT_FALSE(log.joined().contains(kKey)) << log.joined().toStdString(); }

    std::shared_ptr<LangChainChatService> makeService(const QString &model = QStringLiteral("models/gemini-2.5-flash"))
    {
        // The configured base is not used for streaming: requests go to the Gemini API.
        auto service = std::make_shared<LangChainChatService>(kKey, QStringLiteral("http://unused.invalid/v1beta"),
                                                              model, QStringLiteral("google_gemini"));
        // Two seconds is far above the pauses of a few milliseconds used here, so a slow drip does
        // not time out, while a stuck stream still fails the test soon.
        service->setStreamTimeouts(HttpTimeouts{2s, 2s, std::nullopt});
        return service;
    }

    Outcome run(std::shared_ptr<ChatService> service, FirstChunkHook onFirstChunk = {})
    {
        ChatStreamRequest request = helloRequest();
        return await(recordStream(std::move(service), std::move(request), std::move(onFirstChunk)));
    }

    LogCapture log;
    LoopbackHttpServer server;
    std::unique_ptr<ScopedGeminiBase> base;
};

QString failureOf(const Outcome &out)
{
    return out.failure.value_or(QStringLiteral("<no failure>"));
}

// The way the bytes are cut must not show in the result: each split has to give the same chunks,
// usage and request.
TEST_F(GeminiTest, DrippedStreamArrivesWholeWithUsageAndTheExactRequest)
{
    struct Split {
        qsizetype chunkSize;
        std::chrono::milliseconds pause;
    };
    // Pieces of one byte fall between CR and LF and inside the two-byte letter, so lines and
    // characters have to be joined across reads. The larger sizes cut at other places.
    const Split splits[] = {{0, 0ms}, {1, 0ms}, {2, 1ms}, {5, 0ms}, {97, 1ms}};
    for (const Split &split : splits) {
        SCOPED_TRACE(split.chunkSize);
        server.enqueue(stream(helloBody(), split.chunkSize, split.pause));
        auto service = makeService();
        const Outcome out = run(service);

        ASSERT_FALSE(out.failure) << out.failure->toStdString();
        EXPECT_EQ(out.result, StreamResult(StreamFinishReason::unknown));
        EXPECT_EQ(out.chunks, kHelloChunks);
        // Each of the four events carries usage and gives a report, also the last one, which has
        // no text.
        ASSERT_EQ(out.usageReports.size(), 4);
        EXPECT_EQ(out.usageReports.first(), (UsageReport{9, 0, 9, std::nullopt}));
        // The output count includes the thinking tokens: 40 in total less 9 for the prompt is 31,
        // which is 5 for the candidate plus 26 for thinking. In the first report the total equals
        // the prompt, so the output is 0.
        EXPECT_EQ(out.usageReports.last(), (UsageReport{9, 31, 40, std::nullopt}));
        EXPECT_FALSE(service->hasChatModel());
        EXPECT_FALSE(service->hasStreamSubscription());

        // The body is compared as text below, so the order of the fields counts as well as their
        // values.
        const RecordedRequest sent = server.lastRequest();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
        EXPECT_EQ(sent.header("x-goog-api-key"), kKey.toUtf8());
        EXPECT_FALSE(sent.hasHeader("Authorization"));
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
        // Neither the output limit nor the effort reaches Gemini.
        EXPECT_EQ(sent.body,
                  R"({"systemInstruction":{"parts":[{"text":"Be brief."},{"text":"Use \"quotes\"."}]},)"
                  R"("contents":[{"role":"user","parts":[{"text":"Hi"}]},{"role":"model","parts":[{"text":"Hello!"}]},)"
                  R"({"role":"user","parts":[{"text":"Say héllo"}]}]})");
    }
}

// A candidate cut at the output limit says so (the screen then offers Continue); every other
// finish reason reads as unknown.
TEST_F(GeminiTest, OnlyACutAtTheOutputLimitIsReported)
{
    struct Case {
        QByteArray finish;
        StreamFinishReason expected;
    };
    const Case cases[] = {
        {"MAX_TOKENS", StreamFinishReason::length},
        {"STOP", StreamFinishReason::unknown},
        {"SAFETY", StreamFinishReason::unknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.finish.toStdString());
        server.enqueue(stream(textEvent("ok", kLastUsage, c.finish)));
        const Outcome out = run(makeService());
        ASSERT_FALSE(out.failure) << failureOf(out).toStdString();
        EXPECT_EQ(out.result, StreamResult(c.expected));
    }
}

// A name without a slash is used whole; otherwise everything up to the last slash goes, so
// "google/tuned/gemini-x" is requested as "gemini-x" under the fixed "models/" path.
TEST_F(GeminiTest, ModelNameIsThePartAfterTheLastSlash)
{
    struct Case {
        const char *model;
        QByteArray path;
    };
    const Case cases[] = {
        {"gemini-2.0-flash", "/v1beta/models/gemini-2.0-flash:streamGenerateContent"},
        {"models/gemini-2.5-pro", "/v1beta/models/gemini-2.5-pro:streamGenerateContent"},
        {"google/tuned/gemini-x", "/v1beta/models/gemini-x:streamGenerateContent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        server.enqueue(stream(textEvent("ok", kLastUsage, "STOP")));
        const Outcome out = run(makeService(QString::fromUtf8(c.model)));
        EXPECT_EQ(out.chunks, QStringList{"ok"}) << failureOf(out).toStdString();
        EXPECT_EQ(server.lastRequest().path(), c.path);
        EXPECT_EQ(server.lastRequest().query(), "alt=sse");
    }
}

TEST_F(GeminiTest, FailuresReachTheCallerInWords)
{
    const QByteArray badKey = R"({"error": {"code": 400,"message": "API key not valid. Please pass a valid API key.",)"
                              R"("status": "INVALID_ARGUMENT","details": [{"@type": "type.googleapis.com/google.rpc.ErrorInfo",)"
                              R"("reason": "API_KEY_INVALID"}]}})";
    // The same kind of error object, wrapped in a list. Its message must be found in this form as
    // well as in the bare object above.
    const QByteArray exhausted = R"([{"error": {"code": 429,"message": "Resource has been exhausted (e.g. check quota).",)"
                                 R"("status": "RESOURCE_EXHAUSTED"}}])";
    // Arrives as a normal stream with usage but no candidates, so the failure can only be told
    // from the missing text.
    const QByteArray blocked = event(R"({"promptFeedback": {"blockReason": "PROHIBITED_CONTENT"},)"
                                     R"("usageMetadata": {"promptTokenCount": 9,"totalTokenCount": 9}})");
    struct Case {
        const char *name;
        ScriptedResponse response;
        QString failure;
        QStringList chunks;
    };
    // An event without text and a stream without events end in different words: "were empty"
    // against "produced no chunks". When a stream breaks off or reports an error midway, the
    // chunks already delivered stay with the caller and the failure comes on top of them.
    const Case cases[] = {
        {"invalid key", ScriptedResponse::json(400, badKey), "Exception: API key not valid. Please pass a valid API key.", {}},
        {"quota, as a list", ScriptedResponse::json(429, exhausted),
         "Exception: Resource has been exhausted (e.g. check quota).", {}},
        {"overloaded without a body", ScriptedResponse::text(503, ""),
         "Exception: Server error (HTTP 503) - The API provider is experiencing issues. Please try again later.", {}},
        {"blocked prompt", stream(blocked), "Exception: Exception: All streaming chunks were empty", {}},
        {"empty answer", stream(""), "Exception: Exception: Streaming produced no chunks", {}},
        {"cut before the finish reason", stream(textEvent("Hel", kFirstUsage) + textEvent("lo", kFirstUsage), 7),
         "Exception: Connection closed while receiving data", {"Hel", "lo"}},
        {"error event inside the stream",
         stream(textEvent("Hel", kFirstUsage) + event(R"({"error": {"code": 500,"message": "Internal error encountered."}})")),
         "Exception: Internal error encountered.", {"Hel"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        auto service = makeService();
        const Outcome out = run(service);
        EXPECT_EQ(failureOf(out), c.failure);
        EXPECT_EQ(out.chunks, c.chunks);
        // A failed request has to leave the service as idle as a finished one, with no model held
        // and nothing running.
        EXPECT_FALSE(service->hasChatModel());
        EXPECT_FALSE(service->isRequestRunning());
    }
}

TEST_F(GeminiTest, StopMidStreamEndsCancelled)
{
    QByteArray body;
    for (int i = 0; i < 50; ++i)
        body += textEvent("x", kFirstUsage);
    body += textEvent("", kLastUsage, "STOP");
    ScriptedResponse slow = stream(body);
    // The body is sent again line by line, 5 ms apart. An event is two lines, its data and the
    // blank one, so 50 events take about half a second, which leaves time to stop in the middle.
    // split() removes the line feed, so it is added back to each piece.
    slow.chunks.clear();
    for (const QByteArray &piece : body.split('\n'))
        slow.chunks.append({piece + '\n', 5ms});
    server.enqueue(slow);
    auto service = makeService();
    // The zero timer puts off abort() until control is back in the event loop, so it does not run
    // inside the chunk callback. The reference stays valid because the local shared pointer keeps
    // the service alive beyond run().
    const Outcome out = run(service, [](ChatService &s) { QTimer::singleShot(0, [&s] { s.abort(); }); });
    // Stopping is a result of its own and not a failure. At least one chunk must have arrived,
    // since the first one triggers the stop, and fewer than 50 shows that the rest was not read to
    // the end.
    EXPECT_EQ(out.result, StreamResult::cancelled()) << failureOf(out).toStdString();
    EXPECT_GE(out.chunks.size(), 1);
    EXPECT_LT(out.chunks.size(), 50);
    EXPECT_TRUE(server.waitForClientAbort(0));
    EXPECT_FALSE(service->hasChatModel());
    EXPECT_FALSE(service->isRequestRunning());
}

} // namespace
