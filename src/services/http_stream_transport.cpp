/*
 * Sends HTTP requests through Qt and hands the answer to coroutines piece by piece. open() starts
 * the request and suspends until the headers are in or the exchange has ended; read() then waits
 * for body bytes in the same way, and fetch() runs both to the end. Qt's signals, the time limits
 * and the abort signal only record state in the exchange and post a wake-up; the resumed coroutine
 * decides from that state what to return or throw. An exchange has room for one waiting coroutine,
 * so reads on one stream must not overlap.
 */
#include "services/http_stream_transport.h"

#include "services/http_errors.h"
#include "utils/exceptions.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <coroutine>

namespace zolvi {

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Header names are compared without regard to case. A missing header and one with an empty value
// both give an empty array.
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
    // A bracketed IPv6 literal has to lose its brackets before it parses as an address. Names
    // other than localhost are not resolved, so one that merely points at this machine does not
    // count as loopback.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Loopback traffic never goes through a proxy (tests run next to an http_proxy setting);
// everything else follows the system's proxy settings.
class LoopbackBypassProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        if (isLoopbackHost(query.peerHostName()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return QNetworkProxyFactory::systemProxyForQuery(query);
    }
};

QString seconds(std::chrono::milliseconds limit)
{
    // 1500 ms becomes "1.5 s" and 30000 ms becomes "30 s".
    return QString::number(double(limit.count()) / 1000.0) + QStringLiteral(" s");
}

// Qt reports an HTTP error status through error() as well; such an answer is still an answer.
// Qt files 400 and 418 under ProtocolInvalidOperationError, outside the content range.
bool isStatusError(QNetworkReply::NetworkError error)
{
    // The error code alone does not prove that an answer arrived, so the caller also checks for a
    // status code.
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
        || error == QNetworkReply::ProxyAuthenticationRequiredError
        || error == QNetworkReply::ProtocolInvalidOperationError;
}

std::exception_ptr networkFailure(QNetworkReply *reply, bool headersIn, const QUrl &url)
{
    // Qt's error text can quote the request URL, so it is redacted before it goes into an
    // exception message.
    const QString detail = redactUrl(reply->errorString(), url);
    switch (reply->error()) {
    case QNetworkReply::HostNotFoundError:
        return std::make_exception_ptr(
            SocketException(QStringLiteral("Failed host lookup: '") + url.host() + QLatin1Char('\'')));
    case QNetworkReply::ConnectionRefusedError:
        return std::make_exception_ptr(SocketException(QStringLiteral("Connection refused")));
    case QNetworkReply::RemoteHostClosedError:
        // The same Qt error gets a different text depending on whether the headers had arrived.
        return std::make_exception_ptr(HttpException(headersIn
                                                         ? QStringLiteral("Connection closed while receiving data")
                                                         : QStringLiteral("Connection closed before full header was received")));
    case QNetworkReply::TimeoutError:
        return std::make_exception_ptr(TimeoutException(QStringLiteral("The connection timed out")));
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return std::make_exception_ptr(SocketException(QStringLiteral("Network is unreachable")));
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return std::make_exception_ptr(SocketException(QStringLiteral("Proxy error: ") + detail));
    case QNetworkReply::SslHandshakeFailedError:
        return std::make_exception_ptr(HttpException(QStringLiteral("TLS handshake failed: ") + detail));
    // Reached only for a cancel that fail() did not start: fail() records its own reason first,
    // and onFinished() then does not ask for one here.
    case QNetworkReply::OperationCanceledError:
        return std::make_exception_ptr(RequestAbortedException());
    default:
        return std::make_exception_ptr(HttpException(detail));
    }
}

} // namespace

// One exchange: the reply, its timers and the coroutine waiting on it. Lives on the thread of
// the transport. The stream detaches from it when it goes and it deletes itself later, so no
// object is deleted inside one of its own signals.
class HttpExchange : public QObject {
public:
    enum class Waiting { Headers, Body };

    HttpExchange(QNetworkReply *reply, const HttpRequest &request)
        : m_reply(reply)
        , m_url(request.url)
    {
        // The reply becomes a child of the exchange, so it stays valid as long as the exchange
        // does and is deleted with it.
        m_reply->setParent(this);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { markHeadersIn(); });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] {
            markHeadersIn();
            restartIdle();
            wake();
        });
        connect(m_reply, &QNetworkReply::finished, this, [this] { onFinished(); });

        const HttpTimeouts &t = request.timeouts;
        // The lambdas copy the limits because they run after the constructor's request reference
        // is gone. Dereferencing the optional is fine there, since arm() connects nothing when no
        // limit is set.
        arm(m_responseTimer, t.response, [t] {
            return TimeoutException(QStringLiteral("No response from the server within ") + seconds(*t.response));
        });
        // This timer starts with the request, so it also covers the wait for the headers. With a
        // limit of 30 s, data arriving after 20 s moves the deadline to 50 s.
        arm(m_idleTimer, t.idle, [t] {
            return TimeoutException(QStringLiteral("No data from the server for ") + seconds(*t.idle));
        });
        arm(m_totalTimer, t.total, [t] {
            return TimeoutException(QStringLiteral("The request did not complete within ") + seconds(*t.total));
        });

        if (request.abortTrigger)
            connect(request.abortTrigger.get(), &AbortSignal::triggered, this,
                    [this] { fail(std::make_exception_ptr(RequestAbortedException())); });
    }

    // The stream is gone: stop the exchange and go.
    void detach()
    {
        // Clearing the waiter turns a wake-up that is already posted into a no-op, so no coroutine
        // is resumed into a stream that is gone.
        m_waiter = nullptr;
        m_drained = true; // a late abort or time limit has nothing left to stop
        // abort() emits finished at once, so the reply is disconnected first to keep onFinished()
        // from running during the teardown.
        disconnect(m_reply, nullptr, this, nullptr);
        stopTimers();
        if (!m_finished)
            m_reply->abort();
        deleteLater();
    }

    bool ready(Waiting what) const
    {
        // A failure or the end satisfies both kinds of wait, so a coroutine never waits for
        // something that can no longer come.
        if (m_failure || m_finished)
            return true;
        return what == Waiting::Headers ? m_headersIn : m_reply->bytesAvailable() > 0;
    }

    struct Wait {
        HttpExchange *exchange;
        Waiting what;
        bool await_ready() const noexcept { return exchange->ready(what); }
        // The handle goes into a single slot, and a second waiter would overwrite the first.
        void await_suspend(std::coroutine_handle<> handle) noexcept { exchange->m_waiter = handle; }
        void await_resume() const noexcept {}
    };
    Wait wait(Waiting what) { return Wait{this, what}; }

    QNetworkReply *reply() const { return m_reply; }
    const std::exception_ptr &failure() const { return m_failure; }
    const std::exception_ptr &endError() const { return m_endError; }
    bool finished() const { return m_finished; }
    bool endedCleanly() const { return m_finished && !m_failure && !m_endError; }
    // Bytes already handed out are no longer in the reply's buffer, so bodyCutShort() needs this
    // count to know how much arrived in total.
    void countRead(qint64 bytes) { m_received += bytes; }

    // Everything the server sent has been handed out: a late abort has nothing left to stop.
    void markDrained() { m_drained = true; }

private:
    template<typename Make>
    void arm(QTimer &timer, std::optional<std::chrono::milliseconds> limit, Make make)
    {
        if (!limit)
            return;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [this, make] { fail(std::make_exception_ptr(make())); });
        timer.start(*limit);
    }

    void stopTimers()
    {
        m_responseTimer.stop();
        m_idleTimer.stop();
        m_totalTimer.stop();
    }

    void restartIdle()
    {
        // start() without an argument reuses the interval set by arm(). The check matters: without
        // a limit the interval is still zero and the timer would fire at once, and a timer stopped
        // at the end must stay stopped.
        if (m_idleTimer.isActive())
            m_idleTimer.start();
    }

    void markHeadersIn()
    {
        // Headers count as in only once a status code is known. Later calls do nothing, so the
        // response timer is stopped and the waiter woken for the headers just once.
        if (m_headersIn || !m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return;
        m_headersIn = true;
        m_responseTimer.stop();
        restartIdle();
        wake();
    }

    void fail(std::exception_ptr failure)
    {
        // The first failure is kept, so a time limit that expires after an abort does not change
        // the reason.
        if (m_failure || m_drained)
            return;
        m_failure = std::move(failure);
        stopTimers();
        if (!m_finished)
            m_reply->abort(); // emits finished at once; the failure set above stays the reason
        wake();
    }

    void onFinished()
    {
        m_finished = true;
        stopTimers();
        if (!m_failure) {
            const auto error = m_reply->error();
            const bool hasStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
            // An answer such as 404 or 503 is a normal end here, and the caller reads its status
            // and body like those of a 200. Any other error means that the exchange itself broke.
            if (error == QNetworkReply::NoError || (hasStatus && isStatusError(error))) {
                if (bodyCutShort())
                    m_endError = std::make_exception_ptr(
                        HttpException(QStringLiteral("Connection closed while receiving data")));
            } else {
                m_endError = networkFailure(m_reply, m_headersIn || hasStatus, m_url);
            }
        }
        wake();
    }

    // A Content-Length that the body did not reach. Qt does not always report that cut as an
    // error. A compressed body is counted after decompression, so no length check is possible.
    bool bodyCutShort() const
    {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid() || m_reply->hasRawHeader("Content-Encoding"))
            return false;
        // Counts what was read plus what is still buffered. With a declared length of 1000, 600
        // bytes read and 300 waiting, 900 is less than 1000 and the body counts as cut.
        return m_received + m_reply->bytesAvailable() < length.toLongLong();
    }

    // Resumes the waiting coroutine from the event loop, never from inside a Qt signal or an
    // abort() call: the code that runs next may delete the stream, and abort() must return first.
    void wake()
    {
        // Without a waiter nothing is lost, since the next wait checks ready() before it suspends.
        // Several events before the posted call runs lead to a single resume.
        if (!m_waiter || m_wakePosted)
            return;
        m_wakePosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Both members are reset before the resume, because the resumed code may wait
                // again at once and store a new handle that needs a wake-up of its own.
                m_wakePosted = false;
                if (auto handle = std::exchange(m_waiter, nullptr))
                    handle.resume();
            },
            Qt::QueuedConnection);
    }

    QNetworkReply *m_reply;
    QUrl m_url;
    QTimer m_responseTimer;
    QTimer m_idleTimer;
    QTimer m_totalTimer;
    std::coroutine_handle<> m_waiter;
    bool m_wakePosted = false;
    bool m_headersIn = false;
    bool m_finished = false;
    bool m_drained = false;
    qint64 m_received = 0;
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
        // Read afresh in each round. After a wait this stream still exists, because its destructor
        // clears the waiter and the coroutine would then not have been resumed.
        HttpExchange *exchange = m_exchange;
        if (!exchange)
            co_return std::nullopt;
        // Checked before the buffer, so an abort or an expired limit is thrown even when unread
        // bytes are waiting. Every later read throws it again.
        if (exchange->failure())
            std::rethrow_exception(exchange->failure());
        QNetworkReply *reply = exchange->reply();
        // After abort() the reply is closed and reading it only logs a warning.
        if (reply->isOpen() && reply->bytesAvailable() > 0) {
            QByteArray bytes = reply->readAll();
            exchange->countRead(bytes.size());
            m_bytesRead += bytes.size();
            co_return bytes;
        }
        // Reached only when the buffer is empty, so a broken connection is reported after the
        // bytes that made it through.
        if (exchange->finished()) {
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
    // An exception from read() passes straight through, and the part collected so far is dropped
    // with it.
    while (auto bytes = co_await read())
        body.append(*bytes);
    co_return body;
}

bool HttpStream::endedCleanly() const
{
    // This is about the transfer, not the status: a fully received 404 ended cleanly. It can be
    // true while bytes still wait to be read.
    return m_exchange && m_exchange->endedCleanly();
}

HttpStreamTransport::HttpStreamTransport()
    : m_manager(managerForCurrentThread())
{
}

HttpStreamTransport::HttpStreamTransport(QNetworkAccessManager *manager)
    : m_manager(manager)
{
}

QNetworkAccessManager *HttpStreamTransport::managerForCurrentThread()
{
    // One manager per thread, as a manager may only be used on the thread it belongs to. The
    // guarded pointer turns null when the manager is deleted, and the next call then makes a new
    // one.
    thread_local QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        auto *created = new QNetworkAccessManager;
        // The manager takes ownership of the factory.
        created->setProxyFactory(new LoopbackBypassProxyFactory);
        // On the application's thread the manager is deleted with the application object. Any
        // other thread deletes it when it finishes, since nothing else there owns it.
        QCoreApplication *app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread())
            created->setParent(app);
        else
            QObject::connect(QThread::currentThread(), &QThread::finished, [created] { delete created; });
        manager = created;
    }
    return manager;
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
    // Falls back to the thread's shared manager when the one given is null or has been deleted.
    QNetworkAccessManager *manager = m_manager ? m_manager.data() : managerForCurrentThread();

    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    // The manager is shared by the thread's requests, so automatic cookies are off in both
    // directions. Otherwise one request's cookies could turn up in another.
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // A POST is never sent again elsewhere behind the caller's back.
    if (request.method != "GET")
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply *reply = nullptr;
    // A GET that carries a body does not take this branch but goes out as a custom request, so the
    // body is not lost.
    if (request.method == "GET" && request.body.isEmpty())
        reply = manager->get(networkRequest);
    else if (request.method == "POST")
        reply = manager->post(networkRequest, request.body);
    else
        reply = manager->sendCustomRequest(networkRequest, request.method, request.body);

    auto *exchange = new HttpExchange(reply, request);
    // The stream owns the exchange before the first wait, so each throw below destroys the stream
    // and thereby stops the request.
    std::unique_ptr<HttpStream> stream(new HttpStream(exchange));
    co_await exchange->wait(HttpExchange::Waiting::Headers);

    if (exchange->failure())
        std::rethrow_exception(exchange->failure());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Once a status has arrived the stream is returned even if the connection has broken since.
    // The caller gets the 200 and the bytes received, and the error comes from read().
    if (!status.isValid() && exchange->endError())
        std::rethrow_exception(exchange->endError());
    stream->m_statusCode = status.toInt();
    stream->m_reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    for (const auto &pair : reply->rawHeaderPairs())
        stream->m_headers.append(pair);
    co_return stream;
}

QCoro::Task<HttpResponse> HttpStreamTransport::fetch(HttpRequest request) const
{
    // open() is called before the first suspension and nothing after it uses this object, so the
    // transport may go away during the fetch.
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
    // The shortened form keeps scheme, host and path, so a message still tells which endpoint
    // failed.
    const QUrl safe = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    const QString safeText = safe.toString();
    // Whole URLs are replaced before the single parts below. The other way round, a marker inside
    // the URL would keep it from matching, and the user name would stay in the text.
    for (const QString &form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()}) {
        if (!form.isEmpty() && form != safeText)
            text.replace(form, safeText);
    }
    // Whatever still quotes the query or the password (a URL reworded by the message) goes too.
    for (const QString &secret : {url.query(QUrl::FullyEncoded), url.query(QUrl::FullyDecoded),
                                  url.password(QUrl::FullyEncoded), url.password(QUrl::FullyDecoded)}) {
        // An empty search text would match at every position and scatter the marker through the
        // whole message.
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("<redacted>"));
    }
    return text;
}

} // namespace zolvi
