#pragma once

// A registry over real stores for the entry tests: in-memory keychain and preferences stores,
// bundled assets the test writes, and the account service of the test support.

#include "support/await.h"
#include "support/fake_auth_service.h"
#include "support/test_environment.h"

#include "providers/app_object_providers.h"
#include "providers/store_providers.h"
#include "storage/data_directory_service.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/shared_preferences_storage.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"

#include <QHash>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zolvi::test {

// Reads the assets of `files` ("assets/..." name -> contents); a missing name fails like a
// missing resource.
inline AssetReader assetReaderOver(std::shared_ptr<QHash<QString, QString>> files)
{
    return [files](const QString &path) {
        const auto it = files->constFind(path);
        if (it == files->cend())
            throw FileSystemException(QStringLiteral("Cannot open the asset"), path);
        return *it;
    };
}

class RegistryFixture : public ::testing::Test {
protected:
    // Waits still pending when a test's container went away are resumed (and fail) on the next
    // turn of the loop; run it so their frames end before the test does.
    void TearDown() override { processEvents(); }

    std::shared_ptr<InMemoryKeyValueStorage> keychain = std::make_shared<InMemoryKeyValueStorage>();
    std::shared_ptr<InMemoryKeyValueStorage> preferences = std::make_shared<InMemoryKeyValueStorage>();
    std::shared_ptr<FakeAuthService> auth = std::make_shared<FakeAuthService>();
    // The default data directory under the test's HOME, made by the first baseOverrides().
    std::shared_ptr<DataDirectoryService> dataDirectory;
    // "assets/..." name -> contents; a missing name fails like a missing resource.
    std::shared_ptr<QHash<QString, QString>> assets = std::make_shared<QHash<QString, QString>>();

    std::vector<registry::Override> baseOverrides()
    {
        const AssetReader reader = assetReaderOver(assets);
        if (!dataDirectory) {
            auto defaults = std::make_shared<SharedPreferencesStorage>(testHome() + QStringLiteral("/prefs/registry.ini"));
            dataDirectory = await(DataDirectoryService::create(defaults));
        }
        return {dataDirectoryProvider.overrideWithValue(dataDirectory), encryptedStorageProvider.overrideWithValue(keychain),
                preferencesStorageProvider.overrideWithValue(preferences),
                authServiceProvider.overrideWithValue(auth), assetReaderProvider.overrideWithValue(reader)};
    }

    void putKeychain(const QString &key, const OrderedJson &value)
    {
        await(keychain->write(key, json::dump(value)));
    }
    void putPreference(const QString &key, const QString &value) { await(preferences->write(key, value)); }
    std::optional<QString> preference(const QString &key) { return await(preferences->read(key)); }
};

} // namespace zolvi::test
