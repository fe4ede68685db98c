#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// What the client saw of one reply.
struct Fetched {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray reason;
    QList<QNetworkReply::RawHeaderPair> headers;
    QList<QByteArray> reads; // one entry per readyRead
    // The first bytes reached the client while the server was still writing the answer.
    bool streamed = false;

    QByteArray body() const { return reads.join(); }
    QByteArray header(QByteArrayView name) const
    {
        for (const auto &[key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
};

class LoopbackHttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        nam.setProxy(QNetworkProxy::NoProxy);
    }

    QNetworkRequest to(const QByteArray &target) const { return QNetworkRequest(server.url(target)); }

    // Runs the loop until the reply is finished and collects what arrived.
    Fetched fetch(QNetworkReply *raw)
    {
        std::unique_ptr<QNetworkReply> reply(raw);
        Fetched f;
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [&] {
            if (f.reads.isEmpty())
                f.streamed = !server.lastRequest().responseFinished;
            f.reads.append(raw->readAll());
        });
        EXPECT_TRUE(runUntil([&] { return raw->isFinished(); }, 10s)) << "no answer";
        if (raw->isOpen() && raw->bytesAvailable() > 0)
            f.reads.append(raw->readAll());
        f.error = raw->error();
        f.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        f.reason = raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        f.headers = raw->rawHeaderPairs();
        return f;
    }

    LoopbackHttpServer server;
    QNetworkAccessManager nam;
};

TEST_F(LoopbackHttpServerTest, JsonAnswerArrivesWithStatusReasonAndHeaders)
{
    const QByteArray json = R"({"data":[{"id":"m-1","name":"Modèle"}]})";
    server.route("GET", "/v1/models",
                 ScriptedResponse::json(201, json).withReason("Made Here").withHeader("X-Trace", "a").withHeader("X-Trace", "b"));

    const Fetched f = fetch(nam.get(to("/v1/models")));
    EXPECT_EQ(f.error, QNetworkReply::NoError);
    EXPECT_EQ(f.status, 201);
    EXPECT_EQ(f.reason, "Made Here");
    EXPECT_EQ(f.header("Content-Type"), "application/json");
    EXPECT_EQ(f.header("Content-Length"), QByteArray::number(json.size()));
    EXPECT_EQ(f.header("X-Trace"), "a, b"); // both fields went out; the client joins them
    EXPECT_EQ(f.body(), json);
}

TEST_F(LoopbackHttpServerTest, RoutesByMethodAndPathThenQueueThenNotFound)
{
    using R = ScriptedResponse;
    server.route("GET", "/v1/models", R::text(200, "models"));
    server.route("POST", "/v1/models", R::text(200, "post models"));
    server.route("", "/v1/files/", R::text(200, "files"), PathMatch::Prefix);
    server.route("GET", "/v1/files/special", R::text(200, "special")); // newer route wins
    server.route("GET", "/search?q=a", R::text(200, "search a"));
    int counted = 0;
    server.route("GET", "/count", [&](const RecordedRequest &r) {
        return R::text(200, QByteArray::number(++counted) + ' ' + r.query());
    });
    server.enqueue(R::text(200, "queued 1"));
    server.enqueue(R::text(202, "queued 2"));

    struct Case {
        QByteArray method, target;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"GET", "/v1/models", 200, "models"},
        {"GET", "/v1/models?limit=5", 200, "models"},
        {"POST", "/v1/models", 200, "post models"},
        {"DELETE", "/v1/files/abc", 200, "files"},
        {"GET", "/v1/files/special", 200, "special"},
        {"GET", "/v1/modelsX", 200, "queued 1"},
        {"GET", "/search?q=b", 202, "queued 2"},
        {"GET", "/search?q=a", 200, "search a"},
        {"GET", "/count?k=1", 200, "1 k=1"},
        {"GET", "/count", 200, "2 "},
        {"GET", "/nowhere", 404, "no scripted response for GET /nowhere\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.method + ' ' + c.target).toStdString());
        QNetworkRequest request = to(c.target);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
        const Fetched f = fetch(nam.sendCustomRequest(request, c.method, QByteArray("x")));
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.body(), c.body);
        EXPECT_EQ(server.lastRequest().method, c.method);
        EXPECT_EQ(server.lastRequest().target, c.target);
    }
    EXPECT_EQ(server.queuedResponses(), 0);
}

TEST_F(LoopbackHttpServerTest, DrippedBodyStreamsInPiecesAndReassemblesExactly)
{
    // One byte at a time cuts "€" and "ö" into single bytes of their UTF-8 sequences.
    const QByteArray body = "data: {\"t\":\"h\xE2\x82\xAC" "llo w\xC3\xB6rld\"}\n\n";
    const auto dripped = ScriptedResponse::text(200, body, "text/event-stream").drip(1, 2ms);
    struct Case {
        const char *name;
        ScriptedResponse response;
        QByteArray header, value, body;
    };
    const Case cases[] = {
        {"content-length", dripped, "Content-Length", QByteArray::number(body.size()), body},
        {"chunked", ScriptedResponse(dripped).withTransfer(Transfer::Chunked), "Transfer-Encoding", "chunked", body},
        {"close-delimited", ScriptedResponse(dripped).withTransfer(Transfer::CloseDelimited), "Connection", "close", body},
        {"sse in 5-byte pieces",
         ScriptedResponse::sse({"event: delta\ndata: {\"t\":\"h\xE2\x82\xAC\"}", ": keep-alive", "data: [DONE]"}, 5, 2ms),
         "Content-Type", "text/event-stream",
         "event: delta\ndata: {\"t\":\"h\xE2\x82\xAC\"}\n\n: keep-alive\n\ndata: [DONE]\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        const Fetched f = fetch(nam.get(to("/stream")));
        EXPECT_EQ(f.error, QNetworkReply::NoError);
        EXPECT_EQ(f.header(c.header), c.value);
        EXPECT_EQ(f.body(), c.body);
        EXPECT_GT(f.reads.size(), 1);
        EXPECT_TRUE(f.streamed) << "the body arrived only after the server had written all of it";
    }
}

TEST_F(LoopbackHttpServerTest, KeepsOneConnectionAliveAndServesParallelOnes)
{
    server.route("GET", "/one", ScriptedResponse::text(200, "one"));
    EXPECT_EQ(fetch(nam.get(to("/one"))).body(), "one");
    EXPECT_EQ(fetch(nam.get(to("/one"))).body(), "one");
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(server.request(1).connection, server.request(0).connection);
    EXPECT_EQ(server.request(1).indexOnConnection, 1);

    // Requests sent together while each answer is held back need connections of their own.
    server.route("GET", "/slow", ScriptedResponse::text(200, "slow").withDelay(200ms));
    std::vector<std::unique_ptr<QNetworkReply>> replies;
    for (int i = 0; i < 3; ++i)
        replies.emplace_back(nam.get(to("/slow")));
    ASSERT_TRUE(runUntil([&] {
        return std::all_of(replies.begin(), replies.end(), [](const auto &r) { return r->isFinished(); });
    }));
    QSet<int> connections;
    for (int i = 2; i < server.requestCount(); ++i)
        connections.insert(server.request(i).connection);
    EXPECT_EQ(connections.size(), 3);
    for (const auto &reply : replies)
        EXPECT_EQ(reply->readAll(), "slow");
}

TEST_F(LoopbackHttpServerTest, RecordsRequestLineHeadersAndBody)
{
    server.enqueue(ScriptedResponse::json(200, "{}"));
    // Large enough to come in over many reads.
    const QByteArray body = R"({"messages":[{"role":"user","content":"héllo 👋 )" + QByteArray(300'000, 'x') + R"("}]})";
    QNetworkRequest request = to("/v1/chat/completions?stream=true&x=%C3%A9");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer sk-test");
    request.setRawHeader("X-Title", "Zolvi");
    fetch(nam.post(request, body));

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/chat/completions?stream=true&x=%C3%A9");
    EXPECT_EQ(r.path(), "/v1/chat/completions");
    EXPECT_EQ(r.query(), "stream=true&x=%C3%A9");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(r.header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(r.headerValues("x-title"), QList<QByteArray>{"Zolvi"});
    EXPECT_FALSE(r.hasHeader("X-Missing"));
    EXPECT_EQ(r.body.size(), body.size());
    EXPECT_TRUE(r.body == body);
    EXPECT_TRUE(r.responseFinished);
    EXPECT_FALSE(r.clientAborted);
}

// Clients built on QNetworkAccessManager never split a head or send a chunked body, so a
// raw socket does.
TEST_F(LoopbackHttpServerTest, ParsesSplitHeadsChunkedBodiesAndPipelinedRequests)
{
    server.enqueue(ScriptedResponse::text(200, "first"));
    server.enqueue(ScriptedResponse::text(200, "second"));
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(runUntil([&] { return raw.state() == QAbstractSocket::ConnectedState; }));
    const QByteArray pieces[] = {
        "\r\nPOST /upload?part=1 HT",
        "TP/1.1\r\nHost: 127.0.0.1\r\nX-Sp",
        "lit:  yes \r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
        "lo\r\n4;name=ext\r\n w\xC3\xB6\r\n0\r\nX-Trailer: t\r\n\r\nGET /second HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    };
    for (const QByteArray &piece : pieces) {
        raw.write(piece);
        ASSERT_TRUE(runUntil([&] { return raw.bytesToWrite() == 0; }));
        processEvents(); // lets the server read this piece on its own
    }
    ASSERT_TRUE(server.waitForRequests(2));
    const RecordedRequest first = server.request(0);
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/upload?part=1");
    EXPECT_EQ(first.header("x-split"), "yes");
    EXPECT_EQ(first.header("x-trailer"), "t");
    EXPECT_EQ(first.body, "hello w\xC3\xB6");
    const RecordedRequest second = server.request(1);
    EXPECT_EQ(second.target, "/second");
    EXPECT_EQ(second.connection, first.connection);
    EXPECT_TRUE(second.body.isEmpty());

    QByteArray answers;
    EXPECT_TRUE(runUntil([&] {
        answers += raw.readAll();
        return answers.endsWith("second");
    }));
    EXPECT_EQ(answers, "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n\r\nfirst"
                       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 6\r\n\r\nsecond");
}

TEST_F(LoopbackHttpServerTest, SeesTheClientAbortMidAnswer)
{
    struct Case {
        const char *name;
        ScriptedResponse response;
        bool abortAfterFirstBytes;
    };
    const Case cases[] = {
        {"hanging", ScriptedResponse::hanging(), false},
        {"delayed", ScriptedResponse::text(200, "late").withDelay(30s), false},
        {"dripping", ScriptedResponse::sse(QList<QByteArray>(10, "data: {}"), 0, 100ms), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        const int index = server.requestCount();
        std::unique_ptr<QNetworkReply> reply(nam.get(to("/chat")));
        bool bytesArrived = false;
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] { bytesArrived = true; });
        ASSERT_TRUE(server.waitForRequests(index + 1));
        if (c.abortAfterFirstBytes) {
            ASSERT_TRUE(runUntil([&] { return bytesArrived; }));
        }
        EXPECT_FALSE(server.request(index).clientAborted);

        reply->abort();
        EXPECT_TRUE(server.waitForClientAbort(index));
        EXPECT_FALSE(server.request(index).responseFinished);
    }

    // A client that closes an idle connection after a complete answer aborted nothing.
    server.enqueue(ScriptedResponse::text(200, "done"));
    const int index = server.requestCount();
    EXPECT_EQ(fetch(nam.get(to("/chat"))).body(), "done");
    nam.clearConnectionCache();
    EXPECT_TRUE(runUntil([&] { return server.openConnectionCount() == 0; }));
    EXPECT_TRUE(server.request(index).responseFinished);
    EXPECT_FALSE(server.request(index).clientAborted);
}

// Qt 6.4's HTTP reader takes a socket it finds already closed in the middle of a body for the
// end of that body, whatever the headers announced, so now and then a cut reply finishes without
// an error (seen with Content-Length and with chunked bodies). Cut bodies are therefore checked by
// their bytes, and the error where the connection closes before any answer.
TEST_F(LoopbackHttpServerTest, DropsTheConnectionAfterSomeBodyBytes)
{
    const auto body = ScriptedResponse::text(200, "0123456789abcdef").drip(4, 1ms);
    struct Case {
        const char *name;
        ScriptedResponse response;
        QByteArray framing, value;
    };
    const Case cases[] = {
        {"content-length", ScriptedResponse(body).dropAfter(6), "Content-Length", "16"},
        {"chunked", ScriptedResponse(body).withTransfer(Transfer::Chunked).dropAfter(6), "Transfer-Encoding", "chunked"},
        {"close-delimited", ScriptedResponse(body).withTransfer(Transfer::CloseDelimited).dropAfter(6), "Connection", "close"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own and a route, not the queue: after such a cut the client now and
        // then sends the request again, even late, while the next case runs.
        const QByteArray path = "/cut/" + QByteArray(c.name);
        server.route("GET", path, c.response);
        const Fetched f = fetch(nam.get(to(path)));
        EXPECT_EQ(f.status, 200);
        EXPECT_EQ(f.header(c.framing), c.value);
        EXPECT_EQ(f.body(), "012345");
        const QList<RecordedRequest> all = server.requests();
        const auto cut = std::find_if(all.begin(), all.end(), [&](const auto &r) { return r.target == path; });
        ASSERT_NE(cut, all.end());
        EXPECT_FALSE(cut->responseFinished);
        EXPECT_FALSE(cut->clientAborted);
    }

    // The client resends a GET that got no answer at all, then gives up.
    server.route("GET", "/gone", ScriptedResponse::dropped());
    const Fetched f = fetch(nam.get(to("/gone")));
    EXPECT_EQ(f.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(f.status, 0);
    EXPECT_FALSE(server.lastRequest().clientAborted);
}

} // namespace
