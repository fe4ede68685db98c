// The chat screen's read-aloud: the bar's three flags through a run, two quick speaks, stop
// while preparing, an engine without pause, and the failure texts.
#include "screens/chat/read_aloud_test_support.h"

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;

// Joins the chat state to a scripted player that answers only when told to. A test can thus hold a
// run in its preparing phase, look at the flags, and then let it succeed or fail.
class ChatReadAloudTest : public ChatScreenStateTest {
protected:
    // Has to run first in a test: flags() reads the state created here, and the player goes in
    // through the dependencies while that state is being set up.
    ChatScreenState &start()
    {
        return startState([this](ChatScreenDependencies &deps) { deps.readAloud = player; });
    }
    // visible, paused, canPause
    std::tuple<bool, bool, bool> flags() const
    {
        return {state->speakPlaybackVisible(), state->speakPlaybackPaused(), state->speakPlaybackCanPause()};
    }
    // Shared with the chat state, so the test can go on steering the same player after handing it
    // over.
    std::shared_ptr<ScriptedReadAloud> player = std::make_shared<ScriptedReadAloud>();
};

TEST_F(ChatReadAloudTest, ARunThroughTheBarStates)
{
    ChatScreenState &chat = start();
    EXPECT_TRUE(chat.speakAvailable());
    // The task is kept and not awaited, because it lasts until playback ends. The request goes out
    // and the bar appears before the player has answered.
    auto run = chat.speakTextTask(QStringLiteral("selected words"));
    EXPECT_EQ(flags(), std::make_tuple(true, false, false)); // preparing
    player->answer(true);
    // The answer is taken up asynchronously, so the test waits for the flag instead of reading it
    // straight away.
    ASSERT_TRUE(runUntil([&] { return chat.speakPlaybackCanPause(); }));
    EXPECT_EQ(flags(), std::make_tuple(true, false, true)); // playing
    await(chat.toggleSpeakPlaybackPauseTask());
    EXPECT_EQ(flags(), std::make_tuple(true, true, true)); // paused
    await(chat.toggleSpeakPlaybackPauseTask());
    EXPECT_EQ(flags(), std::make_tuple(true, false, true));
    // Completing the playback is what lets the run finish; awaiting the run before this would have
    // nothing to end it.
    player->playback->complete();
    await(std::move(run));
    EXPECT_EQ(flags(), std::make_tuple(false, false, false));
    EXPECT_EQ(player->requests, QStringList{"selected words"});
}

TEST_F(ChatReadAloudTest, TwoQuickSpeaksOnlyTheSecondChangesTheBar)
{
    ChatScreenState &chat = start();
    QSignalSpy notices(&chat, &ChatScreenState::notify);
    auto first = chat.speakTextTask(QStringLiteral("one"));
    // Starts while the first request is still unanswered. The answers are handed out in order, so
    // the failure that follows belongs to "one" and the success after it to "two".
    auto second = chat.speakTextTask(QStringLiteral("two"));
    // The first fails late: the second's bar stays and no snackbar shows.
    player->answer(false);
    await(std::move(first));
    // Still visible and preparing: the late end of the first run must not hide or alter the bar
    // that now belongs to the second.
    EXPECT_EQ(flags(), std::make_tuple(true, false, false));
    player->answer(true);
    ASSERT_TRUE(runUntil([&] { return chat.speakPlaybackCanPause(); }));
    player->playback->complete();
    await(std::move(second));
    EXPECT_FALSE(chat.speakPlaybackVisible());
    EXPECT_EQ(notices.count(), 0);
}

TEST_F(ChatReadAloudTest, StopWhilePreparingHidesAtOnceAndShowsNothingLater)
{
    ChatScreenState &chat = start();
    QSignalSpy notices(&chat, &ChatScreenState::notify);
    auto run = chat.speakTextTask(QStringLiteral("long text"));
    await(chat.stopSpeakPlaybackTask());
    // Checked before the player answers, so hiding cannot depend on the pending request coming
    // back.
    EXPECT_EQ(flags(), std::make_tuple(false, false, false));
    EXPECT_EQ(player->stops, 1);
    // Gives the late failure a text that could be shown, so the zero notices below prove that a
    // stopped run keeps its error to itself.
    player->error = QStringLiteral("superseded");
    player->answer(false);
    await(std::move(run));
    EXPECT_FALSE(chat.speakPlaybackVisible());
    EXPECT_EQ(notices.count(), 0);
}

TEST_F(ChatReadAloudTest, WithoutPauseSupportThePauseButtonStaysOff)
{
    ChatScreenState &chat = start();
    // Set before speaking, so that a successful answer comes with no playback that could be
    // paused.
    player->activePlayback = false;
    player->playing = false;
    auto run = chat.speakTextTask(QStringLiteral("system voice"));
    player->answer(true);
    // No flag changes here that the test could wait for. It waits until the player's pending gate
    // is gone, then processes events so the chat can react before the flags are compared.
    ASSERT_TRUE(runUntil([&] { return player->gates.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(flags(), std::make_tuple(true, false, false));
    await(chat.toggleSpeakPlaybackPauseTask());
    // The toggle must not reach the player when pausing is unsupported.
    EXPECT_FALSE(player->paused);
    await(chat.stopSpeakPlaybackTask());
    await(std::move(run));
    EXPECT_FALSE(chat.speakPlaybackVisible());
}

TEST_F(ChatReadAloudTest, FailureTexts)
{
    ChatScreenState &chat = start();
    QSignalSpy notices(&chat, &ChatScreenState::notify);
    // The engine can report a text, report nothing, or throw. A reported text is shown as it is,
    // none gives the general sentence, and a thrown one is appended to that sentence after
    // "Exception: ".
    struct Case {
        std::optional<QString> error;
        std::optional<QString> thrown;
        QString shown;
    };
    const std::vector<Case> cases{
        {QStringLiteral("There was no assistant response to speak."), std::nullopt,
         "There was no assistant response to speak."},
        {std::nullopt, std::nullopt, "Voice output failed"},
        {std::nullopt, QStringLiteral("engine broke"), "Voice output failed: Exception: engine broke"},
    };
    for (const Case &c : cases) {
        player->error = c.error;
        player->throwText = c.thrown;
        auto run = chat.speakTextTask(QStringLiteral("x"));
        player->answer(false);
        await(std::move(run));
        EXPECT_FALSE(chat.speakPlaybackVisible());
        ASSERT_FALSE(notices.isEmpty());
        // Taking the notice out empties the spy again, so the check above it proves for each row
        // that a new notice arrived.
        EXPECT_EQ(notices.takeLast().first().toString(), c.shown);
    }
}

TEST_F(ChatReadAloudTest, SpeakingAMessageSendsItsStoredContentAndFormat)
{
    ChatScreenState &chat = start();
    sendFirstTurn(QStringLiteral("Ping"), wire::answer({"Pong"}));
    const Message answer = chat.messages()->messages().last();
    auto run = chat.speakMessageTask(answer.id);
    ASSERT_EQ(player->requests.size(), 1);
    // The player records a message as content, a bar and the format. A message without a format
    // would end in the bare bar.
    EXPECT_EQ(player->requests.first(), answer.content + QLatin1Char('|') + answer.contentFormat.value_or(QString()));
    player->answer(false);
    await(std::move(run));
    // An id that is not shown speaks nothing.
    await(chat.speakMessageTask(QStringLiteral("missing")));
    // The await before this returned without any answer from the player, and the count is
    // unchanged, so an unknown id ends before a request is made.
    EXPECT_EQ(player->requests.size(), 1);
}

} // namespace
} // namespace zolvi::test
