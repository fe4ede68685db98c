#pragma once

#include "support/qt_printers.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace zolvi::test {

// Thrown into the test when an awaited task did not finish in time. GoogleTest reports it
// as a failure of the test; nothing hangs.
struct AwaitTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using namespace std::chrono_literals;

namespace detail {
template<typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};
template<>
struct Outcome<void> {
    bool done = false;
    std::exception_ptr error;
};
} // namespace detail

// Runs the event loop until `task` finishes and returns its result, or rethrows its failure.
// Unlike QCoro::waitFor it neither hangs when the task throws nor waits forever.
template<typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = 10s)
{
    auto outcome = std::make_shared<detail::Outcome<T>>();
    QEventLoop loop;
    QPointer<QEventLoop> loopGuard(&loop);
    auto wrapper = [](QCoro::Task<T> task, std::shared_ptr<detail::Outcome<T>> outcome,
                      QPointer<QEventLoop> loop) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                outcome->value.emplace(co_await std::move(task));
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->done = true;
        if (loop)
            loop->quit();
    };
    wrapper(std::move(task), outcome, loopGuard);
    if (!outcome->done) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout);
        loop.exec();
    }
    if (!outcome->done)
        throw AwaitTimeout("task did not finish within " + std::to_string(timeout.count()) + " ms");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// Runs the event loop until `condition` holds or the time runs out; returns the condition.
template<typename F>
bool runUntil(F condition, std::chrono::milliseconds timeout = 5s)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (condition())
        return true;
    poll.start(1);
    deadline.start(timeout);
    loop.exec();
    return condition();
}

// Lets queued events run once.
inline void processEvents()
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace zolvi::test
