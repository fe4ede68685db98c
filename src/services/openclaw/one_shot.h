#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

// A value that arrives once, or a failure, awaited by at most one coroutine at a time. The
// waiter resumes on a later turn of the event loop, never inside complete() or fail(), so a
// socket's signal handler that settles it finishes before the waiter runs. Settling a second
// time does nothing.
template<typename T>
class OneShot {
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };

public:
    bool isDone() const { return m_state->done; }

    void complete(T value)
    {
        if (m_state->done)
            return;
        m_state->value = std::move(value);
        settle();
    }
    void fail(std::exception_ptr error)
    {
        if (m_state->done)
            return;
        m_state->error = std::move(error);
        settle();
    }
    // Fails with `makeError()` when still unsettled after `limit`; the timer ends with `context`.
    void failAfter(std::chrono::milliseconds limit, QObject *context, std::function<std::exception_ptr()> makeError)
    {
        std::weak_ptr<State> weak = m_state;
        QTimer::singleShot(limit, context, [weak, makeError = std::move(makeError)] {
            if (auto s = weak.lock(); s && !s->done)
                OneShot(s).fail(makeError());
        });
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> s)
            : m_s(std::move(s))
        {
        }
        bool await_ready() const noexcept { return m_s->done; }
        void await_suspend(std::coroutine_handle<> h) { m_s->waiter = h; }
        T await_resume()
        {
            if (m_s->error)
                std::rethrow_exception(m_s->error);
            return *m_s->value;
        }

    private:
        std::shared_ptr<State> m_s;
    };
    // Build the awaiter in a named local and co_await that (GCC 12 and temporaries).
    Awaiter awaiter() const { return Awaiter(m_state); }

private:
    explicit OneShot(std::shared_ptr<State> s)
        : m_state(std::move(s))
    {
    }

public:
    OneShot()
        : m_state(std::make_shared<State>())
    {
    }

private:
    void settle()
    {
        m_state->done = true;
        if (auto h = std::exchange(m_state->waiter, {})) {
            auto keep = m_state;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h, keep] { h.resume(); }, Qt::QueuedConnection);
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace zolvi
