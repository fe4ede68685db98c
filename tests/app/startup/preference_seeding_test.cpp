// The seeding of the preferences at start-up: into recorded targets, and into the registry.

#include "app/startup/startup_test_support.h"

#include "models/api_config.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "utils/exceptions.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace zolvi::test::startup;
using namespace std::chrono_literals;

// ---- Seeding ---------------------------------------------------------------------------------------

// An in-memory store whose reads of some keys fail.
class FailingReads : public InMemoryKeyValueStorage {
public:
    // Set only after the store has been filled, so the failures can hit only the reads made by the
    // seeding.
    QStringList failing;
    // The override is a coroutine, so the throw is held in the task and rethrown where the caller
    // awaits it, not at the call itself. The key is taken by value because the coroutine may still
    // need it after it has been suspended.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The check comes before the lookup, so a key listed here fails whether or not it was ever
        // stored.
        if (failing.contains(key))
            throw Exception(QStringLiteral("cannot read ") + key);
        co_return co_await InMemoryKeyValueStorage::read(key);
    }
};

// Records what the seeding sets. A field stays nullopt until its setter is called, so a test can
// tell "never set" from "set to false" or "set to 0".
struct Seeded {
    // Unlike the other fields this one is also read back through the targets, so the seeding sees
    // a selection it has made itself.
    std::optional<QString> selected;
    std::optional<QString> locale;
    std::optional<bool> useRtl;
    std::optional<QString> alternateLanguage;
    std::optional<bool> enableAlternateLanguage;
    std::optional<bool> enableAlternateInterface;
    std::optional<bool> markdownDebug;
    std::optional<bool> internalDebug;
    std::optional<bool> creditsDisabled;
    std::optional<double> fontSize;
    std::optional<bool> animations;
    // The list is only recorded; no resolution runs from it. resolveFavoriteModel has a test of
    // its own further down.
    std::optional<OrderedJson> resolutionQueued;

    // The returned lambdas hold a plain pointer to this object, so it must stay alive and in place
    // while the targets are in use. seed() meets this by waiting for the whole seeding before it
    // returns the record.
    st::SeedTargets targets()
    {
        st::SeedTargets t;
        t.selectedEndpointId = [this] { return selected; };
        t.setSelectedEndpointId = [this](QString v) { selected = v; };
        t.setLocale = [this](QString v) { locale = v; };
        t.setUseRtl = [this](bool v) { useRtl = v; };
        t.setAlternateLanguage = [this](QString v) { alternateLanguage = v; };
        t.setEnableAlternateLanguage = [this](bool v) { enableAlternateLanguage = v; };
        t.setEnableAlternateInterface = [this](bool v) { enableAlternateInterface = v; };
        t.setChatMarkdownDebugMode = [this](bool v) { markdownDebug = v; };
        t.setChatShowInternalMessagesDebugMode = [this](bool v) { internalDebug = v; };
        t.setCreditsDisplayDisabled = [this](bool v) { creditsDisabled = v; };
        t.setFontSizeAdjustment = [this](double v) { fontSize = v; };
        t.setAnimationsEnabled = [this](bool v) { animations = v; };
        t.scheduleFavoriteResolution = [this](OrderedJson list) { resolutionQueued = list; };
        return t;
    }
};

// Seeds targets from a store holding `stored`, whose reads of the `failing` keys fail.
Seeded seed(const QList<std::pair<QString, QString>> &stored, QStringList failing = {})
{
    auto prefs = std::make_shared<FailingReads>();
    for (const auto &[k, v] : stored)
        await(prefs->write(k, v));
    prefs->failing = failing;
    Seeded s;
    // Required as an output of the seeding but dropped here: these tests look at resolutionQueued,
    // and the registry tests check the list through the context.
    std::optional<OrderedJson> favorites;
    // Blocks until the coroutine has finished, so the record is complete and the pointer to the
    // local favorites is no longer in use when the function returns.
    await(st::seedFromPreferences(prefs, s.targets(), &favorites));
    return s;
}

// With an empty store the setters stay uncalled, so the entries would keep their own defaults.
// Animations are the exception: their setter is called with false even though nothing was read.
TEST(StartupSeeding, NothingStoredKeepsTheDefaultsAndTurnsAnimationsOff)
{
    LogCapture log;
    const Seeded s = seed({});
    EXPECT_EQ(s.selected, std::nullopt);
    EXPECT_EQ(s.locale, std::nullopt);
    EXPECT_EQ(s.useRtl, std::nullopt);
    EXPECT_EQ(s.alternateLanguage, std::nullopt);
    EXPECT_EQ(s.fontSize, std::nullopt);
    EXPECT_EQ(s.animations, std::optional<bool>(false));
    EXPECT_EQ(s.resolutionQueued, std::nullopt);
    // The order of the lines shows the order of the reads: favourites first, animations after the
    // other keys. The " @" marks where the time stamp begins, so the changing time is left out of
    // the comparison.
    expectInOrder(log, {"[Startup] favorite_models read null @", "[Startup] app_locale read=null @",
                        "[Startup] use_rtl read=null @", "[Startup] enable_animations read=null @"});
    // The default follows the time stamp, so only the end of the line can be compared.
    EXPECT_TRUE(log.lines().last().endsWith(QStringLiteral(" default=false"))) << log.lines().last().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("selected_endpoint_id")));
}

TEST(StartupSeeding, ValuesAsStored)
{
    LogCapture log;
    // Flags are compared with "true" without regard to case: "TRUE" and "True" give true, while
    // "yes" and "1" give false.
    const Seeded s = seed({{"app_locale", "de"}, {"use_rtl", "TRUE"}, {"enable_alternate_language", "yes"},
                           {"enable_alternate_interface", "true"}, {"alternate_language", "fa"},
                           {"chat_markdown_debug_mode", "True"}, {"chat_show_internal_messages_debug_mode", "1"},
                           {"disable_credits_display", "true"}, {"font_size_adjustment", "-2.5"},
                           {"enable_animations", "True"}, {"selected_endpoint_id", "openai:gpt"}});
    EXPECT_EQ(s.locale, QStringLiteral("de"));
    EXPECT_EQ(s.useRtl, std::optional<bool>(true));
    EXPECT_EQ(s.enableAlternateLanguage, std::optional<bool>(false)); // only "true" counts
    EXPECT_EQ(s.enableAlternateInterface, std::optional<bool>(true));
    EXPECT_EQ(s.alternateLanguage, QStringLiteral("fa"));
    EXPECT_EQ(s.markdownDebug, std::optional<bool>(true));
    // "1" was stored, so the setter is called with false; a missing key would have left nullopt
    // here.
    EXPECT_EQ(s.internalDebug, std::optional<bool>(false));
    EXPECT_EQ(s.creditsDisabled, std::optional<bool>(true));
    EXPECT_EQ(s.fontSize, std::optional<double>(-2.5));
    EXPECT_EQ(s.animations, std::optional<bool>(true));
    EXPECT_EQ(s.selected, QStringLiteral("openai:gpt"));
    EXPECT_TRUE(log.contains(QStringLiteral("[Startup] app_locale read=de @")));
    // The log shows the text as it was stored, capital letter included, not the flag made from it.
    EXPECT_TRUE(log.contains(QStringLiteral("[Startup] enable_animations read=True @")));
}

TEST(StartupSeeding, OddValuesAndFavourites)
{
    struct Case {
        const char *name;
        QList<std::pair<QString, QString>> stored;
        // The check gets the log as well, because a failed read of the favourites shows mainly in
        // its lines.
        std::function<void(const Seeded &, const LogCapture &)> check;
    };
    // Font text that is no usable number still calls the setter, with 0, so the expected value is
    // an optional holding 0 and not nullopt. Blanks around a number do no harm: " 1.5 " gives 1.5.
    const QList<Case> cases = {
        {"font text that is no number", {{"font_size_adjustment", "abc"}},
         [](const Seeded &s, const LogCapture &) { EXPECT_EQ(s.fontSize, std::optional<double>(0)); }},
        // A NaN or infinite offset would make every text size meaningless: such text counts as no number.
        {"font NaN", {{"font_size_adjustment", "NaN"}},
         [](const Seeded &s, const LogCapture &) { EXPECT_EQ(s.fontSize, std::optional<double>(0)); }},
        {"font infinite", {{"font_size_adjustment", "-inf"}},
         [](const Seeded &s, const LogCapture &) { EXPECT_EQ(s.fontSize, std::optional<double>(0)); }},
        {"font with blanks", {{"font_size_adjustment", " 1.5 "}},
         [](const Seeded &s, const LogCapture &) { EXPECT_EQ(s.fontSize, std::optional<double>(1.5)); }},
        {"rtl yes", {{"use_rtl", "yes"}}, [](const Seeded &s, const LogCapture &) { EXPECT_EQ(s.useRtl, std::optional<bool>(false)); }},
        {"empty favourites list", {{"favorite_models", "[]"}},
         [](const Seeded &s, const LogCapture &log) {
             // An empty list has no first entry to select, yet it is still queued for resolution.
             // A missing key, in contrast, queues nothing.
             EXPECT_EQ(s.selected, std::nullopt);
             ASSERT_TRUE(s.resolutionQueued.has_value());
             EXPECT_TRUE(s.resolutionQueued->empty());
             // The length is that of the stored text, not the number of favourites: "[]" has 2
             // characters and 0 entries.
             EXPECT_TRUE(log.contains(QStringLiteral("[Startup] favorite_models read len=2 @")));
         }},
        {"empty selection, favourites stored", {{"selected_endpoint_id", ""}, {"favorite_models", R"(["a:1","b:2"])"}},
         [](const Seeded &s, const LogCapture &) {
             // A stored but empty selection counts as no selection, so the first favourite, "a:1",
             // takes its place at once, before any catalogue has been asked.
             EXPECT_EQ(s.selected, QStringLiteral("a:1"));
             EXPECT_TRUE(s.resolutionQueued.has_value());
         }},
        {"selection kept over favourites", {{"selected_endpoint_id", "x:9"}, {"favorite_models", R"(["a:1"])"}},
         [](const Seeded &s, const LogCapture &) { EXPECT_EQ(s.selected, QStringLiteral("x:9")); }},
        {"favourites as an object", {{"favorite_models", R"({"a":1})"}, {"app_locale", "ar"}},
         [](const Seeded &s, const LogCapture &log) {
             // The text is valid JSON but not a list, so it fails like a broken read: its own
             // line, a stack line, and then the next key. Nothing is queued.
             expectInOrder(log, {"Reading favorite_models failed (non-fatal): ", "favorite_models stack: ",
                                 "[Startup] app_locale read=ar"});
             EXPECT_EQ(s.resolutionQueued, std::nullopt);
             EXPECT_EQ(s.locale, QStringLiteral("ar")); // later keys still read
         }},
        {"favourites not JSON", {{"favorite_models", "[oops"}},
         [](const Seeded &s, const LogCapture &log) {
             // Here the parser itself fails, unlike the object above. That animations are still
             // set shows that the seeding ran on past the failure.
             EXPECT_TRUE(log.contains(QStringLiteral("Reading favorite_models failed (non-fatal): ")));
             EXPECT_EQ(s.animations, std::optional<bool>(false));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so that a line written by one case cannot satisfy the
        // check of another.
        LogCapture log;
        const Seeded s = seed(c.stored);
        c.check(s, log);
    }
}

TEST(StartupSeeding, AFailingKeyIsSkippedWithItsOwnLine)
{
    LogCapture log;
    // Four values are stored and five keys fail. chat_markdown_debug_mode is among the failing
    // ones without being stored, so its line comes from the failed read alone.
    const Seeded s = seed({{"app_locale", "de"}, {"use_rtl", "true"}, {"font_size_adjustment", "3"}, {"enable_animations", "true"}},
                          {"use_rtl", "chat_markdown_debug_mode", "font_size_adjustment", "enable_animations", "selected_endpoint_id"});
    // The wording differs by key: use_rtl is marked non-fatal and followed by a stack line, while
    // the other two are expected without the mark. A change to these texts must keep that
    // difference or update the list.
    expectInOrder(log, {"Reading use_rtl failed (non-fatal): Exception: cannot read use_rtl", "use_rtl stack: ",
                        "Reading chat_markdown_debug_mode failed: Exception: cannot read chat_markdown_debug_mode",
                        "Reading font_size_adjustment failed: Exception: cannot read font_size_adjustment"});
    EXPECT_EQ(s.locale, QStringLiteral("de"));
    // A failed read calls no setter, although "true" is stored. This differs from unreadable text:
    // font text "abc" sets 0, while a font read that throws leaves nullopt.
    EXPECT_EQ(s.useRtl, std::nullopt);
    EXPECT_EQ(s.fontSize, std::nullopt);
    // Animations fall back to the default; the selection is skipped without a line.
    EXPECT_EQ(s.animations, std::optional<bool>(false));
    EXPECT_FALSE(log.contains(QStringLiteral("selected_endpoint_id")));
}

TEST(StartupSeeding, SystemAlternateLanguageBecomesTheDeviceLanguage)
{
    const QByteArray previous = qgetenv("LANGUAGE");
    // Set before the seeding, because the stored word "system" is replaced by the device language
    // while the preferences are read. zh_TW becomes zh-Hant: the script is kept, not the region.
    qputenv("LANGUAGE", "zh_TW");
    const Seeded s = seed({{"alternate_language", "system"}});
    EXPECT_EQ(s.alternateLanguage, QStringLiteral("zh-Hant"));
    // "C" names no language, so the tag falls back to "en". The second answer in one process also
    // shows that the tag follows the environment as it is now, not as it was at the first call.
    qputenv("LANGUAGE", "C");
    EXPECT_EQ(st::deviceLanguageTag(), QStringLiteral("en"));
    qputenv("LANGUAGE", previous);
}

TEST(StartupSeeding, FavouriteResolutionTakesTheFirstKnownFavourite)
{
    // Stands in for the selection entry: select writes it and current reads it, both by reference,
    // so each call of the resolution sees what the one before left behind.
    std::optional<QString> selected;
    const auto select = [&](QString id) { selected = id; };
    const auto current = [&] { return selected; };
    // "gone:1" is not in the catalogue and is passed over; "b:2" is the next favourite it knows.
    // The catalogue lists "c:3" first, so the result shows that the order of the favourites
    // decides, not that of the catalogue.
    const OrderedJson favorites = OrderedJson::parse(R"(["gone:1","b:2","c:3"])");
    const auto catalogue = []() -> QCoro::Task<QStringList> { co_return QStringList{"c:3", "b:2"}; };
    LogCapture log;
    await(st::resolveFavoriteModel(favorites, catalogue, current, select));
    EXPECT_EQ(selected, QStringLiteral("b:2"));
    EXPECT_TRUE(log.contains(QStringLiteral("[Startup] favorite model resolved to b:2")));

    // A selection made meanwhile stays.
    selected = QStringLiteral("x:1");
    // "x:1" is neither a favourite nor in the catalogue, so it is not kept because of a match but
    // because a selection is already there.
    await(st::resolveFavoriteModel(favorites, catalogue, current, select));
    EXPECT_EQ(selected, QStringLiteral("x:1"));

    // A catalogue that never arrives times out.
    selected.reset();
    // The coroutine below writes this by reference and goes on running after the time-out, so the
    // test must not leave this scope before the flag is set.
    bool lateCatalogueDone = false;
    const auto never = [&lateCatalogueDone]() -> QCoro::Task<QStringList> {
        co_await QCoro::sleepFor(300ms);
        lateCatalogueDone = true;
        co_return QStringList{"b:2"};
    };
    LogCapture timeoutLog;
    // The limit of 50 ms runs out well before the 300 ms of the catalogue. The TimeoutException is
    // caught and logged inside the resolution, so waiting for it here does not throw.
    await(st::resolveFavoriteModel(favorites, never, current, select, 50ms));
    EXPECT_EQ(selected, std::nullopt);
    expectInOrder(timeoutLog, {"Resolving favorite model id failed (non-fatal): TimeoutException", "Resolver stack: "});
    // The catalogue arriving after the time-out changes nothing.
    ASSERT_TRUE(runUntil([&] { return lateCatalogueDone; }));
    // The flag is set before the coroutine returns its list, so whatever its result would still
    // trigger gets a turn in the event loop before the selection is checked again.
    processEvents();
    EXPECT_EQ(selected, std::nullopt);
}

// ---- Seeding into the registry ------------------------------------------------------------------------

// A container over real in-memory stores whose model catalogue is read from a catalogue file the
// test writes; the catalogue waits for `released` so that a test can act before it arrives.
struct SeededRegistry {
    std::shared_ptr<InMemoryKeyValueStorage> preferences = std::make_shared<InMemoryKeyValueStorage>();
    // Parsed only after the release, so a test may write the text at any time up to
    // releaseCatalogue().
    std::shared_ptr<QString> catalogueFile = std::make_shared<QString>();
    // Together with the next two flags this forms a handshake: the loader sets catalogueAsked when
    // it starts, waits for released, then sets catalogueRead. The last is set just before parsing,
    // so it is true even when the text turns out to be broken.
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
    std::shared_ptr<bool> catalogueAsked = std::make_shared<bool>(false);
    std::shared_ptr<bool> catalogueRead = std::make_shared<bool>(false);
    st::Context context;

    SeededRegistry()
    {
        std::vector<registry::Override> overrides;
        overrides.push_back(preferencesStorageProvider.overrideWithValue(preferences));
        // The closure is given its own shared pointers instead of this, so a loader that is still
        // waiting depends only on the shared values and not on the address of this object.
        auto file = catalogueFile;
        auto gate = released;
        auto read = catalogueRead;
        auto asked = catalogueAsked;
        overrides.push_back(modelsAssetProvider.overrideWith([file, gate, read, asked](registry::Ref &) -> QCoro::Task<std::vector<ModelEntry>> {
            *asked = true;
            // Checks the gate every 5 ms. Each wait hands control back to the event loop; a
            // blocking wait would keep the test from ever opening the gate.
            while (!*gate)
                co_await QCoro::sleepFor(5ms);
            *read = true;
            // Broken text throws here, inside the coroutine, so the error reaches whoever awaits
            // the catalogue.
            const OrderedJson records = OrderedJson::parse(file->toStdString());
            co_return groupCatalogueRecords(records.get<std::vector<OrderedJson>>());
        }));
        // The same store as in the override above, so the seeding and the entries in the container
        // read the same values.
        context.preferences = preferences;
        context.container = std::make_shared<registry::Container>(std::move(overrides));
    }

    // Returns once the preferences are seeded. A resolution queued on the way is then still held
    // at the gate, which gives the test time to change the selection.
    void seed(st::Zone &zone, const QList<std::pair<QString, QString>> &stored)
    {
        for (const auto &[k, v] : stored)
            await(preferences->write(k, v));
        // Start-up also runs its apiConfig step before the seed step, so the entry already has a
        // value when the seeding begins.
        st::setEmptyApiConfig(context);
        // QPointer turns null when the zone is destroyed, so queued work can tell that its zone is
        // gone.
        await(st::seedFromPreferences(preferences, st::registrySeedTargets(context, QPointer<st::Zone>(&zone), 10s),
                                      &context.favorites));
    }
    registry::Container &c() { return *context.container; }
    // Lets the catalogue load once the resolution asked for it.
    void releaseCatalogue()
    {
        // Waiting for the request first proves that a resolution was really started and held. A
        // failed ASSERT leaves only this helper, not the calling test, and the gate then stays
        // closed.
        ASSERT_TRUE(runUntil([this] { return *catalogueAsked; }));
        *released = true;
    }
};

TEST(StartupRegistrySeeding, StoredPreferencesReachTheEntries)
{
    struct Case {
        const char *name;
        QList<std::pair<QString, QString>> stored;
        std::function<void(registry::Container &)> check;
    };
    const QList<Case> cases = {
        {"nothing stored keeps the entries' defaults",
         {},
         [](registry::Container &c) {
             EXPECT_EQ(c.read(selectedEndpointIdProvider), std::nullopt);
             EXPECT_EQ(c.read(localeProvider), QStringLiteral("system"));
             EXPECT_EQ(c.read(appThemeIdProvider), QStringLiteral("light-blue"));
             EXPECT_EQ(c.read(fontSizeAdjustmentProvider), 0.0);
             EXPECT_FALSE(c.read(animationsEnabledProvider)); // animations are off in this build
             // Read through a free function, not through the container: a new container does not
             // bring this flag back to its default.
             EXPECT_FALSE(creditsDisplayDisabled());
             // These two entries default to true, so it takes the stored "false" of the next case
             // to show that a stored value gets through.
             EXPECT_TRUE(c.read(showModelNamesProvider));
             EXPECT_TRUE(c.read(showUsageStatsProvider));
         }},
        {"every key as stored",
         {{"selected_endpoint_id", "openai:gpt"}, {"app_locale", "de"}, {"use_rtl", "TRUE"}, {"alternate_language", "fa"},
          {"enable_alternate_language", "true"}, {"enable_alternate_interface", "true"}, {"chat_markdown_debug_mode", "true"},
          {"chat_show_internal_messages_debug_mode", "True"}, {"disable_credits_display", "true"},
          {"font_size_adjustment", "2.5"}, {"enable_animations", "true"}, {"show_model_names", "false"},
          {"show_usage_stats", "FALSE"}},
         [](registry::Container &c) {
             EXPECT_EQ(c.read(selectedEndpointIdProvider), std::optional<QString>(QStringLiteral("openai:gpt")));
             EXPECT_EQ(c.read(localeProvider), QStringLiteral("de"));
             EXPECT_TRUE(c.read(useRtlProvider));
             // With both alternate flags on, this language also wins over the stored locale: the
             // effective locale checked at the end is "fa", not "de".
             EXPECT_EQ(c.read(alternateLanguageProvider), QStringLiteral("fa"));
             EXPECT_TRUE(c.read(enableAlternateLanguageProvider));
             EXPECT_TRUE(c.read(enableAlternateInterfaceProvider));
             EXPECT_TRUE(c.read(chatMarkdownDebugModeProvider));
             EXPECT_TRUE(c.read(chatShowInternalMessagesDebugModeProvider));
             EXPECT_TRUE(creditsDisplayDisabled());
             EXPECT_EQ(c.read(fontSizeAdjustmentProvider), 2.5);
             EXPECT_TRUE(c.read(animationsEnabledProvider));
             EXPECT_FALSE(c.read(showModelNamesProvider));
             EXPECT_FALSE(c.read(showUsageStatsProvider));
             // Derived entries follow the seeded values.
             EXPECT_EQ(c.read(effectiveLocaleProvider), QStringLiteral("fa"));
         }},
        {"flags other than true are false; an odd font offset is 0",
         {{"use_rtl", "yes"}, {"disable_credits_display", "1"}, {"font_size_adjustment", "big"}, {"app_locale", ""}},
         [](registry::Container &c) {
             EXPECT_FALSE(c.read(useRtlProvider));
             EXPECT_FALSE(creditsDisplayDisabled());
             // The entry's default is 0 too, so this cannot tell a set 0 from an untouched entry;
             // the tests with recorded targets make that distinction.
             EXPECT_EQ(c.read(fontSizeAdjustmentProvider), 0.0);
             // An empty stored locale counts as none, so the entry keeps "system".
             EXPECT_EQ(c.read(localeProvider), QStringLiteral("system"));
         }},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // The flag outlives each container, so it is cleared before each case, and once more after
        // the loop for the tests that follow.
        setCreditsDisplayDisabled(false);
        LogCapture log;
        // Declared before the registry, so it is destroyed after it and is still there while the
        // container is torn down.
        st::Zone zone;
        SeededRegistry r;
        r.seed(zone, tc.stored);
        EXPECT_EQ(r.c().read(apiConfigProvider), ApiConfig::empty());
        tc.check(r.c());
    }
    setCreditsDisplayDisabled(false);
}

TEST(StartupRegistrySeeding, FavouritesResolveAgainstTheCatalogue)
{
    // "gone:1" is missing and "c:3" comes before "b:2", so picking "b:2" can only come from
    // following the order of the favourites.
    const QString catalogue = QStringLiteral(
        R"([{"id": "c:3", "provider": "openai", "display": "C", "model": "c"},
            {"id": "b:2", "provider": "openai", "display": "B", "model": "b"}])");
    const QString favourites = QStringLiteral(R"(["gone:1","b:2","c:3"])");

    // The first favourite is selected at once; the resolution finds the selection taken and keeps it.
    {
        LogCapture log;
        st::Zone zone;
        SeededRegistry r;
        *r.catalogueFile = catalogue;
        r.seed(zone, {{"favorite_models", favourites}});
        // The gate is still closed, so this value was taken from the stored list without asking
        // the catalogue, which does not know "gone:1".
        EXPECT_EQ(r.c().read(selectedEndpointIdProvider), std::optional<QString>(QStringLiteral("gone:1")));
        ASSERT_TRUE(r.context.favorites.has_value());
        EXPECT_EQ(r.context.favorites->size(), 3u);
        r.releaseCatalogue();
        ASSERT_TRUE(runUntil([&] { return *r.catalogueRead; }));
        // catalogueRead is set before the list is parsed and returned, so the rest of the
        // resolution needs this turn of the event loop. Without it the checks below could pass
        // simply by being too early.
        processEvents();
        EXPECT_EQ(r.c().read(selectedEndpointIdProvider), std::optional<QString>(QStringLiteral("gone:1")));
        EXPECT_FALSE(log.contains(QStringLiteral("favorite model resolved")));
    }
    // A selection cleared before the catalogue arrives is filled with the first favourite it knows.
    {
        LogCapture log;
        st::Zone zone;
        SeededRegistry r;
        *r.catalogueFile = catalogue;
        r.seed(zone, {{"favorite_models", favourites}});
        // Cleared while the catalogue is held back, so the resolution is sure to find the
        // selection empty when it goes on.
        r.c().setState(selectedEndpointIdProvider, std::optional<QString>());
        r.releaseCatalogue();
        ASSERT_TRUE(runUntil([&] { return log.contains(QStringLiteral("[Startup] favorite model resolved to b:2")); }))
            << log.joined().toStdString();
        EXPECT_EQ(r.c().read(selectedEndpointIdProvider), std::optional<QString>(QStringLiteral("b:2")));
    }
    // A catalogue that fails to load is logged; the selection stays empty.
    {
        LogCapture log;
        st::Zone zone;
        SeededRegistry r;
        *r.catalogueFile = QStringLiteral("{not json");
        // An empty list starts the resolution without selecting anything. With a real favourite
        // the selection would already be taken, and the last check of this block would fail.
        r.seed(zone, {{"favorite_models", "[]"}});
        r.releaseCatalogue();
        // The stack line is the later of the two failure lines, so once it is there the message
        // checked next has been written as well.
        ASSERT_TRUE(runUntil([&] { return log.contains(QStringLiteral("Resolver stack: ")); })) << log.joined().toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Resolving favorite model id failed (non-fatal): ")));
        EXPECT_EQ(r.c().read(selectedEndpointIdProvider), std::nullopt);
        // The failed load is dealt with inside the resolution and does not travel on to the zone.
        EXPECT_FALSE(log.contains(QStringLiteral("UNCaught")));
    }
}

} // namespace
