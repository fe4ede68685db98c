/*
 * Covers what can be done to turns that already exist: continue, regenerate and delete, along with
 * the menu rules and turns whose storing or client creation fails. Most tests build a finished
 * turn with sendFirstTurn(), queue the next response, run the action by message id, and then
 * compare the store, the screen and the last request. In a new conversation row 0 is the question
 * and row 1 its answer. Ids and old rows are copied before an action, because the action may
 * rewrite or remove those rows.
 */
#include "screens/chat/chat_screen_test_support.h"

#include "providers/settings_providers.h"
#include "utils/ids.h"
#include "utils/json_utils.h"

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;

class ChatTurnActionsTest : public ChatScreenStateTest {};

TEST_F(ChatTurnActionsTest, ContinueAppendsToTheStoredMarkdown)
{
    ChatScreenState &s = startState();
    // The finish reason "length" marks the answer as cut off, which is what allows it to be
    // continued. The usage numbers are the base for the sums further down.
    const QString conversation = sendFirstTurn(
        QStringLiteral("Write"), wire::answer({"Part **one**"}, "length",
                                              R"({"prompt_tokens":100,"completion_tokens":50,"total_tokens":150,"cost":0.5})"));
    ASSERT_TRUE(s.canContinue(1));
    const QString answerId = s.messages()->at(1).id;

    // The new text begins with a space because it is joined directly to the old text, with nothing
    // put in between.
    chatAnswers.append(ScriptedResponse::sse(
        wire::answer({" and two."}, "stop", R"({"prompt_tokens":10,"completion_tokens":5,"total_tokens":15,"cost":0.25})")));
    await(s.continueGenerationTurn(answerId), kTurnTimeout);

    const QList<Message> rows = stored(conversation);
    // Still two rows: the request to go on is sent to the model but never stored as a user
    // message.
    ASSERT_EQ(rows.size(), 2);
    // The answer keeps its markdown and grows; usage adds up.
    EXPECT_EQ(rows.at(1).id, answerId);
    EXPECT_EQ(rows.at(1).content, QStringLiteral("Part **one** and two."));
    // The sums are 100 + 10 = 110, 50 + 5 = 55 and 150 + 15 = 165. The costs 0.5 and 0.25 have
    // exact binary values, so 0.75 can be compared without a tolerance.
    EXPECT_EQ(rows.at(1).promptTokens, 110);
    EXPECT_EQ(rows.at(1).completionTokens, 55);
    EXPECT_EQ(rows.at(1).totalTokens, 165);
    EXPECT_EQ(rows.at(1).actualTotalCost, 0.75);
    EXPECT_EQ(shownContents().value(1), rows.at(1).content);
    // The second part finished with "stop", which takes the cut-off mark away again.
    EXPECT_FALSE(s.canContinue(1));
    // The model read the earlier answer as plain text and the request to go on.
    const QStringList sent = requestMessages(chatRequests().last());
    ASSERT_GE(sent.size(), 3);
    // The stored "Part **one**" goes out as "Part one", without its markdown marks. Counting from
    // the end skips the system messages in front.
    EXPECT_EQ(sent.mid(sent.size() - 3),
              (QStringList{QStringLiteral("user: Write"), QStringLiteral("assistant: Part one"),
                           QStringLiteral("user: Please continue from where you left off.")}));
    // Continue never names a conversation again.
    EXPECT_EQ(titleRequests.size(), 1);
}

TEST_F(ChatTurnActionsTest, RegenerateReplacesTheAnswerAndRestoresItWhenStoppedEarly)
{
    ChatScreenState &s = startState();
    const QString conversation = sendFirstTurn(QStringLiteral("Question"), wire::answer({"Old answer"}));
    // Copied, because regenerating blanks this very row, and the copy is needed to check what
    // comes back.
    const Message old = s.messages()->at(1);

    // Stopped before anything came: the old answer is back, on screen and in the store.
    chatAnswers.append(ScriptedResponse::hanging());
    const qsizetype before = chatRequests().size();
    QCoro::Task<> turn = s.regenerateAssistantTurn(old.id);
    // The abort must come after the request has gone out, or the test would not cover a regenerate
    // that was already waiting for the server.
    ASSERT_TRUE(runUntil([&] { return chatRequests().size() > before; }, 30s));
    EXPECT_EQ(shownContents().value(1), QString()); // the blank fresh answer streams
    await(s.abortActiveStream());
    await(std::move(turn), kTurnTimeout);
    EXPECT_EQ(shownContents().value(1), QStringLiteral("Old answer"));
    // Restoring covers the usage numbers too, not just the text.
    EXPECT_EQ(s.messages()->at(1).totalTokens, old.totalTokens);
    // No polling is needed: by the time the turn has ended, the old answer is in the store.
    EXPECT_EQ(stored(conversation).at(1).content, QStringLiteral("Old answer"));

    // Let through: the same row gets the new answer. From the user message it is the same.
    struct Case {
        const char *what;
        int row;
        QByteArray text;
    };
    // The cases run in order on one conversation, so the second replaces the first one's "New
    // answer". The texts differ, so a regenerate that did nothing would be noticed.
    for (const Case &c : {Case{"from the answer", 1, "New answer"}, Case{"from the user message", 0, "Newer answer"}}) {
        SCOPED_TRACE(c.what);
        chatAnswers.append(ScriptedResponse::sse(wire::answer({c.text})));
        // A copy of the target row, so its id stays valid while the model changes during the turn.
        const Message target = s.messages()->at(c.row);
        if (c.row == 0)
            await(s.regenerateFromUserMessageTurn(target.id), kTurnTimeout);
        else
            await(s.regenerateAssistantTurn(target.id), kTurnTimeout);
        const QList<Message> rows = stored(conversation);
        ASSERT_EQ(rows.size(), 2);
        // The same id shows that the answer was replaced in its row, not added as another message.
        EXPECT_EQ(rows.at(1).id, old.id);
        EXPECT_EQ(rows.at(1).content, QString::fromUtf8(c.text));
        EXPECT_EQ(shownContents(), (QStringList{rows.at(0).content, rows.at(1).content}));
        // No history before the first turn: only the system messages and the question.
        EXPECT_EQ(requestMessages(chatRequests().last()).last(), QStringLiteral("user: Question"));
    }
}

TEST_F(ChatTurnActionsTest, AFailedContinueOrRegenerateWritesTheErrorIntoTheAnswer)
{
    struct Case {
        const char *what;
        bool viaContinue;
        QString content; // how the answer's text starts after the failure
        bool truncated;  // as shown (the mark is never stored)
    };
    const QList<Case> cases = {
        // Continue keeps what the answer had, and its continue button, with the error below.
        {"continue", true, QStringLiteral("Part one\n\n**Error**\n\n"), true},
        // Regenerate writes the error in place of the old answer.
        {"regenerate", false, QStringLiteral("**Error**\n\n"), false},
    };
    ChatScreenState &s = startState();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new conversation whose answer was cut off, so continue is
        // allowed and there is a mark for regenerate to clear.
        const QString conversation = sendFirstTurn(QStringLiteral("Write"), wire::answer({"Part one"}, "length"));
        const QString answerId = s.messages()->at(1).id;
        chatAnswers.append(ScriptedResponse::json(502, R"({"error":{"message":"Upstream overloaded","code":502}})"));
        if (c.viaContinue)
            await(s.continueGenerationTurn(answerId), kTurnTimeout);
        else
            await(s.regenerateAssistantTurn(answerId), kTurnTimeout);

        const QList<Message> rows = stored(conversation);
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows.at(1).id, answerId);
        // Only the start is compared, since the wording after the error heading is not what this
        // test is about. For continue that start includes the old text, which proves it was not
        // lost.
        EXPECT_TRUE(rows.at(1).content.startsWith(c.content)) << rows.at(1).content.toStdString();
        EXPECT_EQ(shownContents().value(1), rows.at(1).content);
        const QModelIndex shown = s.messages()->index(1);
        EXPECT_EQ(shown.data(ChatMessageListModel::IsTruncatedRole).toBool(), c.truncated);
        EXPECT_TRUE(shown.data(ChatMessageListModel::IsErrorRole).toBool());
        EXPECT_FALSE(s.isStreaming());
        // The continue button goes with the mark: after a failed continue the user can try again,
        // while after a failed regenerate there is no partial answer left to go on from.
        EXPECT_EQ(s.canContinue(1), c.truncated);
    }
}

TEST_F(ChatTurnActionsTest, RegenerateFromAUserMessageWithoutAnswerAddsOne)
{
    ChatScreenState &s = startState();
    // A user message whose answer failed to arrive: the next message is another user message.
    const QString conversation = sendFirstTurn(QStringLiteral("First"), wire::answer({"One"}));
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"Two"})));
    await(s.sendTurn(QStringLiteral("Second")), kTurnTimeout);
    // Two full turns fill rows 0 to 3, so row 3 is the second answer.
    const QString answerTwo = s.messages()->at(3).id;
    // Deleting from the last answer removes that row alone and leaves the conversation ending in
    // the question "Second".
    await(s.deleteThisAndFollowingTurn(answerTwo), kTurnTimeout);
    ASSERT_EQ(s.messages()->count(), 3);

    chatAnswers.append(ScriptedResponse::sse(wire::answer({"Two again"})));
    await(s.regenerateFromUserMessageTurn(s.messages()->at(2).id), kTurnTimeout);
    const QList<Message> rows = stored(conversation);
    // Back to four rows: with no answer after the question to reuse, the new one is added at the
    // end.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows.at(3).role, QStringLiteral("assistant"));
    EXPECT_EQ(rows.at(3).content, QStringLiteral("Two again"));
    // The earlier turn went along as history.
    const QStringList sent = requestMessages(chatRequests().last());
    EXPECT_EQ(sent.mid(sent.size() - 3),
              (QStringList{QStringLiteral("user: First"), QStringLiteral("assistant: One"), QStringLiteral("user: Second")}));
}

TEST_F(ChatTurnActionsTest, DeleteFollowingRemovesExactlyTheChosenMessages)
{
    ChatScreenState &s = startState();
    const QString conversation = sendFirstTurn(QStringLiteral("A"), wire::answer({"a"}));
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"b"})));
    await(s.sendTurn(QStringLiteral("B")), kTurnTimeout);
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"c"})));
    await(s.sendTurn(QStringLiteral("C")), kTurnTimeout);
    ASSERT_EQ(s.messages()->count(), 6);
    // Kept to prove by id that the messages which survive are the original first two.
    const QList<Message> before = stored(conversation);

    // The spy starts after the three turns, so the count below covers the deletion and nothing
    // before it.
    QSignalSpy notices(&s, &ChatScreenState::notify);
    const QString from = s.messages()->at(2).id; // the second question
    // The rows are A, a, B, b, C, c. Starting at B, the second question, the deletion takes B, b,
    // C and c, which makes four, the same number as in the notice.
    EXPECT_EQ(s.deleteFollowingCount(from), 4);
    await(s.deleteThisAndFollowingTurn(from), kTurnTimeout);

    const QList<Message> after = stored(conversation);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after.at(0).id, before.at(0).id);
    EXPECT_EQ(after.at(1).id, before.at(1).id);
    EXPECT_EQ(s.messages()->count(), 2);
    // One notice sums up the whole deletion; there is not one for each message.
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("Deleted 4 messages"));
}

TEST_F(ChatTurnActionsTest, DeleteFollowingShowsOnlyWhatIsReallyGone)
{
    ChatScreenState &s = startState();
    sendFirstTurn(QStringLiteral("Keep me"), wire::answer({"kept"}));
    QSignalSpy notices(&s, &ChatScreenState::notify);
    // The store can no longer write: nothing may vanish from the screen as if deleted.
    awaitStore(store->close());
    // Row 0 is the start of the conversation, so this asks for everything to be deleted, and both
    // rows must still be there afterwards.
    await(s.deleteThisAndFollowingTurn(s.messages()->at(0).id), kTurnTimeout);
    EXPECT_EQ(s.messages()->count(), 2);
    ASSERT_EQ(notices.count(), 1);
    const QString text = notices.at(0).at(0).toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Delete failed: "))) << text.toStdString();
    // The expected start "Delete failed" does not contain "Deleted", so this catches a success
    // text joined to the failure.
    EXPECT_FALSE(text.contains(QStringLiteral("Deleted")));
}

TEST_F(ChatTurnActionsTest, MenusOfferOnlyWhatARowAllows)
{
    ChatScreenState &s = startState();
    sendFirstTurn(QStringLiteral("Hi"), wire::answer({"Hello"}));
    const QString conversation = s.currentConversationId();
    // The row goes into the screen's model and not into the store, which is enough for the menu
    // checks. The result is the new row's index, and an empty provider leaves that field unset.
    auto add = [&](const QString &role, const QString &provider) {
        Message m(newUniqueItemId(), role, QStringLiteral("x"), conversation, QDateTime::currentDateTime());
        if (!provider.isEmpty())
            m.provider = provider;
        s.messages()->append(m);
        return s.messages()->count() - 1;
    };
    struct Case {
        QString role;
        bool regenerate;
    };
    // A turn consists of user and assistant messages, so these two roles can be regenerated. The
    // others can still be the start of a deletion.
    const QList<Case> cases = {{QStringLiteral("user"), true},  {QStringLiteral("assistant"), true},
                               {QStringLiteral("note"), false}, {QStringLiteral("usage"), false},
                               {QStringLiteral("system"), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.role.toStdString());
        // The rows pile up from case to case, so each check uses the index of the row just added.
        const int row = add(c.role, QString());
        EXPECT_EQ(s.canRegenerate(row), c.regenerate);
        EXPECT_TRUE(s.canDeleteFollowing(row));
        EXPECT_FALSE(s.isMessageLocked(row));
    }
    // A note asked to regenerate stays as it is and no request goes out.
    const int noteRow = add(QStringLiteral("note"), QString());
    const qsizetype requests = chatRequests().size();
    await(s.regenerateAssistantTurn(s.messages()->at(noteRow).id), kTurnTimeout);
    EXPECT_EQ(s.messages()->at(noteRow).content, QStringLiteral("x"));
    EXPECT_EQ(chatRequests().size(), requests);

    // One answer from a gateway locks the conversation's turns, not its notes.
    add(QStringLiteral("assistant"), QStringLiteral(" OpenClaw "));
    // The provider was given with spaces around it and in mixed case, and must still be
    // recognised. Row 0 is an earlier message without that provider, so the lock covers the
    // conversation's turns and not just the row that caused it.
    EXPECT_TRUE(s.isMessageLocked(0));
    EXPECT_FALSE(s.canRegenerate(0));
    EXPECT_FALSE(s.canDeleteFollowing(1));
    EXPECT_TRUE(s.canDeleteFollowing(noteRow));
    // Each turn action refuses a locked row: nothing changes and no request goes out.
    const QString question = s.messages()->at(0).id;
    const QString answer = s.messages()->at(1).id;
    // The calls are wrapped in functions so that each starts inside its own loop round, after the
    // counts have been taken and under its own trace.
    struct Action {
        const char *what;
        std::function<QCoro::Task<>()> run;
    };
    const QList<Action> actions = {
        {"continue", [&] { return s.continueGenerationTurn(answer); }},
        {"regenerate", [&] { return s.regenerateAssistantTurn(answer); }},
        {"regenerate from the question", [&] { return s.regenerateFromUserMessageTurn(question); }},
        {"delete following", [&] { return s.deleteThisAndFollowingTurn(question); }},
    };
    // These counts are taken once the lock is in place, so they hold for all four actions. No
    // response is queued, as none of them may send a request.
    const int before = s.messages()->count();
    const QStringList shown = shownContents();
    const qsizetype requestsBefore = chatRequests().size();
    for (const Action &a : actions) {
        SCOPED_TRACE(a.what);
        // A refused action still ends normally, so the await returns and the state can be
        // compared.
        await(a.run(), kTurnTimeout);
        EXPECT_EQ(s.messages()->count(), before);
        EXPECT_EQ(shownContents(), shown);
        EXPECT_EQ(chatRequests().size(), requestsBefore);
        EXPECT_FALSE(s.isStreaming());
    }
}

TEST_F(ChatTurnActionsTest, AMessageThatCannotBeStoredIsShownAsNotSaved)
{
    ChatScreenState &s = startState();
    s.createNewConversation();
    const QString conversation = s.currentConversationId();
    QSignalSpy notices(&s, &ChatScreenState::notify);
    // The store has stopped taking writes (its databases are closed).
    awaitStore(store->close());
    // Only storing is broken here. The server still answers, so the turn runs to its end and the
    // text has to reach the screen.
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"Unsaved answer"})));
    await(s.sendTurn(QStringLiteral("Unsaved question")), kTurnTimeout);

    ASSERT_EQ(s.messages()->count(), 2);
    // The question and the answer fail to be stored separately, so each row carries its own mark.
    for (int row = 0; row < 2; ++row)
        EXPECT_TRUE(s.messages()->index(row).data(ChatMessageListModel::SaveFailedRole).toBool()) << row;
    EXPECT_EQ(shownContents().value(1), QStringLiteral("Unsaved answer"));
    // The conversation's own record could not be written either, so it still counts as unsaved.
    EXPECT_TRUE(s.isUnsavedConversation(conversation));
    // The conversation, the question and the answer: each failure told.
    EXPECT_EQ(notices.count(), 3);
    for (const auto &n : notices)
        EXPECT_TRUE(n.at(0).toString().startsWith(QStringLiteral("Failed to save: "))) << n.at(0).toString().toStdString();

    // A fresh read that finds nothing keeps the unsaved rows on screen, still marked.
    EXPECT_TRUE(stored(conversation).isEmpty());
    await(s.refreshMessagesFromStorage());
    EXPECT_EQ(s.messages()->count(), 2);
    EXPECT_TRUE(s.messages()->index(0).data(ChatMessageListModel::SaveFailedRole).toBool());
}

TEST_F(ChatTurnActionsTest, AClientThatCannotBeCreatedEndsTheTurnWithAnErrorText)
{
    config.provider = QStringLiteral("pollinations"); // the factory refuses this provider
    ChatScreenState &s = startState();
    // The notifier lives in the registry container, which does not exist until startState() has
    // run.
    auto webSearch = container->notifier(webSearchEnabledProvider);
    // Switched on so the check at the end means something: the setting has to be switched off
    // again even though the turn fails before any request is made.
    await(webSearch->setEnabled(true));
    s.createNewConversation();
    const QString conversation = s.currentConversationId();
    await(s.sendTurn(QStringLiteral("Hello")), kTurnTimeout);

    const QList<Message> rows = stored(conversation);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows.at(1).content.startsWith(QStringLiteral("**Error**\n\n"))) << rows.at(1).content.toStdString();
    // The reason the client could not be created comes last in the text, after the general error
    // heading, so the user can read why.
    EXPECT_TRUE(rows.at(1).content.endsWith(QStringLiteral("Pollinations provider is disabled")));
    EXPECT_FALSE(s.isStreaming());
    EXPECT_FALSE(webSearch->state()) << "the one-shot web search stayed on";
    EXPECT_TRUE(chatRequests().isEmpty());
}

} // namespace
} // namespace zolvi::test
