// The settings screen's storage section over the real stores of a fresh HOME (its own XDG
// data, config and cache folders): the rows, choosing another data directory (the settings file
// merged into it and the model catalogue files moved), what a refusal or a "no" leaves alone,
// the reset, the file manager and the load's failure texts.

#include "support/await.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include "providers/app_object_providers.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "screens/settings_storage/storage_settings_state.h"
#include "services/cloud/model_asset_sync_service.h"
#include "services/platform/folder_opener.h"
#include "storage/app_preferences_storage.h"
#include "storage/data_directory_service.h"
#include "storage/shared_preferences_storage.h"
#include "utils/exceptions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// Records the folders it is asked to open, and whether each existed at that moment.
class RecordingOpener : public FolderOpener {
public:
    // The call is recorded before the possible throw, so a failing call still appears in both
    // lists.
    void openFolder(const QString &folder) override
    {
        opened << folder;
        // Whether the folder exists has to be asked here, during the call; a check made later by
        // the test could not tell a folder created beforehand from one created afterwards.
        existed << QFileInfo(folder).isDir();
        if (fail)
            throw Exception(QStringLiteral("xdg-open is missing"));
    }
    QStringList opened;
    QList<bool> existed;
    bool fail = false;
};

// A file that cannot be opened, or whose top level is not an object, gives an empty object.
// Looking up a key in it then yields an empty string, so the comparison in the test fails instead
// of crashing.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile creates the file but not its parent folders, so these are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed ASSERT returns from this helper only, and the calling test carries on after
    // recording the failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Adds up the sizes of the files at every depth, hidden ones included; folders themselves count
// nothing, and a folder that does not exist gives 0. This is the independent figure the size row
// is compared with.
qint64 bytesUnder(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Holds one set of stores per test and shares it with the page through the container's overrides,
// so a test can change a store behind the page's back and inspect exactly what the page changed. A
// test calls open() first, because pick(), answer() and messages() use the state and the spies
// made there.
class StorageSection : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the directory service is built on these defaults, and the preferences
        // need both of them.
        defaults = await(SharedPreferencesStorage::create());
        directories = await(DataDirectoryService::create(defaults));
        ASSERT_TRUE(directories->defaultDirectory().has_value());
        defaultDirectory = *directories->defaultDirectory();
        preferences = await(AppPreferencesStorage::create(defaults, directories));
        container = std::make_shared<registry::Container>(std::vector<registry::Override>{
            dataDirectoryProvider.overrideWithValue(directories),
            preferencesStorageProvider.overrideWithValue(std::static_pointer_cast<KeyValueStorage>(preferences))});
        // Taken from the container so that it works on the overridden directory service. The first
        // test expects models/models.openai.json in the chosen folder without writing it itself,
        // and so depends on this service for it.
        catalogue = container->read(modelAssetSyncServiceProvider);
        await(catalogue->initialize());
        // Gives the preferences a value of their own, which the first test sets against a
        // different theme in the chosen folder's file.
        await(preferences->write(QStringLiteral("app_theme"), QStringLiteral("light-sage")));
    }

    // Builds the page and waits for its first load. Without an argument the fixture's container is
    // used; the failed-load test passes a bare one. The wait is checked with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    StorageSettingsState &open(std::shared_ptr<registry::Container> registry = {})
    {
        state = std::make_unique<StorageSettingsState>(registry ? registry : container, opener, QStringLiteral("en"));
        // Both spies are attached before the event loop runs, so a message sent while the load is
        // being waited for is counted too.
        spy = std::make_unique<QSignalSpy>(state.get(), &StorageSettingsState::messageShown);
        advice = std::make_unique<QSignalSpy>(state.get(), &StorageSettingsState::adviceShown);
        EXPECT_TRUE(runUntil([&] { return !state->isLoading(); }));
        return *state;
    }

    // The folder the picker returns, checked and waiting for the answer.
    void pick(const QString &path)
    {
        state->directoryPicked(QUrl::fromLocalFile(path));
        // The page offers the folder only after checking it, so the confirmation has to be waited
        // for. A refused folder never gets this far, which is why the refusal test calls
        // directoryPicked itself.
        ASSERT_TRUE(runUntil([&] { return state->pendingConfirmation() == QStringLiteral("change"); }));
        EXPECT_EQ(state->pendingPath(), path);
    }

    // Answers the pending confirmation; a yes waits for its restart advice and the new load.
    void answer(bool yes)
    {
        // Counted before answering, so that an advice sent at once inside answerConfirmation still
        // shows as growth, and one left from an earlier answer is not mistaken for the new one.
        const qsizetype before = advice->size();
        state->answerConfirmation(yes);
        if (yes) {
            // Both conditions are needed: the advice alone could arrive while the rows still show
            // the old directory.
            ASSERT_TRUE(runUntil([&] { return advice->size() > before && !state->isLoading(); }));
        }
    }

    // Reads the key straight from the defaults and not through the directory service, so what is
    // persisted can be checked apart from what the service holds in memory. No value means the
    // default directory is in use.
    std::optional<QString> storedCustom() { return await(defaults->read(QStringLiteral("custom_data_directory"))); }
    // Joins the messages in the order they came, so one comparison covers their number, order,
    // text and kind. A single error "Directory is not writable" becomes "Directory is not writable
    // [error]", and a second message would follow after " | ".
    QString messages() const
    {
        QStringList out;
        for (const QList<QVariant> &m : *spy)
            out << m.at(0).toString() + (m.at(1).toBool() ? QStringLiteral(" [error]") : QString());
        return out.join(QStringLiteral(" | "));
    }

    std::shared_ptr<SharedPreferencesStorage> defaults;
    std::shared_ptr<DataDirectoryService> directories;
    std::shared_ptr<AppPreferencesStorage> preferences;
    std::shared_ptr<registry::Container> container;
    std::shared_ptr<ModelAssetSyncService> catalogue;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    // Declared after the container and before the spies: members are destroyed in reverse order,
    // so the spies go first, then the state, then the stores it works on.
    std::unique_ptr<StorageSettingsState> state;
    std::unique_ptr<QSignalSpy> spy;
    std::unique_ptr<QSignalSpy> advice;
    QString defaultDirectory;
};

TEST_F(StorageSection, TheRowsOfTheDefaultDirectoryThenAChosenOneWithTheSettingsAndCatalogueMovedIn)
{
    // Serves twice: its 3000 bytes count towards the size row, and after the change it shows that
    // databases are not moved.
    writeFile(defaultDirectory + QStringLiteral("/databases/zolvi_chat_common.db"), QByteArray(3000, 'x'));
    StorageSettingsState &s = open();
    EXPECT_EQ(s.dataLocationText(), defaultDirectory + QStringLiteral(" (Default)"));
    EXPECT_FALSE(s.isCustomDirectory());
    EXPECT_EQ(s.preferencesLocationText(), AppPreferencesStorage::bootstrapLocationDescription());
    EXPECT_TRUE(s.preferencesLocationText().endsWith(QStringLiteral(" (UserDefaults)")));
    EXPECT_EQ(s.secretsLocationText(), QStringLiteral("Saved in your system keyring (Secret Service)"));
    // The expected text goes through the same formatter, so what is really compared is the number
    // of bytes.
    EXPECT_EQ(s.dataSizeText(), DataDirectoryService::formatBytes(bytesUnder(defaultDirectory)));

    // What the new folder holds already, and a catalogue side file only the old folder has.
    const QString chosen = testHome() + QStringLiteral("/Elsewhere/Zolvi data");
    // One key clashes with the preferences in memory and one exists only here. The merge must keep
    // light-sage over this light-rose and still take over use_rtl.
    writeFile(chosen + QStringLiteral("/settings/app_preferences.json"),
              R"({"app_theme": "light-rose", "use_rtl": "true"})");
    const QString etag = QStringLiteral("/models/models.openai.json.etag");
    writeFile(defaultDirectory + etag, "\"e-1\"");

    pick(chosen);
    // Nothing changes before the answer.
    EXPECT_EQ(storedCustom(), std::nullopt);
    answer(true);

    // The change is checked in three places: the persisted key, the service's own state, and the
    // row, which no longer carries the " (Default)" suffix.
    EXPECT_EQ(storedCustom(), chosen);
    EXPECT_EQ(directories->dataDirectory(), chosen);
    EXPECT_EQ(s.dataLocationText(), chosen);
    EXPECT_TRUE(s.isCustomDirectory());
    // Memory wins over the file found there, which wins over nothing.
    const QJsonObject moved = readJson(chosen + QStringLiteral("/settings/app_preferences.json"));
    EXPECT_EQ(moved.value(QStringLiteral("app_theme")).toString(), QStringLiteral("light-sage"));
    EXPECT_EQ(moved.value(QStringLiteral("use_rtl")).toString(), QStringLiteral("true"));
    // The preferences object made in SetUp now points at the new file; it has not been created
    // anew.
    EXPECT_EQ(preferences->currentFilePath(), chosen + QStringLiteral("/settings/app_preferences.json"));
    // The old settings file stays; the catalogue files move.
    EXPECT_TRUE(QFileInfo::exists(defaultDirectory + QStringLiteral("/settings/app_preferences.json")));
    EXPECT_TRUE(QFileInfo::exists(chosen + etag));
    EXPECT_FALSE(QFileInfo::exists(defaultDirectory + etag));
    EXPECT_TRUE(QFileInfo::exists(chosen + QStringLiteral("/models/models.openai.json")));
    // The databases stay where they are until the next start.
    EXPECT_TRUE(QFileInfo::exists(defaultDirectory + QStringLiteral("/databases/zolvi_chat_common.db")));
    EXPECT_EQ(s.dataSizeText(), DataDirectoryService::formatBytes(bytesUnder(chosen)));

    EXPECT_EQ(messages(), QStringLiteral("Data directory changed"));
    ASSERT_EQ(advice->size(), 1);
    EXPECT_EQ(advice->at(0).at(0).toString(), QStringLiteral("Restart Recommended"));
    EXPECT_EQ(advice->at(0).at(1).toString(), QStringLiteral("Please restart the app for the new data directory to take effect."));
}

TEST_F(StorageSection, AFolderThatCannotBeWrittenIsRefusedWithNothingStored)
{
    StorageSettingsState &s = open();
    // Below a regular file no folder can be made, whoever runs the test.
    writeFile(testHome() + QStringLiteral("/plain-file"), "x");
    s.directoryPicked(QUrl::fromLocalFile(testHome() + QStringLiteral("/plain-file/data")));
    // There is no confirmation to wait for here, so the error message marks the end of the check.
    ASSERT_TRUE(runUntil([&] { return !spy->isEmpty(); }));
    EXPECT_EQ(messages(), QStringLiteral("Directory is not writable [error]"));
    EXPECT_EQ(s.pendingConfirmation(), QString());
    EXPECT_EQ(storedCustom(), std::nullopt);
    EXPECT_FALSE(directories->hasCustomDirectory());
    EXPECT_EQ(s.dataLocationText(), defaultDirectory + QStringLiteral(" (Default)"));
}

TEST_F(StorageSection, CancellingThePickerOrEitherConfirmationChangesNothing)
{
    StorageSettingsState &s = open();
    // Taken before anything is picked, to be compared with the path after the refusal.
    const QString settingsFile = *preferences->currentFilePath();
    const QString chosen = testHome() + QStringLiteral("/chosen");

    s.directoryPicked(QUrl()); // the picker cancelled
    // No signal is expected that could be waited for, so queued work is simply given its chance to
    // run before the check.
    processEvents();
    EXPECT_EQ(s.pendingConfirmation(), QString());

    pick(chosen);
    answer(false);
    EXPECT_EQ(s.pendingConfirmation(), QString());
    EXPECT_EQ(storedCustom(), std::nullopt);
    EXPECT_EQ(directories->dataDirectory(), defaultDirectory);
    EXPECT_EQ(preferences->currentFilePath(), settingsFile);
    // Only the settings subfolder is looked at: its absence shows that no settings were merged in
    // before a yes.
    EXPECT_FALSE(QFileInfo::exists(chosen + QStringLiteral("/settings")));

    // The reset, asked for and refused, from a chosen folder.
    await(directories->setCustomDirectory(chosen));
    await(s.load());
    ASSERT_TRUE(s.isCustomDirectory());
    s.requestReset();
    EXPECT_EQ(s.pendingConfirmation(), QStringLiteral("reset"));
    answer(false);
    // A refused reset must leave the stored key as well as the row.
    EXPECT_EQ(storedCustom(), chosen);
    EXPECT_TRUE(s.isCustomDirectory());

    // A choice still waiting when the section closes goes with it.
    pick(testHome() + QStringLiteral("/later"));
    // Destroys the page while "/later" awaits its answer. The stored path must stay the earlier
    // choice, and the spies outlive the page, so they can still be read below.
    state.reset();
    processEvents();
    EXPECT_EQ(storedCustom(), chosen);

    // Covers the whole test: neither the cancelled picker, the two refusals nor the closing may
    // send a message.
    EXPECT_TRUE(spy->isEmpty()) << messages().toStdString();
    EXPECT_TRUE(advice->isEmpty());
}

TEST_F(StorageSection, TheResetReturnsToTheDefaultDirectoryAndTakesTheSettingsBack)
{
    const QString chosen = testHome() + QStringLiteral("/chosen");
    await(directories->setCustomDirectory(chosen));
    // Moves the preferences over to the chosen folder before the write below. SetUp wrote
    // light-sage while the default directory was in use, so finding light-rose in the default
    // folder's file at the end proves that the reset carried the settings back.
    await(preferences->refreshStorageLocation());
    await(preferences->write(QStringLiteral("app_theme"), QStringLiteral("light-rose")));
    StorageSettingsState &s = open();
    EXPECT_EQ(s.dataLocationText(), chosen);
    EXPECT_TRUE(s.isCustomDirectory());

    s.requestReset();
    answer(true);
    EXPECT_EQ(storedCustom(), std::nullopt);
    EXPECT_FALSE(s.isCustomDirectory());
    EXPECT_EQ(s.dataLocationText(), defaultDirectory + QStringLiteral(" (Default)"));
    EXPECT_EQ(readJson(defaultDirectory + QStringLiteral("/settings/app_preferences.json")).value(QStringLiteral("app_theme")),
              QStringLiteral("light-rose"));
    EXPECT_EQ(messages(), QStringLiteral("Data directory reset to default"));
    ASSERT_EQ(advice->size(), 1);
    // The reset has its own wording, which differs from the advice given after choosing a
    // directory.
    EXPECT_EQ(advice->at(0).at(1).toString(), QStringLiteral("Please restart the app for the change to take effect."));
}

TEST_F(StorageSection, TheFileManagerGetsTheDataDirectoryCreatedFirst)
{
    // Opened while the default directory is still in use and not loaded again afterwards, so the
    // folder passed to the opener must come from the service at the time of the call, not from the
    // loaded row.
    StorageSettingsState &s = open();
    const QString chosen = testHome() + QStringLiteral("/not yet there");
    // A folder chosen at first launch that has since been removed.
    await(directories->setCustomDirectory(chosen));
    ASSERT_TRUE(QDir(chosen).removeRecursively());

    s.openInFileManager();
    EXPECT_EQ(opener->opened, QStringList{chosen});
    // Recorded inside the opener, so true means the removed folder was created again before the
    // call.
    EXPECT_EQ(opener->existed, QList<bool>{true});
    EXPECT_TRUE(spy->isEmpty());

    opener->fail = true;
    s.openInFileManager();
    // The text after the page's own prefix is the exception's, including its "Exception: ".
    EXPECT_EQ(messages(), QStringLiteral("Could not open file manager: Exception: xdg-open is missing [error]"));

    // A second page with no opener at all. It needs a spy of its own, since the fixture's spies
    // listen only to the page made by open().
    StorageSettingsState withoutOpener(container, nullptr, QStringLiteral("en"));
    QSignalSpy said(&withoutOpener, &StorageSettingsState::messageShown);
    withoutOpener.openInFileManager();
    ASSERT_EQ(said.size(), 1);
    // Only the beginning is compared; the reason that follows is left open.
    EXPECT_TRUE(said.at(0).at(0).toString().startsWith(QStringLiteral("Could not open file manager: ")));
}

TEST_F(StorageSection, AFailedLoadSaysSoInEveryRow)
{
    // No data-directory service in the registry.
    auto bare = std::make_shared<registry::Container>();
    StorageSettingsState &s = open(bare);
    EXPECT_EQ(s.dataLocationText(), QStringLiteral("Error loading path"));
    EXPECT_EQ(s.dataSizeText(), QStringLiteral("Unknown"));
    EXPECT_EQ(s.preferencesLocationText(), QStringLiteral("Unavailable"));
    EXPECT_EQ(s.secretsLocationText(), QStringLiteral("Unavailable"));
    // The failure is told by the rows alone, without a message on top.
    EXPECT_TRUE(spy->isEmpty());
}

} // namespace
