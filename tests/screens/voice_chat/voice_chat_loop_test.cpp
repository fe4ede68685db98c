// The voice session's loop: a whole turn, empty turns, going offline, the wait for the assistant,
// failures to send, autoloop, testing mode, the monthly cap, Retry and the usage record.
#include "voice_chat_test_support.h"

#include "i18n/tr.h"

namespace zolvi::test {
namespace {

// The token of the first turn of a fresh state. The last number counts turns: the second one
// carries "voice-turn-1-2".
const QString kFirstToken = QStringLiteral("voice-turn-1-1");

// Drives whole turns by pairing `hearAndSend()` with `answerWhole()`: the token the first returns
// is what the second must report with, since the hooks tell turns apart by token.
class VoiceChatLoopTest : public VoiceChatStateTest {
protected:
    // One turn heard and sent; its token.
    QString hearAndSend(const QString &text)
    {
        // Earlier turns may already be in the list, so the wait is for growth, not for a list that
        // is not empty.
        const qsizetype before = sent.size();
        say(text);
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        // This wait also moves the clock, past the silence timeout that ends the turn.
        EXPECT_TRUE(advanceUntil([&] { return sent.size() > before; }));
        return sent.isEmpty() ? QString() : sent.last().second;
    }
    // The answer spoken as a whole through the legacy hook.
    void answerWhole(const QString &token, const QString &text)
    {
        voiceAssistantResponseHook().get()(text, token);
        ManualClock::settle();
    }
    QStringList synthesised() const
    {
        // Keeps the part of each request before the first `|`, which is the text, in the order the
        // engine was asked.
        QStringList out;
        for (const QString &r : engine->requests)
            out.append(r.section(QLatin1Char('|'), 0, 0));
        return out;
    }
};

// Follows one turn through each stage in order: heard, ended by silence, sent with its token,
// spoken, stored, and listening again.
TEST_F(VoiceChatLoopTest, ATurnIsHeardSentSpokenWhileItStreamsAndTheLoopListensAgain)
{
    VoiceChatState &s = startState();
    ASSERT_EQ(detector->starts, 1);
    say(QStringLiteral("Tell me two things"));
    // Silence of exactly the timeout does not end the turn; the next tick past it does.
    clock.advance(1800);
    EXPECT_TRUE(sent.isEmpty());
    clock.advance(200);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.at(0), std::make_pair(QStringLiteral("Tell me two things"), kFirstToken));
    EXPECT_EQ(s.status(), QStringLiteral("Waiting for assistant response..."));
    EXPECT_EQ(s.pendingAssistantResponse(), QString());

    // The finish hook gets the whole answer, including the chunk already delivered. The engine
    // must be asked for "First thing." once and then only for the rest.
    answerThroughHooks(kFirstToken, {QStringLiteral("First thing.")},
                       QStringLiteral("First thing.\n\nSecond thing."));
    ASSERT_TRUE(advanceUntil([&] { return detector->starts == 2; }));
    EXPECT_EQ(synthesised(), (QStringList{QStringLiteral("First thing."), QStringLiteral("Second thing.")}));
    // The history has the newest entry first, so the answer is at 0 and the user's words are at 1.
    ASSERT_EQ(s.history().size(), 2);
    EXPECT_EQ(s.history().at(0).role, QStringLiteral("assistant"));
    EXPECT_TRUE(s.history().at(0).text.contains(QStringLiteral("Second thing.")));
    EXPECT_EQ(s.history().at(1).text, QStringLiteral("Tell me two things"));
    EXPECT_FALSE(s.activeAssistantTurnToken().has_value());
    EXPECT_FALSE(ProgressiveTTSManager::isPlaybackActive());

    // The next turn carries the next number.
    EXPECT_EQ(hearAndSend(QStringLiteral("And another")), QStringLiteral("voice-turn-1-2"));
}

// Three segments end before any is transcribed, and the answers arrive for the second, the third
// and then the first. The text sent must follow the segments' numbers, giving "one two three".
TEST_F(VoiceChatLoopTest, TranscriptsReadInSpeechOrderWhateverOrderTheyFinishIn)
{
    startState();
    for (int i = 0; i < 3; ++i)
        detector->speechEnd(detector->speechStart());
    ManualClock::settle();
    ASSERT_EQ(transcriptions.size(), 3);
    answerTranscription(1, QStringLiteral("two"));
    answerTranscription(2, QStringLiteral("three"));
    answerTranscription(0, QStringLiteral("one"));
    ASSERT_TRUE(advanceUntil([&] { return !sent.isEmpty(); }));
    EXPECT_EQ(sent.at(0).first, QStringLiteral("one two three"));
    // Each segment file is gone once transcribed.
    for (const Transcription &t : std::as_const(transcriptions))
        EXPECT_FALSE(QFile::exists(t.path)) << t.path.toStdString();
}

// A transcript ending in "um" raises the silence timeout from 1800 ms to 8000 ms. As with the
// short timeout, exactly 8000 ms is not enough and the next step is.
TEST_F(VoiceChatLoopTest, APauseWordWaitsTheLongerTimeout)
{
    startState();
    say(QStringLiteral("I would like, um"));
    clock.advance(8000);
    EXPECT_TRUE(sent.isEmpty());
    clock.advance(200);
    ASSERT_EQ(sent.size(), 1);
}

// Only empty turns in a row count. Two empty turns, one with text and two more empty ones must not
// stop the loop, although four were empty; the third after the text does.
TEST_F(VoiceChatLoopTest, ThreeEmptyTurnsInARowStopListening)
{
    VoiceChatState &s = startState();
    // A misfire ends the turn without text. The helper then waits for either the next start of the
    // detector or an error, so it also returns true for the turn that stops the loop.
    const auto emptyTurn = [&] {
        const int starts = detector->starts;
        detector->misfire(detector->speechStart());
        return advanceUntil([&] { return detector->starts > starts || !s.visibleError().isEmpty(); });
    };
    ASSERT_TRUE(emptyTurn());
    ASSERT_TRUE(emptyTurn());
    // Text resets the count.
    answerWhole(hearAndSend(QStringLiteral("Still here")), QStringLiteral("Good."));
    // Start 1 opens the session, 2 and 3 follow the two empty turns, and 4 follows the spoken
    // answer.
    ASSERT_TRUE(advanceUntil([&] { return detector->starts == 4; }));
    ASSERT_TRUE(emptyTurn());
    ASSERT_TRUE(emptyTurn());
    EXPECT_TRUE(s.visibleError().isEmpty());
    ASSERT_TRUE(emptyTurn());
    const QString message = QStringLiteral("Listening stopped after multiple failed attempts. Tap Retry to try again.");
    EXPECT_EQ(s.visibleError(), message);
    EXPECT_EQ(historyTexts().value(0), QStringLiteral("system:") + message);
    EXPECT_TRUE(advanceUntil([&] { return !s.isRunning(); }));
}

// Nobody calls `retry()` here: the change of connectivity alone must clear the error and start
// listening. The loop is first seen to end, so the later start is a resumption and not a turn
// still running.
TEST_F(VoiceChatLoopTest, OfflineAtATurnStartStopsAndTheNetworkComingBackResumes)
{
    connectivity->offline = true;
    VoiceChatState &s = startState();
    const QString message =
        QStringLiteral("No internet connection. Voice chat will resume automatically when connected.");
    EXPECT_EQ(s.visibleError(), message);
    EXPECT_EQ(detector->starts, 0);
    ASSERT_TRUE(advanceUntil([&] { return !s.isRunning(); }, 1000));

    connectivity->set(false);
    ASSERT_TRUE(advanceUntil([&] { return detector->starts == 1; }));
    EXPECT_TRUE(s.visibleError().isEmpty());
    EXPECT_TRUE(s.isListening());
}

// Checks the 90 s limit from both sides: 89 s of nothing shows no error, and one more second does.
// Then 120 s pass while a paragraph plays, and the turn must still be active.
TEST_F(VoiceChatLoopTest, TheAssistantWaitCountsOnlyTimeWithoutAssistantAudio)
{
    // No report and no audio: 90 s later the wait gives up, not a second earlier.
    VoiceChatState &silent = startState();
    hearAndSend(QStringLiteral("Anyone there?"));
    clock.advance(89000);
    EXPECT_TRUE(silent.visibleError().isEmpty());
    clock.advance(1000);
    EXPECT_EQ(silent.visibleError(), QStringLiteral("Assistant response timed out. Tap Retry to continue."));
    state.reset();
    // Delays of the destroyed state would otherwise still be queued and wake while the second half
    // moves the same clock.
    clock.releaseAll();

    // An answer whose first paragraph plays on and on is not timed out.
    VoiceChatState &s = startState();
    const QString token = hearAndSend(QStringLiteral("Long answer please"));
    // Set before the first chunk, because the player reads the flag when it starts to play; the
    // paragraph then never reports its end.
    holdPlayback = true;
    await(voiceProgressiveStartHook().get()(token));
    await(voiceProgressiveChunkHook().get()(QStringLiteral("A very long paragraph."), token));
    // The list holds guarded pointers that turn null when a player is deleted, hence the check
    // before looking at what it played.
    ASSERT_TRUE(advanceUntil([&] { return !players_.isEmpty() && players_.last() && !players_.last()->played.isEmpty(); }));
    clock.advance(120000);
    EXPECT_TRUE(s.visibleError().isEmpty());
    EXPECT_EQ(s.activeAssistantTurnToken(), token);
}

// The stub send records the text before it throws, so `hearAndSend()` still returns although the
// request failed. The failed turn must also give up its token.
TEST_F(VoiceChatLoopTest, ASendThatFailsToStartIsShown)
{
    sendFails = true;
    VoiceChatState &s = startState();
    hearAndSend(QStringLiteral("Hello"));
    ManualClock::settle();
    EXPECT_EQ(s.visibleError(), QStringLiteral("Assistant request failed to start. Tap Retry to try again."));
    EXPECT_FALSE(s.activeAssistantTurnToken().has_value());
}

TEST_F(VoiceChatLoopTest, WithoutAutoloopTheLoopStopsAfterOneTurn)
{
    setPreference(QStringLiteral("voice_autoloop"), QStringLiteral("false"));
    VoiceChatState &s = startState();
    answerWhole(hearAndSend(QStringLiteral("Just once")), QStringLiteral("Done."));
    ASSERT_TRUE(advanceUntil([&] { return !s.isRunning(); }));
    EXPECT_EQ(s.status(), QStringLiteral("Stopped"));
    // Leaves time for a delayed restart to show itself; the count of starts has to stay at 1.
    clock.advance(5000);
    EXPECT_EQ(detector->starts, 1);
}

// The preference is stored as "TRUE" to show that its case does not matter. The turn goes through
// the engine and the history, but nothing reaches `onSend`.
TEST_F(VoiceChatLoopTest, TestingModeAnswersOkLocally)
{
    setPreference(QStringLiteral("voice_testing_mode"), QStringLiteral("TRUE"));
    VoiceChatState &s = startState();
    say(QStringLiteral("Testing"));
    ASSERT_TRUE(advanceUntil([&] { return detector->starts == 2; }));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(synthesised(), QStringList{QStringLiteral("OK")});
    // The clock moves only through `advance()`, so a local answer that needs no delay measures
    // exactly 0 ms.
    EXPECT_EQ(historyTexts().value(0), QStringLiteral("system:Voice test round-trip: 0 ms"));
    EXPECT_EQ(historyTexts().value(1), QStringLiteral("assistant:OK"));
}

// 3600 s are the 60 minutes named in the message. The check comes before anything else: no session
// number is given, no history is written and the detector never starts.
TEST_F(VoiceChatLoopTest, TheMonthlyCapStopsBeforeASessionBegins)
{
    await(usage->addUsage(QStringLiteral("default"), 3600));
    VoiceChatState &s = startState();
    const QString limit = i18n::tr(QStringLiteral("voiceChatLimitReached"), QStringLiteral("en"),
                                   {{QStringLiteral("minutes"), QStringLiteral("60")}});
    EXPECT_EQ(s.visibleError(), limit);
    EXPECT_EQ(s.status(), limit);
    EXPECT_TRUE(s.history().isEmpty());
    EXPECT_EQ(detector->starts, 0);
    EXPECT_EQ(s.sessionId(), 0);
}

// After Retry the old token is used for each kind of late report: streamed chunks, a whole answer
// and an error. None may be spoken, stored or shown, which is why the history's size is taken
// after the new turn has started.
TEST_F(VoiceChatLoopTest, ReportsOfATurnFromBeforeRetryAreIgnored)
{
    VoiceChatState &s = startState();
    const QString old = hearAndSend(QStringLiteral("First try"));
    voiceErrorHook().get()(QStringLiteral("Upstream overloaded"), old);
    ManualClock::settle();
    EXPECT_EQ(s.visibleError(), QStringLiteral("Upstream overloaded"));
    // The same error again is shown once in the history.
    voiceErrorHook().get()(QStringLiteral("Upstream overloaded"), old);
    s.retry();
    ASSERT_TRUE(advanceUntil([&] { return detector->starts == 2; }));
    const qsizetype entries = s.history().size();

    answerThroughHooks(old, {QStringLiteral("Late chunk.")}, QStringLiteral("Late chunk.\n\nLate end."));
    voiceAssistantResponseHook().get()(QStringLiteral("Late whole."), old);
    voiceErrorHook().get()(QStringLiteral("Late error"), old);
    ManualClock::settle();
    EXPECT_TRUE(engine->requests.isEmpty());
    EXPECT_EQ(s.history().size(), entries);
    EXPECT_TRUE(s.visibleError().isEmpty());
    EXPECT_EQ(historyTexts().count(QStringLiteral("system:Upstream overloaded")), 1);
}

// Two calls to exit must leave one record: "openai", no read-aloud provider, 5 s in and 0 s out.
// Disposal without an exit leaves none.
TEST_F(VoiceChatLoopTest, UsageIsRecordedOnceOnExitAndNotOnDisposal)
{
    VoiceChatState &s = startState();
    clock.advance(5000);
    s.exitVoiceChat();
    s.exitVoiceChat();
    ManualClock::settle();
    ASSERT_TRUE(runUntil([&] { return voiceSessions->size() == 1; }));
    EXPECT_EQ(voiceSessions->at(0), QStringLiteral("openai|-|5|0"));
    ManualClock::settle();
    EXPECT_EQ(voiceSessions->size(), 1);
    EXPECT_FALSE(await(usage->checkAndResetIfLimitReached(QStringLiteral("default"))));
    // 5 s from the exit and 3595 s make exactly 3600 s, the limit. Without the 5 s the total would
    // stay below it and the next check would be false.
    await(usage->addUsage(QStringLiteral("default"), 3595));
    EXPECT_TRUE(await(usage->checkAndResetIfLimitReached(QStringLiteral("default"))))
        << "the 5 s of the exit were not counted";

    // A second screen that is only disposed records nothing.
    state.reset();
    voiceSessions->clear();
    VoiceChatState &other = startState();
    clock.advance(5000);
    other.dispose();
    ManualClock::settle();
    EXPECT_TRUE(voiceSessions->isEmpty());
}

} // namespace
} // namespace zolvi::test

namespace zolvi::test {
namespace {

// Values written as strings must reach the detector's settings as numbers, and the stored silence
// timeout must end the turn.
TEST_F(VoiceChatLoopTest, TheStoredVoiceActivitySettingsAndSilenceTimeoutAreUsed)
{
    setPreference(QStringLiteral("vad_positive_threshold"), QStringLiteral("0.85"));
    setPreference(QStringLiteral("vad_min_speech_frames"), QStringLiteral("12"));
    setPreference(QStringLiteral("voice_vad_silence_timeout_ms"), QStringLiteral("2600"));
    // The test dependencies answer 1800 ms themselves; without that function the state takes the
    // stored 2600 ms. With 1800 the text would already be sent when the first check runs.
    startState([](VoiceChatDependencies &deps) { deps.silenceTimeoutMs = nullptr; });
    ASSERT_EQ(detector->starts, 1);
    EXPECT_DOUBLE_EQ(detector->lastSettings.positiveThreshold, 0.85);
    EXPECT_EQ(detector->lastSettings.minSpeechFrames, 12);
    say(QStringLiteral("slow speaker"));
    clock.advance(2600);
    EXPECT_TRUE(sent.isEmpty());
    clock.advance(200);
    EXPECT_EQ(sent.size(), 1);
}

} // namespace
} // namespace zolvi::test
