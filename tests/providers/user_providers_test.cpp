/*
 * Checks the user, workspace and service entries over a real SQLite store, with the preferences
 * held in memory. A typical test opens the store and lets it settle before making the container,
 * then changes the store or calls a notifier and compares the entries with what the store itself
 * reports. settle() stands between a user or workspace switch and the reads that depend on it, so
 * that the entries have caught up with the store. One test uses a store that was not opened, and
 * another a container without overrides, to reach the failure paths.
 */
#include "storage/sqlite_test_support.h"

#include "providers/cached_credit_balance_notifier.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "services/cloud/usage_tracking_service.h"
#include "providers/user_providers.h"
#include "storage/in_memory_key_value_storage.h"

using namespace zolvi;
using namespace zolvi::registry;

namespace {

class UserProvidersTest : public test::StoreTest {
protected:
    std::shared_ptr<InMemoryKeyValueStorage> preferences = std::make_shared<InMemoryKeyValueStorage>();

    Container &container(SQLiteStorage &store)
    {
        // The container only borrows the store, through a deleter that does nothing, so it must be
        // gone before the store is. A second call replaces the container and leaves references
        // from the first call dangling.
        m_container = std::make_unique<Container>(std::vector<Override>{
            storageProvider.overrideWithValue(std::shared_ptr<SQLiteStorage>(&store, [](SQLiteStorage *) {})),
            preferencesStorageProvider.overrideWithValue(preferences),
            encryptedStorageProvider.overrideWithValue(keychain)});
        return *m_container;
    }
    void TearDown() override
    {
        // Released before the base class teardown, because the container only borrows the store;
        // as a member it would otherwise live until the fixture is destroyed.
        m_container.reset();
        test::StoreTest::TearDown();
    }

private:
    std::unique_ptr<Container> m_container;
};

TEST_F(UserProvidersTest, StreamEntriesStartFromTheCachedSnapshotAndFollowTheStore)
{
    SQLiteStorage &store = openStore();
    settle();
    Container &c = container(store);
    // Data at once, without a change event.
    const auto &user = c.read(currentUserProvider);
    ASSERT_TRUE(user.hasValue());
    EXPECT_EQ(user.value(), store.getCurrentUser());
    // An opened store already has one user with one workspace.
    EXPECT_EQ(c.read(usersProvider).value().size(), 1);
    EXPECT_EQ(c.read(workspacesProvider).value().size(), 1);
    EXPECT_EQ(c.read(currentWorkspaceProvider).value(), store.getCurrentWorkspace());

    QObject context;
    QStringList events;
    c.listen(currentUserProvider, &context, [&] { events << QStringLiteral("user"); });
    c.listen(workspacesProvider, &context, [&] { events << QStringLiteral("workspaces"); });
    const User second = test::awaitStore(store.createUser(QStringLiteral("Second")));
    EXPECT_EQ(c.read(usersProvider).value().size(), 2);
    test::awaitStore(store.switchUser(second.id()));
    settle();
    EXPECT_EQ(c.read(currentUserProvider).value()->id(), second.id());
    EXPECT_EQ(c.read(currentWorkspaceProvider).value()->userId(), second.id());
    // Covers both the create and the switch: each listener has fired exactly once by now, the user
    // before the workspaces.
    EXPECT_EQ(events, (QStringList{QStringLiteral("user"), QStringLiteral("workspaces")}));
}

TEST_F(UserProvidersTest, AUserSwitchRebuildsTheFavourites)
{
    SQLiteStorage &store = openStore();
    settle();
    const User first = *store.getCurrentUser();
    const User second = test::awaitStore(store.createUser(QStringLiteral("Second")));
    test::await(preferences->write(QStringLiteral("favorite_models:") + first.id(), QStringLiteral(R"(["gpt-4o"])")));
    test::await(preferences->write(QStringLiteral("favorite_models:") + second.id(), QStringLiteral(R"(["claude"])")));

    Container &c = container(store);
    QObject context;
    c.listen(favoriteModelsProvider, &context, [] {});
    // Fetches the notifier on each call, since a switch replaces it. When loading does not finish,
    // the marker "<loading>" fails the comparison instead of a default list slipping through.
    auto favouritesOf = [&] {
        auto notifier = c.notifier(favoriteModelsProvider);
        return test::runUntil([&] { return notifier->isLoaded(); }) ? notifier->state() : QStringList{QStringLiteral("<loading>")};
    };
    EXPECT_EQ(favouritesOf(), QStringList{QStringLiteral("gpt-4o")});
    auto firstNotifier = c.notifier(favoriteModelsProvider);

    test::awaitStore(store.switchUser(second.id()));
    settle();
    // The switch must give a new notifier scoped to the second user, not the old one with its list
    // reloaded.
    EXPECT_NE(c.notifier(favoriteModelsProvider), firstNotifier);
    EXPECT_EQ(c.notifier(favoriteModelsProvider)->scope(), second.id());
    EXPECT_EQ(favouritesOf(), QStringList{QStringLiteral("claude")});

    // Going back reads the first user's key again, which shows that the second user's list was
    // kept apart under its own key.
    test::awaitStore(store.switchUser(first.id()));
    settle();
    EXPECT_EQ(favouritesOf(), QStringList{QStringLiteral("gpt-4o")});
}

TEST_F(UserProvidersTest, WorkspaceManagerRunsItsOperationsForTheCurrentUser)
{
    SQLiteStorage &store = openStore();
    settle();
    Container &c = container(store);
    auto manager = c.notifier(workspaceManagerProvider);
    EXPECT_TRUE(manager->state().hasValue());

    const QString firstId = store.getCurrentWorkspace()->id();
    test::awaitStore(manager->createWorkspace(QStringLiteral("Research")));
    EXPECT_TRUE(manager->state().hasValue());
    ASSERT_EQ(store.getAllWorkspaces().size(), 2);
    // The new workspace comes first in the list.
    const Workspace research = store.getAllWorkspaces().first();
    EXPECT_EQ(research.name(), QStringLiteral("Research"));
    EXPECT_EQ(store.getCurrentWorkspace()->id(), firstId); // creating does not switch

    // Deleting the current workspace is refused; the status and the caller both see it.
    EXPECT_FALSE(test::failureOf(manager->deleteWorkspace(firstId)).isEmpty());
    EXPECT_TRUE(manager->state().hasError());

    // Renaming the current workspace also renames its root folder.
    test::awaitStore(manager->renameWorkspace(firstId, QStringLiteral("Main")));
    // The error from the refused delete is cleared by the next operation that succeeds.
    EXPECT_TRUE(manager->state().hasValue());
    EXPECT_EQ(store.getCurrentWorkspace()->name(), QStringLiteral("Main"));
    const auto root = store.conversations()->value(QStringLiteral("/"));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ((*root)["label"], "Main");

    test::awaitStore(manager->switchWorkspace(research.id()));
    settle();
    EXPECT_EQ(store.getCurrentWorkspace()->id(), research.id());
    // The same delete that was refused above succeeds now, because another workspace is current.
    test::awaitStore(manager->deleteWorkspace(firstId));
    EXPECT_EQ(store.getAllWorkspaces().size(), 1);
}

TEST_F(UserProvidersTest, WorkspaceOperationsWithoutACurrentUserFail)
{
    // A store that was never opened has no current user.
    SQLiteStorage &store = newStore();
    Container &c = container(store);
    auto manager = c.notifier(workspaceManagerProvider);
    // Each operation is wrapped in a lambda so that it starts only when the loop reaches it.
    const std::vector<std::pair<std::function<QCoro::Task<>()>, QString>> cases{
        {[&] { return manager->switchWorkspace(QStringLiteral("w")); }, QStringLiteral("switch")},
        {[&] { return manager->createWorkspace(QStringLiteral("n")); }, QStringLiteral("create")},
        {[&] { return manager->deleteWorkspace(QStringLiteral("w")); }, QStringLiteral("delete")},
        {[&] { return manager->renameWorkspace(QStringLiteral("w"), QStringLiteral("n")); }, QStringLiteral("rename")},
    };
    for (const auto &[operation, verb] : cases) {
        EXPECT_EQ(test::failureOf(operation()),
                  QStringLiteral("Exception: No current user active; cannot %1 workspace").arg(verb));
        EXPECT_TRUE(manager->state().hasError());
    }
}

TEST_F(UserProvidersTest, ServicesAreCreatedOnceAndStoresMustBeOverridden)
{
    SQLiteStorage &store = openStore();
    settle();
    Container &c = container(store);
    EXPECT_EQ(c.read(authServiceProvider), c.read(authServiceProvider));
    EXPECT_EQ(c.read(syncServiceProvider), c.read(syncServiceProvider));
    EXPECT_EQ(c.read(providerSettingsRepositoryProvider), c.read(providerSettingsRepositoryProvider));
    // Two null pointers would compare equal too, so the service is first required to exist.
    ASSERT_TRUE(c.read(usageTrackingServiceProvider));
    EXPECT_EQ(c.read(usageTrackingServiceProvider), c.read(usageTrackingServiceProvider));
    // Nothing happens before initialize(): no check, no timer, no request.
    EXPECT_EQ(c.read(syncServiceProvider)->state().status, SyncStatus::idle);
    EXPECT_TRUE(c.read(syncStateProvider).isLoading());
    EXPECT_EQ(c.notifier(userManagerProvider), c.notifier(userManagerProvider));

    Container bare;
    struct Case {
        std::function<void()> read;
        const char *text;
    };
    for (const auto &tc : std::vector<Case>{
             {[&] { bare.read(storageProvider); }, "Unsupported operation: Storage provider not initialized. Override in main."},
             {[&] { bare.read(preferencesStorageProvider); },
              "Unsupported operation: preferencesStorageProvider must be overridden in main"}}) {
        try {
            tc.read();
            // Recorded without leaving the test, so the other provider is still checked.
            ADD_FAILURE() << "no failure";
        } catch (const UnsupportedError &e) {
            EXPECT_STREQ(e.what(), tc.text);
        }
    }
}

TEST_F(UserProvidersTest, CustomEndpointsAreRereadOnEveryBump)
{
    SQLiteStorage &store = openStore();
    settle();
    Container &c = container(store);
    // This first read is what fills the repository's cache, here with an empty list.
    EXPECT_TRUE(test::await(c.future(customApiModelsProvider)).isEmpty());
    // Written behind the repository's back: its cache is filled and stale.
    test::await(keychain->write(QStringLiteral("custom_api_models"),
                                QStringLiteral(R"([{"modelName":"Home","modelId":"llama3","baseUrl":"http://h","apiKey":""}])")));
    EXPECT_TRUE(test::await(c.future(customApiModelsProvider)).isEmpty());
    // The future has already settled; changing this entry makes it run again and read the keychain
    // past the stale cache.
    c.setState(customApiModelsRefreshProvider, 1);
    const auto models = test::await(c.future(customApiModelsProvider));
    ASSERT_EQ(models.size(), 1);
    EXPECT_EQ(models.first().modelName(), QStringLiteral("Home"));
}

TEST_F(UserProvidersTest, OutputLengthPresetsFallBackToTheBuiltInOnes)
{
    SQLiteStorage &store = openStore();
    settle();
    // One asset is valid JSON whose preset has an id and nothing else, the other is not JSON.
    // Either way the whole file is dropped: "x" does not appear beside the built-in presets.
    for (const QString &asset : {QStringLiteral("{\"presets\": [{\"id\": \"x\"}]}"), QStringLiteral("nope")}) {
        // Captured anew for each asset, so the message found below belongs to this load.
        test::LogCapture log;
        Container c({storageProvider.overrideWithValue(std::shared_ptr<SQLiteStorage>(&store, [](SQLiteStorage *) {})),
                     assetReaderProvider.overrideWithValue([asset](const QString &) { return asset; })});
        // The fallback happens inside the entry: the future settles with a config and does not
        // throw.
        const OutputLengthConfig config = test::await(c.future(outputLengthConfigProvider));
        QStringList ids;
        for (const auto &p : config.presets)
            ids << p.id;
        EXPECT_EQ(ids, (QStringList{"brief", "short", "medium", "long", "x_long", "xx_long", "xxx_long"}));
        EXPECT_EQ(config.presetById(QStringLiteral("xxx_long"))->maxOutputTokens, 13000);
        EXPECT_TRUE(log.contains(QStringLiteral("[OutputLength] Failed to load bundled presets: ")));
    }
}

} // namespace
