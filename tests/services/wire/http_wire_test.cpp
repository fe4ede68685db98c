// The HTTP/1.1 client under HttpStreamTransport against servers that write exact bytes: framings
// the scripted server never writes, broken heads, redirects, TLS and proxies.

#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include "services/wire/http_errors.h"
#include "services/wire/http_stream_transport.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// A self-signed certificate for 127.0.0.1 (EC P-256, valid until 2126), made for these tests.
const char kCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBkDCCATagAwIBAgIUX7AtgXKTomLpEP7ZS0bVv0UB9mYwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNzA0NDcwN1oYDzIxMjYxMTIz
MDQ0NzA3WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQ4tsB4ZxoTSYcplEeDcgRXVUDtrNAvjm3XUGsHJL3G0vGzsgkwPbhj
vM2QSmYAWHj+UEGLFvsXPbfVQa04lCD7o2QwYjAdBgNVHQ4EFgQUHlvRwYp23ct9
RCtRP5neJtm68GowHwYDVR0jBBgwFoAUHlvRwYp23ct9RCtRP5neJtm68GowDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC
IDCvmbpbEiLSYT0IOxOU2yJrisqFdeDTAQln3UZ6SQQJAiEA16TSKY3my8tfMl2Y
Fhp0ql/3L8QIaZreWh0fj7/MlP8=
-----END CERTIFICATE-----
)";
const char kPrivateKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgqkkL5b6abFFUgHIM
3BSXu+Wz45W7i8X4YxYSl9Hxqb2hRANCAAQ4tsB4ZxoTSYcplEeDcgRXVUDtrNAv
jm3XUGsHJL3G0vGzsgkwPbhjvM2QSmYAWHj+UEGLFvsXPbfVQa04lCD7
-----END PRIVATE KEY-----
)";

QSslCertificate testCertificate()
{
    return QSslCertificate(QByteArray(kCertificate), QSsl::Pem);
}

// Answers every request with `answer` written as it stands, then closes the connection unless
// `keepOpen`. It reads the request head and a body of its Content-Length first. Over TLS when
// made with tls = true (the test certificate).
class RawServer : public QObject {
public:
    explicit RawServer(bool tls = false)
    {
        if (tls) {
            auto *server = new QSslServer(this);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(testCertificate());
            config.setPrivateKey(QSslKey(QByteArray(kPrivateKey), QSsl::Ec));
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(config);
            m_listener = server;
        } else {
            m_listener = new QTcpServer(this);
        }
        connect(m_listener, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_listener->nextPendingConnection())
                serve(socket);
        });
    }

    bool listen() { return m_listener->listen(QHostAddress::LocalHost); }
    QUrl url(const QByteArray &path, bool https = false) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(https ? "https" : "http").arg(m_listener->serverPort())
                    + QString::fromLatin1(path));
    }

    QByteArray answer;
    bool keepOpen = false;
    QList<QByteArray> requests; // heads as they came
    QList<quint16> clientPorts; // of the connections, as they came

private:
    void serve(QTcpSocket *socket)
    {
        socket->setParent(this);
        clientPorts.append(socket->peerPort());
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, received] {
            received->append(socket->readAll());
            const qsizetype end = received->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qint64 length = 0;
            for (const QByteArray &line : received->left(end).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (received->size() < end + 4 + length)
                return;
            requests.append(received->left(end + 4));
            received->clear();
            socket->write(answer);
            if (!keepOpen)
                socket->disconnectFromHost();
        });
    }

    QTcpServer *m_listener = nullptr;
};

// Makes the test certificate trusted while it lives, as a system CA would be.
class TrustTestCertificate {
public:
    TrustTestCertificate()
        : m_saved(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration config = m_saved;
        config.addCaCertificate(testCertificate());
        QSslConfiguration::setDefaultConfiguration(config);
    }
    ~TrustTestCertificate() { QSslConfiguration::setDefaultConfiguration(m_saved); }

private:
    QSslConfiguration m_saved;
};

struct Outcome {
    bool opened = false;
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    bool endedCleanly = false;
    std::optional<QString> failure; // text form, from open() or from read()
};

QCoro::Task<Outcome> run(HttpStreamTransport transport, HttpRequest request)
{
    Outcome out;
    try {
        auto stream = co_await transport.open(std::move(request));
        out.opened = true;
        out.status = stream->statusCode();
        out.headers = stream->headers();
        try {
            while (auto bytes = co_await stream->read())
                out.body += *bytes;
            out.endedCleanly = stream->endedCleanly();
        } catch (const std::exception &e) {
            out.failure = errorText(e);
        }
    } catch (const std::exception &e) {
        out.failure = errorText(e);
    }
    co_return out;
}

HttpRequest get(const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    request.timeouts.total = 20s; // a hang fails the case instead of the whole test binary
    return request;
}

const QString kCut = QStringLiteral("HttpException: Connection closed while receiving data");

TEST(HttpWire, BodyFramings)
{
    struct Case {
        const char *name;
        QByteArray answer;
        QByteArray method = "GET";
        bool keepOpen = false; // the server leaves the connection open after the answer
        QByteArray body;
        bool clean = true;
        std::optional<QString> failure = std::nullopt;
    };
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const Case cases[] = {
        {"chunk extensions and trailers",
         chunkedHead + "5;ext=1\r\nhello\r\n6 ; name=\"v\"\r\n world\r\n0;last\r\nX-Checksum: 1\r\nX-More: 2\r\n\r\n",
         "GET", true, "hello world"},
        {"upper-case sizes and bare LF line ends", chunkedHead + "A\nabcdefghij\n1\n!\n0\n\n", "GET", true,
         "abcdefghij!"},
        {"chunked body cut between chunks", chunkedHead + "5\r\nhello\r\n", "GET", false, "hello", false, kCut},
        {"chunked body cut inside a chunk", chunkedHead + "a\r\nhello", "GET", false, "hello", false, kCut},
        {"chunked body cut inside the trailers", chunkedHead + "5\r\nhello\r\n0\r\nX-A: 1\r\n", "GET", false, "hello",
         false, kCut},
        {"bad chunk size", chunkedHead + "5\r\nhello\r\nzz\r\nxx\r\n0\r\n\r\n", "GET", true, "hello", false,
         QStringLiteral("HttpException: Invalid chunked encoding")},
        {"chunk data not followed by its line end", chunkedHead + "2\r\nabc\r\n0\r\n\r\n", "GET", true, "ab", false,
         QStringLiteral("HttpException: Invalid chunked encoding")},
        {"Content-Length reached; bytes after it are not body",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", "GET", true, "hello"},
        {"Content-Length not reached", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhello", "GET", false, "hello",
         false, kCut},
        {"no length: the body runs to the close", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil close",
         "GET", false, "until close"},
        {"HTTP/1.0 ignores Transfer-Encoding",
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello", "GET", false, "5\r\nhello"},
        {"HEAD has no body whatever its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "HEAD", true, ""},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\n\r\n", "GET", true, ""},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 12\r\n\r\n", "GET", true, ""},
        {"an interim answer before the real one",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         "GET", true, "ok"},
        {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2, 2\r\n\r\nok", "GET",
         true, "ok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server;
        ASSERT_TRUE(server.listen());
        server.answer = c.answer;
        server.keepOpen = c.keepOpen;
        HttpRequest request = get(server.url("/x"));
        request.method = c.method;
        const Outcome got = await(run(HttpStreamTransport(), request));
        EXPECT_TRUE(got.opened);
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.endedCleanly, c.clean);
        EXPECT_EQ(got.failure, c.failure);
    }
}

TEST(HttpWire, BrokenHeadsFailTheOpen)
{
    struct Case {
        const char *name;
        QByteArray answer;
        QString failure;
    };
    const QString badStatus = QStringLiteral("HttpException: Invalid HTTP status line");
    const Case cases[] = {
        {"no HTTP version", "HTP/1.1 200 OK\r\n\r\n", badStatus},
        {"HTTP/2 text", "HTTP/2 200\r\n\r\n", badStatus},
        {"code not three digits", "HTTP/1.1 20 OK\r\n\r\n", badStatus},
        {"code not a number", "HTTP/1.1 2x0 OK\r\n\r\n", badStatus},
        {"a body without a head", "{\"error\":\"x\"}", badStatus},
        {"header line without a colon", "HTTP/1.1 200 OK\r\nContent-Type text/plain\r\n\r\n",
         QStringLiteral("HttpException: Invalid HTTP header line")},
        {"header name with a space", "HTTP/1.1 200 OK\r\nContent Type: x\r\n\r\n",
         QStringLiteral("HttpException: Invalid HTTP header line")},
        {"one endless header line", "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(70 * 1024, 'a') + "\r\n\r\n",
         QStringLiteral("HttpException: HTTP header line too long")},
        {"too many header bytes", "HTTP/1.1 200 OK\r\n" + QByteArray("X-Many: " + QByteArray(1000, 'b') + "\r\n").repeated(300) + "\r\n",
         QStringLiteral("HttpException: HTTP header block too large")},
        {"lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
         QStringLiteral("HttpException: Invalid Content-Length")},
        {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
         QStringLiteral("HttpException: Invalid Content-Length")},
        {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-Ty",
         QStringLiteral("HttpException: Connection closed before full header was received")},
        {"a protocol switch nobody asked for", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n",
         QStringLiteral("HttpException: Unexpected protocol switch")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server;
        ASSERT_TRUE(server.listen());
        server.answer = c.answer;
        server.keepOpen = true; // the failure must come from the bytes, not from the close
        if (QByteArrayView(c.name) == "closed inside the head")
            server.keepOpen = false;
        const Outcome got = await(run(HttpStreamTransport(), get(server.url("/x"))));
        EXPECT_FALSE(got.opened);
        EXPECT_EQ(got.failure, c.failure);
    }
}

// The timer Linux runs for a connection (/proc/net/tcp, IPv4): its kind ("tr": 2 is the
// keep-alive timer) and when it fires, in clock ticks. None when there is no such connection.
std::optional<std::pair<int, qint64>> connectionTimer(quint16 localPort, quint16 remotePort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray local = ':' + QByteArray::number(localPort, 16).toUpper().rightJustified(4, '0');
    const QByteArray remote = ':' + QByteArray::number(remotePort, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when ...
        if (fields.size() < 6 || !fields[1].endsWith(local) || !fields[2].endsWith(remote))
            continue;
        const QList<QByteArray> timer = fields[5].split(':');
        return std::make_pair(timer.value(0).toInt(nullptr, 16), timer.value(1).toLongLong(nullptr, 16));
    }
    return std::nullopt;
}

// Keep-alive is on for every connection, with the first probe after a minute of quiet rather
// than the system's two hours, so that a server that vanished without closing is found out.
TEST(HttpWire, AQuietConnectionIsProbed)
{
    RawServer server;
    ASSERT_TRUE(server.listen());
    server.keepOpen = true; // and no answer at all
    HttpRequest request = get(server.url("/quiet"));
    auto stop = std::make_shared<AbortSignal>();
    request.abortTrigger = stop;
    auto task = run(HttpStreamTransport(), request);
    ASSERT_TRUE(runUntil([&] { return !server.requests.isEmpty(); }));
    const auto timer = connectionTimer(server.clientPorts.value(0), server.url("/").port());
    ASSERT_TRUE(timer) << "no entry for the connection in /proc/net/tcp";
    EXPECT_EQ(timer->first, 2); // the keep-alive timer
    const qint64 ticks = sysconf(_SC_CLK_TCK);
    EXPECT_GT(timer->second, 50 * ticks);
    EXPECT_LE(timer->second, 60 * ticks);
    stop->trigger();
    const Outcome got = await(std::move(task));
    EXPECT_EQ(got.failure, QStringLiteral("RequestAbortedException: Request aborted"));
}

TEST(HttpWire, RequestsThatCannotGoOnTheWireAreRefusedBeforeSending)
{
    RawServer server;
    ASSERT_TRUE(server.listen());
    server.answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        const char *name;
        QByteArray method;
        HttpHeaders headers;
    };
    const Case cases[] = {
        {"header value with a line break", "GET", {{"X-Note", "a\r\nX-Injected: 1"}}},
        {"header name with a space", "GET", {{"Bad Name", "v"}}},
        {"method with a space", "GET /evil", {}},
        {"empty method", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = get(server.url("/x"));
        request.method = c.method;
        request.headers = c.headers;
        const Outcome got = await(run(HttpStreamTransport(), request));
        ASSERT_TRUE(got.failure);
        EXPECT_TRUE(got.failure->startsWith(QStringLiteral("Invalid argument(s): "))) << got.failure->toStdString();
    }
    // What the transport writes itself: Host, no compression, one connection per exchange.
    const Outcome fine = await(run(HttpStreamTransport(), get(server.url("/ok?a=1"))));
    EXPECT_TRUE(fine.endedCleanly);
    ASSERT_EQ(server.requests.size(), 1);
    const QByteArray head = server.requests[0];
    EXPECT_TRUE(head.startsWith("GET /ok?a=1 HTTP/1.1\r\nHost: 127.0.0.1:")) << head.toStdString();
    EXPECT_TRUE(head.contains("\r\nConnection: close\r\n"));
    EXPECT_FALSE(head.toLower().contains("accept-encoding"));
}

class HttpRedirectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(other.listen());
    }

    ScriptedResponse redirect(int status, const QByteArray &location)
    {
        return ScriptedResponse::text(status, "moved").withHeader("Location", location);
    }

    LoopbackHttpServer server;
    LoopbackHttpServer other; // another origin: same host, another port
};

TEST_F(HttpRedirectTest, GetFollowsEveryRedirectStatus)
{
    server.route("GET", "/final", ScriptedResponse::text(200, "arrived"));
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        const QByteArray path = "/r/" + QByteArray::number(status);
        server.route("GET", path, redirect(status, "../final")); // relative to /r/<status>
        const Outcome got = await(run(HttpStreamTransport(), get(server.url(path))));
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, "arrived");
        EXPECT_TRUE(got.endedCleanly);
    }
}

TEST_F(HttpRedirectTest, Rules)
{
    // A chain of n redirects, /chain/<n> -> /chain/<n-1> ... -> /chain/0.
    server.route("GET", "/chain/", [this](const RecordedRequest &request) {
        const int left = request.path().mid(7).toInt();
        if (left == 0)
            return ScriptedResponse::text(200, "end of chain");
        return redirect(302, "/chain/" + QByteArray::number(left - 1));
    }, PathMatch::Prefix);
    server.route("POST", "/post", redirect(307, "/final"));
    server.route("GET", "/away", redirect(302, other.url("/there").toEncoded()));
    server.route("GET", "/nowhere", ScriptedResponse::text(302, "no Location"));
    server.route("GET", "/ftp", redirect(302, "ftp://127.0.0.1/file"));
    other.route("GET", "/there", ScriptedResponse::text(200, "other origin"));

    struct Case {
        const char *name;
        QByteArray method;
        QByteArray path;
        int status;
        QByteArray body;
        std::optional<QString> failure;
    };
    const Case cases[] = {
        {"five redirects are followed", "GET", "/chain/5", 200, "end of chain", {}},
        {"the sixth is one too many", "GET", "/chain/6", 0, "", QStringLiteral("HttpException: Too many redirects")},
        {"a POST is never sent on", "POST", "/post", 307, "moved", {}},
        {"a redirect without Location is the answer", "GET", "/nowhere", 302, "no Location", {}},
        {"only http and https", "GET", "/ftp", 0, "", QStringLiteral("HttpException: Invalid redirect address")},
        {"to another origin", "GET", "/away", 200, "other origin", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = get(server.url(c.path));
        request.method = c.method;
        request.headers = {{"Authorization", "Bearer secret"}, {"X-Keep", "1"}};
        const Outcome got = await(run(HttpStreamTransport(), request));
        EXPECT_EQ(got.failure, c.failure);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body, c.body);
    }
    // Credentials stay with their origin; other fields travel on.
    EXPECT_EQ(server.requests().at(1).header("Authorization"), "Bearer secret"); // /chain/4, same origin
    ASSERT_EQ(other.requestCount(), 1);
    EXPECT_FALSE(other.lastRequest().hasHeader("Authorization"));
    EXPECT_EQ(other.lastRequest().header("X-Keep"), "1");
}

// Every field that carries a credential stays with its origin: the well-known ones whatever the
// caller says, and those the caller marks secret; other fields travel on.
TEST_F(HttpRedirectTest, CredentialFieldsStayWithTheirOrigin)
{
    server.route("GET", "/away", redirect(302, other.url("/there").toEncoded()));
    server.route("GET", "/near", redirect(307, "/here"));
    server.route("GET", "/here", ScriptedResponse::text(200, "same origin"));
    other.route("GET", "/there", ScriptedResponse::text(200, "other origin"));
    struct Case {
        const char *name;
        QByteArray field;
        bool markedSecret;
        QByteArray path;
        bool arrives;
    };
    const Case cases[] = {
        {"Authorization", "Authorization", false, "/away", false},
        {"Cookie", "Cookie", false, "/away", false},
        {"x-api-key", "x-api-key", false, "/away", false},
        {"x-api-key in another case", "X-API-Key", false, "/away", false},
        {"x-goog-api-key", "x-goog-api-key", false, "/away", false},
        {"api-key", "api-key", false, "/away", false},
        {"a field the caller marks secret", "X-Password", true, "/away", false},
        {"a field the caller does not mark", "X-Password", false, "/away", true},
        {"an ordinary field", "X-Keep", false, "/away", true},
        {"x-api-key within the origin", "x-api-key", false, "/near", true},
        {"a marked field within the origin", "X-Password", true, "/near", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = get(server.url(c.path));
        if (c.markedSecret)
            request.addSecretHeader(c.field, "s3cret");
        else
            request.headers.emplaceBack(c.field, "s3cret");
        const Outcome got = await(run(HttpStreamTransport(), request));
        EXPECT_EQ(got.status, 200);
        const RecordedRequest arrived = c.path == "/away" ? other.lastRequest() : server.lastRequest();
        EXPECT_EQ(arrived.path(), c.path == "/away" ? "/there" : "/here");
        EXPECT_EQ(arrived.hasHeader(c.field), c.arrives);
    }
}

TEST(HttpTls, CertificatesAreVerified)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    RawServer tls(true);
    ASSERT_TRUE(tls.listen());
    tls.answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nsecure\r\n0\r\n\r\n";
    const QUrl secret = tls.url("/v1/models?key=SECRET-123", true);

    // Self-signed and not trusted: the handshake fails and says why, without the URL.
    const Outcome untrusted = await(run(HttpStreamTransport(), get(secret)));
    ASSERT_TRUE(untrusted.failure);
    EXPECT_TRUE(untrusted.failure->startsWith(QStringLiteral("HttpException: TLS handshake failed: ")))
        << untrusted.failure->toStdString();
    EXPECT_TRUE(untrusted.failure->contains(QStringLiteral("self-signed"), Qt::CaseInsensitive))
        << untrusted.failure->toStdString();
    EXPECT_FALSE(untrusted.failure->contains(QStringLiteral("SECRET")));
    EXPECT_TRUE(tls.requests.isEmpty());

    TrustTestCertificate trust;
    // Trusted, but for 127.0.0.1 only: the name must match.
    QUrl otherName = secret;
    otherName.setHost(QStringLiteral("localhost"));
    const Outcome mismatch = await(run(HttpStreamTransport(), get(otherName)));
    ASSERT_TRUE(mismatch.failure);
    EXPECT_TRUE(mismatch.failure->startsWith(QStringLiteral("HttpException: TLS handshake failed: ")))
        << mismatch.failure->toStdString();
    EXPECT_TRUE(tls.requests.isEmpty());

    // Trusted and matching: a chunked answer over TLS.
    const Outcome fine = await(run(HttpStreamTransport(), get(secret)));
    EXPECT_EQ(fine.failure, std::nullopt);
    EXPECT_EQ(fine.body, "secure");
    EXPECT_TRUE(fine.endedCleanly);

    // An https answer never redirects to plain http.
    LoopbackHttpServer plain;
    ASSERT_TRUE(plain.listen());
    tls.answer = "HTTP/1.1 302 Found\r\nLocation: " + plain.url("/x").toEncoded() + "\r\nContent-Length: 0\r\n\r\n";
    const Outcome downgrade = await(run(HttpStreamTransport(), get(secret)));
    EXPECT_EQ(downgrade.failure, QStringLiteral("HttpException: Redirect from https to http refused"));
    EXPECT_EQ(plain.requestCount(), 0);
}

TEST(HttpProxy, RouteForTheProxiesNamed)
{
    const QNetworkProxy http(QNetworkProxy::HttpProxy, QStringLiteral("proxy.lan"), 3128);
    const QNetworkProxy caching(QNetworkProxy::HttpCachingProxy, QStringLiteral("cache.lan"), 8080);
    const QNetworkProxy socks(QNetworkProxy::Socks5Proxy, QStringLiteral("socks.lan"), 1080);
    const QNetworkProxy none(QNetworkProxy::NoProxy);
    const QNetworkProxy ftp(QNetworkProxy::FtpCachingProxy, QStringLiteral("ftp.lan"), 21);
    struct Case {
        const char *url;
        QList<QNetworkProxy> proxies;
        QNetworkProxy::ProxyType socket;
        QString socketHost;
        QString forwardHost; // empty: no forwarding
    };
    const Case cases[] = {
        {"http://api.example/v1", {}, QNetworkProxy::NoProxy, {}, {}},
        {"http://api.example/v1", {none, http}, QNetworkProxy::NoProxy, {}, {}},
        {"http://api.example/v1", {http}, QNetworkProxy::NoProxy, {}, QStringLiteral("proxy.lan")},
        {"http://api.example/v1", {ftp, caching}, QNetworkProxy::NoProxy, {}, QStringLiteral("cache.lan")},
        {"https://api.example/v1", {http}, QNetworkProxy::HttpProxy, QStringLiteral("proxy.lan"), {}},
        {"https://api.example/v1", {caching}, QNetworkProxy::HttpProxy, QStringLiteral("cache.lan"), {}},
        {"https://api.example/v1", {socks}, QNetworkProxy::Socks5Proxy, QStringLiteral("socks.lan"), {}},
        {"http://api.example/v1", {socks}, QNetworkProxy::Socks5Proxy, QStringLiteral("socks.lan"), {}},
        {"http://127.0.0.1:8080/v1", {http}, QNetworkProxy::NoProxy, {}, {}},
        {"http://[::1]:8080/v1", {http}, QNetworkProxy::NoProxy, {}, {}},
        {"https://LOCALHOST/v1", {socks}, QNetworkProxy::NoProxy, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url) + " via " + std::to_string(c.proxies.size()));
        const HttpRoute route = routeFor(QUrl(QString::fromLatin1(c.url)), c.proxies);
        EXPECT_EQ(route.socketProxy.type(), c.socket);
        EXPECT_EQ(route.socketProxy.hostName(), c.socketHost);
        EXPECT_EQ(route.forwardProxy ? route.forwardProxy->hostName() : QString(), c.forwardHost);
    }
}

TEST(HttpProxy, PlainHttpGoesToTheProxyWithTheWholeUrlAndHttpsTunnels)
{
    LoopbackHttpServer proxy;
    ASSERT_TRUE(proxy.listen());
    const QNetworkProxy named(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port(),
                              QStringLiteral("user"), QStringLiteral("pw"));
    QList<QUrl> asked;
    HttpStreamTransport transport([&asked, named](const QNetworkProxyQuery &query) {
        asked.append(query.url());
        return QList<QNetworkProxy>{named};
    });
    proxy.route("GET", "http://api.example.test/v1/models", ScriptedResponse::json(200, "[]"));
    proxy.route("CONNECT", "api.example.test:443", ScriptedResponse::text(403, "no tunnels here"));

    const Outcome forwarded = await(run(transport, get(QUrl(QStringLiteral("http://api.example.test/v1/models?page=2")))));
    EXPECT_EQ(forwarded.failure, std::nullopt);
    EXPECT_EQ(forwarded.body, "[]");
    ASSERT_EQ(proxy.requestCount(), 1);
    const RecordedRequest request = proxy.lastRequest();
    EXPECT_EQ(request.target, "http://api.example.test/v1/models?page=2");
    EXPECT_EQ(request.header("Host"), "api.example.test");
    EXPECT_EQ(request.header("Proxy-Authorization"), "Basic dXNlcjpwdw==");

    // https asks the proxy for a tunnel; this one refuses, and the failure says it was the proxy.
    const Outcome tunnelled = await(run(transport, get(QUrl(QStringLiteral("https://api.example.test/v1/models")))));
    ASSERT_EQ(proxy.requestCount(), 2);
    EXPECT_EQ(proxy.lastRequest().method, "CONNECT");
    EXPECT_EQ(proxy.lastRequest().target, "api.example.test:443");
    ASSERT_TRUE(tunnelled.failure);
    EXPECT_TRUE(tunnelled.failure->startsWith(QStringLiteral("SocketException: Proxy error: ")))
        << tunnelled.failure->toStdString();

    // Loopback never asks.
    LoopbackHttpServer direct;
    ASSERT_TRUE(direct.listen());
    direct.route("GET", "/here", ScriptedResponse::text(200, "direct"));
    const qsizetype askedBefore = asked.size();
    EXPECT_EQ(await(run(transport, get(direct.url("/here")))).body, "direct");
    EXPECT_EQ(asked.size(), askedBefore);
}

} // namespace
