#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>

namespace zolvi {

namespace detail {
template<typename T>
struct OffThreadOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};
template<>
struct OffThreadOutcome<void> {
    std::exception_ptr error;
};
} // namespace detail

// Starts `job` on Qt's thread pool at once; `awaitOffThread` later gives its result, so that
// the caller can do other work while it runs. The job keeps running when the future is dropped:
// whatever it uses must be captured by value.
template<typename F>
QFuture<detail::OffThreadOutcome<std::invoke_result_t<F>>> startOffThread(F job)
{
    using T = std::invoke_result_t<F>;
    auto guarded = [job = std::move(job)]() mutable {
        detail::OffThreadOutcome<T> out;
        try {
            if constexpr (std::is_void_v<T>)
                job();
            else
                out.value.emplace(job());
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    };
    return QtConcurrent::run(std::move(guarded));
}

// Completes on the calling thread with the result of a job `startOffThread` started. A failure
// comes back as the exception the job threw (QtConcurrent alone would wrap it in
// QUnhandledException).
template<typename T>
QCoro::Task<T> awaitOffThread(QFuture<detail::OffThreadOutcome<T>> running)
{
    detail::OffThreadOutcome<T> out = co_await running;
    if (out.error)
        std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*out.value);
}

// Runs `job` on Qt's thread pool and completes on the calling thread with its result, or with
// the exception it threw. Pass a named lambda: GCC 12 can destroy temporaries of a co_await
// expression twice.
template<typename F>
QCoro::Task<std::invoke_result_t<F>> offThread(F job)
{
    QFuture<detail::OffThreadOutcome<std::invoke_result_t<F>>> running = startOffThread(std::move(job));
    co_return co_await awaitOffThread(std::move(running));
}

} // namespace zolvi
