// The platform side of speech output, for real: QMediaPlayer (GStreamer) plays a short WAV to its
// end, libespeak-ng writes a WAV, QTextToSpeech lists speech-dispatcher's voices and speaks one
// sentence to the end. A PulseAudio null sink and a speech-dispatcher of the test's own stand in
// for the desktop's; the fixture starts both and stops them by their process ids.
#include "app/audio_player_qt.h"
#include "app/system_speech_qt.h"
#include "services/platform/temp_file_manager.h"
#include "services/speech/tts_engine_support.h"
#include "services/speech/tts_os_native_service.h"
#include "storage/in_memory_key_value_storage.h"

#include "support/await.h"
#include "support/speech_servers.h"
#include "support/test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QFileInfo>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zolvi {
namespace {

using test::await;

class SpeechOutputQt : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
        // The child below speaks through its parent's servers (PULSE_SERVER, SPEECHD_ADDRESS).
        if (qEnvironmentVariableIsSet(kChildMarker)) {
            available = true;
            return;
        }
        servers = new test::SpeechServers;
        available = servers->start();
    }
    static void TearDownTestSuite()
    {
        if (servers)
            servers->stop();
        delete servers;
        servers = nullptr;
    }
    void SetUp() override
    {
        if (!available)
            GTEST_SKIP() << "pulseaudio or speech-dispatcher is not installed";
        tempFiles = std::make_shared<TempFileManager>(test::testHome() + QStringLiteral("/tmp"));
        await(tempFiles->initialize());
    }

    std::shared_ptr<TTSOSNativeService> systemVoices()
    {
        TTSPlatform platform;
        platform.tempFiles = tempFiles;
        return std::make_shared<TTSOSNativeService>(std::make_shared<InMemoryKeyValueStorage>(),
                                                    std::make_shared<QtSystemSpeech>(), platform);
    }

    static constexpr const char *kChildMarker = "ZOLVI_TEST_SYSTEM_VOICES_CHILD";
    static inline test::SpeechServers *servers = nullptr;
    static inline bool available = false;
    std::shared_ptr<TempFileManager> tempFiles;
};

TEST_F(SpeechOutputQt, MediaPlayerPlaysAShortWavToItsEnd)
{
    // 0.3 s of a 440 Hz tone, 24 kHz mono.
    QByteArray samples;
    for (int i = 0; i < 7200; ++i) {
        const qint16 value = qint16(8000 * std::sin(2 * M_PI * 440 * i / 24000.0));
        samples.append(reinterpret_cast<const char *>(&value), 2);
    }
    const QString path = test::testHome() + QStringLiteral("/tone.wav");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(tts::pcm16WavFile(samples, 24000));
    file.close();

    QtAudioPlayer player;
    QSignalSpy completed(&player, &AudioPlayer::completed);
    QSignalSpy failed(&player, &AudioPlayer::failed);
    await(player.play(path, QStringLiteral("audio/wav")), std::chrono::seconds(10));
    EXPECT_TRUE(completed.count() > 0 || completed.wait(10000)) << failed.count();
    EXPECT_EQ(player.state(), AudioPlayerState::completed);
}

// speech-dispatcher lists thousands of espeak-ng voices (every language with every variant), and
// libspeechd cuts its reply with strstr over the whole rest of it, and AddressSanitizer's strstr
// check measures that rest on every call, which makes the listing quadratic (minutes). So the
// system voices run in a child of this test program with strstr left to libc (the rest of ASan
// stays on).
TEST_F(SpeechOutputQt, SystemVoicesListSynthesiseAndSpeak)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0:intercept_strstr=0"));
    env.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=SpeechOutputQt.DISABLED_SystemVoicesInAChild")});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("[  SKIPPED ]"))) << output.toStdString();
}

TEST_F(SpeechOutputQt, DISABLED_SystemVoicesInAChild)
{
    auto engine = systemVoices();
    const QStringList voices = await(engine->getAvailableVoices(), std::chrono::seconds(30));
    ASSERT_TRUE(voices.contains("English (America)")) << voices.join(", ").toStdString();
    const QList<TTSVoiceRef> records = await(engine->getVoiceMetadata(), std::chrono::seconds(30));
    const auto american = std::find_if(records.begin(), records.end(), [](const TTSVoiceRef &v) {
        return v->id == "English (America)";
    });
    ASSERT_NE(american, records.end());
    // speech-dispatcher may give the region ("en-us") or the language alone ("en") for it.
    EXPECT_TRUE((*american)->language == "en_US" || (*american)->language == "en") << (*american)->language.toStdString();
    EXPECT_TRUE((*american)->languageDisplay.startsWith("English")) << (*american)->languageDisplay.toStdString();

    // libespeak-ng writes a WAV with sound in it, named as the session's files are.
    const auto path = await(engine->synthesize(QStringLiteral("Hello from the system voice."),
                                               QStringLiteral("English (America)"), std::nullopt),
                            std::chrono::seconds(30));
    ASSERT_TRUE(path);
    EXPECT_TRUE(QFileInfo(*path).fileName().startsWith("tts_native_"));
    EXPECT_TRUE(path->endsWith(".wav"));
    QFile wav(*path);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray bytes = wav.readAll();
    ASSERT_GT(bytes.size(), 44 + 4000);
    EXPECT_EQ(bytes.left(4), "RIFF");
    int loud = 0;
    for (qsizetype i = 44; i + 1 < bytes.size(); i += 2) {
        if (std::abs(qFromLittleEndian<qint16>(bytes.constData() + i)) > 1000)
            ++loud;
    }
    EXPECT_GT(loud, 100);

    // One sentence spoken into the null sink ends within its limit.
    QElapsedTimer watch;
    watch.start();
    EXPECT_TRUE(await(engine->speak(QStringLiteral("Short test."), QStringLiteral("English (America)")),
                      std::chrono::seconds(30)));
    EXPECT_LT(watch.elapsed(), 20000);
}

} // namespace
} // namespace zolvi
