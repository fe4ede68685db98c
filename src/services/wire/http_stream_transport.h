#pragma once

#include "services/wire/abort_signal.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkProxy>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace zolvi {

// Header fields in the order they go over the wire.
using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// Time limits of one exchange; an absent limit does not apply.
struct HttpTimeouts {
    // From sending until the status line and the headers are in (connect and first byte).
    std::optional<std::chrono::milliseconds> response;
    // The longest time without a byte from the server, from sending until the body has ended.
    std::optional<std::chrono::milliseconds> idle;
    // The whole exchange, from sending until the body has ended.
    std::optional<std::chrono::milliseconds> total;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers; // sent in this order; a POST body needs its Content-Type here
    // Names of further fields that carry a credential (an account's password, a signature).
    // Like Authorization, Cookie, x-api-key, x-goog-api-key and api-key, which are always
    // taken as such, they stay behind when a redirect leads to another origin.
    QList<QByteArray> secretHeaders;

    // Appends a field and marks it secret.
    void addSecretHeader(QByteArray name, QByteArray value)
    {
        secretHeaders.append(name);
        headers.emplaceBack(std::move(name), std::move(value));
    }
    QByteArray body;     // sent byte for byte, so a JSON body keeps the caller's key order
    HttpTimeouts timeouts;
    // When it fires the exchange stops and the pending or next read throws
    // RequestAbortedException; when it has fired already, nothing is sent.
    std::shared_ptr<AbortSignal> abortTrigger;
};

// A whole answer, for requests whose body is read at once.
struct HttpResponse {
    int statusCode = 0;
    QByteArray reasonPhrase;
    HttpHeaders headers;
    QByteArray body;
    bool endedCleanly = false; // see HttpStream::endedCleanly

    bool isSuccess() const { return statusCode >= 200 && statusCode < 300; }
    // The first value of a header, compared without case; empty when absent.
    QByteArray header(QByteArrayView name) const;
};

class HttpExchange;

// An answer whose status and headers are in and whose body is read piece by piece as it
// arrives. An error status (4xx, 5xx) is an answer like any other: its body is read the same
// way. Destroying the stream before the body has ended closes the connection, so the server
// sees the client go away.
//
// Failures (thrown by HttpStreamTransport::open and by read):
//   RequestAbortedException  the abort trigger fired; bytes not yet read are dropped
//   TimeoutException         a time limit ran out
//   SocketException          no connection ("Failed host lookup: '<host>'", "Connection refused")
//   HttpException            the connection broke ("Connection closed while receiving data", ...)
// Their texts never carry the request URL.
class HttpStream {
public:
    ~HttpStream();
    HttpStream(const HttpStream &) = delete;
    HttpStream &operator=(const HttpStream &) = delete;

    int statusCode() const { return m_statusCode; }
    bool isSuccess() const { return m_statusCode >= 200 && m_statusCode < 300; }
    const QByteArray &reasonPhrase() const { return m_reasonPhrase; }
    const HttpHeaders &headers() const { return m_headers; }
    QByteArray header(QByteArrayView name) const;

    // The next bytes of the body, as much as has arrived (up to 256 KiB at a time); none once
    // the body has ended. A connection that broke mid-body gives the bytes that did arrive
    // first, then the failure. Drop the array before the next read(): its buffer is then used
    // again instead of a fresh one.
    QCoro::Task<std::optional<QByteArray>> read();
    // The rest of the body. A body longer than `maxBytes` fails with HttpException "Response
    // body larger than <maxBytes>" as soon as that shows; what lies beyond is never read.
    QCoro::Task<QByteArray> readAll(qsizetype maxBytes);
    // The first `maxBytes` of the rest of the body; what lies beyond is not read.
    QCoro::Task<QByteArray> readUpTo(qsizetype maxBytes);

    // Once read() gave none: whether the body ended as the server meant it to. False when it
    // was cut (a Content-Length not reached, a chunked body without its last chunk, a broken
    // connection). A body that has no length of its own ends when the server closes the
    // connection, so a cut there cannot be seen: a decoder still checks for its format's final
    // event.
    bool endedCleanly() const;
    // Body bytes handed out by read() so far.
    qint64 bytesRead() const { return m_bytesRead; }

private:
    friend class HttpStreamTransport;
    explicit HttpStream(HttpExchange *exchange);
    QCoro::Task<QByteArray> readBounded(qsizetype maxBytes, bool failBeyond);

    QPointer<HttpExchange> m_exchange;
    int m_statusCode = 0;
    QByteArray m_reasonPhrase;
    HttpHeaders m_headers;
    qint64 m_bytesRead = 0;
};

// The most of an error answer's body that a client reads: more than any error message needs.
inline constexpr qsizetype kErrorBodyLimit = 64 * 1024;

// The body of an error answer (status 400 or above), cut at kErrorBodyLimit. The status says
// what matters: a body that breaks off or stalls gives what had arrived. Only an abort is passed
// on (RequestAbortedException).
QCoro::Task<QByteArray> readErrorBody(HttpStream &stream);

// Asks which proxies serve a URL; the first usable one is taken.
using ProxyLookup = std::function<QList<QNetworkProxy>(const QNetworkProxyQuery &)>;

// How a request reaches its server.
struct HttpRoute {
    // Set on the socket: no proxy, a SOCKS5 proxy, or an HTTP proxy that tunnels with CONNECT.
    QNetworkProxy socketProxy{QNetworkProxy::NoProxy};
    // Plain http through an HTTP proxy: the request goes to this proxy with the whole URL as
    // its target.
    std::optional<QNetworkProxy> forwardProxy;
};

// The route for `url` given the proxies named for it. Loopback hosts are always reached
// directly.
HttpRoute routeFor(const QUrl &url, const QList<QNetworkProxy> &proxies);

// Streaming HTTP/1.1 over a socket of its own per exchange (TLS for https, verified against the
// system's CA store and the host name). Loopback addresses are reached without a proxy; other
// hosts through the system's proxy settings. Cookies are neither sent nor kept; no compression
// is asked for. Redirects are followed as RedirectPolicy says (GET only; credential fields stay
// with their origin). TCP keep-alive probes a connection that has been quiet for a minute, so a
// peer that vanished without closing is noticed. Runs on the thread that calls it, which needs
// an event loop.
//
//     HttpStreamTransport transport;
//     auto stream = co_await transport.open(request);   // status and headers are in
//     if (!stream->isSuccess()) { auto body = co_await readErrorBody(*stream); ... }
//     while (auto bytes = co_await stream->read()) { reader.feed(*bytes); ... }
class HttpStreamTransport {
public:
    HttpStreamTransport();
    // Proxies come from `lookup` instead of the system's settings.
    explicit HttpStreamTransport(ProxyLookup lookup);

    // Sends the request and completes once the status line and headers are in.
    QCoro::Task<std::unique_ptr<HttpStream>> open(HttpRequest request) const;
    // Sends the request and reads the whole answer. A body longer than `maxBodyBytes` fails as
    // HttpStream::readAll says, except that of an error answer (status 400 or above), which is
    // cut at kErrorBodyLimit (or `maxBodyBytes`, when smaller) and then not `endedCleanly`.
    QCoro::Task<HttpResponse> fetch(HttpRequest request, qsizetype maxBodyBytes) const;

private:
    ProxyLookup m_proxyLookup;
};

// `text` with the URL's query, fragment and user information cut out wherever the URL
// appears in it (for failure texts that quote a request URL).
QString redactUrl(QString text, const QUrl &url);

} // namespace zolvi
