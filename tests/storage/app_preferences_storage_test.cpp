/*
 * Exercises a settings store that keeps text values in a JSON file below the data directory and
 * takes over values left in the user defaults. The fixture builds the user defaults on an ini file
 * first, then the data directory service on top of them, and a store is created from both.
 * Operations return tasks that have to be awaited before their effect can be checked. Checks look
 * at what the store reads back and at the file itself, because the order of entries and the
 * untouched state of old files are part of the contract.
 */
#include "support/await.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"
#include "support/test_files.h"

#include "storage/data_directory_service.h"
#include "storage/app_preferences_storage.h"
#include "storage/shared_preferences_storage.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zolvi;
using test::readBytes;
using test::writeBytes;

namespace {

// Keys and values of a settings file, in file order.
std::vector<std::pair<std::string, std::string>> fileEntries(const QString &path)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Parsing has to keep the members in file order, because callers compare the result with a
    // list and thereby check the order too.
    const OrderedJson json = OrderedJson::parse(readBytes(path).toStdString());
    for (const auto &[key, value] : json.items())
        out.emplace_back(key, value.get<std::string>());
    return out;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

class AppPreferencesStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefs = std::make_shared<SharedPreferencesStorage>(test::testHome() + QStringLiteral("/prefs/defaults.ini"));
        service = test::await(DataDirectoryService::create(prefs));
    }

    // Each call gives a fresh instance on the same user defaults and directory service, so a
    // second call within a test acts like a restart of the application.
    std::shared_ptr<AppPreferencesStorage> create() { return test::await(AppPreferencesStorage::create(prefs, service)); }

    static std::optional<QString> read(const std::shared_ptr<AppPreferencesStorage> &store, const QString &key)
    {
        return test::await(store->read(key));
    }
    static void write(const std::shared_ptr<AppPreferencesStorage> &store, const QString &key,
                      const std::optional<QString> &value)
    {
        test::await(store->write(key, value));
    }
    // Writes to the user defaults directly, past the settings store, to plant legacy values for it
    // to adopt.
    void setPref(const QString &key, const QString &value)
    {
        const std::optional<QString> v = value;
        test::await(prefs->write(key, v));
    }

    // Worked out anew from the service's current directory, so the result changes after
    // setCustomDirectory. A test that needs the earlier path has to save it before the move.
    QString settingsPath() const
    {
        return AppPreferencesStorage::settingsFilePathForDataDirectory(service->dataDirectory());
    }
    QString settingsFolder() const { return QFileInfo(settingsPath()).absolutePath(); }
    // Lists the copies of settings files that were set aside. A missing settings folder simply
    // gives an empty list.
    QStringList keptAside() const
    {
        return QDir(settingsFolder()).entryList({QStringLiteral("app_preferences.json.corrupt-*")}, QDir::Files);
    }

    std::shared_ptr<SharedPreferencesStorage> prefs;
    std::shared_ptr<DataDirectoryService> service;
};

TEST_F(AppPreferencesStorageTest, FilePathFollowsTheDataDirectory)
{
    EXPECT_EQ(AppPreferencesStorage::settingsFilePathForDataDirectory(QStringLiteral("/data/dir")),
              QStringLiteral("/data/dir/settings/app_preferences.json"));
    auto store = create();
    EXPECT_EQ(store->currentFilePath(),
              test::testHome() + QStringLiteral("/.local/share/VovovUZ/settings/app_preferences.json"));
}

TEST_F(AppPreferencesStorageTest, FirstStartCreatesNoFileUntilTheFirstWrite)
{
    auto store = create();
    EXPECT_EQ(read(store, QStringLiteral("app_theme")), std::nullopt);
    // The folder is checked rather than the file: neither creating the store nor reading from it
    // may leave a trace on disk.
    EXPECT_FALSE(QFileInfo::exists(settingsFolder()));

    write(store, QStringLiteral("app_theme"), QStringLiteral("light-blue"));
    // The comparison is byte for byte, so it also fixes the two-space indent and the missing
    // newline at the end.
    EXPECT_EQ(readBytes(settingsPath()), QByteArray("{\n  \"app_theme\": \"light-blue\"\n}"));
}

TEST_F(AppPreferencesStorageTest, FileKeepsTheOrderOfTheValues)
{
    auto store = create();
    write(store, QStringLiteral("z"), QStringLiteral("1"));
    write(store, QStringLiteral("a"), QStringLiteral("2"));
    write(store, QStringLiteral("m"), QStringLiteral("3"));
    write(store, QStringLiteral("a"), QStringLiteral("two")); // keeps its place
    test::await(store->deleteKey(QStringLiteral("m")));
    write(store, QStringLiteral("m"), QStringLiteral("4")); // back at the end
    write(store, QStringLiteral("gone"), QStringLiteral("x"));
    // Writing no value acts as a deletion: the key must be absent from the file, not stored as
    // null.
    write(store, QStringLiteral("gone"), std::nullopt);
    write(store, QStringLiteral("text"), QStringLiteral("ü \"q\"\n"));

    // Non-ASCII text goes out as plain UTF-8 (c3 bc for ü), while quotes and line breaks are
    // escaped.
    EXPECT_EQ(readBytes(settingsPath()),
              QByteArray("{\n  \"z\": \"1\",\n  \"a\": \"two\",\n  \"m\": \"4\",\n  \"text\": \"\xc3\xbc \\\"q\\\"\\n\"\n}"));

    // A new instance reads the same values back, in the same order.
    auto reopened = create();
    EXPECT_EQ(read(reopened, QStringLiteral("text")), QStringLiteral("ü \"q\"\n"));
    EXPECT_EQ(read(reopened, QStringLiteral("gone")), std::nullopt);
    EXPECT_EQ(fileEntries(settingsPath()),
              (Entries{{"z", "1"}, {"a", "two"}, {"m", "4"}, {"text", "ü \"q\"\n"}}));
}

TEST_F(AppPreferencesStorageTest, LegacyValuesAreAdoptedWithTheFileWinning)
{
    // This key belongs to the user defaults and must stay there; k1 and k2 below are the values to
    // be moved.
    setPref(QStringLiteral("storage_setup_complete"), QStringLiteral("true"));
    setPref(QStringLiteral("k1"), QStringLiteral("legacy"));
    setPref(QStringLiteral("k2"), QStringLiteral("legacy only"));
    writeBytes(settingsPath(), R"({"k3": "file only", "k1": "file"})");

    auto store = create();
    EXPECT_EQ(read(store, QStringLiteral("k1")), QStringLiteral("file"));
    EXPECT_EQ(read(store, QStringLiteral("k2")), QStringLiteral("legacy only"));
    // The legacy entries come first and the file is laid over them: k1, k2 from the defaults, then
    // k1 takes the file's value in its place and k3 is appended.
    EXPECT_EQ(fileEntries(settingsPath()), (Entries{{"k1", "file"}, {"k2", "legacy only"}, {"k3", "file only"}}));
    // Adopted values are removed from the user defaults. The setup mark is not among the strings
    // listed here, yet it can still be read by its key.
    EXPECT_TRUE(test::await(prefs->readAllStrings()).isEmpty());
    EXPECT_EQ(test::await(prefs->read(QStringLiteral("storage_setup_complete"))), QStringLiteral("true"));

    // Values that turn up in user defaults later are adopted at the next operation; what the
    // store already holds wins.
    setPref(QStringLiteral("k2"), QStringLiteral("late legacy"));
    setPref(QStringLiteral("k9"), QStringLiteral("new"));
    EXPECT_EQ(read(store, QStringLiteral("k9")), QStringLiteral("new"));
    EXPECT_EQ(read(store, QStringLiteral("k2")), QStringLiteral("legacy only"));
    // Same merge as before, with the store's values laid over the late ones: k2 and k9 lead, k2
    // gets back the value the store held, then k1 and k3 follow.
    EXPECT_EQ(fileEntries(settingsPath()),
              (Entries{{"k2", "legacy only"}, {"k9", "new"}, {"k1", "file"}, {"k3", "file only"}}));
    EXPECT_TRUE(test::await(prefs->readAllStrings()).isEmpty());
    EXPECT_EQ(test::await(prefs->read(QStringLiteral("storage_setup_complete"))), QStringLiteral("true"));
}

// One unsuitable member does not condemn the file: the text beside it is still read and no copy is
// set aside. Numbers are not converted, so b has no value rather than "2", and the nested e does
// not surface as a key of its own.
TEST_F(AppPreferencesStorageTest, MembersThatAreNotTextAreIgnored)
{
    writeBytes(settingsPath(), R"({"a": "1", "b": 2, "c": null, "d": {"e": "f"}, "g": ["h"], "i": true})");
    auto store = create();
    EXPECT_EQ(read(store, QStringLiteral("a")), QStringLiteral("1"));
    for (const char *key : {"b", "c", "d", "e", "g", "i"})
        EXPECT_EQ(read(store, QString::fromLatin1(key)), std::nullopt) << key;
    EXPECT_TRUE(keptAside().isEmpty());
}

TEST_F(AppPreferencesStorageTest, UnreadableFileReadsAsNoSettingsAndIsKeptAside)
{
    const QString path = settingsPath();
    const QString malformed = QStringLiteral("[AppPreferencesStorage] Ignoring malformed settings file: ") + path;
    const QString failed = QStringLiteral("[AppPreferencesStorage] Failed to read settings file %1: ").arg(path);
    // The first two cases are valid JSON but not an object, which gives the "malformed" message.
    // The next two cannot be parsed, so their message ends in a reason that is not compared. White
    // space alone counts as an empty file and stays where it is.
    const struct {
        const char *name;
        QByteArray content;
        QString logged; // empty: nothing logged and nothing kept aside
    } cases[] = {
        {"list", R"(["a", "b"])", malformed},
        {"string", R"("text")", malformed},
        {"invalid json", R"({"a": "1",)", failed},
        {"invalid utf-8", "{\"a\": \"\xff\"}", failed},
        {"white space", " \n\t ", QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the copy set aside by the previous case; otherwise the count of one below would
        // fail from the second case on.
        QDir(settingsFolder()).removeRecursively();
        writeBytes(path, c.content);

        // Capturing has to begin before the store is created, or messages logged while it loads
        // would be missed.
        test::LogCapture log;
        auto store = create();
        EXPECT_EQ(read(store, QStringLiteral("a")), std::nullopt);
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(log.lines().isEmpty()) << log.joined().toStdString();
            EXPECT_TRUE(keptAside().isEmpty());
            EXPECT_EQ(readBytes(path), c.content);
        } else {
            EXPECT_TRUE(log.contains(c.logged)) << log.joined().toStdString();
            const QStringList kept = keptAside();
            ASSERT_EQ(kept.size(), 1);
            EXPECT_EQ(readBytes(settingsFolder() + QLatin1Char('/') + kept.first()), c.content);
            EXPECT_TRUE(log.contains(QStringLiteral("[AppPreferencesStorage] Kept the unreadable settings file as ")
                                     + settingsFolder() + QLatin1Char('/') + kept.first()));
        }

        write(store, QStringLiteral("x"), QStringLiteral("1"));
        EXPECT_EQ(fileEntries(path), (Entries{{"x", "1"}}));
        // The write starts a new settings file and must neither remove the copy set aside earlier
        // nor add another.
        EXPECT_EQ(keptAside().size(), c.logged.isEmpty() ? 0 : 1);
    }
}

TEST_F(AppPreferencesStorageTest, RelocationMergesWithMemoryWinningAndLeavesTheOldFile)
{
    auto store = create();
    write(store, QStringLiteral("a"), QStringLiteral("1"));
    write(store, QStringLiteral("b"), QStringLiteral("2"));
    // Saved now, because settingsPath() points to the new place once the directory changes.
    const QString oldPath = settingsPath();
    const QByteArray oldContent = readBytes(oldPath);

    const QString custom = test::testHome() + QStringLiteral("/moved");
    const QString newPath = AppPreferencesStorage::settingsFilePathForDataDirectory(custom);
    writeBytes(newPath, R"({"b": "there", "c": "3"})");
    test::await(service->setCustomDirectory(custom));
    test::await(store->refreshStorageLocation());

    EXPECT_EQ(store->currentFilePath(), newPath);
    // The file found at the new place sets the order, b then c, and the values in memory are laid
    // over it: b becomes "2" again and a is appended.
    EXPECT_EQ(fileEntries(newPath), (Entries{{"b", "2"}, {"c", "3"}, {"a", "1"}}));
    EXPECT_EQ(readBytes(oldPath), oldContent);
    EXPECT_EQ(read(store, QStringLiteral("c")), QStringLiteral("3"));

    write(store, QStringLiteral("d"), QStringLiteral("4"));
    EXPECT_EQ(readBytes(oldPath), oldContent);

    // Without refreshStorageLocation the next operation moves the settings just the same.
    test::await(service->setCustomDirectory(std::nullopt));
    EXPECT_EQ(read(store, QStringLiteral("d")), QStringLiteral("4"));
    EXPECT_EQ(store->currentFilePath(), oldPath);
    // Moving back merges with the old file, which still holds a and b, so these keep their places
    // and c and d are appended.
    EXPECT_EQ(fileEntries(oldPath), (Entries{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}));
}

TEST_F(AppPreferencesStorageTest, OperationsRunInCallOrder)
{
    auto store = create();
    const QString key = QStringLiteral("k");
    const std::optional<QString> value = QStringLiteral("v");
    // Started together, awaited afterwards: each sees the ones called before it.
    auto writing = store->write(key, value);
    auto reading = store->read(key);
    auto deleting = store->deleteKey(key);
    auto readingAgain = store->read(key);
    test::await(std::move(writing));
    EXPECT_EQ(test::await(std::move(reading)), QStringLiteral("v"));
    test::await(std::move(deleting));
    EXPECT_EQ(test::await(std::move(readingAgain)), std::nullopt);

    // Each write hands a snapshot to a worker thread; the file must end up with the last one,
    // not with whichever worker finished last.
    std::vector<QCoro::Task<>> writes;
    Entries expected;
    for (int i = 0; i < 40; ++i) {
        const QString k = QStringLiteral("key%1").arg(i);
        const std::optional<QString> v = QString::number(i);
        writes.push_back(store->write(k, v));
        expected.emplace_back(k.toStdString(), v->toStdString());
    }
    // Every task has to finish before the file is read, since the last snapshot may still be on
    // its way to disk.
    for (auto &w : writes)
        test::await(std::move(w));
    EXPECT_EQ(fileEntries(settingsPath()), expected);
}

TEST_F(AppPreferencesStorageTest, FailedWriteFailsTheOperationKeepsTheValueAndBlocksNothing)
{
    auto store = create();
    write(store, QStringLiteral("a"), QStringLiteral("1"));

    // A plain file where the settings folder should be: the file cannot be written.
    QDir(settingsFolder()).removeRecursively();
    writeBytes(settingsFolder(), "not a folder");

    const QString key = QStringLiteral("b");
    const std::optional<QString> value = QStringLiteral("2");
    auto failing = store->write(key, value);
    // Queued behind the write that fails: it must still run, and it sees "2" because the value
    // stays in memory although saving it failed.
    auto reading = store->read(key);
    EXPECT_THROW(test::await(std::move(failing)), FileSystemException);
    EXPECT_EQ(test::await(std::move(reading)), QStringLiteral("2"));

    QFile::remove(settingsFolder());
    write(store, QStringLiteral("c"), QStringLiteral("3"));
    // The next successful write saves everything held in memory. That brings back a, whose file
    // was deleted, and b, which had never reached the disk.
    EXPECT_EQ(fileEntries(settingsPath()), (Entries{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

TEST_F(AppPreferencesStorageTest, WriteReplacesTheFileWholeWithoutTouchingTheOldOne)
{
    auto store = create();
    write(store, QStringLiteral("a"), QStringLiteral("1"));
    const QByteArray before = readBytes(settingsPath());

    // A second name for the old file: a write in place would change what it shows.
    const QString snapshot = test::testHome() + QStringLiteral("/snapshot.json");
    // Both names share one inode. Replacing the file by a new one leaves the old content under the
    // snapshot name, while writing in place would show "22" there. Without the link the check
    // would prove nothing, hence the assertion.
    ASSERT_EQ(::link(QFile::encodeName(settingsPath()).constData(), QFile::encodeName(snapshot).constData()), 0);

    write(store, QStringLiteral("a"), QStringLiteral("22"));
    EXPECT_EQ(readBytes(snapshot), before);
    EXPECT_EQ(fileEntries(settingsPath()), (Entries{{"a", "22"}}));
    // Hidden files are listed as well, so a temporary file left over from the replacement would
    // show up whatever its name.
    EXPECT_EQ(QDir(settingsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("app_preferences.json")});
}

TEST_F(AppPreferencesStorageTest, DeleteAllRemovesTheFileButNotTheUserDefaults)
{
    setPref(QStringLiteral("storage_setup_complete"), QStringLiteral("true"));
    auto store = create();
    write(store, QStringLiteral("a"), QStringLiteral("1"));
    write(store, QStringLiteral("b"), QStringLiteral("2"));

    test::await(store->deleteAll());
    EXPECT_FALSE(QFileInfo::exists(settingsPath()));
    EXPECT_EQ(read(store, QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(test::await(prefs->read(QStringLiteral("storage_setup_complete"))), QStringLiteral("true"));

    write(store, QStringLiteral("c"), QStringLiteral("3"));
    // The store stays usable after deleteAll, and the removed a and b must not come back with the
    // next write.
    EXPECT_EQ(fileEntries(settingsPath()), (Entries{{"c", "3"}}));
}

TEST_F(AppPreferencesStorageTest, NeedsADataDirectoryWithAnAbsolutePath)
{
    qunsetenv("HOME");
    qunsetenv("XDG_DATA_HOME");
    // The fixture's service was created while HOME was still set, so a new one is needed. Creating
    // it succeeds without a directory; the settings store is what refuses.
    service = test::await(DataDirectoryService::create(prefs));
    const QString cwd = QDir::currentPath();
    try {
        create();
        FAIL() << "created without any data directory";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No data directory is available: HOME is not set"));
    }
    // A path built on a missing base would be relative and end up in the working directory, so
    // both possible folder names are looked for there.
    EXPECT_FALSE(QFileInfo::exists(cwd + QStringLiteral("/VovovUZ")));
    EXPECT_FALSE(QFileInfo::exists(cwd + QStringLiteral("/settings")));
}

TEST_F(AppPreferencesStorageTest, BootstrapLocationDescription)
{
    const QString name = QStringLiteral("raz.ezeruzo.didudiv.izare.ini (UserDefaults)");
    // A location inside HOME is shortened to a tilde; the one outside it, below, is given in full.
    EXPECT_EQ(AppPreferencesStorage::bootstrapLocationDescription(), QStringLiteral("~/.config/") + name);

    qputenv("XDG_CONFIG_HOME", "/etc/xdg-elsewhere");
    EXPECT_EQ(AppPreferencesStorage::bootstrapLocationDescription(), QStringLiteral("/etc/xdg-elsewhere/") + name);

    // A folder that merely starts with the same letters as HOME is not inside it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(test::testHome() + QStringLiteral("-other")));
    EXPECT_EQ(AppPreferencesStorage::bootstrapLocationDescription(), test::testHome() + QStringLiteral("-other/") + name);

    qunsetenv("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    // With neither variable set there is no home to resolve, and the description falls back to the
    // usual text instead of failing.
    EXPECT_EQ(AppPreferencesStorage::bootstrapLocationDescription(), QStringLiteral("~/.config/") + name);
}

} // namespace
