/*
 * Sends an HTTP/1 request over a Qt socket and hands the answer to coroutines piece by piece.
 * open() creates an exchange, starts it and waits for the headers; read() then pulls decoded body
 * bytes until the end or an error. Socket signals and one timer change the exchange's state and
 * wake the waiting coroutine through the event loop. A redirect swaps the socket inside the same
 * exchange, while the deadlines and the redirect count carry on. The stream must let go of its
 * exchange through detach(), which stops the traffic and deletes it later.
 */
#include "services/wire/http_stream_transport.h"

#include "services/wire/http1_body.h"
#include "services/wire/http1_request.h"
#include "services/wire/http1_response_head.h"
#include "services/wire/http1_syntax.h"
#include "services/wire/http_errors.h"
#include "services/wire/http_redirects.h"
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

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace zolvi {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes the socket holds for a reader that is slower than the network.
constexpr qint64 kSocketBuffer = 4 * 1024 * 1024;
// The most one read() hands out at once.
constexpr qsizetype kReadSlice = 256 * 1024;

// Works on the text alone and looks up no name, so a host name other than localhost gives false
// even if it resolves to 127.0.0.1.
bool isLoopbackHost(QString host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress doesn't parse the brackets of an IPv6 literal, so "[::1]" has to become "::1"
    // first.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool isHttps(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

// Keep-alive probes start after a minute of quiet and give up after three unanswered ones, so a
// connection whose peer vanished (a suspended laptop, a dropped route) fails within two minutes
// instead of waiting on the system's default of two hours.
void enableKeepAlive(QAbstractSocket *socket)
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const qintptr descriptor = socket->socketDescriptor();
    // Without a native descriptor there is nothing to pass to setsockopt, so the system's own
    // probe timing stays.
    if (descriptor == -1)
        return;
    // The peer is given up after 60 s of quiet and 3 probes 20 s apart: 60 + 3 * 20 = 120 s.
    const int idleSeconds = 60;
    const int intervalSeconds = 20;
    const int probes = 3;
    const int fd = int(descriptor);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// Whole seconds print without a fraction: 30000 ms gives "30 s", 1500 ms gives "1.5 s".
QString seconds(std::chrono::milliseconds limit)
{
    return QString::number(double(limit.count()) / 1000.0) + QStringLiteral(" s");
}

HttpException malformed(const char *what)
{
    return HttpException(QString::fromLatin1(what));
}

QList<QNetworkProxy> systemProxies(const QNetworkProxyQuery &query)
{
    return QNetworkProxyFactory::systemProxyForQuery(query);
}

} // namespace

// The first entry that HTTP can use decides, and a direct entry ends the search too. A list of FTP
// proxy then SOCKS5 gives the SOCKS5 proxy; "no proxy" then HTTP gives a direct connection. An
// empty list, or one with FTP proxies alone, leaves the route as it was constructed.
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
            // For https the socket itself must tunnel through the proxy, which Qt does for the
            // type HttpProxy but not for HttpCachingProxy, so the entry is rebuilt with that type.
            // For plain http the socket connects to the proxy as an ordinary server and the
            // request is written for it.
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
        // Both deadlines count from construction, before any lookup or connection, and redirects
        // don't renew them. With a total limit of 60 s, a first hop that takes 50 s leaves 10 s
        // for the rest. The idle limit starts from the same moment because no byte has arrived
        // yet.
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

    void start() { connectHop(); }

    // The stream is gone: stop the exchange and go.
    void detach()
    {
        // A wake-up may already be queued. With the waiter cleared it finds nothing to resume, so
        // a coroutine that is gone isn't touched.
        m_waiter = nullptr;
        m_drained = true; // a late abort or time limit has nothing left to stop
        m_clock.stop();
        closeSocket();
        deleteLater();
    }

    // Tells whether a waiter has something to act on. An end of any kind counts for both waits,
    // otherwise a coroutine waiting for headers would sleep on after a failed connection. For the
    // body, raw bytes are enough, even if they turn out to be framing without data.
    bool ready(Waiting what) const
    {
        if (m_failure || m_endError || m_bodyDone || m_peerClosed)
            return true;
        if (what == Waiting::Headers)
            return m_headersIn;
        return !m_pending.isEmpty() || (m_socket && m_socket->bytesAvailable() > 0);
    }

    // Awaitable that suspends when ready() is false. There is room for one waiting coroutine: a
    // second wait would overwrite the handle and the first would never resume. No event gets lost
    // between the check and the suspension, because signals are handled on this same thread.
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
    // m_bodyDone alone isn't enough: it is also set when the connection breaks or the chunked
    // encoding is invalid.
    bool endedCleanly() const { return m_bodyDone && !m_failure && !m_endError; }
    int statusCode() const { return m_head.status(); }
    const QByteArray &reasonPhrase() const { return m_head.reasonPhrase(); }
    const HttpHeaders &headers() const { return m_head.headers(); }

    // Everything the server sent has been handed out: a late abort has nothing left to stop.
    void markDrained() { m_drained = true; }

    // The body bytes that have arrived since the last call, framing removed. Marks the body
    // ended when its end was in them or the connection is gone.
    QByteArray takeBody()
    {
        if (m_bodyDone)
            return {};
        QByteArray data;
        // Bytes in m_pending left the socket earlier than those it still holds, so they must be
        // decoded first to keep the order of the body.
        if (!m_pending.isEmpty()) {
            data = std::exchange(m_pending, QByteArray());
            decodeBody(data);
        } else if (!m_peerClosed && m_socket && m_socket->bytesAvailable() > 0) {
            readSocket();
            decodeBody(m_readBuffer);
            // The two byte arrays share one buffer here. While the caller keeps its copy,
            // readSocket() sees a buffer that isn't detached and takes a new one instead of
            // writing over the caller's bytes.
            data = m_readBuffer;
        }
        // The connection is gone and what was left has just been decoded. That is a proper end
        // when the framing runs until close; with a length or chunks it means the body was cut
        // short. An error recorded earlier is kept, since it says more about the cause.
        if (!m_bodyDone && m_peerClosed && m_pending.isEmpty()) {
            m_bodyDone = true;
            if (!m_framing.endsAtClose() && !m_endError)
                m_endError = std::make_exception_ptr(HttpException(QStringLiteral("Connection closed while receiving data")));
        }
        if (m_bodyDone) {
            m_clock.stop();
            closeSocket();
        }
        return data;
    }

private:
    // ---- connecting and sending

    void connectHop()
    {
        const bool loopback = isLoopbackHost(m_url.host());
        // The lookup runs again for each hop, because a redirect can lead to a host or scheme with
        // another proxy. Loopback hosts skip it altogether.
        const HttpRoute route =
            routeFor(m_url, loopback ? QList<QNetworkProxy>{} : m_lookup(QNetworkProxyQuery(m_url)));
        m_forwardProxy = route.forwardProxy;
        m_viaProxy = route.forwardProxy || route.socketProxy.type() != QNetworkProxy::NoProxy;
        m_requestBytes = http1::requestBytes(m_request, m_url, m_forwardProxy);

        const QString host = m_url.host(QUrl::FullyEncoded);
        if (isHttps(m_url)) {
            auto *ssl = new QSslSocket(this);
            ssl->setPeerVerifyMode(QSslSocket::VerifyPeer);
            // The request waits for the encrypted signal, not for connected: at that earlier point
            // the handshake hasn't run and nothing may be written for the server yet.
            connect(ssl, &QSslSocket::encrypted, this, [this] { sendRequest(); });
            connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) { m_sslErrors = errors; });
            m_socket = ssl;
        } else {
            m_socket = new QTcpSocket(this);
            connect(m_socket, &QTcpSocket::connected, this, [this] { sendRequest(); });
        }
        m_socket->setProxy(route.socketProxy);
        // With this limit a slow reader slows the sender: once 4 MiB lie unread, Qt stops taking
        // bytes from the system and TCP's flow control holds the server back. Without it the
        // buffer would grow with the body.
        m_socket->setReadBufferSize(kSocketBuffer);
        connect(m_socket, &QTcpSocket::connected, this, [this] { enableKeepAlive(m_socket); });
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { onPeerClosed(); });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) { onError(error); });

        // TLS connects to the server's own name, which is also the name its certificate is checked
        // against; a tunnel set on the socket doesn't change that. A forward proxy takes the
        // server's place as the connection's target.
        if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
            ssl->connectToHostEncrypted(host, quint16(portOf(m_url)));
        else if (m_forwardProxy)
            m_socket->connectToHost(m_forwardProxy->hostName(), m_forwardProxy->port());
        else
            m_socket->connectToHost(host, quint16(portOf(m_url)));
    }

    void sendRequest()
    {
        // The exchange leaves m_requestBytes empty, so the request isn't kept in memory while the
        // answer streams in.
        m_socket->write(std::exchange(m_requestBytes, QByteArray()));
    }

    // ---- socket events

    void onReadyRead()
    {
        m_lastByte = Clock::now();
        // Head bytes are parsed at once. Body bytes stay in the socket until read() asks for them,
        // which is what lets the buffer limit take effect.
        if (m_phase == Phase::Head)
            readHead(m_socket->readAll());
        else
            wake();
    }

    void onPeerClosed()
    {
        // An error and the disconnected signal can both report the same end. The first one to
        // arrive settles it and the later one stops here.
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
            // Still in this phase after the last bytes were parsed, so the head never became
            // complete.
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
        // The peer closing is not a failure by itself: a body without a length ends exactly this
        // way. takeBody() decides later whether the framing allowed it.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return onPeerClosed();
        if (m_peerClosed || !m_socket)
            return;
        // Must come before closeSocket() below, because the message is taken from the socket's
        // current error text.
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
        // Qt's text can quote the address, so its query and login are taken out before it goes
        // into an exception.
        const QString detail = redactUrl(m_socket->errorString(), m_url);
        switch (error) {
        case QAbstractSocket::HostNotFoundError:
            // Names the host that was looked up: with a forward proxy that is the proxy, not the
            // server in the URL.
            return std::make_exception_ptr(SocketException(
                QStringLiteral("Failed host lookup: '") + (m_forwardProxy ? m_forwardProxy->hostName() : m_url.host())
                + QLatin1Char('\'')));
        case QAbstractSocket::ConnectionRefusedError:
            // Behind a proxy the refused connection is the one to the proxy, so the message must
            // not blame the server.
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
            // The certificate errors noted during the handshake are more precise than the socket's
            // general text, which serves when there were none. Two errors come out as "first;
            // second".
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
        // The reader keeps what it has been fed, so a head split over several packets goes in
        // piece by piece.
        switch (m_head.feed(bytes)) {
        case http1::ResponseHeadReader::Result::More:
            return;
        case http1::ResponseHeadReader::Result::Failed:
            return headFailed(malformed(m_head.failure()));
        case http1::ResponseHeadReader::Result::Complete:
            return headEnded();
        }
    }

    // Ends the exchange before any headers were accepted. m_peerClosed is set although this side
    // closes, so that ready() lets the waiter go on. open() then finds no headers and throws
    // m_endError.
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
        // The framing is chosen before redirects are considered, so a redirect with an invalid
        // Content-Length fails instead of being followed.
        if (!m_framing.choose(m_request.method, m_head.status(), m_head.headers(), m_head.isHttp10()))
            return headFailed(malformed("Invalid Content-Length"));
        if (followRedirect())
            return;
        if (m_phase == Phase::Over)
            return;

        m_phase = Phase::Body;
        m_headersIn = true;
        // The head was read with readAll(), so the start of the body may have come along with it.
        // Those bytes must reach takeBody() ahead of anything still in the socket.
        m_pending = m_head.takeRest();
        // An answer without a body is finished here. Bytes after its head don't belong to it and
        // are dropped, and the socket closes without waiting for the server.
        if (!m_framing.hasBody()) {
            m_bodyDone = true;
            m_pending.clear();
            m_clock.stop();
            closeSocket();
        }
        // The timer may still be set for the response deadline, which stops counting once the
        // headers are in. This sets it to the nearest limit that remains.
        scheduleClock();
        wake();
    }

    // A GET that is answered by a redirect goes on to the new address on a new connection.
    bool followRedirect()
    {
        const RedirectPolicy::Step step = m_redirects.next(m_request, m_url, m_head.status(),
                                                           http1::firstValue(m_head.headers(), "Location"));
        if (step.failure) {
            headFailed(HttpException(*step.failure));
            return true;
        }
        if (step.target.isEmpty())
            return false;
        // Must run while m_url still holds the old address: after the assignment both origins
        // would be equal and the credentials would travel on.
        RedirectPolicy::leaveOrigin(m_request, m_url, step.target);
        m_url = step.target;
        closeSocket();
        // This can run inside one of the socket's own signals, so deleting it at once would pull
        // it from under its caller. The delay also keeps its address taken, so onPeerClosed() can
        // tell the new socket from the old by pointer.
        m_socket->deleteLater();
        m_socket = nullptr;
        m_sslErrors.clear();
        // The reader still holds the redirect's head. It must be empty before the next hop feeds
        // it, as must the certificate errors of the old connection.
        m_head.reset();
        m_phase = Phase::Head;
        connectHop();
        return true;
    }

    // ---- the body

    // Reads what the socket holds, up to one slice, into the read buffer. The buffer handed out
    // last time is written over when its reader has let go of it, so a long stream runs through
    // one allocation that stays warm in the cache.
    void readSocket()
    {
        // With 1 MiB waiting, four calls take 256 KiB each, so one read() doesn't hand out the
        // whole socket buffer.
        const qsizetype size = qsizetype(std::min<qint64>(m_socket->bytesAvailable(), kReadSlice));
        if (!m_readBuffer.isDetached() || m_readBuffer.capacity() < size) {
            m_readBuffer = QByteArray();
            m_readBuffer.reserve(kReadSlice);
        }
        m_readBuffer.resize(size);
        // read() gives -1 on an error. The size is then set to 0, so no uninitialised bytes are
        // passed on as body.
        const qint64 got = m_socket->read(m_readBuffer.data(), size);
        m_readBuffer.resize(qsizetype(std::max<qint64>(got, 0)));
    }

    // Decodes in place: afterwards `data` holds body bytes alone and may be empty when just
    // framing arrived. Invalid framing ends the body as well, with the error kept for after the
    // bytes already decoded.
    void decodeBody(QByteArray &data)
    {
        switch (m_framing.decode(data)) {
        case http1::BodyFraming::Result::More:
            return;
        case http1::BodyFraming::Result::Done:
            m_bodyDone = true;
            return;
        case http1::BodyFraming::Result::Invalid:
            m_bodyDone = true;
            if (!m_endError)
                m_endError = std::make_exception_ptr(malformed("Invalid chunked encoding"));
            return;
        }
    }

    // ---- time limits, checked by one timer set to the nearest deadline

    std::optional<Clock::time_point> idleDeadline() const
    {
        if (!m_request.timeouts.idle)
            return std::nullopt;
        return m_lastByte + *m_request.timeouts.idle;
    }

    // Sets the timer to the earliest limit that still applies, or stops it once the exchange has
    // ended. With response at 10 s, idle at 30 s and total at 60 s it fires at 10 s; after the
    // headers, the idle limit comes next. Without limits it isn't started.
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
        // Rounded up, because the timer counts whole milliseconds: 0.4 ms cut down to 0 would fire
        // early, find nothing expired and start again. A deadline already past gives 0, not a
        // negative interval.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        m_clock.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
    }

    // Fires at a deadline that may have moved since. New bytes don't restart the timer, they just
    // move m_lastByte: with an idle limit of 30 s and a byte at 20 s, the timer fires at 30 s,
    // finds the deadline at 50 s and sets itself for the 20 s left.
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
        // The first failure stands. Once the body has been handed out in full or the stream is
        // gone, an abort changes nothing.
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
        // Disconnected first, because abort() can emit disconnected at once and would lead back
        // into onPeerClosed() in the middle of the caller's work. It also keeps an old hop's
        // signals away from the next one.
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }

    // Resumes the waiting coroutine from the event loop, never from inside a socket signal: the
    // code that runs next may delete the stream.
    void wake()
    {
        // Without a waiter nothing is lost: the state stays set and ready() sees it on the next
        // wait. Several signals in a row share one queued call.
        if (!m_waiter || m_wakePosted)
            return;
        m_wakePosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Both fields are cleared before resuming, since the coroutine may wait again at
                // once and store a new handle. Clearing them afterwards would erase that handle
                // and leave it asleep.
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
    RedirectPolicy m_redirects;

    Phase m_phase = Phase::Head;
    http1::ResponseHeadReader m_head;
    http1::BodyFraming m_framing;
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
    // Means no more bytes will come from the socket. It is also set when this side gives up after
    // an error or a bad head.
    bool m_peerClosed = false;
    bool m_drained = false;
    std::exception_ptr m_failure;  // abort or time limit: thrown at once, unread bytes dropped
    std::exception_ptr m_endError; // a broken connection: thrown after the bytes that arrived
};

QByteArray HttpResponse::header(QByteArrayView name) const
{
    return http1::firstValue(headers, name);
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
    return http1::firstValue(m_headers, name);
}

// Loops because a wake-up doesn't promise data: the bytes may have been nothing but chunk framing.
// A failure is thrown ahead of unread bytes, while an end error waits until takeBody() has nothing
// left. After the end, further calls give nullopt again, or the same end error.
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
            // Counts the decoded bytes handed out, before any truncation by readBounded(). fetch()
            // relies on that.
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

QCoro::Task<QByteArray> HttpStream::readAll(qsizetype maxBytes)
{
    return readBounded(maxBytes, /*failBeyond=*/true);
}

QCoro::Task<QByteArray> HttpStream::readUpTo(qsizetype maxBytes)
{
    return readBounded(maxBytes, /*failBeyond=*/false);
}

QCoro::Task<QByteArray> HttpStream::readBounded(qsizetype maxBytes, bool failBeyond)
{
    QByteArray body;
    // Reads on at exactly maxBytes to learn whether more follows. With a limit of 10, a body of 10
    // bytes gets one more read() and returns whole; 11 bytes leave the loop and either throw or
    // are cut to 10.
    while (body.size() <= maxBytes) {
        auto bytes = co_await read();
        if (!bytes)
            co_return body;
        body.append(*bytes);
    }
    if (failBeyond)
        throw HttpException(QStringLiteral("Response body larger than ") + byteSizeText(maxBytes));
    body.truncate(maxBytes);
    co_return body;
}

QCoro::Task<QByteArray> readErrorBody(HttpStream &stream)
{
    QByteArray body;
    try {
        // Stops as soon as the limit is reached, without waiting for the end of the body. The last
        // piece may overshoot, which the truncation below removes.
        while (body.size() < kErrorBodyLimit) {
            auto bytes = co_await stream.read();
            if (!bytes)
                break;
            body.append(*bytes);
        }
    } catch (const RequestAbortedException &) {
        throw;
    } catch (const std::exception &) {
        // Cut off or too slow: keep what arrived.
    }
    body.truncate(std::min(body.size(), kErrorBodyLimit));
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
    http1::checkRequest(request);

    auto *exchange = new HttpExchange(std::move(request), m_proxyLookup);
    // The stream owns the exchange before it starts, so each exception thrown below detaches it on
    // the way out.
    std::unique_ptr<HttpStream> stream(new HttpStream(exchange));
    exchange->start();
    co_await exchange->wait(HttpExchange::Waiting::Headers);

    // An abort or time limit comes first. A connection error counts here just when no headers
    // arrived; with headers in, the stream is still handed out and read() reports the error after
    // the bytes.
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

QCoro::Task<HttpResponse> HttpStreamTransport::fetch(HttpRequest request, qsizetype maxBodyBytes) const
{
    auto stream = co_await open(std::move(request));
    HttpResponse response;
    response.statusCode = stream->statusCode();
    // An error answer is cut at the smaller limit instead of failing, so its status and the start
    // of its body reach the caller. A larger successful body throws in readAll().
    if (response.statusCode >= 400) {
        const qsizetype limit = std::min(maxBodyBytes, kErrorBodyLimit);
        response.body = co_await stream->readUpTo(limit);
        // The stream can end cleanly although the text was cut: with a limit of 100 and 120 bytes
        // read, the body holds 100 and the comparison gives false.
        response.endedCleanly = stream->endedCleanly() && stream->bytesRead() == response.body.size();
    } else {
        response.body = co_await stream->readAll(maxBodyBytes);
        response.endedCleanly = stream->endedCleanly();
    }
    response.reasonPhrase = stream->reasonPhrase();
    response.headers = stream->headers();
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
        // An empty search text matches at every position, so without this check a URL with no
        // query would scatter the marker through the whole message.
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("<redacted>"));
    }
    return text;
}

} // namespace zolvi
