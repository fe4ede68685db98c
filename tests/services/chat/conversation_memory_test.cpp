// The short-term history: pairing stored messages into turns, the 10-turn window, and the copy
// handed out.

#include "support/await.h"
#include "support/qt_printers.h"

#include "services/chat/conversation_memory.h"
#include "services/chat/streaming_error_message.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// A fixed instant keeps the order of messages independent of the clock; only the seconds passed to
// msg() decide it.
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

// A message `second` seconds after the start.
Message msg(const QString &role, const QString &content, int second, std::optional<QString> format = std::nullopt)
{
    // The second serves as both the id and the timestamp, so two messages of one list need
    // different seconds to stay distinct and ordered.
    Message m(QStringLiteral("id%1").arg(second), role, content, QStringLiteral("c1"), kStart.addSecs(second));
    m.contentFormat = std::move(format);
    return m;
}

// "role:content" per entry, so a failure shows the whole history.
QStringList describe(const QList<ChatMessage> &entries)
{
    QStringList out;
    for (const ChatMessage &e : entries)
        out.append(e.role + QLatin1Char(':') + e.content);
    return out;
}

// Google Test builds a new fixture for each test, so each starts with an empty memory. The pairing
// tests do without it because messagesFromMessageList is static.
class ConversationMemoryTest : public ::testing::Test {
protected:
    LangchainMemory memory;
};

// A pair is a user message followed directly, in time order, by an assistant message; whatever
// does not fit is dropped, not repaired. With users at 1 and 2 and an answer at 3, the message at
// 1 is followed by another user message and goes, while 2 and 3 form the pair.
TEST(ConversationMemoryPairing, TableOfStoredMessageLists)
{
    // Marked as undecryptable, with empty text. Its answer at second 2 is then left without a
    // question, so both are missing from the expected history.
    Message unreadable = msg(QStringLiteral("user"), QString(), 1);
    unreadable.isUndecryptable = true;

    struct Case {
        const char *name;
        QList<Message> messages;
        QStringList expected;
    };
    // The expected lists also fix what happens to leftovers: an answer whose question was cut off
    // by a system message or a note does not appear alone, and the walk picks up again at the next
    // user message.
    const QList<Case> cases = {
        {"empty", {}, {}},
        {"lone user then a pair: the second user message pairs",
         {msg(QStringLiteral("user"), QStringLiteral("first"), 1), msg(QStringLiteral("user"), QStringLiteral("second"), 2), msg(QStringLiteral("assistant"), QStringLiteral("answer"), 3)},
         {"user:second", "assistant:answer"}},
        {"an error answer drops its pair and the walk resumes after it",
         {msg(QStringLiteral("user"), QStringLiteral("q1"), 1), msg(QStringLiteral("assistant"), QStringLiteral("Error: boom"), 2), msg(QStringLiteral("user"), QStringLiteral("q2"), 3), msg(QStringLiteral("assistant"), QStringLiteral("a2"), 4)},
         {"user:q2", "assistant:a2"}},
        {"'Error:' only counts at the very start",
         {msg(QStringLiteral("user"), QStringLiteral("q1"), 1), msg(QStringLiteral("assistant"), QStringLiteral("No Error: fine"), 2)},
         {"user:q1", "assistant:No Error: fine"}},
        {"given out of order, paired by time",
         {msg(QStringLiteral("assistant"), QStringLiteral("a1"), 2), msg(QStringLiteral("assistant"), QStringLiteral("a2"), 4), msg(QStringLiteral("user"), QStringLiteral("q2"), 3), msg(QStringLiteral("user"), QStringLiteral("q1"), 1)},
         {"user:q1", "assistant:a1", "user:q2", "assistant:a2"}},
        {"a system message between question and answer breaks the pair",
         {msg(QStringLiteral("user"), QStringLiteral("q1"), 1), msg(QStringLiteral("system"), QStringLiteral("s"), 2), msg(QStringLiteral("assistant"), QStringLiteral("a1"), 3)},
         {}},
        {"a note between breaks it as well",
         {msg(QStringLiteral("user"), QStringLiteral("q1"), 1), msg(QStringLiteral("note"), QStringLiteral("n"), 2), msg(QStringLiteral("assistant"), QStringLiteral("a1"), 3), msg(QStringLiteral("user"), QStringLiteral("q2"), 4),
          msg(QStringLiteral("assistant"), QStringLiteral("a2"), 5)},
         {"user:q2", "assistant:a2"}},
        {"markdown and HTML are reduced to plain text",
         {msg(QStringLiteral("user"), QStringLiteral("**bold** question"), 1, QStringLiteral("markdown")),
          msg(QStringLiteral("assistant"), QStringLiteral("<p>Hello <b>there</b></p>"), 2, QStringLiteral("html"))},
         {"user:bold question", "assistant:Hello there"}},
        {"an unreadable message never reaches a model",
         {unreadable, msg(QStringLiteral("assistant"), QStringLiteral("a1"), 2), msg(QStringLiteral("user"), QStringLiteral("q2"), 3), msg(QStringLiteral("assistant"), QStringLiteral("a2"), 4)},
         {"user:q2", "assistant:a2"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(LangchainMemory::messagesFromMessageList(c.messages)), c.expected) << c.name;
}

// Every text the screen writes for a failed request is left out with its question, whatever its
// wording or language, also when it was appended below a partial answer; answers that only
// look alike stay.
TEST(ConversationMemoryPairing, FailedTurnsNeverReachTheModel)
{
    // Stands for text that had already arrived before a continuation failed. The failure is
    // appended after a blank line, so it has to be found inside the answer and not only at its
    // start.
    const QString partial = QStringLiteral("Half of an answer");
    struct Case {
        const char *name;
        QString answer;
        bool failed;
    };
    // Most failure texts come from the functions that write them for the screen, so a new wording
    // is tested without editing this table. The older form is spelled out by hand. The last three
    // rows guard the other direction: a bold "Error" at the start or after a blank line is not
    // enough to discard a real answer.
    const QList<Case> cases = {
        {"an error", _formatStreamingErrorMessage(QStringLiteral("Exception: HttpException: bad gateway"), {}, {}), true},
        {"no visible output", _formatStreamingErrorMessage(QStringLiteral("All streaming chunks were empty"),
                                                           QStringLiteral("m"), QStringLiteral("p")), true},
        {"insufficient credit", insufficientBalanceMarkdown(0.004), true},
        {"no model, English", noModelSelectedMarkdown(QStringLiteral("en")), true},
        {"no model, Arabic", noModelSelectedMarkdown(QStringLiteral("ar")), true},
        {"no model, Traditional Chinese", noModelSelectedMarkdown(QStringLiteral("zh-Hant")), true},
        {"a web page instead of JSON, with its hints",
         _formatStreamingErrorMessage(QStringLiteral("Exception: ") + htmlErrorPageMessage(), {}, {}), true},
        {"a continuation that got a web page", partial + QStringLiteral("\n\n")
                                                  + _formatStreamingErrorMessage(htmlErrorPageMessage(), {}, {}), true},
        {"the older form", QStringLiteral("Error: boom"), true},
        {"a failed continuation", partial + QStringLiteral("\n\n")
                                      + _formatStreamingErrorMessage(QStringLiteral("timeout"), {}, {}), true},
        {"a continuation without output", partial + QStringLiteral("\n\n")
                                              + _formatStreamingErrorMessage(QStringLiteral("All streaming chunks were empty"), {}, {}), true},
        {"an answer about errors", QStringLiteral("**Error**\n\nhandling in C++:\n\nuse exceptions."), false},
        {"a bold heading in an answer", partial + QStringLiteral("\n\n**Error** codes are listed below."), false},
        {"an ordinary answer", QStringLiteral("All fine."), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The predicate and the pairing are checked on the same text, so they cannot drift apart
        // unnoticed.
        EXPECT_EQ(isFailedAnswerText(c.answer), c.failed);
        // The answer is stored as markdown, which pairing reduces to plain text, so the failure
        // has to be recognised in spite of that step. The second, good turn shows that only the
        // failed one is lost.
        const QList<Message> messages{msg(QStringLiteral("user"), QStringLiteral("q1"), 1),
                                      msg(QStringLiteral("assistant"), c.answer, 2, QStringLiteral("markdown")),
                                      msg(QStringLiteral("user"), QStringLiteral("q2"), 3),
                                      msg(QStringLiteral("assistant"), QStringLiteral("a2"), 4)};
        const QStringList history = describe(LangchainMemory::messagesFromMessageList(messages));
        // A failed answer takes its question with it: four messages leave two entries, q2 and a2.
        // Otherwise all four remain.
        EXPECT_EQ(history.size(), c.failed ? 2 : 4);
        EXPECT_EQ(history.last(), "assistant:a2");
    }
}

// Twelve turns make 24 messages at seconds 2 to 25. The window keeps ten pairs, or 20 entries, so
// turns 1 and 2 fall out and the history starts with a question, never with half a pair.
TEST(ConversationMemoryPairing, KeepsTheLastTenPairs)
{
    QList<Message> messages;
    for (int turn = 1; turn <= 12; ++turn) {
        messages.append(msg(QStringLiteral("user"), QStringLiteral("q%1").arg(turn), turn * 2));
        messages.append(msg(QStringLiteral("assistant"), QStringLiteral("a%1").arg(turn), turn * 2 + 1));
    }
    const QStringList history = describe(LangchainMemory::messagesFromMessageList(messages));
    ASSERT_EQ(history.size(), 20);
    EXPECT_EQ(history.first(), "user:q3");
    EXPECT_EQ(history.last(), "assistant:a12");
}

// Eleven turns would be 22 entries; the oldest two, q1 and a1, are dropped as a pair. This is the
// same window as for loaded messages, here reached by adding one turn at a time.
TEST_F(ConversationMemoryTest, SaveTurnKeepsTheLastTwentyEntriesAndIsCompleteOnReturn)
{
    for (int turn = 1; turn <= 11; ++turn) {
        // Not awaited, as the send path does: the change must be in place when the call returns.
        auto pending = memory.saveTurn(QStringLiteral("q%1").arg(turn), QStringLiteral("a%1").arg(turn));
        Q_UNUSED(pending);
    }
    const QStringList history = describe(await(memory.getMessages()));
    ASSERT_EQ(history.size(), 20);
    EXPECT_EQ(history.first(), "user:q2");
    EXPECT_EQ(history.last(), "assistant:a11");
}

TEST_F(ConversationMemoryTest, LoadReplacesTheBufferAndHandsOutCopies)
{
    // This turn must be gone after the load; if loading appended instead, the first comparison
    // below would show it.
    await(memory.saveTurn(QStringLiteral("old"), QStringLiteral("old answer")));
    const QList<Message> stored = {msg(QStringLiteral("user"), QStringLiteral("q1"), 1), msg(QStringLiteral("assistant"), QStringLiteral("a1"), 2)};
    await(memory.loadFromMessageList(stored));

    QList<ChatMessage> handedOut = await(memory.getMessages());
    EXPECT_EQ(describe(handedOut), (QStringList{"user:q1", "assistant:a1"}));

    // Neither a later turn nor a caller changing its copy reaches the other.
    handedOut.append({QStringLiteral("user"), QStringLiteral("caller's own")});
    await(memory.saveTurn(QStringLiteral("q2"), QStringLiteral("a2")));
    // The copy holds the two loaded entries plus the caller's own. The turn saved in between is
    // missing here, just as the caller's entry is missing from the memory's four.
    EXPECT_EQ(handedOut.size(), 3);
    EXPECT_EQ(describe(await(memory.getMessages())),
              (QStringList{"user:q1", "assistant:a1", "user:q2", "assistant:a2"}));

    // Clearing empties the memory for good within this object: nothing from the load or the later
    // turn comes back.
    await(memory.clear());
    EXPECT_TRUE(await(memory.getMessages()).isEmpty());
}

} // namespace
