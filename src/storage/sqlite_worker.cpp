#include "storage/sqlite_worker.h"

#include <QMetaObject>
#include <QThread>

#include <stdexcept>

namespace zolvi {

namespace detail {

std::exception_ptr workerStoppedError()
{
    return std::make_exception_ptr(std::runtime_error("Database worker stopped"));
}

void postSqliteJob(QObject *workerContext, std::function<void()> work, std::coroutine_handle<> awaiting)
{
    // Made on the awaiting thread, so the completion is delivered there. It does not depend on
    // the worker object, which may be gone by the time the job's completion arrives.
    auto *resumer = new QObject;
    QMetaObject::invokeMethod(
        workerContext,
        [work = std::move(work), resumer, awaiting]() mutable {
            // On the worker thread.
            work();
            work = nullptr;
            QMetaObject::invokeMethod(
                resumer,
                [resumer, awaiting]() {
                    // Back on the awaiting thread.
                    delete resumer;
                    awaiting.resume();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace detail

SqliteWorker::SqliteWorker(const QString &threadName, QObject *parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_context(new QObject)
{
    m_thread->setObjectName(threadName);
    m_context->moveToThread(m_thread);
    m_thread->start();
}

void SqliteWorker::stop()
{
    if (m_stopping->exchange(true))
        return;
    QThread *thread = m_thread;
    QMetaObject::invokeMethod(m_context, [thread]() { thread->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
}

SqliteWorker::~SqliteWorker()
{
    // Queued behind every job already posted, so those still run and their awaiting coroutines
    // are still resumed.
    QThread *thread = m_thread;
    QMetaObject::invokeMethod(m_context, [thread]() { thread->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
    delete m_context;
    delete m_thread;
}

void SqliteWorker::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(
        m_context,
        [work = std::move(work)]() mutable {
            // On the worker thread.
            try {
                work();
            } catch (...) {
            }
            work = nullptr;
        },
        Qt::QueuedConnection);
}

bool SqliteWorker::isWorkerThread() const
{
    return QThread::currentThread() == m_thread;
}

} // namespace zolvi
