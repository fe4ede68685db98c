#include "services/wire/curl_multi.h"

#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace zolvi {

namespace {

void initialiseLibcurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The share handle is used from every thread that makes requests; libcurl asks for a lock per
// kind of data it shares.
std::array<std::mutex, CURL_LOCK_DATA_LAST> &shareLocks()
{
    static std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    return locks;
}

void lockShare(CURL *, curl_lock_data data, curl_lock_access, void *)
{
    shareLocks()[size_t(data)].lock();
}

void unlockShare(CURL *, curl_lock_data data, void *)
{
    shareLocks()[size_t(data)].unlock();
}

} // namespace

CURLSH *CurlMulti::share()
{
    // Kept for the life of the process: easy handles of every thread point at it.
    static CURLSH *const handle = [] {
        initialiseLibcurl();
        CURLSH *share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockShare);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockShare);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        return share;
    }();
    return handle;
}

CurlMulti &CurlMulti::forThisThread()
{
    thread_local std::unique_ptr<CurlMulti> instance;
    if (!instance)
        instance.reset(new CurlMulti);
    return *instance;
}

CurlMulti::CurlMulti()
{
    initialiseLibcurl();
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti()
{
    // Pooled connections close here; libcurl may report their sockets gone on the way.
    curl_multi_cleanup(m_multi);
    m_multi = nullptr;
    m_timer.stop();
    for (auto &[socket, watch] : m_watches) {
        delete watch.read;
        delete watch.write;
    }
}

void CurlMulti::add(CURL *easy, CurlTransfer *transfer)
{
    curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void *>(transfer));
    curl_multi_add_handle(m_multi, easy);
}

void CurlMulti::cancel(CURL *easy)
{
    curl_multi_remove_handle(m_multi, easy);
    curl_easy_cleanup(easy);
}

void CurlMulti::resume(CURL *easy)
{
    m_actionTime = std::chrono::steady_clock::now();
    curl_easy_pause(easy, CURLPAUSE_CONT);
}

int CurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    static_cast<CurlMulti *>(self)->watch(socket, what);
    return 0;
}

int CurlMulti::onTimer(CURLM *, long milliseconds, void *self)
{
    // libcurl must not be called back from inside this callback: the timer does it.
    auto *multi = static_cast<CurlMulti *>(self);
    if (milliseconds < 0)
        multi->m_timer.stop();
    else
        multi->m_timer.start(int(std::min<long>(milliseconds, 24L * 3600 * 1000)));
    return 0;
}

// May run inside act(), from a notifier's own signal: a notifier is switched off and deleted
// later, never deleted here.
void CurlMulti::watch(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        const auto found = m_watches.find(socket);
        if (found == m_watches.end())
            return;
        for (QSocketNotifier *notifier : {found->second.read, found->second.write}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        m_watches.erase(found);
        return;
    }
    if (!m_multi)
        return;
    Watch &entry = m_watches[socket];
    auto follow = [this, socket](QSocketNotifier *&notifier, QSocketNotifier::Type type, bool wanted, int event) {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier = new QSocketNotifier(qintptr(socket), type, this);
            connect(notifier, &QSocketNotifier::activated, this, [this, socket, event] { act(socket, event); });
        }
        notifier->setEnabled(true);
    };
    follow(entry.read, QSocketNotifier::Read, what & CURL_POLL_IN, CURL_CSELECT_IN);
    follow(entry.write, QSocketNotifier::Write, what & CURL_POLL_OUT, CURL_CSELECT_OUT);
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    int running = 0;
    m_actionTime = std::chrono::steady_clock::now();
    curl_multi_socket_action(m_multi, socket, events, &running);
    finishTransfers();
}

void CurlMulti::finishTransfers()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // The message is gone once its handle leaves the multi handle.
        CURL *const easy = message->easy_handle;
        const CURLcode result = message->data.result;
        void *transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        curl_multi_remove_handle(m_multi, easy);
        if (transfer)
            static_cast<CurlTransfer *>(transfer)->transferDone(result);
    }
}

} // namespace zolvi
