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

// Runs `job` on Qt's thread pool and completes on the calling thread with its result. A failure
// comes back as the exception the job threw (QtConcurrent alone would wrap it in
// QUnhandledException). Pass a named lambda: GCC 12 can destroy temporaries of a co_await
// expression twice.
template<typename F>
QCoro::Task<std::invoke_result_t<F>> offThread(F job)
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
    QFuture<detail::OffThreadOutcome<T>> running = QtConcurrent::run(std::move(guarded));
    detail::OffThreadOutcome<T> out = co_await running;
    if (out.error)
        std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*out.value);
}

} // namespace zolvi
