// The settings screen's developer section over real stores: what each switch writes and which
// entry or process-wide flag follows it, the product cloud switched off, the OpenClaw switch
// rebuilding the model catalogue once, and the storage inspector's report. The data wipe runs
// only in a child process (tests/app/data_wipe_end_to_end_test.cpp).

#include "screens/settings/settings_test_support.h"

#include "models/provider_config.h"
#include "providers/models_asset_provider.h"
#include "services/platform/storage_inspector.h"
#include "storage/provider_settings_repository.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// The text form in which a switch is stored, for comparing with the raw value in the preferences.
QString flag(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// One row of the switch table: how to move the switch, how to read what the screen shows, and the
// key it is stored under. With these the same test body serves all the switches.
struct SwitchCase {
    const char *name;
    std::function<void(SettingsScreenState &, bool)> set;
    std::function<bool(SettingsScreenState &)> shown;
    QString key;
    // What else follows the switch: a registry entry or a process-wide flag; empty: nothing.
    std::function<bool(registry::Container &)> follower;
};

std::vector<SwitchCase> switchCases()
{
    using S = SettingsScreenState;
    using C = registry::Container;
    // The three voice switches have no follower, so only their stored value is checked. The last
    // row ignores the container, because the credits display follows a process-wide flag.
    return {
        {"cloud", [](S &s, bool v) { s.setCloudEnabled(v); }, [](S &s) { return s.cloudEnabled(); }, "enable_cloud",
         [](C &c) { return c.read(enableCloudProvider); }},
        {"product cloud", [](S &s, bool v) { s.setZolviCloudEnabled(v); }, [](S &s) { return s.zolviCloudEnabled(); },
         "enable_zolvi_cloud", [](C &c) { return c.read(enableZolviCloudProvider); }},
        {"OpenClaw", [](S &s, bool v) { s.setOpenClawEnabled(v); }, [](S &s) { return s.openClawEnabled(); },
         "enable_openclaw", [](C &c) { return c.read(enableOpenClawProvider); }},
        {"voice testing", [](S &s, bool v) { s.setVoiceTestingMode(v); }, [](S &s) { return s.voiceTestingMode(); },
         "voice_testing_mode", {}},
        {"VAD diagnostic", [](S &s, bool v) { s.setVoiceVadDiagnostic(v); }, [](S &s) { return s.voiceVadDiagnostic(); },
         "voice_vad_diagnostic", {}},
        {"voice chat status", [](S &s, bool v) { s.setVoiceDisplayStatus(v); }, [](S &s) { return s.voiceDisplayStatus(); },
         "voice_display_status", {}},
        {"markdown debug", [](S &s, bool v) { s.setChatMarkdownDebugMode(v); },
         [](S &s) { return s.chatMarkdownDebugMode(); }, "chat_markdown_debug_mode",
         [](C &c) { return c.read(chatMarkdownDebugModeProvider); }},
        {"internal messages", [](S &s, bool v) { s.setChatShowInternalMessagesDebugMode(v); },
         [](S &s) { return s.chatShowInternalMessagesDebugMode(); }, "chat_show_internal_messages_debug_mode",
         [](C &c) { return c.read(chatShowInternalMessagesDebugModeProvider); }},
        {"credits display", [](S &s, bool v) { s.setDisableCreditsDisplay(v); },
         [](S &s) { return s.disableCreditsDisplay(); }, "disable_credits_display",
         [](C &) { return creditsDisplayDisabled(); }},
    };
}

class DeveloperSection : public SettingsScreenTest {
protected:
    void SetUp() override
    {
        // Every build of the model catalogue asks the machine's memory once.
        extraOverrides.push_back(deviceAnswersProvider.overrideWithValue(DeviceAnswers{
            [this]() -> QCoro::Task<std::optional<qint64>> {
                // Counting here gives the number of catalogue builds without a hook in the
                // catalogue itself.
                ++catalogueBuilds;
                // 16 * 2^30 = 17179869184, which is 16 GiB. The cast comes before the shift
                // because the result does not fit in 32 bits.
                co_return qint64(16) << 30;
            },
            []() -> QCoro::Task<std::optional<bool>> { co_return false; }}));
        // Runs after the override has been added to the list, so that it is already there for
        // everything the base set-up does.
        SettingsScreenTest::SetUp();
    }
    void TearDown() override
    {
        // The flag belongs to the process and outlives the fixture; left on, it would carry over
        // into later tests of the same run.
        setCreditsDisplayDisabled(false);
        SettingsScreenTest::TearDown();
    }
    int catalogueBuilds = 0;
};

TEST_F(DeveloperSection, EachSwitchWritesItsKeyAndMovesWhatFollowsIt)
{
    for (const SwitchCase &c : switchCases()) {
        SCOPED_TRACE(c.name);
        // Each row starts from a restart, and the screen reference is fetched again after it
        // instead of being kept from the row before.
        restart();
        SettingsScreenState &s = openScreen();
        // Both values are written, so at least one of the two is a real change whatever the
        // default is.
        for (const bool value : {true, false}) {
            c.set(s, value);
            EXPECT_EQ(c.shown(s), value);
            if (c.follower) {
                // The screen shows the new value at once, but the follower may move only after the
                // write has finished, so it is waited for.
                EXPECT_TRUE(runUntil([&] { return c.follower(*container) == value; }));
            }
            EXPECT_EQ(stored(c.key), flag(value));
        }
        // On again: what the next start shows.
        c.set(s, true);
        EXPECT_EQ(stored(c.key), QStringLiteral("true"));
        restart();
        SettingsScreenState &again = openScreen();
        // The reopened screen may still be loading its stored values, so this waits instead of
        // reading once.
        EXPECT_TRUE(runUntil([&] { return c.shown(again); }));
    }
}

TEST_F(DeveloperSection, MarkdownDebugModeFollowsOnlyAWriteThatWorked)
{
    SettingsScreenState &s = openScreen();
    // Lets the writes of opening the screen finish first; one still running could meet the folder
    // while it is being removed.
    settleWrites();
    // The settings folder becomes a file: the settings file cannot be written any more.
    const QString settingsDir = dataDirectory + QStringLiteral("/settings");
    ASSERT_TRUE(QDir(settingsDir).removeRecursively());
    QFile blocker(settingsDir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    s.setChatMarkdownDebugMode(true);
    // The screen shows the choice even though storing it fails; only the registry entry is held
    // back.
    EXPECT_TRUE(s.chatMarkdownDebugMode());
    // The value read is of no interest. Waiting for the store and then running the event loop
    // gives the failed write time to have its effect, so the false below is not simply read too
    // early.
    awaitStore(preferences->read(QStringLiteral("settle")));
    processEvents();
    EXPECT_FALSE(container->read(chatMarkdownDebugModeProvider));
    // The internal messages switch sets its entry before writing.
    s.setChatShowInternalMessagesDebugMode(true);
    // Checked without any waiting, which shows that this entry does not depend on the write.
    EXPECT_TRUE(container->read(chatShowInternalMessagesDebugModeProvider));
}

TEST_F(DeveloperSection, ProductCloudOffTurnsItsProviderAndVoiceEnginesOff)
{
    useRealKeychain();
    // Stored before the restart so that the new start reads them. The low-data engine is set to
    // "openai" on purpose: it does not belong to the product cloud and has to survive the switch.
    store(QStringLiteral("enable_zolvi_cloud"), QStringLiteral("true"));
    store(QStringLiteral("tts_service_type"), QStringLiteral("vovovuz"));
    store(QStringLiteral("tts_service_type_low_data"), QStringLiteral("openai"));
    restart();
    auto repository = container->read(providerSettingsRepositoryProvider);
    ProviderSettings settings;
    // The provider starts enabled and with a key, so the test can tell turning it off from
    // deleting its configuration. copyWithProvider returns the changed settings, hence the
    // assignment.
    settings = settings.copyWithProvider(QStringLiteral("vovovuz"), ProviderConfig(true, QStringLiteral("vz-key"), std::nullopt));
    awaitStore(repository->saveModelProviderSettings(settings));

    SettingsScreenState &s = openScreen();
    ASSERT_TRUE(s.zolviCloudEnabled());
    // The switch on keeps the product cloud's engine.
    EXPECT_EQ(s.ttsServiceType(), QStringLiteral("vovovuz"));

    s.setZolviCloudEnabled(false);
    EXPECT_EQ(stored(QStringLiteral("enable_zolvi_cloud")), QStringLiteral("false"));
    // The switch's own key is checked directly above, while the engine is changed by a follow-up
    // step that has to be waited for.
    EXPECT_TRUE(runUntil([&] { return stored(QStringLiteral("tts_service_type")) == QStringLiteral("system"); }));
    EXPECT_EQ(s.ttsServiceType(), QStringLiteral("system"));
    EXPECT_EQ(stored(QStringLiteral("tts_service_type_low_data")), QStringLiteral("openai"));
    // Builds a new repository over the keychain at each call, so the checks see what was stored
    // and not what the container's repository holds in memory.
    const auto keychainSettings = [&] {
        return awaitStore(ProviderSettingsRepository(std::static_pointer_cast<KeyValueStorage>(keychain))
                              .loadModelProviderSettings(true));
    };
    EXPECT_TRUE(runUntil([&] {
        // Compared with an optional holding false, so that a provider whose flag was never set
        // does not pass as switched off.
        return keychainSettings().configFor(QStringLiteral("vovovuz")).enabled() == std::optional<bool>(false);
    }));
    // Turning the provider off keeps its key.
    EXPECT_EQ(keychainSettings().configFor(QStringLiteral("vovovuz")).apiKey(), QStringLiteral("vz-key"));

    // On again: nothing else changes.
    s.setZolviCloudEnabled(true);
    EXPECT_EQ(stored(QStringLiteral("enable_zolvi_cloud")), QStringLiteral("true"));
    // Switching the cloud back on restores neither the provider nor the engine: both stay as the
    // switch-off left them.
    EXPECT_EQ(keychainSettings().configFor(QStringLiteral("vovovuz")).enabled(), std::optional<bool>(false));
    EXPECT_EQ(stored(QStringLiteral("tts_service_type")), QStringLiteral("system"));
}

TEST_F(DeveloperSection, OpenClawRebuildsTheModelCatalogueOnce)
{
    SettingsScreenState &s = openScreen();
    // Followed as the chat screen follows it: a change rebuilds it at once.
    QObject follower;
    container->listen(modelsAssetProvider, &follower, [] {});
    // Waits for the first build, which would otherwise be counted as part of the first switch.
    awaitStore(container->future(modelsAssetProvider));
    for (const bool value : {true, false}) {
        SCOPED_TRACE(value);
        // Taken again in each pass, so the exact difference of 1 catches both a missing rebuild
        // and a double one.
        const int before = catalogueBuilds;
        s.setOpenClawEnabled(value);
        awaitStore(container->future(modelsAssetProvider));
        // The writes and events are allowed to finish after the rebuild, so that a second rebuild
        // set off by them would be counted too.
        settleWrites();
        processEvents();
        EXPECT_EQ(catalogueBuilds, before + 1);
    }
}

TEST_F(DeveloperSection, TheInspectorReportsTheApplicationsFoldersLargestFirst)
{
    SettingsScreenState &s = openScreen();
    const QString documents = testHome() + QStringLiteral("/Documents");
    // Creates the parent folders and then a file of exactly the given number of bytes. The
    // assertion inside leaves only this lambda when it fails, not the whole test.
    const auto put = [](const QString &path, int bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    };
    // The documents folder's own files are the user's: only the product folders count.
    put(documents + QStringLiteral("/VovovUZ/voices/a.onnx"), 5000);
    put(documents + QStringLiteral("/vovovuz/b.bin"), 7000);
    // Much larger than the other two together, so counting it by mistake could not go unnoticed in
    // the sizes below.
    put(documents + QStringLiteral("/letter.txt"), 90000);
    // A link out of a folder is not followed.
    ASSERT_TRUE(QFile::link(testHome(), documents + QStringLiteral("/VovovUZ/home-link")));

    // The link made above leads to the test home, which contains the documents folder itself, so
    // following it would count files again.
    const StorageReport report = awaitStore(s.collectStorageInfo());
    QStringList names;
    for (const StoredFolder &folder : report.directories)
        names << folder.name;
    // No temporary-file manager in this registry: that folder is left out.
    EXPECT_EQ(names.size(), 4) << names.join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("Temporary (Zolvi AI)")));
    qint64 total = 0;
    // Adds up the sizes for the total and compares each folder with the one before it; equal sizes
    // are allowed.
    for (std::size_t i = 0; i < report.directories.size(); ++i) {
        total += report.directories[i].size;
        if (i > 0) {
            EXPECT_GE(report.directories[i - 1].size, report.directories[i].size);
        }
    }
    EXPECT_EQ(report.totalSize, total);

    const auto folder = [&](const QString &name) {
        for (const StoredFolder &f : report.directories) {
            if (f.name == name)
                return f;
        }
        // A folder that was not reported gives an empty value, so the expectations below fail with
        // a message instead of reading past the list.
        return StoredFolder{};
    };
    const StoredFolder docs = folder(QStringLiteral("Documents"));
    EXPECT_EQ(docs.path, documents);
    // 5000 + 7000 from the two product folders; the letter and the link add nothing.
    EXPECT_EQ(docs.size, 12000);
    ASSERT_EQ(docs.files.size(), 2u);
    // Files are sorted largest first as well, and their names are paths relative to the reported
    // folder with a leading slash.
    EXPECT_EQ(docs.files[0].name, QStringLiteral("/vovovuz/b.bin"));
    EXPECT_EQ(docs.files[1].name, QStringLiteral("/VovovUZ/voices/a.onnx"));
    // The default data directory is not the one in force here, and does not exist.
    const StoredFolder support = folder(QStringLiteral("Application Support"));
    EXPECT_EQ(support.size, 0);
    EXPECT_TRUE(support.files.empty());
    const StoredFolder databases = folder(QStringLiteral("Databases"));
    EXPECT_EQ(databases.path, dataDirectory + QStringLiteral("/databases"));
    EXPECT_GT(databases.size, 0);
    for (const StoredFile &file : databases.files) {
        // Prints the offending name, since the loop would not otherwise say which file broke the
        // rule.
        EXPECT_TRUE(file.name.startsWith(QStringLiteral("/zolvi_chat_"))) << file.name.toStdString();
    }

    // The view's form: sizes formatted, an empty folder marked.
    const QVariantMap shown = s.storageReportForView(report);
    EXPECT_EQ(shown.value(QStringLiteral("totalText")).toString(),
              QStringLiteral("Total: ") + DataDirectoryService::formatBytes(total));
    // The entries are found by their title inside the loop. These flags make the test fail if a
    // title never appears, when the checks inside would just be skipped.
    bool sawDocuments = false;
    bool sawEmpty = false;
    for (const QVariant &entry : shown.value(QStringLiteral("directories")).toList()) {
        const QVariantMap map = entry.toMap();
        // 12000 / 1024 = 11.72, shown as 11.7 KB. The first file is the larger one: 7000 / 1024 =
        // 6.84, shown as 6.8 KB.
        if (map.value(QStringLiteral("title")) == QStringLiteral("Documents: 11.7 KB")) {
            sawDocuments = true;
            EXPECT_EQ(map.value(QStringLiteral("files")).toList().first().toMap().value(QStringLiteral("size")),
                      QStringLiteral("6.8 KB"));
        }
        // A folder of size 0 stays in the list and carries a mark of its own for the view.
        if (map.value(QStringLiteral("title")) == QStringLiteral("Application Support: 0 B"))
            sawEmpty = map.value(QStringLiteral("empty")).toBool();
    }
    EXPECT_TRUE(sawDocuments);
    EXPECT_TRUE(sawEmpty);
}

} // namespace
