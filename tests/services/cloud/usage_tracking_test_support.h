#pragma once

// Shared by the usage-tracking and location tests: a real store with its default user, a
// loopback server standing in for the cloud and the location services, and a service built
// from them with fixed client details.

#include "storage/sqlite_test_support.h"
#include "support/fake_auth_service.h"
#include "support/loopback_http_server.h"

#include "services/cloud/hmac_auth_helper.h"
#include "services/cloud/usage_tracking_service.h"
#include "storage/in_memory_key_value_storage.h"

#include <QDate>
#include <QTime>

namespace zolvi::test {

class UsageTrackingTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_TRUE(server.listen());
        preferences = std::make_shared<InMemoryKeyValueStorage>();
        oldKeychain = std::make_shared<InMemoryKeyValueStorage>();
        auth = std::make_shared<FakeAuthService>(QMap<QString, QString>{
            {QStringLiteral("Authorization"), QStringLiteral("Bearer tok")}});
    }

    UsageTrackingService::Dependencies dependencies(std::shared_ptr<SQLiteStorage> store)
    {
        UsageTrackingService::Dependencies deps;
        deps.store = std::move(store);
        deps.keychain = oldKeychain;
        deps.preferences = preferences;
        deps.authService = auth;
        deps.signing = std::make_shared<HmacAuthHelper>();
        deps.usageBaseUrl = server.url("/api/usage").toString();
        deps.ipLocationServiceUrls = {server.url("/one").toString(), server.url("/two").toString(),
                                      server.url("/three").toString()};
        deps.appVersion = QStringLiteral("1.4.2");
        deps.buildNumber = QStringLiteral("42");
        deps.deviceInfo = [this] { return deviceInfo; };
        deps.localeName = [] { return QStringLiteral("de_DE"); };
        deps.timeZoneName = [] { return QStringLiteral("CET"); };
        deps.clock = [] { return QDateTime(QDate(2026, 3, 5), QTime(8, 7, 2, 45), Qt::UTC); };
        return deps;
    }

    // An opened store owned by a shared pointer, as the registry hands it out.
    std::shared_ptr<SQLiteStorage> sharedStore()
    {
        auto store = makeStore();
        store->setClockForTests([this] { return clock += 1000; });
        awaitStore(store->init());
        settle();
        sharedStores.push_back(store);
        return store;
    }

    std::shared_ptr<UsageTrackingService> service(std::shared_ptr<SQLiteStorage> store)
    {
        return std::make_shared<UsageTrackingService>(dependencies(std::move(store)));
    }

    void TearDown() override
    {
        sharedStores.clear();
        StoreTest::TearDown();
    }

    // The store's next clock reading is `ms` (its clock adds a second per reading).
    void setNow(QDate date, QTime time) { clock = QDateTime(date, time).toMSecsSinceEpoch() - 1000; }

    LoopbackHttpServer server;
    std::shared_ptr<InMemoryKeyValueStorage> preferences;
    std::shared_ptr<InMemoryKeyValueStorage> oldKeychain;
    std::shared_ptr<FakeAuthService> auth;
    std::optional<platform::DeviceInfo> deviceInfo =
        platform::DeviceInfo{QStringLiteral("Debian GNU/Linux 12"), QStringLiteral("Box 9"), QStringLiteral("x86_64")};
    std::vector<std::shared_ptr<SQLiteStorage>> sharedStores;
};

} // namespace zolvi::test
