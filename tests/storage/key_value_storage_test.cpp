// The KeyValueStorage contract, run over every store; then what the user-defaults store and
// the app-wide settings slot add to it.

#include "support/await.h"
#include "support/test_environment.h"

#include "storage/in_memory_key_value_storage.h"
#include "storage/secure_key_value_storage.h"
#include "storage/shared_preferences_storage.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

using namespace zolvi;
using zolvi::test::await;

namespace {

// --- One shared contract -----------------------------------------------------------------

struct InMemoryStore {
    // StoreName puts this text into the suite name, so a failure reads as
    // KeyValueStorageContract/InMemory and shows which store broke the contract.
    static constexpr const char *name = "InMemory";
    static std::shared_ptr<KeyValueStorage> make() { return std::make_shared<InMemoryKeyValueStorage>(); }
    // Nothing to undo, because make() builds a new object for each test and no test shares it with
    // another.
    static void cleanUp(KeyValueStorage &) {}
};

struct SharedPreferencesStore {
    static constexpr const char *name = "SharedPreferences";
    static std::shared_ptr<KeyValueStorage> make()
    {
        return std::make_shared<SharedPreferencesStorage>(zolvi::test::testHome() + QStringLiteral("/prefs/store.ini"));
    }
    static void cleanUp(KeyValueStorage &) {}
};

// The random service name keeps one test's entries apart from another's, even when two test
// processes run at once.
struct SecureStore {
    static constexpr const char *name = "Secure";
    static std::shared_ptr<KeyValueStorage> make()
    {
        // A service of its own: test processes share one keyring.
        return std::make_shared<SecureKeyValueStorage>(QStringLiteral("zolvi-test-")
                                                       + QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    // The entries live outside the test's own folder, so they have to be deleted explicitly.
    // Awaiting makes the deletion finish before the fixture lets go of the store.
    static void cleanUp(KeyValueStorage &store) { await(store.deleteAll()); }
};

// Runs each contract test once per Store type, with a store made in SetUp and cleaned in TearDown.
// The base class depends on Store, so the test bodies must reach these members through this->.
template<typename Store>
class KeyValueStorageContract : public ::testing::Test {
protected:
    void SetUp() override { store = Store::make(); }
    void TearDown() override
    {
        // A SetUp that threw leaves the pointer null, and TearDown must not dereference it then.
        // Cleaning comes while the fixture still holds the store.
        if (store)
            Store::cleanUp(*store);
    }

    // Waits for the asynchronous result, so tests can be written as straight-line code. None means
    // the key is absent, which is not the same as empty text.
    std::optional<QString> read(const QString &key) { return await(store->read(key)); }
    // Takes an optional because the contract gives none a meaning of its own: delete the key. A
    // plain QString argument converts to a filled optional.
    void write(const QString &key, std::optional<QString> value) { await(store->write(key, std::move(value))); }

    std::shared_ptr<KeyValueStorage> store;
};

// GoogleTest calls GetName with the index of the type in the list. The index is ignored since the
// names are already distinct.
struct StoreName {
    template<typename Store>
    static std::string GetName(int) { return Store::name; }
};

using Stores = ::testing::Types<InMemoryStore, SharedPreferencesStore, SecureStore>;
// Must stand before the TYPED_TESTs that use the suite. To put another store under the contract,
// give it a struct with name, make() and cleanUp() and add that struct to Stores.
TYPED_TEST_SUITE(KeyValueStorageContract, Stores, StoreName);

TYPED_TEST(KeyValueStorageContract, ReadOfANeverWrittenKeyGivesNone)
{
    // Compares with none and not with empty text: a store that answered an unknown key with an
    // empty string would fail here.
    EXPECT_EQ(this->read(QStringLiteral("never")), std::nullopt);
}

TYPED_TEST(KeyValueStorageContract, WriteThenReadGivesTheValue)
{
    this->write(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(this->read(QStringLiteral("k")), QStringLiteral("v"));
}

TYPED_TEST(KeyValueStorageContract, WriteReplacesTheOldValue)
{
    this->write(QStringLiteral("k"), QStringLiteral("old"));
    this->write(QStringLiteral("k"), QStringLiteral("new"));
    EXPECT_EQ(this->read(QStringLiteral("k")), QStringLiteral("new"));
}

TYPED_TEST(KeyValueStorageContract, WriteOfNoneIsDelete)
{
    this->write(QStringLiteral("k"), QStringLiteral("v"));
    // A second key shows that writing none removes one entry and does not clear the store.
    this->write(QStringLiteral("other"), QStringLiteral("stays"));
    this->write(QStringLiteral("k"), std::nullopt);
    EXPECT_EQ(this->read(QStringLiteral("k")), std::nullopt);
    EXPECT_EQ(this->read(QStringLiteral("other")), QStringLiteral("stays"));
    // Writing none to a key that was never stored must pass quietly, just as deleteKey does for an
    // absent key.
    EXPECT_NO_THROW(this->write(QStringLiteral("never"), std::nullopt));
}

TYPED_TEST(KeyValueStorageContract, DeleteRemovesOnlyThatKey)
{
    this->write(QStringLiteral("k"), QStringLiteral("v"));
    this->write(QStringLiteral("other"), QStringLiteral("stays"));
    // Goes through deleteKey and not through a write of none, so both ways of removing a key are
    // held to the same result.
    await(this->store->deleteKey(QStringLiteral("k")));
    EXPECT_EQ(this->read(QStringLiteral("k")), std::nullopt);
    EXPECT_EQ(this->read(QStringLiteral("other")), QStringLiteral("stays"));
}

TYPED_TEST(KeyValueStorageContract, DeleteOfAnAbsentKeyIsNoError)
{
    // await passes on an exception from the store, so a store that reports a missing key as a
    // failure is caught here.
    EXPECT_NO_THROW(await(this->store->deleteKey(QStringLiteral("absent"))));
    EXPECT_EQ(this->read(QStringLiteral("absent")), std::nullopt);
}

TYPED_TEST(KeyValueStorageContract, DeleteAllRemovesEveryKey)
{
    const QStringList keys{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    for (const QString &key : keys)
        this->write(key, key + QStringLiteral("-value"));
    // Awaited before the reads and the new write below: a deletion still under way could otherwise
    // remove the new value of "a" as well.
    await(this->store->deleteAll());
    for (const QString &key : keys)
        EXPECT_EQ(this->read(key), std::nullopt) << key.toStdString();
    // The store goes on working afterwards.
    this->write(QStringLiteral("a"), QStringLiteral("again"));
    EXPECT_EQ(this->read(QStringLiteral("a")), QStringLiteral("again"));
}

TYPED_TEST(KeyValueStorageContract, EmptyTextIsAValueNotNone)
{
    // A default QString is null as well as empty. It must still be stored as a value, since only
    // std::nullopt asks for deletion.
    this->write(QStringLiteral("k"), QString());
    const auto value = this->read(QStringLiteral("k"));
    // Has to be an ASSERT, because the next line dereferences the optional. That line checks
    // isEmpty() and not isNull(), so a store may give back either form of empty text.
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->isEmpty());
}

TYPED_TEST(KeyValueStorageContract, TextValuesComeBackUnchanged)
{
    // Texts that a store might convert or cut: words and digits that look like other types, commas
    // and a leading @ that mean something in Qt's INI format, outer blanks, line breaks with
    // quotes and a backslash, and characters beyond Latin-1.
    const QStringList values{QStringLiteral("true"), QStringLiteral("42"), QStringLiteral("[\"a\", \"b\"]"),
                             QStringLiteral("a, b, c"), QStringLiteral("@Variant(x)"), QStringLiteral("  padded  "),
                             QStringLiteral("line one\nline two\r\n\t\"quoted\" \\"),
                             QStringLiteral("Grüße 世界 مرحبا 🎉")};
    // All values are written before the first is read, so a write that damages a neighbouring
    // entry is noticed too.
    for (int i = 0; i < values.size(); ++i)
        this->write(QStringLiteral("value%1").arg(i), values[i]);
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(this->read(QStringLiteral("value%1").arg(i)), values[i]);
}

// Every text is a key of its own: no key is a prefix, group, alias or wildcard of another.
TYPED_TEST(KeyValueStorageContract, EveryTextIsAKeyOfItsOwn)
{
    // Near misses on purpose: slashes that could be taken for groups or be collapsed, letter case,
    // a percent sequence that could be decoded, comment and assignment signs, and a name that Qt's
    // INI format uses for a section.
    const QStringList keys{QStringLiteral("a"),   QStringLiteral("a/b"),  QStringLiteral("/a"),
                           QStringLiteral("a/"),  QStringLiteral("a//b"), QStringLiteral("a\\b"),
                           QStringLiteral("A"),   QStringLiteral("%2F"),  QStringLiteral("%"),
                           QStringLiteral(""),    QStringLiteral("a b"),  QStringLiteral("ключ 鍵"),
                           QStringLiteral("#a"),  QStringLiteral("a=b"),  QStringLiteral("General")};
    // Each value names its own key, so if "a//b" were folded into "a/b", the failure would show
    // the text of the key that overwrote it. arg() runs once, so the % in a key such as "%2F"
    // stays as it is.
    for (const QString &key : keys)
        this->write(key, QStringLiteral("value of [%1]").arg(key));
    for (const QString &key : keys)
        EXPECT_EQ(this->read(key), QStringLiteral("value of [%1]").arg(key)) << "[" << key.toStdString() << "]";

    // "a" is the start of "a/b", "a/" and "a//b". Deleting it must leave those three in place,
    // which a store that removes whole groups would not do.
    await(this->store->deleteKey(QStringLiteral("a")));
    // Deletes with a null QString what was written under an empty literal: both must address the
    // same key.
    await(this->store->deleteKey(QString()));
    EXPECT_EQ(this->read(QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(this->read(QString()), std::nullopt);
    // mid(1) skips "a", the first key, and the check inside skips the empty key. The 13 keys left
    // must still hold their own values.
    for (const QString &key : keys.mid(1)) {
        if (key.isEmpty())
            continue;
        EXPECT_EQ(this->read(key), QStringLiteral("value of [%1]").arg(key)) << "[" << key.toStdString() << "]";
    }
}

// --- The user-defaults store ---------------------------------------------------------------

class SharedPreferencesStorageTest : public ::testing::Test {
protected:
    // A different file from the one the contract tests use.
    QString path() const { return zolvi::test::testHome() + QStringLiteral("/prefs/user-defaults.ini"); }
    // Builds a new store object on the same path with each call. Tests use a second call to see
    // what reached the disk, not what the first object remembers.
    std::shared_ptr<SharedPreferencesStorage> open() const { return std::make_shared<SharedPreferencesStorage>(path()); }
};

TEST_F(SharedPreferencesStorageTest, ReadAllStringsLeavesOutTheBootstrapKeys)
{
    auto store = open();
    await(store->write(QStringLiteral("custom_data_directory"), QStringLiteral("/data/zolvi")));
    await(store->write(QStringLiteral("storage_setup_complete"), QStringLiteral("true")));
    // Two keys are stored at this point, yet the listing is empty: both are withheld from it.
    EXPECT_TRUE(await(store->readAllStrings()).isEmpty());

    await(store->write(QStringLiteral("theme_mode"), QStringLiteral("dark")));
    await(store->write(QStringLiteral("a/b"), QStringLiteral("slash")));
    await(store->write(QStringLiteral("%"), QStringLiteral("percent")));
    // Expected entries go in by character order (% before a before t), the reverse of the order in
    // which they were written above.
    OrderedMap<QString, QString> expected;
    expected.insert(QStringLiteral("%"), QStringLiteral("percent"));
    expected.insert(QStringLiteral("a/b"), QStringLiteral("slash"));
    expected.insert(QStringLiteral("theme_mode"), QStringLiteral("dark"));
    EXPECT_TRUE(await(store->readAllStrings()) == expected);
    // Left out of the listing, still there to read.
    EXPECT_EQ(await(store->read(QStringLiteral("custom_data_directory"))), QStringLiteral("/data/zolvi"));
}

TEST_F(SharedPreferencesStorageTest, DeleteAllRemovesTheBootstrapKeysToo)
{
    {
        // The inner block destroys this store before the file is opened again, so the later reads
        // cannot lean on a live first object.
        auto store = open();
        await(store->write(QStringLiteral("custom_data_directory"), QStringLiteral("/data/zolvi")));
        await(store->write(QStringLiteral("storage_setup_complete"), QStringLiteral("true")));
        // An ordinary key beside the two bootstrap keys, so deleteAll is seen to treat both kinds
        // alike.
        await(store->write(QStringLiteral("legacy"), QStringLiteral("x")));
        await(store->deleteAll());
        EXPECT_EQ(await(store->read(QStringLiteral("custom_data_directory"))), std::nullopt);
        EXPECT_EQ(await(store->read(QStringLiteral("storage_setup_complete"))), std::nullopt);
        EXPECT_EQ(await(store->read(QStringLiteral("legacy"))), std::nullopt);
    }
    // And on disk: the next start is a first launch.
    auto reopened = open();
    EXPECT_EQ(await(reopened->read(QStringLiteral("custom_data_directory"))), std::nullopt);
    EXPECT_EQ(await(reopened->read(QStringLiteral("storage_setup_complete"))), std::nullopt);
    EXPECT_TRUE(await(reopened->readAllStrings()).isEmpty());
}

TEST_F(SharedPreferencesStorageTest, DeleteKeysRemovesTheGivenKeysOnly)
{
    auto store = open();
    for (const char *key : {"a", "b", "c", "storage_setup_complete"})
        await(store->write(QString::fromLatin1(key), QStringLiteral("v")));
    // The absent key stands in the middle of the list on purpose: it must neither raise an error
    // nor keep the key after it from being deleted. A bootstrap key can be deleted by name here.
    await(store->deleteKeys({QStringLiteral("a"), QStringLiteral("absent"), QStringLiteral("storage_setup_complete")}));
    EXPECT_EQ(await(store->read(QStringLiteral("a"))), std::nullopt);
    EXPECT_EQ(await(store->read(QStringLiteral("storage_setup_complete"))), std::nullopt);
    EXPECT_EQ(await(store->read(QStringLiteral("b"))), QStringLiteral("v"));
    EXPECT_EQ(await(store->read(QStringLiteral("c"))), QStringLiteral("v"));
    // An empty list is a valid request that does nothing.
    EXPECT_NO_THROW(await(store->deleteKeys({})));
}

TEST_F(SharedPreferencesStorageTest, ValuesSurviveAReopenOfTheSameFile)
{
    // Mixes the two bootstrap keys with values and keys that are easily changed by being written
    // to a text file and parsed again: list-like text, empty text, a leading @, line breaks, a
    // slash in the key and an empty key.
    const QList<std::pair<QString, QString>> entries{
        {QStringLiteral("custom_data_directory"), QStringLiteral("/home/ü/Zolvi Data")},
        {QStringLiteral("storage_setup_complete"), QStringLiteral("true")},
        {QStringLiteral("legacy_list"), QStringLiteral("a, b, c")},
        {QStringLiteral("legacy_empty"), QString()},
        {QStringLiteral("legacy_at"), QStringLiteral("@Variant(x)")},
        {QStringLiteral("legacy_lines"), QStringLiteral("one\ntwo\r\n\t\"three\" \\")},
        {QStringLiteral("a/b"), QStringLiteral("slash key")},
        {QString(), QStringLiteral("empty key")},
    };
    {
        auto store = open();
        for (const auto &[key, value] : entries)
            await(store->write(key, value));
        // Written and then deleted, to show that the deletion reaches the file as well and the key
        // does not return on reopening.
        await(store->write(QStringLiteral("gone"), QStringLiteral("x")));
        await(store->deleteKey(QStringLiteral("gone")));
    }
    ASSERT_TRUE(QFile::exists(path()));
    auto reopened = open();
    EXPECT_EQ(reopened->filePath(), path());
    for (const auto &[key, value] : entries) {
        const auto read = await(reopened->read(key));
        // ASSERT guards the dereference below. For legacy_empty it also proves that empty text
        // survives in the file as a value and does not turn into none.
        ASSERT_TRUE(read.has_value()) << "[" << key.toStdString() << "]";
        EXPECT_EQ(*read, value) << "[" << key.toStdString() << "]";
    }
    EXPECT_EQ(await(reopened->read(QStringLiteral("gone"))), std::nullopt);
    // Of the 8 entries, the two bootstrap keys are left out of the listing, which leaves 6. A
    // "gone" that came back would make it 7.
    EXPECT_EQ(await(reopened->readAllStrings()).size(), entries.size() - 2);
}

TEST_F(SharedPreferencesStorageTest, AFailedWriteIsReportedAndALaterOneSucceedsAgain)
{
    // The store's folder cannot be made while a file stands in its place (root ignores
    // permissions, so a file is the way to make the write fail).
    const QString folder = zolvi::test::testHome() + QStringLiteral("/prefs");
    {
        // Opening for writing creates the file. The block closes it again before the store tries
        // to use the path as a folder.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    auto store = open();
    // The failure surfaces through await as a FileSystemException, so a caller that waits for the
    // write learns that it was not saved.
    EXPECT_THROW(await(store->write(QStringLiteral("k"), QStringLiteral("v"))), FileSystemException);

    // Clears the obstacle without replacing the store: the same object must recover and create its
    // folder by itself.
    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_NO_THROW(await(store->write(QStringLiteral("k2"), QStringLiteral("v2"))));
    // A second write shows that the recovery lasts and that no earlier error is reported again.
    EXPECT_NO_THROW(await(store->write(QStringLiteral("k3"), QStringLiteral("v3"))));
    // Reads through a new object, so the two values must have come from the disk. Nothing is
    // asserted about "k", whose write failed.
    auto reopened = open();
    EXPECT_EQ(await(reopened->read(QStringLiteral("k2"))), QStringLiteral("v2"));
    EXPECT_EQ(await(reopened->read(QStringLiteral("k3"))), QStringLiteral("v3"));
}

// A file that does not parse is no settings: it is kept aside untouched (nothing of it is read),
// and a write that cannot reach the disk is still reported.
TEST_F(SharedPreferencesStorageTest, AFileThatDidNotParseIsKeptAsideAndHidesNoFailedWrite)
{
    const QString folder = zolvi::test::testHome() + QStringLiteral("/prefs");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Holds legacy=1 among broken lines, so a reader that salvages what it can would find a value
    // for "legacy". The test demands none.
    const QByteArray unparsable("[General\nlegacy=1\n\xff\xfe=\n[a]]]\n=\n");
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(unparsable);
    }
    auto store = open();
    // The read comes before the folder is listed: once it has finished, the unparsable file must
    // already have been moved aside.
    EXPECT_EQ(await(store->read(QStringLiteral("legacy"))), std::nullopt);
    // Matches names such as user-defaults.ini.corrupt- followed by any ending, so the test does
    // not depend on how the suffix is chosen.
    const QStringList aside = QDir(folder).entryList({QFileInfo(path()).fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(folder + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Compared byte for byte, since the copy is the user's only remaining record of the old
    // content.
    EXPECT_EQ(kept.readAll(), unparsable);

    // The folder goes away and a file takes its place: the write cannot reach the disk.
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral("-moved")));
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // A store that began with an unparsable file could confuse that old problem with a new one.
    // The failed write must still be reported.
    EXPECT_THROW(await(store->write(QStringLiteral("k"), QStringLiteral("v"))), FileSystemException);

    // The blocking file has to go first, because the folder cannot be renamed back while something
    // else holds its name.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(folder + QStringLiteral("-moved"), folder));
    EXPECT_NO_THROW(await(store->write(QStringLiteral("k2"), QStringLiteral("v2"))));
    auto reopened = open();
    EXPECT_EQ(await(reopened->read(QStringLiteral("k2"))), QStringLiteral("v2"));
    // Still none after a successful write and a reopen: nothing from the file kept aside has
    // slipped into the new one.
    EXPECT_EQ(await(reopened->read(QStringLiteral("legacy"))), std::nullopt);
}

TEST_F(SharedPreferencesStorageTest, CreateOpensTheStoreInTheConfigurationFolder)
{
    // create() takes no path. The store it gives must use the standard one, which in the tests has
    // to lie under testHome() and not in the real user's configuration.
    auto store = await(SharedPreferencesStorage::create());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->filePath(),
              zolvi::test::testHome() + QStringLiteral("/.config/raz.ezeruzo.didudiv.izare.ini"));
    EXPECT_EQ(SharedPreferencesStorage::standardFilePath(), store->filePath());
}

} // namespace
