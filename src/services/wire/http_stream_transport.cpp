#include "services/wire/http_stream_transport.h"

#include "services/wire/http_errors.h"
#include "utils/exceptions.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkProxyFactory>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <cstring>

namespace zolvi {

namespace {

using Clock = std::chrono::steady_clock;

// Limits on what a server may send before its body.
constexpr qsizetype kMaxHeaderLine = 64 * 1024;  // one status, header, chunk-size or trailer line
constexpr qsizetype kMaxHeaderBlock = 256 * 1024; // the status line and all headers together
constexpr int kMaxRedirects = 5;
// Bytes the socket holds for a reader that is slower than the network.
constexpr qint64 kSocketBuffer = 4 * 1024 * 1024;
// The most one read() hands out at once.
constexpr qsizetype kReadSlice = 256 * 1024;

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray firstValue(const HttpHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers)
        if (sameName(key, name))
            return value;
    return {};
}

bool isLoopbackHost(QString host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool isHttps(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

int portOf(const QUrl &url)
{
    return url.port(isHttps(url) ? 443 : 80);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

QString seconds(std::chrono::milliseconds limit)
{
    return QString::number(double(limit.count()) / 1000.0) + QStringLiteral(" s");
}

// RFC 9110 token characters: what a method or a header name may hold.
bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || std::strchr("\"(),/:;<=>?@[\\]{}", c))
            return false;
    }
    return true;
}

bool isHeaderValue(QByteArrayView text)
{
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

// The bytes between `from` and the end of the line, without its CR.
QByteArrayView lineAt(const QByteArray &data, qsizetype from, qsizetype newline)
{
    qsizetype end = newline;
    if (end > from && data[end - 1] == '\r')
        --end;
    return QByteArrayView(data.constData() + from, end - from);
}

HttpException malformed(const char *what)
{
    return HttpException(QString::fromLatin1(what));
}

// A Content-Length value: digits only, no overflow.
std::optional<qint64> parseLength(QByteArrayView text)
{
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

QList<QNetworkProxy> systemProxies(const QNetworkProxyQuery &query)
{
    return QNetworkProxyFactory::systemProxyForQuery(query);
}

// The body of a chunked answer, decoded in place: chunk sizes, extensions, the CRLFs after the
// data and the trailers are cut out of the very buffer that holds them, so the data of every
// chunk that arrived comes out as one array without a copy of its own.
class ChunkedDecoder {
public:
    enum class Result { More, Done, Invalid };

    // Decodes `data` in place; it keeps the data bytes only. Bytes after the last chunk's
    // trailers are dropped.
    Result decode(QByteArray &data)
    {
        char *const base = data.data();
        const qsizetype size = data.size();
        qsizetype in = 0;
        qsizetype out = 0;
        while (in < size) {
            switch (m_state) {
            case State::Data: {
                const qsizetype n = qsizetype(std::min<qint64>(m_remaining, size - in));
                if (out != in)
                    std::memmove(base + out, base + in, size_t(n));
                in += n;
                out += n;
                m_remaining -= n;
                if (m_remaining == 0)
                    m_state = State::DataEnd;
                break;
            }
            case State::DataEnd:
                if (base[in] == '\r' && !m_sawCr) {
                    m_sawCr = true;
                    ++in;
                    break;
                }
                if (base[in] != '\n')
                    return fail(data, out);
                m_sawCr = false;
                ++in;
                m_state = State::Size;
                break;
            case State::Size:
            case State::Trailer: {
                const char *newline = static_cast<const char *>(std::memchr(base + in, '\n', size_t(size - in)));
                if (!newline) {
                    if (m_line.size() + (size - in) > kMaxHeaderLine)
                        return fail(data, out);
                    m_line.append(base + in, size - in);
                    in = size;
                    break;
                }
                const qsizetype at = newline - base;
                QByteArrayView line;
                if (m_line.isEmpty()) {
                    line = lineAt(data, in, at);
                } else {
                    if (m_line.size() + (at - in) > kMaxHeaderLine)
                        return fail(data, out);
                    m_line.append(base + in, at - in);
                    line = m_line;
                    if (line.endsWith('\r'))
                        line.chop(1);
                }
                in = at + 1;
                const bool ok = m_state == State::Size ? takeSizeLine(line) : takeTrailerLine(line);
                m_line.clear();
                if (!ok)
                    return fail(data, out);
                if (m_state == State::Done) {
                    data.truncate(out);
                    return Result::Done;
                }
                break;
            }
            case State::Done:
                in = size;
                break;
            }
        }
        data.truncate(out);
        return m_state == State::Done ? Result::Done : Result::More;
    }

private:
    enum class State { Size, Data, DataEnd, Trailer, Done };

    // The data decoded before the fault stays.
    Result fail(QByteArray &data, qsizetype decoded)
    {
        data.truncate(decoded);
        return Result::Invalid;
    }

    // "1a2f", "1a2f;name=value", "1a2f ; name": hex digits, then extensions that mean nothing here.
    bool takeSizeLine(QByteArrayView line)
    {
        const qsizetype semicolon = line.indexOf(';');
        const QByteArrayView digits = (semicolon < 0 ? line : line.first(semicolon)).trimmed();
        if (digits.isEmpty() || digits.size() > 15)
            return false;
        qint64 value = 0;
        for (char c : digits) {
            int digit = 0;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            value = value * 16 + digit;
        }
        m_remaining = value;
        m_state = value == 0 ? State::Trailer : State::Data;
        return true;
    }

    // Trailer fields are read past and dropped; an empty line ends the body.
    bool takeTrailerLine(QByteArrayView line)
    {
        if (line.isEmpty()) {
            m_state = State::Done;
            return true;
        }
        m_trailerBytes += line.size();
        return m_trailerBytes <= kMaxHeaderBlock;
    }

    State m_state = State::Size;
    qint64 m_remaining = 0;
    bool m_sawCr = false;
    QByteArray m_line; // a size or trailer line that has not ended yet
    qsizetype m_trailerBytes = 0;
};

} // namespace

HttpRoute routeFor(const QUrl &url, const QList<QNetworkProxy> &proxies)
{
    HttpRoute route;
    if (isLoopbackHost(url.host()))
        return route;
    for (const QNetworkProxy &proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return route;
        case QNetworkProxy::Socks5Proxy:
            route.socketProxy = proxy;
            return route;
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            if (isHttps(url))
                route.socketProxy = QNetworkProxy(QNetworkProxy::HttpProxy, proxy.hostName(), proxy.port(),
                                                  proxy.user(), proxy.password());
            else
                route.forwardProxy = proxy;
            return route;
        case QNetworkProxy::FtpCachingProxy:
            break; // of no use for HTTP; try the next one
        }
    }
    return route;
}

// One exchange: the socket, the parsing of the answer, the time limits and the coroutine waiting
// on it. Lives on the thread of the transport. The stream detaches from it when it goes and it
// deletes itself later, so no object is deleted inside one of its own signals.
class HttpExchange : public QObject {
public:
    enum class Waiting { Headers, Body };

    HttpExchange(HttpRequest request, ProxyLookup lookup)
        : m_request(std::move(request))
        , m_lookup(std::move(lookup))
        , m_url(m_request.url)
    {
        const auto now = Clock::now();
        m_lastByte = now;
        const HttpTimeouts &t = m_request.timeouts;
        if (t.response)
            m_responseDeadline = now + *t.response;
        if (t.total)
            m_totalDeadline = now + *t.total;
        m_clock.setSingleShot(true);
        m_clock.setTimerType(Qt::PreciseTimer);
        connect(&m_clock, &QTimer::timeout, this, [this] { checkTimeLimits(); });
        scheduleClock();

        if (m_request.abortTrigger)
            connect(m_request.abortTrigger.get(), &AbortSignal::triggered, this,
                    [this] { fail(std::make_exception_ptr(RequestAbortedException())); });
    }

    // Throws ArgumentError for a method or header field that cannot go on the wire as given.
    static void checkRequest(const HttpRequest &request)
    {
        if (!isToken(request.method))
            throw ArgumentError(QStringLiteral("The request method is not a valid HTTP method"));
        for (const auto &[name, value] : request.headers)
            if (!isToken(name) || !isHeaderValue(value))
                throw ArgumentError(QStringLiteral("The request header '%1' cannot be sent").arg(QString::fromLatin1(name)));
    }

    void start() { connectHop(); }

    // The stream is gone: stop the exchange and go.
    void detach()
    {
        m_waiter = nullptr;
        m_drained = true; // a late abort or time limit has nothing left to stop
        m_clock.stop();
        closeSocket();
        deleteLater();
    }

    bool ready(Waiting what) const
    {
        if (m_failure || m_endError || m_bodyDone || m_peerClosed)
            return true;
        if (what == Waiting::Headers)
            return m_headersIn;
        return !m_pending.isEmpty() || (m_socket && m_socket->bytesAvailable() > 0);
    }

    struct Wait {
        HttpExchange *exchange;
        Waiting what;
        bool await_ready() const noexcept { return exchange->ready(what); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { exchange->m_waiter = handle; }
        void await_resume() const noexcept {}
    };
    Wait wait(Waiting what) { return Wait{this, what}; }

    const std::exception_ptr &failure() const { return m_failure; }
    const std::exception_ptr &endError() const { return m_endError; }
    bool headersIn() const { return m_headersIn; }
    bool bodyDone() const { return m_bodyDone; }
    bool endedCleanly() const { return m_bodyDone && !m_failure && !m_endError; }
    int statusCode() const { return m_status; }
    const QByteArray &reasonPhrase() const { return m_reason; }
    const HttpHeaders &headers() const { return m_headers; }

    // Everything the server sent has been handed out: a late abort has nothing left to stop.
    void markDrained() { m_drained = true; }

    // The body bytes that have arrived since the last call, framing removed. Marks the body
    // ended when its end was in them or the connection is gone.
    QByteArray takeBody()
    {
        if (m_bodyDone)
            return {};
        QByteArray data;
        if (!m_pending.isEmpty()) {
            data = std::exchange(m_pending, QByteArray());
            decodeBody(data);
        } else if (!m_peerClosed && m_socket && m_socket->bytesAvailable() > 0) {
            readSocket();
            decodeBody(m_readBuffer);
            data = m_readBuffer;
        }
        if (!m_bodyDone && m_peerClosed && m_pending.isEmpty()) {
            m_bodyDone = true;
            if (m_framing != Framing::UntilClose && !m_endError)
                m_endError = std::make_exception_ptr(HttpException(QStringLiteral("Connection closed while receiving data")));
        }
        if (m_bodyDone) {
            m_clock.stop();
            closeSocket();
        }
        return data;
    }

private:
    enum class Framing { None, Length, Chunked, UntilClose };

    // ---- connecting and sending

    void connectHop()
    {
        const bool loopback = isLoopbackHost(m_url.host());
        const HttpRoute route =
            routeFor(m_url, loopback ? QList<QNetworkProxy>{} : m_lookup(QNetworkProxyQuery(m_url)));
        m_forwardProxy = route.forwardProxy;
        m_viaProxy = route.forwardProxy || route.socketProxy.type() != QNetworkProxy::NoProxy;
        m_requestBytes = buildRequest();

        const QString host = m_url.host(QUrl::FullyEncoded);
        if (isHttps(m_url)) {
            auto *ssl = new QSslSocket(this);
            ssl->setPeerVerifyMode(QSslSocket::VerifyPeer);
            connect(ssl, &QSslSocket::encrypted, this, [this] { sendRequest(); });
            connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) { m_sslErrors = errors; });
            m_socket = ssl;
        } else {
            m_socket = new QTcpSocket(this);
            connect(m_socket, &QTcpSocket::connected, this, [this] { sendRequest(); });
        }
        m_socket->setProxy(route.socketProxy);
        m_socket->setReadBufferSize(kSocketBuffer);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { onPeerClosed(); });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) { onError(error); });

        if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
            ssl->connectToHostEncrypted(host, quint16(portOf(m_url)));
        else if (m_forwardProxy)
            m_socket->connectToHost(m_forwardProxy->hostName(), m_forwardProxy->port());
        else
            m_socket->connectToHost(host, quint16(portOf(m_url)));
    }

    QByteArray buildRequest() const
    {
        QByteArray target;
        if (m_forwardProxy) {
            QUrl absolute = m_url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
            if (absolute.path().isEmpty())
                absolute.setPath(QStringLiteral("/"));
            target = absolute.toEncoded();
        } else {
            target = m_url.path(QUrl::FullyEncoded).toLatin1();
            if (target.isEmpty())
                target = "/";
            if (m_url.hasQuery())
                target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
        }
        QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':'))
            host = '[' + host + ']';
        if (m_url.port() != -1 && m_url.port() != (isHttps(m_url) ? 443 : 80))
            host += ':' + QByteArray::number(m_url.port());

        QByteArray bytes;
        bytes.reserve(256 + target.size() + m_request.body.size());
        bytes += m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        bool userAgent = false;
        for (const auto &[name, value] : m_request.headers) {
            // The framing of the message is ours to write.
            if (sameName(name, "Host") || sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding")
                || sameName(name, "Connection") || sameName(name, "Proxy-Authorization"))
                continue;
            userAgent = userAgent || sameName(name, "User-Agent");
            bytes += name + ": " + value + "\r\n";
        }
        if (!userAgent)
            bytes += "User-Agent: Mozilla/5.0\r\n";
        if (!m_request.body.isEmpty() || m_request.method == "POST" || m_request.method == "PUT"
            || m_request.method == "PATCH")
            bytes += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
        if (m_forwardProxy && !m_forwardProxy->user().isEmpty())
            bytes += "Proxy-Authorization: Basic "
                + (m_forwardProxy->user() + QLatin1Char(':') + m_forwardProxy->password()).toUtf8().toBase64() + "\r\n";
        bytes += "Connection: close\r\n\r\n";
        bytes += m_request.body;
        return bytes;
    }

    void sendRequest()
    {
        m_socket->write(std::exchange(m_requestBytes, QByteArray()));
    }

    // ---- socket events

    void onReadyRead()
    {
        m_lastByte = Clock::now();
        if (m_phase == Phase::Head)
            readHead(m_socket->readAll());
        else
            wake();
    }

    void onPeerClosed()
    {
        if (m_peerClosed || !m_socket)
            return;
        // What the socket still holds is read now; the socket is not touched again.
        QTcpSocket *const socket = m_socket;
        const QByteArray rest = socket->bytesAvailable() > 0 ? socket->readAll() : QByteArray();
        if (m_phase == Phase::Head) {
            if (!rest.isEmpty())
                readHead(rest);
            if (m_socket != socket) // the answer was a redirect: a new connection is on its way
                return;
            if (m_phase == Phase::Head) {
                if (!m_endError)
                    m_endError = std::make_exception_ptr(
                        HttpException(QStringLiteral("Connection closed before full header was received")));
                m_phase = Phase::Over;
            }
        } else if (m_phase == Phase::Body) {
            m_pending.append(rest);
        }
        m_peerClosed = true;
        m_clock.stop();
        wake();
    }

    void onError(QAbstractSocket::SocketError error)
    {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return onPeerClosed();
        if (m_peerClosed || !m_socket)
            return;
        if (!m_endError)
            m_endError = socketFailure(error);
        if (m_phase == Phase::Body && m_socket->bytesAvailable() > 0)
            m_pending.append(m_socket->readAll()); // handed out before the failure
        if (m_phase != Phase::Body)
            m_phase = Phase::Over;
        m_peerClosed = true;
        m_clock.stop();
        closeSocket();
        wake();
    }

    std::exception_ptr socketFailure(QAbstractSocket::SocketError error) const
    {
        const QString detail = redactUrl(m_socket->errorString(), m_url);
        switch (error) {
        case QAbstractSocket::HostNotFoundError:
            return std::make_exception_ptr(SocketException(
                QStringLiteral("Failed host lookup: '") + (m_forwardProxy ? m_forwardProxy->hostName() : m_url.host())
                + QLatin1Char('\'')));
        case QAbstractSocket::ConnectionRefusedError:
            if (m_viaProxy)
                return std::make_exception_ptr(SocketException(QStringLiteral("Proxy error: ") + detail));
            return std::make_exception_ptr(SocketException(QStringLiteral("Connection refused")));
        case QAbstractSocket::SocketTimeoutError:
            return std::make_exception_ptr(TimeoutException(QStringLiteral("The connection timed out")));
        case QAbstractSocket::NetworkError:
            return std::make_exception_ptr(SocketException(detail));
        case QAbstractSocket::SocketAccessError: // how Qt reports a proxy that refused a tunnel
            if (m_viaProxy)
                return std::make_exception_ptr(SocketException(QStringLiteral("Proxy error: ") + detail));
            return std::make_exception_ptr(HttpException(detail));
        case QAbstractSocket::ProxyAuthenticationRequiredError:
        case QAbstractSocket::ProxyConnectionRefusedError:
        case QAbstractSocket::ProxyConnectionClosedError:
        case QAbstractSocket::ProxyConnectionTimeoutError:
        case QAbstractSocket::ProxyNotFoundError:
        case QAbstractSocket::ProxyProtocolError:
            return std::make_exception_ptr(SocketException(QStringLiteral("Proxy error: ") + detail));
        case QAbstractSocket::SslHandshakeFailedError: {
            QStringList reasons;
            for (const QSslError &e : m_sslErrors)
                reasons.append(e.errorString());
            const QString why = reasons.isEmpty() ? detail : redactUrl(reasons.join(QStringLiteral("; ")), m_url);
            return std::make_exception_ptr(HttpException(QStringLiteral("TLS handshake failed: ") + why));
        }
        default:
            return std::make_exception_ptr(HttpException(detail));
        }
    }

    // ---- the status line and the headers

    void readHead(const QByteArray &bytes)
    {
        m_head.append(bytes);
        // What cannot become a status line fails now, not when a line end or the close comes.
        if (m_status == 0 && m_headAt == 0) {
            const qsizetype n = std::min<qsizetype>(m_head.size(), 7);
            if (QByteArrayView(m_head).first(n) != QByteArrayView("HTTP/1.").first(n))
                return headFailed(malformed("Invalid HTTP status line"));
        }
        while (m_phase == Phase::Head) {
            const qsizetype newline = m_head.indexOf('\n', m_headAt);
            if (newline < 0) {
                if (m_head.size() - m_headAt > kMaxHeaderLine)
                    return headFailed(malformed("HTTP header line too long"));
                if (m_head.size() > kMaxHeaderBlock)
                    return headFailed(malformed("HTTP header block too large"));
                return;
            }
            if (newline - m_headAt > kMaxHeaderLine)
                return headFailed(malformed("HTTP header line too long"));
            if (newline >= kMaxHeaderBlock)
                return headFailed(malformed("HTTP header block too large"));
            const QByteArrayView line = lineAt(m_head, m_headAt, newline);
            m_headAt = newline + 1;
            if (m_status == 0) {
                if (!takeStatusLine(line))
                    return headFailed(malformed("Invalid HTTP status line"));
            } else if (!line.isEmpty()) {
                if (!takeHeaderLine(line))
                    return headFailed(malformed("Invalid HTTP header line"));
            } else {
                headEnded();
            }
        }
    }

    // "HTTP/1.1 200 OK", "HTTP/1.0 404", "HTTP/1.1 200 "
    bool takeStatusLine(QByteArrayView line)
    {
        if (line.size() < 12 || !line.startsWith("HTTP/1.") || line[7] < '0' || line[7] > '9' || line[8] != ' ')
            return false;
        const QByteArrayView code = line.sliced(9, 3);
        if (code[0] < '1' || code[0] > '9' || code[1] < '0' || code[1] > '9' || code[2] < '0' || code[2] > '9')
            return false;
        if (line.size() > 12 && line[12] != ' ')
            return false;
        m_status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        m_reason = line.size() > 13 ? line.sliced(13).trimmed().toByteArray() : QByteArray();
        m_http10 = line[7] == '0';
        return true;
    }

    bool takeHeaderLine(QByteArrayView line)
    {
        if (line[0] == ' ' || line[0] == '\t') { // an old-style continuation of the previous field
            if (m_headers.isEmpty())
                return false;
            m_headers.last().second += ' ' + line.trimmed().toByteArray();
            return true;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.first(colon)))
            return false;
        m_headers.append({line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
        return true;
    }

    void headFailed(HttpException failure)
    {
        m_endError = std::make_exception_ptr(std::move(failure));
        m_phase = Phase::Over;
        m_peerClosed = true;
        m_clock.stop();
        closeSocket();
        wake();
    }

    void headEnded()
    {
        QByteArray rest = m_head.sliced(m_headAt);
        if (m_status >= 100 && m_status < 200 && m_status != 101) {
            // An interim answer (100 Continue, 103 Early Hints): the real one follows.
            resetHead();
            m_head = std::move(rest); // read on by the loop in readHead
            return;
        }
        if (m_status == 101)
            return headFailed(malformed("Unexpected protocol switch"));

        if (!chooseFraming())
            return headFailed(malformed("Invalid Content-Length"));
        if (followRedirect())
            return;
        if (m_phase == Phase::Over)
            return;

        m_phase = Phase::Body;
        m_headersIn = true;
        m_head.clear();
        m_pending = std::move(rest);
        if (m_framing == Framing::None) {
            m_bodyDone = true;
            m_pending.clear();
            m_clock.stop();
            closeSocket();
        }
        scheduleClock();
        wake();
    }

    bool chooseFraming()
    {
        if (m_request.method == "HEAD" || m_status == 204 || m_status == 304) {
            m_framing = Framing::None;
            return true;
        }
        QByteArray transferCoding;
        std::optional<qint64> length;
        for (const auto &[name, value] : m_headers) {
            if (sameName(name, "Transfer-Encoding")) {
                transferCoding = value.trimmed().toLower();
            } else if (sameName(name, "Content-Length")) {
                // "12, 12" and repeated fields of one value are the same length.
                for (const QByteArray &part : value.split(',')) {
                    const auto parsed = parseLength(part);
                    if (!parsed || (length && *length != *parsed))
                        return false;
                    length = parsed;
                }
            }
        }
        if (!transferCoding.isEmpty() && !m_http10) {
            // Chunked is the last coding when there is one; without it the body runs to the close.
            m_framing = transferCoding.endsWith("chunked") ? Framing::Chunked : Framing::UntilClose;
            return true;
        }
        if (length) {
            m_remaining = *length;
            m_framing = *length == 0 ? Framing::None : Framing::Length;
            return true;
        }
        m_framing = Framing::UntilClose;
        return true;
    }

    // A GET that is answered by a redirect goes on to the new address on a new connection.
    bool followRedirect()
    {
        static const int kRedirects[] = {301, 302, 303, 307, 308};
        if (m_request.method != "GET" || std::find(std::begin(kRedirects), std::end(kRedirects), m_status) == std::end(kRedirects))
            return false;
        const QByteArray location = firstValue(m_headers, "Location");
        if (location.isEmpty())
            return false;
        const QUrl target = m_url.resolved(QUrl(QString::fromUtf8(location)));
        const QString scheme = target.scheme();
        if (!target.isValid() || target.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            headFailed(malformed("Invalid redirect address"));
            return true;
        }
        if (isHttps(m_url) && !isHttps(target)) {
            headFailed(malformed("Redirect from https to http refused"));
            return true;
        }
        if (++m_redirects > kMaxRedirects) {
            headFailed(malformed("Too many redirects"));
            return true;
        }
        // Credentials stay with the origin they were meant for.
        if (!sameOrigin(m_url, target))
            m_request.headers.removeIf([](const auto &field) {
                return sameName(field.first, "Authorization") || sameName(field.first, "Cookie");
            });
        m_url = target;
        closeSocket();
        m_socket->deleteLater();
        m_socket = nullptr;
        m_sslErrors.clear();
        resetHead();
        connectHop();
        return true;
    }

    void resetHead()
    {
        m_head.clear();
        m_headAt = 0;
        m_status = 0;
        m_reason.clear();
        m_headers.clear();
        m_http10 = false;
        m_phase = Phase::Head;
    }

    // ---- the body

    // Reads what the socket holds, up to one slice, into the read buffer. The buffer handed out
    // last time is written over when its reader has let go of it, so a long stream runs through
    // one allocation that stays warm in the cache.
    void readSocket()
    {
        const qsizetype size = qsizetype(std::min<qint64>(m_socket->bytesAvailable(), kReadSlice));
        if (!m_readBuffer.isDetached() || m_readBuffer.capacity() < size) {
            m_readBuffer = QByteArray();
            m_readBuffer.reserve(kReadSlice);
        }
        m_readBuffer.resize(size);
        const qint64 got = m_socket->read(m_readBuffer.data(), size);
        m_readBuffer.resize(qsizetype(std::max<qint64>(got, 0)));
    }

    void decodeBody(QByteArray &data)
    {
        switch (m_framing) {
        case Framing::None:
            data.clear();
            m_bodyDone = true;
            return;
        case Framing::UntilClose:
            return;
        case Framing::Length:
            if (data.size() >= m_remaining) {
                data.truncate(qsizetype(m_remaining));
                m_remaining = 0;
                m_bodyDone = true;
            } else {
                m_remaining -= data.size();
            }
            return;
        case Framing::Chunked:
            switch (m_chunked.decode(data)) {
            case ChunkedDecoder::Result::More:
                return;
            case ChunkedDecoder::Result::Done:
                m_bodyDone = true;
                return;
            case ChunkedDecoder::Result::Invalid:
                m_bodyDone = true;
                if (!m_endError)
                    m_endError = std::make_exception_ptr(malformed("Invalid chunked encoding"));
                return;
            }
        }
    }

    // ---- time limits, checked by one timer set to the nearest deadline

    std::optional<Clock::time_point> idleDeadline() const
    {
        if (!m_request.timeouts.idle)
            return std::nullopt;
        return m_lastByte + *m_request.timeouts.idle;
    }

    void scheduleClock()
    {
        if (m_failure || m_bodyDone || m_peerClosed || m_drained) {
            m_clock.stop();
            return;
        }
        std::optional<Clock::time_point> next;
        auto consider = [&next](std::optional<Clock::time_point> at) {
            if (at && (!next || *at < *next))
                next = at;
        };
        if (!m_headersIn)
            consider(m_responseDeadline);
        consider(m_totalDeadline);
        consider(idleDeadline());
        if (!next)
            return;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        m_clock.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
    }

    void checkTimeLimits()
    {
        const auto now = Clock::now();
        const HttpTimeouts &t = m_request.timeouts;
        if (!m_headersIn && m_responseDeadline && now >= *m_responseDeadline)
            return fail(std::make_exception_ptr(
                TimeoutException(QStringLiteral("No response from the server within ") + seconds(*t.response))));
        if (m_totalDeadline && now >= *m_totalDeadline)
            return fail(std::make_exception_ptr(
                TimeoutException(QStringLiteral("The request did not complete within ") + seconds(*t.total))));
        // Bytes that wait for a slow reader count as fresh: the server is not the one idling.
        if (!m_pending.isEmpty() || (m_socket && m_socket->bytesAvailable() > 0))
            m_lastByte = now;
        if (auto idle = idleDeadline(); idle && now >= *idle)
            return fail(std::make_exception_ptr(
                TimeoutException(QStringLiteral("No data from the server for ") + seconds(*t.idle))));
        scheduleClock();
    }

    // ---- ending

    void fail(std::exception_ptr failure)
    {
        if (m_failure || m_drained)
            return;
        m_failure = std::move(failure);
        m_clock.stop();
        closeSocket();
        wake();
    }

    // Stops all traffic on the socket; the socket itself goes with the exchange.
    void closeSocket()
    {
        if (!m_socket)
            return;
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }

    // Resumes the waiting coroutine from the event loop, never from inside a socket signal: the
    // code that runs next may delete the stream.
    void wake()
    {
        if (!m_waiter || m_wakePosted)
            return;
        m_wakePosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_wakePosted = false;
                if (auto handle = std::exchange(m_waiter, nullptr))
                    handle.resume();
            },
            Qt::QueuedConnection);
    }

    enum class Phase { Head, Body, Over }; // Head from the start, while connecting too

    HttpRequest m_request;
    ProxyLookup m_lookup;
    QUrl m_url; // of the current hop
    std::optional<QNetworkProxy> m_forwardProxy;
    bool m_viaProxy = false;
    QByteArray m_requestBytes;
    QTcpSocket *m_socket = nullptr;
    QList<QSslError> m_sslErrors;
    int m_redirects = 0;

    Phase m_phase = Phase::Head;
    QByteArray m_head;
    qsizetype m_headAt = 0;
    int m_status = 0;
    QByteArray m_reason;
    HttpHeaders m_headers;
    bool m_http10 = false;

    Framing m_framing = Framing::UntilClose;
    qint64 m_remaining = 0; // of a Content-Length body
    ChunkedDecoder m_chunked;
    QByteArray m_pending; // body bytes read off the socket and not yet decoded
    QByteArray m_readBuffer; // what read() handed out last

    QTimer m_clock;
    Clock::time_point m_lastByte;
    std::optional<Clock::time_point> m_responseDeadline;
    std::optional<Clock::time_point> m_totalDeadline;

    std::coroutine_handle<> m_waiter;
    bool m_wakePosted = false;
    bool m_headersIn = false;
    bool m_bodyDone = false;
    bool m_peerClosed = false;
    bool m_drained = false;
    std::exception_ptr m_failure;  // abort or time limit: thrown at once, unread bytes dropped
    std::exception_ptr m_endError; // a broken connection: thrown after the bytes that arrived
};

QByteArray HttpResponse::header(QByteArrayView name) const
{
    return firstValue(headers, name);
}

HttpStream::HttpStream(HttpExchange *exchange)
    : m_exchange(exchange)
{
}

HttpStream::~HttpStream()
{
    if (m_exchange)
        m_exchange->detach();
}

QByteArray HttpStream::header(QByteArrayView name) const
{
    return firstValue(m_headers, name);
}

QCoro::Task<std::optional<QByteArray>> HttpStream::read()
{
    for (;;) {
        HttpExchange *exchange = m_exchange;
        if (!exchange)
            co_return std::nullopt;
        if (exchange->failure())
            std::rethrow_exception(exchange->failure());
        QByteArray bytes = exchange->takeBody();
        if (!bytes.isEmpty()) {
            m_bytesRead += bytes.size();
            co_return bytes;
        }
        if (exchange->bodyDone()) {
            exchange->markDrained();
            if (exchange->endError())
                std::rethrow_exception(exchange->endError());
            co_return std::nullopt;
        }
        co_await exchange->wait(HttpExchange::Waiting::Body);
    }
}

QCoro::Task<QByteArray> HttpStream::readAll()
{
    QByteArray body;
    while (auto bytes = co_await read())
        body.append(*bytes);
    co_return body;
}

bool HttpStream::endedCleanly() const
{
    return m_exchange && m_exchange->endedCleanly();
}

HttpStreamTransport::HttpStreamTransport()
    : m_proxyLookup(&systemProxies)
{
}

HttpStreamTransport::HttpStreamTransport(ProxyLookup lookup)
    : m_proxyLookup(lookup ? std::move(lookup) : ProxyLookup(&systemProxies))
{
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStreamTransport::open(HttpRequest request) const
{
    // Nothing of `this` is used after the first suspension: the transport may be gone by then.
    if (request.abortTrigger && request.abortTrigger->isTriggered())
        throw RequestAbortedException();
    const QString scheme = request.url.scheme();
    if (!request.url.isValid() || request.url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw ArgumentError(QStringLiteral("The request address is not a valid http or https URL"));
    HttpExchange::checkRequest(request);

    auto *exchange = new HttpExchange(std::move(request), m_proxyLookup);
    std::unique_ptr<HttpStream> stream(new HttpStream(exchange));
    exchange->start();
    co_await exchange->wait(HttpExchange::Waiting::Headers);

    if (exchange->failure())
        std::rethrow_exception(exchange->failure());
    if (!exchange->headersIn()) {
        if (exchange->endError())
            std::rethrow_exception(exchange->endError());
        throw HttpException(QStringLiteral("Connection closed before full header was received"));
    }
    stream->m_statusCode = exchange->statusCode();
    stream->m_reasonPhrase = exchange->reasonPhrase();
    stream->m_headers = exchange->headers();
    co_return stream;
}

QCoro::Task<HttpResponse> HttpStreamTransport::fetch(HttpRequest request) const
{
    auto stream = co_await open(std::move(request));
    HttpResponse response;
    response.body = co_await stream->readAll();
    response.statusCode = stream->statusCode();
    response.reasonPhrase = stream->reasonPhrase();
    response.headers = stream->headers();
    response.endedCleanly = stream->endedCleanly();
    co_return response;
}

QString redactUrl(QString text, const QUrl &url)
{
    const QUrl safe = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    const QString safeText = safe.toString();
    for (const QString &form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()}) {
        if (!form.isEmpty() && form != safeText)
            text.replace(form, safeText);
    }
    // Whatever still quotes the query or the password (a URL reworded by the message) goes too.
    for (const QString &secret : {url.query(QUrl::FullyEncoded), url.query(QUrl::FullyDecoded),
                                  url.password(QUrl::FullyEncoded), url.password(QUrl::FullyDecoded)}) {
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("<redacted>"));
    }
    return text;
}

} // namespace zolvi
