/*
 * Runs a real voice chat state on one thread with each outside event under the test's control. A
 * test calls `startState()`, speaks through the detector, answers the transcription, and moves the
 * clock until the silence timeout sends the text to `sent`. It then plays the assistant through
 * the process-wide hooks, using the token recorded with that text. Nothing waits for real time, so
 * a step that depends on a delay needs `advance()`, and one that only needs queued events needs
 * `settle()`.
 */
#pragma once

// The voice chat state over a detector the test scripts, a transcriber it answers, the real TTS
// helper and progressive read-aloud with engines and players that finish on their own, the real
// usage service over an in-memory keychain, and a clock that moves only when the test moves it.

#include "screens/voice_chat/voice_chat_state.h"
#include "screens/voice_chat_hooks.h"
#include "services/platform/temp_file_manager.h"
#include "services/speech/progressive_tts_manager.h"
#include "services/speech/tts_service_helper.h"
#include "services/voice/voice_chat_usage_service.h"
#include "storage/encryption_service.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/provider_settings_repository.h"
#include "utils/completion.h"
#include "utils/special_words.h"

#include "support/await.h"
#include "support/switched_connectivity.h"
#include "support/test_environment.h"

#include "../../services/speech/tts_test_support.h"

#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace zolvi::test {

// Time that moves only through advance(); every delay of the state waits for it.
class ManualClock {
public:
    qint64 now = 0;

    // The coroutine stays suspended until `advance()` reaches its due time or `releaseAll()` wakes
    // it early. Which of the two it was is not passed on to the caller.
    QCoro::Task<> delay(std::chrono::milliseconds duration)
    {
        auto done = std::make_shared<Completion>();
        m_pending.emplace(now + duration.count(), done);
        auto waiting = Completion::wait(done);
        co_await waiting;
    }

    // Moves time on by `ms`, waking each delay at its own moment, in order.
    void advance(qint64 ms)
    {
        // The target is fixed first, then events are processed, so that coroutines set going by
        // the test's last action can register their delays before time moves.
        const qint64 target = now + ms;
        settle();
        while (!m_pending.empty() && m_pending.begin()->first <= target) {
            auto it = m_pending.begin();
            // Time stands at the delay's own due moment while its coroutine runs, so a new delay
            // counts from there. A loop that sleeps 200 ms wakes at 200 and 400 within one
            // `advance(500)`, and the clock then ends at 500.
            now = it->first;
            const std::shared_ptr<Completion> done = it->second;
            // Taken out before it is completed, because the woken coroutine may add delays to the
            // map at once.
            m_pending.erase(it);
            done->complete(true);
            settle();
        }
        now = target;
        settle();
    }

    // Wakes every delay still waiting, so that no coroutine stays suspended when a test ends.
    void releaseAll()
    {
        // A woken coroutine may go straight into another delay, so one pass is not enough; the
        // limit of 20 keeps an endless loop from hanging the test. Time does not move here.
        for (int round = 0; round < 20 && !m_pending.empty(); ++round) {
            auto pending = std::exchange(m_pending, {});
            for (auto &[at, done] : pending)
                done->complete(false);
            settle();
        }
    }

    static void settle()
    {
        // One pass may post events that only the next one handles, as when one coroutine resumes
        // another, so several passes are made. The clock is not touched.
        for (int i = 0; i < 30; ++i)
            QCoreApplication::processEvents();
    }

private:
    // Sorted by due time, and several delays may share one. Those due at the same moment wake in
    // the order they were asked for.
    std::multimap<qint64, std::shared_ptr<Completion>> m_pending;
};

// The test plays the user through `speechStart()`, `speechEnd()` and `misfire()`, which call the
// state's callbacks directly. They do not check whether the detector is listening, so speech can
// also be played before a turn or for a past segment.
class ScriptedDetector : public VoiceActivityDetector {
public:
    bool isInitialized() const override { return initialized; }
    bool isListening() const override { return listening; }
    bool isPaused() const override { return paused; }
    int segmentCounter() const override { return counter; }
    std::optional<QString> lastError() const override { return error; }
    QCoro::Task<bool> initialize() override
    {
        initialized = initializeAnswer;
        co_return initializeAnswer;
    }
    QCoro::Task<bool> start(VadSessionConfig settings) override
    {
        // Counted even when the start is set to fail. Tests use this number to tell that a new
        // turn has begun to listen.
        ++starts;
        lastSettings = settings;
        listening = startAnswer;
        paused = false;
        co_return startAnswer;
    }
    QCoro::Task<> stopListening() override
    {
        ++stops;
        const bool was = listening;
        listening = false;
        // Open speech is handed over as a last segment.
        if (was && openSegment && callbacks.speechEnd) {
            // The open segment is cleared before the callback runs, so it cannot be handed over
            // twice. The callback happens within the stop itself, before the caller's await ends.
            const int n = std::exchange(openSegment, 0);
            callbacks.speechEnd(segmentFile(n), n);
        }
        co_return;
    }
    QCoro::Task<> pause() override
    {
        paused = true;
        co_return;
    }
    QCoro::Task<> resume() override
    {
        paused = false;
        co_return;
    }
    void setCallbacks(VoiceActivityCallbacks c) override { callbacks = std::move(c); }
    void clearCallbacks() override { callbacks = {}; }
    QCoro::Task<> dispose() override
    {
        ++disposals;
        co_return;
    }

    // The user starts speaking: a new segment.
    int speechStart()
    {
        // Numbers only grow, starting from `counter`; a test that sets it to 5 gets 6 as the next
        // segment.
        openSegment = ++counter;
        if (callbacks.speechStart)
            callbacks.speechStart(counter);
        return counter;
    }
    // The segment ends with a file of its own; its path.
    QString speechEnd(int n)
    {
        // Only the matching segment is closed. Ending an older number leaves the current speech
        // open but still reports the old one to the state.
        if (openSegment == n)
            openSegment = 0;
        const QString path = segmentFile(n);
        if (callbacks.speechEnd)
            callbacks.speechEnd(path, n);
        return path;
    }
    void misfire(int n)
    {
        if (openSegment == n)
            openSegment = 0;
        if (callbacks.misfire)
            callbacks.misfire(n);
    }
    QString segmentFile(int n)
    {
        // A real file is written, so tests can check that it gets deleted. The same number gives
        // the same path and overwrites the file.
        const QString path = folder + QStringLiteral("/segment_%1.wav").arg(n);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("RIFF");
        return path;
    }

    QString folder;
    VoiceActivityCallbacks callbacks;
    bool initialized = false;
    bool initializeAnswer = true;
    bool startAnswer = true;
    bool listening = false;
    bool paused = false;
    int counter = 0;
    // 0 means that nobody is speaking; segment numbers begin at 1.
    int openSegment = 0;
    int starts = 0;
    int stops = 0;
    int disposals = 0;
    std::optional<QString> error;
    VadSessionConfig lastSettings;
};

// Plays a file and reports its end on the next turn of the loop, unless held.
class SelfFinishingPlayer : public ScriptedAudioPlayer {
public:
    explicit SelfFinishingPlayer(bool *hold) : m_hold(hold) {}
    QCoro::Task<> play(QString source, QString mime) override
    {
        co_await ScriptedAudioPlayer::play(source, mime);
        // The flag is read once, when playback starts: clearing it later does not finish a player
        // already held. The timer has the player as its context, so it is dropped if the player is
        // deleted first.
        if (!*m_hold)
            QTimer::singleShot(0, this, [this] { finish(); });
    }

private:
    // Points at the fixture's flag, so a test can switch it between players.
    bool *m_hold;
};

// Owns everything the state depends on. Preferences, keychain, detector and clock last for the
// whole test, so a second state in the same test sees what the first one left in them.
class VoiceChatStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        files = std::make_shared<TempFileManager>(testHome() + QStringLiteral("/tmp"));
        await(files->initialize());
        const QString ttsFolder = await(files->sessionDirectoryPath());
        engine = std::make_shared<ControlledEngine>(QStringLiteral("openai"));
        engine->folder = ttsFolder;
        detector = std::make_shared<ScriptedDetector>();
        detector->folder = await(files->sessionDirectory(QStringLiteral("stt")));
        // Each player is also noted in `players_`, without ownership, so a test can see what it
        // played.
        const AudioPlayerFactory players = [this] {
            auto player = std::make_unique<SelfFinishingPlayer>(&holdPlayback);
            players_.append(player.get());
            return player;
        };
        playerFactory = players;
        usage = std::make_shared<VoiceChatUsageService>(keychain, encryption);
    }

    void TearDown() override
    {
        // The state goes first; its coroutines may still wait on the clock and are then woken
        // while the fixture's members exist. The playback flag and the preview hook are static and
        // would otherwise carry over into the next test.
        state.reset();
        clock.releaseAll();
        ProgressiveTTSManager::setPlaybackActive(false);
        voiceTranscriptPreviewHook().reset();
    }

    // Each state has helpers of its own (it disposes them).
    VoiceChatDependencies dependencies()
    {
        auto repository = std::make_shared<ProviderSettingsRepository>(std::make_shared<InMemoryKeyValueStorage>());
        tts = std::make_shared<TTSServiceHelper>(preferences, repository, nullptr,
                                                 [this](TTSServiceType) { return engine; }, playerFactory);
        progressive = std::make_shared<ProgressiveTTSManager>(
            tts, files, playerFactory, [this](std::chrono::milliseconds d) { return clock.delay(d); });
        VoiceChatDependencies deps;
        deps.preferences = preferences;
        deps.detector = detector;
        deps.tts = tts;
        deps.progressive = progressive;
        deps.usage = usage;
        deps.connectivity = connectivity;
        // Recording may end after the state, and the test, are gone.
        deps.recordVoiceSession = [sessions = voiceSessions](std::optional<QString> stt, std::optional<QString> tts,
                                                              double in, double out) {
            sessions->append(QStringLiteral("%1|%2|%3|%4")
                                     .arg(stt.value_or(QStringLiteral("-")), tts.value_or(QStringLiteral("-")))
                                     .arg(in)
                                     .arg(out));
        };
        deps.transcribe = [this](QString path, QString, std::optional<QString> prior,
                                 QString) -> QCoro::Task<VoiceTranscription> {
            auto gate = std::make_shared<Completion>();
            // The test finds its transcriptions in this list in the order the state asked for
            // them, and completes the gate to let one end.
            transcriptions.append({path, prior.value_or(QString()), gate, {}});
            const int index = int(transcriptions.size()) - 1;
            auto waiting = Completion::wait(gate);
            co_await waiting;
            QFile::remove(path);
            // Looked up by index after the wait, since the list may have grown and moved its
            // entries meanwhile; a reference taken earlier could dangle.
            co_return transcriptions.at(index).answer;
        };
        deps.sttProvider = []() -> QCoro::Task<std::pair<QString, bool>> {
            co_return std::pair<QString, bool>(QStringLiteral("openai"), false);
        };
        deps.silenceTimeoutMs = []() -> QCoro::Task<int> { co_return 1800; };
        deps.activeUserId = [] { return QStringLiteral("default"); };
        deps.language = [] { return QStringLiteral("en"); };
        deps.specialWords = &SpecialWords::instance();
        deps.onSend = [this](QString text, QString token) -> QCoro::Task<> {
            // Recorded before the failure, so tests can wait for the attempt and read its token in
            // both cases.
            sent.append({text, token});
            if (sendFails)
                throw Exception(QStringLiteral("no route"));
            co_return;
        };
        deps.timing.now = [this] { return clock.now; };
        deps.timing.delay = [this](std::chrono::milliseconds d) { return clock.delay(d); };
        return deps;
    }

    // `adjust` changes the dependencies before the state is built from them. The reference
    // returned is valid until `state` is reset or replaced.
    VoiceChatState &startState(std::function<void(VoiceChatDependencies &)> adjust = {})
    {
        VoiceChatDependencies deps = dependencies();
        if (adjust)
            adjust(deps);
        state = std::make_unique<VoiceChatState>(std::move(deps));
        state->start();
        ManualClock::settle();
        return *state;
    }

    void setPreference(const QString &key, const QString &value) { await(preferences->write(key, value)); }

    // The user says one segment; it is transcribed as `text` at once.
    void say(const QString &text)
    {
        const int n = detector->speechStart();
        detector->speechEnd(n);
        ManualClock::settle();
        // Answers the newest transcription, the one this segment has just caused. The clock does
        // not move, so the silence timeout still lies ahead.
        answerTranscription(int(transcriptions.size()) - 1, text);
    }
    void answerTranscription(int index, const QString &text)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_LT(index, transcriptions.size());
        Transcription &t = transcriptions[index];
        // The text has to be in place before the gate opens, because the waiting transcriber then
        // reads it from this entry.
        t.answer.text = text;
        t.gate->complete(true);
        ManualClock::settle();
    }

    // The chat screen's side of a turn: start, chunks, finish, through the hooks.
    void answerThroughHooks(const QString &token, const QStringList &chunks, const QString &whole)
    {
        await(voiceProgressiveStartHook().get()(token));
        for (const QString &c : chunks)
            await(voiceProgressiveChunkHook().get()(c, token));
        await(voiceProgressiveFinishHook().get()(whole, token));
        ManualClock::settle();
    }

    // Moves the clock on in small steps until the condition holds; false when it never did.
    template<typename F>
    bool advanceUntil(F condition, qint64 maxMs = 120000, qint64 step = 100)
    {
        // The condition is checked before each step, so one that already holds costs no time. With
        // a maximum of 1000 and steps of 100 there are 11 steps, 1100 ms in all, and one last
        // check.
        for (qint64 spent = 0; spent <= maxMs; spent += step) {
            if (condition())
                return true;
            clock.advance(step);
        }
        return condition();
    }

    QStringList historyTexts() const
    {
        // Written as "role:text" in the state's own order, so `value(0)` is the newest entry and
        // an empty string if there is none.
        QStringList out;
        for (const VoiceChatState::HistoryEntry &e : state->history())
            out.append(e.role + QLatin1Char(':') + e.text);
        return out;
    }

    struct Transcription {
        QString path;
        QString prior;
        std::shared_ptr<Completion> gate;
        VoiceTranscription answer;
    };

    ManualClock clock;
    std::shared_ptr<TempFileManager> files;
    std::shared_ptr<InMemoryKeyValueStorage> preferences = std::make_shared<InMemoryKeyValueStorage>();
    std::shared_ptr<InMemoryKeyValueStorage> keychain = std::make_shared<InMemoryKeyValueStorage>();
    // Built from `keychain`, which therefore has to be declared above it: members are initialised
    // in the order of declaration.
    std::shared_ptr<EncryptionService> encryption = std::make_shared<EncryptionService>(keychain);
    std::shared_ptr<ControlledEngine> engine;
    std::shared_ptr<ScriptedDetector> detector;
    std::shared_ptr<TTSServiceHelper> tts;
    std::shared_ptr<ProgressiveTTSManager> progressive;
    std::shared_ptr<VoiceChatUsageService> usage;
    // "<stt>|<tts>|<input s>|<output s>"
    std::shared_ptr<QStringList> voiceSessions = std::make_shared<QStringList>();
    AudioPlayerFactory playerFactory;
    std::shared_ptr<SwitchedConnectivity> connectivity = std::make_shared<SwitchedConnectivity>();
    // Guarded pointers, since the players belong to whoever asked the factory for them; an entry
    // turns null once its player is deleted.
    QList<QPointer<ScriptedAudioPlayer>> players_;
    bool holdPlayback = false;
    bool sendFails = false;
    QList<Transcription> transcriptions;
    // The text and the turn token of each send, failed ones included.
    QList<std::pair<QString, QString>> sent;
    std::unique_ptr<VoiceChatState> state;
};

} // namespace zolvi::test
