#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include "services/wire/http_errors.h"
#include "services/wire/http_stream_transport.h"
#include "services/wire/sse_reader.h"
#include "utils/json_utils.h"

#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// Larger than any answer these tests script.
constexpr qsizetype kBodyLimit = 1024 * 1024;

// Collects Qt's own warnings while it lives (the content-type warning of a POST, "device not
// open" after an abort...).
class QtWarningCapture {
public:
    QtWarningCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&handler);
    }
    ~QtWarningCapture() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList collected;
        return collected;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            lines().append(message);
    }
    QtMessageHandler m_previous;
};

HttpRequest postJson(const QUrl &url, QByteArray body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    return request;
}

HttpRequest get(const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    return request;
}

// What a stream delivered: every read, the events in it and how it ended.
struct Collected {
    QList<QByteArray> reads;
    QList<QByteArray> events;
    std::optional<QString> failure; // text form
    bool failedAborted = false;
    bool endedCleanly = false;
    int status = 0;
};

// Reads a stream to its end through the SSE reader. `afterFirstEvent` runs once, when the first
// event has been read (to abort from the event loop, for instance).
QCoro::Task<Collected> collectWith(HttpStreamTransport transport, HttpRequest request,
                                   std::function<void()> afterFirstEvent)
{
    Collected out;
    try {
        auto stream = co_await transport.open(std::move(request));
        out.status = stream->statusCode();
        SseReader reader(Utf8Errors::Fail);
        while (auto bytes = co_await stream->read()) {
            out.reads.append(*bytes);
            reader.feed(*bytes);
            while (auto event = reader.next()) {
                out.events.append(event->data);
                if (out.events.size() == 1 && afterFirstEvent)
                    afterFirstEvent();
            }
        }
        out.endedCleanly = stream->endedCleanly();
    } catch (const RequestAbortedException &e) {
        out.failedAborted = true;
        out.failure = errorText(e);
    } catch (const std::exception &e) {
        out.failure = errorText(e);
    }
    co_return out;
}

// Arguments of coroutine calls are named locals here: GCC 12 can destroy a temporary built in
// such an argument list twice.
QCoro::Task<Collected> collect(HttpStreamTransport transport, HttpRequest request)
{
    std::function<void()> nothing;
    return collectWith(std::move(transport), std::move(request), std::move(nothing));
}

// The text form of what open() or fetch() threw, or none.
QCoro::Task<std::optional<QString>> failureOf(HttpStreamTransport transport, HttpRequest request)
{
    try {
        auto response = co_await transport.fetch(std::move(request), kBodyLimit);
        (void)response;
    } catch (const std::exception &e) {
        co_return errorText(e);
    }
    co_return std::nullopt;
}

QList<QByteArray> numberedEvents(int count)
{
    QList<QByteArray> events;
    for (int i = 0; i < count; ++i)
        events.append("data: {\"n\":" + QByteArray::number(i) + ",\"t\":\"\xC3\xA9\xF0\x9F\x98\x80\"}");
    return events;
}

class HttpStreamTransportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    LoopbackHttpServer server;
    HttpStreamTransport transport;
};

TEST_F(HttpStreamTransportTest, PostSendsTheExactBytesAndHeadersInOrder)
{
    server.route("POST", "/v1/chat/completions",
                 ScriptedResponse::json(200, R"({"id":"x"})").withHeader("Set-Cookie", "session=abc; Path=/"));
    server.route("GET", "/again", ScriptedResponse::json(200, "{}"));

    OrderedJson body;
    body["model"] = "m";
    body["messages"] = OrderedJson::array({{{"role", "user"}, {"content", "h\u00e9"}}});
    body["stream"] = true;
    body["max_tokens"] = 5;
    const QByteArray bytes = QByteArray::fromStdString(body.dump());

    HttpRequest request = postJson(server.url("/v1/chat/completions?alt=sse"), bytes);
    request.headers.emplaceBack("X-App-Ts", "1700000000");
    request.headers.emplaceBack("Authorization", "Bearer t");
    QtWarningCapture warnings;
    const HttpResponse response = await(transport.fetch(request, kBodyLimit));

    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, R"({"id":"x"})");
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_TRUE(response.endedCleanly);

    const RecordedRequest recorded = server.lastRequest();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.target, "/v1/chat/completions?alt=sse");
    EXPECT_EQ(recorded.body, R"({"model":"m","messages":[{"role":"user","content":"hé"}],"stream":true,"max_tokens":5})");
    QList<QByteArray> ours;
    for (const auto &[name, value] : recorded.headers)
        if (name == "Content-Type" || name == "X-App-Ts" || name == "Authorization")
            ours.append(name + ": " + value);
    EXPECT_EQ(ours, (QList<QByteArray>{"Content-Type: application/json", "X-App-Ts: 1700000000",
                                       "Authorization: Bearer t"}));

    // Cookies a server sets are not sent back.
    const HttpRequest again = get(server.url("/again"));
    await(transport.fetch(again, kBodyLimit));
    EXPECT_FALSE(server.lastRequest().hasHeader("Cookie"));
    EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(HttpStreamTransportTest, StreamDrippedByteByByteArrivesInPieces)
{
    QList<QByteArray> events = numberedEvents(8);
    events.append("data: [DONE]");
    server.route("POST", "/sse", ScriptedResponse::sse(events, 1, 1ms));

    const HttpRequest request = postJson(server.url("/sse"), "{}");
    const Collected got = await(collect(transport, request));

    ASSERT_FALSE(got.failure) << got.failure->toStdString();
    ASSERT_EQ(got.events.size(), 9);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(got.events[i], events[i].mid(6));
    EXPECT_EQ(got.events.last(), "[DONE]");
    EXPECT_GT(got.reads.size(), 1); // handed on as it came, not at the end
    EXPECT_TRUE(got.endedCleanly);
}

TEST_F(HttpStreamTransportTest, ErrorStatusesAreAnswersWithTheirBody)
{
    struct Case {
        int status;
        QByteArray contentType;
        QByteArray body;
    };
    const Case cases[] = {
        {402, "application/json", R"({"error":{"balance":0.00123}})"},
        {426, "application/json", R"({"error":"upgrade"})"},
        {401, "application/json", R"({"error":{"message":"bad key"}})"},
        {404, "text/plain", "no such model"},
        {500, "text/plain", "boom"},
        {502, "text/html", "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
                           "<body><h1>502 Bad Gateway</h1></body></html>"},
        {503, "text/html", "<html><body>down</body></html>"},
    };
    QtWarningCapture warnings;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        const QByteArray path = "/status/" + QByteArray::number(c.status);
        server.route("POST", path, ScriptedResponse::text(c.status, c.body, c.contentType));
        const HttpRequest request = postJson(server.url(path), "{}");
        const HttpResponse response = await(transport.fetch(request, kBodyLimit));
        EXPECT_EQ(response.statusCode, c.status);
        EXPECT_FALSE(response.isSuccess());
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header("Content-Type"), c.contentType);
        EXPECT_TRUE(response.endedCleanly);
    }
    // The streaming path gives the same: status first, then the page.
    server.route("POST", "/sse", ScriptedResponse::text(502, cases[5].body, "text/html").drip(7, 1ms));
    const HttpRequest streamed = postJson(server.url("/sse"), "{}");
    const Collected got = await(collect(transport, streamed));
    EXPECT_EQ(got.status, 502);
    EXPECT_EQ(got.reads.join(), cases[5].body);
    EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(HttpStreamTransportTest, AbortMidStreamStopsAndTheServerSeesTheClientGo)
{
    server.route("POST", "/sse", ScriptedResponse::sse(numberedEvents(100), 0, 20ms));
    auto trigger = std::make_shared<AbortSignal>();
    HttpRequest request = postJson(server.url("/sse"), "{}");
    request.abortTrigger = trigger;
    QtWarningCapture warnings;

    // Stop comes from the event loop, as the Stop button's does.
    std::function<void()> stopSoon = [trigger] { QTimer::singleShot(0, trigger.get(), &AbortSignal::trigger); };
    const Collected got = await(collectWith(transport, request, stopSoon));

    EXPECT_TRUE(got.failedAborted) << got.failure.value_or(QStringLiteral("(no failure)")).toStdString();
    EXPECT_GE(got.events.size(), 1);
    EXPECT_LT(got.events.size(), 100);
    EXPECT_TRUE(server.waitForClientAbort(0));
    EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(HttpStreamTransportTest, AbortBeforeTheAnswerAndBeforeSending)
{
    server.route("POST", "/hang", ScriptedResponse::hanging());
    auto trigger = std::make_shared<AbortSignal>();
    HttpRequest request = postJson(server.url("/hang"), "{}");
    request.abortTrigger = trigger;
    // Stop once the request has reached the server, however slow the machine is.
    QObject::connect(&server, &LoopbackHttpServer::requestReceived, trigger.get(), &AbortSignal::trigger,
                     Qt::QueuedConnection);
    const Collected got = await(collect(transport, request));
    EXPECT_TRUE(got.failedAborted);
    EXPECT_TRUE(server.waitForClientAbort(0));

    // A trigger that has fired already: nothing goes out.
    const int before = server.requestCount();
    EXPECT_EQ(await(failureOf(transport, request)), QStringLiteral("RequestAbortedException: Request aborted"));
    EXPECT_FALSE(server.waitForRequests(before + 1, 200ms));
}

TEST_F(HttpStreamTransportTest, TimeLimits)
{
    struct Case {
        const char *name;
        ScriptedResponse response;
        HttpTimeouts timeouts;
        QString expected;
    };
    ScriptedResponse stalls = ScriptedResponse::sse({"data: 1"});
    stalls.chunks.append({"data: 2\n\n", 10s});
    ScriptedResponse trickles = ScriptedResponse::text(200, QByteArray(2000, 'x')).drip(1, 10ms);
    const Case cases[] = {
        {"never answers", ScriptedResponse::hanging(), {200ms, {}, {}},
         QStringLiteral("TimeoutException: No response from the server within 0.2 s")},
        {"never answers, total limit", ScriptedResponse::hanging(), {{}, {}, 250ms},
         QStringLiteral("TimeoutException: The request did not complete within 0.25 s")},
        {"stalls mid-body", stalls, {5s, 200ms, {}},
         QStringLiteral("TimeoutException: No data from the server for 0.2 s")},
        {"trickles past the total limit", trickles, {{}, 1s, 300ms},
         QStringLiteral("TimeoutException: The request did not complete within 0.3 s")},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = "/limit/" + QByteArray::number(index);
        server.route("GET", path, c.response);
        HttpRequest request = get(server.url(path));
        request.timeouts = c.timeouts;
        const Collected got = await(collect(transport, request), 5s);
        EXPECT_EQ(got.failure, c.expected);
        EXPECT_TRUE(server.waitForClientAbort(index));
        ++index;
    }
}

// What a caller reads of a body is bounded by what it says it takes: a success body beyond the
// caller's limit fails, an error body is cut at 64 KiB, and the client hangs up instead of
// reading on. The servers here would go on sending for minutes.
TEST_F(HttpStreamTransportTest, BodiesAreReadNoFurtherThanTheCallerSays)
{
    const QByteArray piece(64 * 1024, '~');
    enum class Reader { fetch, errorBody };
    struct Case {
        const char *name;
        ScriptedResponse response;
        Reader reader;
        qsizetype limit;
        std::optional<QString> failure;
        qsizetype bodyBytes;
        bool clean;
        bool clientLeaves;
    };
    const Case cases[] = {
        {"an endless success body", ScriptedResponse::endless(200, "application/json", "[", piece, 2ms), Reader::fetch,
         1024 * 1024, QStringLiteral("HttpException: Response body larger than 1 MiB"), 0, false, true},
        {"an endless error body, fetched", ScriptedResponse::endless(500, "text/html", "<html>", piece, 2ms),
         Reader::fetch, 1024 * 1024, std::nullopt, kErrorBodyLimit, false, true},
        {"an error body under a smaller limit", ScriptedResponse::endless(503, "text/plain", "", piece, 2ms),
         Reader::fetch, 1000, std::nullopt, 1000, false, true},
        {"an endless error body, streamed", ScriptedResponse::endless(502, "text/plain", "", piece, 2ms),
         Reader::errorBody, 0, std::nullopt, kErrorBodyLimit, false, true},
        {"a body of exactly the limit", ScriptedResponse::text(200, QByteArray(1000, 'a')), Reader::fetch, 1000,
         std::nullopt, 1000, true, false},
        {"one byte more", ScriptedResponse::text(200, QByteArray(1001, 'a')), Reader::fetch, 1000,
         QStringLiteral("HttpException: Response body larger than 1000 bytes"), 0, false, false},
        {"a short error body", ScriptedResponse::text(404, "no such model"), Reader::fetch, 1000, std::nullopt, 13,
         true, false},
        {"an error body that breaks off", ScriptedResponse::text(500, QByteArray(1000, 'b')).dropAfter(300),
         Reader::errorBody, 0, std::nullopt, 300, false, false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = "/bounded/" + QByteArray::number(index);
        server.route("GET", path, c.response);
        HttpRequest request = get(server.url(path));
        request.timeouts.total = 20s;
        std::optional<QString> failure;
        HttpResponse response;
        try {
            if (c.reader == Reader::fetch) {
                response = await(transport.fetch(request, c.limit), 30s);
            } else {
                auto stream = await(transport.open(request), 30s);
                response.statusCode = stream->statusCode();
                response.body = await(readErrorBody(*stream), 30s);
            }
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(response.body.size(), c.bodyBytes);
        EXPECT_EQ(response.endedCleanly, c.clean);
        if (c.clientLeaves) {
            EXPECT_TRUE(server.waitForClientAbort(index));
        }
        ++index;
    }
}

TEST_F(HttpStreamTransportTest, DroppedConnections)
{
    // Dropped before any answer.
    server.route("GET", "/drop", ScriptedResponse::dropped());
    const HttpRequest drop = get(server.url("/drop"));
    const Collected dropped = await(collect(transport, drop));
    ASSERT_TRUE(dropped.failure);
    EXPECT_TRUE(dropped.failure->startsWith(QStringLiteral("HttpException: Connection closed")))
        << dropped.failure->toStdString();

    // A body with a Content-Length, cut: the bytes that came, then the failure.
    server.route("GET", "/cut", ScriptedResponse::text(200, QByteArray(1000, 'x')).dropAfter(100));
    const HttpRequest cutRequest = get(server.url("/cut"));
    const Collected cut = await(collect(transport, cutRequest));
    EXPECT_EQ(cut.failure, QStringLiteral("HttpException: Connection closed while receiving data"));
    EXPECT_LE(cut.reads.join().size(), 100);

    // A chunked event stream, cut inside an event or between two: the stream is not reported
    // whole and the half event is never dispatched.
    const QList<QByteArray> events = numberedEvents(3);
    for (qint64 cutAt : {events[0].size() + 2 + 10, events[0].size() + 2}) {
        SCOPED_TRACE(cutAt);
        const QByteArray path = "/cut-sse/" + QByteArray::number(cutAt);
        server.route("GET", path, ScriptedResponse::sse(events).dropAfter(cutAt));
        const HttpRequest cutSseRequest = get(server.url(path));
        const Collected cutSse = await(collect(transport, cutSseRequest));
        EXPECT_EQ(cutSse.events, (QList<QByteArray>{events[0].mid(6)}));
        EXPECT_TRUE(cutSse.failure || !cutSse.endedCleanly);
    }
}

TEST_F(HttpStreamTransportTest, EmptyBodyEndsCleanly)
{
    server.route("GET", "/empty", ScriptedResponse::sse({}));
    const HttpRequest request = get(server.url("/empty"));
    const Collected got = await(collect(transport, request));
    EXPECT_FALSE(got.failure);
    EXPECT_TRUE(got.reads.isEmpty());
    EXPECT_TRUE(got.endedCleanly);
    EXPECT_EQ(got.status, 200);
}

TEST_F(HttpStreamTransportTest, DestroyingTheStreamClosesTheConnection)
{
    server.route("GET", "/sse", ScriptedResponse::sse(numberedEvents(50), 0, 20ms));
    auto readOneThenDrop = [](HttpStreamTransport transport, HttpRequest request) -> QCoro::Task<QByteArray> {
        auto stream = co_await transport.open(std::move(request));
        auto bytes = co_await stream->read();
        co_return bytes.value_or(QByteArray());
    };
    const HttpRequest request = get(server.url("/sse"));
    const QByteArray first = await(readOneThenDrop(transport, request));
    EXPECT_FALSE(first.isEmpty());
    EXPECT_TRUE(server.waitForClientAbort(0));
}

TEST_F(HttpStreamTransportTest, ConnectionFailuresAndBadAddressesNeverQuoteTheUrl)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    const QString secret = QStringLiteral("AIzaSECRET-KEY-0123");
    server.route("GET", "/models", ScriptedResponse::dropped());

    struct Case {
        const char *name;
        QUrl url;
        QString expectedStart;
    };
    const Case cases[] = {
        {"refused", QUrl(QStringLiteral("http://127.0.0.1:%1/models?key=%2").arg(closedPort).arg(secret)),
         QStringLiteral("SocketException: Connection refused")},
        {"dropped", server.url("/models?key=" + secret.toUtf8()), QStringLiteral("HttpException: Connection closed")},
        {"not http", QUrl(QStringLiteral("ftp://127.0.0.1/models?key=") + secret),
         QStringLiteral("Invalid argument(s): ")},
        {"no host", QUrl(QStringLiteral("http:///models?key=") + secret), QStringLiteral("Invalid argument(s): ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpRequest request = get(c.url);
        const std::optional<QString> failure = await(failureOf(transport, request));
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->startsWith(c.expectedStart)) << failure->toStdString();
        EXPECT_FALSE(failure->contains(secret)) << failure->toStdString();
    }
}

TEST(RedactUrl, CutsQueryAndPasswordWhereverTheUrlAppears)
{
    const QUrl url(QStringLiteral("https://user:pw-123@api.example/v1beta/models?key=AIza%2Fsecret&x=1#frag"));
    const QString texts[] = {
        QStringLiteral("Error transferring ") + url.toString() + QStringLiteral(" - server replied: Not Found"),
        QStringLiteral("Error transferring ") + url.toString(QUrl::FullyEncoded) + QStringLiteral(" - x"),
        QStringLiteral("failed: ") + url.toDisplayString(),
        QStringLiteral("query was ") + url.query(QUrl::FullyDecoded),
    };
    for (const QString &text : texts) {
        const QString safe = redactUrl(text, url);
        SCOPED_TRACE(safe.toStdString());
        EXPECT_FALSE(safe.contains(QLatin1String("secret")));
        EXPECT_FALSE(safe.contains(QLatin1String("pw-123")));
    }
    EXPECT_EQ(redactUrl(texts[0], url),
              QStringLiteral("Error transferring https://api.example/v1beta/models - server replied: Not Found"));
}

} // namespace
