// The settings screen's users and cloud sync sections over a real store and the real keychain:
// the cards and what each control does to the local users, the cloud labels from the stored
// account mapping, the failures the snackbar shows, the sync status row and Sync Now.

#include "screens/settings/settings_test_support.h"
#include "support/stub_sync_service.h"

#include "i18n/tr.h"
#include "providers/settings_providers.h"
#include "providers/user_providers.h"
#include "screens/settings_users/cloud_sync_section_state.h"
#include "screens/settings_users/users_section_state.h"
#include "services/cloud/hosted_sign_in_service.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// A sync service whose state the test announces and whose passes it counts.
class CountingSyncService : public StubSyncService {
public:
    // Completes without suspending, so `passes` counts the calls and a caller is never held up
    // here.
    QCoro::Task<> syncNow() override
    {
        ++passes;
        co_return;
    }
    // The state is stored before the signal goes out, so a slot that reads it back from the
    // service sees the same value as the signal's argument.
    void announce(SyncState state)
    {
        current = state;
        Q_EMIT stateChanged(state);
    }
    int passes = 0;
};

// Runs the section state objects without any QML. A test creates the one it needs, through
// openUsers() or directly in `cloud`, and then compares what the section reports with what the
// store, the keychain and the screen hold.
class UsersSection : public SettingsScreenTest {
protected:
    // Calls StoreTest::SetUp() directly and does the remaining steps itself, because the keychain,
    // the asset and the override have to be in place before startApplication(). The cast changes
    // only the pointer type: the application gets the same object the tests call announce() on.
    void SetUp() override
    {
        StoreTest::SetUp();
        useRealKeychain();
        assets->insert(QStringLiteral("assets/providers.json"), readBundledAsset(QStringLiteral("assets/providers.json")));
        extraOverrides.push_back(syncServiceProvider.overrideWithValue(std::static_pointer_cast<SyncService>(sync)));
        startApplication();
        openScreen();
    }
    // Both sections hold a raw pointer to the screen, so they go before the base class takes the
    // screen down.
    void TearDown() override
    {
        users.reset();
        cloud.reset();
        SettingsScreenTest::TearDown();
    }

    SQLiteStorage &store() { return *container->read(storageProvider); }

    // The section over the stored account mapping; `signedIn` stands for the hosted session.
    UsersSectionState &openUsers()
    {
        UsersSectionLinks links;
        auto storage = container->read(storageProvider);
        links.linkedAccountOf = [storage](QString localUserId) -> QCoro::Task<std::optional<QString>> {
            // This lambda is a coroutine, and its captures live in the lambda object, not in the
            // coroutine's frame. The local copy keeps the storage alive across the co_await even
            // if the lambda object is destroyed meanwhile; the user id is taken by value for the
            // same reason.
            auto keep = storage;
            HostedSignInService::Dependencies deps;
            deps.storage = keep;
            HostedSignInService service(deps);
            std::optional<QString> id = co_await service.getLinkedSupabaseUid(localUserId);
            co_return id;
        };
        // Reads the member at each call, so a test can sign in or change the account after the
        // section exists. The tests then call refreshLinks() to have the cards recomputed.
        links.signedInUser = [this] { return signedIn; };
        users = std::make_unique<UsersSectionState>(screen.get(), links);
        // Loading runs through the event loop, so the list is awaited before a test looks at
        // cards. EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(runUntil([&] { return !users->isLoading() && !users->users().isEmpty(); }, kStoreTimeout));
        return *users;
    }

    // Looks a card up by the name shown, not the stored one, so the first user is found as "Main
    // User" although its stored name is blank. An unknown name gives an empty map, whose values
    // read as false or an empty string.
    QVariantMap card(const QString &displayName)
    {
        for (const QVariant &v : users->users()) {
            if (v.toMap()[QStringLiteral("displayName")].toString() == displayName)
                return v.toMap();
        }
        return {};
    }
    QStringList names()
    {
        QStringList out;
        for (const QVariant &v : users->users())
            out << v.toMap()[QStringLiteral("displayName")].toString();
        return out;
    }
    // Writes to the store behind the section's back and waits until the section has picked the
    // user up, so openUsers() must have been called before.
    User createUser(const QString &name)
    {
        const User user = awaitStore(store().createUser(name, QStringLiteral("standard")));
        EXPECT_TRUE(runUntil([&] { return names().contains(name); }, kStoreTimeout));
        return user;
    }
    // Adds one entry, hosted id to local user id, and keeps those already stored: after
    // "hosted-other" and then "hosted-main" the mapping holds both. A missing or non-object
    // setting starts as an empty object.
    void linkInStore(const QString &hostedId, const QString &localUserId)
    {
        OrderedJson mapping = OrderedJson::object();
        if (const auto stored = awaitStore(store().getSetting(QString::fromLatin1(HostedSignInService::kMappingKey)));
            stored && stored->is_object())
            mapping = *stored;
        mapping[hostedId.toStdString()] = localUserId.toStdString();
        awaitStore(store().setSetting(QString::fromLatin1(HostedSignInService::kMappingKey), mapping));
    }
    void setCloud(bool on) { awaitStore(container->notifier(enableCloudProvider)->setEnabled(on)); }

    std::shared_ptr<CountingSyncService> sync = std::make_shared<CountingSyncService>();
    // Empty means that nobody is signed in to a hosted account.
    std::optional<HostedUser> signedIn;
    std::unique_ptr<UsersSectionState> users;
    std::unique_ptr<CloudSyncSectionState> cloud;
};

TEST_F(UsersSection, DeleteNeedsASecondUserAndTheStoreRefusesTheCurrentOne)
{
    UsersSectionState &s = openUsers();
    EXPECT_EQ(names(), QStringList{"Main User"});
    EXPECT_FALSE(s.canDelete());

    createUser(QStringLiteral("Work"));
    EXPECT_TRUE(s.canDelete());
    const QString current = card(QStringLiteral("Main User"))[QStringLiteral("id")].toString();
    ASSERT_TRUE(card(QStringLiteral("Main User"))[QStringLiteral("isCurrent")].toBool());
    EXPECT_FALSE(card(QStringLiteral("Work"))[QStringLiteral("isCurrent")].toBool());

    QSignalSpy notes(&s, &UsersSectionState::notify);
    // The refusal does not reach the caller as an exception: the task ends normally and the
    // failure arrives as a notification, with "Error: " put before the exception's own text.
    awaitStore(s.deleteTask(current));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0][0].toString(), QStringLiteral("Error: Exception: Cannot delete active user. Switch to another user first."));
    EXPECT_EQ(store().getAllUsers().size(), 2);

    // The other one goes, with its key.
    const QString work = card(QStringLiteral("Work"))[QStringLiteral("id")].toString();
    // Shows that the key exists before the deletion; without this the later check for its absence
    // would prove nothing.
    ASSERT_TRUE(awaitStore(keychain->read(QStringLiteral("user_") + work + QStringLiteral("_encryption_mnemonic"))));
    awaitStore(s.deleteTask(work));
    EXPECT_TRUE(runUntil([&] { return names() == QStringList{"Main User"}; }, kStoreTimeout));
    EXPECT_FALSE(awaitStore(keychain->read(QStringLiteral("user_") + work + QStringLiteral("_encryption_mnemonic"))));
    // Still the one note from the refused deletion: a successful one is silent.
    EXPECT_EQ(notes.size(), 1);
}

TEST_F(UsersSection, NamesAreTrimmedAndBlankOrUnchangedOnesChangeNothing)
{
    UsersSectionState &s = openUsers();
    // A blank stored name shows the default name, and the rename field hints it.
    EXPECT_EQ(s.renameHint(QString()), QStringLiteral("Main User"));
    EXPECT_EQ(s.renameHint(QStringLiteral("Ann")), QStringLiteral("User Name"));
    EXPECT_EQ(card(QStringLiteral("Main User"))[QStringLiteral("name")].toString(), QString());

    // The name is blank after trimming, so no user is made and the store still holds one.
    awaitStore(s.createTask(QStringLiteral("   "), QStringLiteral("standard")));
    EXPECT_EQ(store().getAllUsers().size(), 1);
    awaitStore(s.createTask(QStringLiteral("  Work  "), QStringLiteral("openclaw")));
    ASSERT_TRUE(runUntil([&] { return names().contains(QStringLiteral("Work")); }, kStoreTimeout));
    const QVariantMap work = card(QStringLiteral("Work"));
    EXPECT_TRUE(work[QStringLiteral("isOpenClaw")].toBool());
    EXPECT_EQ(s.createTitle(QStringLiteral("openclaw")), QStringLiteral("Create OpenClaw User"));
    EXPECT_EQ(s.createTitle(QStringLiteral("standard")), QStringLiteral("Create New User"));

    const QString id = work[QStringLiteral("id")].toString();
    // Created only after "Work" has appeared in the list, so the change caused by its creation is
    // not counted.
    QSignalSpy changes(&s, &UsersSectionState::changed);
    // The old name is "Work". The first two inputs trim to the same name and the third trims to
    // nothing, so none of them may reach the store.
    for (const QString &typed : {QStringLiteral("Work"), QStringLiteral("  Work "), QStringLiteral("   ")}) {
        awaitStore(s.renameTask(id, QStringLiteral("Work"), typed));
    }
    // Delivers queued updates before counting; otherwise a late change signal could be missed and
    // the zero would mean little.
    processEvents();
    EXPECT_EQ(changes.size(), 0);
    awaitStore(s.renameTask(id, QStringLiteral("Work"), QStringLiteral(" Home ")));
    EXPECT_TRUE(runUntil([&] { return names().contains(QStringLiteral("Home")); }, kStoreTimeout)) << names().join(',').toStdString();
}

TEST_F(UsersSection, AFailedRenameIsShownLikeEveryOtherFailure)
{
    UsersSectionState &s = openUsers();
    QSignalSpy notes(&s, &UsersSectionState::notify);
    // A card of a user another window deleted meanwhile.
    awaitStore(s.renameTask(QStringLiteral("gone-user"), QStringLiteral("Old"), QStringLiteral("New")));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0][0].toString().startsWith(QStringLiteral("Error: "))) << notes[0][0].toString().toStdString();
}

TEST_F(UsersSection, TappingAnotherCardSwitchesAndTheOpenClawButtonOpensTheBindingPage)
{
    UsersSectionState &s = openUsers();
    const User bot = awaitStore(store().createUser(QStringLiteral("Bot"), QStringLiteral("openclaw")));
    ASSERT_TRUE(runUntil([&] { return names().contains(QStringLiteral("Bot")); }, kStoreTimeout));
    // One task does two things: it makes the bot the current user and then opens the page, so the
    // binding page works on the user whose button was pressed.
    awaitStore(s.openClawSettingsTask(bot.id()));
    EXPECT_EQ(store().getCurrentUser()->id(), bot.id());
    EXPECT_EQ(screen->currentSection(), SettingsSection::openClawUserBinding);
    // The gateways page opened from the binding page comes back to it; the binding page goes
    // back to the users.
    screen->openGatewaysFromBinding();
    EXPECT_EQ(screen->currentSection(), SettingsSection::openClawGateways);
    screen->back();
    EXPECT_EQ(screen->currentSection(), SettingsSection::openClawUserBinding);
    screen->back();
    EXPECT_EQ(screen->currentSection(), SettingsSection::userManagement);

    QSignalSpy notes(&s, &UsersSectionState::notify);
    // The id does not exist, so the store refuses it. This path has its own prefix, "Error
    // switching user: ", and the bot stays current.
    awaitStore(s.selectTask(QStringLiteral("no-such-user")));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0][0].toString(), QStringLiteral("Error switching user: Exception: User not found: no-such-user"));
    EXPECT_EQ(store().getCurrentUser()->id(), bot.id());
}

TEST_F(UsersSection, CloudLabelsChipAndConnectFollowTheCloudSwitchAndTheMapping)
{
    UsersSectionState &s = openUsers();
    const QString main = card(QStringLiteral("Main User"))[QStringLiteral("id")].toString();
    const User other = createUser(QStringLiteral("Other"));
    linkInStore(QStringLiteral("hosted-other"), other.id());
    // The session belongs to "hosted-main", while the mapping so far knows only "hosted-other"; no
    // local user belongs to the signed-in account yet.
    signedIn = HostedUser{QStringLiteral("hosted-main"), QStringLiteral("ann@example.test")};
    awaitStore(s.refreshLinks());

    // Cloud off: nothing about accounts, and link and connect do nothing.
    setCloud(false);
    QSignalSpy entry(&s, &UsersSectionState::recoveryPhraseEntryRequested);
    EXPECT_FALSE(s.cloudEnabled());
    // The mapping and the session are both there, so it is the switch alone that hides the labels.
    for (const QVariant &v : s.users()) {
        EXPECT_FALSE(v.toMap()[QStringLiteral("linked")].toBool());
        EXPECT_EQ(v.toMap()[QStringLiteral("label")].toString(), QString());
    }
    s.connectSubscribedUser();
    s.link(main);
    EXPECT_EQ(entry.size(), 0);
    // The screen is still where openScreen() left it, which shows that link() did not navigate.
    EXPECT_EQ(screen->currentSection(), SettingsSection::overview);

    // Cloud on: a user linked to an account other than the signed-in one says so.
    setCloud(true);
    // "hosted-other" is not the signed-in "hosted-main", so the card gets the general text and not
    // the session's address, which belongs to another account.
    ASSERT_TRUE(runUntil([&] { return card(QStringLiteral("Other"))[QStringLiteral("linked")].toBool(); }, kStoreTimeout));
    EXPECT_EQ(card(QStringLiteral("Other"))[QStringLiteral("label")].toString(), QStringLiteral("Linked to cloud"));
    EXPECT_FALSE(card(QStringLiteral("Main User"))[QStringLiteral("linked")].toBool());

    // The signed-in account's own user shows its address.
    linkInStore(QStringLiteral("hosted-main"), main);
    awaitStore(s.refreshLinks());
    EXPECT_EQ(card(QStringLiteral("Main User"))[QStringLiteral("label")].toString(), QStringLiteral("ann@example.test"));
    // Without an e-mail that user looks unlinked.
    signedIn->email.reset();
    awaitStore(s.refreshLinks());
    EXPECT_FALSE(card(QStringLiteral("Main User"))[QStringLiteral("linked")].toBool());

    // Link opens the sign-in page in link mode; connect asks for the phrase first.
    s.connectSubscribedUser();
    // Connect only asks for the phrase at this point; the sign-in page opens later, through
    // connectWithPhrase().
    EXPECT_EQ(entry.size(), 1);
    s.link(main);
    EXPECT_EQ(screen->currentSection(), SettingsSection::signIn);
    // The sign-in page is told which local user the account is to be linked to.
    EXPECT_EQ(screen->signInMapTo(), main);
    screen->back();
    EXPECT_EQ(screen->currentSection(), SettingsSection::userManagement);
    // Repeating "word " and trimming the end gives 24 words with single spaces between them.
    s.connectWithPhrase(QStringLiteral("word ") .repeated(24).trimmed());
    EXPECT_EQ(screen->currentSection(), SettingsSection::signIn);
    // No target user in this mode, and the one left by the earlier link() must not linger, or the
    // sign-in would be tied to the wrong user.
    EXPECT_EQ(screen->signInMapTo(), std::nullopt);
    // The phrase can be taken once: the first call hands it over and the second finds nothing, so
    // it does not stay in the screen state.
    EXPECT_TRUE(screen->takeSignInPhrase().has_value());
    EXPECT_FALSE(screen->takeSignInPhrase().has_value());
}

// ---- Cloud sync ------------------------------------------------------------------------------------------

TEST_F(UsersSection, TheStatusRowFollowsTheSyncStateWithTheIndicatorsTimeRule)
{
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-18T12:00:00"), Qt::ISODate);
    CloudSyncActions actions;
    // The clock is passed in and stands still, so the ages in the table below come out the same
    // however long the test takes. The actions stay empty because this test never presses Sync
    // Now.
    cloud = std::make_unique<CloudSyncSectionState>(screen.get(), actions, [now] { return now; });
    CloudSyncSectionState &c = *cloud;
    // Before the first state: disabled, without Sync Now.
    EXPECT_EQ(c.status(), QStringLiteral("disabled"));
    EXPECT_EQ(c.title(), QStringLiteral("Cloud Sync Disabled"));
    EXPECT_EQ(c.detail(), QString());
    EXPECT_FALSE(c.showSyncNow());

    // One announced state with the three things the row must show for it.
    struct Case {
        SyncState state;
        const char *title;
        const char *detail;
        bool syncNow;
    };
    // Ages are cut down to whole units: 90 s is 1m, 23 h 59 min is still 23h and 30 h is 1d. A
    // time 30 s ahead of the clock reads "just now" and not as a negative age. An error without a
    // message leaves the detail empty, and the message of a disabled state is not shown.
    const Case cases[] = {
        {SyncState{SyncStatus::idle}, "Connected", "", true},
        {SyncState{SyncStatus::idle, now.addSecs(-90)}, "Connected", "Last sync: 1m ago", true},
        {SyncState{SyncStatus::idle, now.addSecs(-30 * 3600)}, "Connected", "Last sync: 1d ago", true},
        {SyncState{SyncStatus::idle, now.addSecs(-(23 * 3600 + 59 * 60))}, "Connected", "Last sync: 23h ago", true},
        {SyncState{SyncStatus::idle, now.addSecs(30)}, "Connected", "Last sync: just now", true},
        {SyncState{SyncStatus::syncing}, "Syncing...", "", true},
        {SyncState{SyncStatus::error, std::nullopt, QStringLiteral("HTTP 500")}, "Sync Error", "HTTP 500", true},
        {SyncState{SyncStatus::error}, "Sync Error", "", true},
        {SyncState{SyncStatus::offline}, "Offline", "Will sync when online", true},
        {SyncState{SyncStatus::disabled, std::nullopt, QStringLiteral("No account")}, "Cloud Sync Disabled", "", false},
    };
    // The same section goes through all the states in turn, so a leftover shows up: the error
    // without a message follows the one with "HTTP 500" and must have an empty detail.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.state.toString().toStdString());
        // The checks follow at once, without running the event loop, so the section has to take
        // the state over within the signal itself.
        sync->announce(k.state);
        EXPECT_EQ(c.title(), QString::fromUtf8(k.title));
        EXPECT_EQ(c.detail(), QString::fromUtf8(k.detail));
        EXPECT_EQ(c.showSyncNow(), k.syncNow);
    }
}

TEST_F(UsersSection, SyncNowStartsAPassAndDownloadsTheCatalogueEvenOffline)
{
    int downloads = 0;
    bool fail = false;
    // The actions come from the container and only the catalogue download is replaced, so the sync
    // pass still goes to the counting service.
    CloudSyncActions actions = CloudSyncActions::fromRegistry(*container);
    actions.forceCatalogueSync = [&]() -> QCoro::Task<int> {
        ++downloads;
        // The pause keeps the run unfinished long enough for a second press to meet it.
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        if (fail)
            throw Exception(QStringLiteral("HTTP 503"));
        co_return 4;
    };
    cloud = std::make_unique<CloudSyncSectionState>(screen.get(), actions, [] { return QDateTime::currentDateTime(); });
    CloudSyncSectionState &c = *cloud;
    // Kept as a baseline, so the checks look at the increase and not at the counter's starting
    // value.
    const int refreshBefore = container->read(modelsRefreshProvider);
    QSignalSpy notes(&c, &CloudSyncSectionState::notify);

    // Hidden while disabled: pressing does nothing.
    awaitStore(c.syncNowTask());
    // No state has been announced yet, so the section still counts as disabled.
    EXPECT_EQ(downloads, 0);

    sync->announce(SyncState{SyncStatus::offline});
    // The task runs up to its first suspension as soon as it is called, which is why the running
    // flag is already set before anything awaits it.
    QCoro::Task<> run = c.syncNowTask();
    EXPECT_TRUE(c.manualSyncRunning());
    // A second press while it runs is not another run.
    awaitStore(c.syncNowTask());
    // The task can only be moved, not copied. Awaiting it here lets the first run finish before
    // the results are counted.
    awaitStore(std::move(run));
    EXPECT_FALSE(c.manualSyncRunning());
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(sync->passes, 1); // the service skips it itself while offline
    // A finished download raises the counter once; the ignored second press adds nothing.
    EXPECT_EQ(container->read(modelsRefreshProvider), refreshBefore + 1);
    ASSERT_EQ(notes.size(), 1);
    // The 4 is the number the replaced download returned. The second argument of the signal marks
    // an error, so it is false here and true for the failure below.
    EXPECT_EQ(notes[0][0].toString(), QStringLiteral("Model assets synced (4 files updated)"));
    EXPECT_FALSE(notes[0][1].toBool());

    // The download lambda holds this by reference and reads it after its pause, so the next run
    // throws.
    fail = true;
    sync->announce(SyncState{SyncStatus::idle});
    awaitStore(c.syncNowTask());
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[1][0].toString(), QStringLiteral("Model sync error: Exception: HTTP 503"));
    EXPECT_TRUE(notes[1][1].toBool());
    // Still only the first run's increase: a failed download does not make the models reload.
    EXPECT_EQ(container->read(modelsRefreshProvider), refreshBefore + 1);
    // The flag is cleared after a failure too; if it stayed set, later presses would be ignored.
    EXPECT_FALSE(c.manualSyncRunning());
}

} // namespace
