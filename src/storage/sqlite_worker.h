#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QThread;

namespace zolvi {

namespace detail {

// What one job hands back to the awaiting coroutine: its result or its exception.
// The failure of a job that the worker dropped because it was stopping.
std::exception_ptr workerStoppedError();

template<typename R>
struct SqliteJobState {
    std::optional<R> result;
    std::exception_ptr error;
    template<typename F>
    void runJob(F &job)
    {
        try {
            result.emplace(job());
        } catch (...) {
            error = std::current_exception();
        }
    }
    R take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
};

template<>
struct SqliteJobState<void> {
    std::exception_ptr error;
    template<typename F>
    void runJob(F &job)
    {
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
    }
    void take()
    {
        if (error)
            std::rethrow_exception(error);
    }
};

// Resumes the awaiting coroutine, on the thread it awaited from, once the job has run.
void postSqliteJob(QObject *workerContext, std::function<void()> work, std::coroutine_handle<> awaiting);

struct SqliteJobAwaiter {
    QObject *workerContext;
    std::function<void()> work;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) { postSqliteJob(workerContext, std::move(work), awaiting); }
    void await_resume() const noexcept {}
};

template<typename R>
QCoro::Task<R> awaitSqliteJob(QObject *workerContext, std::shared_ptr<SqliteJobState<R>> state,
                              std::function<void()> work)
{
    SqliteJobAwaiter awaiter{workerContext, std::move(work)};
    co_await awaiter;
    co_return state->take();
}

} // namespace detail

// One thread on which every SQLite statement of the store runs, one job at a time, in the order
// the jobs were posted.
//
//     auto job = [db]() { return db->query(...); };   // runs on the worker thread
//     auto rows = co_await worker.run(std::move(job)); // resumes on the awaiting thread
//
// A job's exception is rethrown by the co_await. Await only from a thread with a running Qt
// event loop (the UI thread): the awaiting coroutine is resumed by an event posted there. It is
// resumed even when the worker has been destroyed meanwhile, so a member coroutine must re-check
// its object after every co_await.
//
// Rules for jobs:
// - A job captures values and shared pointers only, never `this` of a UI-thread object: it runs
//   while the UI thread goes on.
// - Name the job in a local and move it in. GCC 12 destroys a capturing lambda written inline in
//   a co_await expression twice (seen here as a use-after-free of captured shared pointers).
// - What the job captures is destroyed on the worker thread after it ran, so a database whose
//   last reference the job held is closed there.
class SqliteWorker : public QObject {
    Q_OBJECT
public:
    explicit SqliteWorker(const QString &threadName = QStringLiteral("zolvi-sqlite"), QObject *parent = nullptr);
    // Runs every job already posted, then ends the thread. Joining blocks for as long as those
    // jobs take; the store is destroyed only at shutdown and in tests.
    ~SqliteWorker() override;

    SqliteWorker(const SqliteWorker &) = delete;
    SqliteWorker &operator=(const SqliteWorker &) = delete;

    template<typename F>
    auto run(F job) -> QCoro::Task<std::invoke_result_t<F &>>
    {
        using R = std::invoke_result_t<F &>;
        auto state = std::make_shared<detail::SqliteJobState<R>>();
        auto held = std::make_shared<F>(std::move(job));
        std::function<void()> work = [state, held, stopping = m_stopping]() mutable {
            if (stopping->load())
                state->error = detail::workerStoppedError();
            else
                state->runJob(*held);
            // Captures go now, on the worker thread.
            held.reset();
        };
        return detail::awaitSqliteJob<R>(m_context, std::move(state), std::move(work));
    }

    // Runs `work` on the worker thread without waiting for it; an exception it throws is dropped.
    // For releasing resources on the worker (closing databases while the store is destroyed).
    // Runs even after stop() was asked, as long as it was posted before.
    void post(std::function<void()> work);

    // Ends the thread for an application that quits: the job that runs now finishes, jobs still
    // queued are dropped (they fail with "Database worker stopped"), posted work still runs,
    // and the call returns once the thread has ended. Later jobs fail at once in the same way.
    // Blocks for as long as the running job takes.
    void stop();
    bool isStopped() const { return m_stopping->load(); }

    // True on the worker thread.
    bool isWorkerThread() const;

private:
    QThread *m_thread;
    QObject *m_context; // lives in m_thread; jobs are posted to it
    std::shared_ptr<std::atomic_bool> m_stopping = std::make_shared<std::atomic_bool>(false);
};

} // namespace zolvi
