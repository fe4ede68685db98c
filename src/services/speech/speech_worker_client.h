#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QProcess>

#include <chrono>
#include <memory>
#include <optional>

namespace zolvi {

// The application's side of the speech worker process (zolvi_speech_worker beside the
// executable): starts it on the first request, waits at most handshakeTimeout for its greeting
// line, sends one JSON line per request and completes each request with its reply line. A
// worker that dies (a model file the native library rejects by aborting) completes every request
// in flight with nothing; the next request starts a new worker. Its stderr goes to the log.
class SpeechWorkerClient : public QObject {
    Q_OBJECT
public:
    // logTag is the owner's bracketed tag ("[TTSPiperService]") for the start-up log lines.
    explicit SpeechWorkerClient(QString logTag, QObject *parent = nullptr);
    ~SpeechWorkerClient() override;

    static QString defaultProgram();
    void setProgram(QString program) { m_program = std::move(program); }
    void setHandshakeTimeout(std::chrono::milliseconds timeout) { m_handshakeTimeout = timeout; }

    // Starts the worker unless it runs; callers arriving during a start share it. False when it
    // could not be started or did not greet in time (logged, worker killed).
    QCoro::Task<bool> ensureStarted();
    // The reply to request (an "id" is added), or none when the worker is gone before replying.
    QCoro::Task<std::optional<QJsonObject>> request(QJsonObject request);
    // Kills the worker and completes what is pending with nothing. Usable again afterwards.
    void dispose();

    bool isRunning() const { return m_process && m_ready; }
    int startsSoFar() const { return m_starts; }

signals:
    void startFinished();

private:
    class Pending;
    void onStdout();
    void onStderr();
    void onGone();
    void failAll();

    QString m_logTag;
    QString m_program;
    std::chrono::milliseconds m_handshakeTimeout{5000};
    QPointer<QProcess> m_process;
    bool m_ready = false;
    bool m_starting = false;
    int m_starts = 0;
    qint64 m_nextRequestId = 0;
    QByteArray m_stdoutBuffer;
    QByteArray m_stderrBuffer;
    QHash<qint64, std::shared_ptr<Pending>> m_pending;
};

} // namespace zolvi
