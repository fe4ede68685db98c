// A cloud account brought onto this device with its recovery phrase: the phrase entered at
// sign-in becomes the key of the local user the new mapping makes, so messages another device
// encrypted under it and pushed to the cloud come back as plain text. Signed in without it, the
// same messages stay unreadable.

#include "services/cloud/sign_in_test_support.h"

#include "support/await.h"
#include "support/qt_printers.h"

#include "services/cloud/cloud_sync_service.h"
#include "services/platform/connectivity_monitor.h"
#include "storage/encryption_service.h"
#include "storage/in_memory_key_value_storage.h"

#include <gtest/gtest.h>

namespace zolvi::test {
namespace {

class AlwaysOnline : public ConnectivityMonitor {
public:
    bool isOffline() const override { return false; }
};

class ConnectModeSync : public SignInTest, public ::testing::WithParamInterface<bool> {
protected:
    ConnectModeSync() { realKeychainWanted = true; }

    // One sync pass of the current user's account, as the application runs it.
    void syncOnce()
    {
        CloudSyncDependencies deps;
        deps.storage = store;
        deps.keychain = keychain;
        deps.auth = account;
        deps.uploadUsage = []() -> QCoro::Task<bool> { co_return true; };
        deps.onSyncComplete = []() -> QCoro::Task<> { co_return; };
        deps.connectivity = std::make_shared<AlwaysOnline>();
        deps.syncBaseUrl = cloud.baseUrl();
        deps.timings.debounce = std::chrono::hours(1);
        deps.timings.periodic = std::chrono::hours(1);
        deps.timings.sleep = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
        CloudSyncService sync(deps);
        awaitStore(sync.initialize());
        awaitStore(sync.syncNow());
        EXPECT_EQ(sync.state().status, SyncStatus::idle) << sync.state().toString().toStdString();
    }
};

TEST_P(ConnectModeSync, MessagesEncryptedOnAnotherDeviceReadAsPlainText)
{
    const bool withPhrase = GetParam();
    const QString phrase = validPhrase();
    const QString plain = QStringLiteral("Hello from the other device \u2013 caf\u00e9");

    // The other device: a keychain of its own holding the same phrase.
    EncryptionService otherDevice(std::make_shared<InMemoryKeyValueStorage>());
    awaitStore(otherDevice.replaceUserKey(QStringLiteral("them"), phrase));
    const QString sealed = awaitStore(otherDevice.encryptString(QStringLiteral("them"), plain));
    ASSERT_NE(sealed, plain);
    OrderedJson row = OrderedJson::object();
    row["id"] = "r1";
    row["conversationId"] = "conv-r";
    row["role"] = "assistant";
    row["content"] = sealed.toStdString();
    row["timestamp"] = 5;
    row["updatedAt"] = 5;
    cloud.addRemoteRow(QStringLiteral("messages"), row);

    const QString before = currentUserId();
    HostedSignInService signIn = service();
    // As the entry dialog hands it over, or a plain sign-in.
    std::optional<QString> entered;
    if (withPhrase)
        entered = phrase;
    awaitStore(signIn.signInWithEmail(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann-1"), entered, withPhrase));
    const QString user = currentUserId();
    ASSERT_NE(user, before);
    EXPECT_EQ(mapping().value(ann.toStdString(), std::string()), user.toStdString());
    const std::optional<QString> stored = awaitStore(encryption->getUserMnemonic(user));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored == phrase, withPhrase);

    syncOnce();
    const QList<Message> pulled = awaitStore(store->getMessagesForConversation(QStringLiteral("conv-r")));
    ASSERT_EQ(pulled.size(), 1);
    if (withPhrase) {
        EXPECT_EQ(pulled[0].content, plain);
        EXPECT_FALSE(pulled[0].isUndecryptable);
    } else {
        EXPECT_NE(pulled[0].content, plain);
        EXPECT_TRUE(pulled[0].isUndecryptable);
    }
}

INSTANTIATE_TEST_SUITE_P(Phrase, ConnectModeSync, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "connect_with_phrase" : "plain_sign_in"; });

} // namespace
} // namespace zolvi::test
