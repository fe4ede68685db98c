// Listening turns that end other than by silence: the 60-second cap with the long-dictation
// question, the microphone muted before or after speech, and segments of earlier turns.
#include "voice_chat_test_support.h"

#include "i18n/tr.h"

namespace zolvi::test {
namespace {

// Each test gets a fresh fixture, so the helpers here only read the lists the base class fills:
// `sent`, `transcriptions`, and the detector's count of starts.
class VoiceChatListeningTest : public VoiceChatStateTest {
protected:
    // Speech that runs past the 60-second cap; the open segment is transcribed as `text`.
    void speakPastTheCap(const QString &text)
    {
        // Taken before the speech, because the last wait below accepts either outcome of the turn:
        // its text was sent, or the detector was started again without a send.
        const int starts = detector->starts;
        detector->speechStart();
        clock.advance(60000);
        // The test never ends the segment itself. The cap stops the detector, which hands over the
        // open speech, and that shows up as a transcription whose gate is still closed.
        ASSERT_TRUE(advanceUntil([&] { return !transcriptions.isEmpty() && !transcriptions.last().gate->isCompleted(); }, 1000));
        // Late transcriptions get time after the cap.
        clock.advance(3000);
        answerTranscription(int(transcriptions.size()) - 1, text);
        ASSERT_TRUE(advanceUntil([&] { return !sent.isEmpty() || detector->starts > starts; }, 2000));
    }
    QString prompt() const
    {
        return QStringLiteral("That was a long dictation. Are you still there? Please say \"yes\" to continue.");
    }
    // A request is a string of parts joined by `|` with the spoken text first. With no requests,
    // `value(-1)` gives an empty string, so the comparison fails instead of reading out of range.
    QString synthesisedLast() const { return engine->requests.value(engine->requests.size() - 1).section(QLatin1Char('|'), 0, 0); }
};

// Each case runs two turns: a story past the cap, which is sent, then a reply to the spoken
// question, which must never be sent. Only a "yes" lets a third turn start; the other replies
// pause the session with an error.
TEST_F(VoiceChatListeningTest, ALongDictationIsFollowedByAQuestionOnlyTheAffirmativeAnswers)
{
    struct Case {
        const char *what;
        QString answer; // empty: the user stays silent
        bool goesOn;
    };
    const QList<Case> cases = {
        {"the affirmative word, in any case, quoted, with a full stop", QStringLiteral("\"Yes.\""), true},
        {"anything else", QStringLiteral("no thanks"), false},
        {"silence", QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so what an earlier one left behind must go, or the exact
        // sizes and `at(0)` below would count it too.
        sent.clear();
        transcriptions.clear();
        engine->requests.clear();
        VoiceChatState &s = startState();
        speakPastTheCap(QStringLiteral("a very long story"));
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent.at(0).first, QStringLiteral("a very long story"));
        EXPECT_TRUE(s.lastTurnHitCap());

        // The answer is spoken, then the question.
        const int starts = detector->starts;
        // The token is the one that went out with the story; a report has to carry it to count as
        // the answer to this turn.
        voiceAssistantResponseHook().get()(QStringLiteral("Quite a story."), sent.at(0).second);
        ASSERT_TRUE(advanceUntil([&] { return detector->starts > starts; }));
        EXPECT_EQ(synthesisedLast(), prompt());
        EXPECT_EQ(historyTexts().value(0), QStringLiteral("system:") + prompt());

        // Silence is played as a speech start that turns out to be a misfire, so the turn ends
        // with no segment and no text.
        if (c.answer.isEmpty())
            detector->misfire(detector->speechStart());
        else
            say(c.answer);
        const int afterQuestion = detector->starts;
        // The result is not checked here because both ends are valid: the detector starts again
        // after "yes", and an error appears otherwise. The branches below tell which one was due.
        advanceUntil([&] { return detector->starts > afterQuestion || !s.visibleError().isEmpty(); });
        EXPECT_EQ(sent.size(), 1) << "the answer to the question is not sent";
        if (c.goesOn) {
            EXPECT_TRUE(s.visibleError().isEmpty());
            EXPECT_EQ(detector->starts, afterQuestion + 1);
        } else {
            EXPECT_EQ(s.visibleError(),
                      QStringLiteral("Pausing voice chat because I did not hear a clear \"yes\"."));
        }
        // The state is destroyed before the next case builds its own, and `s` must not be used
        // after this. The preview hook is shared by the whole process, so it is cleared as in
        // TearDown.
        state.reset();
        voiceTranscriptPreviewHook().reset();
    }
}

// The first segment is transcribed at once, the second is left open and its transcription
// unanswered. This shows that a slow transcription delays the turn for a bounded time and that its
// late text causes no second send.
TEST_F(VoiceChatListeningTest, MutingAfterSpeechFinishesTheTurnWithWhatWasSaid)
{
    VoiceChatState &s = startState();
    say(QStringLiteral("first part"));
    detector->speechStart();
    s.setMicMuted(true);
    ManualClock::settle();
    // Muting stopped the detector, which handed over the open speech.
    ASSERT_EQ(transcriptions.size(), 2);
    // Its transcription takes long: with text collected the drain waits 4 s at most.
    clock.advance(4000);
    EXPECT_TRUE(sent.isEmpty());
    // Reaching the 4 s is not enough, the wait must be past it; one further step of 200 ms is.
    clock.advance(200);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.at(0).first, QStringLiteral("first part"));
    answerTranscription(1, QStringLiteral("ignored late part"));
    EXPECT_EQ(sent.size(), 1);
}

// The state is built by hand instead of through `startState()`, because the mute has to be in
// place before `start()` runs.
TEST_F(VoiceChatListeningTest, ATurnThatStartsMutedWaitsForUnmuteBeforeListening)
{
    state = std::make_unique<VoiceChatState>(dependencies());
    VoiceChatState &s = *state;
    s.setMicMuted(true);
    s.start();
    ManualClock::settle();
    // Well past the cap: the muted turn has not started listening, ends nothing, counts nothing.
    clock.advance(90000);
    EXPECT_EQ(detector->starts, 0);
    EXPECT_EQ(s.status(), QStringLiteral("Microphone muted"));
    EXPECT_TRUE(s.visibleError().isEmpty());
    s.setMicMuted(false);
    ASSERT_TRUE(advanceUntil([&] { return detector->starts == 1; }, 1000));
    say(QStringLiteral("now I speak"));
    // 3000 ms is enough for the 1800 ms silence timeout of the test dependencies, and far below
    // the cap.
    ASSERT_TRUE(advanceUntil([&] { return !sent.isEmpty(); }, 3000));
    EXPECT_EQ(sent.at(0).first, QStringLiteral("now I speak"));
}

// With the counter at 5, the turn's own segments begin at 6, so segment 4 belongs to the past. The
// stub transcriber also removes files, but it was never called here, so the deletion is the
// state's own work.
TEST_F(VoiceChatListeningTest, SegmentsOfEarlierTurnsAreIgnoredAndTheirFilesDeleted)
{
    detector->counter = 5;
    startState();
    const QString stale = detector->speechEnd(4);
    ManualClock::settle();
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(transcriptions.isEmpty());
}

// Holds the warm-up open between the microphone's initialisation and the first turn, and speaks in
// that gap. The file is checked right after `speechEnd()` with no events processed, so the
// deletion has to happen inside the callback.
TEST_F(VoiceChatListeningTest, SpeechBeforeTheFirstTurnIsNotKeptOnDisk)
{
    // The microphone is ready, the rest of the warm-up is not: no turn listens yet.
    auto warmedUp = std::make_shared<Completion>();
    VoiceChatState &s = startState([warmedUp](VoiceChatDependencies &deps) {
        // Stands in for the real preparation: it runs the given microphone step first, then stays
        // suspended until the test completes `warmedUp`, and only then passes the microphone's
        // answer on.
        deps.prepareRuntime = [warmedUp](std::function<QCoro::Task<bool>()> initMicrophone) -> QCoro::Task<bool> {
            const bool ready = co_await initMicrophone();
            auto waiting = Completion::wait(warmedUp);
            co_await waiting;
            co_return ready;
        };
    });
    const int n = detector->speechStart();
    const QString path = detector->speechEnd(n);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(s.status(), QStringLiteral("Processing speech..."));
    EXPECT_EQ(detector->starts, 0);
    warmedUp->complete(true);
    ASSERT_TRUE(advanceUntil([&] { return detector->starts == 1; }, 1000));
}

// Known error codes have messages of their own, an unknown one such as "busy" is put into a
// general message, and a failed start with no code at all gets the voice activity text.
TEST_F(VoiceChatListeningTest, AMicrophoneThatDoesNotStartIsExplained)
{
    struct Case {
        std::optional<QString> error;
        QString message;
    };
    const QList<Case> cases = {
        {QStringLiteral("no_device"), QStringLiteral("No microphone was found. Please connect a microphone and try again.")},
        {QStringLiteral("permission_denied"), QStringLiteral("Microphone permission was not granted.")},
        {std::nullopt, QStringLiteral("Voice activity detection failed to start.")},
        {QStringLiteral("busy"), QStringLiteral("Microphone error: busy")},
    };
    for (const Case &c : cases) {
        detector->startAnswer = false;
        detector->error = c.error;
        VoiceChatState &s = startState();
        EXPECT_EQ(s.visibleError(), c.message);
        // The next case sets a new error on the same detector, so the state that read the old one
        // has to be gone first.
        state.reset();
    }
}

} // namespace
} // namespace zolvi::test
