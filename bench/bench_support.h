/*
 * Lets plain synchronous code wait for a coroutine by spinning a nested event loop; the result,
 * error and done flag live on the caller's stack, which stays valid because run returns only once
 * the task has ended.
 */
#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>

namespace zolvi::bench {

// Runs the event loop until the task is done; rethrows its failure.
template<typename T>
T run(QCoro::Task<T> task)
{
    QEventLoop loop;
    // A bool stands in for void, which std::optional cannot hold.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    auto wrapper = [](QCoro::Task<T> task, auto *value, std::exception_ptr *error, bool *done,
                      QEventLoop *loop) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value->emplace(true);
            } else {
                value->emplace(co_await std::move(task));
            }
        } catch (...) {
            *error = std::current_exception();
        }
        *done = true;
        loop->quit();
    };
    wrapper(std::move(task), &value, &error, &done, &loop);
    // A task that finishes without suspending has already called quit, which a loop not yet
    // running ignores; exec would then never return.
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace zolvi::bench
