// What the application keeps about its user is the user's alone: the data directory and its
// folders are 0700, the databases (with their -wal and -shm files) and the settings file 0600,
// whatever the umask; a default data directory left open by an earlier version is narrowed at
// start, a folder the user chose keeps its mode.

#include "storage/sqlite_test_support.h"
#include "support/test_files.h"

#include "storage/app_preferences_storage.h"

#include <QDirIterator>

#include <sys/stat.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// The entry's own mode bits (a link is not followed); -1 when it does not exist.
int modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

void setMode(const QString &path, int mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0) << path.toStdString();
}

// Runs with a umask that would leave everything open to everyone.
class OpenUmask {
public:
    OpenUmask() : m_previous(::umask(0)) {}
    ~OpenUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

class PrivateFiles : public StoreTest {
protected:
    QString defaultDirectory() const { return testHome() + QStringLiteral("/.local/share/VovovUZ"); }
};

TEST_F(PrivateFiles, ANewDataDirectoryWithItsDatabasesAndSettingsIsTheUsersAlone)
{
    OpenUmask umask;
    const QString chosen = testHome() + QStringLiteral("/new/deeper/data");
    const std::optional<QString> custom = chosen;
    awaitStore(directories->setCustomDirectory(custom));
    dataDirectory = chosen;

    SQLiteStorage &store = openStore();
    settle();
    Message message(QStringLiteral("m1"), QStringLiteral("user"), QStringLiteral("hello"), QStringLiteral("c1"));
    awaitStore(store.addMessage(message)); // the write-ahead log and its index now exist too
    const auto settings = awaitStore(AppPreferencesStorage::create(prefs, directories));
    awaitStore(settings->write(QStringLiteral("app_theme"), std::optional<QString>(QStringLiteral("dark"))));

    for (const QString &folder : {testHome() + QStringLiteral("/new"), testHome() + QStringLiteral("/new/deeper"), chosen,
                                  databaseDirectory(), chosen + QStringLiteral("/settings")})
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
    QStringList databaseFiles;
    for (QDirIterator it(databaseDirectory(), QDir::Files | QDir::Hidden); it.hasNext();)
        databaseFiles << it.next();
    EXPECT_TRUE(databaseFiles.contains(commonPath() + QStringLiteral("-wal"))) << databaseFiles.join(' ').toStdString();
    EXPECT_GE(databaseFiles.size(), 4); // common, user and workspace databases, and a log
    for (const QString &file : std::as_const(databaseFiles))
        EXPECT_EQ(modeOf(file), 0600) << file.toStdString();
    EXPECT_EQ(modeOf(AppPreferencesStorage::settingsFilePathForDataDirectory(chosen)), 0600);
    EXPECT_EQ(modeOf(prefs->filePath()), 0600);
}

TEST_F(PrivateFiles, TheDefaultDataDirectoryOfAnEarlierVersionIsNarrowedAtStart)
{
    const QString root = defaultDirectory();
    writeBytes(root + QStringLiteral("/databases/zolvi_chat_common.db"), "db");
    writeBytes(root + QStringLiteral("/databases/zolvi_chat_common.db-wal"), "wal");
    writeBytes(root + QStringLiteral("/settings/app_preferences.json"), "{}");
    writeBytes(root + QStringLiteral("/models/models.openai.json"), "{}");
    writeBytes(testHome() + QStringLiteral("/elsewhere/notes.txt"), "mine");
    ASSERT_TRUE(QFile::link(testHome() + QStringLiteral("/elsewhere/notes.txt"), root + QStringLiteral("/databases/link")));
    for (const QString &folder : {root, root + QStringLiteral("/databases"), root + QStringLiteral("/settings"),
                                  root + QStringLiteral("/models")})
        setMode(folder, 0755);
    for (const QString &file : {root + QStringLiteral("/databases/zolvi_chat_common.db"),
                                root + QStringLiteral("/databases/zolvi_chat_common.db-wal"),
                                root + QStringLiteral("/settings/app_preferences.json"),
                                root + QStringLiteral("/models/models.openai.json"),
                                testHome() + QStringLiteral("/elsewhere/notes.txt")})
        setMode(file, 0644);

    // Even while a custom folder is in use, the default one is still ours.
    awaitStore(DataDirectoryService::create(prefs));

    for (const QString &folder : {root, root + QStringLiteral("/databases"), root + QStringLiteral("/settings"),
                                  root + QStringLiteral("/models")})
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
    EXPECT_EQ(modeOf(root + QStringLiteral("/databases/zolvi_chat_common.db")), 0600);
    EXPECT_EQ(modeOf(root + QStringLiteral("/databases/zolvi_chat_common.db-wal")), 0600);
    EXPECT_EQ(modeOf(root + QStringLiteral("/settings/app_preferences.json")), 0600);
    // Downloaded catalogue files are no one's secret, and a link's target is not ours to change.
    EXPECT_EQ(modeOf(root + QStringLiteral("/models/models.openai.json")), 0644);
    EXPECT_EQ(modeOf(testHome() + QStringLiteral("/elsewhere/notes.txt")), 0644);
}

TEST_F(PrivateFiles, AFolderTheUserChoseKeepsItsModeAndGetsPrivateFoldersInside)
{
    const QString chosen = testHome() + QStringLiteral("/shared");
    writeBytes(chosen + QStringLiteral("/readme.txt"), "shared on purpose");
    setMode(chosen, 0755);
    setMode(chosen + QStringLiteral("/readme.txt"), 0644);
    const std::optional<QString> custom = chosen;
    awaitStore(directories->setCustomDirectory(custom));
    awaitStore(DataDirectoryService::create(prefs));
    const QString databases = awaitStore(directories->getDatabaseDirectory());

    EXPECT_EQ(modeOf(chosen), 0755);
    EXPECT_EQ(modeOf(chosen + QStringLiteral("/readme.txt")), 0644);
    EXPECT_EQ(modeOf(databases), 0700);
}

} // namespace
