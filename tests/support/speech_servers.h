#pragma once

// A PulseAudio server with a null sink and a speech-dispatcher of the test's own, so that audio
// plays and system voices speak without the desktop's sound. Stopped by their process ids.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

namespace zolvi::test {

class SpeechServers {
public:
    // Starts both and points this process (PULSE_SERVER, SPEECHD_ADDRESS) and `env` at them;
    // false when either is not installed or does not come up.
    bool start(QProcessEnvironment *childEnvironment = nullptr)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("speech-dispatcher")).isEmpty())
            return false;
        // Short: socket paths are limited to 108 bytes.
        m_dir = QStringLiteral("/tmp/zolvi-speech-%1-%2").arg(QCoreApplication::applicationPid()).arg(++s_count);
        QDir().mkpath(m_dir);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir);
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir);
        // Off the session bus: every daemon claims one well-known name there, so a second one
        // started by a test running alongside would quit at once.
        QProcessEnvironment pulseEnv = env;
        pulseEnv.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        pulseEnv.remove(QStringLiteral("DISPLAY"));
        m_pulse.setProcessEnvironment(pulseEnv);
        m_pulse.setProgram(QStringLiteral("pulseaudio"));
        m_pulse.setArguments({"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                              "--load=module-native-protocol-unix socket=" + m_dir + "/native auth-anonymous=1",
                              "--load=module-null-sink sink_name=zolvi_null"});
        m_pulse.start();
        if (!m_pulse.waitForStarted() || !waitForFile(m_dir + QStringLiteral("/native")))
            return false;
        qputenv("PULSE_SERVER", ("unix:" + m_dir + "/native").toUtf8());
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_dir + QStringLiteral("/native"));
        m_speechd.setProcessEnvironment(env);
        m_speechd.setProgram(QStringLiteral("speech-dispatcher"));
        m_speechd.setArguments({"-s", "-t", "0", "-c", "unix_socket", "-S", m_dir + "/speechd.sock", "-L", m_dir});
        m_speechd.start();
        if (!m_speechd.waitForStarted() || !waitForFile(m_dir + QStringLiteral("/speechd.sock")))
            return false;
        qputenv("SPEECHD_ADDRESS", ("unix_socket:" + m_dir + "/speechd.sock").toUtf8());
        if (childEnvironment) {
            childEnvironment->insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_dir + QStringLiteral("/native"));
            childEnvironment->insert(QStringLiteral("SPEECHD_ADDRESS"),
                                     QStringLiteral("unix_socket:") + m_dir + QStringLiteral("/speechd.sock"));
        }
        return true;
    }
    void stop()
    {
        for (QProcess *process : {&m_speechd, &m_pulse}) {
            if (process->processId() > 0 && process->state() != QProcess::NotRunning) {
                ::kill(pid_t(process->processId()), SIGTERM);
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished(5000);
            }
        }
        if (!m_dir.isEmpty())
            QDir(m_dir).removeRecursively();
    }

private:
    static bool waitForFile(const QString &path)
    {
        return QTest::qWaitFor([&] { return QFileInfo::exists(path); }, 10000);
    }
    static inline int s_count = 0;
    QString m_dir;
    QProcess m_pulse;
    QProcess m_speechd;
};

} // namespace zolvi::test
