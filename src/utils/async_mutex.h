#pragma once

#include <QObject>

#include <coroutine>
#include <deque>

namespace zolvi {

// Runs coroutine sections one at a time, in the order they asked, on the owning thread:
//
//     auto lock = co_await m_mutex.lock();
//
// The lock is released when the guard is destroyed, on success and on failure alike, so an
// error in one section never blocks those queued after it. The next waiter resumes from the
// event loop, not inside the releasing coroutine.
class AsyncMutex : public QObject {
    Q_OBJECT
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex *mutex) : m_mutex(mutex) {}
        Guard(Guard &&other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Guard &operator=(Guard &&other) noexcept
        {
            if (this != &other) {
                release();
                m_mutex = std::exchange(other.m_mutex, nullptr);
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { release(); }
        void release()
        {
            if (auto *m = std::exchange(m_mutex, nullptr))
                m->unlock();
        }

    private:
        AsyncMutex *m_mutex = nullptr;
    };

    class LockAwaiter {
    public:
        explicit LockAwaiter(AsyncMutex *mutex) : m_mutex(mutex) {}
        bool await_ready() noexcept
        {
            if (m_mutex->m_locked)
                return false;
            m_mutex->m_locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { m_mutex->m_waiters.push_back(handle); }
        Guard await_resume() noexcept { return Guard(m_mutex); }

    private:
        AsyncMutex *m_mutex;
    };

    explicit AsyncMutex(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] LockAwaiter lock() { return LockAwaiter(this); }
    bool isLocked() const { return m_locked; }

private:
    void unlock();

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace zolvi
