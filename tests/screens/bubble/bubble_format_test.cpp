// The numbers and texts of the bubble's usage line.

#include "screens/bubble/bubble_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zolvi::bubble;

namespace {

// Checks the plain functions behind the usage line without a window or QML. formatCredits turns an
// optional amount into text, messageCostCredits takes the reported cost or works one out from
// tokens and prices, and usageLine combines such figures with the settings into flags and a text.
// An absent value is std::nullopt, which shows as a dash and differs from 0.
TEST(BubbleFormat, CreditsRoundToSignificantDigits)
{
    struct Case {
        std::optional<double> credits;
        const char *text;
    };
    // From 1 upwards two significant digits stay, below 1 only one: 987.6 gives 990, 0.0345 gives
    // 0.03. Trailing zeros and exponents do not appear, and negative zero loses its sign.
    const Case cases[] = {
        {std::nullopt, "—"},
        {0.0, "0"},
        {-0.0, "0"},
        {987.6, "990"},
        {12.34, "12"},
        {1.234, "1.2"},
        {9.96, "10"},
        {0.5, "0.5"},
        {0.0345, "0.03"},
        {0.00049, "0.0005"},
        {-0.0345, "-0.03"},
        {1.0, "1"},
        {0.96, "1"},       // rounds up into the next decade
        {0.25, "0.3"},     // halves away from zero
        {-2.5, "-2.5"},
        {123456.0, "120000"},
        {1e-9, "0.000000001"},
        {std::numeric_limits<double>::infinity(), "—"},
        {std::numeric_limits<double>::quiet_NaN(), "—"},
    };
    // A missing amount is printed as -1 in the failure message.
    for (const Case &c : cases)
        EXPECT_EQ(formatCredits(c.credits), QString::fromUtf8(c.text)) << (c.credits ? *c.credits : -1);
}

TEST(BubbleFormat, ShortenedModelNameIsTheLastSegmentTrimmed)
{
    EXPECT_EQ(shortenedModelName(std::nullopt), QString());
    EXPECT_EQ(shortenedModelName(QString()), QString());
    EXPECT_EQ(shortenedModelName(QStringLiteral("openai/gpt-4o ")), QStringLiteral("gpt-4o"));
    EXPECT_EQ(shortenedModelName(QStringLiteral("a/b/ c")), QStringLiteral("c"));
    EXPECT_EQ(shortenedModelName(QStringLiteral("plain")), QStringLiteral("plain"));
    // A null and an empty QString compare equal, so this check accepts either.
    EXPECT_EQ(shortenedModelName(QStringLiteral("ends/")), QString());
}

TEST(BubbleFormat, MessageCostPrefersTheReportedCostElseEstimates)
{
    // Reported cost wins even when tokens and prices would give another figure.
    EXPECT_EQ(messageCostCredits(5.0, 1000, 1000, 3, 15), std::optional<double>(5.0));
    // 1000 prompt tokens at 3 dollars per million: 0.003 dollars = 3 credits.
    EXPECT_DOUBLE_EQ(*messageCostCredits(std::nullopt, 1000, std::nullopt, 3, std::nullopt), 3.0);
    // Both parts add up; a part without its price counts 0.
    EXPECT_DOUBLE_EQ(*messageCostCredits(std::nullopt, 1000, 2000, 3, 15), 3.0 + 30.0);
    // The prompt tokens have no price, so only the completion part counts: 2000 tokens at 15
    // dollars per million are 0.03 dollars = 30 credits.
    EXPECT_DOUBLE_EQ(*messageCostCredits(std::nullopt, 1000, 2000, std::nullopt, 15), 30.0);
    // Tokens without prices: no figure.
    EXPECT_EQ(messageCostCredits(std::nullopt, 1000, 2000, std::nullopt, std::nullopt), std::nullopt);
    // Prices without tokens give nullopt, not a cost of 0.
    EXPECT_EQ(messageCostCredits(std::nullopt, std::nullopt, std::nullopt, 3, 15), std::nullopt);
}

TEST(BubbleFormat, UsageLineShowsWhatTheInputsAndSettingsAllow)
{
    struct Case {
        const char *name;
        UsageLineInputs in;
        // The line can be present with both flags below false: with usage and names switched off
        // it still has data, but nothing to draw.
        bool present;
        bool figures;
        bool model;
        const char *text;
    };
    // 1000 tokens at 3 dollars per million make 3 credits, and 12.34 rounds to 12, hence "3 / 12"
    // in the first case.
    UsageLineInputs full;
    full.showUsage = true;
    full.promptTokens = 1000;
    full.inputPricePerMillion = 3;
    full.conversationCostCredits = 12.34;
    full.modelName = QStringLiteral("openai/gpt-4o");

    // Changes a copy, so the cases cannot affect each other and each states only its difference
    // from the full inputs.
    const auto with = [&full](auto change) {
        UsageLineInputs in = full;
        change(in);
        return in;
    };
    const Case cases[] = {
        {"everything", full, true, true, true, "3 / 12"},
        {"user never", with([](auto &i) { i.isUser = true; }), false, false, false, ""},
        {"usage off keeps the model", with([](auto &i) { i.showUsage = false; }), true, false, true, ""},
        {"usage and names off: no space",
         with([](auto &i) { i.showUsage = false; i.showModelNames = false; }), true, false, false, ""},
        {"stats setting off", with([](auto &i) { i.showUsageStats = false; }), true, false, true, ""},
        {"credits hidden", with([](auto &i) { i.creditsDisplayDisabled = true; }), true, false, true, ""},
        {"no prices: dashes",
         with([](auto &i) { i.inputPricePerMillion.reset(); i.conversationCostCredits.reset(); }), true, true, true,
         "— / —"},
        {"nothing at all",
         with([](auto &i) {
             // The input price stays set, which shows that a price alone does not make the line
             // present.
             i.promptTokens.reset();
             i.conversationCostCredits.reset();
             i.modelName.reset();
         }),
         false, false, false, ""},
        {"empty model name counts as none",
         with([](auto &i) {
             // The optional holds a value here, but an empty one. Usage is off as well, so nothing
             // else can keep the line present.
             i.showUsage = false;
             i.modelName = QString();
         }),
         false, false, false, ""},
        {"conversation cost alone", with([](auto &i) { i.promptTokens.reset(); }), true, true, true, "— / 12"},
    };
    for (const Case &c : cases) {
        const UsageLine line = usageLine(c.in);
        EXPECT_EQ(line.present, c.present) << c.name;
        EXPECT_EQ(line.showFigures, c.figures) << c.name;
        EXPECT_EQ(line.showModel, c.model) << c.name;
        EXPECT_EQ(line.figures, QString::fromUtf8(c.text)) << c.name;
    }
}

} // namespace
