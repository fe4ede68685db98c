// The keychain store against the real Secret Service: scripts/with-keyring runs every test
// process on a private session bus with an unlocked gnome-keyring. Test processes run in
// parallel on that one keyring, so each test uses service names of its own.

#include "support/await.h"
#include "support/test_environment.h"

#include "storage/secure_key_value_storage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <iostream>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

using namespace zolvi;
using zolvi::test::await;
using namespace std::chrono_literals;

namespace {

// Every call gives a new random name, so two services within one test are separate as well.
QString uniqueServiceName()
{
    return QStringLiteral("zolvi-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// What the keychain holds for a service, read with libsecret's blocking calls (they run a
// private main context): the items' labels and attributes, locked ones included.
struct ItemInfo {
    QString label;
    QHash<QString, QString> attributes;
};

// An empty result can also mean that the search failed, but then a test failure has been recorded,
// so an emptiness check cannot pass unnoticed.
QList<ItemInfo> itemsOfService(const QString &service)
{
    // Made without destroy functions, so the table only borrows its strings and unreferencing it
    // frees none of them.
    GHashTable *query = g_hash_table_new(g_str_hash, g_str_equal);
    // A named variable, because the table points into these bytes until the search is over; a
    // temporary would leave the pointer dangling.
    const QByteArray serviceUtf8 = service.toUtf8();
    g_hash_table_insert(query, const_cast<char *>("service"), const_cast<char *>(serviceUtf8.constData()));
    // No schema: every item that carries the attribute, whichever schema wrote it.
    GError *error = nullptr;
    // Without SECRET_SEARCH_ALL the search stops at one item, and the tests that count items could
    // not notice duplicates.
    GList *found = secret_password_searchv_sync(nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(query);
    if (error) {
        ADD_FAILURE() << "search failed: " << error->message;
        g_error_free(error);
        return {};
    }
    QList<ItemInfo> out;
    for (GList *it = found; it; it = it->next) {
        auto *item = static_cast<SecretRetrievable *>(it->data);
        ItemInfo info;
        // The label is a copy that belongs to the caller, hence the g_free once it has been
        // converted.
        gchar *label = secret_retrievable_get_label(item);
        info.label = QString::fromUtf8(label);
        g_free(label);
        // Comes with a reference of our own. Names and values are copied into QStrings before it
        // is released.
        GHashTable *attributes = secret_retrievable_get_attributes(item);
        GHashTableIter iter;
        gpointer name = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iter, attributes);
        while (g_hash_table_iter_next(&iter, &name, &value))
            info.attributes.insert(QString::fromUtf8(static_cast<const char *>(name)),
                                   QString::fromUtf8(static_cast<const char *>(value)));
        g_hash_table_unref(attributes);
        out.append(info);
    }
    // Frees the list nodes and drops the reference on each item, so it must come after the loop.
    g_list_free_full(found, g_object_unref);
    return out;
}

class SecureKeyValueStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = uniqueServiceName();
        store = std::make_shared<SecureKeyValueStorage>(service);
    }
    void TearDown() override
    {
        // Leave nothing behind in the shared keyring, whatever the test did.
        for (const QString &name : std::as_const(servicesToClean) + QStringList{service}) {
            // Caught separately for each service, so one failing clean-up is reported and the
            // remaining services are still emptied.
            try {
                // Uses a new instance rather than `store`, which a test may have reset. The
                // temporary lives until the end of the full expression, and so through the await.
                await(SecureKeyValueStorage(name).deleteAll());
            } catch (const std::exception &e) {
                ADD_FAILURE() << "clean-up of " << name.toStdString() << " failed: " << e.what();
            }
        }
    }

    QString service;
    // Further services a test writes to; TearDown empties them along with `service`.
    QStringList servicesToClean;
    std::shared_ptr<SecureKeyValueStorage> store;
};

TEST(SecureKeyValueStorageDefaults, PlatformDefaultUsesTheApplicationServiceName)
{
    // Only the name: the tests never touch the items of the real service.
    const auto store = SecureKeyValueStorage::platformDefault();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->serviceName(), QStringLiteral("app_secure_storage_service"));
    // Each call makes an instance of its own. The first one is still alive here, so the two
    // addresses cannot coincide by reuse.
    EXPECT_NE(SecureKeyValueStorage::platformDefault().get(), store.get());
}

// Whoever sets a user's environment must not point a shipped application at other secrets: the
// variable names the service only in a build made with its tests (this one).
TEST(SecureKeyValueStorageDefaults, TheEnvironmentNamesTheServiceOnlyInABuildWithItsTests)
{
    // Applies to the whole process, so it is unset again below before any later test asks for the
    // default name.
    qputenv("ZOLVI_KEYCHAIN_SERVICE", "zolvi_service_from_the_environment");
    // The flag says whether the variable may be honoured; with false it is ignored even though it
    // is set.
    EXPECT_EQ(SecureKeyValueStorage::platformServiceName(false), QStringLiteral("app_secure_storage_service"));
    EXPECT_EQ(SecureKeyValueStorage::platformServiceName(true), QStringLiteral("zolvi_service_from_the_environment"));
    EXPECT_TRUE(SecureKeyValueStorage::kTestHooks);
    EXPECT_EQ(SecureKeyValueStorage::platformDefault()->serviceName(), QStringLiteral("zolvi_service_from_the_environment"));
    qunsetenv("ZOLVI_KEYCHAIN_SERVICE");
    // Allowed but unset: the fixed application name is the fallback.
    EXPECT_EQ(SecureKeyValueStorage::platformServiceName(true), QStringLiteral("app_secure_storage_service"));
}

TEST(SecureKeyValueStorageDefaults, AServiceNameIsRequired)
{
    EXPECT_THROW(SecureKeyValueStorage{QString()}, ArgumentError);
    // Service names are stored as NUL-terminated strings, in which "a\0b" would end after "a" and
    // so name a different service.
    EXPECT_THROW(SecureKeyValueStorage{QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")}, ArgumentError);
}

TEST(KeychainExceptionText, CarriesTheMessageAfterItsPrefix)
{
    const KeychainException e(QStringLiteral("Cannot create an item in a locked collection"),
                              QStringLiteral("secret-error"), 2);
    // what() puts two prefixes before the text, while message() returns it bare; the child process
    // tests further down search for those prefixes.
    EXPECT_STREQ(e.what(), "Exception: Keychain error: Cannot create an item in a locked collection");
    EXPECT_EQ(e.message(), QStringLiteral("Cannot create an item in a locked collection"));
    EXPECT_EQ(e.domain(), QStringLiteral("secret-error"));
    EXPECT_EQ(e.code(), 2);
}

TEST_F(SecureKeyValueStorageTest, ReadOfAnAbsentKeyGivesNone)
{
    EXPECT_EQ(await(store->read(QStringLiteral("never_written"))), std::nullopt);
}

TEST_F(SecureKeyValueStorageTest, WriteStoresOneItemOfTheServiceThatReadFinds)
{
    await(store->write(QStringLiteral("model_provider_settings"), QStringLiteral("{\"a\":1}")));
    EXPECT_EQ(await(store->read(QStringLiteral("model_provider_settings"))), QStringLiteral("{\"a\":1}"));

    const auto items = itemsOfService(service);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].label, QStringLiteral("Zolvi AI: model_provider_settings"));
    EXPECT_EQ(items[0].attributes.value(QStringLiteral("service")), service);
    EXPECT_EQ(items[0].attributes.value(QStringLiteral("key")), QStringLiteral("model_provider_settings"));
    // libsecret records the name of the schema an item was written with under this attribute.
    EXPECT_EQ(items[0].attributes.value(QStringLiteral("xdg:schema")), QStringLiteral("ai.zolvi.SecureStorage"));
}

TEST_F(SecureKeyValueStorageTest, WriteReplacesTheOldValueInTheSameItem)
{
    await(store->write(QStringLiteral("k"), QStringLiteral("first")));
    await(store->write(QStringLiteral("k"), QStringLiteral("second")));
    EXPECT_EQ(await(store->read(QStringLiteral("k"))), QStringLiteral("second"));
    // A second item under the same attributes would leave it open which value a read finds.
    EXPECT_EQ(itemsOfService(service).size(), 1);
}

TEST_F(SecureKeyValueStorageTest, WriteOfNoneDeletesTheItem)
{
    await(store->write(QStringLiteral("k"), QStringLiteral("v")));
    await(store->write(QStringLiteral("k"), std::nullopt));
    EXPECT_EQ(await(store->read(QStringLiteral("k"))), std::nullopt);
    EXPECT_TRUE(itemsOfService(service).isEmpty());
    // Again, now that nothing is there: no error.
    await(store->write(QStringLiteral("k"), std::nullopt));
}

TEST_F(SecureKeyValueStorageTest, DeleteKeyDeletesOnlyThatItem)
{
    await(store->write(QStringLiteral("a"), QStringLiteral("1")));
    await(store->write(QStringLiteral("b"), QStringLiteral("2")));
    await(store->deleteKey(QStringLiteral("a")));
    EXPECT_EQ(await(store->read(QStringLiteral("a"))), std::nullopt);
    EXPECT_EQ(await(store->read(QStringLiteral("b"))), QStringLiteral("2"));
}

TEST_F(SecureKeyValueStorageTest, DeleteKeyOfAnAbsentKeyIsNoError)
{
    EXPECT_NO_THROW(await(store->deleteKey(QStringLiteral("absent"))));
}

TEST_F(SecureKeyValueStorageTest, DeleteAllRemovesEveryItemOfItsServiceButNoneOfAnother)
{
    const QString otherService = uniqueServiceName();
    // Registered before the first write, so TearDown empties this service even if an assertion
    // ends the test early.
    servicesToClean << otherService;
    SecureKeyValueStorage other(otherService);
    await(other.write(QStringLiteral("a"), QStringLiteral("other a")));
    for (const char *key : {"a", "b", "c"})
        await(store->write(QString::fromLatin1(key), QStringLiteral("value")));
    // Makes sure there is something to delete, or the emptiness check after deleteAll would prove
    // nothing.
    ASSERT_EQ(itemsOfService(service).size(), 3);

    await(store->deleteAll());

    EXPECT_TRUE(itemsOfService(service).isEmpty());
    for (const char *key : {"a", "b", "c"})
        EXPECT_EQ(await(store->read(QString::fromLatin1(key))), std::nullopt) << key;
    EXPECT_EQ(await(other.read(QStringLiteral("a"))), QStringLiteral("other a"));
    EXPECT_EQ(itemsOfService(otherService).size(), 1);
    // Deleting from an empty service is no error either.
    EXPECT_NO_THROW(await(store->deleteAll()));
}

TEST_F(SecureKeyValueStorageTest, ValuesRoundTripExactly)
{
    QString longValue;
    // The size counts UTF-16 units, so the text takes up more than 64 KB in UTF-8. The line
    // numbers make every line different, so a lost or repeated stretch shows.
    for (int i = 0; longValue.size() < 64 * 1024; ++i)
        longValue += QStringLiteral("%1: ünïcödé line, 日本語 🎉\n").arg(i);
    longValue.truncate(64 * 1024);

    const struct {
        const char *name;
        QString value;
    } cases[] = {
        {"ascii", QStringLiteral("sk-abc123")},
        {"non-ascii", QStringLiteral("Grüße, 世界, مرحبا, Привет, 🎉👍🏽")},
        {"multi-line", QStringLiteral("line one\nline two\r\n\ttabbed \"quoted\" \\ back\n")},
        {"empty", QStringLiteral("")},
        {"json", QStringLiteral("[{\"id\":\"x\",\"key\":\"v\"}]")},
        {"embedded NUL", QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after")},
        {"64 KB", longValue},
    };
    for (const auto &c : cases) {
        // A key for each case, so no read can be answered by the value of an earlier case.
        const QString key = QStringLiteral("case ") + QString::fromLatin1(c.name);
        await(store->write(key, c.value));
        const auto read = await(store->read(key));
        // Must stop the test, since the checks below dereference the result.
        ASSERT_TRUE(read.has_value()) << c.name;
        // Reports both lengths, which the plain comparison below does not. A value cut at its NUL
        // would give 6 units here instead of 12.
        EXPECT_EQ(read->size(), c.value.size()) << c.name;
        EXPECT_TRUE(*read == c.value) << c.name; // no dump of a 64 KB value
    }
}

TEST_F(SecureKeyValueStorageTest, UnusualKeysAreItemsOfTheirOwn)
{
    // Near misses of "k" in case and trailing space, plus non-ASCII, a slash, an empty key and an
    // asterisk. Each must match itself alone.
    const QStringList keys{QStringLiteral("k"), QStringLiteral("K"), QStringLiteral("k "), QStringLiteral("ключ 鍵"),
                           QStringLiteral("a/b"), QStringLiteral(""), QStringLiteral("*")};
    // All keys are written before any is read, so if two of them shared an item, the earlier one
    // would return the later one's value.
    for (const QString &key : keys)
        await(store->write(key, QStringLiteral("value of [") + key + QLatin1Char(']')));
    for (const QString &key : keys)
        EXPECT_EQ(await(store->read(key)), QStringLiteral("value of [") + key + QLatin1Char(']')) << key.toStdString();
    // Taken as a pattern, the asterisk would delete other items too; six of the seven must remain.
    await(store->deleteKey(QStringLiteral("*")));
    EXPECT_EQ(await(store->read(QStringLiteral("k"))), QStringLiteral("value of [k]"));
    EXPECT_EQ(itemsOfService(service).size(), keys.size() - 1);
}

TEST_F(SecureKeyValueStorageTest, AKeyWithNulIsRefused)
{
    const QString key = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    // The exception may come from the call itself or from the await, as both lie inside the macro.
    EXPECT_THROW(await(store->write(key, QStringLiteral("v"))), ArgumentError);
    EXPECT_THROW(await(store->read(key)), ArgumentError);
    EXPECT_THROW(await(store->deleteKey(key)), ArgumentError);
}

TEST_F(SecureKeyValueStorageTest, ValuesPersistAcrossInstancesWithTheSameServiceName)
{
    {
        // Destroyed at the end of this block, so the value cannot come from anything this object
        // holds.
        SecureKeyValueStorage first(service);
        await(first.write(QStringLiteral("custom_api_models"), QStringLiteral("[]")));
    }
    SecureKeyValueStorage second(service);
    EXPECT_EQ(await(second.read(QStringLiteral("custom_api_models"))), QStringLiteral("[]"));
    await(second.deleteKey(QStringLiteral("custom_api_models")));
    // The fixture's store, older than both instances, sees the deletion as well, so it must not
    // answer from a private copy.
    EXPECT_EQ(await(store->read(QStringLiteral("custom_api_models"))), std::nullopt);
}

TEST_F(SecureKeyValueStorageTest, AReadStartedRightAfterAWriteSeesTheWrite)
{
    await(store->write(QStringLiteral("k"), QStringLiteral("old")));

    // Both tasks are running before either is awaited.
    auto write = store->write(QStringLiteral("k"), QStringLiteral("new"));
    // If the two operations could overtake each other, this read might still find "old".
    auto read = store->read(QStringLiteral("k"));
    await(std::move(write));
    EXPECT_EQ(await(std::move(read)), QStringLiteral("new"));

    // A longer chain of the same kind, the last word winning.
    auto w1 = store->write(QStringLiteral("k"), QStringLiteral("1"));
    auto d = store->deleteKey(QStringLiteral("k"));
    auto r1 = store->read(QStringLiteral("k"));
    auto w2 = store->write(QStringLiteral("k"), QStringLiteral("2"));
    auto r2 = store->read(QStringLiteral("k"));
    // Names no key, yet it must take its place in the same order as the operations on "k".
    auto all = store->deleteAll();
    auto r3 = store->read(QStringLiteral("k"));
    await(std::move(w1));
    await(std::move(d));
    // Worked through in starting order: "1" is written and deleted, so r1 finds nothing; "2" is
    // written, so r2 finds it; deleteAll removes it, so r3 finds nothing.
    EXPECT_EQ(await(std::move(r1)), std::nullopt);
    await(std::move(w2));
    EXPECT_EQ(await(std::move(r2)), QStringLiteral("2"));
    await(std::move(all));
    EXPECT_EQ(await(std::move(r3)), std::nullopt);
}

TEST_F(SecureKeyValueStorageTest, OrderingHoldsAcrossInstancesOfOneService)
{
    // A separate object with the same service name, so an order kept within each instance alone
    // would not be enough.
    SecureKeyValueStorage other(service);
    auto write = store->write(QStringLiteral("k"), QStringLiteral("from the first instance"));
    auto read = other.read(QStringLiteral("k"));
    await(std::move(write));
    EXPECT_EQ(await(std::move(read)), QStringLiteral("from the first instance"));
}

TEST_F(SecureKeyValueStorageTest, PendingOperationsFinishWhenTheStoreIsGone)
{
    auto write = store->write(QStringLiteral("k"), QStringLiteral("v"));
    auto read = store->read(QStringLiteral("k"));
    // Drops the fixture's only reference while both tasks are pending, so neither may depend on
    // the object from here on. TearDown copes because it makes its own instance.
    store.reset();
    await(std::move(write));
    EXPECT_EQ(await(std::move(read)), QStringLiteral("v"));
}

// --- No Secret Service, a locked keyring ---------------------------------------------------
// libsecret keeps its connection to the service for the life of the process, so these cases
// run in child processes of this binary: one whose session bus address leads nowhere, and ones
// on a private bus of their own (scripts/with-keyring) whose keyring stays locked. Each child
// test is DISABLED_ and checks an environment variable, so it runs only when its parent asks.

const char *const kChildEnv = "ZOLVI_TEST_KEYCHAIN_CHILD";
// Hands the parent's service name down, so that the child that stores items and the one that meets
// them locked look at the same ones.
const char *const kChildServiceEnv = "ZOLVI_TEST_KEYCHAIN_SERVICE";

bool isChild(const char *role)
{
    // An unset variable reads as an empty string, which matches none of the roles, so these tests
    // skip themselves in an ordinary run.
    return qEnvironmentVariable(kChildEnv) == QLatin1String(role);
}

// Runs `task`, which must fail with a KeychainException, and prints the failure for the parent.
template<typename T>
void expectKeychainError(QCoro::Task<T> task, const char *what)
{
    // Only KeychainException is caught. Any other exception leaves the function and fails the
    // child's test, so the parent does not mistake it for the expected error.
    try {
        // A Task<> has no result to bind to a variable, so the two kinds of task need separate
        // branches, of which only the fitting one is compiled.
        if constexpr (std::is_void_v<T>) {
            await(std::move(task), 20s);
            ADD_FAILURE() << what << " succeeded";
        } else {
            const auto value = await(std::move(task), 20s);
            // Says only whether there was a value, without printing it.
            ADD_FAILURE() << what << " succeeded with " << (value ? "a value" : "none");
        }
    } catch (const KeychainException &e) {
        // expectChildPassed searches the child's output for this exact form, so the two must be
        // changed together.
        std::cout << "keychain-error " << what << ": " << e.what() << std::endl;
    }
}

// The defaults describe a child that never started: not finished, and an exit code that cannot
// pass for success.
struct ChildRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Runs one disabled test of this binary in a child process, optionally under `wrapper`.
ChildRun runChild(const QString &test, const QProcessEnvironment &env, const QStringList &wrapper = {})
{
    QStringList command = wrapper;
    // The filter picks a single test, and the second flag is needed because GoogleTest otherwise
    // leaves out tests whose names begin with DISABLED_.
    command << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=") + test
            << QStringLiteral("--gtest_also_run_disabled_tests");
    QProcess child;
    child.setProcessEnvironment(env);
    // Standard error is merged in, so a failure message in the parent shows everything the child
    // printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The first word is the wrapper if there is one, otherwise this binary. The list is passed by
    // reference, so start() sees it without that word whichever argument is evaluated first.
    child.start(command.takeFirst(), command);
    ChildRun run;
    if (!child.waitForStarted(10000)) {
        run.output = child.errorString();
        return run;
    }
    run.finished = zolvi::test::runUntil([&] { return child.state() == QProcess::NotRunning; }, 90s);
    if (!run.finished) {
        child.kill();
        // Waits for the killed process to end, so the QProcess is not destroyed while it is still
        // running.
        child.waitForFinished(5000);
    }
    run.output = QString::fromUtf8(child.readAll());
    // After a crash exitCode() means nothing, so -1 stands in and fails the check for zero.
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return run;
}

// A child environment without a display, so that no keyring prompt can show up on a desktop.
QProcessEnvironment childEnvironment(const char *role)
{
    // Starts from the parent's environment, so whatever a caller does not override, the session
    // bus address included, reaches the child unchanged.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QString::fromLatin1(kChildEnv), QString::fromLatin1(role));
    return env;
}

// The ASSERT inside returns from this helper only, so a caller that must not go on has to check
// HasFailure() itself.
void expectChildPassed(const ChildRun &run, std::initializer_list<const char *> failures)
{
    const std::string output = run.output.toStdString();
    ASSERT_TRUE(run.finished) << "the child did not finish:\n" << output;
    // Zero alone proves little: GoogleTest also exits with it when the test was skipped or the
    // filter matched nothing, hence the two checks on the output below.
    EXPECT_EQ(run.exitCode, 0) << output;
    // It ran (not skipped), and every listed operation failed with the keychain's error.
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output;
    EXPECT_FALSE(run.output.contains(QStringLiteral("SKIPPED"))) << output;
    // For "write" the text sought is "keychain-error write: Exception: Keychain error: ". The
    // colon after the name keeps a "write-none" line from counting as "write".
    for (const char *what : failures)
        EXPECT_TRUE(run.output.contains(
            QStringLiteral("keychain-error %1: Exception: Keychain error: ").arg(QLatin1String(what))))
            << what << "\n" << output;
}

TEST(SecureKeyValueStorageChild, DISABLED_EveryOperationFailsWithoutASecretService)
{
    if (!isChild("no-service"))
        GTEST_SKIP() << "runs only as the child of AbsentSecretServiceIsAnErrorTheCallerSees";
    SecureKeyValueStorage store(uniqueServiceName());
    QElapsedTimer timer;
    timer.start();
    expectKeychainError(store.read(QStringLiteral("k")), "read");
    expectKeychainError(store.write(QStringLiteral("k"), QStringLiteral("v")), "write");
    expectKeychainError(store.write(QStringLiteral("k"), std::nullopt), "write-none");
    expectKeychainError(store.deleteKey(QStringLiteral("k")), "deleteKey");
    expectKeychainError(store.deleteAll(), "deleteAll");
    // One limit for all five operations together, so none of them may sit out a long timeout
    // before it fails.
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(SecureKeyValueStorageNoService, AbsentSecretServiceIsAnErrorTheCallerSees)
{
    QTemporaryDir dir(zolvi::test::testHome() + QStringLiteral("/tmp/nobus-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = childEnvironment("no-service");
    // Nothing ever creates a socket at this path inside the new, empty directory, so connecting to
    // the bus has to fail.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.path() + QStringLiteral("/nobus"));
    const ChildRun run =
        runChild(QStringLiteral("SecureKeyValueStorageChild.DISABLED_EveryOperationFailsWithoutASecretService"), env);
    expectChildPassed(run, {"read", "write", "write-none", "deleteKey", "deleteAll"});
}

TEST(SecureKeyValueStorageChild, DISABLED_EveryOperationFailsWithoutTheGlibDispatcher)
{
    if (!isChild("no-glib"))
        GTEST_SKIP() << "runs only as the child of WithoutTheGlibDispatcherOperationsFailAtOnce";
    SecureKeyValueStorage store(uniqueServiceName());
    // The session bus is left as it was, so the missing dispatcher is the only reason for these
    // calls to fail.
    expectKeychainError(store.read(QStringLiteral("k")), "read");
    expectKeychainError(store.write(QStringLiteral("k"), QStringLiteral("v")), "write");
    expectKeychainError(store.deleteKey(QStringLiteral("k")), "deleteKey");
    expectKeychainError(store.deleteAll(), "deleteAll");
}

// libsecret's answers arrive through the GLib main context, which only Qt's GLib dispatcher
// runs: with another dispatcher the store fails at once rather than waiting for good.
TEST(SecureKeyValueStorageNoGlib, WithoutTheGlibDispatcherOperationsFailAtOnce)
{
    QProcessEnvironment env = childEnvironment("no-glib");
    // Qt chooses its dispatcher when the application object is created, too early for this process
    // to change its own, so the variable has to be set for a child.
    env.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    const ChildRun run =
        runChild(QStringLiteral("SecureKeyValueStorageChild.DISABLED_EveryOperationFailsWithoutTheGlibDispatcher"), env);
    expectChildPassed(run, {"read", "write", "deleteKey", "deleteAll"});
    // The message must name the dispatcher, which tells this failure from that of an absent
    // service.
    EXPECT_TRUE(run.output.contains(QStringLiteral("GLib event dispatcher"))) << run.output.toStdString();
}

TEST(SecureKeyValueStorageChild, DISABLED_StoreAnItem)
{
    if (!isChild("store"))
        GTEST_SKIP() << "runs only as a child of ALockedKeyringIsAnErrorNeverAnEmptyStore";
    SecureKeyValueStorage store(qEnvironmentVariable(kChildServiceEnv));
    // Nothing is cleaned up here on purpose: the items must outlive this process for the child
    // that finds the keyring locked.
    await(store.write(QStringLiteral("encryption_key"), QStringLiteral("secret")));
    await(store.write(QStringLiteral("other"), QStringLiteral("secret too")));
    // Proves that the keyring was unlocked and took the item, so the errors in the next child come
    // from the lock.
    EXPECT_EQ(await(store.read(QStringLiteral("encryption_key"))), QStringLiteral("secret"));
}

TEST(SecureKeyValueStorageChild, DISABLED_EveryOperationFailsOnALockedKeyring)
{
    if (!isChild("locked"))
        GTEST_SKIP() << "runs only as a child of ALockedKeyringIsAnErrorNeverAnEmptyStore";
    SecureKeyValueStorage store(qEnvironmentVariable(kChildServiceEnv));
    // Above all, the stored key must not read as absent: its owner would make a new one.
    expectKeychainError(store.read(QStringLiteral("encryption_key")), "read");
    expectKeychainError(store.write(QStringLiteral("encryption_key"), QStringLiteral("new")), "write");
    // Writing nullopt deletes, and that must fail too: reporting success would let the caller
    // believe the stored key was gone.
    expectKeychainError(store.write(QStringLiteral("encryption_key"), std::nullopt), "write-none");
    expectKeychainError(store.deleteKey(QStringLiteral("encryption_key")), "deleteKey");
    expectKeychainError(store.deleteAll(), "deleteAll");
}

TEST(SecureKeyValueStorageLocked, ALockedKeyringIsAnErrorNeverAnEmptyStore)
{
    const QString withKeyring = QStringLiteral(ZOLVI_SOURCE_DIR "/scripts/with-keyring");
    ASSERT_TRUE(QFile::exists(withKeyring)) << withKeyring.toStdString();
    // Shared by both children, so it must last until the end of the test; its destructor then
    // removes the keyring's files.
    QTemporaryDir keyringHome(zolvi::test::testHome() + QStringLiteral("/tmp/keyring-XXXXXX"));
    ASSERT_TRUE(keyringHome.isValid());
    const QString service = uniqueServiceName();

    // A keyring of its own, made with one password and holding two items...
    QProcessEnvironment env = childEnvironment("store");
    env.insert(QStringLiteral("WITH_KEYRING_DATA_HOME"), keyringHome.path());
    env.insert(QStringLiteral("KEYRING_PASSWORD"), QStringLiteral("right"));
    env.insert(QString::fromLatin1(kChildServiceEnv), service);
    const ChildRun stored = runChild(QStringLiteral("SecureKeyValueStorageChild.DISABLED_StoreAnItem"), env, {withKeyring});
    // No operation is expected to fail in this child, so the list is empty and only a clean pass
    // is checked.
    expectChildPassed(stored, {});
    // Without the stored items the second child would not be testing a locked keyring that holds
    // data.
    if (HasFailure())
        return;

    // ...then opened with another password, so that it stays locked.
    env.insert(QString::fromLatin1(kChildEnv), QStringLiteral("locked"));
    // Only the role and the password change; the data directory and the service name stay in
    // `env`, so the second child opens the keyring the first one filled.
    env.insert(QStringLiteral("KEYRING_PASSWORD"), QStringLiteral("wrong"));
    const ChildRun locked =
        runChild(QStringLiteral("SecureKeyValueStorageChild.DISABLED_EveryOperationFailsOnALockedKeyring"), env, {withKeyring});
    expectChildPassed(locked, {"read", "write", "write-none", "deleteKey", "deleteAll"});
}

} // namespace
