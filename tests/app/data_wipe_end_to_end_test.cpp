// The developer section's full data wipe, run only in a child process (zolvi_data_wipe_child)
// over a HOME of the test's own with its own XDG folders, TMPDIR and keychain service (the real
// Secret Service of the test session). What belongs to the application goes; what lies next to
// it in the shared XDG folders, another service's keychain items and the targets of symbolic
// links stay. The next start of the real application is a first launch.

#include "support/app_process.h"
#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include "storage/secure_key_value_storage.h"
#include "storage/shared_preferences_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

using RunResult = ProcessRun;

// The fixture gives each test its own child HOME and keychain services, and a test runs the wipe
// as a separate process so that nothing but disk and keychain carries over between steps. A test
// usually calls prepare() to build a used installation, adds files that must go or stay, runs
// child() with a wipe argument, and then inspects what is left. environment() ties these together
// by pointing every child at the same folders, keychain service and loopback server. SetUp must
// have placed the marker file first, because the child exits with 90 without it.
class DataWipeEndToEnd : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so no child is started over a
    // half-built HOME.
    void SetUp() override
    {
        // The same path is spelled out in the member initialisers below, which run before this
        // assignment and so cannot use home.
        home = testHome() + QStringLiteral("/child-home");
        for (const QString &folder : {data, config, cache, state, tmp, documents})
            ASSERT_TRUE(QDir().mkpath(folder));
        // The child takes this file as proof that the HOME belongs to a test. It has to exist
        // before the first child() call.
        put(home + QStringLiteral("/.zolvi-wipe-test-home"));
        ASSERT_TRUE(server.listen());
    }
    // The keychain lives outside the test's HOME, so its items would outlast the test unless they
    // are deleted here. Both services are cleared, because prepare() also writes to the second
    // one.
    void TearDown() override
    {
        await(appKeychain->deleteAll());
        await(otherKeychain->deleteAll());
    }

    // Creates missing parent folders and replaces an existing file. The assertion needs a void
    // function, and when it fails it leaves put() only, not the calling test.
    static void put(const QString &path, const QByteArray &bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }
    // QFileInfo::exists follows links and reports false for a dangling one. The isSymLink half
    // counts such a link as present, so EXPECT_FALSE(exists(path)) also demands that no link is
    // left behind.
    static bool exists(const QString &path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = loopbackAppEnvironment(server.baseUrl().toString(QUrl::StripTrailingSlash));
        // HOME and the folder variables must agree with the paths the test checks; a value
        // inherited from the session would send the child to other folders.
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        env.insert(QStringLiteral("XDG_STATE_HOME"), state);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        // The child stores its secrets under the service name that appKeychain reads, which lets
        // the test look at them from outside.
        env.insert(QStringLiteral("ZOLVI_KEYCHAIN_SERVICE"), appService);
        logAndIgnoreLeaks(env);
        return env;
    }

    // Runs one child to its end and hands back its exit code and output. Calls share no memory, so
    // a later child knows about an earlier one only through files and the keychain.
    RunResult child(const QStringList &arguments) const
    {
        return runProcess(QStringLiteral(ZOLVI_WIPE_CHILD), arguments, environment());
    }

    // Start-up as a returning user; the store has made the user's key in the keychain.
    void prepare(const QString &chosen = QString())
    {
        // Without a chosen folder the child gets "prepare" alone and uses the default data
        // directory; otherwise the folder follows as a second argument.
        const RunResult prepared = child(chosen.isEmpty() ? QStringList{QStringLiteral("prepare")}
                                                          : QStringList{QStringLiteral("prepare"), chosen});
        ASSERT_EQ(prepared.exitCode, 0) << prepared.output.toStdString();
        // Shows that the child really wrote to this keychain service. Without this check, finding
        // the item missing after the wipe would prove nothing.
        ASSERT_EQ(await(appKeychain->read(QStringLiteral("custom_api_models"))), QStringLiteral("[]"));
        await(otherKeychain->write(QStringLiteral("other_secret"), QStringLiteral("keep me")));
    }

    // Reads the settings file under XDG_CONFIG_HOME through a new storage object on each call. An
    // absent key comes back as nullopt, which is what the tests expect after a wipe.
    std::optional<QString> bootstrapKey(const QString &key) const
    {
        SharedPreferencesStorage defaults(config + QStringLiteral("/raz.ezeruzo.didudiv.izare.ini"));
        return await(defaults.read(key));
    }

    // What lies beside the application's folders and must stay.
    QStringList neighbours() const
    {
        return {data + QStringLiteral("/other-app/keep.txt"), cache + QStringLiteral("/other-app/keep.txt"),
                documents + QStringLiteral("/letter.txt"), documents + QStringLiteral("/whisper_models/mine.bin"),
                tmp + QStringLiteral("/someone-else.txt"), outside + QStringLiteral("/precious.txt")};
    }

    // The test's name becomes part of both keychain service names, so tests of this fixture do not
    // see each other's items.
    const QString testName = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
    QString home;
    QString data = testHome() + QStringLiteral("/child-home/.local/share");
    QString config = testHome() + QStringLiteral("/child-home/.config");
    QString cache = testHome() + QStringLiteral("/child-home/.cache");
    QString state = testHome() + QStringLiteral("/child-home/.local/state");
    QString tmp = testHome() + QStringLiteral("/child-home/tmp");
    QString documents = testHome() + QStringLiteral("/child-home/Documents");
    QString outside = testHome() + QStringLiteral("/child-home/outside");
    // Members are initialised in the order they are declared, so the paths built from data, cache
    // and tmp must stay below them.
    QString defaultData = data + QStringLiteral("/VovovUZ");
    QString appCache = cache + QStringLiteral("/Zolvi AI");
    // The folder name ends in the numeric user id. The child runs as the same user, so the test
    // can work out the same path.
    QString tempRoot = tmp + QStringLiteral("/vovovuz_tmp-") + QString::number(::getuid());
    const QString appService = QStringLiteral("zolvi_wipe_") + testName;
    std::shared_ptr<SecureKeyValueStorage> appKeychain = std::make_shared<SecureKeyValueStorage>(appService);
    std::shared_ptr<SecureKeyValueStorage> otherKeychain =
        std::make_shared<SecureKeyValueStorage>(QStringLiteral("zolvi_other_") + testName);
    LoopbackHttpServer server;
};

TEST_F(DataWipeEndToEnd, TheDefaultDataDirectoryGoesWithTheAppsFoldersKeychainAndSettingsAndTheNextStartIsAFirstLaunch)
{
    // No folder is passed, so the default data directory is the one in force.
    prepare();
    // These three checks make sure there is something to delete; otherwise the absence checks
    // after the wipe would pass on an empty HOME.
    ASSERT_TRUE(QFileInfo::exists(defaultData + QStringLiteral("/settings/app_preferences.json")));
    ASSERT_TRUE(QFileInfo::exists(defaultData + QStringLiteral("/databases/zolvi_chat_common.db")));
    ASSERT_TRUE(QFileInfo(tempRoot).isDir());
    // This also creates the outside folder that the links below point to, with precious.txt in it
    // to show whether a deletion followed a link.
    for (const QString &path : neighbours())
        put(path);
    // The two folder names differ only in case and are separate folders on a case-sensitive file
    // system, so each needs its own file and its own check.
    put(documents + QStringLiteral("/VovovUZ/voices/voice.onnx"));
    put(documents + QStringLiteral("/vovovuz/old.bin"));
    put(appCache + QStringLiteral("/qmlcache/a.qmlc"));
    // Links out of the application's folders: the links go, never what they point to.
    ASSERT_TRUE(QFile::link(outside, defaultData + QStringLiteral("/linked-folder")));
    ASSERT_TRUE(QFile::link(outside, appCache + QStringLiteral("/linked-folder")));
    ASSERT_TRUE(QFile::link(outside, documents + QStringLiteral("/VovovUZ/linked-folder")));

    const RunResult wiped = child({QStringLiteral("wipe")});
    // No host answers "killApp": the wipe ends the process itself, with 0.
    EXPECT_EQ(wiped.exitCode, 0) << wiped.output.toStdString();
    EXPECT_TRUE(wiped.output.contains(QStringLiteral("[Settings] Deleting managed data directory: ") + defaultData));
    EXPECT_TRUE(wiped.output.contains(QStringLiteral("[Settings] Cleared stored settings")));
    EXPECT_TRUE(wiped.output.contains(QStringLiteral("[Settings] Complete wipe finished. App will now exit.")));
    // With nobody to answer the call, the failure is logged and the process still has to finish
    // with 0.
    EXPECT_TRUE(wiped.output.contains(QStringLiteral("[Settings] Error killing app: MissingPluginException(")));
    // The pair of counts shows that the wipe clears what the running process holds in memory, not
    // just the files: 2 entries before, 0 after.
    EXPECT_TRUE(wiped.output.contains(QStringLiteral("conversation memory before the wipe: 2")));
    EXPECT_TRUE(wiped.output.contains(QStringLiteral("conversation memory after the wipe: 0")));

    EXPECT_FALSE(exists(defaultData));
    EXPECT_FALSE(exists(documents + QStringLiteral("/VovovUZ")));
    EXPECT_FALSE(exists(documents + QStringLiteral("/vovovuz")));
    EXPECT_FALSE(exists(tempRoot));
    // The cache folder stays, empty.
    EXPECT_TRUE(QFileInfo(appCache).isDir());
    // Hidden and System widen the default filter, so dot files and broken links count as leftovers
    // too.
    EXPECT_TRUE(QDir(appCache).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    for (const QString &path : neighbours())
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();

    EXPECT_EQ(await(appKeychain->read(QStringLiteral("custom_api_models"))), std::nullopt);
    EXPECT_EQ(await(otherKeychain->read(QStringLiteral("other_secret"))), QStringLiteral("keep me"));
    // With both keys gone, the next start finds neither a finished setup nor a chosen folder.
    EXPECT_EQ(bootstrapKey(QStringLiteral("storage_setup_complete")), std::nullopt);
    EXPECT_EQ(bootstrapKey(QStringLiteral("custom_data_directory")), std::nullopt);

    // The real application, started again over that HOME, offers the first-launch dialog.
    const QString script = testHome() + QStringLiteral("/next-start.script");
    put(script, "wait getStartedButton\nquit");
    // The same environment is used again, so the application meets exactly what the wipe left.
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("ZOLVI_UI_SCRIPT"), script);
    const RunResult next = runProcess(QStringLiteral(ZOLVI_BIN_DIR "/zolvi_ai"), {}, env);
    EXPECT_EQ(next.exitCode, 0) << next.output.toStdString();
    EXPECT_TRUE(next.output.contains(QStringLiteral("FirstLaunch: true"))) << next.output.toStdString();
}

// Covers a data directory picked by the user, which may also hold the user's own files, so the
// folder itself must survive.
TEST_F(DataWipeEndToEnd, AChosenDataDirectoryLosesOnlyItsFiveDataFolders)
{
    const QString chosen = home + QStringLiteral("/My Zolvi");
    // Written before prepare() so that the default directory exists with content although another
    // one is in force.
    put(defaultData + QStringLiteral("/from-before.txt"));
    prepare(chosen);
    // Confirms that the child took the chosen folder into use before anything is deleted from it.
    ASSERT_TRUE(QFileInfo::exists(chosen + QStringLiteral("/settings/app_preferences.json")));
    // The settings folder is not in this list; it is checked separately below.
    const QStringList dataFolders{QStringLiteral("databases"), QStringLiteral("whisper_models"),
                                  QStringLiteral("piper_voices"), QStringLiteral("models"), QStringLiteral("cache")};
    for (const QString &folder : dataFolders)
        put(chosen + QLatin1Char('/') + folder + QStringLiteral("/file.bin"));
    put(chosen + QStringLiteral("/my notes.txt"));
    put(chosen + QStringLiteral("/projects/plan.md"));
    // The models folder must already exist here, because QFile::link does not create parent
    // folders. The loop above made it.
    ASSERT_TRUE(QFile::link(outside, chosen + QStringLiteral("/models/linked-folder")));
    put(outside + QStringLiteral("/precious.txt"));

    // The folder is not passed again, so the wipe has to find it from what the prepare run stored.
    const RunResult wiped = child({QStringLiteral("wipe")});
    EXPECT_EQ(wiped.exitCode, 0) << wiped.output.toStdString();
    for (const QString &folder : dataFolders)
        EXPECT_FALSE(exists(chosen + QLatin1Char('/') + folder)) << folder.toStdString();
    // The settings file goes with the stored settings; its folder and the user's files stay.
    EXPECT_FALSE(exists(chosen + QStringLiteral("/settings/app_preferences.json")));
    EXPECT_TRUE(QFileInfo(chosen + QStringLiteral("/settings")).isDir());
    EXPECT_TRUE(QFileInfo::exists(chosen + QStringLiteral("/my notes.txt")));
    EXPECT_TRUE(QFileInfo::exists(chosen + QStringLiteral("/projects/plan.md")));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/precious.txt")));
    // The default data directory is not the one in force: it stays as it was.
    EXPECT_TRUE(QFileInfo::exists(defaultData + QStringLiteral("/from-before.txt")));
    EXPECT_EQ(bootstrapKey(QStringLiteral("custom_data_directory")), std::nullopt);
    EXPECT_EQ(bootstrapKey(QStringLiteral("storage_setup_complete")), std::nullopt);
}

// Exit code 7 tells this ending apart from the wipe's own exit with 0, so it shows that the host's
// answer ended the process.
TEST_F(DataWipeEndToEnd, AHostThatAnswersKillAppEndsTheProcess)
{
    prepare();
    const RunResult wiped = child({QStringLiteral("wipe-with-host")});
    EXPECT_EQ(wiped.exitCode, 7) << wiped.output.toStdString();
    EXPECT_TRUE(wiped.output.contains(QStringLiteral("[Settings] Complete wipe finished. App will now exit.")));
    EXPECT_FALSE(wiped.output.contains(QStringLiteral("[Settings] Error killing app")));
    EXPECT_FALSE(exists(defaultData));
}

// The storage page as a user reaches it in the running application: the menu's Settings, the
// overview's Storage entry.
TEST_F(DataWipeEndToEnd, TheRunningApplicationShowsWhereItsDataLives)
{
    const QString png = QStringLiteral(ZOLVI_BIN_DIR "/../screens_png/e2e_storage_settings_en.png");
    const QString script = testHome() + QStringLiteral("/storage.script");
    // There is no prepare() here, so the application begins at its first-launch dialog and the
    // script has to click through it. The lines are joined with newlines, one command each.
    put(script, QStringList{
                    QStringLiteral("click getStartedButton"),
                    QStringLiteral("wait messageField"),
                    QStringLiteral("click menuTitle_Zolvi AI"),
                    QStringLiteral("click menuAction_0/4"),
                    QStringLiteral("click settingsEntry_storageSettings"),
                    QStringLiteral("waitText rowSubtitle ") + defaultData + QStringLiteral(" (Default)"),
                    QStringLiteral("waitText rowSubtitle Saved in your system keyring (Secret Service)"),
                    QStringLiteral("wait refreshButton"),
                    QStringLiteral("grab ") + png,
                    QStringLiteral("click settingsCloseButton"),
                    QStringLiteral("wait settings-overview"),
                    QStringLiteral("quit"),
                }
                    .join(QLatin1Char('\n'))
                    .toUtf8());
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("ZOLVI_UI_SCRIPT"), script);
    const RunResult app = runProcess(QStringLiteral(ZOLVI_BIN_DIR "/zolvi_ai"), {}, env);
    EXPECT_EQ(app.exitCode, 0) << app.output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(png));
}

TEST_F(DataWipeEndToEnd, TheChildRefusesAHomeTheTestDidNotMark)
{
    // Undoes the marker that SetUp placed; the rest of the HOME stays valid, so the missing marker
    // is the only reason to refuse.
    QFile::remove(home + QStringLiteral("/.zolvi-wipe-test-home"));
    put(defaultData + QStringLiteral("/keep.txt"));
    const RunResult refused = child({QStringLiteral("wipe")});
    EXPECT_EQ(refused.exitCode, 90) << refused.output.toStdString();
    // The exit code alone would not show that the refusal came before any deletion; the surviving
    // file does.
    EXPECT_TRUE(QFileInfo::exists(defaultData + QStringLiteral("/keep.txt")));
}

} // namespace
