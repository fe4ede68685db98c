#pragma once

// Shared by the sync service's tests: a real store in the test's data directory over the real
// keychain, the product cloud's fake on a loopback server, the real account service, a
// connectivity monitor the test switches, and short timings whose retry waits are recorded.

#include "storage/sqlite_test_support.h"
#include "support/fake_hosted_auth_client.h"
#include "support/fake_product_cloud.h"
#include "support/loopback_http_server.h"
#include "support/switched_connectivity.h"

#include "services/cloud/account_auth_service.h"
#include "services/cloud/cloud_sync_service.h"
#include "services/cloud/hmac_auth_helper.h"

#include <QElapsedTimer>

namespace zolvi::test {

// Runs the event loop for `duration`.
inline void spin(std::chrono::milliseconds duration)
{
    runUntil([] { return false; }, duration);
}

class CloudSyncTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        useRealKeychain();
        ASSERT_TRUE(server.listen());
        store = makeStore();
        store->setClockForTests([this] { return clock += 1000; });
        awaitStore(store->init());
        settle();

        AccountAuthService::Dependencies auth;
        auth.keychain = keychain;
        auth.storage = store;
        auth.signing = std::make_shared<HmacAuthHelper>();
        auth.syncBaseUrl = cloud.baseUrl();
        deps.storage = store;
        deps.keychain = keychain;
        deps.auth = std::make_shared<AccountAuthService>(auth);
        deps.uploadUsage = [this]() -> QCoro::Task<bool> {
            ++usageUploads;
            co_return true;
        };
        deps.onSyncComplete = [this]() -> QCoro::Task<> {
            ++completions;
            co_return;
        };
        deps.connectivity = connectivity;
        deps.syncBaseUrl = cloud.baseUrl();
        deps.timings.credentialRetry = std::chrono::milliseconds(50);
        // Passes that the store's own events start would race the test's: only the debounce
        // test shortens it.
        deps.timings.debounce = std::chrono::hours(1);
        deps.timings.periodic = std::chrono::hours(1);
        deps.timings.response = std::chrono::seconds(5);
        deps.timings.idle = std::chrono::seconds(5);
        deps.timings.sleep = [this](std::chrono::milliseconds pause) -> QCoro::Task<> {
            waits.append(int(pause.count()));
            co_return;
        };
    }

    void TearDown() override
    {
        services.clear();
        store.reset();
        StoreTest::TearDown();
    }

    void storeAccount()
    {
        cloud.addAccount(QStringLiteral("acct-1"), QStringLiteral("pw-1"));
        awaitStore(keychain->write(QStringLiteral("cf_account_id"), QStringLiteral("acct-1")));
        awaitStore(keychain->write(QStringLiteral("cf_password"), QStringLiteral("pw-1")));
    }

    CloudSyncService &service()
    {
        services.push_back(std::make_unique<CloudSyncService>(deps));
        CloudSyncService &made = *services.back();
        QObject::connect(&made, &SyncService::stateChanged, &made,
                         [this](const SyncState &state) { states.append(state); });
        return made;
    }

    // A service with the account after two passes: the first pushes the default workspace, the
    // second pulls it back. The cloud and this device then agree.
    CloudSyncService &started()
    {
        storeAccount();
        CloudSyncService &sync = service();
        awaitStore(sync.initialize());
        awaitStore(sync.syncNow());
        EXPECT_EQ(sync.state().status, SyncStatus::idle) << sync.state().toString().toStdString();
        return sync;
    }

    int syncRequests(const QByteArray &path) const { return int(cloud.requestsTo(path).size()); }
    bool loggedLine(const QString &line) const { return log.lines().contains(line); }
    std::optional<QString> keychainItem(const QString &key) { return awaitStore(keychain->read(key)); }

    Message message(const QString &id, const QString &content = QStringLiteral("hello"))
    {
        return Message(id, QStringLiteral("user"), content, QStringLiteral("conv-1"),
                       QDateTime::fromMSecsSinceEpoch(1767225600000));
    }

    // A message row as another device pushes it.
    static OrderedJson remoteMessage(const QString &id, qint64 updatedAt)
    {
        OrderedJson row = OrderedJson::object();
        row["id"] = id.toStdString();
        row["conversationId"] = "conv-r";
        row["role"] = "assistant";
        row["content"] = "ciphertext";
        row["timestamp"] = updatedAt;
        row["updatedAt"] = updatedAt;
        return row;
    }

    LoopbackHttpServer server;
    FakeProductCloud cloud{server};
    std::shared_ptr<SQLiteStorage> store;
    std::shared_ptr<SwitchedConnectivity> connectivity = std::make_shared<SwitchedConnectivity>();
    CloudSyncDependencies deps;
    std::vector<std::unique_ptr<CloudSyncService>> services;
    QList<SyncState> states;
    QList<int> waits;
    int usageUploads = 0;
    int completions = 0;
    LogCapture log;
};

} // namespace zolvi::test
