#pragma once

// A settings screen over real stores: the settings file of a data directory under the test's
// HOME, a SQLite store for the settings kept in its database, and a keychain. "Restarting"
// drops the registry and the screen, opens the stores again over the same files and seeds a
// new registry the way start-up does.

#include "providers/registry_fixture.h"
#include "storage/sqlite_test_support.h"

#include "providers/app_object_providers.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "screens/settings/settings_screen_state.h"
#include "app/startup/app_startup.h"
#include "i18n/locale_utils.h"
#include "storage/app_preferences_storage.h"
#include "theme/theme_loader.h"
#include "utils/exceptions.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QUrl>

#include <memory>

namespace zolvi::test {

class SettingsScreenTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The application's own provider list.
        assets->insert(QStringLiteral("assets/providers.json"), readBundledAsset(QStringLiteral("assets/providers.json")));
        startApplication();
    }
    void TearDown() override
    {
        screen.reset();
        container.reset();
        preferences.reset();
        processEvents();
        StoreTest::TearDown();
    }

    // Stores and registry as start-up makes them, seeded from the settings file.
    void startApplication()
    {
        preferences = awaitStore(AppPreferencesStorage::create(prefs, directories));
        SQLiteStorage &store = openStore();
        const AssetReader reader = assetReaderOver(assets);
        std::vector<registry::Override> overrides{
            storageProvider.overrideWithValue(std::shared_ptr<SQLiteStorage>(&store, [](SQLiteStorage *) {})),
            preferencesStorageProvider.overrideWithValue(std::static_pointer_cast<KeyValueStorage>(preferences)),
            encryptedStorageProvider.overrideWithValue(std::static_pointer_cast<KeyValueStorage>(keychain)),
            dataDirectoryProvider.overrideWithValue(directories),
            assetReaderProvider.overrideWithValue(reader)};
        overrides.insert(overrides.end(), extraOverrides.begin(), extraOverrides.end());
        container = std::make_shared<registry::Container>(overrides);
        startup::Context context;
        context.container = container;
        context.preferences = preferences;
        const startup::SeedTargets targets = startup::registrySeedTargets(context, {});
        awaitStore(startup::seedFromPreferences(preferences, targets, nullptr));
        // Start-up's theme step, which follows the seeding.
        awaitStore(startup::seedTheme(preferences, targets, {}));
    }

    // Waits for every write the screen started, then starts again over the same files.
    void restart()
    {
        settleWrites();
        screen.reset();
        container.reset();
        preferences.reset();
        processEvents();
        startApplication();
    }

    // The settings file and the database run their operations in order: a read queued after
    // the writes completes after them.
    void settleWrites()
    {
        awaitStore(preferences->read(QStringLiteral("settle")));
        ShowNavigationLabelsNotifier probe(container->read(storageProvider));
        ASSERT_TRUE(runUntil([&] { return probe.isLoaded(); }, kStoreTimeout));
    }

    SettingsScreenState &openScreen()
    {
        SettingsScreenPlatform platform;
        platform.packageInfo = [this] {
            if (version.isEmpty())
                throw StateError(QStringLiteral("no version"));
            return platform::PackageInfo{version, buildNumber};
        };
        platform.openUrl = [this](const QUrl &url) {
            opened << url.toString();
            return true;
        };
        // A null language: the platform's own, from the locale variables.
        platform.deviceLanguageTag = [this] { return deviceLanguage.isNull() ? deviceLanguageTag() : deviceLanguage; };
        platform.offeredThemes = [themes = std::make_shared<ui::ThemeLoader>()] {
            return SettingsScreenState::offeredThemesOf(*themes);
        };
        screen = std::make_unique<SettingsScreenState>(container, platform);
        EXPECT_TRUE(runUntil([&] { return screen->isLoaded(); }, kStoreTimeout));
        return *screen;
    }

    // The settings folder becomes a file: the settings file cannot be written any more.
    void blockSettingsWrites()
    {
        const QString settingsDir = dataDirectory + QStringLiteral("/settings");
        ASSERT_TRUE(QDir(settingsDir).removeRecursively());
        QFile blocker(settingsDir);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
    }

    void store(const QString &key, const QString &value) { awaitStore(preferences->write(key, value)); }
    std::optional<QString> stored(const QString &key)
    {
        settleWrites();
        return awaitStore(preferences->read(key));
    }

    std::shared_ptr<AppPreferencesStorage> preferences;
    std::shared_ptr<registry::Container> container;
    std::unique_ptr<SettingsScreenState> screen;
    std::shared_ptr<QHash<QString, QString>> assets = std::make_shared<QHash<QString, QString>>();
    // Entries a test puts in place of the application's own, applied at every start.
    std::vector<registry::Override> extraOverrides;
    QString version = QStringLiteral("2.3.0");
    QString buildNumber = QStringLiteral("41");
    // The platform's language as the screen sees it; null for the locale variables' own.
    QString deviceLanguage = QStringLiteral("de");
    QStringList opened;
};

} // namespace zolvi::test
