// Start-up over the real stores: the order they open in, and the failures that stop it.

#include "app/startup/startup_test_support.h"
#include "storage/sqlite_test_support.h"
#include "support/write_protection.h"

#include "providers/app_object_providers.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "storage/app_preferences_storage.h"
#include "storage/data_directory_service.h"
#include "storage/encryption_service.h"
#include "storage/sqlite_storage.h"
#include "services/cloud/model_asset_sync_service.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace zolvi::test::startup;
using namespace std::chrono_literals;

// ---- Real stores ------------------------------------------------------------------------------------

class StartupStoresTest : public ::testing::Test {
protected:
    // Acts on the context of the last run only, since closeRun has already dealt with earlier
    // ones. A run that failed before its storage was made leaves the pointer null, and there is
    // nothing to wait for. Otherwise the storage is closed first and its background tasks get up
    // to 60 seconds to finish, so none is left running into the next test.
    void TearDown() override
    {
        if (!context->storage)
            return;
        if (context->storage->isInitialized())
            await(context->storage->close());
        const std::shared_ptr<const int> inFlight = context->storage->backgroundTasksInFlight();
        EXPECT_TRUE(runUntil([inFlight] { return *inFlight == 0; }, 60s));
    }

    // The real stores, with the keychain replaced by `keychain` when one is given.
    st::Steps realSteps(std::shared_ptr<KeyValueStorage> keychain = {})
    {
        st::Steps steps;
        // The keychain is captured by value, so two runs given the same pointer see the same
        // items. That is how a test starts up again over the keys of an earlier run.
        steps.createStores = [keychain](st::Context &c) { return st::createStores(c, keychain); };
        steps.openStorage = [](st::Context &c) { return st::openStorage(c); };
        steps.initCatalogueSync = st::defaultSteps().initCatalogueSync;
        steps.startRootApp = [this](st::Context &) { rootStarted = true; };
        // The failure is kept in two forms because describeFailure is called both ways: with the
        // text and with the exception itself, the latter together with a language.
        steps.showStartupFailure = [this](st::Context &, std::exception_ptr e) {
            shown = st::errorText(e);
            shownError = e;
        };
        return steps;
    }

    // Closes the stores of the last run, for the next run to start afresh.
    void closeRun()
    {
        // Needs a run that got as far as making its storage, because the task counter is taken
        // from it below. The home directory and the keychain are left alone, so the next run finds
        // the same databases and keys.
        if (context->storage && context->storage->isInitialized())
            await(context->storage->close());
        const std::shared_ptr<const int> inFlight = context->storage->backgroundTasksInFlight();
        EXPECT_TRUE(runUntil([inFlight] { return *inFlight == 0; }, 60s));
        // Replaced only after the wait, while the old context still holds the stores. The flags
        // are reset with it: a rootStarted left true by the first run would hide that the second
        // never got there.
        context = std::make_shared<st::Context>();
        rootStarted = false;
        shown.reset();
        shownError = nullptr;
    }

    QString defaultDirectory() const { return QDir(testHome()).filePath(QStringLiteral(".local/share/VovovUZ")); }

    std::shared_ptr<st::Context> context = std::make_shared<st::Context>();
    bool rootStarted = false;
    // Stays empty until the failure step runs, so has_value() tells whether a failure was shown at
    // all.
    std::optional<QString> shown;
    std::exception_ptr shownError;
};

TEST_F(StartupStoresTest, OpensTheRealStoresInOrder)
{
    auto keychain = std::make_shared<SwitchableKeychain>(std::make_shared<InMemoryKeyValueStorage>());
    st::Zone zone;
    LogCapture log;
    // True means only that start-up ended: runInZone also returns true on an uncaught error or a
    // stop. rootStarted is what tells success from the rest.
    ASSERT_TRUE(runInZone(zone, realSteps(keychain), context, log));
    EXPECT_TRUE(rootStarted) << log.joined().toStdString();
    // Each fragment is looked up by its first matching line, and that line must come after the
    // previous fragment's. Other lines may lie between, and what follows the "@" is not compared.
    expectInOrder(log, {"[Startup] SharedPreferencesStorage ready @", "[Startup] DataDirectoryService ready @",
                        "[Startup] AppPreferencesStorage ready @", "[Startup] Secure storage ready @",
                        "[Startup] SQLiteStorage initialized @", "[Startup] ModelAssetSyncService initialized @"});
    // The catalogue sync keeps its last sync time in the preferences store and has its folder ready.
    ASSERT_TRUE(context->container);
    const auto sync = context->container->read(modelAssetSyncServiceProvider);
    EXPECT_EQ(sync->preferencesStorage(), context->preferences);
    EXPECT_TRUE(sync->isInitialized());
    EXPECT_TRUE(std::dynamic_pointer_cast<AppPreferencesStorage>(context->preferences));
    // The registry hands out the very stores start-up made.
    ASSERT_TRUE(context->container);
    EXPECT_EQ(context->container->read(storageProvider), context->storage);
    EXPECT_EQ(context->container->read(preferencesStorageProvider), context->preferences);
    EXPECT_EQ(context->container->read(encryptedStorageProvider), context->secureStorage);
    EXPECT_TRUE(context->secureStorage);
}

TEST_F(StartupStoresTest, AStoreThatCannotOpenIsFatalAndShown)
{
    // The databases folder cannot be made: a file has its name.
    const QString data = QDir(testHome()).filePath(QStringLiteral(".local/share/VovovUZ"));
    ASSERT_TRUE(QDir().mkpath(data));
    // An empty file takes the name the folder needs, so making the folder fails whatever rights
    // the user has.
    QFile blocker(data + QStringLiteral("/databases"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto keychain = std::make_shared<SwitchableKeychain>(std::make_shared<InMemoryKeyValueStorage>());
    st::Zone zone;
    LogCapture log;
    ASSERT_TRUE(runInZone(zone, realSteps(keychain), context, log));
    EXPECT_FALSE(rootStarted);
    // One failure is logged three times on its way out: where the storage is opened, in the main
    // body, and in the zone that catches it last. The order shows that it was passed on at each
    // level and not swallowed.
    expectInOrder(log, {"Storage initialization failed: ", "Storage init stack: ", "FATAL ERROR IN MAIN: ", "STACK TRACE: ",
                        "UNCaught async error: ", "UNCaught async stack: "});
    // Read without a further wait, so the failure step must have run by the time the zone's
    // "UNCaught async" line ends runInZone.
    ASSERT_TRUE(shown.has_value());
    const st::FailureDescription d = st::describeFailure(*shown, data);
    EXPECT_EQ(d.title, QStringLiteral("Zolvi AI could not open its data"));
    EXPECT_TRUE(d.advice.contains(data)) << d.advice.toStdString();
}

TEST_F(StartupStoresTest, AKeychainThatCannotBeReachedIsFatalAndShown)
{
    auto keychain = std::make_shared<SwitchableKeychain>(std::make_shared<InMemoryKeyValueStorage>());
    // Reads and writes both fail, as with a locked keyring. The count at the end then shows that
    // start-up gave up at the reads and did not go on to store a new key.
    keychain->failReads = true;
    keychain->failWrites = true;
    st::Zone zone;
    LogCapture log;
    ASSERT_TRUE(runInZone(zone, realSteps(keychain), context, log));
    EXPECT_FALSE(rootStarted);
    expectInOrder(log, {"Storage initialization failed: Exception: Keychain unavailable: ", "FATAL ERROR IN MAIN: ",
                        "UNCaught async error: "});
    ASSERT_TRUE(shown.has_value());
    const st::FailureDescription d = st::describeFailure(*shown, QString());
    EXPECT_EQ(d.title, QStringLiteral("Zolvi AI cannot reach the keychain"));
    EXPECT_TRUE(d.advice.contains(QStringLiteral("unlocked")));
    // Nothing was written under a key that is not stored.
    EXPECT_EQ(keychain->writeAttempts, 0);
}

TEST_F(StartupStoresTest, ADatabaseThatCannotBeWrittenIsFoundAtStartAndSaidInWords)
{
    auto keychain = std::make_shared<SwitchableKeychain>(std::make_shared<InMemoryKeyValueStorage>());
    {
        // The first run makes the database files, which must exist before one can be protected. It
        // has its own log because runInZone searches the whole log: an old "Root app started" line
        // would end the second wait at once.
        st::Zone zone;
        LogCapture log;
        ASSERT_TRUE(runInZone(zone, realSteps(keychain), context, log));
        ASSERT_TRUE(rootStarted);
    }
    // Closed before the file is protected, so the second run has to open it afresh and meets the
    // protection at start.
    closeRun();
    const QString common = defaultDirectory() + QStringLiteral("/databases/zolvi_chat_common.db");
    WriteProtection protection(common);
    if (!protection.ok())
        GTEST_SKIP() << "this file system cannot make a file read-only for this user";

    st::Zone zone;
    LogCapture log;
    ASSERT_TRUE(runInZone(zone, realSteps(keychain), context, log));
    EXPECT_FALSE(rootStarted);
    ASSERT_TRUE(shownError);
    const st::FailureDescription d = st::describeFailure(shownError, defaultDirectory(), QStringLiteral("en"));
    EXPECT_EQ(d.title, QStringLiteral("Zolvi AI cannot save its data"));
    EXPECT_TRUE(d.advice.contains(QStringLiteral("\"%1\" can be read but not written").arg(common))) << d.advice.toStdString();
    // The detail names the file at its end and leaves out the SQL statement that failed.
    EXPECT_TRUE(d.detail.endsWith(common)) << d.detail.toStdString();
    EXPECT_FALSE(d.detail.contains(QStringLiteral("BEGIN"))) << d.detail.toStdString();
    EXPECT_EQ(d.quit, QStringLiteral("Quit"));
    // An empty label for going on means the user is offered only to quit.
    EXPECT_TRUE(d.goOn.isEmpty());
    // In the interface language the settings hold.
    const st::FailureDescription german = st::describeFailure(shownError, defaultDirectory(), QStringLiteral("de"));
    EXPECT_EQ(german.title, QStringLiteral("Zolvi AI kann seine Daten nicht speichern"));
    EXPECT_EQ(german.quit, QStringLiteral("Beenden"));
}

// Three runs over one home and one keychain: the first stores a message, the second finds the key
// gone and is refused a new one, the third is allowed one.
TEST_F(StartupStoresTest, AMissingKeyWithStoredMessagesIsTheUsersToDecide)
{
    auto keychain = std::make_shared<SwitchableKeychain>(std::make_shared<InMemoryKeyValueStorage>());
    QString userId;
    {
        st::Zone zone;
        LogCapture log;
        ASSERT_TRUE(runInZone(zone, realSteps(keychain), context, log));
        ASSERT_TRUE(rootStarted);
        // Taken while the storage is open, because the keychain item's name is built from it after
        // closeRun has dropped this context.
        userId = context->storage->getCurrentUser()->id();
        const Message message(QStringLiteral("m1"), QStringLiteral("user"), QStringLiteral("kept"), QStringLiteral("c1"));
        await(context->storage->addMessage(message));
    }
    closeRun();
    await(keychain->deleteAll());
    const QString phraseItem = QStringLiteral("user_%1_encryption_mnemonic").arg(userId);

    // Asked, the user quits to restore the keyring: nothing is made, nothing started.
    int asked = 0;
    st::Steps quitting = realSteps(keychain);
    // The lambda is a coroutine, so its capture lives in the lambda object and not in the
    // coroutine's frame. The steps holding it must outlive the question, and asked is declared
    // outside both runs so that it counts across them.
    quitting.confirmReplacementKey = [&asked](st::Context &c) -> QCoro::Task<bool> {
        ++asked;
        EXPECT_TRUE(c.storage->isKeyMissing());
        co_return false;
    };
    {
        st::Zone zone;
        LogCapture log;
        ASSERT_TRUE(runInZone(zone, std::move(quitting), context, log));
        EXPECT_TRUE(log.contains(QStringLiteral("[Startup] Stopped: the encryption key is missing")));
    }
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(rootStarted);
    // The refusal left no phrase behind, so the third run meets the same missing key and asks
    // again, taking the count from 1 to 2.
    EXPECT_EQ(await(keychain->read(phraseItem)), std::nullopt);
    closeRun();

    // Asked again, the user goes on: a new key, and the old message reads as unreadable.
    st::Steps goingOn = realSteps(keychain);
    goingOn.confirmReplacementKey = [&asked](st::Context &) -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    };
    // Not in a block of its own like the earlier runs: the storage stays open for the checks
    // below, and TearDown closes it.
    st::Zone zone;
    LogCapture log;
    ASSERT_TRUE(runInZone(zone, std::move(goingOn), context, log));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(rootStarted);
    EXPECT_FALSE(context->storage->isKeyMissing());
    EXPECT_TRUE(await(keychain->read(phraseItem)).has_value());
    const QList<Message> rows = await(context->storage->getMessagesForConversation(QStringLiteral("c1")));
    // The message encrypted under the lost key is still returned, marked as undecryptable, and not
    // dropped.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].isUndecryptable);
}

} // namespace
