/*
 * Routes each log line to one process-wide sink, or to a debug category while none is installed. A
 * mutex guards the sink's replacement and copying.
 */
#include "utils/log.h"

#include <QMutex>
#include <QMutexLocker>

namespace zolvi {

Q_LOGGING_CATEGORY(lcApp, "zolvi")
Q_LOGGING_CATEGORY(lcBodies, "zolvi.bodies", QtWarningMsg)

namespace {
QMutex sinkMutex;
LogSink &currentSink()
{
    static LogSink sink;
    return sink;
}
} // namespace

void logLine(const QString &line)
{
    // The sink is copied under the lock and called after its release, so it may call logLine
    // itself without deadlocking.
    LogSink sink;
    {
        QMutexLocker lock(&sinkMutex);
        sink = currentSink();
    }
    if (sink)
        sink(line);
    else
        qCDebug(lcApp).noquote() << line;
}

void logBody(const QString &line)
{
    if (lcBodies().isDebugEnabled())
        qCDebug(lcBodies).noquote() << line;
}

void setBodyLoggingEnabled(bool enabled)
{
    const_cast<QLoggingCategory &>(lcBodies()).setEnabled(QtDebugMsg, enabled);
}

LogSink setLogSink(LogSink sink)
{
    QMutexLocker lock(&sinkMutex);
    std::swap(currentSink(), sink);
    return sink;
}

} // namespace zolvi
