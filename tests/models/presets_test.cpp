/*
 * Pins the text-facing behaviour of the output-length and chat prompt presets: how JSON is read,
 * which exact message a refused document yields, and how lookups fall back. Table rows feed
 * literal JSON through the parser and compare either the failure text or the surviving ids. The
 * two models refuse bad input differently, with FormatException text for length configurations and
 * a TypeError for chat presets. The tests share no state, so they can run in any order.
 */
#include "models/chat_prompt_preset.h"
#include "models/output_length_preset.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

// An empty result means the parse succeeded, which lets a table row compare one string for both
// outcomes. The parsed configuration is thrown away, so callers that need it must parse again.
QString failureOf(const QString &json)
{
    try {
        OutputLengthConfig::fromJsonString(json);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

TEST(OutputLengthPresetTest, WordCountsFollowTheLanguage)
{
    struct Case {
        int words;
        const char *language;
        int expected;
    };
    // Tags with a script or region, an underscore or odd casing still select their language, and
    // the unknown "xx" keeps 600 just as English does. Plain multiplication does not reproduce the
    // table: Japanese gives 250/600, about 0.42, but 2000/5000, exactly 0.40.
    const std::vector<Case> cases{
        {600, "de", 500},   {600, "zh-Hans", 250}, {600, "ja", 250}, {600, "en", 600}, {600, "ko_KR", 350},
        {5000, "ja", 2000}, {150, "zh", 70},       {12, "ja", 5},    {600, "xx", 600}, {600, "PT-br", 550},
    };
    for (const auto &tc : cases) {
        OutputLengthPreset p{QStringLiteral("p"), QStringLiteral("P"), 100, tc.words, QString()};
        EXPECT_EQ(p.approxWordsForLanguage(QString::fromLatin1(tc.language)), tc.expected)
            << tc.words << " " << tc.language;
    }
}

TEST(OutputLengthPresetTest, ConfigurationsAreReadOrRefused)
{
    struct Case {
        QString json;
        QString failure; // empty: read
        QStringList ids;
    };
    // The first row shows what is tolerated: a non-object entry is dropped, the id is trimmed and
    // "800" counts as a number. A fraction, even the string "800.0", gets the same message as a
    // value below 1. When the id itself is missing, it is reported ahead of the other absent
    // fields and without an id suffix.
    const std::vector<Case> cases{
        {QStringLiteral(R"({"presets": ["x", {"id": " a ", "label": "A", "maxOutputTokens": "800", "approxWords": 5}]})"),
         QString(), {QStringLiteral("a")}},
        {QStringLiteral(R"({"presets": [{"id": "a", "label": "A", "maxOutputTokens": 800.5, "approxWords": 5}]})"),
         QStringLiteral("FormatException: OutputLengthPreset.maxOutputTokens must be >= 1 (id=a)"), {}},
        {QStringLiteral(R"({"presets": [{"id": "a", "label": "A", "maxOutputTokens": "800.0", "approxWords": 5}]})"),
         QStringLiteral("FormatException: OutputLengthPreset.maxOutputTokens must be >= 1 (id=a)"), {}},
        {QStringLiteral(R"({"presets": [{"id": "a", "label": "A", "maxOutputTokens": 8, "approxWords": 0}]})"),
         QStringLiteral("FormatException: OutputLengthPreset.approxWords must be >= 1 (id=a)"), {}},
        {QStringLiteral(R"({"presets": [{"id": "a", "label": " ", "maxOutputTokens": 8, "approxWords": 1}]})"),
         QStringLiteral("FormatException: OutputLengthPreset.label is required (id=a)"), {}},
        {QStringLiteral(R"({"presets": [{"label": "A"}]})"), QStringLiteral("FormatException: OutputLengthPreset.id is required"), {}},
        {QStringLiteral(R"({"presets": "none"})"), QStringLiteral("FormatException: OutputLengthConfig.presets is required"), {}},
        {QStringLiteral("[]"), QStringLiteral("FormatException: OutputLengthConfig JSON must be an object"), {}},
    };
    for (const auto &tc : cases) {
        EXPECT_EQ(failureOf(tc.json), tc.failure) << tc.json.toStdString();
        // Only accepted rows are parsed a second time; a refused one would throw out of the loop
        // here.
        if (tc.failure.isEmpty()) {
            QStringList ids;
            for (const auto &p : OutputLengthConfig::fromJsonString(tc.json).presets)
                ids << p.id;
            EXPECT_EQ(ids, tc.ids);
        }
    }
    // Only the prefix is fixed for malformed JSON; the wording after it is left open.
    EXPECT_TRUE(failureOf(QStringLiteral("{")).startsWith(QStringLiteral("FormatException: ")));
}

TEST(OutputLengthPresetTest, PresetLookup)
{
    const OutputLengthConfig &builtIn = OutputLengthConfig::builtIn();
    EXPECT_EQ(builtIn.presetById(QStringLiteral("  long "))->maxOutputTokens, 1600);
    EXPECT_FALSE(builtIn.presetById(QString()).has_value());
    EXPECT_EQ(builtIn.defaultPreset().id, QStringLiteral("medium"));
    EXPECT_TRUE(builtIn.presets.first().overlay.endsWith(QLatin1Char('\n')));
    EXPECT_FALSE(builtIn.baseSystemPrompt.endsWith(QLatin1Char('\n')));
    // With no "medium" preset present, the default falls to the one that exists.
    const auto noMedium = OutputLengthConfig::fromJsonString(
        QStringLiteral(R"({"presets": [{"id": "b", "label": "B", "maxOutputTokens": 2, "approxWords": 1}]})"));
    EXPECT_EQ(noMedium.defaultPreset().id, QStringLiteral("b"));
}

TEST(ChatPromptPresetTest, JsonFormRoundTripsAndChecksTypes)
{
    const auto minimal = ChatPromptPreset::fromJson(OrderedJson{{"id", "x"}, {"name", "X"}, {"prompt", "p"}});
    EXPECT_FALSE(minimal.isDefault);
    EXPECT_TRUE(minimal.isCustom);
    // Comparing the dumped text pins the key order as well as the values, and shows that both
    // flags are written even when the input left them out.
    EXPECT_EQ(minimal.toJson().dump(), R"({"id":"x","name":"X","prompt":"p","isDefault":false,"isCustom":true})");
    EXPECT_EQ(ChatPromptPreset::fromJson(ChatPromptPreset::builtInVoicePresets().first().toJson()),
              ChatPromptPreset::builtInVoicePresets().first());
    // One row each for a wrongly typed id, a missing prompt and an optional flag that is present
    // but not a boolean.
    for (const OrderedJson &bad : {OrderedJson{{"id", 1}, {"name", "X"}, {"prompt", "p"}},
                                   OrderedJson{{"id", "x"}, {"name", "X"}},
                                   OrderedJson{{"id", "x"}, {"name", "X"}, {"prompt", "p"}, {"isCustom", "no"}}})
        EXPECT_THROW(ChatPromptPreset::fromJson(bad), TypeError) << bad.dump();
    EXPECT_EQ(ChatPromptPreset::builtInChatPresets().first().id, QStringLiteral("basic"));
    EXPECT_TRUE(ChatPromptPreset::builtInChatPresets().first().isDefault);
}

} // namespace
