// The generation options sheet's state: which effort chips the selected model leaves enabled
// and which one is drawn selected, the length chips and their word counts in every language's
// own digits and grouping, and what a tap stores, over the real settings file.

#include "screens/settings/settings_test_support.h"
#include "support/locale_environment.h"

#include "i18n/tr.h"
#include "models/output_length_preset.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "screens/generation_options/generation_options_state.h"

namespace {

using namespace zolvi;
using namespace zolvi::test;

// Each entry holds one endpoint, and its provider and model name steer which efforts are offered:
// xai with grok-3-mini gives none, low and high, gpt-4o gives only none, and o3-mini gives all
// six. The same list feeds the rule tests directly and the state tests through a provider
// override, so changing an entry shifts expectations in both.
std::vector<ModelEntry> catalogue()
{
    // Details are left at their defaults unless given. Only router/params lists its supported
    // parameters, and the absence of reasoning among them is what reduces it to none.
    const auto e = [](const char *id, const char *provider, const char *model, EndpointDetails d = {}) {
        return ModelEntry({Endpoint(QString::fromLatin1(id), QString::fromLatin1(provider), QString::fromLatin1(model),
                                    QString::fromLatin1(model), d)});
    };
    return {e("xai/grok", "xai", "grok-3-mini"), e("openai/gpt-4o", "openai", "gpt-4o"),
            e("openai/o3", "openai", "o3-mini"), e("mistral/large", "mistral", "mistral-large"),
            e("router/params", "openrouter", "some-model", {.supportedParameters = QStringList{"tools"}})};
}

// Presets differ only in id and word count. The chip labels expected below come from the count, so
// preset("short", 150) is drawn as "short=150" in English.
OutputLengthPreset preset(const char *id, int words)
{
    return {QString::fromLatin1(id), QString::fromLatin1(id), 1000, words, QString()};
}

// Medium goes in at index 1, which keeps the order short, medium, long that the expected strings
// spell out. Leaving it out lets a test reach the second fallback, the first preset in the list.
OutputLengthConfig presets(bool withMedium = true)
{
    OutputLengthConfig config;
    config.presets = {preset("short", 150), preset("long", 1200)};
    if (withMedium)
        config.presets.insert(1, preset("medium", 600));
    return config;
}

// "Off Min Low Med High Max", each followed by "*" when drawn selected and "-" when disabled.
QString effortsOf(const GenerationOptionsLook &look)
{
    QStringList out;
    // The words come from reasoningEffortName, not from the translated chip labels, so
    // expectations read "none" where the sheet says Off. The selected mark precedes the disabled
    // one: a chip that is both reads "none*-".
    for (const EffortChip &chip : look.efforts)
        out << reasoningEffortName(chip.effort) + (chip.selected ? "*" : "") + (chip.enabled ? "" : "-");
    return out.join(QLatin1Char(' '));
}

// Joins the chips as id=label, with "*" after the selected one. With no chips the result is an
// empty string, which is what the loading and failed cases expect.
QString presetsOf(const GenerationOptionsLook &look)
{
    QStringList out;
    for (const PresetChip &chip : look.presets)
        out << chip.id + QLatin1Char('=') + chip.label + (chip.selected ? "*" : "");
    return out.join(QLatin1Char(' '));
}

struct LookCase {
    const char *name;
    std::optional<QString> endpoint;
    // When false, the inputs keep their default catalogue, so even an endpoint that catalogue()
    // restricts is treated as unknown.
    bool catalogueLoaded;
    ReasoningEffort stored;
    QString efforts;
    bool reasoningSupported;
};

// While the selection cannot be resolved (none, blank, not in the catalogue, or catalogue not
// loaded) every effort stays enabled and the stored one is drawn. Once it resolves, an effort the
// model lacks is drawn as the next higher one it has: with none, low and high, minimal becomes low
// and medium becomes high. If only none is left, even a stored high is drawn as none, and
// reasoningSupported turns false.
TEST(GenerationOptionsRules, TheSelectedModelDecidesWhichEffortsAreOffered)
{
    using R = ReasoningEffort;
    const LookCase cases[] = {
        {"no model selected", std::nullopt, true, R::low, "none minimal low* medium high xhigh", true},
        {"a blank selection", QStringLiteral("  "), true, R::none, "none* minimal low medium high xhigh", true},
        {"an endpoint the catalogue does not hold", QStringLiteral("gone/model"), true, R::medium,
         "none minimal low medium* high xhigh", true},
        {"the catalogue still loading", QStringLiteral("openai/gpt-4o"), false, R::high,
         "none minimal low medium high* xhigh", true},
        // Drawn coerced; nothing is stored until a chip is tapped (see the state's test).
        {"{none, low, high} with medium stored", QStringLiteral("xai/grok"), true, R::medium,
         "none minimal- low medium- high* xhigh-", true},
        {"{none, low, high} with minimal stored", QStringLiteral("xai/grok"), true, R::minimal,
         "none minimal- low* medium- high xhigh-", true},
        {"{none}: every chip disabled, Off drawn", QStringLiteral("openai/gpt-4o"), true, R::high,
         "none*- minimal- low- medium- high- xhigh-", false},
        {"parameters without reasoning: {none}", QStringLiteral("router/params"), true, R::low,
         "none*- minimal- low- medium- high- xhigh-", false},
        {"a reasoning model takes all", QStringLiteral("openai/o3"), true, R::xhigh,
         "none minimal low medium high xhigh*", true},
        {"a provider without a rule", QStringLiteral("mistral/large"), true, R::minimal,
         "none minimal* low medium high xhigh", true},
    };
    for (const LookCase &c : cases) {
        // Adds the case name to any failure inside the loop, as all cases share the same two
        // expectations.
        SCOPED_TRACE(c.name);
        GenerationOptionsInputs in;
        in.language = QStringLiteral("en");
        in.selectedEndpointId = c.endpoint;
        if (c.catalogueLoaded)
            in.catalogue = catalogue();
        in.storedEffort = c.stored;
        const GenerationOptionsLook look = generationOptionsLook(in);
        EXPECT_EQ(effortsOf(look), c.efforts);
        EXPECT_EQ(look.reasoningSupported, c.reasoningSupported);
    }
}

// The stored id is matched after trimming, so " short " selects short. An id not in the list falls
// back to medium, and without medium to the first preset.
TEST(GenerationOptionsRules, TheStoredPresetOrTheFallbackIsDrawnSelected)
{
    struct Case {
        const char *name;
        PresetsStatus status;
        bool withMedium;
        QString stored;
        QString shown;
    };
    const Case cases[] = {
        {"the stored preset", PresetsStatus::ready, true, "long", "short=150 medium=600 long=1,200*"},
        {"the stored preset, padded", PresetsStatus::ready, true, " short ", "short=150* medium=600 long=1,200"},
        {"a missing id: medium", PresetsStatus::ready, true, "gone", "short=150 medium=600* long=1,200"},
        {"a missing id without medium: the first", PresetsStatus::ready, false, "gone", "short=150* long=1,200"},
        {"still loading", PresetsStatus::loading, true, "long", ""},
        {"failed", PresetsStatus::failed, true, "long", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GenerationOptionsInputs in;
        in.language = QStringLiteral("en");
        in.presetsStatus = c.status;
        // Presets are filled in only for the ready status; the loading and failed cases leave them
        // at their default and expect no chips, whatever id is stored.
        if (c.status == PresetsStatus::ready)
            in.presets = presets(c.withMedium);
        in.storedPresetId = c.stored;
        const GenerationOptionsLook look = generationOptionsLook(in);
        EXPECT_EQ(look.presetsStatus, c.status);
        EXPECT_EQ(presetsOf(look), c.shown);
    }
}

TEST(GenerationOptionsRules, CountsAreWrittenTheLanguagesOwnWay)
{
    // These two separators look like ordinary spaces in a failure message, so they are named here
    // by code point. French takes the narrow one; Swedish, Ukrainian and Polish take the wider
    // one.
    const QString narrowSpace(QChar(0x202F));
    const QString noBreakSpace(QChar(0x00A0));
    struct Case {
        const char *tag;
        QString thousand;
        QString tenThousand;
    };
    const Case cases[] = {
        {"en", "1,200", "12,000"},
        {"hi", "1,200", "12,000"},
        {"ja", "1,200", "12,000"},
        {"ko", "1,200", "12,000"},
        {"zh", "1,200", "12,000"},
        {"zh-Hant", "1,200", "12,000"},
        {"de", "1.200", "12.000"},
        {"it", "1.200", "12.000"},
        {"nl", "1.200", "12.000"},
        {"pt", "1.200", "12.000"},
        {"tr", "1.200", "12.000"},
        {"id", "1.200", "12.000"},
        {"fr", "1" + narrowSpace + "200", "12" + narrowSpace + "000"},
        {"sv", "1" + noBreakSpace + "200", "12" + noBreakSpace + "000"},
        {"uk", "1" + noBreakSpace + "200", "12" + noBreakSpace + "000"},
        // CLDR's minimum grouping: four digits stay together.
        {"es", "1200", "12.000"},
        {"pl", "1200", "12" + noBreakSpace + "000"},
        {"ar", QString::fromUtf8("١٬٢٠٠"), QString::fromUtf8("١٢٬٠٠٠")},
        {"fa", QString::fromUtf8("۱٬۲۰۰"), QString::fromUtf8("۱۲٬۰۰۰")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        // Both a four-digit and a five-digit number are needed: Spanish and Polish leave 1200
        // ungrouped but group 12000, which a single number would not show.
        EXPECT_EQ(formatWordCount(1200, QString::fromLatin1(c.tag)), c.thousand);
        EXPECT_EQ(formatWordCount(12000, QString::fromLatin1(c.tag)), c.tenThousand);
    }
}

// The count is scaled by a factor for the language, then rounded, then written in that language's
// digits. For German 600 × 0.85 = 510 becomes 500; for Chinese 150 × 0.45 = 67.5 becomes 70, so
// small counts round to a finer step than large ones.
TEST(GenerationOptionsRules, TheWordCountIsScaledForTheLanguage)
{
    struct Case {
        const char *tag;
        int words;
        QString label;
    };
    const Case cases[] = {
        {"en", 600, "600"},
        {"de", 600, "500"},   // 510, rounded to 50
        {"ja", 600, "250"},   // 240, rounded to 50
        {"zh", 150, "70"},    // 67.5 -> 68 -> 70
        {"pt_BR", 600, "550"}, // 570, rounded to 50
        {"ar", 600, QString::fromUtf8("٤٠٠")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(localizedOutputLengthCountLabel(QString::fromLatin1(c.tag), preset("p", c.words)), c.label);
    }
    // "system" follows the platform's language; one without a catalogue reads as English.
    LocaleEnvironment locale;
    locale.set("sr_RS", nullptr, nullptr, nullptr);
    EXPECT_EQ(localizedOutputLengthCountLabel(QStringLiteral("system"), preset("p", 1200)), QStringLiteral("1,200"));
    locale.set(nullptr, nullptr, nullptr, "de_DE.UTF-8");
    // German scales 1200 to 1020, which rounds to 1000 and is written with a dot. The Serbian case
    // above keeps both the unscaled count and the English comma.
    EXPECT_EQ(localizedOutputLengthCountLabel(QStringLiteral("system"), preset("p", 1200)), QStringLiteral("1.000"));
}

// The state over the registry and the real settings file.
class GenerationOptions : public SettingsScreenTest {
protected:
    void SetUp() override
    {
        // Filled in before the base SetUp runs, so the test catalogue is already in place for
        // whatever that sets up. The chip expectations for xai/grok rest on it.
        extraOverrides = {modelsAssetProvider.overrideWithValue(catalogue())};
        SettingsScreenTest::SetUp();
    }
    void TearDown() override
    {
        // The state was built on the container, so it is destroyed before the base class tears
        // down.
        options.reset();
        SettingsScreenTest::TearDown();
    }
    GenerationOptionsState &make()
    {
        options = std::make_unique<GenerationOptionsState>(container);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a reference. After a timeout the failure is recorded and the
        // test still goes on with the state.
        EXPECT_TRUE(runUntil([&] { return options->presetsStatus() == QLatin1String("ready"); }, kStoreTimeout));
        return *options;
    }
    // Dereferences options, so make() must have been called first.
    QString effortsShown() const { return effortsOf(options->look()); }

    std::unique_ptr<GenerationOptionsState> options;
};

TEST_F(GenerationOptions, OpeningStoresNothingAndATapStoresTheChoice)
{
    store(QStringLiteral("reasoning_effort"), QStringLiteral("medium"));
    restart();
    container->setState(selectedEndpointIdProvider, std::optional<QString>(QStringLiteral("xai/grok")));
    GenerationOptionsState &o = make();
    // Polled until both the stored medium and the selected model show in the chips. Medium is not
    // offered by xai/grok, so high is drawn in its place.
    ASSERT_TRUE(runUntil([&] { return effortsShown() == QLatin1String("none minimal- low medium- high* xhigh-"); }))
        << effortsShown().toStdString();
    // The coerced high exists only in the drawing; the file still holds medium.
    EXPECT_EQ(stored(QStringLiteral("reasoning_effort")), QStringLiteral("medium"));
    // Index 4 is high in the order none, minimal, low, medium, high, xhigh.
    EXPECT_EQ(o.efforts().at(4).toMap()[QStringLiteral("label")].toString(), QStringLiteral("High"));

    // A disabled chip does nothing; an enabled one is published at once and stored.
    o.chooseEffort(QStringLiteral("minimal"));
    // The provider keeps the stored medium, neither the refused minimal nor the high that is
    // drawn.
    EXPECT_EQ(container->read(reasoningEffortProvider), ReasoningEffort::medium);
    o.chooseEffort(QStringLiteral("low"));
    EXPECT_EQ(container->read(reasoningEffortProvider), ReasoningEffort::low);
    EXPECT_EQ(effortsShown(), QStringLiteral("none minimal- low* medium- high xhigh-"));
    EXPECT_EQ(stored(QStringLiteral("reasoning_effort")), QStringLiteral("low"));

    // Another model: every chip again.
    container->setState(selectedEndpointIdProvider, std::optional<QString>());
    // Clearing the selection lifts the model's limits without touching the effort: low stays
    // selected, and xhigh, disabled a moment ago, can now be tapped.
    EXPECT_EQ(effortsShown(), QStringLiteral("none minimal low* medium high xhigh"));
    o.chooseEffort(QStringLiteral("xhigh"));
    EXPECT_EQ(stored(QStringLiteral("reasoning_effort")), QStringLiteral("xhigh"));

    // The id is read from the loaded list, so the test does not depend on particular preset ids.
    // It does need at least one preset, as first() may not be called on an empty list.
    const QString first = o.presets().first().toMap()[QStringLiteral("id")].toString();
    o.choosePreset(first);
    EXPECT_EQ(container->read(outputLengthPresetIdProvider), first);
    EXPECT_TRUE(o.presets().first().toMap()[QStringLiteral("selected")].toBool());
    EXPECT_EQ(stored(QStringLiteral("output_length_preset_id")), first);
}

// One state object is kept across the language change, and its texts and chip labels are read
// again afterwards. This shows that they follow localeProvider without the sheet being reopened.
TEST_F(GenerationOptions, TheTextsFollowTheInterfaceLanguage)
{
    GenerationOptionsState &o = make();
    EXPECT_EQ(o.texts()[QStringLiteral("generationOptionsTitle")].toString(), QStringLiteral("Generation options"));
    EXPECT_EQ(o.texts()[QStringLiteral("lengthHeading")].toString(),
              QStringLiteral("Approximate response length (in words):"));
    container->setState(localeProvider, QStringLiteral("ja"));
    EXPECT_EQ(o.texts()[QStringLiteral("generationOptionsTitle")].toString(),
              i18n::tr(QStringLiteral("generationOptionsTitle"), QStringLiteral("ja")));
    // The first chip is none, whose label comes from the reasoningOff message.
    EXPECT_EQ(o.efforts().first().toMap()[QStringLiteral("label")].toString(),
              i18n::tr(QStringLiteral("reasoningOff"), QStringLiteral("ja")));
    // The heading of the lengths is the same in every language.
    EXPECT_EQ(o.texts()[QStringLiteral("lengthHeading")].toString(),
              QStringLiteral("Approximate response length (in words):"));
}

} // namespace
