// What HttpStreamTransport gains from libcurl, against loopback servers: connections kept for
// the next request, compressed answers, HTTP/2 (against nghttpd), chunked bodies cut anywhere.

#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"
#include "support/test_tls.h"
#include "services/wire/http_test_support.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/inotify.h>
#include <unistd.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// Twenty requests one after another, over plain http and over TLS: one connection serves them
// all, so TLS is set up once.
TEST(HttpConnections, SequentialRequestsToOneOriginShareAConnection)
{
    TrustTestCa trust;
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        LoopbackHttpServer server;
        ASSERT_TRUE(tls ? server.listenTls() : server.listen());
        server.route("POST", "/v1/chat/completions", ScriptedResponse::sse({"data: {\"n\":1}", "data: [DONE]"}, 5, 1ms));
        server.route("GET", "/v1/models", ScriptedResponse::json(200, R"({"data":[]})"));
        for (int i = 0; i < 20; ++i) {
            HttpRequest request = getRequest(server.url(i % 2 ? "/v1/models" : "/v1/chat/completions"));
            if (i % 2 == 0) {
                request.method = "POST";
                request.headers = {{"Content-Type", "application/json"}};
                request.body = "{\"i\":" + QByteArray::number(i) + "}";
            }
            const HttpOutcome got = await(runExchange(HttpStreamTransport(), request));
            ASSERT_EQ(got.failure, std::nullopt) << i;
            EXPECT_TRUE(got.endedCleanly) << i;
        }
        EXPECT_EQ(server.requestCount(), 20);
        EXPECT_EQ(server.connectionCount(), 1);
        EXPECT_EQ(server.request(19).indexOnConnection, 19);
    }
}

// Setting up the authorities of a TLS connection means reading the whole CA bundle (about 45 ms
// of CPU for the system's): they are read for the first connection and kept for the next ones,
// which only the file's name allows in libcurl 7.88 (the hashed certificate folder beside it
// would have them read for every connection). Counted by the opens of the bundle file.
TEST(HttpConnections, TheAuthoritiesAreReadOnceForManyConnections)
{
    TrustTestCa trust; // a bundle file of its own, which nothing else opens
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(inotify_add_watch(watcher, trust.path().toLocal8Bit().constData(), IN_OPEN), 0);
    // Read after each connection: the kernel merges an open into an unread one just like it.
    auto opened = [watcher] {
        alignas(inotify_event) char events[4096];
        return ::read(watcher, events, sizeof events) > 0;
    };
    int connectionsThatRead = 0;
    for (int i = 0; i < 3; ++i) {
        LoopbackHttpServer server; // a new origin: a new connection
        ASSERT_TRUE(server.listenTls());
        server.route("GET", "/v1/models", ScriptedResponse::json(200, "[]"));
        const HttpOutcome got = await(runExchange(HttpStreamTransport(), getRequest(server.url("/v1/models"))));
        EXPECT_EQ(got.failure, std::nullopt) << i;
        EXPECT_EQ(server.connectionCount(), 1);
        connectionsThatRead += opened() ? 1 : 0;
    }
    ::close(watcher);
    EXPECT_EQ(connectionsThatRead, 1);
}

// The same JSON in each coding the transport asks for; the reader sees it decoded.
TEST(HttpConnections, CompressedAnswersAreDecoded)
{
    QByteArray plain = R"({"object":"list","data":[)";
    for (int i = 0; i < 40; ++i)
        plain += (i ? "," : "") + QByteArray(R"({"id":"model-)") + QByteArray::number(i) + R"(","owned_by":"lab"})";
    plain += "]}";
    // Made with gzip, zstd -19 and libbrotlienc (quality 11) from the text above.
    struct Case {
        const char *coding;
        QByteArray base64;
    };
    const Case cases[] = {
        {"gzip", "H4sIAAAAAAACA43UywrCMBBG4XeZdQVnxmtfRUQSk0WlmoUBkdJ3ty4F4WT7c1Yfw0xS4i1fq/QyDs8qnaRQg/SnSYa0jPeS8rhaL3t5P"
                 "XK6xPe3DFHm7qdQLAwLx2KDxRaLHRZ7LA5YHFmsAZVVlVmVXZVhlWWVaZVtlXGVdY11reFmWddY11jXWNdY11jXWNdY11nXWdcbXgLrOus66zrrOus66/o/"
                 "3fP8Afb+zSWIBQAA"},
        {"zstd", "KLUv/QRoBQQAQkYUF3BvDtCZJERo1q4P//+542sZai6l/18IV5KZmZmZ+f///9u2bduHURCDkDe7+pzT1uopMEJUVNYAcCKMnrZCphbS6i"
                 "YHyzpJjNPWaYnNi2oFKKgR8Ov/Z4AzSg8R/AzBDuH3+QEnYR8mmL/s5S65vKWWs8RykVL1MrYAUQ2I86M/"},
        {"br", "G4cFAKwK7Gba52jraphkzU4IfSmytaeDQ/KA2umZVmlsrcPS1TfDyPJSpOWLYHYA0A5jaVGgEaf0TA8ew343ofXuDqZGzEdoQuuW"
               "ESjf/+i9lMFoMltZ29jaXQH2CCFRaCxsHFy7JBOBRKGxsHFw7ZJKBBKFxsLGwY2udg=="},
    };
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.coding);
        const QByteArray path = "/models/" + QByteArray(c.coding);
        server.route("GET", path, ScriptedResponse::json(200, QByteArray::fromBase64(c.base64))
                                      .withHeader("Content-Encoding", c.coding)
                                      .drip(17, 1ms));
        const HttpOutcome got = await(runExchange(HttpStreamTransport(), getRequest(server.url(path))));
        EXPECT_EQ(got.failure, std::nullopt);
        EXPECT_EQ(got.body, plain);
        EXPECT_TRUE(got.endedCleanly);
        const QList<QByteArray> offered = server.lastRequest().header("Accept-Encoding").split(',');
        EXPECT_TRUE(std::any_of(offered.begin(), offered.end(), [&](const QByteArray &v) { return v.trimmed() == c.coding; }))
            << server.lastRequest().header("Accept-Encoding").toStdString();
    }
    // A body that is not what its coding says fails after whatever decoded.
    server.route("GET", "/broken", ScriptedResponse::json(200, "not gzip at all").withHeader("Content-Encoding", "gzip"));
    const HttpOutcome broken = await(runExchange(HttpStreamTransport(), getRequest(server.url("/broken"))));
    EXPECT_EQ(broken.failure, QStringLiteral("HttpException: Invalid compressed body"));
    EXPECT_FALSE(broken.endedCleanly);
}

// Reads the body with a pause after each piece, so that the transfer is held back (libcurl
// pauses it) again and again.
QCoro::Task<QByteArray> readSlowly(HttpRequest request)
{
    HttpStreamTransport transport;
    auto stream = co_await transport.open(std::move(request));
    QByteArray body;
    while (auto bytes = co_await stream->read()) {
        body += *bytes;
        co_await QCoro::sleepFor(3ms);
    }
    if (!stream->endedCleanly())
        throw std::runtime_error("the body did not end cleanly");
    co_return body;
}

QByteArray largeBody()
{
    QByteArray body;
    for (int i = 0; body.size() < 4 * 1024 * 1024; ++i)
        body += "line " + QByteArray::number(i) + " of a body larger than the reader takes at once\n";
    return body;
}

TEST(HttpConnections, ASlowReaderGetsEveryByte)
{
    TrustTestCa trust;
    const QByteArray body = largeBody();
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        LoopbackHttpServer server;
        ASSERT_TRUE(tls ? server.listenTls() : server.listen());
        server.route("GET", "/large", ScriptedResponse::text(200, body));
        EXPECT_EQ(await(readSlowly(getRequest(server.url("/large"))), 60s), body);
    }
}

// nghttpd (Debian's nghttp2-server) speaks HTTP/2 only, over TLS with the test certificate: an
// answer proves the transport offered and spoke HTTP/2.
class Nghttpd {
public:
    bool start(const QString &docRoot, const QString &tlsFolder)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("nghttpd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (program.isEmpty())
            return false;
        const QString key = tlsFolder + QStringLiteral("/server.key");
        const QString certificate = tlsFolder + QStringLiteral("/server.pem");
        writeFile(key, kTestServerKey);
        writeFile(certificate, QByteArray(kTestServerCertificate) + kTestCaCertificate);
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = freePort();
            m_process.start(program, {QStringLiteral("--address=127.0.0.1"), QStringLiteral("--echo-upload"),
                                      QStringLiteral("--htdocs=") + docRoot, QString::number(m_port), key, certificate});
            if (!m_process.waitForStarted())
                return false;
            // Up once it takes connections; gone when the port was taken meanwhile.
            if (runUntil([this] { return accepts() || m_process.state() != QProcess::Running; }, 10s)
                && m_process.state() == QProcess::Running)
                return true;
        }
        return false;
    }
    ~Nghttpd()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path)); }

private:
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }
    bool accepts() const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        return socket.waitForConnected(200);
    }

    QProcess m_process;
    quint16 m_port = 0;
};

TEST(HttpConnections, Http2OverTls)
{
    TrustTestCa trust;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QByteArray events;
    for (int i = 0; i < 2000; ++i)
        events += "data: {\"n\":" + QByteArray::number(i) + "}\n\n";
    QFile file(root.filePath(QStringLiteral("events.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(events);
    file.close();
    QFile large(root.filePath(QStringLiteral("large.txt")));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    large.write(largeBody());
    large.close();
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("tls")));
    Nghttpd server;
    if (!server.start(root.path(), root.filePath(QStringLiteral("tls"))))
        GTEST_SKIP() << "nghttpd (nghttp2-server) is not installed";

    const HttpOutcome got = await(runExchange(HttpStreamTransport(), getRequest(server.url(QStringLiteral("/events.txt")))));
    EXPECT_EQ(got.failure, std::nullopt);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.reason, "OK"); // HTTP/2 has none; callers still get the usual one
    EXPECT_EQ(got.body, events);
    EXPECT_TRUE(got.endedCleanly);

    HttpRequest post = getRequest(server.url(QStringLiteral("/echo")));
    post.method = "POST";
    post.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
    post.body = R"({"model":"m","stream":true})";
    const HttpOutcome echoed = await(runExchange(HttpStreamTransport(), post));
    EXPECT_EQ(echoed.failure, std::nullopt);
    EXPECT_EQ(echoed.body, post.body);

    // Held back again and again: HTTP/2's flow control and libcurl's pause work together.
    EXPECT_EQ(await(readSlowly(getRequest(server.url(QStringLiteral("/large.txt")))), 60s), largeBody());

    const HttpOutcome missing = await(runExchange(HttpStreamTransport(), getRequest(server.url(QStringLiteral("/none")))));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.reason, "Not Found");
}

// Writes `head` and the part of `body` before `cut`, and the rest a moment later, so that the
// client reads the body in two pieces cut there; the connection stays open.
class CutServer : public LoopbackTcpServer {
public:
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port())); }

    QByteArray answer;
    qsizetype cut = 0;

private:
    void serve(QTcpSocket *socket) override
    {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            socket->write(answer.left(cut));
            socket->flush();
            const QByteArray rest = answer.mid(cut);
            QTimer::singleShot(3, socket, [socket, rest] { socket->write(rest); });
        });
    }
};

TEST(HttpConnections, EveryCutOfAChunkedBodyGivesTheSameBody)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char *name;
        QByteArray chunked;
        QByteArray body;
        std::optional<QString> failure;
    };
    const Case cases[] = {
        {"extensions and trailers", "5;ext=1\r\nhello\r\n6 ; n=\"v\"\r\n world\r\n0;last\r\nX-Sum: 1\r\n\r\n",
         "hello world", std::nullopt},
        {"bare line feeds and upper-case sizes", "A\nabcdefghij\n1\n!\n0\n\n", "abcdefghij!", std::nullopt},
        {"a bad size keeps what came before", "2\r\nab\r\nzz\r\nxx\r\n", "ab",
         QStringLiteral("HttpException: Invalid chunked encoding")},
        {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", "ab", QStringLiteral("HttpException: Invalid chunked encoding")},
    };
    CutServer server;
    ASSERT_TRUE(server.listen());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.answer = head + c.chunked;
        for (qsizetype cut = head.size(); cut <= server.answer.size(); ++cut) {
            SCOPED_TRACE(cut);
            server.cut = cut;
            const HttpOutcome got = await(runExchange(HttpStreamTransport(), getRequest(server.url())));
            EXPECT_EQ(got.body, c.body);
            EXPECT_EQ(got.failure, c.failure);
            EXPECT_EQ(got.endedCleanly, !c.failure);
        }
    }
}

// Trailers count against the head's limit; a chunk extension is skipped, however long, without
// being kept.
TEST(HttpConnections, LongChunkExtensionsAndTrailers)
{
    CutServer server;
    ASSERT_TRUE(server.listen());
    const QByteArray head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    server.answer = head + "0\r\n" + QByteArray("X-T: " + QByteArray(1000, 't') + "\r\n").repeated(300) + "\r\n";
    server.cut = head.size() + 1000;
    const HttpOutcome trailers = await(runExchange(HttpStreamTransport(), getRequest(server.url())));
    EXPECT_EQ(trailers.failure, QStringLiteral("HttpException: Invalid chunked encoding"));

    server.answer = head + "5;" + QByteArray(70 * 1024, 'x') + "\r\nhello\r\n0\r\n\r\n";
    server.cut = head.size() + 40000;
    const HttpOutcome extension = await(runExchange(HttpStreamTransport(), getRequest(server.url())));
    EXPECT_EQ(extension.failure, std::nullopt);
    EXPECT_EQ(extension.body, "hello");
}

} // namespace
