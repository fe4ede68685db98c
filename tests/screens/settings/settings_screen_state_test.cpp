// The settings screen's state over real stores: what each control writes, what the registry
// then holds, and what the screen shows after the application has started again; the load's
// repairs of stored values; navigation and the overview.

#include "screens/settings/settings_test_support.h"
#include "support/locale_environment.h"

#include "config/environment_config.h"
#include "i18n/tr.h"
#include "models/provider_config.h"
#include "screens/settings/settings_sheet_launcher.h"
#include "storage/provider_settings_repository.h"
#include "theme/chat_text_metrics.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <functional>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// Exercises the settings state without a window: a control is used or a value is stored, then the
// state's properties, the registry entries and the preference file are compared. Most checks are
// driven by tables whose lambdas turn a value into text, so that switches, numbers and names can
// share one loop. A screen reads the stores when it is opened, so values meant for its load are
// stored before openScreen, and restart stands for the next launch. The cases share one store and
// a few process-wide settings, so each loop cleans up what a later case or test would see.
QString flag(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// QString::number drops a needless fraction, so 8.0 becomes "8" and 0.0 becomes "0". The store
// keeps the longer form "8.0", which is why the tables spell the same size in two ways.
QString number(double d)
{
    return QString::number(d);
}

// One control of the screen: what it does, the preference it writes (none: the setting is
// kept elsewhere), the registry entry the application follows, and what the screen shows.
struct ControlCase {
    const char *name;
    // Calls the setter on the state, as a control on the page would.
    std::function<void(SettingsScreenState &)> change;
    QString key;
    // Empty means that the store is not checked for this case, not that the key has to be missing.
    std::optional<QString> expectedStored;
    // Empty: no registry entry.
    std::function<QString(registry::Container &)> entry;
    QString expectedEntry;
    // What the screen presents, as text: a switch as "true" or "false", a size or theme by the
    // label the user sees.
    std::function<QString(SettingsScreenState &)> shown;
    QString expectedShown;
};

// Each case moves a setting away from its default. A case that set the default would pass even if
// the control did nothing, because a fresh screen shows that value anyway.
std::vector<ControlCase> controlCases()
{
    using S = SettingsScreenState;
    using C = registry::Container;
    // Both edit modes live in one registry entry, so they are read together. Changing the
    // conversations gives "singleTap/singleTap", changing the notes "doubleTap/buttonsOnly"; the
    // half that was not touched shows that its default survived.
    const auto editModes = [](C &c) {
        const EditSettings e = c.read(editSettingsProvider);
        return editModeName(e.conversations) + QLatin1Char('/') + editModeName(e.notes);
    };
    // The font size is limited before it is kept: 12 is stored as "8.0", reaches the registry as 8
    // and is labelled "+8". The sizes -3 and -6 lie in the range and pass unchanged. The
    // navigation labels have no expected stored value, because that setting is not kept under a
    // preference key.
    return {
        {"date and time off", [](S &s) { s.setIncludeDateTimeInPrompt(false); }, "include_datetime_in_prompt", "false",
         {}, {}, [](S &s) { return flag(s.includeDateTimeInPrompt()); }, "false"},
        {"location off", [](S &s) { s.setAllowLocationUsage(false); }, "allow_location_usage", "false", {}, {},
         [](S &s) { return flag(s.allowLocationUsage()); }, "false"},
        {"popup menus on", [](S &s) { s.setUsePopupMenus(true); }, "use_popup_menus", "true", {}, {},
         [](S &s) { return flag(s.usePopupMenus()); }, "true"},
        {"model names off", [](S &s) { s.setShowModelNames(false); }, "show_model_names", "false",
         [](C &c) { return flag(c.read(showModelNamesProvider)); }, "false",
         [](S &s) { return flag(s.showModelNames()); }, "false"},
        {"credit usage off", [](S &s) { s.setShowUsageStats(false); }, "show_usage_stats", "false",
         [](C &c) { return flag(c.read(showUsageStatsProvider)); }, "false",
         [](S &s) { return flag(s.showUsageStats()); }, "false"},
        {"animations on", [](S &s) { s.setAnimationsEnabled(true); }, "enable_animations", "true",
         [](C &c) { return flag(c.read(animationsEnabledProvider)); }, "true",
         [](S &s) { return flag(s.animationsEnabled()); }, "true"},
        {"navigation labels off", [](S &s) { s.setShowNavigationLabels(false); }, "show_navigation_labels", std::nullopt,
         [](C &c) { return flag(c.read(showNavigationLabelsProvider)); }, "false",
         [](S &s) { return flag(s.showNavigationLabels()); }, "false"},
        {"font size above the range", [](S &s) { s.setFontSizeAdjustment(12); }, "font_size_adjustment", "8.0",
         [](C &c) { return number(c.read(fontSizeAdjustmentProvider)); }, "8",
         [](S &s) { return s.fontSizeLabelFor(s.fontSizeAdjustment()); }, "+8"},
        {"font size smaller", [](S &s) { s.setFontSizeAdjustment(-3); }, "font_size_adjustment", "-3.0",
         [](C &c) { return number(c.read(fontSizeAdjustmentProvider)); }, "-3",
         [](S &s) { return s.fontSizeLabelFor(s.fontSizeAdjustment()); }, "-3"},
        {"font size lowest", [](S &s) { s.setFontSizeAdjustment(-6); }, "font_size_adjustment", "-6.0",
         [](C &c) { return number(c.read(fontSizeAdjustmentProvider)); }, "-6",
         [](S &s) { return s.fontSizeLabelFor(s.fontSizeAdjustment()); }, "-6"},
        {"theme", [](S &s) { s.chooseTheme(QStringLiteral("light-sage")); }, "app_theme", "light-sage",
         [](C &c) { return c.read(appThemeIdProvider); }, "light-sage", [](S &s) { return s.themeName(); }, "Light Sage"},
        {"conversations single tap", [](S &s) { s.setEditModeConversations(QStringLiteral("singleTap")); },
         "edit_mode_conversations", "singleTap", editModes, "singleTap/singleTap",
         [](S &s) { return s.editModeConversations(); }, "singleTap"},
        {"notes buttons only", [](S &s) { s.setEditModeNotes(QStringLiteral("buttonsOnly")); }, "edit_mode_notes",
         "buttonsOnly", editModes, "doubleTap/buttonsOnly", [](S &s) { return s.editModeNotes(); }, "buttonsOnly"},
    };
}

class SettingsControls : public SettingsScreenTest {};

// Three stages for each control: the immediate effect, the stored text, and the same values after
// a restart with a new screen. A control that only changed memory would fail the last one.
TEST_F(SettingsControls, EachControlWritesItsKeySetsItsEntryAndSurvivesARestart)
{
    for (const ControlCase &c : controlCases()) {
        SCOPED_TRACE(c.name);
        // Begins each case with a newly started application, so nothing held in memory comes over
        // from the one before.
        restart();
        SettingsScreenState &s = openScreen();
        c.change(s);
        // The field and the entry change at once, before anything is written.
        EXPECT_EQ(c.shown(s), c.expectedShown);
        if (c.entry) {
            EXPECT_EQ(c.entry(*container), c.expectedEntry);
        }
        if (c.expectedStored) {
            // The stored text is compared literally, so a change of format, such as "8" in place
            // of "8.0", fails here.
            EXPECT_EQ(stored(c.key), c.expectedStored);
        }

        restart();
        // The notifiers over the stores load on their own: wait for them, not for anything else.
        if (c.entry) {
            EXPECT_TRUE(runUntil([&] { return c.entry(*container) == c.expectedEntry; }))
                << "after restart: " << c.entry(*container).toStdString();
        }
        SettingsScreenState &again = openScreen();
        // Not all fields are there when openScreen returns, as some settings come from a store
        // that loads on its own. The wait covers those and ends at once for the rest.
        EXPECT_TRUE(runUntil([&] { return c.shown(again) == c.expectedShown; }, kStoreTimeout))
            << "after restart: " << c.shown(again).toStdString();
        // Back to a clean file for the next case.
        screen.reset();
        awaitStore(preferences->deleteKey(c.key));
        // Deleting the key does not reset this setting, since it is kept elsewhere. It is set back
        // by hand, or the later cases and tests would start with the labels off.
        if (c.key == QLatin1String("show_navigation_labels"))
            container->notifier(showNavigationLabelsProvider)->set(true);
    }
}

// These defaults are what the control table counts on when it moves each setting away from its
// starting value.
TEST_F(SettingsControls, AFreshInstallShowsTheDefaultsAndStoresLocationSharingOn)
{
    // Has to hold before the screen opens: with a stored value the "true" found at the end would
    // prove nothing about the load.
    ASSERT_EQ(stored(QStringLiteral("allow_location_usage")), std::nullopt);
    SettingsScreenState &s = openScreen();
    EXPECT_TRUE(s.allowLocationUsage());
    EXPECT_TRUE(s.includeDateTimeInPrompt());
    EXPECT_FALSE(s.usePopupMenus());
    EXPECT_TRUE(s.showModelNames());
    EXPECT_TRUE(s.showUsageStats());
    EXPECT_FALSE(s.animationsEnabled()); // this build turns animations off by default
    EXPECT_TRUE(s.showNavigationLabels());
    EXPECT_EQ(s.fontSizeLabelFor(s.fontSizeAdjustment()), QStringLiteral("Default"));
    EXPECT_EQ(s.themeName(), QStringLiteral("Light Blue"));
    EXPECT_EQ(s.editModeConversations(), QStringLiteral("doubleTap"));
    EXPECT_EQ(s.editModeNotes(), QStringLiteral("singleTap"));
    // Loading the screen wrote this without any action by the user. A test that cares about a
    // missing value, or that blocks writes, has to allow for it.
    EXPECT_EQ(stored(QStringLiteral("allow_location_usage")), QStringLiteral("true"));
    // Only the dark-free part of the theme list is offered, in its order.
    QStringList themes;
    for (const QVariant &t : s.themeOptions())
        themes << t.toMap()[QStringLiteral("id")].toString();
    EXPECT_EQ(themes, (QStringList{"light-blue", "light-sage", "light-rose"}));
}

// A stored value and what the screen makes of it when it loads.
struct StoredCase {
    const char *name;
    QString key;
    // Raw text as an older or edited preference file could hold it; it goes into the store without
    // passing through a setter.
    QString value;
    // Gets the container too, since for some settings the load also has to bring the registry into
    // line with the screen.
    std::function<QString(SettingsScreenState &, registry::Container &)> shown;
    QString expectedShown;
    // The key's value after the load.
    std::optional<QString> expectedStored;
};

// The load treats bad values in two ways. Some are corrected in memory only: a font size of "12"
// is used as 8 and "abc" as 0, while the file keeps the text. Others are also written back, such
// as a retired voice engine, which becomes "system", or the alternate language "system", which
// becomes "de".
TEST_F(SettingsControls, TheLoadReadsAndRepairsStoredValues)
{
    using S = SettingsScreenState;
    using C = registry::Container;
    // For the switches "1", "TRUE" and "True" count as on and "no" as off, and the text stays in
    // the file as it was. Where an expected value has two parts, the first comes from the screen
    // and the second from the registry or the process-wide setting.
    const std::vector<StoredCase> cases = {
        {"font size above the range", "font_size_adjustment", "12",
         [](S &s, C &c) { return number(s.fontSizeAdjustment()) + "/" + number(c.read(fontSizeAdjustmentProvider)); },
         "8/8", "12"},
        {"font size not a number", "font_size_adjustment", "abc",
         [](S &s, C &c) { return number(s.fontSizeAdjustment()) + "/" + number(c.read(fontSizeAdjustmentProvider)); },
         "0/0", "abc"},
        {"location as 1", "allow_location_usage", "1", [](S &s, C &) { return flag(s.allowLocationUsage()); }, "true", "1"},
        {"location refused", "allow_location_usage", "no", [](S &s, C &) { return flag(s.allowLocationUsage()); }, "false",
         "no"},
        {"date and time in capitals", "include_datetime_in_prompt", "TRUE",
         [](S &s, C &) { return flag(s.includeDateTimeInPrompt()); }, "true", "TRUE"},
        {"retired voice engine", "tts_service_type", "edenai", [](S &s, C &) { return s.ttsServiceType(); }, "system",
         "system"},
        {"retired low-data voice engine", "tts_service_type_low_data", "edenai",
         [](S &s, C &) { return s.ttsServiceTypeLowData(); }, "system", "system"},
        {"product cloud voice while its switch is off", "tts_service_type", "vovovuz",
         [](S &s, C &) { return s.ttsServiceType(); }, "system", "system"},
        {"other voice engine", "tts_service_type", "openai", [](S &s, C &) { return s.ttsServiceType(); }, "openai",
         "openai"},
        {"alternate language follows the platform", "alternate_language", "system",
         [](S &s, C &c) { return s.alternateLanguage() + "/" + c.read(alternateLanguageProvider); }, "de/de", "de"},
        {"dark theme not taken while dark themes are hidden", "app_theme", "dark-midnight",
         [](S &s, C &c) { return s.appThemeId() + "/" + c.read(appThemeIdProvider); }, "light-blue/light-blue",
         "dark-midnight"},
        {"unknown theme", "app_theme", "sepia", [](S &s, C &) { return s.themeName(); }, "Light Blue", "sepia"},
        {"popup menus", "use_popup_menus", "True", [](S &s, C &) { return flag(s.usePopupMenus()); }, "true", "True"},
        {"credits hidden", "disable_credits_display", "true",
         [](S &s, C &) { return flag(s.disableCreditsDisplay()) + "/" + flag(creditsDisplayDisabled()); }, "true/true",
         "true"},
    };
    for (const StoredCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before openScreen, because the load at opening is what is being tested.
        store(c.key, c.value);
        // The registry starts from the start-up seeding, not from what this case stored.
        container->setState(appThemeIdProvider, QStringLiteral("light-blue"));
        container->setState(fontSizeAdjustmentProvider, 0.0);
        SettingsScreenState &s = openScreen();
        EXPECT_EQ(c.shown(s, *container), c.expectedShown);
        // Shows whether the load left the text alone or wrote a repaired one.
        EXPECT_EQ(stored(c.key), c.expectedStored);
        screen.reset();
        awaitStore(preferences->deleteKey(c.key));
    }
    // These two settings belong to the process and not to the container, and cases above change
    // them. Without the reset, later tests would run with credits hidden or text enlarged.
    setCreditsDisplayDisabled(false);
    ui::ChatTextMetrics::setGlobalFontSizeAdjustment(0);
}

// When the load finds this provider's cloud switched off, it turns the provider off in the
// keychain and moves the voice setting to "system". The keys have to stay: losing one would force
// the user to enter it again.
TEST_F(SettingsControls, ProductCloudSwitchedOffTurnsItsProviderOffAndKeepsTheOtherKeys)
{
    // The keychain is chosen first and restart comes after it, so that the repository read from
    // the container works on that keychain.
    useRealKeychain();
    restart();
    auto repository = container->read(providerSettingsRepositoryProvider);
    ProviderSettings settings;
    // copyWithProvider returns a changed copy, so the result has to be assigned back. The second
    // call builds on the first, and both providers end up in one save.
    settings = settings.copyWithProvider(QStringLiteral("openai"), ProviderConfig(true, QStringLiteral("sk-openai"), std::nullopt));
    settings = settings.copyWithProvider(QStringLiteral("vovovuz"), ProviderConfig(true, QStringLiteral("vz-key"), std::nullopt));
    awaitStore(repository->saveModelProviderSettings(settings));
    // A stored choice of the service that is switched off, so the load has a voice setting to
    // repair as well as a provider.
    store(QStringLiteral("tts_service_type_low_data"), QStringLiteral("vovovuz"));

    // Opening the screen is the whole action: the checks that follow look at what its load did.
    SettingsScreenState &s = openScreen();
    EXPECT_EQ(s.ttsServiceTypeLowData(), QStringLiteral("system"));
    EXPECT_EQ(stored(QStringLiteral("tts_service_type_low_data")), QStringLiteral("system"));

    // What the keychain holds now, read afresh.
    const ProviderSettings after = awaitStore(
        ProviderSettingsRepository(std::static_pointer_cast<KeyValueStorage>(keychain)).loadModelProviderSettings(true));
    // The optional is compared with an explicit false, so a provider with no value at all would
    // fail here.
    EXPECT_EQ(after.configFor(QStringLiteral("vovovuz")).enabled(), std::optional<bool>(false));
    EXPECT_EQ(after.configFor(QStringLiteral("vovovuz")).apiKey(), QStringLiteral("vz-key"));
    EXPECT_EQ(after.configFor(QStringLiteral("openai")).apiKey(), QStringLiteral("sk-openai"));
    // The other provider is unchanged in both fields. Writing back only the provider that changed
    // would lose it.
    EXPECT_EQ(after.configFor(QStringLiteral("openai")).enabled(), std::optional<bool>(true));
}

// Three ids with three reasons to be refused: already chosen, dark while dark themes are hidden,
// and unknown. Even the current theme must not be written, since that would turn a default into a
// stored choice.
TEST_F(SettingsControls, ChoosingTheCurrentThemeOrAnUnofferedOneWritesNothing)
{
    SettingsScreenState &s = openScreen();
    QSignalSpy changes(&s, &SettingsScreenState::settingsChanged);
    s.chooseTheme(QStringLiteral("light-blue"));
    s.chooseTheme(QStringLiteral("dark-graphite"));
    s.chooseTheme(QStringLiteral("no-such-theme"));
    EXPECT_EQ(changes.count(), 0);
    // Still nothing stored, although the theme in use was chosen once by hand.
    EXPECT_EQ(stored(QStringLiteral("app_theme")), std::nullopt);
    EXPECT_EQ(container->read(appThemeIdProvider), QStringLiteral("light-blue"));
}

// A change is not rolled back when it cannot be saved. The screen and the registry keep the new
// value until the application ends, and the failure is only logged.
TEST_F(SettingsControls, AFailedWriteKeepsTheNewValueWhileTheApplicationRuns)
{
    SettingsScreenState &s = openScreen();
    // After openScreen, because the load itself writes and would otherwise fail before the control
    // is used.
    ASSERT_NO_FATAL_FAILURE(blockSettingsWrites());
    LogCapture log;
    s.setShowModelNames(false);
    // Lets the failing write come to its end first. Checked straight away, the values would be
    // right even if the failure undid them later.
    settleWrites();
    EXPECT_FALSE(s.showModelNames());
    EXPECT_FALSE(container->read(showModelNamesProvider));
    EXPECT_TRUE(runUntil([&] { return log.contains(QStringLiteral("[Settings] Saving show_model_names failed (non-fatal)")); }))
        << log.joined().toStdString();
}

// ---- Navigation ----------------------------------------------------------------------------------------

TEST(SettingsNavigation, BackGoesOneLevelUp)
{
    using S = SettingsSection;
    // One section and where its back button leads. The ordinary sections lead to the overview, the
    // pages below them to the section they were opened from.
    struct Case {
        S from;
        // Where the gateways page was opened from. It decides the target only for that page: with
        // the overview here back leads to the overview, with the user binding page to that page.
        S gatewaysReturn;
        S expected;
        // A sub-section draws its own page, without a title in the frame.
        bool sub;
    };
    const Case cases[] = {
        {S::userManagement, S::userManagement, S::overview, false},
        {S::cloudSync, S::userManagement, S::overview, false},
        {S::workspaceSettings, S::userManagement, S::overview, false},
        {S::providerSettings, S::userManagement, S::overview, false},
        {S::languageSettings, S::userManagement, S::overview, false},
        {S::voiceSettings, S::userManagement, S::overview, false},
        {S::aiSettings, S::userManagement, S::overview, false},
        {S::appearanceSettings, S::userManagement, S::overview, false},
        {S::interactionSettings, S::userManagement, S::overview, false},
        {S::storageSettings, S::userManagement, S::overview, false},
        {S::appUpdates, S::userManagement, S::overview, false},
        {S::developer, S::userManagement, S::overview, false},
        {S::providerConfig, S::userManagement, S::providerSettings, true},
        {S::localLlmModels, S::userManagement, S::providerSettings, true},
        {S::customApiModels, S::userManagement, S::providerSettings, true},
        {S::openClawGateways, S::overview, S::overview, true},
        {S::openClawGateways, S::openClawUserBinding, S::openClawUserBinding, true},
        {S::openClawUserBinding, S::overview, S::userManagement, true},
        {S::ttsVoiceSelection, S::userManagement, S::voiceSettings, true},
        {S::whisperModels, S::userManagement, S::voiceSettings, true},
        {S::sstModelSelection, S::userManagement, S::voiceSettings, true},
        {S::chatPrompts, S::userManagement, S::aiSettings, true},
        {S::voicePrompts, S::userManagement, S::aiSettings, true},
        {S::signIn, S::overview, S::userManagement, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(settingsSectionName(c.from).toStdString());
        EXPECT_EQ(settingsBackTarget(c.from, c.gatewaysReturn), c.expected);
        EXPECT_EQ(isSettingsSubSection(c.from), c.sub);
        // The names are used to open sections from text, so turning a section into its name and
        // back has to give the same section.
        EXPECT_EQ(settingsSectionFromName(settingsSectionName(c.from)), c.from);
        // A title key exists exactly for the sections whose title the frame draws. One on a page
        // that draws its own would show two titles.
        EXPECT_EQ(settingsSectionTitleKey(c.from).isEmpty(), c.sub);
    }
    // The names have to match exactly; the capital letter is enough to make this one unknown.
    EXPECT_EQ(settingsSectionFromName(QStringLiteral("Overview")), std::nullopt);
}

// One screen is used from start to end, so each block depends on the section the block before it
// left open.
TEST_F(SettingsControls, TheOverviewListsTheBuiltSectionsAndTheCloseButtonGoesBackOneLevel)
{
    SettingsScreenState &s = openScreen();
    // Puts id and title into one string, so a single comparison covers the entries, their titles
    // and their order.
    const auto ids = [](const QVariantList &entries) {
        QStringList out;
        for (const QVariant &e : entries)
            out << e.toMap()[QStringLiteral("id")].toString() + "=" + e.toMap()[QStringLiteral("title")].toString();
        return out;
    };
    const QStringList primary{"userManagement=Users", "workspaceSettings=Workspaces", "providerSettings=AI Providers",
                              "languageSettings=Language Settings", "voiceSettings=Voice Settings",
                              "aiSettings=AI Settings",
                              "appearanceSettings=Appearance", "interactionSettings=Interaction",
                              "storageSettings=Storage"};
    EXPECT_EQ(ids(s.primaryEntries()), primary);
    EXPECT_EQ(ids(s.secondaryEntries()), (QStringList{"privacyPolicy=Privacy Policy", "termsOfService=Terms of Service"}));
    // The cloud switch adds the cloud sync section after the users; the OpenClaw switch adds
    // the gateways page after the providers.
    awaitStore(container->notifier(enableCloudProvider)->setEnabled(true));
    QStringList withCloud = primary;
    // Position 1 comes right after the users.
    withCloud.insert(1, QStringLiteral("cloudSync=Cloud Sync and Encryption"));
    EXPECT_EQ(ids(s.primaryEntries()), withCloud);
    awaitStore(container->notifier(enableOpenClawProvider)->setEnabled(true));
    QStringList withGateways = withCloud;
    // Position 4 counts the cloud entry too: users 0, cloud 1, workspaces 2, providers 3, gateways
    // 4. With the cloud switched off the same place would be 3.
    withGateways.insert(4, QStringLiteral("openClawGateways=OpenClaw Gateways"));
    EXPECT_EQ(ids(s.primaryEntries()), withGateways);
    s.activateEntry(QStringLiteral("cloudSync"));
    EXPECT_EQ(s.pageSource(), QStringLiteral("CloudSyncSettingsSection.qml"));
    // Without the switch the place shows the overview's entries under its own title.
    awaitStore(container->notifier(enableCloudProvider)->setEnabled(false));
    EXPECT_EQ(s.pageSource(), QStringLiteral("SettingsOverviewSection.qml"));
    EXPECT_EQ(s.title(), QStringLiteral("Cloud Sync and Encryption"));
    // Leaves the cloud section, whose switch is now off, so that the checks below start from the
    // overview.
    s.back();
    awaitStore(container->notifier(enableOpenClawProvider)->setEnabled(false));
    EXPECT_EQ(ids(s.primaryEntries()), primary);

    EXPECT_TRUE(s.isOverview());
    EXPECT_EQ(s.title(), QStringLiteral("Settings"));
    EXPECT_TRUE(s.showsFooter());
    QSignalSpy close(&s, &SettingsScreenState::closeRequested);
    // On the overview the answer is true: the caller may close. The request emits no
    // closeRequested itself, as the count of 0 further down includes this call.
    EXPECT_TRUE(s.requestDismiss());

    s.activateEntry(QStringLiteral("interactionSettings"));
    EXPECT_EQ(s.currentSection(), SettingsSection::interactionSettings);
    EXPECT_EQ(s.title(), QStringLiteral("Interaction"));
    EXPECT_EQ(s.pageSource(), QStringLiteral("InteractionSettingsSection.qml"));
    EXPECT_FALSE(s.showsFooter());
    // A dismiss request on a section goes back instead of closing.
    EXPECT_FALSE(s.requestDismiss());
    EXPECT_TRUE(s.isOverview());
    s.activateEntry(QStringLiteral("aiSettings"));
    s.back();
    EXPECT_TRUE(s.isOverview());
    // Neither the two dismiss requests nor the way back from a section has asked for closing. Only
    // back on the overview does.
    EXPECT_EQ(close.count(), 0);
    s.back();
    EXPECT_EQ(close.count(), 1);

    // An unknown name opens nothing.
    EXPECT_FALSE(s.openSection(QStringLiteral("nonsense")));
    EXPECT_TRUE(s.isOverview());
    // The developer and app update sections have a view but no entry: only their name opens them.
    for (const char *hidden : {"developer", "appUpdates"}) {
        // openSection tells whether the name was accepted, while activateEntry, used above, gives
        // no such answer to check.
        EXPECT_TRUE(s.openSection(QString::fromLatin1(hidden)));
        EXPECT_FALSE(s.showsFooter());
        s.back();
        EXPECT_TRUE(s.isOverview());
    }
    EXPECT_EQ(s.pageSource(), QStringLiteral("SettingsOverviewSection.qml"));

    // These two entries do not open a section. They ask for a web page, and the fixture collects
    // the addresses in opened in the order of the calls.
    s.activateEntry(QStringLiteral("privacyPolicy"));
    s.activateEntry(QStringLiteral("termsOfService"));
    EXPECT_EQ(opened, (QStringList{EnvironmentConfig::baseDomain() + "/privacy.html",
                                   EnvironmentConfig::baseDomain() + "/terms.html"}));
}

// The texts are read again from the same screen after each change, so they have to follow the
// registry without a new screen.
TEST_F(SettingsControls, TheTextsFollowTheInterfaceLanguage)
{
    SettingsScreenState &s = openScreen();
    QSignalSpy language(&s, &SettingsScreenState::languageChanged);
    container->setState(localeProvider, QStringLiteral("de"));
    // Checked without a wait: the signal comes during setState. It is an ASSERT, as the German
    // texts below make no sense without it.
    ASSERT_EQ(language.count(), 1);
    EXPECT_EQ(s.language(), QStringLiteral("de"));
    EXPECT_EQ(s.title(), QStringLiteral("Einstellungen"));
    EXPECT_EQ(s.texts()[QStringLiteral("fontSize")].toString(), i18n::tr(QStringLiteral("fontSize"), QStringLiteral("de")));
    // The label for size 0 is a translated word, while other sizes are shown as signed numbers.
    EXPECT_EQ(s.fontSizeLabelFor(0), i18n::tr(QStringLiteral("defaultLabel"), QStringLiteral("de")));
    // The alternate interface language wins while it is on.
    container->setState(alternateLanguageProvider, QStringLiteral("ar"));
    // The alternate language is set first with its switch still off, and turning the switch on
    // then brings Arabic in over the German interface setting.
    container->setState(enableAlternateInterfaceProvider, true);
    EXPECT_EQ(s.language(), QStringLiteral("ar"));
    // The direction is a registry entry of its own and is set directly here, as no picker is
    // involved that would derive it from the language.
    container->setState(useRtlProvider, true);
    EXPECT_TRUE(s.rightToLeft());
}

// The version is the main text and the build number the hidden one. Without a build there is
// nothing to switch to, so toggling leaves the version; without a version the footer stays empty
// even if a build is known.
TEST_F(SettingsControls, TheFooterShowsTheVersionAndADoubleTapTheBuild)
{
    struct Case {
        QString version;
        QString build;
        QString shown;
        // Whether the footer reacts to a double tap at all.
        bool toggles;
        QString afterToggle;
    };
    const Case cases[] = {
        {"2.3.0", "41", "Version 2.3.0", true, "Build 41"},
        {"2.3.0", "", "Version 2.3.0", false, "Version 2.3.0"},
        {"", "41", "", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version.toStdString() + "/" + c.build.toStdString());
        // Version and build are fields of the fixture and have to be set before the screen is
        // opened.
        version = c.version;
        buildNumber = c.build;
        SettingsScreenState &s = openScreen();
        EXPECT_EQ(s.footerText(), c.shown);
        EXPECT_EQ(s.footerToggles(), c.toggles);
        s.toggleFooter();
        EXPECT_EQ(s.footerText(), c.afterToggle);
        // A second toggle has to bring the first text back, also in the cases where toggling does
        // nothing.
        s.toggleFooter();
        EXPECT_EQ(s.footerText(), c.shown);
    }
}

// Needs neither a container nor stores, so the state is built on a null container. The blue and
// the green count as dark enough for a light icon; the yellow and white need a dark one.
TEST(SettingsBadge, IconIsDarkOnlyOverALightAccent)
{
    SettingsScreenState s(nullptr, {});
    EXPECT_FALSE(s.badgeIconDark(QColor("#007AFF")));
    EXPECT_FALSE(s.badgeIconDark(QColor("#2F8F5B")));
    EXPECT_TRUE(s.badgeIconDark(QColor("#FFD60A")));
    EXPECT_TRUE(s.badgeIconDark(QColor("#FFFFFF")));
}

// open gives false both with no presenter and with one that lacks the method, and neither case may
// leave the launcher marked as open. The first check relies on no earlier test having left a
// presenter behind.
TEST(SettingsSheetLauncherTest, WithoutAPresenterThatCanShowTheSheetNothingOpens)
{
    SettingsSheetLauncher &launcher = SettingsSheetLauncher::instance();
    EXPECT_FALSE(launcher.open());
    QObject notAPresenter; // has no openSettings()
    launcher.setPresenter(&notAPresenter);
    EXPECT_FALSE(launcher.open());
    EXPECT_FALSE(launcher.isOpen());
    // The launcher outlives this test while the object is local, so it has to be taken out again
    // or the launcher would keep a pointer to a destroyed object.
    launcher.clearPresenter(&notAPresenter);
    EXPECT_FALSE(launcher.hasPresenter());
}

} // namespace
