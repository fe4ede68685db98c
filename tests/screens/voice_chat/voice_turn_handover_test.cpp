// A spoken turn through the real chat screen and turn engine against the loopback chat server:
// what the voice chat's hooks hear, in which order.

#include "screens/chat/chat_screen_test_support.h"

#include "screens/voice_chat_hooks.h"
#include "services/chat/vovovuz_chat_service.h"
#include "utils/exceptions.h"
#include "utils/html_content_utils.h"

#include <QCoro/QCoroTimer>

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;

// Each expected hook line ends in this token. sendVoice passes it with the turn, so a hook called
// with a different token or with none fails the comparison.
const QString kToken = QStringLiteral("voice-turn-1-1");

// The voice chat's side: every hook call as "<hook>|<text>|<token>".
class VoiceHandoverTest : public ChatScreenStateTest {
protected:
    void SetUp() override
    {
        ChatScreenStateTest::SetUp();
        // The hooks are set and cleared with this object, so it has to exist before setHooks runs.
        owner = std::make_unique<QObject>();
    }
    void TearDown() override
    {
        // Hooks go before the owner: clearing needs its pointer, and the handlers capture this
        // fixture, so none may stay set once the test has ended.
        clearHooks();
        owner.reset();
        ChatScreenStateTest::TearDown();
    }

    void clearHooks()
    {
        // The unary plus turns each lambda into a plain function pointer. Every lambda has a type
        // of its own, and the loop's braced list needs one common element type.
        for (auto clear : {+[](QObject *o) { voiceProgressiveStartHook().clear(o); },
                           +[](QObject *o) { voiceProgressiveChunkHook().clear(o); },
                           +[](QObject *o) { voiceProgressiveFinishHook().clear(o); },
                           +[](QObject *o) { voiceAssistantResponseHook().clear(o); },
                           +[](QObject *o) { voiceErrorHook().clear(o); }})
            clear(owner.get());
    }

    // This only adds handlers. A false flag does not remove a hook set earlier, so a test that
    // changes the combination calls clearHooks first.
    void setHooks(bool withFinish = true, bool withLegacy = false)
    {
        voiceProgressiveStartHook().set(owner.get(), [this](QString token) -> QCoro::Task<> {
            // A start carries no text, so the middle field stays empty: "start||voice-turn-1-1".
            calls.append(QStringLiteral("start||") + token);
            co_return;
        });
        voiceProgressiveChunkHook().set(owner.get(), [this](QString text, QString token) -> QCoro::Task<> {
            // The call is noted before the sleep, so the list shows when a handler was entered,
            // not when it ended.
            calls.append(QStringLiteral("chunk|") + text + QLatin1Char('|') + token);
            // The chat screen waits for each chunk; a slow handler must not reorder them.
            co_await QCoro::sleepFor(5ms);
        });
        if (withFinish) {
            voiceProgressiveFinishHook().set(owner.get(), [this](QString text, QString token) -> QCoro::Task<> {
                calls.append(QStringLiteral("finish|") + text + QLatin1Char('|') + token);
                co_return;
            });
        }
        if (withLegacy) {
            voiceAssistantResponseHook().set(owner.get(), [this](QString text, QString token) {
                calls.append(QStringLiteral("legacy|") + text + QLatin1Char('|') + token);
            });
        }
        voiceErrorHook().set(owner.get(), [this](QString text, QString token) {
            calls.append(QStringLiteral("error|") + text + QLatin1Char('|') + token);
        });
    }

    // The answer streamed in pieces of three characters (JSON-escaped), a few bytes at a time.
    ScriptedResponse smallPieces(const QString &answer)
    {
        QList<QByteArray> pieces;
        // The step counts UTF-16 units and each piece is encoded on its own, so a surrogate pair
        // could be cut in two. Answers passed in must keep to characters of one unit.
        for (qsizetype i = 0; i < answer.size(); i += 3) {
            QByteArray piece = answer.mid(i, 3).toUtf8();
            // A JSON string cannot hold raw line breaks. CR and LF are the only characters
            // escaped, so the answer must contain no quotes or backslashes.
            piece.replace("\r", "\\r").replace("\n", "\\n");
            pieces.append(piece);
        }
        return ScriptedResponse::sse(wire::answer(pieces), 11, 1ms);
    }

    void sendVoice(const QString &text)
    {
        // A new conversation for each call keeps the cases of a looping test from seeing each
        // other's messages.
        state->createNewConversation();
        await(state->sendTurn(text, QStringLiteral("voice"), kToken), kTurnTimeout);
        // The legacy and error hooks are not waited for; they ran by now or never will.
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QObject> owner;
    // Neither setHooks nor clearHooks empties this list; a test with several cases clears it
    // between them.
    QStringList calls;
};

TEST_F(VoiceHandoverTest, CompletedParagraphsGoOverOnceInOrderAndTheWholeAnswerAtTheEnd)
{
    startState();
    setHooks();
    // A CR LF blank line is a boundary; the single line break inside the third paragraph is not.
    const QString answer = QStringLiteral("One is first.\n\nTwo is **bold**.\r\n\r\n\nThree\nhas two lines.");
    // The cuts fall inside the markup: the first paragraph ends in the piece ".\n\n", the CR LF
    // blank line is split into ".\r\n" and "\r\n\n", and the two bold markers arrive in the pieces
    // " **" and "d**". Boundaries and markdown must therefore be found in the joined text, not in
    // single pieces.
    chatAnswers.append(smallPieces(answer));
    sendVoice(QStringLiteral("Count to three"));

    const QString whole = HtmlContentUtils::contentToSpeechText(answer, QStringLiteral("markdown"));
    // The third paragraph has no blank line after it, so it never arrives as a chunk and is heard
    // only within the finish text.
    EXPECT_EQ(calls, (QStringList{
                         QStringLiteral("start||") + kToken,
                         QStringLiteral("chunk|One is first.|") + kToken,
                         QStringLiteral("chunk|Two is bold.|") + kToken,
                         QStringLiteral("finish|") + whole + QLatin1Char('|') + kToken,
                     }));
    // The expected finish text comes from the same converter the comparison relies on, so this
    // check makes sure that it really holds the last paragraph.
    EXPECT_TRUE(whole.contains(QStringLiteral("Three"))) << whole.toStdString();
    // The turn is an ordinary one of the conversation.
    const QList<Message> rows = stored(state->currentConversationId());
    ASSERT_EQ(rows.size(), 2);
    // The row keeps the raw markdown with its asterisks and CR LF, not the spoken form.
    EXPECT_EQ(rows.at(1).content, answer);
}

TEST_F(VoiceHandoverTest, WhichEndHookIsCalled)
{
    struct Case {
        const char *what;
        bool finish;
        bool legacy;
        QString expectedEnd; // "" for none
    };
    // "Short answer." has no blank line, so no case expects a chunk: the list is the start call
    // plus at most one end call.
    const QList<Case> cases = {
        {"both set: only the finish hook", true, true, QStringLiteral("finish|Short answer.|") + kToken},
        {"legacy only", false, true, QStringLiteral("legacy|Short answer.|") + kToken},
        {"neither", false, false, QString()},
    };
    startState();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        // Without this the finish hook of the first case would still be set in the "legacy only"
        // case, because setHooks(false, true) does not take it away.
        clearHooks();
        setHooks(c.finish, c.legacy);
        chatAnswers.append(ScriptedResponse::sse(wire::answer({"Short answer."})));
        sendVoice(QStringLiteral("Answer briefly ") + QString::fromUtf8(c.what));
        QStringList expected{QStringLiteral("start||") + kToken};
        // For the case without end hooks the expected list stays at the start call alone, so any
        // end call at all fails it.
        if (!c.expectedEnd.isEmpty())
            expected.append(c.expectedEnd);
        EXPECT_EQ(calls, expected);
    }
}

TEST_F(VoiceHandoverTest, TypedTurnsCallNoHookEvenWhenTheyFail)
{
    startState();
    setHooks(true, true);
    // The doubled backslashes are JSON escapes that decode to a blank line. A voice turn with this
    // answer would call the chunk hook, and one with the 502 below the error hook, so both paths
    // are covered.
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"Para one.\\n\\nPara two."})));
    chatAnswers.append(ScriptedResponse::json(502, R"({"error":{"message":"Upstream overloaded","code":502}})"));
    state->createNewConversation();
    await(state->sendTurn(QStringLiteral("Typed")), kTurnTimeout);
    await(state->sendTurn(QStringLiteral("Typed again")), kTurnTimeout);
    QCoreApplication::processEvents();
    EXPECT_TRUE(calls.isEmpty()) << calls.join(QLatin1Char('\n')).toStdString();
    // Two requests show that both turns reached the server, so the empty call list does not come
    // from turns that were never sent. They also show that the 502 was not retried.
    EXPECT_EQ(chatRequests().size(), 2);
}

TEST_F(VoiceHandoverTest, AStopBeforeAnyOutputCallsNeitherEndNorErrorHook)
{
    startState();
    setHooks(true, true);
    chatAnswers.append(ScriptedResponse::hanging());
    state->createNewConversation();
    // The task is kept instead of awaited, since the answer hangs and the test has to act while
    // the turn is running.
    QCoro::Task<> turn = state->sendTurn(QStringLiteral("Never mind"), QStringLiteral("voice"), kToken);
    // Waiting for the request makes the stop hit a turn that is already waiting for its answer,
    // not one still being prepared.
    ASSERT_TRUE(runUntil([&] { return !chatRequests().isEmpty(); }, 30s));
    await(state->abortActiveStream());
    // The turn has to end before the calls are compared, or a late end or error hook would go
    // unnoticed.
    await(std::move(turn), kTurnTimeout);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, QStringList{QStringLiteral("start||") + kToken});
}

TEST_F(VoiceHandoverTest, FailedTurnsReportAShortTextWithTheToken)
{
    struct Case {
        const char *what;
        bool noModel;
        ScriptedResponse response;
        // Empty means that the exact wording is not checked, only the shape of the text.
        QString expected;
    };
    const QList<Case> cases = {
        {"the server refuses", false,
         ScriptedResponse::json(502, R"({"error":{"message":"Upstream overloaded","code":502}})"), QString()},
        {"no model selected", true, ScriptedResponse::hanging(),
         QStringLiteral("No model selected. Please select a model first.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The config is not restored afterwards, so a case that needs a model has to come before
        // this one.
        if (c.noModel)
            config = ApiConfig::empty();
        startState();
        calls.clear();
        setHooks();
        if (!c.noModel)
            chatAnswers.append(c.response);
        sendVoice(QStringLiteral("Hello"));
        ASSERT_FALSE(calls.isEmpty());
        // Only the last call matters here; a start call may come before it.
        const QString last = calls.last();
        ASSERT_TRUE(last.startsWith(QStringLiteral("error|"))) << last.toStdString();
        EXPECT_TRUE(last.endsWith(QLatin1Char('|') + kToken));
        // Takes the middle field: "error|Some text|voice-turn-1-1" gives "Some text". A text with
        // a bar in it would be cut at the bar.
        const QString text = last.section(QLatin1Char('|'), 1, 1);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(text, c.expected);
        }
        // One line, without the exception's type and without the conversation's markdown.
        EXPECT_FALSE(text.contains(QLatin1Char('\n')));
        EXPECT_FALSE(text.startsWith(QStringLiteral("Exception")));
        EXPECT_FALSE(text.contains(QStringLiteral("**")));
        EXPECT_FALSE(calls.join(QString()).contains(QStringLiteral("finish|")));
        // The next case builds its state anew, so the changed config takes effect.
        state.reset();
    }
}

TEST(VoiceChatErrorTextTest, FailuresReadAsShortSpokenTexts)
{
    // Fifty characters over the limit: the expected text is the first 200 followed by three dots.
    const QString longLine(250, QLatin1Char('x'));
    struct Case {
        std::exception_ptr failure;
        QString model;
        QString provider;
        QString expected;
    };
    // It starts with the full stop because it directly follows the model name, or "received" when
    // no model is known.
    const QString suffix = QStringLiteral(". Try lowering reasoning effort or increasing the response length.");
    // An amount of 1.5 shows two decimals, but 0.004 shows four, since two would read $0.00. Model
    // and provider are trimmed, so " o3 " becomes "o3" and a provider of blanks counts as none. A
    // leading exception type is dropped, and only the first line of a longer message is kept.
    const QList<Case> cases = {
        {std::make_exception_ptr(InsufficientBalanceException(1.5)), {}, {},
         QStringLiteral("Insufficient credit balance. Your current balance is $1.50. Please add credits to continue.")},
        {std::make_exception_ptr(InsufficientBalanceException(0.004)), {}, {},
         QStringLiteral("Insufficient credit balance. Your current balance is $0.0040. Please add credits to continue.")},
        {std::make_exception_ptr(Exception(QStringLiteral("Exception: All streaming chunks were empty"))),
         QStringLiteral(" o3 "), QStringLiteral("openai"), QStringLiteral("No visible output received from openai / o3") + suffix},
        {std::make_exception_ptr(Exception(QStringLiteral("All streaming chunks were empty"))), QStringLiteral("o3"),
         QStringLiteral("  "), QStringLiteral("No visible output received from o3") + suffix},
        {std::make_exception_ptr(Exception(QStringLiteral("All streaming chunks were empty"))), QString(), QString(),
         QStringLiteral("No visible output received") + suffix},
        {std::make_exception_ptr(Exception(QStringLiteral("HttpException: Bad gateway\nsecond line"))), {}, {},
         QStringLiteral("Bad gateway")},
        {std::make_exception_ptr(Exception(longLine)), {}, {}, longLine.left(200) + QStringLiteral("...")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(voiceChatErrorFor(c.failure, c.model, c.provider, QStringLiteral("en")), c.expected);
}

} // namespace
} // namespace zolvi::test
