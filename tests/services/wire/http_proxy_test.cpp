// HttpStreamTransport through proxies: which proxy serves a URL, the environment's proxy
// settings, forwarding plain http, and https tunnelled through a proxy that asks for a login.

#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"
#include "support/test_tls.h"
#include "services/wire/http_test_support.h"

#include "services/wire/http_proxies.h"

#include <QMap>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

TEST(HttpProxy, ProxyForTheProxiesNamed)
{
    const QNetworkProxy http(QNetworkProxy::HttpProxy, QStringLiteral("proxy.lan"), 3128);
    const QNetworkProxy caching(QNetworkProxy::HttpCachingProxy, QStringLiteral("cache.lan"), 8080);
    const QNetworkProxy socks(QNetworkProxy::Socks5Proxy, QStringLiteral("socks.lan"), 1080);
    const QNetworkProxy none(QNetworkProxy::NoProxy);
    const QNetworkProxy ftp(QNetworkProxy::FtpCachingProxy, QStringLiteral("ftp.lan"), 21);
    // libcurl forwards plain http to an HTTP proxy and tunnels https through it by itself, so
    // the answer is the proxy alone, and how libcurl is told about it.
    struct Case {
        const char *url;
        QList<QNetworkProxy> proxies;
        QByteArray curlProxy; // empty: no proxy
    };
    const Case cases[] = {
        {"http://api.example/v1", {}, {}},
        {"http://api.example/v1", {none, http}, {}},
        {"http://api.example/v1", {http}, "http://proxy.lan:3128"},
        {"http://api.example/v1", {ftp, caching}, "http://cache.lan:8080"},
        {"https://api.example/v1", {http}, "http://proxy.lan:3128"},
        {"https://api.example/v1", {caching}, "http://cache.lan:8080"},
        {"https://api.example/v1", {socks}, "socks5h://socks.lan:1080"},
        {"http://api.example/v1", {socks}, "socks5h://socks.lan:1080"},
        {"http://127.0.0.1:8080/v1", {http}, {}},
        {"http://[::1]:8080/v1", {http}, {}},
        {"https://LOCALHOST/v1", {socks}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url) + " via " + std::to_string(c.proxies.size()));
        const std::optional<QNetworkProxy> proxy = proxyFor(QUrl(QString::fromLatin1(c.url)), c.proxies);
        EXPECT_EQ(proxy ? curlProxyAddress(*proxy) : QByteArray(), c.curlProxy);
    }
    const QNetworkProxy v6(QNetworkProxy::HttpProxy, QStringLiteral("::1"), 3128);
    EXPECT_EQ(curlProxyAddress(v6), "http://[::1]:3128");
}

TEST(HttpProxy, TheEnvironmentNamesTheProxyInEitherCase)
{
    using Environment = QMap<QByteArray, QByteArray>;
    struct Case {
        const char *name;
        const char *url;
        Environment environment;
        QString host; // empty: no proxy; "-": the environment names none, the desktop decides
        quint16 port = 0;
        QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
        QString user = {};
        QString password = {};
    };
    const Case cases[] = {
        {"https_proxy", "https://api.example.com/v1", {{"https_proxy", "http://p1.lan:3128"}}, "p1.lan", 3128},
        {"HTTPS_PROXY without a scheme", "https://api.example.com/v1", {{"HTTPS_PROXY", "p2.lan:8080"}}, "p2.lan", 8080},
        {"lower case first", "https://api.example.com/v1",
         {{"https_proxy", "http://lower.lan:1"}, {"HTTPS_PROXY", "http://upper.lan:2"}}, "lower.lan", 1},
        {"an empty lower-case one", "http://api.example.com/v1",
         {{"http_proxy", ""}, {"HTTP_PROXY", "http://upper.lan:3"}}, "upper.lan", 3},
        {"HTTP_PROXY with a login", "http://api.example.com/v1",
         {{"HTTP_PROXY", "http://u%20ser:p%40ss@p3.lan:3128"}}, "p3.lan", 3128, QNetworkProxy::HttpProxy,
         QStringLiteral("u ser"), QStringLiteral("p@ss")},
        {"no port", "http://api.example.com/v1", {{"http_proxy", "http://p4.lan"}}, "p4.lan", 1080},
        {"only for the other scheme", "http://api.example.com/v1", {{"https_proxy", "http://p1.lan:3128"}}, "-"},
        {"ALL_PROXY, SOCKS5", "http://api.example.com/v1", {{"ALL_PROXY", "socks5h://s.lan:1080"}}, "s.lan", 1080,
         QNetworkProxy::Socks5Proxy},
        {"nothing set", "https://api.example.com/v1", {{"no_proxy", "example.com"}}, "-"},
        {"no_proxy: a domain and its subdomains", "https://api.example.com/v1",
         {{"https_proxy", "p1.lan:3128"}, {"no_proxy", "other.org, example.com"}}, ""},
        {"NO_PROXY: a leading dot", "https://example.com/v1",
         {{"https_proxy", "p1.lan:3128"}, {"NO_PROXY", ".example.com"}}, ""},
        {"no_proxy: with a port", "https://example.com/v1",
         {{"https_proxy", "p1.lan:3128"}, {"no_proxy", "example.com:8443"}}, ""},
        {"no_proxy: everything", "https://api.example.com/v1", {{"https_proxy", "p1.lan:3128"}, {"no_proxy", "*"}},
         ""},
        {"no_proxy: an address range", "http://10.1.2.3/v1", {{"http_proxy", "p1.lan:3128"}, {"no_proxy", "10.0.0.0/8"}},
         ""},
        {"no_proxy: a name that only ends alike", "https://notexample.com/v1",
         {{"https_proxy", "p1.lan:3128"}, {"no_proxy", "example.com"}}, "p1.lan", 3128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EnvironmentReader read = [&c](const char *name) { return c.environment.value(name); };
        const auto proxies = environmentProxies(QUrl(QString::fromLatin1(c.url)), read);
        if (c.host == QLatin1String("-")) {
            EXPECT_FALSE(proxies);
            continue;
        }
        ASSERT_TRUE(proxies);
        const std::optional<QNetworkProxy> proxy = proxyFor(QUrl(QString::fromLatin1(c.url)), *proxies);
        EXPECT_EQ(proxy ? proxy->hostName() : QString(), c.host);
        if (!proxy)
            continue;
        EXPECT_EQ(proxy->port(), c.port);
        EXPECT_EQ(proxy->type(), c.type);
        EXPECT_EQ(proxy->user(), c.user);
        EXPECT_EQ(proxy->password(), c.password);
    }
}

TEST(HttpProxy, PlainHttpGoesToTheProxyWithTheWholeUrl)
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
    // The login goes out once the proxy asks for it, in the scheme it names.
    proxy.route("GET", "http://api.example.test/v1/models?page=2", [](const RecordedRequest &request) {
        if (request.header("Proxy-Authorization") != "Basic dXNlcjpwdw==")
            return ScriptedResponse::text(407, "login").withHeader("Proxy-Authenticate", "Basic realm=\"lan\"");
        return ScriptedResponse::json(200, "[]");
    });
    proxy.route("CONNECT", "api.example.test:443", ScriptedResponse::text(403, "no tunnels here"));

    const HttpOutcome forwarded =
        await(runExchange(transport, getRequest(QUrl(QStringLiteral("http://api.example.test/v1/models?page=2")))));
    EXPECT_EQ(forwarded.failure, std::nullopt);
    EXPECT_EQ(forwarded.body, "[]");
    ASSERT_EQ(proxy.requestCount(), 2);
    EXPECT_FALSE(proxy.request(0).hasHeader("Proxy-Authorization"));
    const RecordedRequest request = proxy.lastRequest();
    EXPECT_EQ(request.target, "http://api.example.test/v1/models?page=2");
    EXPECT_EQ(request.header("Host"), "api.example.test");
    EXPECT_EQ(request.header("Proxy-Authorization"), "Basic dXNlcjpwdw==");

    // https asks the proxy for a tunnel; this one refuses, and the failure says it was the proxy.
    const HttpOutcome tunnelled =
        await(runExchange(transport, getRequest(QUrl(QStringLiteral("https://api.example.test/v1/models")))));
    ASSERT_EQ(proxy.requestCount(), 3);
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
    EXPECT_EQ(await(runExchange(transport, getRequest(direct.url("/here")))).body, "direct");
    EXPECT_EQ(asked.size(), askedBefore);
}

// An HTTP proxy that only tunnels, and only for user:pw (Basic): a CONNECT without that login is
// answered 407 on a connection that stays open for the next try; with it, the tunnel leads to
// 127.0.0.1 at the port asked for, whatever the host name.
class TunnellingProxy : public LoopbackTcpServer {
public:
    QList<QByteArray> heads; // every CONNECT request head, as it came
    int tunnels = 0;

private:
    void serve(QTcpSocket *client) override
    {
        auto received = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, this, [this, client, received] {
            received->append(client->readAll());
            const qsizetype end = received->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = received->left(end + 4);
            received->remove(0, end + 4);
            heads.append(head);
            if (!head.contains("\r\nProxy-Authorization: Basic dXNlcjpwdw==\r\n")) {
                client->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"lan\"\r\n"
                              "Content-Length: 0\r\n\r\n");
                return;
            }
            const quint16 port = quint16(head.split(' ').value(1).split(':').value(1).toUInt());
            client->disconnect(this);
            tunnel(client, port);
        });
    }

    void tunnel(QTcpSocket *client, quint16 port)
    {
        ++tunnels;
        auto *server = new QTcpSocket(client);
        connect(server, &QTcpSocket::connected, client, [client] {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        });
        connect(client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
        connect(server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
        connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
        connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        server->connectToHost(QHostAddress::LocalHost, port);
    }
};

// The default transport takes the proxy from HTTPS_PROXY, login included, and tunnels through
// it after the proxy asked for the login; the server's TLS is checked end to end, for the name
// asked for, and the login never reaches the server.
TEST(HttpProxy, HttpsTunnelsThroughAProxyThatAsksForALogin)
{
    TrustTestCa trust;
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listenTls());
    server.route("GET", "/v1/models", ScriptedResponse::json(200, R"(["m"])"));
    TunnellingProxy proxy;
    ASSERT_TRUE(proxy.listen());
    const QByteArray address = "127.0.0.1:" + QByteArray::number(proxy.port());
    ScopedEnv lower("https_proxy", "");
    ScopedEnv upper("HTTPS_PROXY", "http://user:pw@" + address);
    const QUrl url(QStringLiteral("https://api.example.test:%1/v1/models").arg(server.port()));

    const HttpOutcome got = await(runExchange(HttpStreamTransport(), getRequest(url)));
    EXPECT_EQ(got.failure, std::nullopt);
    EXPECT_EQ(got.body, R"(["m"])");
    ASSERT_EQ(proxy.heads.size(), 2);
    EXPECT_TRUE(proxy.heads[0].startsWith("CONNECT api.example.test:" + QByteArray::number(server.port()) + " HTTP/1.1\r\n"))
        << proxy.heads[0].toStdString();
    EXPECT_FALSE(proxy.heads[0].contains("Proxy-Authorization"));
    EXPECT_EQ(proxy.tunnels, 1);
    EXPECT_FALSE(server.lastRequest().hasHeader("Proxy-Authorization"));
    EXPECT_EQ(server.lastRequest().header("Host"), "api.example.test:" + QByteArray::number(server.port()));

    // A wrong login: the proxy keeps refusing, and the failure says it was the proxy.
    ScopedEnv wrong("HTTPS_PROXY", "http://user:nope@" + address);
    const HttpOutcome refused = await(runExchange(HttpStreamTransport(), getRequest(url)));
    ASSERT_TRUE(refused.failure);
    EXPECT_TRUE(refused.failure->startsWith(QStringLiteral("SocketException: Proxy error: ")))
        << refused.failure->toStdString();
    EXPECT_EQ(proxy.tunnels, 1);
}

} // namespace
