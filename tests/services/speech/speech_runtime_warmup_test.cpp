// Voice-activity settings in the preferences store and the speech warm-up's states.
#include "services/speech/speech_runtime_warmup_service.h"
#include "services/speech/vad_session_config.h"

#include "services/speech/silero_vad_service.h"
#include "storage/in_memory_key_value_storage.h"
#include "utils/exceptions.h"

#include "support/await.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zolvi {
namespace {

using namespace test;

// A store whose reads of one key fail.
class FailingStore : public InMemoryKeyValueStorage {
public:
    // Only read looks at this key, so a test can fill the store first and choose the failing key
    // afterwards.
    QString failingKey;
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // This function is not a coroutine, so the exception leaves the call itself and not a task
        // awaited later. A caller catches it only if the call to read stands inside its try block.
        if (key == failingKey)
            throw std::runtime_error("disk gone");
        return InMemoryKeyValueStorage::read(key);
    }
};

TEST(VadSessionConfigTest, ReadsStoredTexts)
{
    // One stored state and the configuration expected from it; every pair in `stored` is written
    // before the read under test.
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> stored;
        QString failingKey;
        VadSessionConfig expected;
    };
    // The last case fixes the order of reading. Both thresholds come before the failing frame
    // count and are kept, while the stored boost of 3.0 comes after it and is not reached, so 1.8
    // is expected. The cases with 9000 and 200 show that fromStorage hands the silence timeout on
    // unclamped, unlike loadSilenceTimeoutMs below.
    const std::vector<Case> cases = {
        {"empty store", {}, {}, {0.7, 0.4, 8, 1.8, 1800}},
        {"all stored",
         {{"vad_positive_threshold", "0.55"}, {"vad_negative_threshold", "0.30"}, {"vad_min_speech_frames", "4"},
          {"vad_noise_floor_boost", "2.5"}, {"voice_vad_silence_timeout_ms", "9000"}},
         {}, {0.55, 0.3, 4, 2.5, 9000}},
        {"unparsable values take defaults",
         {{"vad_positive_threshold", "abc"}, {"vad_negative_threshold", "0.2"}, {"vad_min_speech_frames", "8.0"},
          {"voice_vad_silence_timeout_ms", "200"}},
         {}, {0.7, 0.2, 8, 1.8, 200}},
        {"a failing read keeps what was read",
         {{"vad_positive_threshold", "0.6"}, {"vad_negative_threshold", "0.3"}, {"vad_noise_floor_boost", "3.0"}},
         QStringLiteral("vad_min_speech_frames"), {0.6, 0.3, 8, 1.8, 1800}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case keeps one case's texts from standing in for keys that the next
        // leaves out.
        auto store = std::make_shared<FailingStore>();
        for (const auto &[key, value] : c.stored)
            await(store->write(QString::fromLatin1(key), QString::fromLatin1(value)));
        store->failingKey = c.failingKey;
        const VadSessionConfig config = await(VadSessionConfig::fromStorage(store));
        EXPECT_DOUBLE_EQ(config.positiveThreshold, c.expected.positiveThreshold);
        EXPECT_DOUBLE_EQ(config.negativeThreshold, c.expected.negativeThreshold);
        EXPECT_EQ(config.minSpeechFrames, c.expected.minSpeechFrames);
        EXPECT_DOUBLE_EQ(config.noiseFloorBoost, c.expected.noiseFloorBoost);
        EXPECT_EQ(config.silenceTimeoutMs, c.expected.silenceTimeoutMs);
    }
}

TEST(VadSessionConfigTest, SilenceTimeoutAndSaving)
{
    auto store = std::make_shared<FailingStore>();
    // The timeout is held between 500 and 3500 ms here: 200 is raised to 500, 9000 is lowered to
    // 3500 and 2000 passes unchanged. An absent or unparsable text gives the default of 1800,
    // which is not the same as the lower bound.
    const std::vector<std::pair<std::optional<QString>, int>> timeouts = {
        {std::nullopt, 1800}, {QStringLiteral("200"), 500}, {QStringLiteral("9000"), 3500},
        {QStringLiteral("2000"), 2000}, {QStringLiteral("x"), 1800}};
    // One store serves all rounds, and each write replaces the text of the round before.
    for (const auto &[stored, expected] : timeouts) {
        await(store->write(QStringLiteral("voice_vad_silence_timeout_ms"), stored));
        EXPECT_EQ(await(VadSessionConfig::loadSilenceTimeoutMs(store)), expected);
    }
    // A read that throws ends in the default as well, so the caller gets a usable timeout and no
    // exception.
    store->failingKey = QStringLiteral("voice_vad_silence_timeout_ms");
    EXPECT_EQ(await(VadSessionConfig::loadSilenceTimeoutMs(store)), 1800);

    auto saved = std::make_shared<InMemoryKeyValueStorage>();
    await(VadSessionConfig::defaults.saveToStorage(saved));
    // The texts fix the number format too: thresholds carry two decimals, so 0.7 is saved as
    // "0.70", while the boost carries one.
    const std::vector<std::pair<QString, QString>> texts = {
        {QStringLiteral("vad_positive_threshold"), QStringLiteral("0.70")},
        {QStringLiteral("vad_negative_threshold"), QStringLiteral("0.40")},
        {QStringLiteral("vad_min_speech_frames"), QStringLiteral("8")},
        {QStringLiteral("vad_noise_floor_boost"), QStringLiteral("1.8")},
        {QStringLiteral("voice_vad_silence_timeout_ms"), QStringLiteral("1800")}};
    for (const auto &[key, text] : texts)
        EXPECT_EQ(await(saved->read(key)), text) << key.toStdString();
}

TEST(VadSessionConfigTest, StartParametersAreClamped)
{
    // The expected side lists what the detector is started with, after clamping, and includes a
    // pad that is derived and not stored.
    struct Case {
        VadSessionConfig config;
        double positive, negative;
        int frames, pad;
    };
    // The positive threshold is held to 0.2..0.95, the frame count to 1..15. The negative
    // threshold stays at or above 0.05 and at least 0.05 below the clamped positive one: 0.99 and
    // 0.97 become 0.95 and 0.9, and 0.1 and 0.5 become 0.2 and 0.15. The pad is 6 for 8 frames, 7
    // for 9 and 8 once 20 frames have been cut to 15.
    const std::vector<Case> cases = {
        {{0.7, 0.4, 8, 1.8, 1800}, 0.7, 0.4, 8, 6},
        {{0.99, 0.97, 8, 1.8, 1800}, 0.95, 0.9, 8, 6},
        {{0.1, 0.5, 8, 1.8, 1800}, 0.2, 0.15, 8, 6},
        {{0.7, 0.01, 0, 1.8, 1800}, 0.7, 0.05, 1, 6},
        {{0.7, 0.4, 20, 1.8, 1800}, 0.7, 0.4, 15, 8},
        {{0.7, 0.4, 9, 1.8, 1800}, 0.7, 0.4, 9, 7},
    };
    for (const Case &c : cases) {
        const auto p = c.config.startParameters();
        EXPECT_DOUBLE_EQ(p.positiveThreshold, c.positive);
        // A tolerance leaves room for rounding where the bound depends on the positive threshold,
        // as with 0.15 below 0.2.
        EXPECT_NEAR(p.negativeThreshold, c.negative, 1e-12);
        EXPECT_EQ(p.minSpeechFrames, c.frames);
        EXPECT_EQ(p.preSpeechPadFrames, c.pad);
    }
}

// Opens once the test says so, answering what it is told; every waiter of a turn sees it.
class Gate {
public:
    QCoro::Task<bool> wait()
    {
        // The turn is remembered on entry, so an earlier opening does not let a later waiter
        // through and the gate needs no closing. Two waiters that both entered on turn 0 leave
        // together when open raises it to 1.
        const int turn = m_turn;
        // Sleeping hands control back to the event loop, without which the test could never reach
        // its call to open. Two openings within one sleep would leave this waiter with the later
        // answer.
        while (m_turn == turn)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return m_result;
    }
    void open(bool answer)
    {
        m_result = answer;
        ++m_turn;
    }

private:
    int m_turn = 0;
    bool m_result = false;
};

// A recogniser whose model load lasts until the test opens the gate, which lets a test act while a
// warm-up is in the middle of loading.
class PreloadingEngine : public AbstractSTTService {
public:
    Gate gate;
    // While true the warm-up has to call preloadModel; tests that are not about loading turn it
    // off so that nothing waits at the gate.
    bool needs = true;
    int preloads = 0;
    std::optional<QString> lastModel;
    QCoro::Task<std::optional<QString>> transcribeFile(QString, QString, std::optional<QString>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<QString> probeAvailability() override { co_return QString(); }
    QCoro::Task<QString> getDiagnosticInfo(QString) override { co_return QString(); }
    QCoro::Task<bool> preloadModel(std::optional<QString> modelId) override
    {
        // The count rises before the coroutine first suspends, and the gate's turn is read in the
        // same run. Once a test sees the new count it can open the gate without missing this
        // waiter.
        ++preloads;
        lastModel = modelId;
        co_return co_await gate.wait();
    }
    QString preloadingStatusMessage() const override { return QStringLiteral("Loading Whisper..."); }
    bool requiresPreload() const override { return needs; }
};

// Records which engine types the service asks for and each state it reports, so tests can compare
// whole sequences and not just the final state.
class WarmupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These two entries matter once low-data mode is switched on: they lead to the whisper
        // engine and to the model id "base".
        await(prefs->write(QStringLiteral("stt_lowdata_provider"), QStringLiteral("whisper")));
        await(prefs->write(QStringLiteral("voice_whisper_model"), QStringLiteral("base")));
        warmup.setSttEngineSource([this](STTServiceType type) {
            asked.push_back(type);
            return engine;
        });
        // States are copied as they arrive, because the order and the messages in between are what
        // the tests check.
        warmup.onStateChanged = [this](const SpeechRuntimeState &s) { states.push_back(s); };
    }
    QStringList statuses() const
    {
        QStringList out;
        for (const auto &s : states)
            out << s.statusMessage;
        return out;
    }
    static std::function<QCoro::Task<bool>()> mic(bool ok)
    {
        // The body never suspends, so `ok` is read while the closure holding it is still alive.
        return [ok]() -> QCoro::Task<bool> { co_return ok; };
    }

    std::shared_ptr<InMemoryKeyValueStorage> prefs = std::make_shared<InMemoryKeyValueStorage>();
    std::shared_ptr<PreloadingEngine> engine = std::make_shared<PreloadingEngine>();
    // Built from `prefs`, which therefore has to be declared above it. The null second argument
    // means there is no voice output helper, so these tests ask for none, except where the
    // resulting error is wanted.
    SpeechRuntimeWarmupService warmup{prefs, nullptr};
    std::vector<STTServiceType> asked;
    std::vector<SpeechRuntimeState> states;
};

TEST_F(WarmupTest, PrepareWithoutVoiceOutput)
{
    engine->needs = false;
    const SpeechRuntimeState done = await(warmup.prepare(false, mic(true)));
    EXPECT_EQ(statuses(), (QStringList{QStringLiteral("Initializing microphone..."),
                                       QStringLiteral("Initializing speech recognition..."), QStringLiteral("Ready")}));
    // With no voice output requested, the speech side counts as ready from the first state on, not
    // only at the end.
    for (const auto &s : states)
        EXPECT_TRUE(s.ttsReady);
    EXPECT_EQ(done.phase, SpeechRuntimePhase::ready);
    EXPECT_TRUE(done.sttReady);
    EXPECT_TRUE(done.micReady);
    EXPECT_EQ(engine->preloads, 0);
    EXPECT_FALSE(warmup.ttsSelection());
}

TEST_F(WarmupTest, FailuresEndInErrorStates)
{
    SpeechRuntimeState done = await(warmup.prepare(false, mic(false)));
    EXPECT_EQ(done.phase, SpeechRuntimePhase::error);
    EXPECT_EQ(done.statusMessage, QStringLiteral("Microphone unavailable"));
    EXPECT_EQ(done.errorMessage, QStringLiteral("Voice activity detection failed to initialize. Check microphone "
                                                "permissions and try again."));
    EXPECT_FALSE(done.micReady);
    // A failed microphone ends the warm-up before any engine is asked for.
    EXPECT_TRUE(asked.empty());

    // Low-data mode picks the on-device engine, which loads its stored model and fails.
    await(prefs->write(QStringLiteral("voice_low_data_mode"), QStringLiteral("true")));
    states.clear();
    auto failing = warmup.refresh(false, true);
    // Opening the gate before the load waits at it would have no effect, and the warm-up would
    // then never finish.
    ASSERT_TRUE(runUntil([&] { return engine->preloads == 1; }));
    engine->gate.open(false);
    done = await(std::move(failing));
    EXPECT_EQ(asked, std::vector<STTServiceType>{STTServiceType::whisper});
    // The model id comes from the stored preference, not from an argument of refresh.
    EXPECT_EQ(engine->lastModel, QStringLiteral("base"));
    // No microphone message appears, since refresh was told that the microphone is ready; the
    // middle text is the engine's own.
    EXPECT_EQ(statuses(), (QStringList{QStringLiteral("Initializing speech recognition..."),
                                       QStringLiteral("Loading Whisper..."), QStringLiteral("Speech recognition unavailable")}));
    EXPECT_EQ(done.errorMessage, QStringLiteral("Failed to load speech recognition for whisper."));
    EXPECT_TRUE(done.micReady);
    EXPECT_FALSE(done.sttReady);

    // Voice output without a helper to give it is the caller's error.
    engine->needs = false;
    EXPECT_THROW(await(warmup.refresh(true, true)), StateError);
}

TEST_F(WarmupTest, NewerWarmupsAndDisposeSilenceOlderOnes)
{
    await(prefs->write(QStringLiteral("voice_low_data_mode"), QStringLiteral("true")));
    auto first = warmup.prepare(false, mic(true));
    ASSERT_TRUE(runUntil([&] { return engine->preloads == 1; }));
    // The second warm-up starts while the first still waits in its load, so both wait on the same
    // turn of the gate.
    auto second = warmup.refresh(false, true);
    ASSERT_TRUE(runUntil([&] { return engine->preloads == 2; }));
    // Both have reported their opening states by now. Clearing here leaves only what is reported
    // after the loads end, and that must be a single "Ready".
    states.clear();
    engine->gate.open(true); // both loads end
    await(std::move(first)); // overtaken: it answers whatever the state is when it ends
    const SpeechRuntimeState b = await(std::move(second));
    EXPECT_EQ(statuses(), QStringList{QStringLiteral("Ready")});
    EXPECT_EQ(b.phase, SpeechRuntimePhase::ready);

    auto third = warmup.refresh(false, true);
    ASSERT_TRUE(runUntil([&] { return engine->preloads == 3; }));
    states.clear();
    warmup.dispose();
    // The load still has to end after dispose, or the await below would never return; its result
    // must then go unreported.
    engine->gate.open(true);
    await(std::move(third));
    EXPECT_TRUE(states.empty());
}

} // namespace
} // namespace zolvi
