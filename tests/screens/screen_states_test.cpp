// The state classes behind the start-up screens: menus, hooks, the about dialog, the
// first-launch dialog over a real data directory service, the root app and the auth gate.

#include "support/await.h"
#include "support/test_environment.h"

#include "screens/about_dialog_state.h"
#include "screens/auth_gate.h"
#include "screens/desktop_menu.h"
#include "screens/first_launch_setup_state.h"
#include "screens/root_app_state.h"
#include "screens/screen_hooks.h"
#include "storage/data_directory_service.h"
#include "services/cloud/hosted_auth_client.h"
#include "services/cloud/sync_service.h"
#include "storage/shared_preferences_storage.h"
#include "theme/theme_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

// Builds an entry with a label and an action that does nothing, which is enough for the grouping
// test, since it compares labels.
DesktopMenuItem item(const char *label)
{
    return DesktopMenuItem{QString::fromLatin1(label), [] {}, false, std::nullopt, {}};
}

// Reduces a group to its labels, in order, so that a group can be compared with a plain
// QStringList.
QStringList labels(const QList<DesktopMenuItem> &group)
{
    QStringList out;
    for (const DesktopMenuItem &i : group)
        out << i.label;
    return out;
}

TEST(DesktopMenus, SeparatorsSplitItemsIntoNonEmptyGroups)
{
    const DesktopMenuItem sep = DesktopMenuItem::separator();
    // Leading, doubled and trailing separators are all in this one list. Splitting at each
    // separator would give five pieces, three of them empty; only the pieces holding A and B may
    // remain.
    const auto groups = menuItemGroups({sep, item("A"), sep, sep, item("B"), sep});
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(labels(groups[0]), QStringList{"A"});
    EXPECT_EQ(labels(groups[1]), QStringList{"B"});
    // Separators alone give no group at all, while a list without separators stays together as one
    // group.
    EXPECT_TRUE(menuItemGroups({sep, sep}).isEmpty());
    EXPECT_EQ(menuItemGroups({item("A"), item("B")}).size(), 1);
}

// Flattens the nested QVariant form into one list of lines: a bracketed title for each menu, then
// one line per group with its items joined by a bar. A change of grouping, order, label or
// shortcut therefore shows up in a single comparison.
TEST(DesktopMenus, TheApplicationsMenusLabelsShortcutsAndActions)
{
    // The actions capture this list by reference, so it is declared ahead of the menu bar and
    // outlives it.
    QStringList done;
    AppMenuActions actions;
    actions.showAbout = [&] { done << "about"; };
    actions.checkForUpdates = [&] { done << "updates"; };
    actions.openSettings = [&] { done << "settings"; };
    actions.quit = [&] { done << "quit"; };
    DesktopMenuBar bar;
    bar.setMenus(appMenus(actions));

    const QVariantList menus = bar.menus();
    // Stops the test here if the count is wrong, because menus[0] is indexed further down.
    ASSERT_EQ(menus.size(), 2);
    QStringList seen;
    for (const QVariant &m : menus) {
        const QVariantMap menu = m.toMap();
        seen << QStringLiteral("[%1]").arg(menu[QStringLiteral("label")].toString());
        for (const QVariant &g : menu[QStringLiteral("groups")].toList()) {
            QStringList group;
            for (const QVariant &i : g.toList()) {
                const QVariantMap it = i.toMap();
                const QString shortcut = it[QStringLiteral("shortcut")].toString();
                // The shortcut is appended only when there is one, so an item without it leaves no
                // trailing space in the expected text.
                group << it[QStringLiteral("label")].toString() + (shortcut.isEmpty() ? QString() : QStringLiteral(" ") + shortcut);
            }
            seen << group.join(QStringLiteral(" | "));
        }
    }
    EXPECT_EQ(seen, (QStringList{"[Zolvi AI]", "About Zolvi AI", "Check for Updates...", "Settings Ctrl+,", "Quit Zolvi AI Ctrl+Q",
                                 "[File]", "New Conversation Ctrl+J | New Note Ctrl+N"}));

    // Every item of the first menu reaches its action.
    for (const QVariant &g : menus[0].toMap()[QStringLiteral("groups")].toList())
        EXPECT_TRUE(bar.trigger(g.toList().first().toMap()[QStringLiteral("id")].toString()));
    // Triggering the first item of a group covers the whole first menu, since the list above shows
    // one item in each of its four groups.
    EXPECT_EQ(done, (QStringList{"about", "updates", "settings", "quit"}));
    EXPECT_FALSE(bar.trigger(QStringLiteral("0/1"))); // a separator
    // There is no menu 7, and "junk" lacks the number/number form. Both must be answered with
    // false, without running an action or indexing out of range.
    EXPECT_FALSE(bar.trigger(QStringLiteral("7/0")));
    EXPECT_FALSE(bar.trigger(QStringLiteral("junk")));
}

TEST(ScreenHooks, OnlyTheOwnerClearsAndNothingRunsWhenUnset)
{
    // Taken by reference from an accessor, so the check below relies on nothing having left an
    // action set on this hook earlier.
    ScreenHook &hook = newConversationHook();
    int runs = 0;
    EXPECT_FALSE(hook.call());
    {
        QObject screen;
        QObject other;
        hook.set(&screen, [&] { ++runs; });
        // A clear from an object that did not set the action is ignored. Otherwise a screen going
        // away could remove the action of the screen that had replaced it.
        hook.clear(&other);
        EXPECT_TRUE(hook.call());
        EXPECT_EQ(runs, 1);
        hook.clear(&screen);
        EXPECT_FALSE(hook.call());
        // Set again and deliberately not cleared: leaving the scope destroys the owner, and that
        // alone must disable the hook. The count stays at 1 afterwards.
        hook.set(&screen, [&] { ++runs; });
    }
    // The screen is gone: its action is not called any more.
    EXPECT_FALSE(hook.call());
    EXPECT_EQ(runs, 1);
}

TEST(AboutDialog, PillTextAndDoubleTap)
{
    {
        LogCapture log;
        // The exception from the package lookup must not escape to the caller; it ends up in the
        // log and the pill keeps its loading text.
        AboutDialogState unavailable([]() -> platform::PackageInfo { throw std::runtime_error("no package info"); });
        EXPECT_EQ(unavailable.pillText(), QStringLiteral("Loading..."));
        // Without package info there is no build number to switch to, so toggling must leave the
        // text alone.
        unavailable.toggleBuild();
        EXPECT_EQ(unavailable.pillText(), QStringLiteral("Loading..."));
        EXPECT_FALSE(unavailable.canToggle());
        EXPECT_TRUE(log.contains(QStringLiteral("Failed to get package info: no package info")));
        EXPECT_TRUE(log.contains(QStringLiteral("[AboutDialog] Building dialog")));
    }
    AboutDialogState about([] { return platform::PackageInfo{QStringLiteral("1.4.0"), QStringLiteral("57")}; });
    // Collects the text before, between and after two toggles, which shows that the second toggle
    // returns to the version.
    QStringList shown{about.pillText()};
    about.toggleBuild();
    shown << about.pillText();
    about.toggleBuild();
    shown << about.pillText();
    EXPECT_EQ(shown, (QStringList{"Version 1.4.0", "Build 57", "Version 1.4.0"}));

    // With an empty build number the toggle has nothing to show, so the pill stays on the version
    // instead of reading "Build" with no number.
    AboutDialogState noBuild([] { return platform::PackageInfo{QStringLiteral("1.4.0"), QString()}; });
    noBuild.toggleBuild();
    EXPECT_EQ(noBuild.pillText(), QStringLiteral("Version 1.4.0"));
}

// ---- First-launch dialog ---------------------------------------------------------------------------

class FirstLaunchTest : public ::testing::Test {
protected:
    // The preferences come first because the service is created over them. Creation is
    // asynchronous and is awaited here, so the tests start with a finished service, and they keep
    // the preferences to look at what was really stored.
    void SetUp() override
    {
        prefs = std::make_shared<SharedPreferencesStorage>(testHome() + QStringLiteral("/prefs/defaults.ini"));
        service = await(DataDirectoryService::create(prefs));
    }

    std::shared_ptr<SharedPreferencesStorage> prefs;
    std::shared_ptr<DataDirectoryService> service;
};

TEST_F(FirstLaunchTest, OfferedOnlyUntilSetupIsConfirmed)
{
    // A try block is used because the message itself is compared. If nothing is thrown,
    // ADD_FAILURE reports it, since control would otherwise pass silently on to the next check.
    try {
        FirstLaunchSetupState::isNeeded(nullptr);
        ADD_FAILURE() << "no error without the service";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Bad state: DataDirectoryService not initialized. Call initialize() first.");
    }
    EXPECT_TRUE(FirstLaunchSetupState::isNeeded(service));

    // Nothing is picked in this test, so the confirmation accepts the default folder that the
    // dialog offers at first.
    FirstLaunchSetupState state(service, QStringLiteral("en"));
    EXPECT_EQ(state.selectedPath(), *service->defaultDirectory());
    EXPECT_FALSE(state.isCustom());
    EXPECT_TRUE(await(state.confirmSetup()));
    EXPECT_FALSE(FirstLaunchSetupState::isNeeded(service));
    // The default kept: nothing but the completion mark.
    EXPECT_EQ(service->customDirectory(), std::nullopt);
    // Reads the mark from the preferences directly, which shows that it was stored and is not just
    // remembered by the service.
    EXPECT_EQ(await(prefs->read(QStringLiteral("storage_setup_complete"))), QStringLiteral("true"));
}

TEST_F(FirstLaunchTest, PickingResettingAndConfirmingAFolder)
{
    FirstLaunchSetupState state(service, QStringLiteral("en"));
    QSignalSpy errors(&state, &FirstLaunchSetupState::errorShown);
    QSignalSpy finished(&state, &FirstLaunchSetupState::finished);
    const QString home = testHome();

    // A folder that cannot be created: refused, the selection stays.
    QFile blocker(home + QStringLiteral("/file"));
    // Creates a regular file, so that "file/sub" below cannot be made: a file can have no
    // subfolder.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    await(state.pickDirectory(home + QStringLiteral("/file/sub")));
    ASSERT_EQ(errors.size(), 1);
    // takeFirst also empties the spy, so the check at the end of the test covers the steps after
    // this refusal.
    EXPECT_EQ(errors.takeFirst().first().toString(),
              QStringLiteral("Directory is not writable. Please choose another location."));
    EXPECT_FALSE(state.isCustom());
    EXPECT_EQ(state.selectedPath(), *service->defaultDirectory());

    // A good one, then reset: confirm writes no custom folder.
    const QString chosen = home + QStringLiteral("/Chosen Data");
    // This entry point takes a URL and gives nothing to await here, so the test runs the event
    // loop until the folder has been accepted.
    state.directoryPicked(QUrl::fromLocalFile(chosen));
    ASSERT_TRUE(runUntil([&] { return state.isCustom(); }));
    EXPECT_EQ(state.selectedPath(), chosen);
    state.resetToDefault();
    EXPECT_FALSE(state.isCustom());
    EXPECT_EQ(state.selectedPath(), *service->defaultDirectory());

    // Picked and confirmed: the folder becomes the data directory.
    await(state.pickDirectory(chosen));
    EXPECT_TRUE(await(state.confirmSetup()));
    EXPECT_EQ(service->customDirectory(), chosen);
    EXPECT_EQ(service->dataDirectory(), chosen);
    EXPECT_FALSE(service->isFirstLaunch());
    // Picking and resetting do not end the dialog; the one successful confirmation emits the
    // signal once.
    EXPECT_EQ(finished.size(), 2 - 1);
    EXPECT_TRUE(errors.isEmpty());
}

// The picker opens in the data folder shown, not in the working folder: the default one, or
// its nearest existing parent before it has been made.
TEST_F(FirstLaunchTest, ThePickerOpensAtTheShownFolder)
{
    FirstLaunchSetupState state(service, QStringLiteral("en"));
    const QString shown = *service->defaultDirectory();
    // Removes the default folder first, so that the picker has to fall back to a parent whether or
    // not the folder had been made before.
    QDir(shown).removeRecursively();
    QString parent = QFileInfo(shown).path();
    // Climbs until a folder exists. The walk ends at the root at the latest.
    while (!QFileInfo(parent).isDir())
        parent = QFileInfo(parent).path();
    EXPECT_EQ(state.pickerFolder(), QUrl::fromLocalFile(parent));
    ASSERT_TRUE(QDir().mkpath(shown));
    // The same state object now answers with the folder itself, so the location has to be worked
    // out again at each call and not kept from the first one.
    EXPECT_EQ(state.pickerFolder(), QUrl::fromLocalFile(shown));

    const QString chosen = testHome() + QStringLiteral("/Chosen Data");
    await(state.pickDirectory(chosen));
    ASSERT_TRUE(state.isCustom());
    EXPECT_EQ(state.pickerFolder(), QUrl::fromLocalFile(chosen));
}

TEST_F(FirstLaunchTest, ConfirmDuringValidationTakesWhatIsShown)
{
    FirstLaunchSetupState state(service, QStringLiteral("en"));
    // Get Started is pressed the moment the picked folder starts being checked.
    std::optional<QCoro::Task<bool>> confirming;
    // The handler runs inside pickDirectory, at the first change signal that reports validation,
    // so the confirmation starts before the new folder is accepted. The second condition keeps
    // later signals from starting another confirmation over the stored task.
    QObject::connect(&state, &FirstLaunchSetupState::changed, &state, [&] {
        if (state.isValidating() && !confirming)
            confirming.emplace(state.confirmSetup());
    });
    await(state.pickDirectory(testHome() + QStringLiteral("/Later")));
    ASSERT_TRUE(confirming.has_value());
    // The task is moved out of the optional to be awaited, after the pick itself has finished.
    EXPECT_TRUE(await(std::move(*confirming)));
    // The folder still being checked was not yet shown, so the default is what gets confirmed:
    // setup is complete, but no custom folder is stored.
    EXPECT_EQ(service->customDirectory(), std::nullopt);
    EXPECT_FALSE(service->isFirstLaunch());
}

TEST_F(FirstLaunchTest, ASaveErrorIsShownAndTheDialogStays)
{
    // The third argument is a step that runs while the choice is being saved. Throwing from it
    // makes the save fail without touching the disk.
    FirstLaunchSetupState state(service, QStringLiteral("en"), []() -> QCoro::Task<> {
        throw std::runtime_error("catalogue folder busy");
    });
    QSignalSpy errors(&state, &FirstLaunchSetupState::errorShown);
    QSignalSpy finished(&state, &FirstLaunchSetupState::finished);
    await(state.pickDirectory(testHome() + QStringLiteral("/Elsewhere")));
    // The failure comes back as false together with one errorShown signal, not as an exception
    // from the awaited task.
    EXPECT_FALSE(await(state.confirmSetup()));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().first().toString(), QStringLiteral("Error saving settings: catalogue folder busy"));
    EXPECT_TRUE(finished.isEmpty());
    // Failed before the completion mark: setup stays incomplete.
    EXPECT_TRUE(service->isFirstLaunch());
    // Errors of the picker arrive through the same signal with a text of their own. last() is
    // needed because the save error is still first in the spy.
    state.pickerFailed(QStringLiteral("portal gone"));
    EXPECT_EQ(errors.last().first().toString(), QStringLiteral("Error selecting directory: portal gone"));
}

// ---- Root app ---------------------------------------------------------------------------------------

TEST(RootApp, LanguageDirectionAndTheme)
{
    // One row holds the three language settings that go in and the application locale and title
    // expected out. An empty appLocale stands for following the system language.
    struct Case {
        const char *name;
        QString locale;
        bool alternateInterface;
        QString alternateLanguage;
        QString appLocale;
        QString title;
    };
    // The first row has "fa" as alternate language but the alternate interface off, so "de" stays
    // in force; the third row differs in the switch alone and gives "fa". "zh_TW" comes out as the
    // script form "zh-Hant", and "system" turns into an empty locale from either setting.
    const QList<Case> cases = {
        {"German", QStringLiteral("de"), false, QStringLiteral("fa"), QStringLiteral("de"), QStringLiteral("Zolvi AI")},
        {"alternate follows the system", QStringLiteral("de"), true, QStringLiteral("system"), QString(), QStringLiteral("Zolvi AI")},
        {"alternate Persian", QStringLiteral("de"), true, QStringLiteral("fa"), QStringLiteral("fa"), QStringLiteral("Zolvi AI")},
        {"Taiwan", QStringLiteral("zh_TW"), false, QStringLiteral("system"), QStringLiteral("zh-Hant"), QStringLiteral("Zolvi AI")},
        {"system", QStringLiteral("system"), false, QStringLiteral("system"), QString(), QStringLiteral("Zolvi AI")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row, so that no setting carries over from the row before.
        RootAppState root(std::make_shared<ui::ThemeLoader>());
        root.setLocale(c.locale);
        root.setAlternateLanguage(c.alternateLanguage);
        root.setEnableAlternateInterface(c.alternateInterface);
        EXPECT_EQ(root.appLocale(), c.appLocale);
        EXPECT_EQ(root.title(), c.title);
    }
    RootAppState root(std::make_shared<ui::ThemeLoader>());
    EXPECT_FALSE(root.animationsEnabled()); // this build turns animations off by default
    EXPECT_EQ(root.themeId(), QStringLiteral("light-blue"));
    root.setAppThemeId(QStringLiteral("light-sage"));
    EXPECT_EQ(root.themeId(), QStringLiteral("light-sage"));
    // An id the loader does not know falls back to the default theme instead of failing or keeping
    // "light-sage".
    root.setAppThemeId(QStringLiteral("no-such-theme"));
    EXPECT_EQ(root.themeId(), QStringLiteral("light-blue"));
    LogCapture log;
    // Attached after the theme changes, so the count covers only the three calls below.
    QSignalSpy changed(&root, &RootAppState::changed);
    root.setLocale(QStringLiteral("ar"));
    root.setUseRtl(true);
    root.setUseRtl(true); // no change, no rebuild
    EXPECT_EQ(changed.size(), 2);
    EXPECT_TRUE(root.useRtl());
    // The log names the theme id as it was set, not the "light-blue" it resolves to.
    // disableAnimations is the reverse of animationsEnabled, which was false above.
    EXPECT_EQ(log.lines().last(), QStringLiteral("[MyApp] Building with useRtl=true, effectiveLocale=ar, appLocale=ar, "
                                                 "appTextDirection=rtl, disableAnimations=true, theme=no-such-theme"));
}

// ---- Auth gate --------------------------------------------------------------------------------------

// A hosted-auth client whose session the test moves; events go through the real stream.
class ScriptedAuthClient : public HostedAuthClient {
public:
    std::optional<HostedSession> currentSession() const override { return session; }
    QCoro::Task<> signOut() override
    {
        setSession(std::nullopt);
        co_return;
    }
    // The session is stored before the event is published, so a listener that reads
    // currentSession() while handling the event sees the new state. No user id means signed out.
    void setSession(std::optional<QString> userId)
    {
        session = userId ? std::optional<HostedSession>(HostedSession{QStringLiteral("token"), {*userId, {}}}) : std::nullopt;
        publish({userId ? QStringLiteral("signedIn") : QStringLiteral("signedOut"), session});
    }
    std::optional<HostedSession> session;
};

class CountingSync : public SyncService {
public:
    SyncState state() const override { return {}; }
    QCoro::Task<> initialize() override
    {
        // Counted before the possible throw, so a failed start still shows up as an attempt.
        ++starts;
        if (fail)
            throw std::runtime_error("sync endpoint down");
        co_return;
    }
    int starts = 0;
    bool fail = false;
};

TEST(AuthGateTest, StartsSyncOncePerSignInAndOffersTheDialogOnce)
{
    auto client = std::make_shared<ScriptedAuthClient>();
    client->setSession(QStringLiteral("u1")); // signed in at launch; the stream will replay it
    auto sync = std::make_shared<CountingSync>();
    int checks = 0;
    LogCapture log;
    // The second argument supplies the sync service, and the third answers whether the
    // first-launch dialog is needed. Counting its calls shows how often the gate asks.
    AuthGate gate(client, [sync] { return sync; }, [&] {
        ++checks;
        return true;
    });
    QSignalSpy offered(&gate, &AuthGate::firstLaunchDialogRequested);
    // The existing session starts sync during construction, before the event loop has run.
    EXPECT_EQ(sync->starts, 1);
    processEvents(); // the replayed state
    // The replayed event names the user already being served, so it must not start sync a second
    // time.
    EXPECT_EQ(sync->starts, 1);
    EXPECT_EQ(gate.lastUserId(), QStringLiteral("u1"));
    EXPECT_TRUE(log.contains(QStringLiteral("[AuthWrapper] Initializing services for user: u1")));

    await(client->signOut());
    EXPECT_EQ(gate.lastUserId(), std::nullopt);
    // Signing out cleared the remembered user, so the same id counts as a new sign-in: 1 start
    // becomes 2, and the switch to "u2" makes it 3.
    client->setSession(QStringLiteral("u1")); // the same user again
    EXPECT_EQ(sync->starts, 2);
    client->setSession(QStringLiteral("u2"));
    EXPECT_EQ(sync->starts, 3);

    sync->fail = true;
    client->setSession(QStringLiteral("u3"));
    EXPECT_TRUE(log.contains(QStringLiteral("[AuthWrapper] Error initializing sync service: sync endpoint down")));
    // A failed start is logged and the user is still remembered, so the error does not undo the
    // sign-in.
    EXPECT_EQ(gate.lastUserId(), QStringLiteral("u3"));

    gate.afterFirstFrame();
    // The repeated call does nothing: one check and one offer in total.
    gate.afterFirstFrame();
    EXPECT_EQ(offered.size(), 1);
    EXPECT_EQ(checks, 1);
}

TEST(AuthGateTest, ASignInThatClearsAStaleSessionOfTheSameUserStartsSyncAgain)
{
    auto client = std::make_shared<ScriptedAuthClient>();
    client->setSession(QStringLiteral("u1"));
    auto sync = std::make_shared<CountingSync>();
    AuthGate gate(client, [sync] { return sync; });
    processEvents();
    EXPECT_EQ(sync->starts, 1);
    {
        // The e-mail sign-in holds the events while it clears the stale session and signs in.
        const auto hold = client->holdEvents();
        // Neither event reaches the gate while the hold is alive, which is why the count is still
        // 1 at the end of this block.
        await(client->signOut());
        client->setSession(QStringLiteral("u1"));
        EXPECT_EQ(sync->starts, 1);
    }
    // Releasing the hold delivers the sign-out as well as the sign-in. If the gate saw just the
    // final state, it would find "u1" unchanged and start nothing.
    EXPECT_EQ(sync->starts, 2);
    EXPECT_EQ(gate.lastUserId(), QStringLiteral("u1"));
}

TEST(AuthGateTest, WithoutAClientOrAfterSetupTheGateStillWorks)
{
    // No hosted-auth client: nothing to follow, the dialog is still offered.
    AuthGate lonely(nullptr, {}, [] { return true; });
    // A null client and an empty sync callback are both accepted, since the dialog check does not
    // depend on a session.
    QSignalSpy offered(&lonely, &AuthGate::firstLaunchDialogRequested);
    lonely.afterFirstFrame();
    EXPECT_EQ(offered.size(), 1);

    // Storage already set up: no dialog. A failing check is logged, not thrown.
    AuthGate done(std::make_shared<SignedOutAuthClient>(), {}, [] { return false; });
    QSignalSpy none(&done, &AuthGate::firstLaunchDialogRequested);
    done.afterFirstFrame();
    EXPECT_TRUE(none.isEmpty());
    LogCapture log;
    AuthGate broken(nullptr, {}, []() -> bool { throw std::runtime_error("no service"); });
    // The exception from the check must stay inside the gate; reaching the next line already shows
    // that it did.
    broken.afterFirstFrame();
    EXPECT_TRUE(log.contains(QStringLiteral("[AuthWrapper] First-launch check failed: no service")));
}

} // namespace
