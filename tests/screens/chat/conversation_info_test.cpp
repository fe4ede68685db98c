// The conversation information dialog's lines: counts, token sums, the cost summary and the
// cloud balance row.

#include "screens/chat_view/conversation_menu.h"

#include "screens/bubble/info_lines_text.h"

#include <gtest/gtest.h>

using namespace zolvi;
using zolvi::test::infoLinesText;
using namespace zolvi::conversation_menu;

namespace {

// A fixed local time, so that the messages built from it do not depend on when the tests run.
QDateTime stamp()
{
    return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
}

// The id comes from the role alone ("u_user", "u_assistant"), so two messages of one role in the
// same list would share an id. Without a provider, the provider and model name stay as the
// constructor left them, as for the question and the usage row.
Message message(const char *role, const char *provider = nullptr)
{
    Message m(QStringLiteral("u_") + QString::fromLatin1(role), QString::fromLatin1(role), QStringLiteral("x"),
              QStringLiteral("c"), stamp());
    if (provider) {
        m.provider = QString::fromLatin1(provider);
        // Must equal the model name in catalogue(): the prices expected below come from matching
        // the answer to that endpoint.
        m.modelName = QStringLiteral("vendor/m1");
    }
    return m;
}

// A question, a cloud answer with tokens and a reported cost, and its usage row (tokens only).
QList<Message> conversation(const char *answerProvider = "vovovuz")
{
    Message answer = message("assistant", answerProvider);
    answer.promptTokens = 1000;
    answer.completionTokens = 2000;
    // Set apart from the calculated 0.022, so the two parts of the cost summary cannot be mistaken
    // for each other.
    answer.actualTotalCost = 0.5;
    // The usage row has tokens but no provider or model. It raises the input sum to 1000 + 10 =
    // 1010 and the output sum to 2000 + 20 = 2020, yet adds nothing to the calculated cost.
    Message usage = message("usage");
    usage.promptTokens = 10;
    usage.completionTokens = 20;
    return {message("user"), answer, usage};
}

// Prices are per million tokens: 1000 × 2 / 1,000,000 gives the 0.002000 input cost, 2000 × 10 /
// 1,000,000 the 0.020000 output cost.
std::vector<Endpoint> catalogue()
{
    return {Endpoint(QStringLiteral("e1"), QStringLiteral("vovovuz"), QStringLiteral("M1"), QStringLiteral("vendor/m1"),
                     {.inputCost = 2, .outputCost = 10})};
}

} // namespace

TEST(ConversationInfo, FullSummaryWithCloudBalance)
{
    // The false leaves the credits visible, which the cost summary needs. Costs are expected with
    // six decimals and the balance with four, so 12.5 reads $12.5000.
    const bubble::MessageInfoContent info = conversationInfo(
        conversation(), catalogue(), false, {BalanceState::Kind::Value, 12.5}, QStringLiteral("Plan"),
        QStringLiteral("en"));
    EXPECT_EQ(info.title, QStringLiteral("Plan"));
    EXPECT_EQ(info.closeLabel, QStringLiteral("Close"));
    // The usage row counts for tokens, not as a message; only the answer has a price.
    EXPECT_EQ(infoLinesText(info), (QStringList{
                                "## Conversation Statistics",
                                "Messages | 2",
                                "--",
                                "## Token Usage",
                                "Total Input Tokens | 1010",
                                "Total Output Tokens | 2020",
                                "--",
                                "## Cost Summary",
                                "~ Actual (provider-reported, summed)",
                                "Total Cost | $0.500000 (bold)",
                                "~ Calculated (tokens × configured pricing)",
                                "Input Cost | $0.002000",
                                "Output Cost | $0.020000",
                                "Total Cost | $0.022000 (bold)",
                                "--",
                                "Zolvi AI Cloud Balance | $12.5000 (bold)",
                            }));
}

TEST(ConversationInfo, HiddenCreditsMissingFiguresAndBalanceStates)
{
    struct Case {
        const char *name;
        QList<Message> messages;
        bool creditsHidden;
        BalanceState balance;
        QStringList tail; // the lines after the message count
    };
    // Shared by the cases built on conversation(). The sums stay the same when the answer's
    // provider changes, because tokens are counted whatever the provider.
    const QStringList tokens{"--", "## Token Usage", "Total Input Tokens | 1010", "Total Output Tokens | 2020"};
    // The balance row hangs on a cloud answer being present, not on the balance: a known value of
    // 3 still gives no row for "openrouter". In the last case no message reports a cost, so the
    // "Actual" part is left out, while the calculated part stays with dashes.
    const Case cases[] = {
        {"credits hidden: no cost summary; the balance loads",
         conversation(),
         true,
         {BalanceState::Kind::Loading, 0},
         tokens + QStringList{"--", "Zolvi AI Cloud Balance | Loading... (bold)"}},
        {"balance failed", conversation(), true, {BalanceState::Kind::Failed, 0},
         tokens + QStringList{"--", "Zolvi AI Cloud Balance | Error (bold)"}},
        {"no balance", conversation(), true, {BalanceState::Kind::None, 0},
         tokens + QStringList{"--", "Zolvi AI Cloud Balance | — (bold)"}},
        {"no cloud answer: no balance row, however it stands",
         conversation("openrouter"),
         true,
         {BalanceState::Kind::Value, 3},
         tokens},
        {"no tokens and no prices: dashes",
         {message("user"), message("assistant", "openrouter")},
         false,
         {},
         {"--", "## Token Usage", "Total Input Tokens | —", "Total Output Tokens | —", "--", "## Cost Summary",
          "~ Calculated (tokens × configured pricing)", "Input Cost | —", "Output Cost | —", "Total Cost | — (bold)"}},
    };
    for (const Case &c : cases) {
        QStringList lines = infoLinesText(conversationInfo(c.messages, catalogue(), c.creditsHidden, c.balance,
                                                    QStringLiteral("Plan"), QStringLiteral("en")));
        // Both slices below rely on the two leading lines. A shorter result ends the whole test
        // here, naming the case.
        ASSERT_GE(lines.size(), 2) << c.name;
        EXPECT_EQ(lines.mid(0, 2), (QStringList{"## Conversation Statistics", "Messages | 2"})) << c.name;
        EXPECT_EQ(lines.mid(2), c.tail) << c.name;
    }
}
