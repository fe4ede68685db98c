#pragma once

#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <chrono>
#include <unordered_map>

class QSocketNotifier;

namespace zolvi {

// A transfer that CurlMulti runs, told when it has ended.
class CurlTransfer {
public:
    // The transfer ended with `result`; its handle is out of the multi handle already. Called
    // from the event loop, outside libcurl's callbacks, so the handle may be cleaned up and a
    // new one added here.
    virtual void transferDone(CURLcode result) = 0;

protected:
    ~CurlTransfer() = default;
};

// libcurl's multi interface on the Qt event loop of one thread: libcurl names the sockets it
// waits on and the time-out it wants (CURLMOPT_SOCKETFUNCTION, CURLMOPT_TIMERFUNCTION), a pair of
// QSocketNotifiers per socket and one QTimer call curl_multi_socket_action back. Connections
// are pooled here, so the requests of one thread to one origin reuse them (libcurl does not
// share a connection between threads); TLS sessions and DNS answers are shared by every thread
// through one share handle.
//
// Every call comes from the thread that owns the instance, never from inside one of libcurl's
// callbacks: a transfer's write and header callbacks only record what arrived.
class CurlMulti : public QObject {
public:
    // The instance of the calling thread, made on first use; it goes with the thread.
    static CurlMulti &forThisThread();
    // The process's share handle (connections' TLS sessions and DNS answers), for CURLOPT_SHARE.
    static CURLSH *share();

    ~CurlMulti() override;

    // Starts `easy`; `transfer` hears when it ends. The handle's CURLOPT_PRIVATE is taken.
    void add(CURL *easy, CurlTransfer *transfer);
    // Stops `easy` before it has ended (an abort, a time limit, a reader that left) and cleans it
    // up; an unfinished HTTP/1.1 connection is closed, so the server sees the client go.
    void cancel(CURL *easy);
    // Lets a transfer paused by CURL_WRITEFUNC_PAUSE go on. libcurl may hand the bytes it held
    // back to the write callback before this returns.
    void resume(CURL *easy);

    // When libcurl was last called to read or write (by the event loop or by resume()): the
    // arrival time of whatever a transfer's callbacks are handed now. The clock is read once
    // per call rather than once per callback, which a stream of small chunks makes many.
    std::chrono::steady_clock::time_point actionTime() const { return m_actionTime; }

private:
    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    CurlMulti();
    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *socketData);
    static int onTimer(CURLM *multi, long milliseconds, void *self);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void finishTransfers();

    CURLM *m_multi = nullptr;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_actionTime;
    std::unordered_map<curl_socket_t, Watch> m_watches;
};

} // namespace zolvi
