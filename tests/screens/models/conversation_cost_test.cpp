// What answers and conversations cost: reported costs first, estimates from the catalogue's
// prices otherwise.

#include "screens/models/conversation_cost.h"

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::conversation_cost;

// Prices messages against a small fixed catalogue, first one at a time and then summed over
// conversations. Each case names only the fields it needs, make() turns them into a real Message,
// and the cost functions get that together with the catalogue. The expected figures follow from
// prices per million tokens. Throughout, no cost and a cost of 0 are different results.
QString s(const char *text) { return QString::fromUtf8(text); }

// Starts as an assistant message with nothing else set. Designated initializers must follow the
// order of declaration, so moving a field breaks the cases that use it.
struct Msg {
    const char *role = "assistant";
    const char *model = nullptr;
    const char *provider = nullptr;
    std::optional<qint64> prompt = std::nullopt;
    std::optional<qint64> completion = std::nullopt;
    std::optional<double> actual = std::nullopt;
};

// A null name leaves the message's field untouched, while the token counts and the cost are passed
// on as optionals, so a missing value stays distinct from 0.
Message make(const Msg &m)
{
    Message out(s("id"), s(m.role), s("text"), s("c1"));
    if (m.model)
        out.modelName = s(m.model);
    if (m.provider)
        out.provider = s(m.provider);
    out.promptTokens = m.prompt;
    out.completionTokens = m.completion;
    out.actualTotalCost = m.actual;
    return out;
}

// The order counts: "gpt-4o" is listed twice, and the first entry is used when the message's
// provider does not decide. "half" has no input price at all, unlike "llama", whose prices are
// both 0.
const std::vector<Endpoint> kCatalogue{
    Endpoint(s("or-gpt"), s("openrouter"), s("GPT"), s("gpt-4o"), {.inputCost = 5.0, .outputCost = 15.0}),
    Endpoint(s("oa-gpt"), s("openai"), s("GPT"), s("gpt-4o"), {.inputCost = 2.0, .outputCost = 8.0}),
    Endpoint(s("free"), s("groq"), s("Free"), s("llama"), {.inputCost = 0.0, .outputCost = 0.0}),
    Endpoint(s("half"), s("groq"), s("Half"), s("half"), {.outputCost = 1.0}),
};

TEST(ConversationCost, OneMessage)
{
    struct Case {
        const char *name;
        Msg message;
        // No value means that the message has no cost to show; 0.0 is a known cost of nothing.
        std::optional<double> dollars;
    };
    // At "openai", 1000 prompt tokens at 2 and 500 completion tokens at 8 make 6000 / 1000000 =
    // 0.006. The first listing gives (5000 + 7500) / 1000000 = 0.0125. For "half" only the 2000
    // completion tokens at 1 count, which makes 0.002.
    const std::vector<Case> cases{
        {"actual cost of 0 is 0, not an estimate", {.model = "gpt-4o", .prompt = 1000, .completion = 500, .actual = 0.0}, 0.0},
        {"estimate at the message's own provider",
         {.model = "gpt-4o", .provider = "openai", .prompt = 1000, .completion = 500},
         0.006},
        {"a provider that does not list it: first listing",
         {.model = "gpt-4o", .provider = "azure", .prompt = 1000, .completion = 500},
         0.0125},
        {"no provider: first listing", {.model = "gpt-4o", .prompt = 1000, .completion = 0}, 0.005},
        {"model not in the catalogue", {.model = "unknown", .prompt = 1000, .completion = 500}, std::nullopt},
        {"estimate of 0", {.model = "llama", .prompt = 1000, .completion = 500}, std::nullopt},
        {"price missing on one side", {.model = "half", .prompt = 1000, .completion = 2000}, 0.002},
        {"no model name", {.prompt = 1000, .completion = 500}, std::nullopt},
        {"usage rows count", {.role = "usage", .model = "gpt-4o", .provider = "openai", .prompt = 1000000}, 2.0},
        {"user messages cost nothing", {.role = "user", .model = "gpt-4o", .prompt = 1000, .actual = 1.0}, std::nullopt},
        {"notes cost nothing, whatever they carry", {.role = "note", .actual = 3.0}, std::nullopt},
        {"a usage row's reported cost", {.role = "usage", .actual = 3.0}, 3.0},
    };
    for (const Case &c : cases) {
        const std::optional<double> got = messageCostDollars(make(c.message), kCatalogue);
        // Stops at the first mismatch, so the expected value is read below only when it exists.
        ASSERT_EQ(got.has_value(), c.dollars.has_value()) << c.name;
        if (got) {
            EXPECT_NEAR(*got, *c.dollars, 1e-12) << c.name;
        }
    }
    // 0.006 dollars are 6 credits.
    EXPECT_NEAR(creditsFromDollars(*messageCostDollars(make({.model = "gpt-4o", .provider = "openai", .prompt = 1000,
                                                             .completion = 500}),
                                                        kCatalogue)),
                6.0, 1e-9);
}

// A sum treats a zero estimate differently from a single message: "llama" alone has no cost in the
// test above, but here it gives a total of 0.
TEST(ConversationCost, Totals)
{
    // An actual cost anywhere wins over the estimates of the others.
    {
        const QList<Message> messages{
            make({.role = "user", .prompt = 99}),
            make({.model = "gpt-4o", .provider = "openai", .prompt = 1000, .completion = 500, .actual = 0.01}),
            make({.model = "gpt-4o", .provider = "openai", .prompt = 1000, .completion = 500}),
            make({.role = "usage", .model = "llama", .prompt = 10, .completion = 5}),
        };
        const ConversationCostSummary sum = conversationCosts(messages, kCatalogue);
        // The user's 99 tokens are left out and the usage row is counted: 1000 + 1000 + 10 = 2010,
        // and 500 + 500 + 5 = 1005 for the completions.
        EXPECT_EQ(sum.promptTokens, 2010);
        EXPECT_EQ(sum.completionTokens, 1005);
        EXPECT_TRUE(sum.hasActualCost);
        EXPECT_NEAR(sum.actualCostDollars, 0.01, 1e-12);
        // Estimates are still summed, also for the message with an actual cost.
        EXPECT_NEAR(sum.inputCostDollars, 0.004, 1e-12);
        // Two messages of 500 completion tokens at 8 per million make 0.008, and the free model
        // adds 0. With the input side the estimates come to 0.012, yet the preferred total is the
        // reported 0.01.
        EXPECT_NEAR(sum.outputCostDollars, 0.008, 1e-12);
        EXPECT_NEAR(*sum.preferredTotalCostDollars(), 0.01, 1e-12);
    }
    // Only estimates: their sum.
    {
        const ConversationCostSummary sum = conversationCosts(
            {make({.model = "gpt-4o", .provider = "openai", .prompt = 1000, .completion = 500}),
             make({.model = "half", .prompt = 1000, .completion = 1000})},
            kCatalogue);
        EXPECT_FALSE(sum.hasActualCost);
        EXPECT_TRUE(sum.hasInputCost);
        EXPECT_TRUE(sum.hasOutputCost);
        // The first message gives 0.006, and the second adds 1000 completion tokens at 1 per
        // million, 0.001. Its missing input price does not spoil the sum.
        EXPECT_NEAR(*sum.preferredTotalCostDollars(), 0.007, 1e-12);
    }
    // Nothing counted, or nothing priced: no total.
    EXPECT_EQ(conversationCosts({}, kCatalogue).preferredTotalCostDollars(), std::nullopt);
    // The user message's reported cost is ignored, and the unknown model has tokens but no price,
    // so neither adds anything to a total.
    EXPECT_EQ(conversationCosts({make({.role = "user", .actual = 2.0}), make({.model = "unknown", .prompt = 10})}, kCatalogue)
                  .preferredTotalCostDollars(),
              std::nullopt);
    // A free model's estimate of 0 still counts as an estimate.
    EXPECT_EQ(conversationCosts({make({.model = "llama", .prompt = 10})}, kCatalogue).preferredTotalCostDollars(), 0.0);
    // While the catalogue loads there are no endpoints: only actual costs count.
    EXPECT_EQ(conversationCosts({make({.model = "gpt-4o", .prompt = 10, .actual = 0.5})}, {}).preferredTotalCostDollars(), 0.5);
}

} // namespace
