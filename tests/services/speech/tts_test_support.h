/*
 * Stands in for the slow and audible parts of speech output, so that a test decides when a
 * synthesis ends, whether it yields a file and when a playback finishes. The engine notes each
 * synthesis request, waits at a gate made for it, then throws, returns nothing or writes a tiny
 * file and returns its path. The player notes the paths it is given and only moves between states,
 * emitting a signal for each change. The fixture puts such players and a temporary file manager
 * into the platform object handed to engines under test.
 */
#pragma once

// Stores, a loopback server and the run's temporary files for the text-to-speech engines, and
// a player that plays nothing but reports what a real one would.
#include "services/speech/audio_player.h"
#include "services/speech/tts_engine_support.h"
#include "services/speech/tts_service.h"
#include "services/platform/temp_file_manager.h"

#include "stt_test_support.h"

#include "utils/completion.h"
#include "utils/exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

namespace zolvi::test {

// Starts "playing" at once; the test ends the playback with finish().
class ScriptedAudioPlayer : public AudioPlayer {
public:
    // The source is noted before the failure check, so a start that fails still appears in played
    // while the state stays as it was. The task ends when playback starts, not when it is over.
    QCoro::Task<> play(QString source, QString) override
    {
        played.append(source);
        if (failToStart)
            throw Exception(QStringLiteral("Cannot play"));
        setState(AudioPlayerState::playing);
        co_return;
    }
    void pause() override { setState(AudioPlayerState::paused); }
    void resume() override { setState(AudioPlayerState::playing); }
    void stop() override
    {
        ++stops;
        setState(AudioPlayerState::stopped);
    }
    AudioPlayerState state() const override { return m_state; }
    // The state changes before completed is emitted, so a slot on that signal already reads the
    // completed state.
    void finish()
    {
        setState(AudioPlayerState::completed);
        emit completed();
    }
    // Stores the state before emitting, and emits even when the state is the same as before.
    void setState(AudioPlayerState state)
    {
        m_state = state;
        emit stateChanged(state);
    }

    QStringList played;
    int stops = 0;
    bool failToStart = false;

private:
    AudioPlayerState m_state = AudioPlayerState::stopped;
};

// An engine whose syntheses wait until the test releases them.
class ControlledEngine : public AbstractTTSService {
public:
    explicit ControlledEngine(QString name) : m_name(std::move(name)) {}

    QCoro::Task<bool> speak(QString text, std::optional<QString> voice) override
    {
        spoken.append(text + QLatin1Char('|') + voice.value_or(QStringLiteral("-")));
        co_return speakAnswer;
    }
    QCoro::Task<std::optional<QString>> synthesize(QString text, std::optional<QString> voice,
                                                   std::optional<OrderedJson>) override
    {
        // Held by the coroutine, so the engine outlives a synthesis that is still waiting at its
        // gate.
        auto self = shared_from_this();
        requests.append(text + QLatin1Char('|') + voice.value_or(QStringLiteral("-")));
        // Taken before the wait, so file names follow the order of the requests: the second one
        // writes name_2.wav even if it is released first.
        const qsizetype number = requests.size();
        auto gate = std::make_shared<Completion>();
        gates.append(gate);
        // A gate completed beforehand lets the wait below end without any help from the test.
        if (!holdSyntheses)
            gate->complete(true);
        auto waiter = Completion::wait(gate);
        const bool release = co_await waiter;
        // Looked at only after the release, so a test can still set throwText or produceFiles
        // while the synthesis is held. An exception wins over a gate released with false.
        if (throwText)
            throw Exception(*throwText);
        if (!release || !produceFiles)
            co_return std::nullopt;
        const QString path = (folder.isEmpty() ? testHome() : folder) + QStringLiteral("/%1_%2.wav").arg(m_name).arg(number);
        QFile file(path);
        // Four bytes are enough for checks that the file exists; it holds no audio.
        file.open(QIODevice::WriteOnly);
        file.write("RIFF");
        co_return path;
    }
    QCoro::Task<> stop() override
    {
        ++stops;
        co_return;
    }
    QCoro::Task<QStringList> getAvailableVoices() override { co_return QStringList(); }
    QCoro::Task<QList<TTSVoiceRef>> getVoiceMetadata() override { co_return QList<TTSVoiceRef>(); }
    QCoro::Task<QString> probeAvailability() override { co_return m_name + QStringLiteral(": fine"); }
    QCoro::Task<QString> getDiagnosticInfo(QString) override { co_return QStringLiteral("report"); }

    QStringList requests;
    QStringList spoken;
    // gates[i] belongs to requests[i], also when nothing is held.
    QList<std::shared_ptr<Completion>> gates;
    // Where the files go; empty: the test's home.
    QString folder;
    bool holdSyntheses = false;
    bool produceFiles = true;
    bool speakAnswer = true;
    std::optional<QString> throwText;
    int stops = 0;
    int disposals = 0;

protected:
    QCoro::Task<> disposeEngine() override
    {
        ++disposals;
        co_return;
    }

private:
    QString m_name;
};

class TTSEngineTest : public STTEngineTest {
protected:
    void SetUp() override
    {
        STTEngineTest::SetUp();
        tempFiles = std::make_shared<TempFileManager>(testHome() + QStringLiteral("/tmp"));
        // Finished before the platform gets the manager, so an engine is never handed one that is
        // not initialised.
        await(tempFiles->initialize());
        platform.tempFiles = tempFiles;
        platform.idleLimit = std::chrono::milliseconds(400);
        platform.vovovuzLimit = std::chrono::milliseconds(400);
        platform.vovovuzHealthLimit = std::chrono::milliseconds(400);
        platform.playerFactory = [this] {
            auto player = std::make_unique<ScriptedAudioPlayer>();
            players.append(player.get());
            return player;
        };
    }

    // The path lies in the session's "tts" folder and is named "<prefix>_<ms>_<6 hex>.<ext>".
    void expectSessionFile(const QString &path, const QString &prefix, const QString &extension)
    {
        const QString folder = await(tempFiles->sessionDirectoryPath());
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder);
        // The first group is greedy, so a prefix may contain underscores itself:
        // "a_b_123_0f3a9c.wav" gives "a_b" and "wav".
        static const QRegularExpression name(QStringLiteral("^(.+)_\\d+_[0-9a-f]{6}\\.(\\w+)$"));
        const auto match = name.match(QFileInfo(path).fileName());
        // A failure here leaves only this function; the calling test goes on.
        ASSERT_TRUE(match.hasMatch()) << path.toStdString();
        EXPECT_EQ(match.captured(1), prefix);
        EXPECT_EQ(match.captured(2), extension);
    }

    // A file that cannot be opened gives the same empty array as an empty one.
    static QByteArray fileBytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::shared_ptr<TempFileManager> tempFiles;
    TTSPlatform platform;
    QList<QPointer<ScriptedAudioPlayer>> players;
};

} // namespace zolvi::test
