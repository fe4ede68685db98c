/*
 * Runs whole chat turns against scripted server responses and checks the request sent, the redraws
 * on the way, the stored messages and the rows shown. A response goes into chatAnswers before the
 * turn that uses it, and responses are used up in order, so the queue has to match the requests. A
 * turn is a coroutine: most tests await it whole, while others hold on to the task and step in
 * midstream. Screen and turn engine share one counter as their clock, which moves by clockTick at
 * each reading, so time limits depend on the test's numbers and not on real time.
 */
#include "screens/chat/chat_screen_test_support.h"

#include "providers/settings_providers.h"
#include "utils/html_content_utils.h"
#include "utils/json_utils.h"

#include <QTimer>

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;

class ChatSendTurnTest : public ChatScreenStateTest {};

// Counts turns of the event loop while it runs.
class LoopTicker {
public:
    LoopTicker()
    {
        // The timer can fire only when control returns to the event loop. A turn that blocked from
        // start to end would leave the count at 0. The timer is a member, so the connection goes
        // when the ticker does.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++ticks; });
        m_timer.start(2);
    }
    int ticks = 0;

private:
    QTimer m_timer;
};

TEST_F(ChatSendTurnTest, AWholeTurnStoresTheUserMessageAndTheAnswer)
{
    ChatScreenState &s = startState();
    // Reasoning and text both come in several pieces, so the results "Thinking hard" and "Hello
    // wörld" prove that the pieces are joined in order and kept apart by kind. The ö is two bytes
    // in UTF-8, so decoding must also survive a cut between them.
    const QList<QByteArray> events = {
        wire::reasoning("Thinking "), wire::reasoning("hard"), wire::content("Hel"), wire::content("lo "),
        wire::content("w\xC3\xB6rld"), wire::finish("stop"),
        wire::usage(R"({"prompt_tokens":100,"completion_tokens":50,"total_tokens":150,"cost":0.0021})"), wire::kDone};
    // Cut across events, a few bytes at a time, so the turn spans many turns of the loop.
    chatAnswers.append(ScriptedResponse::sse(events, 7, 1ms));
    s.createNewConversation();
    const QString conversation = s.currentConversationId();
    ASSERT_TRUE(s.isUnsavedConversation(conversation));
    // The outer spaces must not reach the stored message or the request, while the markdown marks
    // inside must stay.
    s.setInputText(QStringLiteral("  Say **hi**  "));

    LoopTicker ticker;
    // With no text given, the turn takes what is in the input box. The other tests pass their text
    // directly.
    await(s.sendTurn(std::nullopt), kTurnTimeout);
    EXPECT_GT(ticker.ticks, 0) << "the turn held the event loop";

    const QList<Message> rows = stored(conversation);
    ASSERT_EQ(rows.size(), 2);
    const Message &user = rows.at(0);
    EXPECT_EQ(user.role, QStringLiteral("user"));
    // The user's text is stored as HTML and has no format set, while the answer below is stored as
    // markdown and says so. Code that reads rows back has to handle both forms.
    EXPECT_EQ(user.content, HtmlContentUtils::markdownToHtml(QStringLiteral("Say **hi**")));
    EXPECT_FALSE(user.contentFormat.has_value());
    const Message &answer = rows.at(1);
    EXPECT_EQ(answer.role, QStringLiteral("assistant"));
    EXPECT_EQ(answer.content, QStringLiteral("Hello wörld"));
    EXPECT_EQ(answer.contentFormat, QStringLiteral("markdown"));
    EXPECT_EQ(answer.reasoningContent, QStringLiteral("Thinking hard"));
    EXPECT_EQ(answer.promptTokens, 100);
    EXPECT_EQ(answer.completionTokens, 50);
    EXPECT_EQ(answer.totalTokens, 150);
    EXPECT_EQ(answer.actualTotalCost, 0.0021);
    EXPECT_EQ(answer.modelName, QStringLiteral("openai/gpt-test"));
    EXPECT_EQ(answer.provider, QStringLiteral("openrouter"));

    // The screen shows what is stored, nothing streams any more, the box is empty.
    EXPECT_EQ(shownContents(), (QStringList{user.content, answer.content}));
    EXPECT_FALSE(s.isStreaming());
    EXPECT_TRUE(s.inputText().isEmpty());
    const QModelIndex answerRow = s.messages()->index(1);
    EXPECT_EQ(answerRow.data(ChatMessageListModel::ReasoningRole).toString(), QStringLiteral("Thinking hard"));
    EXPECT_EQ(answerRow.data(ChatMessageListModel::TotalTokensRole).toInt(), 150);
    EXPECT_FALSE(answerRow.data(ChatMessageListModel::IsTruncatedRole).toBool());
    EXPECT_FALSE(answerRow.data(ChatMessageListModel::SaveFailedRole).toBool());

    // The unsaved conversation was stored with its first message.
    EXPECT_FALSE(s.isUnsavedConversation(conversation));
    ASSERT_TRUE(store->conversations()->contains(conversation));
    // Using value(0) gives an empty string on an empty list, so a missing conversation fails the
    // check and does not abort the run.
    EXPECT_EQ(s.conversationIds().value(0), conversation);

    // The model got the text as typed, after the system messages; the title was asked once.
    const QList<RecordedRequest> requests = chatRequests();
    ASSERT_EQ(requests.size(), 1);
    const OrderedJson body = json::parse(QString::fromUtf8(requests.at(0).body));
    const OrderedJson last = body["messages"].back();
    EXPECT_EQ(last["role"], "user");
    // The request holds the markdown text, not the HTML stored for the same message.
    EXPECT_EQ(last["content"], "Say **hi**");
    ASSERT_EQ(titleRequests.size(), 1);
    EXPECT_EQ(titleRequests.at(0).conversationId, conversation);
    EXPECT_EQ(titleRequests.at(0).userText, QStringLiteral("Say **hi**"));
    EXPECT_EQ(titleRequests.at(0).answerText, QStringLiteral("Hello wörld"));

    // A second turn carries the first as history and asks for no second title.
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"Again"})));
    await(s.sendTurn(QStringLiteral("Once more")), kTurnTimeout);
    EXPECT_EQ(titleRequests.size(), 1);
    ASSERT_EQ(chatRequests().size(), 2);
    const OrderedJson second = json::parse(QString::fromUtf8(chatRequests().at(1).body))["messages"];
    ASSERT_GE(second.size(), 3u);
    // Counted from the end, because the number of system messages in front is not fixed here: the
    // new question is last, the first answer is one before it, and the first question one before
    // that. The question is stored as HTML but goes out as markdown again.
    EXPECT_EQ(second[second.size() - 3]["content"], "Say **hi**");
    EXPECT_EQ(second[second.size() - 2]["content"], "Hello wörld");
    EXPECT_EQ(stored(conversation).size(), 4);
}

TEST_F(ChatSendTurnTest, TheSameTextWithinTheDuplicateWindowIsDropped)
{
    ChatScreenState &s = startState();
    clockTick = 0; // the screen's clock moves only when the test moves it
    // With a tick of 0 the whole first send happens at this one clock value, so it is the time at
    // which that send was accepted.
    qint64 lastAccepted = screenClock;
    const QString first = sendFirstTurn(QStringLiteral("Ping"), wire::answer({"Pong"}));
    s.createNewConversation();
    const QString other = s.currentConversationId();

    struct Case {
        const char *what;
        qint64 sinceLastSendMs;
        QString conversation;
        QString source;
        bool sent;
    };
    // The order matters, as each case builds on the last accepted send. The one at 1200 ms is
    // dropped and does not restart the window, so 1300 ms is still counted from the first send,
    // though it comes 100 ms after the dropped try. The last case uses voice again because the
    // send before it did, which leaves the conversation as the one difference.
    const QList<Case> cases = {
        {"same text 1.2 s later", 1200, first, QStringLiteral("text"), false},
        {"same text 1.3 s later", 1300, first, QStringLiteral("text"), true},
        {"same text from voice at once", 0, first, QStringLiteral("voice"), true},
        {"same text in another conversation at once", 0, other, QStringLiteral("voice"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s.openConversation(c.conversation);
        EXPECT_TRUE(runUntil([&] { return !s.isLoadingMessages(); }, 30s));
        const qsizetype before = chatRequests().size();
        // Set from the last accepted send, not moved on from the present value, so the gap is
        // exactly the one in the table.
        screenClock = lastAccepted + c.sinceLastSendMs;
        if (c.sent) {
            // An answer is queued only when a request is expected. One left over from a dropped
            // send would be handed to the next turn.
            chatAnswers.append(ScriptedResponse::sse(wire::answer({"Pong"})));
            lastAccepted = screenClock;
        }
        await(s.sendTurn(QStringLiteral("Ping"), c.source), kTurnTimeout);
        EXPECT_EQ(chatRequests().size(), before + (c.sent ? 1 : 0));
    }
    // The first ping, the one 1.3 s later and the one from voice; the dropped one left nothing.
    int pings = 0;
    // The last case's ping went to the other conversation, so it does not count here. A dropped
    // ping that was stored all the same would make this 4.
    for (const Message &m : stored(first))
        pings += m.role == QStringLiteral("user") ? 1 : 0;
    EXPECT_EQ(pings, 3);
}

TEST_F(ChatSendTurnTest, StopEndsTheStreamAsCancelled)
{
    struct Case {
        const char *what;
        bool textFirst;
        int storedRows;   // user message (+ answer)
        bool truncated;
    };
    const QList<Case> cases = {
        {"stopped before any text: the empty answer goes", false, 1, false},
        {"stopped after some text: the answer stays, truncated", true, 2, true},
    };
    ChatScreenState &s = startState();
    // The tick of 300 ms is longer than the 250 ms gap between redraws that the throttling test
    // checks for.
    clockTick = 300; // every piece redraws, so the test sees the first one arrive
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedResponse response = ScriptedResponse::sse(wire::answer({"Part"}));
        // Without text the server never answers. With text, the first piece has no delay set and
        // the end marker is 600 s away, so in both cases it is the abort that ends the turn.
        if (!c.textFirst)
            response = ScriptedResponse::hanging();
        else
            response.chunks = {BodyChunk{wire::content("Part") + "\n\n"}, BodyChunk{wire::kDone + "\n\n", 600s}};
        chatAnswers.append(response);
        s.createNewConversation();
        const QString conversation = s.currentConversationId();
        const int requestsBefore = int(chatRequests().size());
        // The task is kept, not awaited, so the test can act while the turn is still running.
        QCoro::Task<> turn = s.sendTurn(QStringLiteral("Tell me"));
        // Waiting for the request to go out makes sure the abort meets a stream in progress and
        // not a turn that is still being prepared.
        ASSERT_TRUE(runUntil([&] { return chatRequests().size() > requestsBefore; }, 30s));
        if (c.textFirst) {
            ASSERT_TRUE(runUntil([&] { return shownContents().contains(QStringLiteral("Part")); }, 30s));
        }
        ASSERT_TRUE(s.isStreaming());
        await(s.abortActiveStream());
        // The abort is awaited first and then the turn itself, because the turn still has to store
        // or remove its answer before the rows can be checked.
        await(std::move(turn), kTurnTimeout);

        EXPECT_FALSE(s.isStreaming());
        const QList<Message> rows = stored(conversation);
        // Screen and store must agree: when nothing arrived, the blank answer row is gone from
        // both and the user message is left alone.
        EXPECT_EQ(rows.size(), c.storedRows);
        EXPECT_EQ(s.messages()->count(), c.storedRows);
        if (c.textFirst) {
            EXPECT_EQ(rows.last().content, QStringLiteral("Part"));
            EXPECT_EQ(s.messages()->index(1).data(ChatMessageListModel::IsTruncatedRole).toBool(), c.truncated);
            EXPECT_TRUE(s.canContinue(1));
        }
    }
}

TEST_F(ChatSendTurnTest, TheScreenGoingWhileAnAnswerStreamsStillStoresWhatArrived)
{
    ChatScreenState &s = startState();
    clockTick = 300; // every piece redraws, so the test sees the first one arrive
    ScriptedResponse response = ScriptedResponse::sse({});
    response.chunks = {BodyChunk{wire::content("Half an answer") + "\n\n"}, BodyChunk{wire::kDone + "\n\n", 600s}};
    chatAnswers.append(response);
    s.createNewConversation();
    // The id is read while the screen still exists; the checks after its end go through the store.
    const QString conversation = s.currentConversationId();
    QCoro::Task<> turn = s.sendTurn(QStringLiteral("Tell me"));
    ASSERT_TRUE(runUntil([&] { return shownContents().contains(QStringLiteral("Half an answer")); }, 30s));
    // This destroys the screen in the middle of the stream, so s must not be used from here on.
    // The turn engine is held by the fixture as well and lives on.
    state.reset();
    // The turn has to end soon after the screen does. If it waited for the end marker, it would
    // hang for 600 s.
    await(std::move(turn), kTurnTimeout);
    ASSERT_TRUE(runUntil([&] { return stored(conversation).size() == 2; }, 30s));
    EXPECT_EQ(stored(conversation).at(1).content, QStringLiteral("Half an answer"));
}

TEST_F(ChatSendTurnTest, TheFinishReasonDecidesTheTruncationMark)
{
    struct Case {
        QByteArray reason;
        QList<QByteArray> pieces;
        bool truncated;
    };
    // The finish reason decides, not the amount of text: "length" marks even an answer without
    // text, and "content_filter" leaves a partial one unmarked.
    const QList<Case> cases = {
        {"stop", {"Done."}, false},
        {"length", {"Cut of"}, true},
        {"length", {}, true}, // even with no text
        {"content_filter", {"Partial"}, false},
    };
    ChatScreenState &s = startState();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason.toStdString() + " with " + std::to_string(c.pieces.size()) + " pieces");
        QList<QByteArray> events = wire::answer(c.pieces, c.reason);
        // With no text pieces, a piece of reasoning goes in front, so the answer still has
        // something in it and its row stays.
        if (c.pieces.isEmpty())
            events.prepend(wire::reasoning("only thinking"));
        // A new conversation per case keeps the question at row 0 and the answer at row 1.
        sendFirstTurn(QStringLiteral("Go"), events);
        ASSERT_EQ(s.messages()->count(), 2);
        EXPECT_EQ(s.messages()->index(1).data(ChatMessageListModel::IsTruncatedRole).toBool(), c.truncated);
        EXPECT_EQ(s.canContinue(1), c.truncated);
    }
}

TEST_F(ChatSendTurnTest, AFailedStreamStoresTheErrorWording)
{
    ChatScreenState &s = startState();
    // The server refuses with an HTTP error and a JSON body, so no event stream ever begins.
    chatAnswers.append(ScriptedResponse::json(502, R"({"error":{"message":"Upstream overloaded","code":502}})"));
    s.createNewConversation();
    const QString conversation = s.currentConversationId();
    // The failure is not thrown to the caller: the await returns as usual and the error is found
    // in the answer row.
    await(s.sendTurn(QStringLiteral("Hello")), kTurnTimeout);

    const QList<Message> rows = stored(conversation);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows.at(1).content.startsWith(QStringLiteral("**Error**\n\n"))) << rows.at(1).content.toStdString();
    EXPECT_EQ(rows.at(1).contentFormat, QStringLiteral("markdown"));
    EXPECT_EQ(shownContents().value(1), rows.at(1).content);
    EXPECT_TRUE(s.messages()->index(1).data(ChatMessageListModel::IsErrorRole).toBool());
    EXPECT_FALSE(s.isStreaming());
    // An error is no answer to name a conversation after, so no title is asked for.
    EXPECT_TRUE(titleRequests.isEmpty());
}

TEST_F(ChatSendTurnTest, RedrawsWhileStreamingAreThrottled)
{
    ChatScreenState &s = startState();
    // Four readings make 240 ms and five make 300 ms, so at least five readings must lie between
    // two redraws that keep the 250 ms gap checked below.
    clockTick = 60; // every reading of the screen's clock is 60 ms later
    QList<QByteArray> pieces;
    QString full;
    for (int i = 0; i < 40; ++i) {
        pieces.append("w" + QByteArray::number(i) + " ");
        full += QStringLiteral("w%1 ").arg(i);
    }
    chatAnswers.append(ScriptedResponse::sse(wire::answer(pieces), 0, 1ms));
    s.createNewConversation();

    QList<qint64> redrawTimes;
    QStringList redrawTexts;
    QObject::connect(s.messages(), &QAbstractItemModel::dataChanged, s.messages(),
                     [&](const QModelIndex &from, const QModelIndex &, const QList<int> &roles) {
                         // Changes that leave the text alone, and those made after streaming has
                         // ended, are not redraws of a running answer and would spoil the measured
                         // gaps.
                         if (!s.isStreaming() || !roles.contains(ChatMessageListModel::ContentRole))
                             return;
                         // The counter is read directly, because a call to the clock would move it
                         // on by another tick.
                         redrawTimes.append(screenClock);
                         redrawTexts.append(from.data(ChatMessageListModel::ContentRole).toString());
                     });
    // Both spies start after the new conversation is set up, so they see the turn's own changes
    // and nothing earlier.
    QSignalSpy inserted(s.messages(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(s.messages(), &QAbstractItemModel::modelReset);
    await(s.sendTurn(QStringLiteral("Count")), kTurnTimeout);

    ASSERT_FALSE(redrawTimes.isEmpty());
    EXPECT_LT(redrawTimes.size(), pieces.size());
    for (int i = 1; i < redrawTimes.size(); ++i)
        EXPECT_GE(redrawTimes.at(i) - redrawTimes.at(i - 1), 250) << "redraw " << i;
    // Each redraw shows the text so far; the final row holds all of it.
    for (const QString &text : redrawTexts)
        EXPECT_TRUE(full.startsWith(text));
    EXPECT_EQ(shownContents().value(1), full);
    // Rows were added one by one, never rebuilt whole.
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(ChatSendTurnTest, TheFirstAnswerNamesTheConversation)
{
    // The real title generator is kept here. It uses the same scripted server, so the second
    // queued response becomes the title.
    ChatScreenState &s = startState({}, true);
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"Hi there"})));
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"Friendly greeting"})));
    s.createNewConversation();
    const QString conversation = s.currentConversationId();
    await(s.sendTurn(QStringLiteral("Hello")), kTurnTimeout);
    // The title may arrive after the turn has ended, so the label on screen and the one in the
    // store are both polled for.
    ASSERT_TRUE(runUntil(
        [&] { return s.conversationRecord(conversation).value(QStringLiteral("label")) == QStringLiteral("Friendly greeting"); },
        30s));
    ASSERT_TRUE(runUntil(
        [&] {
            const OrderedJson *record = store->conversations()->find(conversation);
            return record && conversation_record::labelOf(*record) == QStringLiteral("Friendly greeting");
        },
        30s));
    // One request for the answer and one for the title.
    EXPECT_EQ(chatRequests().size(), 2);
}

TEST_F(ChatSendTurnTest, NoModelSelectedAnswersInTheConversation)
{
    // This has to come before startState(), which hands the configuration to the registry.
    config = ApiConfig::empty();
    ChatScreenState &s = startState();
    s.createNewConversation();
    const QString conversation = s.currentConversationId();
    await(s.sendTurn(QStringLiteral("Anyone?")), kTurnTimeout);
    // The hint is stored as an ordinary answer row, so it is part of the conversation like other
    // answers, though no request was made.
    const QList<Message> rows = stored(conversation);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(1).content, QStringLiteral("**No model selected**\n\nPlease select a model first."));
    EXPECT_TRUE(chatRequests().isEmpty());
}

} // namespace
} // namespace zolvi::test
