// The message information dialog's lines.

#include "screens/bubble/message_info.h"

#include "screens/bubble/info_lines_text.h"

#include <gtest/gtest.h>

using namespace zolvi;
using zolvi::test::infoLinesText;
using namespace zolvi::bubble;

namespace {

// The tests pass a message and an endpoint catalogue through messageInfo and compare the dialog's
// lines as text. The helpers supply one complete message and two endpoints for its model at
// different prices, so the endpoint that was chosen shows in the figures. Each edge case starts
// from that message and alters it, the catalogue or the credits switch. Whole lists are compared,
// which fixes the order of the lines as well as their wording.
QDateTime stamp()
{
    // Built in local time, so the expected text is the same in any time zone. The 89 milliseconds
    // must appear padded, as .089.
    return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::LocalTime);
}

Message answer()
{
    Message m(QStringLiteral("u_1"), QStringLiteral("assistant"), QStringLiteral("Hi"), QStringLiteral("c"), stamp());
    m.modelName = QStringLiteral("openai/gpt-4o");
    m.provider = QStringLiteral("openrouter");
    m.promptTokens = 1000;
    m.completionTokens = 2000;
    m.totalTokens = 3000;
    // Differs from the 0.0225 calculated from the catalogue, so the two costs cannot be mistaken
    // for each other.
    m.actualTotalCost = 0.0123;
    return m;
}

std::vector<Endpoint> catalogue()
{
    // The order matters: the endpoint that does not match the message's provider comes first, so
    // taking the first one for the model would give wrong prices.
    return {
        Endpoint(QStringLiteral("e0"), QStringLiteral("openai"), QStringLiteral("GPT-4o direct"),
                 QStringLiteral("openai/gpt-4o"), {.inputCost = 100, .outputCost = 100}),
        Endpoint(QStringLiteral("e1"), QStringLiteral("openrouter"), QStringLiteral("GPT-4o"),
                 QStringLiteral("openai/gpt-4o"), {.inputCost = 2.5, .outputCost = 10}),
    };
}

TEST(MessageInfo, FullAnswerWithCatalogue)
{
    // Prices count per million tokens: 1000 × 2.5 / 1,000,000 = 0.0025 for input and 2000 × 10 /
    // 1,000,000 = 0.02 for output, together 0.0225.
    const MessageInfoContent info = messageInfo(answer(), catalogue(), false, QStringLiteral("en"));
    EXPECT_EQ(info.title, QStringLiteral("Message Information"));
    EXPECT_EQ(info.closeLabel, QStringLiteral("Close"));
    // The price comes from the endpoint at the message's own provider, not the first of the model.
    EXPECT_EQ(infoLinesText(info), (QStringList{
                                        "Last Edit: 2026-03-04 05:06:07.089",
                                        "~ Provider: openrouter",
                                        "~ Model: GPT-4o",
                                        "## Token usage",
                                        "Input tokens: 1000",
                                        "Output tokens: 2000",
                                        "Total tokens: 3000",
                                        "## Costs",
                                        "~ Actual (provider-reported)",
                                        "Total Cost | $0.012300 (bold)",
                                        "~ Calculated (based on price sheet)",
                                        "Calculated Input Cost | $0.002500",
                                        "Calculated Output Cost | $0.020000",
                                        "Calculated Total Cost | $0.022500 (bold)",
                                    }));
}

TEST(MessageInfo, EdgeCases)
{
    struct Case {
        const char *name;
        Message message;
        // An absent catalogue is not the same as one that lacks the model: the first shows the
        // full model id, the second only its last segment.
        std::optional<std::vector<Endpoint>> catalogue;
        bool creditsHidden;
        QStringList expected;
    };
    // Each call changes a fresh copy of the full answer, so the cases do not affect one another.
    const auto with = [](auto change) {
        Message m = answer();
        change(m);
        return m;
    };
    const Case cases[] = {
        {"no model: Unknown, no calculated costs",
         with([](Message &m) {
             // With no model there is nothing to price. The reported cost is cleared too, so the
             // whole Costs section must vanish, heading included.
             m.modelName.reset();
             m.actualTotalCost.reset();
         }),
         catalogue(), false,
         {"Last Edit: 2026-03-04 05:06:07.089", "~ Provider: openrouter", "~ Model: Unknown", "## Token usage",
          "Input tokens: 1000", "Output tokens: 2000", "Total tokens: 3000"}},
        {"blank provider is Unknown; prompt tokens only",
         with([](Message &m) {
             // With the provider blank, the first endpoint's price of 100 applies: 1000 × 100 /
             // 1,000,000 = 0.1. The missing output count shows as a dash and adds nothing to the
             // total cost, while a missing token total drops its line.
             m.provider = QStringLiteral("  ");
             m.completionTokens.reset();
             m.totalTokens.reset();
             m.actualTotalCost.reset();
         }),
         catalogue(), false,
         // Without a matching provider the first endpoint of the model is priced.
         {"Last Edit: 2026-03-04 05:06:07.089", "~ Provider: Unknown", "~ Model: GPT-4o direct", "## Token usage",
          "Input tokens: 1000", "Output tokens: —", "## Costs", "~ Calculated (based on price sheet)",
          "Calculated Input Cost | $0.100000", "Calculated Output Cost | —", "Calculated Total Cost | $0.100000 (bold)"}},
        {"no tokens: no token section, actual cost stays",
         with([](Message &m) {
             // The reported cost does not depend on token counts, but the calculated block does
             // and goes away with them.
             m.promptTokens.reset();
             m.completionTokens.reset();
             m.totalTokens.reset();
         }),
         catalogue(), false,
         {"Last Edit: 2026-03-04 05:06:07.089", "~ Provider: openrouter", "~ Model: GPT-4o", "## Costs",
          "~ Actual (provider-reported)", "Total Cost | $0.012300 (bold)"}},
        {"credits hidden: no cost section even with a stored cost", answer(), catalogue(), true,
         {"Last Edit: 2026-03-04 05:06:07.089", "~ Provider: openrouter", "~ Model: GPT-4o", "## Token usage",
          "Input tokens: 1000", "Output tokens: 2000", "Total tokens: 3000"}},
        {"catalogue failed: raw model id, no calculated costs", answer(), std::nullopt, false,
         {"Last Edit: 2026-03-04 05:06:07.089", "~ Provider: openrouter", "~ Model: openai/gpt-4o", "## Token usage",
          "Input tokens: 1000", "Output tokens: 2000", "Total tokens: 3000", "## Costs",
          "~ Actual (provider-reported)", "Total Cost | $0.012300 (bold)"}},
        {"model not in the catalogue: its last segment, no pricing",
         with([](Message &m) {
             // The reported cost is cleared so that any Costs heading could only come from a
             // calculated price.
             m.modelName = QStringLiteral("vendor/other-model");
             m.actualTotalCost.reset();
         }),
         catalogue(), false,
         {"Last Edit: 2026-03-04 05:06:07.089", "~ Provider: openrouter", "~ Model: other-model", "## Token usage",
          "Input tokens: 1000", "Output tokens: 2000", "Total tokens: 3000"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(infoLinesText(messageInfo(c.message, c.catalogue, c.creditsHidden, QStringLiteral("en"))),
                  c.expected)
            << c.name;
}

TEST(MessageInfo, TimestampIsLocalWithMilliseconds)
{
    // A time without milliseconds still prints three digits.
    EXPECT_EQ(formatInfoTimestamp(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::LocalTime)),
              QStringLiteral("2026-01-02 03:04:05.000"));
}

} // namespace
