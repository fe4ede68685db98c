#pragma once

// The providers section and its pages over real parts: the keychain of the test session (a
// service name of its own per test), the registry with its refresh counters, the repositories
// and chat clients of the application, and provider lists the test writes.

#include "support/await.h"
#include "support/fake_auth_service.h"
#include "support/test_environment.h"

// SwitchableKeychain: the keychain with reads or writes made to fail like a locked keyring.
#include "storage/sqlite_test_support.h"

#include "providers/registry.h"
#include "providers/store_providers.h"
#include "screens/settings_providers/provider_screens_context.h"
#include "storage/secure_key_value_storage.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"

#include <QHash>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace zolvi::test {

class ProviderScreensFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = QStringLiteral("zolvi-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        keychain = std::make_shared<SecureKeyValueStorage>(service);
        store = std::make_shared<SwitchableKeychain>(keychain);
        auto files = assets;
        AssetReader reader = [files](const QString &path) {
            const auto it = files->constFind(path);
            if (it == files->cend())
                throw FileSystemException(QStringLiteral("Cannot open the asset"), path);
            return *it;
        };
        std::vector<registry::Override> overrides{encryptedStorageProvider.overrideWithValue(store),
                                                  authServiceProvider.overrideWithValue(auth),
                                                  assetReaderProvider.overrideWithValue(reader)};
        container = std::make_unique<registry::Container>(std::move(overrides));
    }

    void TearDown() override
    {
        container.reset();
        processEvents();
        try {
            await(SecureKeyValueStorage(service).deleteAll());
        } catch (const std::exception &e) {
            ADD_FAILURE() << "clean-up of " << service.toStdString() << " failed: " << e.what();
        }
    }

    // The application's context over this test's registry, with a clipboard the test fills.
    ProviderScreensContext context()
    {
        ProviderScreensContext c = ProviderScreensContext::fromRegistry(*container);
        auto clip = clipboard;
        c.clipboardText = [clip] { return *clip; };
        auto opened = openedUrls;
        c.openUrl = [opened](const QUrl &url) { opened->append(url); };
        return c;
    }

    void setProviderList(const OrderedJson &list) { assets->insert(QStringLiteral("assets/providers.json"), json::dump(list)); }

    // The keychain item as stored, parsed; null when absent.
    OrderedJson stored(const QString &key)
    {
        const auto text = await(keychain->read(key));
        return text ? json::parse(*text) : OrderedJson();
    }
    void putStored(const QString &key, const OrderedJson &value) { await(keychain->write(key, json::dump(value))); }

    int modelsRefreshCount() { return container->read(modelsRefreshProvider); }
    int customApiRefreshCount() { return container->read(customApiModelsRefreshProvider); }

    QString service;
    std::shared_ptr<SecureKeyValueStorage> keychain;
    std::shared_ptr<SwitchableKeychain> store;
    std::shared_ptr<FakeAuthService> auth = std::make_shared<FakeAuthService>();
    std::shared_ptr<QHash<QString, QString>> assets = std::make_shared<QHash<QString, QString>>();
    std::shared_ptr<std::optional<QString>> clipboard = std::make_shared<std::optional<QString>>();
    std::shared_ptr<QList<QUrl>> openedUrls = std::make_shared<QList<QUrl>>();
    std::unique_ptr<registry::Container> container;
};

} // namespace zolvi::test
