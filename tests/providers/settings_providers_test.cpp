/*
 * Checks that the settings providers turn stored text or JSON into state, write changes back, and
 * derive the effective languages. Two tables drive the persistence checks, one over an in-memory
 * preferences store and one over a SQLite settings table. For each row a value is put in place
 * first, a fresh Container is made, and reading the entry builds its notifier and starts the load.
 * Only once isLoaded() holds are state and store compared; then one change is made and both are
 * compared again. Comparing sooner could see the default instead of the loaded value.
 */
#include "providers/registry_fixture.h"
#include "storage/sqlite_test_support.h"
#include "support/locale_environment.h"

#include "providers/settings_providers.h"

#include <functional>

using namespace zolvi;
using namespace zolvi::registry;
using zolvi::test::await;

namespace {

QString flagText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString editText(const EditSettings &s)
{
    return editModeName(s.conversations) + QLatin1Char('/') + editModeName(s.notes);
}

// One notifier over the settings file: what it loads from a stored value, and what one change
// does to its state and to the stored key.
struct PreferenceCase {
    const char *name;
    QString key;
    // Empty optional: the key is not written at all. That differs from QString(), which is written
    // as a value without text.
    std::optional<QString> stored;
    std::function<bool(Container &)> loaded;
    // Also builds the notifier when first called, which is what starts its load.
    std::function<QString(Container &)> state;
    QString expectedLoaded;
    std::function<QCoro::Task<>(Container &)> change;
    QString expectedAfter;
    // An empty optional means that the key must be absent, which is how the blank preset row shows
    // that nothing was written.
    std::optional<QString> expectedStored; // the key's value after the change
};

template<typename N>
std::function<bool(Container &)> loadedOf(const NotifierProvider<N> &p)
{
    // The provider is captured by reference, so it must outlive the returned function; passing a
    // temporary would leave it dangling.
    return [&p](Container &c) { return c.notifier(p)->isLoaded(); };
}

// The rows pin how strictly each setting is read. The switches take "TRUE" and "True" as true,
// while "yes" and "1" read as false. Effort names and edit modes must match exactly, so "High"
// becomes none and "SingleTap" becomes doubleTap. Preset ids are trimmed, so "  long " becomes
// long.
std::vector<PreferenceCase> preferenceCases()
{
    auto zolvi = [](Container &c) { return flagText(c.read(enableZolviCloudProvider)); };
    auto cloud = [](Container &c) { return flagText(c.read(enableCloudProvider)); };
    auto openClaw = [](Container &c) { return flagText(c.read(enableOpenClawProvider)); };
    auto web = [](Container &c) { return flagText(c.read(webSearchEnabledProvider)); };
    auto effort = [](Container &c) { return reasoningEffortName(c.read(reasoningEffortProvider)); };
    auto preset = [](Container &c) { return c.read(outputLengthPresetIdProvider); };
    auto edit = [](Container &c) { return editText(c.read(editSettingsProvider)); };
    const QString kZolvi = QStringLiteral("enable_zolvi_cloud");
    const QString kWeb = QStringLiteral("web_search_enabled");
    const QString kEffort = QStringLiteral("reasoning_effort");
    const QString kPreset = QStringLiteral("output_length_preset_id");
    // Only the conversations key is followed. In the row that changes notes it keeps "SingleTap",
    // although the state reads doubleTap: neither loading nor the other setter rewrites it.
    const QString kEditConv = QStringLiteral("edit_mode_conversations");
    // In each row but one the change moves the state away from the loaded value, so a change that
    // did nothing would be noticed. The exception is the blank preset id, which has to be ignored:
    // medium stays and no key appears.
    return {
        {"cloud switch, capitals", kZolvi, QStringLiteral("TRUE"), loadedOf(enableZolviCloudProvider), zolvi,
         QStringLiteral("true"), [](Container &c) { return c.notifier(enableZolviCloudProvider)->setEnabled(false); },
         QStringLiteral("false"), QStringLiteral("false")},
        {"cloud switch, yes", kZolvi, QStringLiteral("yes"), loadedOf(enableZolviCloudProvider), zolvi,
         QStringLiteral("false"), [](Container &c) { return c.notifier(enableZolviCloudProvider)->setEnabled(true); },
         QStringLiteral("true"), QStringLiteral("true")},
        {"account switch, absent", QStringLiteral("enable_cloud"), std::nullopt, loadedOf(enableCloudProvider), cloud,
         QStringLiteral("false"), [](Container &c) { return c.notifier(enableCloudProvider)->setEnabled(true); },
         QStringLiteral("true"), QStringLiteral("true")},
        {"gateway switch", QStringLiteral("enable_openclaw"), QStringLiteral("True"), loadedOf(enableOpenClawProvider),
         openClaw, QStringLiteral("true"),
         [](Container &c) { return c.notifier(enableOpenClawProvider)->setEnabled(false); }, QStringLiteral("false"),
         QStringLiteral("false")},
        {"web search, TRUE, toggled", kWeb, QStringLiteral("TRUE"), loadedOf(webSearchEnabledProvider), web,
         QStringLiteral("true"), [](Container &c) { return c.notifier(webSearchEnabledProvider)->toggle(); },
         QStringLiteral("false"), QStringLiteral("false")},
        {"web search, 1", kWeb, QStringLiteral("1"), loadedOf(webSearchEnabledProvider), web, QStringLiteral("false"),
         [](Container &c) { return c.notifier(webSearchEnabledProvider)->setEnabled(true); }, QStringLiteral("true"),
         QStringLiteral("true")},
        {"effort, wrong case", kEffort, QStringLiteral("High"), loadedOf(reasoningEffortProvider), effort,
         QStringLiteral("none"),
         [](Container &c) { return c.notifier(reasoningEffortProvider)->setEffort(ReasoningEffort::medium); },
         QStringLiteral("medium"), QStringLiteral("medium")},
        {"effort, xhigh", kEffort, QStringLiteral("xhigh"), loadedOf(reasoningEffortProvider), effort,
         QStringLiteral("xhigh"),
         [](Container &c) { return c.notifier(reasoningEffortProvider)->setEffort(ReasoningEffort::none); },
         QStringLiteral("none"), QStringLiteral("none")},
        {"preset, padded", kPreset, QStringLiteral("  long "), loadedOf(outputLengthPresetIdProvider), preset,
         QStringLiteral("long"),
         [](Container &c) { return c.notifier(outputLengthPresetIdProvider)->setPresetId(QStringLiteral(" short ")); },
         QStringLiteral("short"), QStringLiteral("short")},
        {"preset, blank change", kPreset, std::nullopt, loadedOf(outputLengthPresetIdProvider), preset,
         QStringLiteral("medium"),
         [](Container &c) { return c.notifier(outputLengthPresetIdProvider)->setPresetId(QStringLiteral("   ")); },
         QStringLiteral("medium"), std::nullopt},
        {"edit modes, exact", kEditConv, QStringLiteral("singleTap"), loadedOf(editSettingsProvider), edit,
         QStringLiteral("singleTap/singleTap"),
         [](Container &c) { return c.notifier(editSettingsProvider)->setConversations(EditMode::buttonsOnly); },
         QStringLiteral("buttonsOnly/singleTap"), QStringLiteral("buttonsOnly")},
        {"edit modes, other case", kEditConv, QStringLiteral("SingleTap"), loadedOf(editSettingsProvider), edit,
         QStringLiteral("doubleTap/singleTap"),
         [](Container &c) { return c.notifier(editSettingsProvider)->setNotes(EditMode::buttonsOnly); },
         QStringLiteral("doubleTap/buttonsOnly"), QStringLiteral("SingleTap")},
        {"edit modes, empty", kEditConv, QString(), loadedOf(editSettingsProvider), edit,
         QStringLiteral("doubleTap/singleTap"),
         [](Container &c) { return c.notifier(editSettingsProvider)->setConversations(EditMode::singleTap); },
         QStringLiteral("singleTap/singleTap"), QStringLiteral("singleTap")},
    };
}

class SettingsProvidersTest : public test::RegistryFixture {};

TEST_F(SettingsProvidersTest, PreferenceNotifiersLoadAndPersist)
{
    for (const auto &tc : preferenceCases()) {
        SCOPED_TRACE(tc.name);
        // A new store for each row, since several rows share a key. It has to be replaced before
        // putPreference() and baseOverrides(), because both use the member as it is at that
        // moment.
        preferences = std::make_shared<InMemoryKeyValueStorage>();
        if (tc.stored)
            putPreference(tc.key, *tc.stored);
        Container c(baseOverrides());
        c.read(effectiveLocaleProvider); // an unrelated entry: notifiers are built on first use only
        tc.state(c);
        ASSERT_TRUE(test::runUntil([&] { return tc.loaded(c); }));
        EXPECT_EQ(tc.state(c), tc.expectedLoaded);
        await(tc.change(c));
        EXPECT_EQ(tc.state(c), tc.expectedAfter);
        EXPECT_EQ(preference(tc.key), tc.expectedStored);
    }
}

TEST_F(SettingsProvidersTest, PreferenceStoreFailuresKeepDefaultsAndInMemoryChanges)
{
    // Fails on both paths. Neither override contains co_await or co_return, so they are plain
    // functions and the exception leaves the call itself, before there is a task to await. A
    // caller that guarded only a later co_await of the task would miss it.
    class BrokenStore : public InMemoryKeyValueStorage {
    public:
        QCoro::Task<std::optional<QString>> read(QString) override
        {
            throw FileSystemException(QStringLiteral("Cannot read the settings"), QStringLiteral("/nowhere"));
        }
        QCoro::Task<> write(QString, std::optional<QString>) override
        {
            throw FileSystemException(QStringLiteral("Cannot write the settings"), QStringLiteral("/nowhere"));
        }
    };
    auto o = baseOverrides();
    // baseOverrides() already lists this provider, so the entry added last has to win for the
    // broken store to be used.
    o.push_back(preferencesStorageProvider.overrideWithValue(std::make_shared<BrokenStore>()));
    Container c(o);
    auto web = c.notifier(webSearchEnabledProvider);
    auto edit = c.notifier(editSettingsProvider);
    // A failed read must still end in the loaded state, or code waiting for isLoaded() would wait
    // on.
    ASSERT_TRUE(test::runUntil([&] { return web->isLoaded() && edit->isLoaded(); }));
    EXPECT_FALSE(c.read(webSearchEnabledProvider));
    // The write behind this throws, yet the await must not: the new value holds in memory, going
    // from the default false to true.
    await(web->toggle());
    EXPECT_TRUE(c.read(webSearchEnabledProvider));
    await(edit->setNotes(EditMode::doubleTap));
    EXPECT_EQ(edit->state().notes, EditMode::doubleTap);
}

TEST_F(SettingsProvidersTest, EffectiveAndCommunicationLanguages)
{
    struct Case {
        const char *platform; // LANG, or none for no platform language
        QString locale;
        QString alternate;
        bool alternateLanguage;
        bool alternateInterface;
        QString effective;
        QString communication;
    };
    // The two flags act apart. With pt_BR and the alternate de, the interface flag alone gives an
    // effective locale of de but still communicates in pt, while the language flag alone keeps ja
    // as the locale and communicates in de. Communication languages are normalized codes: fr_FR
    // becomes fr, zh-TW becomes zh-Hant. For them "system" resolves through the platform, so the
    // last row ends at de from de_DE, and with no platform language the result is en.
    const std::vector<Case> cases{
        {"fr_FR.UTF-8", QStringLiteral("system"), QStringLiteral("en"), false, false, QStringLiteral("system"), QStringLiteral("fr")},
        {nullptr, QStringLiteral("system"), QStringLiteral("en"), false, false, QStringLiteral("system"), QStringLiteral("en")},
        {nullptr, QStringLiteral("pt_BR"), QStringLiteral("de"), false, true, QStringLiteral("de"), QStringLiteral("pt")},
        {nullptr, QStringLiteral("ja"), QStringLiteral("de"), true, false, QStringLiteral("ja"), QStringLiteral("de")},
        {nullptr, QStringLiteral("zh-TW"), QStringLiteral("en"), false, false, QStringLiteral("zh-TW"), QStringLiteral("zh-Hant")},
        {"de_DE", QStringLiteral("en"), QStringLiteral("system"), true, true, QStringLiteral("system"), QStringLiteral("de")},
    };
    for (const auto &tc : cases) {
        test::LocaleEnvironment env;
        env.set(nullptr, nullptr, nullptr, tc.platform);
        Container c(baseOverrides());
        QObject context;
        int changes = 0;
        c.listen(communicationLanguageProvider, &context, [&] { ++changes; });
        c.setState(localeProvider, tc.locale);
        c.setState(alternateLanguageProvider, tc.alternate);
        c.setState(enableAlternateLanguageProvider, tc.alternateLanguage);
        c.setState(enableAlternateInterfaceProvider, tc.alternateInterface);
        EXPECT_EQ(c.read(effectiveLocaleProvider), tc.effective) << tc.locale.toStdString();
        EXPECT_EQ(c.read(communicationLanguageProvider), tc.communication) << tc.locale.toStdString();
        EXPECT_GT(changes, 0);
    }
}

TEST_F(SettingsProvidersTest, PlainSettingsStartAtTheirDefaults)
{
    Container c(baseOverrides());
    EXPECT_EQ(c.read(localeProvider), QStringLiteral("system"));
    EXPECT_EQ(c.read(alternateLanguageProvider), QStringLiteral("en"));
    EXPECT_EQ(c.read(appThemeIdProvider), QStringLiteral("light-blue"));
    EXPECT_FALSE(c.read(animationsEnabledProvider));
    EXPECT_TRUE(c.read(showModelNamesProvider));
    EXPECT_TRUE(c.read(showUsageStatsProvider));
    EXPECT_EQ(c.read(fontSizeAdjustmentProvider), 0.0);
}

// The notifiers over the global settings table, on a real store.
class GlobalSettingNotifiersTest : public test::StoreTest {
protected:
    std::shared_ptr<SQLiteStorage> shared(SQLiteStorage &store)
    {
        // The deleter does nothing: the store keeps its owner, and this pointer only lends it to a
        // container, which must therefore go first.
        return std::shared_ptr<SQLiteStorage>(&store, [](SQLiteStorage *) {});
    }
    std::optional<OrderedJson> setting(SQLiteStorage &store, const char *key)
    {
        return test::awaitStore(store.getSetting(QString::fromLatin1(key)));
    }
};

TEST_F(GlobalSettingNotifiersTest, LoadAndPersistTheirObjects)
{
    struct Case {
        const char *name;
        const char *key;
        std::optional<OrderedJson> stored;
        std::function<QString(Container &)> state;
        QString expectedLoaded;
        // Empty means loading must leave the stored value as it was.
        std::optional<OrderedJson> expectedAfterLoad; // the stored value once loading is done
        std::function<QCoro::Task<>(Container &)> change;
        QString expectedAfter;
        // Empty means the change must leave the value found after loading.
        std::optional<OrderedJson> expectedStored;
    };
    auto labels = [](Container &c) { return flagText(c.read(showNavigationLabelsProvider)); };
    auto tab = [](Container &c) { return QString::number(c.read(lastConversationTabIndexProvider)); };
    auto favs = [](Container &c) { return c.read(favoriteConversationsProvider).join(QLatin1Char(',')); };
    auto setLabels = [](bool v) {
        // The result of set() is not awaited, so a coroutine gives the call the type that `change`
        // needs. It reads v from the lambda object, which must stay alive while the coroutine
        // runs; the table holds it for the whole loop.
        return [v](Container &c) -> QCoro::Task<> {
            c.notifier(showNavigationLabelsProvider)->set(v);
            co_return;
        };
    };
    auto setTab = [](int v) {
        return [v](Container &c) -> QCoro::Task<> {
            c.notifier(lastConversationTabIndexProvider)->set(v);
            co_return;
        };
    };
    auto toggle = [](const char *id) {
        return [id](Container &c) { return c.notifier(favoriteConversationsProvider)->toggle(QString::fromLatin1(id)); };
    };
    // The form in which the flag is written back. Loading "FALSE" or a bare 0 also rewrites the
    // stored value to it.
    const OrderedJson labelsFalse = {{"value", false}, {"type", "_internal"}};
    const OrderedJson labelsTrue = {{"value", true}, {"type", "_internal"}};
    // "maybe" cannot be read as a flag: the default true applies and the stored text stays until a
    // change. A tab index has to be a number in range, so 5 and the text "2" load as 0, and
    // setting 7 is ignored, with state and store still at 2. Favourites turn the number 1 into
    // "1", which is how it is saved once toggling removes "a"; a plain text in place of the list
    // counts as no favourites.
    const std::vector<Case> cases{
        {"labels, text in capitals", "show_navigation_labels", OrderedJson{{"value", "FALSE"}}, labels,
         QStringLiteral("false"), labelsFalse, setLabels(true), QStringLiteral("true"), labelsTrue},
        {"labels, bare zero", "show_navigation_labels", OrderedJson(0), labels, QStringLiteral("false"), labelsFalse,
         setLabels(true), QStringLiteral("true"), labelsTrue},
        {"labels, unreadable", "show_navigation_labels", OrderedJson("maybe"), labels, QStringLiteral("true"),
         OrderedJson("maybe"), setLabels(false), QStringLiteral("false"), labelsFalse},
        {"tab, stored", "last_conversation_tab_index", OrderedJson{{"value", 2}, {"type", "_internal"}}, tab,
         QStringLiteral("2"), std::nullopt, setTab(7), QStringLiteral("2"), std::nullopt},
        {"tab, out of range", "last_conversation_tab_index", OrderedJson{{"value", 5}}, tab, QStringLiteral("0"),
         std::nullopt, setTab(3), QStringLiteral("3"), OrderedJson{{"value", 3}, {"type", "_internal"}}},
        {"tab, text", "last_conversation_tab_index", OrderedJson{{"value", "2"}}, tab, QStringLiteral("0"),
         std::nullopt, setTab(1), QStringLiteral("1"), OrderedJson{{"value", 1}, {"type", "_internal"}}},
        {"favourites", "favorite_conversations", OrderedJson{{"favorites", {"a", 1, "b"}}}, favs,
         QStringLiteral("a,1,b"), std::nullopt, toggle("a"), QStringLiteral("1,b"),
         OrderedJson{{"favorites", {"1", "b"}}, {"type", "_internal"}}},
        {"favourites, malformed", "favorite_conversations", OrderedJson{{"favorites", "a"}}, favs, QString(),
         std::nullopt, toggle("c"), QStringLiteral("c"), OrderedJson{{"favorites", {"c"}}, {"type", "_internal"}}},
    };
    // One store serves all rows, so each row writes its own key first and replaces what an earlier
    // row left there.
    SQLiteStorage &store = openStore();
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        if (tc.stored)
            test::awaitStore(store.setSetting(QString::fromLatin1(tc.key), *tc.stored));
        Container c({storageProvider.overrideWithValue(shared(store))});
        tc.state(c);
        // Asking for the other notifiers builds them too; waiting for all three leaves no load
        // running while the store is compared.
        ASSERT_TRUE(test::runUntil([&] {
            return c.notifier(showNavigationLabelsProvider)->isLoaded()
                && c.notifier(lastConversationTabIndexProvider)->isLoaded()
                && c.notifier(favoriteConversationsProvider)->isLoaded();
        }));
        // Runs what is still queued, such as a rewrite started by loading, before the comparison.
        test::processEvents();
        EXPECT_EQ(tc.state(c), tc.expectedLoaded);
        const auto afterLoad = setting(store, tc.key);
        EXPECT_EQ(afterLoad, tc.expectedAfterLoad ? tc.expectedAfterLoad : tc.stored);
        test::awaitStore(tc.change(c));
        EXPECT_EQ(tc.state(c), tc.expectedAfter);
        const std::optional<OrderedJson> wanted = tc.expectedStored ? tc.expectedStored : afterLoad;
        // The store runs its statements in order: this read comes after the notifier's write.
        const auto stored = setting(store, tc.key);
        EXPECT_EQ(stored, wanted) << (stored ? stored->dump() : std::string("<none>"));
    }
}

} // namespace
