// Walking and emptying the application's folders never goes through a symbolic link: a link is
// deleted as itself, a folder that is a link is refused, and what a link points to stays. The
// inspector's report counts every file once. The
// folder table refuses a cache folder that is not the application's own.

#include "support/test_environment.h"

#include "config/app_storage_folders.h"
#include "services/platform/app_folder_files.h"
#include "services/platform/storage_inspector.h"
#include "support/await.h"
#include "utils/exceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace zolvi;

// Each test gets a fresh pair of folders from SetUp. The file sizes differ, so a total shows which
// files were counted: 300 and 1200 bytes belong to the application, 40 lie behind a link.
class AppFolderFiles : public ::testing::Test {
protected:
    // Two links are made: one inside root that leads out to target, and one beside root that leads
    // to root itself. QFile::link does not replace an existing entry, so a second call works only
    // after the earlier tree and both links are gone.
    void SetUp() override
    {
        root = test::testHome() + QStringLiteral("/app");
        target = test::testHome() + QStringLiteral("/elsewhere");
        put(target + QStringLiteral("/precious.txt"), 40);
        put(root + QStringLiteral("/a.bin"), 300);
        put(root + QStringLiteral("/sub/b.bin"), 1200);
        ASSERT_TRUE(QFile::link(target, root + QStringLiteral("/sub/link")));
        ASSERT_TRUE(QFile::link(root, test::testHome() + QStringLiteral("/app-link")));
    }
    // Opening a file for writing does not create its folder, hence the mkpath first. A failed
    // ASSERT here ends only this helper, not the test that called it.
    static void put(const QString &path, int bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }
    // QFileInfo::exists follows a link and says false when its target is gone. The second check
    // makes a dangling link count as present, so a path is gone only when the link itself was
    // deleted.
    static bool present(const QString &path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

    QString root;
    QString target;
};

TEST_F(AppFolderFiles, ScanningListsRegularFilesLargestFirstWithoutFollowingLinks)
{
    // An empty list of parts means the whole folder.
    const appfiles::FolderScan scan = appfiles::scanFolder(root, {});
    EXPECT_TRUE(scan.error.isEmpty());
    // 300 + 1200. Following sub/link would add the 40 bytes of precious.txt and give 1540.
    EXPECT_EQ(scan.size, 1500);
    ASSERT_EQ(scan.files.size(), 2u);
    // Names are relative to the scanned folder and keep their leading slash.
    EXPECT_EQ(scan.files[0].name, QStringLiteral("/sub/b.bin"));
    EXPECT_EQ(scan.files[1].name, QStringLiteral("/a.bin"));

    // Only the named parts; a part that is missing adds nothing.
    const appfiles::FolderScan part = appfiles::scanFolder(root, {QStringLiteral("sub"), QStringLiteral("missing")});
    EXPECT_EQ(part.size, 1200);
    // A folder that is itself a link is not walked; a missing one is empty.
    const appfiles::FolderScan linked = appfiles::scanFolder(test::testHome() + QStringLiteral("/app-link"), {});
    // Both a linked folder and a missing one have size 0; only the error text tells the refusal
    // from plain absence.
    EXPECT_EQ(linked.size, 0);
    EXPECT_FALSE(linked.error.isEmpty());
    const appfiles::FolderScan missing = appfiles::scanFolder(root + QStringLiteral("/none"), {});
    EXPECT_EQ(missing.size, 0);
    EXPECT_TRUE(missing.error.isEmpty());
}

TEST_F(AppFolderFiles, DeletingNeverReachesWhatALinkPointsTo)
{
    // One deletion and what must be true after it. The operation gives an error text or nothing,
    // and refused says which is expected; gone and kept are checked as directory entries, so a
    // link can be listed in either.
    struct Case {
        const char *name;
        std::function<std::optional<QString>()> run;
        bool refused;
        QStringList gone;
        QStringList kept;
    };
    const QString home = test::testHome();
    const QString link = home + QStringLiteral("/app-link");
    // Emptying keeps the folder itself, which is why root is among the kept paths there, while
    // deleting removes it too. The paths are copied in once and stay valid through the loop,
    // because SetUp gives root and target the same values each time.
    const std::vector<Case> cases{
        {"the contents of a folder that is a link are refused",
         [&] { return appfiles::deleteDirectoryContents(link, QStringLiteral("t")); }, true, {},
         {link, root + QStringLiteral("/a.bin"), root + QStringLiteral("/sub/b.bin")}},
        {"a folder that is a link goes as the link",
         [&] { return appfiles::deleteDirectoryIfExists(link, QStringLiteral("t")); }, false, {link},
         {root + QStringLiteral("/a.bin"), root + QStringLiteral("/sub/b.bin")}},
        {"emptying a folder removes a link in it, not its target",
         [&] { return appfiles::deleteDirectoryContents(root, QStringLiteral("t")); }, false,
         {root + QStringLiteral("/a.bin"), root + QStringLiteral("/sub")}, {root}},
        {"deleting a folder removes a link in it, not its target",
         [&] { return appfiles::deleteDirectoryIfExists(root, QStringLiteral("t")); }, false, {root}, {}},
        {"a missing folder is no failure",
         [&] { return appfiles::deleteDirectoryIfExists(home + QStringLiteral("/none"), QStringLiteral("t")); }, false,
         {}, {root}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set for each case.
        QFile::remove(link);
        // The link to root was removed just above as an entry of its own; this takes the folder
        // with the inner link. A removal that finds nothing, because the previous case already
        // deleted it, is ignored.
        QDir(root).removeRecursively();
        QDir(target).removeRecursively();
        SetUp();
        EXPECT_EQ(c.run().has_value(), c.refused);
        for (const QString &path : c.gone)
            EXPECT_FALSE(present(path)) << path.toStdString();
        for (const QString &path : c.kept)
            EXPECT_TRUE(present(path)) << path.toStdString();
        // Checked after each case, since sub/link leads to this file's folder in all of them.
        EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/precious.txt")));
    }
}

TEST(AppStorageFolders, EachRowNeedsWhatItIsWorkedOutFrom)
{
    const QString name = QCoreApplication::applicationName();
    // Left at its defaults, so no data directory or temporary root is given.
    const platform::AppFolderInputs inputs;
    const QString cache = platform::appFolderPath(platform::AppFolder::cache, inputs);
    EXPECT_EQ(QFileInfo(cache).fileName(), name);
    // The cache row works without inputs: the environment gives the parent folder and the
    // application name gives the last part.
    EXPECT_EQ(QFileInfo(cache).path(), qEnvironmentVariable("XDG_CACHE_HOME"));

    // The other rows need what they are worked out from.
    EXPECT_THROW(platform::appFolderPath(platform::AppFolder::databases, inputs), StateError);
    EXPECT_THROW(platform::appFolderPath(platform::AppFolder::temporary, inputs), StateError);
    EXPECT_THROW(platform::appFolderPath(platform::AppFolder::applicationSupport, inputs), StateError);
    // The parts of a row are asked for without inputs, so this works where the paths above throw.
    EXPECT_EQ(platform::appFolderParts(platform::AppFolder::documents),
              (QStringList{QStringLiteral("vovovuz"), QStringLiteral("VovovUZ")}));
}

TEST(StorageInspectorReport, TheDatabasesInsideTheDefaultDataDirectoryCountOnce)
{
    const QString home = test::testHome();
    platform::AppFolderInputs inputs;
    inputs.defaultDataDirectory = home + QStringLiteral("/.local/share/VovovUZ");
    // With both directories equal, the databases folder lies inside the folder reported as
    // Application Support, so its bytes appear in two rows.
    inputs.dataDirectory = *inputs.defaultDataDirectory;
    inputs.temporaryRoot = home + QStringLiteral("/tmp/root");
    const auto put = [](const QString &path, int bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    };
    put(inputs.dataDirectory + QStringLiteral("/databases/common.db"), 1000);
    put(inputs.dataDirectory + QStringLiteral("/settings/app_preferences.json"), 24);
    put(*inputs.temporaryRoot + QStringLiteral("/run_1/a.wav"), 10);

    const StorageReport report = test::await(collectStorageInfo(inputs));
    QStringList rows;
    // Adds up the rows that overlap with no other, leaving out the two that share the database
    // file.
    qint64 outsideTheDataDirectory = 0;
    for (const StoredFolder &folder : report.directories) {
        rows << folder.name + QLatin1Char('=') + QString::number(folder.size);
        if (folder.name != QLatin1String("Application Support") && folder.name != QLatin1String("Databases"))
            outsideTheDataDirectory += folder.size;
    }
    // Largest first; the documents and cache folders of this HOME hold nothing.
    EXPECT_EQ(rows.mid(0, 3), (QStringList{QStringLiteral("Application Support=1024"), QStringLiteral("Databases=1000"),
                                           QStringLiteral("Temporary (Zolvi AI)=10")}));
    // Application Support is 1000 + 24 = 1024 and already holds the databases. With 10 temporary
    // bytes the total is 1034; adding the Databases row again would give 2034.
    EXPECT_EQ(report.totalSize, 1024 + outsideTheDataDirectory);
    // The same file is listed in both rows, each time named relative to that row's own folder. The
    // indexes rely on the largest-first order checked above.
    EXPECT_EQ(report.directories[1].files.front().name, QStringLiteral("/common.db"));
    EXPECT_EQ(report.directories[0].files.front().name, QStringLiteral("/databases/common.db"));
}

} // namespace
