#pragma once

#include <QTimer>

#include <coroutine>
#include <memory>
#include <vector>

namespace zolvi {

// A one-shot event that many coroutines can await (a completer of nothing with a flag):
//
//     auto done = std::make_shared<Completion>();
//     const bool ok = co_await Completion::wait(done);   // elsewhere: done->complete(true);
//
// Waiters resume from the event loop, never inside complete(). Awaiting a completed one
// returns at once. UI thread only.
class Completion {
public:
    bool isCompleted() const { return m_completed; }
    bool result() const { return m_result; }

    // The first call wins; later ones do nothing.
    void complete(bool result = true)
    {
        if (m_completed)
            return;
        m_completed = true;
        m_result = result;
        for (std::coroutine_handle<> handle : std::exchange(m_waiters, {}))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<Completion> completion) : m_completion(std::move(completion)) {}
        bool await_ready() const noexcept { return m_completion->m_completed; }
        void await_suspend(std::coroutine_handle<> handle) { m_completion->m_waiters.push_back(handle); }
        bool await_resume() const noexcept { return m_completion->m_result; }

    private:
        std::shared_ptr<Completion> m_completion;
    };

    // Keeps the completion alive while waiting. Build the awaiter in a named local before
    // awaiting it (GCC 12 destroys temporaries in a co_await expression twice).
    static Awaiter wait(std::shared_ptr<Completion> completion) { return Awaiter(std::move(completion)); }

private:
    bool m_completed = false;
    bool m_result = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace zolvi
