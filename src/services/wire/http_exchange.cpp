#include "services/wire/http_exchange.h"

#include "services/wire/curl_failures.h"
#include "services/wire/curl_request.h"
#include "services/wire/http1_syntax.h"
#include "services/wire/http_errors.h"
#include "services/wire/http_proxies.h"
#include "utils/exceptions.h"

#include <QMetaObject>

#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>

namespace zolvi {

namespace {

QString seconds(std::chrono::milliseconds limit)
{
    return QString::number(double(limit.count()) / 1000.0) + QStringLiteral(" s");
}

} // namespace

HttpExchange::HttpExchange(HttpRequest request, ProxyLookup lookup)
    : m_multi(CurlMulti::forThisThread())
    , m_request(std::move(request))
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

HttpExchange::~HttpExchange()
{
    stopTransfer();
}

void HttpExchange::detach()
{
    m_waiter = nullptr;
    m_drained = true; // a late abort or time limit has nothing left to stop
    m_clock.stop();
    stopTransfer();
    deleteLater();
}

bool HttpExchange::ready(Waiting what) const
{
    // A failure found in a callback (m_endError) always ends the transfer in the same turn of
    // libcurl, so the end of the transfer is what counts.
    if (m_failure || m_transferEnded)
        return true;
    return what == Waiting::Headers ? m_headersIn : !m_body.isEmpty();
}

QByteArray HttpExchange::reasonPhrase() const
{
    // HTTP/2 carries no reason phrase; callers that show one get the usual phrase for the status.
    if (m_head.reasonPhrase().isEmpty() && m_head.isHttp2())
        return http1::standardReasonPhrase(m_head.status());
    return m_head.reasonPhrase();
}

QByteArray HttpExchange::takeBody()
{
    if (m_bodyDone)
        return {};
    QByteArray data;
    if (!m_body.isEmpty()) {
        // The buffer handed out last time is written into again once its reader has let go of
        // it, so a long stream runs through two allocations that stay warm in the cache.
        data = std::move(m_body);
        if (m_handedOut.isDetached()) {
            m_body = std::move(m_handedOut);
            m_body.resize(0);
        } else {
            m_body = QByteArray();
        }
        m_handedOut = data;
        if (std::exchange(m_paused, false) && m_easy)
            m_multi.resume(m_easy); // may append to m_body at once
    }
    if (m_transferEnded && m_body.isEmpty()) {
        m_bodyDone = true;
        m_clock.stop();
    }
    return data;
}

// ---- the transfer

void HttpExchange::startHop()
{
    m_proxy = isLoopbackHost(m_url.host()) ? std::nullopt : proxyFor(m_url, m_lookup(QNetworkProxyQuery(m_url)));
    m_head.reset();
    m_headComplete = false;
    m_trailerBytes = 0;
    m_discarded = 0;
    m_errorText[0] = '\0';

    m_easy = curl_easy_init();
    m_headerList = setUpTransfer(m_easy, m_request, m_url, m_proxy);
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &HttpExchange::onHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &HttpExchange::onBody);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    m_multi.add(m_easy, this);
}

void HttpExchange::stopTransfer()
{
    if (m_easy)
        m_multi.cancel(std::exchange(m_easy, nullptr));
    curl_slist_free_all(std::exchange(m_headerList, nullptr));
    m_paused = false;
}

// libcurl's callbacks run inside CurlMulti's call of curl_multi_socket_action (or of
// curl_easy_pause from takeBody): they only record what came and wake the reader later.

size_t HttpExchange::onHeader(char *data, size_t size, size_t count, void *self)
{
    return static_cast<HttpExchange *>(self)->headerLine(QByteArrayView(data, qsizetype(size * count)));
}

size_t HttpExchange::onBody(char *data, size_t size, size_t count, void *self)
{
    return static_cast<HttpExchange *>(self)->bodyBytes(data, size * count);
}

size_t HttpExchange::headerLine(QByteArrayView line)
{
    m_lastByte = m_multi.actionTime();
    const auto accepted = size_t(line.size());
    if (m_headComplete) { // trailers of a chunked body
        m_trailerBytes += line.size();
        if (m_trailerBytes <= http1::kMaxHeaderBlock)
            return accepted;
        m_endError = std::make_exception_ptr(HttpException(QStringLiteral("Invalid chunked encoding")));
        return 0;
    }
    if (m_head.status() == 0)
        m_head.setHttp2(isHttp2());
    switch (m_head.feed(line)) {
    case http1::ResponseHeadReader::Result::More:
        return accepted;
    case http1::ResponseHeadReader::Result::Failed:
        m_endError = std::make_exception_ptr(HttpException(QString::fromLatin1(m_head.failure())));
        return 0; // ends the transfer
    case http1::ResponseHeadReader::Result::Complete:
        return headEnded(accepted);
    }
    return 0;
}

size_t HttpExchange::headEnded(size_t accepted)
{
    m_headComplete = true;
    const RedirectPolicy::Step step =
        m_redirects.next(m_request, m_url, m_head.status(), http1::firstValue(m_head.headers(), "Location"));
    if (step.failure) {
        m_endError = std::make_exception_ptr(HttpException(*step.failure));
        return 0;
    }
    if (!step.target.isEmpty()) {
        // The redirect's own body is read and dropped, so that its connection can serve again.
        m_redirectTo = step.target;
        return accepted;
    }
    m_headersIn = true;
    scheduleClock();
    wake();
    return accepted;
}

size_t HttpExchange::bodyBytes(const char *data, size_t size)
{
    if (m_redirectTo) {
        m_discarded += qsizetype(size);
        return m_discarded > kErrorBodyLimit ? 0 : size; // a long one is cut: the redirect stands
    }
    if (!m_headersIn)
        return 0;
    // The reader is behind: libcurl holds the bytes and stops reading the socket until
    // takeBody() resumes it.
    if (!m_body.isEmpty() && m_body.size() + qsizetype(size) > kReadSlice) {
        m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    m_lastByte = m_multi.actionTime();
    m_body.append(data, qsizetype(size));
    wake();
    return size;
}

// libcurl takes "HTTP/2" for a status line's version whatever the connection speaks; what TLS
// agreed on is the truth.
bool HttpExchange::isHttp2() const
{
    if (m_url.scheme() != QLatin1String("https"))
        return false;
    curl_tlssessioninfo *session = nullptr;
    if (curl_easy_getinfo(m_easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session
        || session->backend != CURLSSLBACKEND_OPENSSL || !session->internals)
        return false;
    const unsigned char *protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(static_cast<SSL *>(session->internals), &protocol, &length);
    return length == 2 && std::memcmp(protocol, "h2", 2) == 0;
}

void HttpExchange::transferDone(CURLcode result)
{
    long osError = 0;
    curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &osError);
    const QByteArray detail(m_errorText);
    curl_easy_cleanup(std::exchange(m_easy, nullptr)); // the connection stays in the pool
    stopTransfer();
    if (m_failure)
        return;
    if (m_redirectTo && !m_endError)
        return followRedirect();

    m_transferEnded = true;
    if (!m_endError && result != CURLE_OK)
        m_endError = failureFor({result, detail, osError, m_headersIn, m_proxy, m_url});
    else if (!m_endError && !m_headersIn) // libcurl takes a head cut at the close for a whole one
        m_endError = std::make_exception_ptr(HttpException(QStringLiteral("Connection closed before full header was received")));
    m_clock.stop();
    wake();
}

// A GET that is answered by a redirect goes on to the new address.
void HttpExchange::followRedirect()
{
    const QUrl target = *std::exchange(m_redirectTo, std::nullopt);
    RedirectPolicy::leaveOrigin(m_request, m_url, target);
    m_url = target;
    startHop();
}

// ---- time limits

std::optional<HttpExchange::Clock::time_point> HttpExchange::idleDeadline() const
{
    if (!m_request.timeouts.idle)
        return std::nullopt;
    return m_lastByte + *m_request.timeouts.idle;
}

void HttpExchange::scheduleClock()
{
    if (m_failure || m_transferEnded || m_drained) {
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

void HttpExchange::checkTimeLimits()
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
    if (!m_body.isEmpty() || m_paused)
        m_lastByte = now;
    if (auto idle = idleDeadline(); idle && now >= *idle)
        return fail(std::make_exception_ptr(
            TimeoutException(QStringLiteral("No data from the server for ") + seconds(*t.idle))));
    scheduleClock();
}

// ---- ending

void HttpExchange::fail(std::exception_ptr failure)
{
    if (m_failure || m_drained)
        return;
    m_failure = std::move(failure);
    m_clock.stop();
    stopTransfer();
    wake();
}

// Resumes the waiting coroutine from the event loop, never from inside a callback: the code that
// runs next may delete the stream.
void HttpExchange::wake()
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

} // namespace zolvi
