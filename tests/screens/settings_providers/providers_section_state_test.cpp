// The providers section: rows from the provider list and the stored settings, the switches'
// write-back to the keychain, and what the configuration page's save does to a row.

#include "provider_screens_fixture.h"

#include "screens/settings_providers/provider_config_state.h"
#include "screens/settings_providers/providers_section_state.h"

#include <QSignalSpy>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// A provider list with every shape of entry the section reads.
OrderedJson providerList()
{
    // The entries differ in how needs_key is given: a boolean, the text "TRUE" or "no", the number
    // 1, or left out as for groq and edenai. Names vary too, and "bare" is not even an object.
    // Tests below compare row order and count against this list, so adding, removing or moving an
    // entry changes their expected values.
    return OrderedJson::parse(R"({
        "vovovuz": {"name": "Zolvi Cloud", "needs_key": false},
        "openai": {"name": "OpenAI", "needs_key": true, "default_URL": "https://api.openai.com/v1"},
        "puter": {"name": "Puter", "needs_key": false},
        "anthropic": {"short_name": "Anthropic", "needs_key": "TRUE"},
        "groq": {"name": 7, "short_name": "Groq"},
        "odd": {"name": "Odd", "needs_key": 1},
        "bare": "not an object",
        "edenai": {"name": "Eden AI"},
        "local_llm": {"name": "Local", "needs_key": false},
        "custom_api": {"name": "Custom API", "needs_key": "no"},
        "pollinations": {"name": "Pollinations", "needs_key": false}
    })");
}

// Each test first puts the provider list and any stored settings in place, then opens a section
// over the fixture's context and keychain. Saved results are checked by reading the keychain back
// or by opening a second section, so that what is compared has really been stored and not just
// held in memory.
class ProvidersSection : public ProviderScreensFixture {
protected:
    // Waits for load() to finish, so callers can check rows straight away. Whatever the load
    // should see, including a simulated read failure, has to be set before this call.
    std::unique_ptr<ProvidersSectionState> open(bool zolviCloud = false)
    {
        auto section = std::make_unique<ProvidersSectionState>(context(), QStringLiteral("en"), zolviCloud);
        await(section->load());
        return section;
    }
    // Null means that no row has this id. Tests that dereference the result directly rely on the
    // list they set up containing a visible row for it. They look the row up again after each
    // change instead of keeping the pointer.
    static const ProviderRow *row(ProvidersSectionState &section, const QString &id)
    {
        for (const ProviderRow &r : section.rows()->rows())
            if (r.id == id)
                return &r;
        return nullptr;
    }
    // Keeps the order of the rows, so comparing the result checks position as well as membership.
    static QStringList shownIds(ProvidersSectionState &section)
    {
        QStringList ids;
        for (const ProviderRow &r : section.rows()->rows())
            ids << r.id;
        return ids;
    }
};

TEST_F(ProvidersSection, RowsFollowTheListAndTheStoredSettings)
{
    setProviderList(providerList());
    putStored(QStringLiteral("model_provider_settings"), OrderedJson::parse(R"({"providers": {
        "openai": {"apiKey": "sk-open", "baseUrl": "https://proxy.example/v1"},
        "anthropic": {"enabled": false, "apiKey": "sk-ant"},
        "odd": {"enabled": false},
        "vovovuz": {"enabled": true}
    }})"));

    auto section = open();
    // Of the eleven entries, puter, edenai and pollinations get neither a row nor an id. The
    // product cloud keeps its id but has no row while its switch is off, which leaves seven rows
    // and eight ids.
    EXPECT_EQ(shownIds(*section), (QStringList{"openai", "anthropic", "groq", "odd", "bare", "local_llm", "custom_api"}));
    EXPECT_EQ(section->providerIds(),
              (QStringList{"vovovuz", "openai", "anthropic", "groq", "odd", "bare", "local_llm", "custom_api"}));

    // enabled is the switch's position and switchUsable is whether it can be moved. They are
    // separate: anthropic is off but movable because a key is stored, while groq is off and locked
    // because it needs a key and has none.
    struct Case {
        const char *id;
        const char *name;
        bool needsKey;
        bool enabled;
        bool hasSettings;
        bool switchUsable;
    };
    const Case cases[] = {
        // A stored key and no flag: on.
        {"openai", "OpenAI", true, true, true, true},
        // "TRUE" needs a key; the stored flag wins over the stored key.
        {"anthropic", "Anthropic", true, false, true, true},
        // A name that is not text gives way to the short name; no key stored: off and locked.
        {"groq", "Groq", true, false, true, false},
        // needs_key 1 counts as no key needed; the stored flag still wins.
        {"odd", "Odd", false, false, false, true},
        // Not an object: named by its id, needs a key.
        {"bare", "bare", true, false, true, false},
        {"local_llm", "Local", false, true, false, true},
        // Needs no key, yet has settings: its endpoints.
        {"custom_api", "Custom API", false, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const ProviderRow *r = row(*section, QString::fromLatin1(c.id));
        // Stops here on a missing row, since the checks below dereference the pointer.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->name, QString::fromUtf8(c.name));
        EXPECT_EQ(r->needsKey, c.needsKey);
        EXPECT_EQ(r->enabled, c.enabled);
        EXPECT_EQ(r->hasSettings(), c.hasSettings);
        EXPECT_EQ(r->switchUsable(), c.switchUsable);
    }
    EXPECT_EQ(section->apiKeyText(QStringLiteral("openai")), QStringLiteral("sk-open"));
    // The stored address is returned, not the default_URL that the provider list gives for openai.
    EXPECT_EQ(section->baseUrlText(QStringLiteral("openai")), QStringLiteral("https://proxy.example/v1"));
    // The product cloud is off while its switch is: whatever was stored.
    EXPECT_FALSE(section->isProviderEnabled(QStringLiteral("vovovuz")));
    EXPECT_TRUE(section->loadError().isEmpty());
}

TEST_F(ProvidersSection, TheProductCloudRowShowsAtItsPlaceWhileTheCloudIsOn)
{
    setProviderList(providerList());
    auto section = open(true);
    // value(0) yields an empty string when there are no rows, so that case fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(shownIds(*section).value(0), QStringLiteral("vovovuz"));
    EXPECT_TRUE(row(*section, QStringLiteral("vovovuz"))->enabled);
    // The row has to disappear from the section already open, with no second load.
    section->setZolviCloudEnabled(false);
    EXPECT_FALSE(shownIds(*section).contains(QStringLiteral("vovovuz")));
}

TEST_F(ProvidersSection, AMissingOrBrokenListLeavesNoRows)
{
    // Three ways to have no usable list: no asset at all, text that does not parse, and valid JSON
    // that is an array instead of an object.
    for (const char *text : {"", "{not json", "[1, 2]"}) {
        SCOPED_TRACE(text);
        // The empty text stands for a missing asset, so nothing is inserted for it. That case must
        // come first, because an asset inserted by a later case stays in place for the rest of the
        // loop.
        if (*text)
            assets->insert(QStringLiteral("assets/providers.json"), QString::fromLatin1(text));
        auto section = open();
        EXPECT_EQ(section->rows()->rowCount(), 0);
        EXPECT_TRUE(section->providerIds().isEmpty());
        // A load that finds no list must still end, or the section would stay in its loading
        // state.
        EXPECT_FALSE(section->isLoading());
    }
}

TEST_F(ProvidersSection, ASwitchStoresItsFlagAndKeepsKeysSavedMeanwhile)
{
    setProviderList(providerList());
    putStored(QStringLiteral("model_provider_settings"),
              OrderedJson::parse(R"({"providers": {"openai": {"apiKey": "sk-open"}}})"));
    auto section = open();

    // Another page saves a key after the section loaded.
    ProviderSettingsRepository other(keychain);
    // The open section read its settings before this save, so its own copy has no groq key. If a
    // switch wrote that copy back as it stands, the new key would be lost.
    const ProviderSettings later = await(other.loadModelProviderSettings(true));
    await(other.saveModelProviderSettings(later.copyWithProvider(
        QStringLiteral("groq"), ProviderConfig(true, QStringLiteral("gsk-new"), std::nullopt))));

    const int refreshes = modelsRefreshCount();
    await(section->updateProviderSettings(QStringLiteral("openai"), false));
    section->setProviderEnabled(QStringLiteral("odd"), false);
    // setProviderEnabled() gives nothing to await, so the models refresh serves as the sign that
    // its save is done. Reading the keychain earlier could miss the flag for odd.
    ASSERT_TRUE(runUntil([&] { return modelsRefreshCount() == refreshes + 1; }));

    const OrderedJson expected = OrderedJson::parse(R"({"providers": {
        "openai": {"enabled": false, "apiKey": "sk-open"},
        "groq": {"enabled": true, "apiKey": "gsk-new"},
        "odd": {"enabled": false}
    }})");
    EXPECT_EQ(stored(QStringLiteral("model_provider_settings")), expected);
    EXPECT_FALSE(row(*section, QStringLiteral("odd"))->enabled);

    // Opened again, the stored flags win over the key rule.
    auto reopened = open();
    // With its key still stored, openai would be on by the key rule alone; off here shows that the
    // saved flag was read.
    EXPECT_FALSE(row(*reopened, QStringLiteral("openai"))->enabled);
    EXPECT_TRUE(row(*reopened, QStringLiteral("groq"))->enabled);
}

TEST_F(ProvidersSection, ALockedSwitchWritesNothing)
{
    setProviderList(providerList());
    auto section = open();
    const int refreshes = modelsRefreshCount();
    section->setProviderEnabled(QStringLiteral("groq"), true);
    // Gives any queued work a chance to run, so that the checks below would notice a late write or
    // refresh.
    processEvents();
    EXPECT_FALSE(row(*section, QStringLiteral("groq"))->enabled);
    EXPECT_EQ(modelsRefreshCount(), refreshes);
    // Null means the entry was not created at all, not even with empty settings.
    EXPECT_TRUE(stored(QStringLiteral("model_provider_settings")).is_null());
}

TEST_F(ProvidersSection, AFailedSaveIsShownAndTheSwitchShowsWhatIsStored)
{
    setProviderList(providerList());
    auto section = open();
    QSignalSpy messages(section.get(), &ProvidersSectionState::messageShown);
    // Set after open(), so the load succeeds and only the save fails.
    store->failWrites = true;
    const int refreshes = modelsRefreshCount();
    section->setProviderEnabled(QStringLiteral("local_llm"), false);
    EXPECT_FALSE(row(*section, QStringLiteral("local_llm"))->enabled); // at once, before the write
    ASSERT_TRUE(runUntil([&] { return !messages.isEmpty(); }, 10s));
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("Error: Keychain error: Cannot create an item in a locked collection"));
    EXPECT_TRUE(messages.at(0).at(1).toBool());
    // The switch goes back on: nothing is stored for local_llm and it needs no key, so on is its
    // state without a flag.
    EXPECT_TRUE(row(*section, QStringLiteral("local_llm"))->enabled);
    EXPECT_EQ(modelsRefreshCount(), refreshes);
}

TEST_F(ProvidersSection, AFailedReadIsShownAndNothingIsOverwritten)
{
    setProviderList(providerList());
    putStored(QStringLiteral("model_provider_settings"),
              OrderedJson::parse(R"({"providers": {"openai": {"apiKey": "sk-open"}}})"));
    // Set before open(), so that the load itself meets the failure.
    store->failReads = true;
    auto section = open();
    EXPECT_EQ(section->loadError(), QStringLiteral("Error: Keychain error: Cannot read from a locked collection"));
    EXPECT_EQ(section->rows()->rowCount(), 7); // the rows still show, from empty settings

    QSignalSpy messages(section.get(), &ProvidersSectionState::messageShown);
    // The section now holds empty settings because its read failed. Saving from those would wipe
    // the stored openai key, so a switch moved in this state has to end in a message and leave the
    // keychain as it was.
    section->setProviderEnabled(QStringLiteral("local_llm"), false);
    ASSERT_TRUE(runUntil([&] { return !messages.isEmpty(); }, 10s));
    // Reads must work again for the check below to see what the keychain holds.
    store->failReads = false;
    EXPECT_EQ(stored(QStringLiteral("model_provider_settings")),
              OrderedJson::parse(R"({"providers": {"openai": {"apiKey": "sk-open"}}})"));
}

TEST_F(ProvidersSection, UnreadableStoredSettingsAreToldAndKeptAside)
{
    setProviderList(providerList());
    // The text is cut off inside the array, so it is not valid JSON. It goes straight to the
    // keychain because putStored() is given parsed JSON.
    await(keychain->write(QStringLiteral("model_provider_settings"), QStringLiteral("{\"providers\": [\"sk-lost?\"")));
    auto section = open();
    EXPECT_EQ(section->notice(), QStringLiteral("Saved settings could not be read and were kept aside unchanged. "
                                                "What you save now replaces them."));
    // The keychain read itself worked, so this is reported as a notice and not as a load error.
    EXPECT_TRUE(section->loadError().isEmpty());
    EXPECT_EQ(section->providerSettings().providers().size(), 0);
    const auto problem = container->read(providerSettingsRepositoryProvider)->lastLoadProblem();
    // Both parts are needed before backupKey is used: a problem was recorded, and the old text was
    // kept under another key.
    ASSERT_TRUE(problem && problem->keptAside());
    EXPECT_EQ(await(keychain->read(problem->backupKey)), QStringLiteral("{\"providers\": [\"sk-lost?\""));

    // Readable again after a save; the kept text stays where it was.
    await(section->updateProviderSettings(QStringLiteral("local_llm"), false));
    auto reopened = open();
    EXPECT_TRUE(reopened->notice().isEmpty());
    EXPECT_EQ(await(keychain->read(problem->backupKey)), QStringLiteral("{\"providers\": [\"sk-lost?\""));
}

TEST_F(ProvidersSection, EachRowOpensItsOwnPage)
{
    setProviderList(providerList());
    auto section = open();
    QSignalSpy requests(section.get(), &ProvidersSectionState::sectionRequested);
    // The two special ids match in any of the letter cases listed, while selectedProviderId()
    // keeps the spelling it was given.
    const std::pair<const char *, const char *> cases[] = {
        {"openai", "providerConfig"},
        {"local_llm", "localLlmModels"},
        {"LOCAL_LLM", "localLlmModels"},
        {"custom_api", "customApiModels"},
        {"Custom_Api", "customApiModels"},
        {"bare", "providerConfig"},
    };
    for (const auto &[id, page] : cases) {
        section->openProviderSettings(QString::fromLatin1(id));
        EXPECT_EQ(section->selectedProviderId(), QString::fromLatin1(id));
        ASSERT_FALSE(requests.isEmpty());
        // Taking the signal out empties the spy, so the next case cannot pass on an earlier
        // request.
        EXPECT_EQ(requests.takeFirst().at(0).toString(), QString::fromLatin1(page)) << id;
    }
}

TEST_F(ProvidersSection, AKeySavedOnTheConfigurationPageUnlocksTheRow)
{
    setProviderList(providerList());
    putStored(QStringLiteral("model_provider_settings"),
              OrderedJson::parse(R"({"providers": {"openai": {"apiKey": "sk-open", "enabled": false}}})"));
    auto section = open();
    EXPECT_FALSE(row(*section, QStringLiteral("groq"))->switchUsable());

    // The settings screen shows one page at a time: the section goes, the page saves, the
    // section comes back and reads the settings again.
    section.reset();
    const int refreshes = modelsRefreshCount();
    {
        ProviderConfigState page(context(), QStringLiteral("groq"), QStringLiteral("en"));
        await(page.loadProviderData());
        // The spaces around the key are trimmed on saving: the section later reads "gsk-typed".
        page.setKey(QStringLiteral("  gsk-typed  "));
        ASSERT_TRUE(await(page.runSave()));
    }
    EXPECT_EQ(modelsRefreshCount(), refreshes + 1);
    section = open();
    EXPECT_EQ(section->apiKeyText(QStringLiteral("groq")), QStringLiteral("gsk-typed"));
    EXPECT_TRUE(row(*section, QStringLiteral("groq"))->enabled);
    EXPECT_TRUE(row(*section, QStringLiteral("groq"))->switchUsable());

    // A blank save keeps the stored key, and so the row keeps showing one.
    {
        ProviderConfigState page(context(), QStringLiteral("openai"), QStringLiteral("en"));
        await(page.loadProviderData());
        page.setKey(QStringLiteral("   "));
        ASSERT_TRUE(await(page.runSave()));
    }
    section = open();
    EXPECT_EQ(section->apiKeyText(QStringLiteral("openai")), QStringLiteral("sk-open"));
    // The stored flag survives the blank save as well: openai has a key but stays off, with its
    // switch usable.
    EXPECT_FALSE(row(*section, QStringLiteral("openai"))->enabled);
    EXPECT_TRUE(row(*section, QStringLiteral("openai"))->switchUsable());

    // Switching another provider afterwards keeps both keys.
    await(section->updateProviderSettings(QStringLiteral("local_llm"), false));
    const OrderedJson saved = stored(QStringLiteral("model_provider_settings"));
    EXPECT_EQ(saved["providers"]["groq"]["apiKey"], "gsk-typed");
    EXPECT_EQ(saved["providers"]["openai"]["apiKey"], "sk-open");
}

TEST_F(ProvidersSection, TurningTheProductCloudOffStoresItsFlagOnce)
{
    setProviderList(providerList());
    putStored(QStringLiteral("model_provider_settings"),
              OrderedJson::parse(R"({"providers": {"vovovuz": {"apiKey": "zk"}}})"));
    auto section = open(true);
    EXPECT_TRUE(row(*section, QStringLiteral("vovovuz"))->enabled);
    await(section->disableZolviCloudProvider());
    // The row is still there to check because this section was opened with the cloud on; only its
    // switch has moved.
    EXPECT_FALSE(row(*section, QStringLiteral("vovovuz"))->enabled);
    EXPECT_EQ(stored(QStringLiteral("model_provider_settings")),
              OrderedJson::parse(R"({"providers": {"vovovuz": {"enabled": false, "apiKey": "zk"}}})"));

    // Already off: nothing is written (a failing keychain would otherwise fail it).
    auto again = open(false);
    // Set after open(), so a write by the call below is what would fail.
    store->failWrites = true;
    EXPECT_NO_THROW(await(again->disableZolviCloudProvider()));
}

} // namespace
