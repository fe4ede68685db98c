/*
 * Checks how the service picks, remembers and reports the folder for the application's data, by
 * awaiting its calls and then looking at the preferences store, the log and the real file system.
 * The fixture builds a preferences store under the test home; tests seed it with setPref, make a
 * service with create, and look behind the service's back with pref. The service loads its state
 * when it is made, so a seeded value shows only in a service created afterwards, and a second
 * create stands for a restart. Byte formatting is static and is tested without the fixture.
 */
#include "support/await.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"
#include "support/test_files.h"

#include "storage/data_directory_service.h"
#include "storage/shared_preferences_storage.h"
#include "utils/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zolvi;
using test::writeBytes;

namespace {

// Both names must match the ones the service stores under, because the tests seed and check the
// store directly with them.
const QString kCustomKey = QStringLiteral("custom_data_directory");
const QString kSetupKey = QStringLiteral("storage_setup_complete");

class DataDirectoryServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the store is made here. The service is left to each test, which may first have to
        // seed a value, start a log capture or change the environment.
        prefs = std::make_shared<SharedPreferencesStorage>(test::testHome() + QStringLiteral("/prefs/defaults.ini"));
    }

    // A service as a start of the application makes it, reading what the defaults store holds.
    std::shared_ptr<DataDirectoryService> create() { return test::await(DataDirectoryService::create(prefs)); }
    void setPref(const QString &key, const QString &value)
    {
        // Wrapping the value makes an optional that holds something even for QString(), so this
        // writes empty text, which is not the same as writing no value.
        const std::optional<QString> v = value;
        test::await(prefs->write(key, v));
    }
    std::optional<QString> pref(const QString &key) { return test::await(prefs->read(key)); }

    // Spelt out by hand instead of asked from the service, so a change of the default location
    // makes the tests fail.
    static QString defaultDirectory() { return test::testHome() + QStringLiteral("/.local/share/VovovUZ"); }
    static QString under(const QString &relative) { return test::testHome() + QLatin1Char('/') + relative; }

    std::shared_ptr<SharedPreferencesStorage> prefs;
};

TEST_F(DataDirectoryServiceTest, FreshMachineUsesTheDefaultDirectoryAndIsAFirstLaunch)
{
    // The capture has to exist before create(), since the line is logged while the service is
    // being made.
    test::LogCapture log;
    auto service = create();
    EXPECT_FALSE(service->hasCustomDirectory());
    EXPECT_TRUE(service->isFirstLaunch());
    EXPECT_EQ(service->dataDirectory(), defaultDirectory());
    // Comparing the whole list also proves that starting logs this one line and nothing else.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[DataDirectoryService] Initialized. Custom: null, Default: %1, "
                                                      "FirstLaunch: true")
                                           .arg(defaultDirectory())});
    // Nothing is created just by starting.
    EXPECT_FALSE(QFileInfo::exists(defaultDirectory()));
}

TEST_F(DataDirectoryServiceTest, TheStateIsReadOnceWhenTheServiceIsMade)
{
    // The store is changed after this service was made. It keeps its old answer, and only the
    // service created later sees the new value.
    auto first = create();
    setPref(kSetupKey, QStringLiteral("true"));
    EXPECT_TRUE(first->isFirstLaunch());
    auto second = create();
    // Compares the pointers: create() hands out a new object, not a shared instance that would
    // still hold the old state.
    EXPECT_NE(first, second);
    EXPECT_FALSE(second->isFirstLaunch());
}

TEST_F(DataDirectoryServiceTest, OnlyTheExactTextTrueCompletesSetup)
{
    // The near misses show that the stored text is neither case-folded, trimmed nor read as a
    // number. Anything but "true" leaves the first launch pending.
    const struct {
        const char *stored;
        bool firstLaunch;
    } cases[] = {{"true", false}, {"TRUE", true}, {"1", true}, {"", true}, {" true", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        setPref(kSetupKey, QString::fromLatin1(c.stored));
        // A new service is needed in each round because the flag is read only at creation.
        EXPECT_EQ(create()->isFirstLaunch(), c.firstLaunch);
    }
}

TEST_F(DataDirectoryServiceTest, StoredCustomDirectoryIsUsedAndAnEmptyOneMeansTheDefault)
{
    // The test never creates this folder, and the service still reports it as the data directory.
    const QString custom = under(QStringLiteral("custom data"));
    setPref(kCustomKey, custom);
    auto service = create();
    EXPECT_TRUE(service->hasCustomDirectory());
    EXPECT_EQ(service->dataDirectory(), custom);

    setPref(kCustomKey, QString());
    service = create();
    EXPECT_FALSE(service->hasCustomDirectory());
    EXPECT_EQ(service->dataDirectory(), defaultDirectory());
}

TEST_F(DataDirectoryServiceTest, StoredRelativeCustomDirectoryIsIgnored)
{
    // A relative path already in the store is logged and skipped at start, so the service still
    // comes up with the default. Passing one to setCustomDirectory throws instead.
    setPref(kCustomKey, QStringLiteral("relative/data"));
    test::LogCapture log;
    auto service = create();
    EXPECT_FALSE(service->hasCustomDirectory());
    EXPECT_EQ(service->dataDirectory(), defaultDirectory());
    EXPECT_TRUE(log.contains(QStringLiteral("Ignoring relative custom data directory: relative/data")));
}

TEST_F(DataDirectoryServiceTest, SetCustomDirectoryCreatesRemembersAndResets)
{
    auto service = create();
    // None of the three levels exists yet, so the parents have to be created too.
    const QString custom = under(QStringLiteral("picked/deep/folder"));
    {
        test::LogCapture log;
        test::await(service->setCustomDirectory(custom));
        EXPECT_TRUE(log.contains(QStringLiteral("[DataDirectoryService] Custom directory set to: ") + custom));
    }
    EXPECT_TRUE(QFileInfo(custom).isDir());
    EXPECT_EQ(service->dataDirectory(), custom);
    EXPECT_EQ(pref(kCustomKey), custom);

    // The choice survives a restart.
    service = create();
    EXPECT_EQ(service->dataDirectory(), custom);

    // The empty text and none both return to the default.
    for (const std::optional<QString> &reset : {std::optional<QString>(QString()), std::optional<QString>()}) {
        // Set again in each round so that the reset has something to clear; otherwise the second
        // round would pass on what the first had already done.
        test::await(service->setCustomDirectory(custom));
        test::LogCapture log;
        test::await(service->setCustomDirectory(reset));
        EXPECT_FALSE(service->hasCustomDirectory());
        EXPECT_EQ(service->dataDirectory(), defaultDirectory());
        // A reset removes the entry altogether, so not even empty text stays in the store.
        EXPECT_EQ(pref(kCustomKey), std::nullopt);
        EXPECT_TRUE(log.contains(QStringLiteral("[DataDirectoryService] Custom directory set to: null")));
    }
}

TEST_F(DataDirectoryServiceTest, SetCustomDirectoryRejectsARelativePath)
{
    auto service = create();
    // The refusal must leave both the running service and the store as they were, which the next
    // two checks look at separately.
    EXPECT_THROW(test::await(service->setCustomDirectory(QStringLiteral("data/here"))), ArgumentError);
    EXPECT_FALSE(service->hasCustomDirectory());
    EXPECT_EQ(pref(kCustomKey), std::nullopt);
}

TEST_F(DataDirectoryServiceTest, SetCustomDirectoryFailsWhenTheFolderCannotBeCreated)
{
    auto service = create();
    // A regular file stands where a parent folder would be needed, so creating the folder below it
    // fails whatever the permissions.
    const QString blocker = under(QStringLiteral("a-file"));
    writeBytes(blocker, "x");
    EXPECT_THROW(test::await(service->setCustomDirectory(blocker + QStringLiteral("/sub"))), FileSystemException);
    // The choice must not be taken over or stored before the folder exists, or the next start
    // would use a directory that could not be made.
    EXPECT_FALSE(service->hasCustomDirectory());
    EXPECT_EQ(pref(kCustomKey), std::nullopt);
}

TEST_F(DataDirectoryServiceTest, SubdirectoriesAreCreatedUnderTheDataDirectory)
{
    auto service = create();
    const QString custom = under(QStringLiteral("custom"));
    test::await(service->setCustomDirectory(custom));
    // The getters run while this table is filled. Each returns its path and creates the folder,
    // which the loop then checks on disk.
    const struct {
        QString name;
        QString path;
    } results[] = {
        {QStringLiteral("databases"), test::await(service->getDatabaseDirectory())},
        {QStringLiteral("models"), test::await(service->getModelAssetsDirectory())},
        {QStringLiteral("piper_voices"), test::await(service->getPiperVoicesDirectory())},
    };
    for (const auto &r : results) {
        EXPECT_EQ(r.path, custom + QLatin1Char('/') + r.name);
        EXPECT_TRUE(QFileInfo(r.path).isDir()) << r.path.toStdString();
    }
}

TEST_F(DataDirectoryServiceTest, WithoutHomeThereIsNoDataDirectoryAndNoRelativePath)
{
    // Both variables go before create(), because the default directory is worked out then. The
    // fixture's store was already opened with a full path.
    qunsetenv("HOME");
    qunsetenv("XDG_DATA_HOME");
    test::LogCapture log;
    auto service = create();
    // This asks the service, not the fixture's helper of the same name, which would still return a
    // path.
    EXPECT_EQ(service->defaultDirectory(), std::nullopt);
    EXPECT_EQ(service->dataDirectory(), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to get default data directory: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Default: null")));

    // A path built from an empty data directory could turn relative and land in the working
    // directory, so that place is checked after the loop.
    const QString cwdBefore = QDir::currentPath();
    // The three getters have the same signature, so their member pointers fit in one list. The
    // call needs (*service).*get because shared_ptr has no ->* operator.
    for (auto get : {&DataDirectoryService::getDatabaseDirectory, &DataDirectoryService::getModelAssetsDirectory,
                     &DataDirectoryService::getPiperVoicesDirectory}) {
        try {
            test::await(((*service).*get)());
            FAIL() << "a path came back without any data directory";
        } catch (const StateError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("No data directory is available: HOME is not set"));
        }
    }
    for (const char *relative : {"databases", "models", "piper_voices"})
        EXPECT_FALSE(QFileInfo::exists(cwdBefore + QLatin1Char('/') + QLatin1String(relative))) << relative;
    // With no directory to walk the size is 0; unlike the getters, this call does not throw.
    EXPECT_EQ(test::await(service->calculateDataSize()), 0);

    // A custom folder still works without HOME.
    const QString custom = under(QStringLiteral("chosen"));
    test::await(service->setCustomDirectory(custom));
    EXPECT_EQ(test::await(service->getDatabaseDirectory()), custom + QStringLiteral("/databases"));
}

TEST_F(DataDirectoryServiceTest, SetupCompleteAndBootstrapReset)
{
    auto service = create();
    const QString custom = under(QStringLiteral("custom"));
    test::await(service->setCustomDirectory(custom));
    // An unrelated entry, there to show that the reset removes its own two keys and does not clear
    // the whole store.
    setPref(QStringLiteral("other_setting"), QStringLiteral("kept"));

    {
        test::LogCapture log;
        test::await(service->markSetupComplete());
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[DataDirectoryService] Setup marked complete")});
    }
    // The running service changes along with the store here, unlike in the test where the store
    // was written from outside.
    EXPECT_FALSE(service->isFirstLaunch());
    EXPECT_EQ(pref(kSetupKey), QStringLiteral("true"));

    {
        test::LogCapture log;
        test::await(service->resetBootstrapState());
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[DataDirectoryService] Bootstrap state reset")});
    }
    EXPECT_TRUE(service->isFirstLaunch());
    EXPECT_FALSE(service->hasCustomDirectory());
    EXPECT_EQ(service->dataDirectory(), defaultDirectory());
    EXPECT_EQ(pref(kSetupKey), std::nullopt);
    EXPECT_EQ(pref(kCustomKey), std::nullopt);
    EXPECT_EQ(pref(QStringLiteral("other_setting")), QStringLiteral("kept"));
    // The data itself is not touched.
    EXPECT_TRUE(QFileInfo(custom).isDir());
}

TEST_F(DataDirectoryServiceTest, ValidateDirectory)
{
    auto service = create();
    const QString good = under(QStringLiteral("new/writable"));
    // Validation creates the missing folder and leaves it in place, but its probe file must be
    // gone afterwards.
    EXPECT_TRUE(test::await(service->validateDirectory(good)));
    EXPECT_TRUE(QFileInfo(good).isDir());
    EXPECT_FALSE(QFileInfo::exists(good + QStringLiteral("/.vovovuz_write_test")));

    // Tests run as root, which ignores permission bits: a folder under a regular file can
    // never be created, whoever asks.
    const QString blocker = under(QStringLiteral("plain-file"));
    writeBytes(blocker, "x");
    const QString bad = blocker + QStringLiteral("/sub");
    test::LogCapture log;
    // Failure is an answer here, with the cause in the log, where setCustomDirectory throws for
    // the same kind of path.
    EXPECT_FALSE(test::await(service->validateDirectory(bad)));
    EXPECT_TRUE(log.contains(QStringLiteral("Directory validation failed for ") + bad + QStringLiteral(": ")));
    EXPECT_FALSE(QFileInfo::exists(bad + QStringLiteral("/.vovovuz_write_test")));

    // A relative path is refused before anything is created in the working directory.
    EXPECT_FALSE(test::await(service->validateDirectory(QStringLiteral("relative/folder"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative/folder")));
}

TEST_F(DataDirectoryServiceTest, CalculateDataSizeCountsRegularFilesWithoutFollowingLinks)
{
    auto service = create();
    EXPECT_EQ(test::await(service->calculateDataSize()), 0); // default folder does not exist yet

    const QString data = under(QStringLiteral("data"));
    test::await(service->setCustomDirectory(data));
    EXPECT_EQ(test::await(service->calculateDataSize()), 0);

    // The three sizes add up differently for each combination, so a wrong total tells which file
    // was missed. The last one is a hidden file three folders deep and must count too.
    writeBytes(data + QStringLiteral("/databases/a.db"), QByteArray(1000, 'a'));
    writeBytes(data + QStringLiteral("/settings/app_preferences.json"), QByteArray(24, 'b'));
    writeBytes(data + QStringLiteral("/models/deep/nested/.hidden"), QByteArray(3, 'c'));

    // Big things outside the data directory, reached only through links.
    const QString outside = under(QStringLiteral("outside"));
    QDir().mkpath(outside);
    QFile big(outside + QStringLiteral("/big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // resize() gives the file its 5242880 bytes without writing them.
    ASSERT_TRUE(big.resize(5 * 1024 * 1024));
    big.close();
    writeBytes(outside + QStringLiteral("/dir/inner.bin"), QByteArray(4096, 'd'));
    // QFile::link takes the target first and the name of the new link second.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/big.bin"), data + QStringLiteral("/link-to-big")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/dir"), data + QStringLiteral("/models/link-to-dir")));
    // This link leads back to the data directory itself, so a walk that followed links would count
    // files again or never end.
    ASSERT_TRUE(QFile::link(data, data + QStringLiteral("/loop")));

    EXPECT_EQ(test::await(service->calculateDataSize()), 1000 + 24 + 3);
}

TEST(DataDirectoryServiceFormatBytes, FixedDecimalsPerUnit)
{
    // The unit is chosen from the byte count before rounding: 1048575 is still below 1 MB, and
    // 1048575 / 1024 rounds to "1024.0 KB". KB and MB get one decimal, GB two, and bytes none. The
    // LL suffix is needed because 5 * 1073741824 does not fit in a 32-bit int.
    const struct {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5LL * 1073741824 + 536870912, "5.50 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DataDirectoryService::formatBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

} // namespace
