// DictationService over the detector with a scripted microphone, a transcriber the test answers
// and a clock the test moves: time limits, waits, spoken order, files and errors.
#include "services/speech/dictation_service.h"

#include "services/platform/temp_file_manager.h"
#include "storage/in_memory_key_value_storage.h"

#include "support/await.h"
#include "support/test_environment.h"

#include "vad_test_support.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

#include <gtest/gtest.h>

namespace zolvi {
namespace {

using namespace test;

// Waits end when the test moves the clock past them. Shared, so that a wait still running
// when the test ends never reads a freed clock.
struct ManualClock {
    qint64 now = 1000000;
    static DictationClock clock(const std::shared_ptr<ManualClock> &manual)
    {
        DictationClock c;
        c.nowMs = [manual] { return manual->now; };
        c.sleep = [manual](int ms) { return waitFor(manual, ms); };
        return c;
    }
    // A coroutine of its own: its arguments live in its frame, not in a lambda that may go.
    static QCoro::Task<> waitFor(std::shared_ptr<ManualClock> manual, int ms)
    {
        const qint64 until = manual->now + ms;
        while (manual->now < until)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
};

// One transcription the test answers: a text, none, or a failure.
struct Call {
    QString path;
    qint64 bytes = 0;
    std::optional<QString> prior;
    bool answered = false;
    bool fails = false;
    std::optional<QString> text;
};

class DictationServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempFiles = std::make_shared<TempFileManager>(testHome() + QStringLiteral("/tmp"));
        await(tempFiles->initialize());
        DictationDependencies deps;
        deps.prefs = prefs;
        deps.tempFiles = tempFiles;
        deps.makeSource = [this] {
            auto made = std::make_unique<FakePcmSource>();
            made->failure = sourceFailure;
            source = made.get();
            return made;
        };
        deps.makeEngine = [this] { return std::make_unique<ScriptedEngine>(&values); };
        deps.sttEngines = [](STTServiceType) { return std::make_shared<NoPreloadSttEngine>(); };
        deps.transcribe = [this](QString path, QString, std::optional<QString> prior,
                                 STTServiceType) -> QCoro::Task<std::optional<QString>> {
            auto call = std::make_shared<Call>();
            call->path = path;
            call->bytes = QFileInfo(path).size();
            call->prior = prior;
            calls.push_back(call);
            while (!call->answered)
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            if (call->fails)
                throw std::runtime_error("engine failed");
            co_return call->text;
        };
        deps.clock = ManualClock::clock(manual);
        service = std::make_unique<DictationService>(deps);
        service->onTranscript = [this](const QString &segment, const QString &full) {
            reported << segment;
            fulls << full;
        };
        service->onComplete = [this] { ++completed; };
        service->onError = [this](const QString &message) { errors << message; };
        service->onLevel = [this](double level) { levels.push_back(level); };
    }
    void TearDown() override
    {
        service->dispose();
        for (const auto &call : calls)
            call->answered = true;
        // Lets every wait end.
        manual->now = std::numeric_limits<qint64>::max() / 2;
        for (int i = 0; i < 5; ++i)
            runUntil([] { return false; }, std::chrono::milliseconds(2));
    }
    // Starts a dictation and lets it reach its monitor loop.
    void begin()
    {
        ASSERT_TRUE(await(service->initialize()));
        running.emplace(service->start(QStringLiteral("en")));
        ASSERT_TRUE(runUntil([&] { return source && source->isRecording(); }));
        source->frames(0.001f, 3); // a noise floor well below speech
    }
    // One validated utterance (at least 8 frames, then 8 low ones).
    void utterance(int speechFrames = 9)
    {
        values.insert(values.end(), std::size_t(speechFrames), 1.0);
        source->frames(0.5f, speechFrames);
        source->frames(0.5f, 8);
    }
    // The call whose segment held that many frames of speech, 8 low ones and up to 6 of pad.
    std::shared_ptr<Call> callOf(int speechFrames)
    {
        const qint64 frameBytes = kVadFrameSamples * 2;
        for (const auto &call : calls)
            if (call->bytes >= 44 + (speechFrames + 8) * frameBytes && call->bytes <= 44 + (speechFrames + 14) * frameBytes)
                return call;
        ADD_FAILURE() << "no segment of " << speechFrames << " frames";
        return std::make_shared<Call>();
    }
    void answer(std::size_t index, std::optional<QString> text, bool fails = false)
    {
        calls.at(index)->text = std::move(text);
        calls.at(index)->fails = fails;
        calls.at(index)->answered = true;
    }
    // Moves the clock in steps, letting the loop run between them.
    void advance(qint64 ms, qint64 step = 200)
    {
        for (qint64 done = 0; done < ms; done += step) {
            manual->now += std::min(step, ms - done);
            for (int i = 0; i < 3; ++i)
                runUntil([] { return false; }, std::chrono::milliseconds(2));
        }
    }
    bool finished() { return running && running->isReady(); }

    std::shared_ptr<InMemoryKeyValueStorage> prefs = std::make_shared<InMemoryKeyValueStorage>();
    std::shared_ptr<TempFileManager> tempFiles;
    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
    std::unique_ptr<DictationService> service;
    FakePcmSource *source = nullptr;
    QString sourceFailure;
    std::deque<double> values;
    std::vector<std::shared_ptr<Call>> calls;
    QStringList reported;
    QStringList fulls;
    QStringList errors;
    std::vector<double> levels;
    int completed = 0;
    std::optional<QCoro::Task<>> running;
};

TEST_F(DictationServiceTest, TextsArriveInSpokenOrder)
{
    begin();
    // Four utterances told apart by their lengths; their files are saved side by side, so even
    // their ends may come in any order.
    for (int frames : {9, 20, 31, 42})
        utterance(frames);
    ASSERT_TRUE(runUntil([&] { return calls.size() == 4; }));
    auto answer = [](const std::shared_ptr<Call> &call, std::optional<QString> text, bool fails = false) {
        call->text = std::move(text);
        call->fails = fails;
        call->answered = true;
    };
    // The second finishes first: it waits for the first.
    answer(callOf(20), QStringLiteral(" world "));
    advance(200);
    EXPECT_TRUE(reported.isEmpty());
    answer(callOf(9), QStringLiteral("Hello"));
    ASSERT_TRUE(runUntil([&] { return reported.size() == 2; }));
    EXPECT_EQ(reported, (QStringList{QStringLiteral("Hello"), QStringLiteral("world")}));
    EXPECT_EQ(fulls.last(), QStringLiteral("Hello world"));
    // A failed and an empty one hold nothing up and add nothing.
    answer(callOf(42), QStringLiteral("again"));
    advance(200);
    EXPECT_EQ(reported.size(), 2);
    answer(callOf(31), std::nullopt, true);
    ASSERT_TRUE(runUntil([&] { return reported.size() == 3; }));
    EXPECT_EQ(fulls.last(), QStringLiteral("Hello world again"));
    // Each file is gone once its transcription has ended.
    for (const auto &call : calls)
        EXPECT_FALSE(QFile::exists(call->path));
}

TEST_F(DictationServiceTest, NobodySpeaksUntilTheLimit)
{
    begin();
    advance(299000, 1000);
    EXPECT_FALSE(finished());
    advance(2000, 1000);
    ASSERT_TRUE(runUntil([&] { return finished(); }));
    EXPECT_EQ(completed, 1);
    EXPECT_FALSE(source->isRecording());
}

TEST_F(DictationServiceTest, SilenceAfterSpeechEndsOnlyWhenNothingRuns)
{
    begin();
    utterance();
    ASSERT_TRUE(runUntil([&] { return calls.size() == 1; }));
    // A running transcription keeps the dictation open past the silence limit.
    advance(70000, 1000);
    EXPECT_FALSE(finished());
    answer(0, QStringLiteral("Done"));
    advance(400);
    ASSERT_TRUE(runUntil([&] { return finished(); }));
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(reported, QStringList{QStringLiteral("Done")});
}

TEST_F(DictationServiceTest, SilenceLimitIsMoreThanSixtySeconds)
{
    begin();
    // A misfire counts as a speech end for the silence clock.
    values.insert(values.end(), 2, 1.0);
    source->frames(0.5f, 2);
    source->frames(0.5f, 8);
    advance(60000, 1000);
    EXPECT_FALSE(finished());
    advance(400);
    ASSERT_TRUE(runUntil([&] { return finished(); }));
    EXPECT_EQ(completed, 1);
}

TEST_F(DictationServiceTest, StopAnswersAndDropsTheOpenSegment)
{
    begin();
    utterance();
    ASSERT_TRUE(runUntil([&] { return calls.size() == 1; }));
    answer(0, QStringLiteral("First"));
    ASSERT_TRUE(runUntil([&] { return reported.size() == 1; }));
    // Speech still open when the stop comes: its segment is flushed, ignored and deleted.
    values.insert(values.end(), 3, 1.0);
    source->frames(0.5f, 3);
    auto stopping = service->stop();
    advance(300);
    EXPECT_EQ(await(std::move(stopping)), QStringLiteral("First"));
    // The open segment stays pending: the run waits its 10 s before cleaning up.
    advance(9000, 1000);
    EXPECT_FALSE(finished());
    advance(2000, 1000);
    ASSERT_TRUE(runUntil([&] { return finished(); }));
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(QDir(await(tempFiles->sessionDirectory(QStringLiteral("stt")))).isEmpty());
    // With nothing running, stop answers the last transcript at once.
    EXPECT_EQ(await(service->stop(), std::chrono::milliseconds(50)), QStringLiteral("First"));
}

TEST_F(DictationServiceTest, LevelsAreSpacedOut)
{
    begin();
    source->frames(0.5f, 3);
    EXPECT_EQ(levels.size(), 1u);
    manual->now += 49;
    source->frames(0.5f, 1);
    EXPECT_EQ(levels.size(), 1u);
    manual->now += 1;
    source->frames(0.5f, 1);
    EXPECT_EQ(levels.size(), 2u);
}

TEST_F(DictationServiceTest, StartFailuresReachTheOwner)
{
    await(service->start(QStringLiteral("en")));
    EXPECT_EQ(errors, QStringList{QStringLiteral("Dictation service not initialized")});
    errors.clear();
    sourceFailure = QStringLiteral("No audio recording device available");
    ASSERT_TRUE(await(service->initialize()));
    await(service->start(QStringLiteral("en")));
    EXPECT_EQ(errors, QStringList{QStringLiteral("No microphone was found. Please connect a microphone and try again.")});
    EXPECT_FALSE(service->isActive());
    EXPECT_EQ(DictationService::microphoneErrorText(QStringLiteral("permission_denied"), QStringLiteral("en")),
              QStringLiteral("Microphone permission was not granted."));
    EXPECT_EQ(DictationService::microphoneErrorText(QStringLiteral("Device busy"), QStringLiteral("en")),
              QStringLiteral("Microphone error: Device busy"));
}

} // namespace
} // namespace zolvi
