#pragma once

#include "services/wire/curl_multi.h"
#include "services/wire/http1_response_head.h"
#include "services/wire/http_redirects.h"
#include "services/wire/http_stream_transport.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

namespace zolvi {

// One exchange of HttpStreamTransport: the libcurl transfer of each hop (a redirect makes a new
// one), the head as it arrives, the body bytes not yet read, the time limits and the coroutine
// waiting on it. Lives on the thread of the transport. The stream detaches from it when it goes
// and it deletes itself later, so no object is deleted inside one of its own signals.
class HttpExchange : public QObject, private CurlTransfer {
public:
    enum class Waiting { Headers, Body };

    HttpExchange(HttpRequest request, ProxyLookup lookup);
    ~HttpExchange() override;

    void start() { startHop(); }
    // The stream is gone: stop the exchange and go.
    void detach();

    bool ready(Waiting what) const;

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
    int statusCode() const { return m_head.status(); }
    QByteArray reasonPhrase() const;
    const HttpHeaders &headers() const { return m_head.headers(); }

    // Everything the server sent has been handed out: a late abort has nothing left to stop.
    void markDrained() { m_drained = true; }

    // The body bytes that have arrived since the last call. Marks the body ended once the
    // transfer has ended and every byte is out.
    QByteArray takeBody();

private:
    using Clock = std::chrono::steady_clock;

    // ---- the transfer
    void startHop();
    void stopTransfer();
    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    size_t headerLine(QByteArrayView line);
    size_t headEnded(size_t accepted);
    size_t bodyBytes(const char *data, size_t size);
    bool isHttp2() const;
    void transferDone(CURLcode result) override;
    void followRedirect();

    // ---- time limits, checked by one timer set to the nearest deadline
    std::optional<Clock::time_point> idleDeadline() const;
    void scheduleClock();
    void checkTimeLimits();

    // ---- ending
    void fail(std::exception_ptr failure);
    void wake();

    CurlMulti &m_multi; // of the thread the exchange lives on
    HttpRequest m_request;
    ProxyLookup m_lookup;
    QUrl m_url; // of the current hop
    std::optional<QNetworkProxy> m_proxy;
    RedirectPolicy m_redirects;
    std::optional<QUrl> m_redirectTo; // the answer of this hop was a redirect to follow

    CURL *m_easy = nullptr;
    curl_slist *m_headerList = nullptr;
    char m_errorText[CURL_ERROR_SIZE] = {};

    http1::ResponseHeadReader m_head;
    bool m_headComplete = false;
    qsizetype m_trailerBytes = 0;
    qsizetype m_discarded = 0; // body bytes of a redirect answer
    QByteArray m_body;         // arrived and not yet handed out
    QByteArray m_handedOut;    // what takeBody() handed out last; its buffer is used again
    bool m_paused = false;

    QTimer m_clock;
    Clock::time_point m_lastByte;
    std::optional<Clock::time_point> m_responseDeadline;
    std::optional<Clock::time_point> m_totalDeadline;

    std::coroutine_handle<> m_waiter;
    bool m_wakePosted = false;
    bool m_headersIn = false;
    bool m_transferEnded = false;
    bool m_bodyDone = false;
    bool m_drained = false;
    std::exception_ptr m_failure;  // abort or time limit: thrown at once, unread bytes dropped
    std::exception_ptr m_endError; // a broken answer: thrown after the bytes that arrived
};

} // namespace zolvi
