// Files of the application found damaged are never taken as data: an unreadable user-defaults
// file is kept aside unchanged and nothing of it is adopted; a data directory that holds the
// databases is no first launch, whatever the defaults say; a database that cannot be written
// or is damaged stops the store when it opens, named, with no SQL in what the user reads.

#include "storage/sqlite_test_support.h"
#include "support/test_files.h"
#include "support/write_protection.h"

#include "storage/app_preferences_storage.h"

#include <QRandomGenerator>
#include <QSettings>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// Finds copies set aside next to the given file, by its own name followed by the marker. It gives
// an empty list if the folder does not exist.
QStringList keptAside(const QString &path)
{
    const QFileInfo info(path);
    return QDir(info.absolutePath()).entryList({info.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
}

// The same seed gives the same bytes on every run, so a failing case can be repeated. The bound is
// exclusive, which makes the values 0 to 255.
QByteArray randomBytes(quint32 seed, int size)
{
    QRandomGenerator generator(seed);
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char(generator.bounded(256)));
    return bytes;
}

// ---- The user-defaults file -------------------------------------------------------------------------

class DamagedUserDefaults : public ::testing::Test {
protected:
    QString iniPath() const { return testHome() + QStringLiteral("/.config/defaults.ini"); }
    // Where the service puts its data when no custom directory is set; tests use it to plant files
    // before the service exists.
    QString defaultDirectory() const { return testHome() + QStringLiteral("/.local/share/VovovUZ"); }
};

TEST_F(DamagedUserDefaults, AnUnreadableFileIsKeptAsideAndNothingOfItIsAdopted)
{
    // Several cases hold good lines beside the damage, and these must be refused with the rest.
    // The case with a NUL passes its length, 26, because QByteArray would otherwise stop at the
    // zero byte and lose the rest.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"random bytes", randomBytes(7, 600)},
        {"random bytes behind good lines",
         QByteArray("storage_setup_complete=true\ncustom_data_directory=/elsewhere\n") + randomBytes(11, 300)},
        {"a NUL in a value", QByteArray("[General]\napp_theme=da\0rk\n", 26)},
        {"not UTF-8", QByteArray("[General]\napp_theme=\xff\xfe\n")},
        {"a line without a key", QByteArray("[General]\napp_theme=dark\njust some words\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the copies and settings of the previous case, so that exactly one copy is
        // expected each time.
        QDir(testHome()).removeRecursively();
        writeBytes(iniPath(), c.bytes);
        LogCapture log;
        auto prefs = std::make_shared<SharedPreferencesStorage>(iniPath());

        EXPECT_TRUE(await(prefs->readAllStrings()).isEmpty());
        EXPECT_EQ(await(prefs->read(QStringLiteral("storage_setup_complete"))), std::nullopt);
        EXPECT_EQ(await(prefs->read(QStringLiteral("custom_data_directory"))), std::nullopt);
        const QStringList aside = keptAside(iniPath());
        // Has to stop the test on failure, because aside.first() below needs an entry.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readBytes(QFileInfo(iniPath()).absolutePath() + QLatin1Char('/') + aside.first()), c.bytes);
        EXPECT_TRUE(log.contains(QStringLiteral("[SharedPreferencesStorage] Kept the unreadable user defaults file as ")))
            << log.joined().toStdString();

        // The settings file adopts nothing from it: there is nothing to write.
        auto directories = await(DataDirectoryService::create(prefs));
        // With the mark refused and no databases in the data directory, nothing speaks for an
        // earlier setup.
        EXPECT_TRUE(directories->isFirstLaunch());
        await(AppPreferencesStorage::create(prefs, directories));
        // Had app_theme been adopted from one of the damaged files, creating the store would have
        // written it here.
        EXPECT_FALSE(QFileInfo::exists(AppPreferencesStorage::settingsFilePathForDataDirectory(defaultDirectory())));
    }
}

TEST_F(DamagedUserDefaults, AFileQSettingsWroteIsReadAsItIs)
{
    {
        // QSettings saves its values when it is destroyed, so the inner block has to end before
        // the file is read.
        QSettings written(iniPath(), QSettings::IniFormat);
        written.setValue(QStringLiteral("storage_setup_complete"), QStringLiteral("true"));
        // Uses characters that have a meaning in the ini format or need escaping there, so that
        // the check for damage does not turn away a healthy file.
        written.setValue(QStringLiteral("app_theme"), QStringLiteral("d\u00e4rk \"q\"\n\t;=[x]"));
    }
    auto prefs = std::make_shared<SharedPreferencesStorage>(iniPath());
    EXPECT_EQ(await(prefs->read(QStringLiteral("storage_setup_complete"))), QStringLiteral("true"));
    EXPECT_EQ(await(prefs->read(QStringLiteral("app_theme"))), QStringLiteral("d\u00e4rk \"q\"\n\t;=[x]"));
    EXPECT_TRUE(keptAside(iniPath()).isEmpty());
}

TEST_F(DamagedUserDefaults, ADataDirectoryThatHoldsTheDatabasesIsNoFirstLaunch)
{
    writeBytes(iniPath(), randomBytes(3, 400));
    // The content is no real database: the file's presence under this name is enough to rule out a
    // first launch.
    writeBytes(defaultDirectory() + QStringLiteral("/databases/zolvi_chat_common.db"), "a database");
    auto prefs = std::make_shared<SharedPreferencesStorage>(iniPath());
    LogCapture log;
    auto directories = await(DataDirectoryService::create(prefs));
    EXPECT_FALSE(directories->isFirstLaunch());
    EXPECT_TRUE(log.contains(QStringLiteral("[DataDirectoryService] Found the databases of an earlier setup in ")
                             + defaultDirectory()));
    // The mark is written again, so the next start needs no guess.
    EXPECT_EQ(await(SharedPreferencesStorage(iniPath()).read(QStringLiteral("storage_setup_complete"))),
              QStringLiteral("true"));

    // A data directory without them is a first launch, whatever is in it.
    QFile::remove(defaultDirectory() + QStringLiteral("/databases/zolvi_chat_common.db"));
    writeBytes(defaultDirectory() + QStringLiteral("/settings/app_preferences.json"), "{}");
    // The mark written by the first create has to go as well as the database, so that the settings
    // file is the one thing left in question.
    await(prefs->deleteKey(QStringLiteral("storage_setup_complete")));
    EXPECT_TRUE(await(DataDirectoryService::create(prefs))->isFirstLaunch());
}

// ---- Databases ---------------------------------------------------------------------------------------

class UnusableDatabase : public StoreTest {
protected:
    // Opens and closes a store, so the files exist; returns the current user's and
    // workspace's database paths.
    std::pair<QString, QString> existingFiles()
    {
        auto store = makeStore();
        awaitStore(store->init());
        settle();
        // The ids are read while the store is open, because the file paths below are built from
        // them.
        const QString userId = store->getCurrentUser()->id();
        const QString workspaceId = store->getCurrentWorkspace()->id();
        awaitStore(store->close());
        return {userPath(userId), workspacePath(userId, workspaceId)};
    }

    // The failure of a fresh store's init, which must be a DatabaseFileException.
    std::optional<DatabaseFileException> failureOfInit()
    {
        // Gives no value if init succeeds or fails in another way, so callers assert that there is
        // one. The second kind also records a test failure with its text.
        auto store = makeStore();
        try {
            awaitStore(store->init());
        } catch (const DatabaseFileException &e) {
            EXPECT_FALSE(store->isInitialized());
            return e;
        } catch (const std::exception &e) {
            ADD_FAILURE() << "not a database file failure: " << e.what();
        }
        return std::nullopt;
    }

    // The search is case-sensitive, so ordinary lower-case words in a message do not trip it. The
    // last entry is the separator that precedes a statement in the log.
    static void expectNoSql(const QString &text)
    {
        for (const char *keyword : {"SELECT", "INSERT", "UPDATE", "BEGIN", "PRAGMA", "CREATE", " in: "})
            EXPECT_FALSE(text.contains(QLatin1String(keyword))) << text.toStdString();
    }
};

TEST_F(UnusableDatabase, AFileThatCannotBeWrittenIsFoundWhenTheStoreOpens)
{
    const auto [user, workspace] = existingFiles();
    // The protected path and the path named in the failure differ in the last case: the folder is
    // read-only, but the user is told about the common database.
    const struct {
        const char *name;
        QString protect;
        QString named;
    } cases[] = {
        {"read-only common database", commonPath(), commonPath()},
        {"read-only workspace database", workspace, workspace},
        // SQLite cannot make the write-ahead log's files beside the database.
        {"read-only databases folder", databaseDirectory(), commonPath()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Closed cleanly, the logs are gone: each open must make them again.
        for (const QString &path : {commonPath(), user, workspace}) {
            // This has to come before the protection below, since files cannot be removed from a
            // read-only folder.
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
        }
        WriteProtection protection(c.protect);
        // Permission bits do not hold back a superuser, for example. Skipping leaves the whole
        // test, not just this case.
        if (!protection.ok())
            GTEST_SKIP() << "this file system cannot make a file read-only for this user";
        LogCapture log;
        const std::optional<DatabaseFileException> failure = failureOfInit();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->problem(), DatabaseFileException::Problem::NotWritable);
        EXPECT_EQ(failure->path(), c.named);
        // The reason in the brackets comes between two fixed parts and is not compared, so the
        // start and the end are checked separately.
        EXPECT_TRUE(failure->text().startsWith(QStringLiteral("Exception: The database file cannot be written (")))
            << failure->what();
        EXPECT_TRUE(failure->text().endsWith(QStringLiteral("): ") + c.named)) << failure->what();
        expectNoSql(failure->text());
    }
}

TEST_F(UnusableDatabase, ADamagedFileIsNamedAndLeftAsItIs)
{
    const auto [user, workspace] = existingFiles();
    for (const QString &path : {commonPath(), workspace}) {
        SCOPED_TRACE(path.toStdString());
        // The good file is put back at the end of each pass: the workspace database can be reached
        // only if the common one opens.
        const QString kept = path + QStringLiteral(".good");
        ASSERT_TRUE(QFile::copy(path, kept));
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        // Random bytes lack the header that SQLite expects at the start of a file, which gives the
        // reason "file is not a database" compared below.
        const QByteArray damaged = randomBytes(5, 8192);
        QFile::remove(path);
        writeBytes(path, damaged);

        LogCapture log;
        const std::optional<DatabaseFileException> failure = failureOfInit();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->problem(), DatabaseFileException::Problem::Damaged);
        EXPECT_EQ(failure->path(), path);
        EXPECT_EQ(failure->text(), QStringLiteral("Exception: The database file is damaged (file is not a database): ") + path);
        expectNoSql(failure->text());
        // The statement is in the log, for whoever looks into it.
        EXPECT_TRUE(log.contains(QStringLiteral(" in: "))) << log.joined().toStdString();
        // The store must not repair, empty or replace the damaged file; its bytes may still be
        // needed for a rescue.
        EXPECT_EQ(readBytes(path), damaged);

        // QFile::rename does not overwrite an existing file, so the damaged one has to be removed
        // first.
        QFile::remove(path);
        ASSERT_TRUE(QFile::rename(kept, path));
    }
}

TEST_F(UnusableDatabase, AFailingStatementNeverPutsItsSqlIntoTheErrorText)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString workspace = workspacePath(store.getCurrentUser()->id(), store.getCurrentWorkspace()->id());
    // The table is gone from under the store: every write to it fails.
    rawOpen(workspace)->execute(QStringLiteral("DROP TABLE messages"));
    LogCapture log;
    const Message message(QStringLiteral("m1"), QStringLiteral("user"), QStringLiteral("hi"), QStringLiteral("c1"));
    const QString failure = failureOf(store.addMessage(message));
    // SQLite's own message and code are kept in the text, while the statement goes to the log, as
    // the last check shows.
    EXPECT_TRUE(failure.startsWith(QStringLiteral("SqliteException: no such table: messages (code 1)"))) << failure.toStdString();
    expectNoSql(failure);
    EXPECT_TRUE(log.contains(QStringLiteral("INSERT OR REPLACE INTO messages"))) << log.joined().toStdString();
}

} // namespace
