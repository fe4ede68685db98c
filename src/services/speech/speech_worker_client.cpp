/*
 * Keeps one child process and exchanges line-delimited JSON with it over its pipes. A request
 * first awaits ensureStarted(), then writes a line carrying a fresh id and suspends on a Pending
 * stored in m_pending; onStdout() matches the answering line by id and wakes it. When the process
 * ends by itself onGone() cleans up, while dispose() stops it on purpose, and both complete the
 * waiting requests with nothing. The coroutines hold a QPointer to the client because it may be
 * destroyed while they are suspended.
 */
#include "speech_worker_client.h"

#include "utils/log.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

namespace zolvi {

// One request's completion: finished is emitted exactly once.
class SpeechWorkerClient::Pending : public QObject {
    Q_OBJECT
public:
    std::optional<QJsonObject> reply;
    bool done = false;
    void complete(std::optional<QJsonObject> value)
    {
        if (done)
            return;
        done = true;
        // Stored before the signal, because the waiting request() reads reply once finished wakes
        // it.
        reply = std::move(value);
        emit finished();
    }
signals:
    void finished();
};

SpeechWorkerClient::SpeechWorkerClient(QString logTag, QObject *parent)
    : QObject(parent), m_logTag(std::move(logTag)), m_program(defaultProgram())
{
}

SpeechWorkerClient::~SpeechWorkerClient()
{
    dispose();
}

QString SpeechWorkerClient::defaultProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/zolvi_speech_worker");
}

QCoro::Task<bool> SpeechWorkerClient::ensureStarted()
{
    if (m_process && m_ready)
        co_return true;
    QPointer<SpeechWorkerClient> self(this);
    // startFinished carries no result and is emitted on success and failure alike, so a waiting
    // caller reads the outcome from the state.
    if (m_starting) {
        co_await qCoro(this, &SpeechWorkerClient::startFinished);
        co_return self && self->m_process && self->m_ready;
    }
    m_starting = true;
    ++m_starts;
    logLine(m_logTag + QStringLiteral(" Spawning synthesis isolate..."));
    auto *process = new QProcess(this);
    // Set before start(), since the handlers below act only when their process is still the
    // current one.
    m_process = process;
    // Half a line left by an earlier worker would otherwise be joined to the new worker's
    // greeting.
    m_stdoutBuffer.clear();
    m_stderrBuffer.clear();
    connect(process, &QProcess::readyReadStandardOutput, this, &SpeechWorkerClient::onStdout);
    connect(process, &QProcess::readyReadStandardError, this, &SpeechWorkerClient::onStderr);
    connect(process, &QProcess::finished, this, [this, process] {
        if (process == m_process)
            onGone();
    });
    // QProcess emits no finished signal for a program that failed to start, so that case needs its
    // own way to onGone().
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && process == m_process)
            onGone();
    });
    process->start(m_program, {});
    // Poll for the greeting: the handshake or the worker's end, whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + m_handshakeTimeout;
    // Each sleep returns to the event loop, which is what lets onStdout() set m_ready or onGone()
    // clear m_process.
    while (self && m_process == process && !m_ready && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    if (!self)
        co_return false;
    const bool ok = m_process == process && m_ready;
    if (ok) {
        logLine(m_logTag + QStringLiteral(" Synthesis isolate ready"));
    } else {
        const QString why = m_process == process ? QStringLiteral("Isolate initialization timeout")
                                                 : QStringLiteral("the worker ended before it was ready");
        logLine(m_logTag + QStringLiteral(" Failed to spawn isolate: ") + why);
        if (m_process == process)
            dispose();
    }
    // Cleared before the signal, so a caller woken by it finds no start in progress.
    m_starting = false;
    emit startFinished();
    co_return ok;
}

QCoro::Task<std::optional<QJsonObject>> SpeechWorkerClient::request(QJsonObject request)
{
    QPointer<SpeechWorkerClient> self(this);
    const bool started = co_await ensureStarted();
    if (!self || !started)
        co_return std::nullopt;
    // The counter runs on across restarts, so an id is not reused for a later worker.
    const qint64 id = m_nextRequestId++;
    request.insert(QStringLiteral("id"), id);
    auto pending = std::make_shared<Pending>();
    m_pending.insert(id, pending);
    m_process->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // A wait begun after finished was emitted would miss it, hence the look at done first.
    if (!pending->done)
        co_await qCoro(pending.get(), &Pending::finished);
    co_return std::optional<QJsonObject>(pending->reply);
}

void SpeechWorkerClient::onStdout()
{
    if (!m_process)
        return;
    m_stdoutBuffer += m_process->readAllStandardOutput();
    qsizetype newline;
    // One read may bring several lines or part of one; an unfinished tail stays buffered until its
    // newline arrives.
    while ((newline = m_stdoutBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_stdoutBuffer.left(newline);
        m_stdoutBuffer.remove(0, newline + 1);
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!m_ready) {
            m_ready = object.value(QStringLiteral("ready")).toBool();
            continue;
        }
        // A line without an integer id looks up -1, which no request uses as ids count up from 0,
        // and is dropped.
        const auto pending = m_pending.take(object.value(QStringLiteral("id")).toInteger(-1));
        if (pending)
            pending->complete(object);
    }
}

void SpeechWorkerClient::onStderr()
{
    if (!m_process)
        return;
    m_stderrBuffer += m_process->readAllStandardError();
    qsizetype newline;
    while ((newline = m_stderrBuffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_stderrBuffer.left(newline)).trimmed();
        m_stderrBuffer.remove(0, newline + 1);
        if (!line.isEmpty())
            logLine(QStringLiteral("[SpeechWorker] ") + line);
    }
}

void SpeechWorkerClient::onGone()
{
    if (m_process) {
        // Runs while m_process is still set, as onStderr() returns at once without it; this logs
        // the last whole lines before the exit status.
        onStderr();
        const QString status = m_process->exitStatus() == QProcess::CrashExit
            ? QStringLiteral("crashed") : QStringLiteral("exited with %1").arg(m_process->exitCode());
        logLine(m_logTag + QStringLiteral(" Speech worker ") + status);
        m_process->deleteLater();
    }
    m_process = nullptr;
    m_ready = false;
    failAll();
}

void SpeechWorkerClient::failAll()
{
    // The table is emptied first, since completing an entry may run code that adds a new request
    // to it.
    const auto pending = std::exchange(m_pending, {});
    for (const auto &p : pending)
        p->complete(std::nullopt);
}

void SpeechWorkerClient::dispose()
{
    if (QProcess *process = m_process) {
        // Cleared and disconnected before the kill, so the end of this process does not reach
        // onGone() as well.
        m_process = nullptr;
        process->disconnect(this);
        process->kill();
        process->waitForFinished(2000);
        process->deleteLater();
    }
    m_ready = false;
    failAll();
}

} // namespace zolvi

#include "speech_worker_client.moc"
