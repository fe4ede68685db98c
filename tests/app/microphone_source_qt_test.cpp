// The real microphone path: PulseAudio's pipe source stands in for a microphone, espeak-ng's
// speech is written into it, and QAudioSource carries it to the Silero detector.
#include "app/microphone_source_qt.h"

#include "services/platform/temp_file_manager.h"
#include "services/speech/sherpa_vad_engine.h"
#include "services/speech/silero_vad_service.h"
#include "services/speech/vad_session_config.h"

#include "support/await.h"
#include "support/test_environment.h"

#include "services/speech/spoken_audio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zolvi {
namespace {

using namespace test;

// Sends synthetic speech through a private PulseAudio server and checks that the voice detector
// cuts it into exactly two WAV files. PipeMicrophone starts the server, points this process at it
// through PULSE_SERVER and feeds the FIFO. From there the samples reach QtMicrophoneSource, then
// the engine inside SileroVadService, which reports each finished segment through onSpeechEnd. The
// microphone must be started before the service opens its source, since the source finds the
// server through that environment variable.
const QString kBin = QStringLiteral(ZOLVI_BIN_DIR);

// A PulseAudio server of the test's own whose only source reads a FIFO; stopped by its PID.
class PipeMicrophone {
public:
    // Returns true once the server's socket and FIFO exist and the FIFO is open for writing. On
    // false the object can still be destroyed normally, because the destructor checks how far the
    // start got.
    bool start()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            return false;
        // The process id keeps test processes running side by side apart, and the short path stays
        // within the length limit of Unix socket names.
        m_dir = QStringLiteral("/tmp/zolvi-mic-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(m_dir);
        // The pipe source makes the FIFO itself.
        m_fifo = m_dir + QStringLiteral("/mic.fifo");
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
        // With -n the server loads no default script, so the modules named here are the only ones.
        // Staying in the foreground keeps the server as the direct child of m_pulse, so its
        // process id is the one to signal later. The pipe carries 16000 mono samples of 2 bytes,
        // or 32000 bytes a second, and play() relies on that rate.
        m_pulse.setArguments({"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                              "--load=module-native-protocol-unix socket=" + m_dir + "/native auth-anonymous=1",
                              "--load=module-null-sink sink_name=zolvi_null",
                              "--load=module-pipe-source source_name=zolvi_mic file=" + m_fifo
                                  + " format=s16le rate=16000 channels=1",
                              "--load=module-default-device-restore"});
        m_pulse.start();
        // A started process is not yet a ready server, so both the socket and the FIFO are
        // awaited, for up to 10 seconds each.
        if (!m_pulse.waitForStarted()
            || !QTest::qWaitFor([&] { return QFileInfo::exists(m_dir + QStringLiteral("/native")); }, 10000)
            || !QTest::qWaitFor([&] { return QFileInfo::exists(m_fifo); }, 10000))
            return false;
        // Set before pactl starts, because pactl inherits this variable and would otherwise talk
        // to another server. The audio source in this process depends on it as well.
        qputenv("PULSE_SERVER", ("unix:" + m_dir + "/native").toUtf8());
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("zolvi_mic")});
        pactl.waitForFinished(10000);
        // Opening a FIFO for writing without blocking fails at once if nobody reads it, instead of
        // hanging. The flag also makes a write to a full pipe return, which play() handles by
        // retrying.
        m_writer = ::open(QFile::encodeName(m_fifo).constData(), O_WRONLY | O_NONBLOCK);
        return m_writer >= 0;
    }
    // Writes 16-bit samples at about real time, so the server never drops any.
    void play(const QByteArray &pcm)
    {
        // 1600 samples of 2 bytes each, at 16000 samples a second.
        constexpr int chunk = 3200; // 100 ms
        for (qsizetype at = 0; at < pcm.size(); at += chunk) {
            const QByteArray part = pcm.mid(at, chunk);
            qsizetype done = 0;
            // A write may take only part of the chunk, or nothing while the pipe is full. The loop
            // continues from the first unwritten byte, so no sample is lost or repeated.
            while (done < part.size()) {
                const ssize_t n = ::write(m_writer, part.constData() + done, std::size_t(part.size() - done));
                if (n > 0)
                    done += n;
                else
                    QTest::qWait(5);
            }
            // Waiting through qWait keeps the event loop running, so captured audio can be handled
            // during playback. It is a little under 100 ms to leave time for the writing itself.
            QTest::qWait(90);
        }
    }
    ~PipeMicrophone()
    {
        if (m_writer >= 0)
            ::close(m_writer);
        // The check for a positive id matters because kill() with 0 would signal the test's own
        // process group.
        if (m_pulse.processId() > 0 && m_pulse.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_pulse.processId()), SIGTERM);
            // The server gets 5 seconds to end by itself before it is killed. The second wait
            // collects the killed process, so QProcess is not destroyed while it still runs.
            if (!m_pulse.waitForFinished(5000))
                m_pulse.kill();
            m_pulse.waitForFinished(5000);
        }
        // m_dir stays empty when start() gave up early. An empty QDir path means the current
        // directory, which would then be deleted.
        if (!m_dir.isEmpty())
            QDir(m_dir).removeRecursively();
    }

private:
    QProcess m_pulse;
    QString m_dir;
    QString m_fifo;
    // Stays -1 until the FIFO is open, so the destructor closes nothing it does not own.
    int m_writer = -1;
};

TEST(MicrophoneSourceQtTest, SpeechThroughPulseAudioBecomesTwoSegments)
{
    // Declared first and therefore destroyed last, so the server outlives the service that records
    // from it.
    PipeMicrophone microphone;
    ASSERT_TRUE(microphone.start());
    const QString raw = twoUtterances(testHome());
    ASSERT_FALSE(raw.isEmpty());
    QFile file(raw);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray speech = file.readAll();

    auto tempFiles = std::make_shared<TempFileManager>(testHome() + QStringLiteral("/tmp"));
    await(tempFiles->initialize());
    VadDevices devices;
    // The service receives factories rather than finished objects and creates the source and the
    // engine itself.
    devices.makeSource = [] { return std::make_unique<QtMicrophoneSource>(); };
    devices.makeEngine = [] {
        return std::make_unique<SherpaVadEngine>(kBin + QStringLiteral("/libsherpa-onnx-c-api.so"),
                                                 kBin + QStringLiteral("/assets/silero_vad_legacy.onnx"));
    };
    devices.tempFiles = tempFiles;
    SileroVadService service(devices);
    // Declared before use in the callback, which holds a reference to it.
    std::vector<std::pair<std::optional<QString>, int>> ends;
    service.onSpeechEnd = [&](std::optional<QString> path, int segment) { ends.emplace_back(path, segment); };
    ASSERT_TRUE(await(service.initialize()));
    ASSERT_TRUE(await(VadSessionConfig::defaults.applyAndStart(service))) << service.lastError().value_or(QString()).toStdString();

    // Silence first: nothing.
    microphone.play(QByteArray(16000 * 2 * 2, char(0)));
    EXPECT_TRUE(ends.empty());
    microphone.play(speech);
    ASSERT_TRUE(runUntil([&] { return ends.size() >= 2; }, std::chrono::seconds(10)));
    // Gives a surplus third segment the chance to arrive before the exact count is checked.
    processEvents();
    ASSERT_EQ(ends.size(), 2u);
    for (const auto &[path, segment] : ends) {
        ASSERT_TRUE(path);
        QFile wav(*path);
        ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
        const QByteArray bytes = wav.readAll();
        // 44 bytes is the size of a plain WAV header; at the pipe's 32000 bytes a second, the
        // other 16000 are half a second of sound.
        EXPECT_GT(bytes.size(), 44 + 16000);
        EXPECT_EQ(bytes.left(4), "RIFF");
    }
    await(service.dispose());
}

} // namespace
} // namespace zolvi
