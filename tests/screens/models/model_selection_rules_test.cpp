// The sheet's rules without a view: formats, the price tint, the left ellipsis, the sorts,
// filters and search, and the download failure texts.

#include "support/qt_printers.h"

#include "screens/models/model_selection_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace zolvi;
using namespace zolvi::model_selection;

// Decodes the literal as UTF-8 explicitly, so the ellipsis and the emoji used below arrive as
// proper UTF-16 text whatever the local encoding is.
QString s(const char *text) { return QString::fromUtf8(text); }

// Details come third, before the provider, so that a price test can give them alone and take
// "openai" as it is. Without a model argument the id doubles as the model id.
Endpoint ep(const char *id, const char *display, EndpointDetails details = {}, const char *provider = "openai",
            const char *model = nullptr)
{
    return Endpoint(s(id), s(provider), s(display), s(model ? model : id), details);
}

// Keeps the list's order, so one comparison of string lists checks which endpoints are there and
// how they are sorted.
QStringList ids(const std::vector<Endpoint> &list)
{
    QStringList out;
    for (const Endpoint &e : list)
        out << e.id();
    return out;
}

TEST(ModelSelectionFormats, TokensCostsAndInfoPrices)
{
    struct TokenCase {
        qint64 tokens;
        const char *text;
    };
    // The number of decimals follows the size before rounding: two below a billion, one from there
    // to below 10 billion, none from 10 billion. So 999,999,999 rounds up to "1.00 B" while one
    // token more gives "1.0 B", and 9.96 billion becomes "10.0 B" rather than "10 B".
    for (const TokenCase &c : std::vector<TokenCase>{{50'000'000, "0.05 B"},
                                                     {3'400'000'000, "3.4 B"},
                                                     {125'000'000'000, "125 B"},
                                                     {0, "0.00 B"},
                                                     {999'999'999, "1.00 B"},
                                                     {1'000'000'000, "1.0 B"},
                                                     {9'960'000'000, "10.0 B"},
                                                     {10'000'000'000, "10 B"}})
        EXPECT_EQ(formatTokens(c.tokens), s(c.text)) << c.tokens;

    // Row costs are fixed at two decimals. A missing price gives an empty text, so it can be told
    // from a price of 0.
    EXPECT_EQ(formatCost(0.15), s("$0.15"));
    EXPECT_EQ(formatCost(15), s("$15.00"));
    EXPECT_EQ(formatCost(std::nullopt), QString());

    struct PriceCase {
        double value;
        const char *text;
    };
    // Info prices keep the shortest digits that read back as the same double, hence the long tail
    // of 0.1 + 0.2, and whole numbers gain ".0". Plain digits hold down to 0.000001 and up to
    // below 1e21; outside that range the exponent form takes over, as with 1.5e-7 and 1e+21.
    for (const PriceCase &c : std::vector<PriceCase>{{0.15, "0.15"},
                                                     {15, "15.0"},
                                                     {0, "0.0"},
                                                     {0.1 + 0.2, "0.30000000000000004"},
                                                     {0.000001, "0.000001"},
                                                     {1.5e-7, "1.5e-7"},
                                                     {1e-7, "1e-7"},
                                                     {1e21, "1e+21"},
                                                     {123456789012345680000.0, "123456789012345680000.0"},
                                                     {2.5, "2.5"}})
        EXPECT_EQ(formatPrice(c.value), s(c.text)) << c.value;
}

// The tint is checked at exact values for the two ends and the special cases, and by bounds in
// between, where hue and strength are blended.
TEST(ModelSelectionFormats, CostTintFollowsTheOutputPrice)
{
    struct Case {
        const char *name;
        EndpointDetails details;
        QColor expected;
    };
    // Alpha 153 is 0.6 of 255 and alpha 15 is about 0.06. An input price alone is enough to leave
    // the unpriced case: the missing output price then counts as 0. Infinity and not-a-number land
    // on green too, so an infinite price is not treated like 900.
    const std::vector<Case> cases{
        // Unpriced paid model: a faint white.
        {"unpriced paid", {}, QColor(255, 255, 255, 15)},
        // A free model without prices, and a price of 0: the strongest green.
        {"free unpriced", {.type = s("free")}, QColor(0x4C, 0xAF, 0x50, 153)},
        {"zero", {.outputCost = 0.0}, QColor(0x4C, 0xAF, 0x50, 153)},
        {"input only", {.inputCost = 3.0}, QColor(0x4C, 0xAF, 0x50, 153)},
        {"not a number", {.outputCost = std::numeric_limits<double>::quiet_NaN()}, QColor(0x4C, 0xAF, 0x50, 153)},
        // 25 and above: the strongest red.
        {"25", {.outputCost = 25.0}, QColor(0xF4, 0x43, 0x36, 153)},
        {"900", {.outputCost = 900.0}, QColor(0xF4, 0x43, 0x36, 153)},
        {"infinite", {.outputCost = std::numeric_limits<double>::infinity()}, QColor(0x4C, 0xAF, 0x50, 153)},
    };
    for (const Case &c : cases) {
        const QColor tint = costShadeColor(ep("m", "M", c.details));
        // Compares the packed 8-bit channels instead of the QColor objects, whose equality also
        // looks at the colour spec and the 16-bit components and could differ for colours that
        // look the same.
        EXPECT_EQ(tint.rgba(), c.expected.rgba()) << c.name << " got " << tint.name(QColor::HexArgb).toStdString();
    }

    // The middle of the scale (v = 0.5, c = sqrt(26) - 1) is almost clear and orange-yellow.
    const QColor middle = costShadeColor(ep("m", "M", {.outputCost = 4.0990195135927845}));
    // The scale fits v = ln(1 + c) / ln(26): 0 gives 0, 25 gives 1, and c = sqrt(26) - 1, about
    // 4.10, gives 0.5.
    EXPECT_EQ(middle.alpha(), 15); // 0.06
    EXPECT_EQ(middle.red(), 0xFF);
    // Strength grows towards both ends: cheap and dear tints are stronger than a mid one.
    const int cheap = costShadeColor(ep("m", "M", {.outputCost = 0.2})).alpha();
    // On that scale 0.2 lies at about 0.06, 3.0 at 0.43 and 15.0 at 0.85, so the middle sample is
    // much nearer to 0.5 than the other two.
    const int mid = costShadeColor(ep("m", "M", {.outputCost = 3.0})).alpha();
    const int dear = costShadeColor(ep("m", "M", {.outputCost = 15.0})).alpha();
    EXPECT_GT(cheap, mid);
    EXPECT_GT(dear, mid);
    // Hue bands: yellow just below a third of the scale, orange just above two thirds.
    const QColor lowBand = costShadeColor(ep("m", "M", {.outputCost = 1.9}));
    // ln(2.9) / ln(26) is about 0.327, just under a third.
    EXPECT_GT(lowBand.green(), 0xDD);
    // ln(10) / ln(26) is about 0.707, just over two thirds. Red stays high there while green has
    // already dropped.
    const QColor highBand = costShadeColor(ep("m", "M", {.outputCost = 9.0}));
    EXPECT_GT(highBand.red(), 0xF0);
    EXPECT_LT(highBand.green(), 0x98);
}

// ellipsizeLeft takes the measuring function as an argument, so its cuts can be checked with
// made-up widths and no font.
TEST(ModelSelectionFormats, LeftEllipsisFitsTheRoom)
{
    // One unit per code unit: widths are easy to read.
    const auto width = [](const QString &t) { return static_cast<double>(t.size()); };
    struct Case {
        const char *text;
        double room;
        const char *expected;
    };
    // The ellipsis takes its share of the room. The whole text is 13 units; with 12, one goes to
    // the ellipsis and 11 are left for the tail "enai/gpt-4o". At 1 the ellipsis stands alone, and
    // below that nothing is drawn rather than something too wide.
    for (const Case &c : std::vector<Case>{{"openai/gpt-4o", 13, "openai/gpt-4o"}, // fits exactly
                                           {"openai/gpt-4o", 12, "\u2026enai/gpt-4o"},
                                           {"openai/gpt-4o", 2, "\u2026o"},
                                           {"openai/gpt-4o", 1, "\u2026"},
                                           {"openai/gpt-4o", 0.5, ""}, // narrower than the ellipsis
                                           {"openai/gpt-4o", 0, ""},
                                           {"openai/gpt-4o", -3, ""},
                                           {"", 5, ""}})
        EXPECT_EQ(ellipsizeLeft(s(c.text), c.room, width), s(c.expected)) << c.text << " in " << c.room;

    // Wide characters: the result is the longest tail that fits.
    const auto wide = [](const QString &t) {
        // W counts 3 and everything else 1, the ellipsis included, so "aaWWbb" measures 10.
        double w = 0;
        for (QChar ch : t)
            w += ch == QChar(u'W') ? 3 : 1;
        return w;
    };
    // Ellipsis 1, W 3 and "bb" 2 add up to exactly 6, so a tail that just fits is kept.
    EXPECT_EQ(ellipsizeLeft(s("aaWWbb"), 6, wide), s("\u2026W" "bb"));
    // Taking the W would need 6, so the tail stays at "bb" and two of the five units are left
    // empty.
    EXPECT_EQ(ellipsizeLeft(s("aaWWbb"), 5, wide), s("\u2026bb"));

    // A cut that would fall inside a surrogate pair starts after the pair: no half character.
    const QString emoji = s("ab\U0001F600cd"); // a b <high> <low> c d
    // After the ellipsis there is room for three code units, which would be the low half, c and d.
    // The lone half is dropped and the result is one unit shorter than the room allows.
    const QString cut = ellipsizeLeft(emoji, 4, width);
    EXPECT_EQ(cut, s("\u2026cd"));
    // One unit more holds both halves: 1 + 4 = 5.
    EXPECT_EQ(ellipsizeLeft(emoji, 5, width), s("\u2026\U0001F600cd"));
    // Covers each room from the bare ellipsis up to 6, where the whole text fits. Index 1 is the
    // first unit after the ellipsis; the size test comes first because at room 1 there is no such
    // unit.
    for (double room = 1; room <= 6; ++room) {
        const QString t = ellipsizeLeft(emoji, room, width);
        EXPECT_FALSE(t.size() > 1 && t.at(1).isLowSurrogate()) << room;
    }
}

// One list goes through each sort key, so the same ties and gaps are met by all of them.
TEST(ModelSelectionSorts, EachKeyOrdersBothLists)
{
    // The data holds a tie for each key: 4.0 for two prices, 10 for two token counts and 300 for
    // two times. Names mix upper and lower case, so a case-sensitive order would put "alpha" and
    // "dear" behind the others. The on-device model has the highest count, to show that popularity
    // ignores it.
    const std::vector<Endpoint> paid{
        ep("cheap", "Cheap", {.outputCost = 0.5, .tokens = 10, .created = 100}),
        ep("dear", "dear", {.outputCost = 30.0, .tokens = 500, .created = 300}),
        ep("unpriced", "Unpriced", {.tokens = 90, .created = 300}),
        ep("mid", "Mid", {.outputCost = 4.0, .created = 200}),
        ep("local", "Local", {.originalProvider = s("local_llm"), .tokens = 9000}, "local_llm"),
        ep("alpha", "alpha", {.outputCost = 4.0, .tokens = 10}),
    };
    struct Case {
        const char *key;
        bool freeList;
        QStringList order;
    };
    // At the price tie "mid" stays before "alpha", as in the input and not by name, so an unstable
    // sort could break these rows. An unknown key sorts by name.
    const std::vector<Case> cases{
        {"name", false, {"alpha", "cheap", "dear", "local", "mid", "unpriced"}},
        // Unpriced models stay last under both price sorts.
        {"highest", false, {"dear", "mid", "alpha", "cheap", "unpriced", "local"}},
        {"lowest", false, {"cheap", "mid", "alpha", "dear", "unpriced", "local"}},
        // On-device models last whatever their counts; equal counts by name.
        {"popularity", false, {"dear", "unpriced", "alpha", "cheap", "mid", "local"}},
        // Newest first; equal times by name; no time counts as 0.
        {"newest", false, {"dear", "unpriced", "mid", "cheap", "alpha", "local"}},
        // The free list is never sorted by price.
        {"highest", true, {"alpha", "cheap", "dear", "local", "mid", "unpriced"}},
        {"lowest", true, {"alpha", "cheap", "dear", "local", "mid", "unpriced"}},
        {"bogus", false, {"alpha", "cheap", "dear", "local", "mid", "unpriced"}},
    };
    for (const Case &c : cases) {
        // sortEndpoints works in place. Each case starts from a fresh copy, since the order left
        // by an earlier sort would change how ties come out.
        std::vector<Endpoint> list = paid;
        sortEndpoints(list, s(c.key), c.freeList);
        EXPECT_EQ(ids(list), c.order) << c.key << (c.freeList ? " (free)" : " (paid)");
    }
}

// Provider, code switch and search must all accept an endpoint, and the survivors keep their input
// order.
TEST(ModelSelectionFilters, ProviderCodeAndSearch)
{
    // "b" is the one code model. A flag that is false and a flag that is left out both count as
    // not code.
    const std::vector<Endpoint> list{
        ep("a", "GPT-4o", {}, "openai", "openai/gpt-4o"),
        ep("b", "Coder", {.isCodeModel = true}, "mistral", "mistral/codestral"),
        ep("c", "Claude", {.isCodeModel = false}, "anthropic", "anthropic/claude-3"),
        ep("d", "Helper", {}, "openai", "openai/o3-mini"),
    };
    struct Case {
        const char *provider;
        bool code;
        const char *query;
        QStringList expected;
    };
    // The query is trimmed and compared without case, so "  CODE " finds "Coder". The provider id
    // is compared exactly. "anthropic" with "gpt" gives nothing because neither filter loosens the
    // other.
    for (const Case &c : std::vector<Case>{
             {"all", false, "", {"a", "c", "d"}},
             {"all", true, "", {"a", "b", "c", "d"}},
             {"openai", false, "", {"a", "d"}},
             {"OpenAI", false, "", {}}, // exact provider id
             {"all", true, "  CODE ", {"b"}},
             // Only in the model id, not in the display name.
             {"all", false, "o3-mini", {"d"}},
             {"all", false, "codestral", {}}, // a hidden code model stays hidden
             {"anthropic", false, "gpt", {}},
         })
        EXPECT_EQ(ids(applyFilters(list, s(c.provider), c.code, s(c.query))), c.expected)
            << c.provider << " " << c.code << " '" << c.query << "'";
}

TEST(ModelSelectionFilters, ProvidersSortByTheirLabels)
{
    // " zeta " and "zeta" are the same provider once trimmed and must appear once in the menu.
    const std::vector<Endpoint> list{ep("a", "A", {}, " zeta "), ep("b", "B", {}, "alpha"), ep("c", "C", {}, "mistral"),
                                     ep("d", "D", {}, ""), ep("e", "E", {}, "zeta")};
    // A label comes from "name" or, when that is missing or not a string, from "short_name", as
    // for "x". An entry that is no object, such as "other", is skipped without spoiling the rest.
    const ProviderNames names = parseProviderNames(
        s(R"({"zeta": {"name": "Aardvark AI"}, "mistral": {"short_name": "Mistral"}, "alpha": {"name": "  "},
             "other": 3, "x": {"name": 5, "short_name": "X"}})"));
    EXPECT_EQ(names.value(s("zeta")), s("Aardvark AI"));
    EXPECT_EQ(names.value(s("mistral")), s("Mistral"));
    EXPECT_EQ(names.value(s("x")), s("X"));
    EXPECT_FALSE(names.contains(s("other")));
    // Blank names fall back to the id.
    EXPECT_EQ(providerLabel(s("alpha"), names), s("alpha"));
    // Ids are returned but labels decide the order: "Aardvark AI" puts zeta first, and "alpha"
    // comes before "Mistral" because case is ignored.
    EXPECT_EQ(availableProviders(list, names), (QStringList{"zeta", "alpha", "mistral"}));
    // The original provider, trimmed, wins over the provider that serves the model, so a routed
    // model shows where it came from.
    EXPECT_EQ(providerDisplayForEndpoint(ep("f", "F", {.originalProvider = s(" mistral ")}, "openrouter"), names), s("Mistral"));
    EXPECT_EQ(providerDisplayForEndpoint(ep("f", "F", {.originalProvider = s("")}, "zeta"), names), s("Aardvark AI"));
    // A root that is not an object throws just like malformed text, unlike a single bad entry
    // inside a good object.
    EXPECT_THROW(parseProviderNames(s("[1, 2]")), std::exception);
    EXPECT_THROW(parseProviderNames(s("{not json")), std::exception);
}

TEST(ModelSelectionLocal, RecognisingOnDeviceModelsAndTheirFailures)
{
    // The provider id is trimmed and compared without case here, unlike in the provider filter.
    EXPECT_TRUE(isLocalLlmEndpoint(ep("l", "L", {.originalProvider = s(" Local_LLM ")}, "openrouter")));
    EXPECT_TRUE(isLocalLlmEndpoint(ep("l", "L", {}, "local_llm")));
    // The original provider decides when it is there.
    EXPECT_FALSE(isLocalLlmEndpoint(ep("l", "L", {.originalProvider = s("openai")}, "local_llm")));
    // The spec is the endpoint's model id without surrounding blanks, not its own id.
    EXPECT_EQ(localModelSpec(ep("l", "L", {}, "local_llm", "  mlx/qwen ")), s("mlx/qwen"));

    struct Case {
        const char *error;
        const char *message;
        bool full;
    };
    // Only a leading "Exception:" is removed, together with the blanks around it; the same word
    // inside "PlatformException(...)" stays. The wording for full storage is then found anywhere
    // in the text and in any case.
    for (const Case &c : std::vector<Case>{
             {"Exception: Write failed: No Space Left on device", "Write failed: No Space Left on device", true},
             {"  Exception:   DISK FULL  ", "DISK FULL", true},
             {"The device is out of storage", "The device is out of storage", true},
             {"not enough storage space", "not enough storage space", true},
             {"we ran out of space", "we ran out of space", true},
             {"Exception: Network unreachable", "Network unreachable", false},
             {"PlatformException(Exception: x)", "PlatformException(Exception: x)", false},
         }) {
        // The storage check gets the cleaned message, in the same order as a failure is turned
        // into text for the user.
        const QString message = failureMessage(s(c.error));
        EXPECT_EQ(message, s(c.message));
        EXPECT_EQ(isStorageFullMessage(message), c.full) << c.error;
    }
}

} // namespace
