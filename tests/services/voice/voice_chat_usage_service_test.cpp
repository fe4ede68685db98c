// The month's voice chat time in its encrypted keychain item, over an in-memory keychain and the
// real encryption service, with the test's local clock.
#include "services/voice/voice_chat_usage_service.h"
#include "storage/encryption_service.h"
#include "storage/in_memory_key_value_storage.h"
#include "utils/json_utils.h"

#include "support/await.h"

#include <gtest/gtest.h>

namespace zolvi {
namespace {

using namespace test;

// These tests check how VoiceChatUsageService keeps one user's seconds for the current month as
// encrypted JSON under a single keychain key. storeFor and storedPlain go around the service but
// share its keychain and encryption, so a test can plant an item, call the service and read what
// it left behind. The service asks for the time through a lambda over the fixture's now, so
// assigning now moves the service to another month.
const QString kKey = QStringLiteral("voice_chat_usage_v1");
const QString kUser = QStringLiteral("user-a");

class VoiceChatUsageTest : public ::testing::Test {
protected:
    // The item as the user reads it.
    QString storedPlain(const QString &user = kUser)
    {
        const std::optional<QString> raw = await(keychain->read(kKey));
        // A missing item gives a null string instead of a decryption of nothing.
        return raw ? await(encryption->decryptString(user, *raw)) : QString();
    }
    void storeFor(const QString &user, const QString &json)
    {
        const QString stored = await(encryption->encryptString(user, json));
        await(keychain->write(kKey, stored));
    }

    std::shared_ptr<InMemoryKeyValueStorage> keychain = std::make_shared<InMemoryKeyValueStorage>();
    std::shared_ptr<EncryptionService> encryption = std::make_shared<EncryptionService>(keychain);
    QDateTime now{QDate(2026, 12, 18), QTime(12, 0)};
    // Has to stay below keychain, encryption and now: members are initialized in order of
    // declaration, and this initializer copies the two pointers.
    VoiceChatUsageService service{keychain, encryption, [this] { return now; }};
};

TEST_F(VoiceChatUsageTest, TheMonthsTotalGrowsEncryptedAndStartsAgainEachMonth)
{
    // Nothing stored yet.
    EXPECT_FALSE(await(service.checkAndResetIfLimitReached(kUser)));
    await(service.addUsage(kUser, 30.0));
    const std::optional<QString> raw = await(keychain->read(kKey));
    ASSERT_TRUE(raw.has_value());
    EXPECT_FALSE(raw->contains(QStringLiteral("month"))) << "stored in the clear";
    EXPECT_EQ(storedPlain(), QStringLiteral(R"({"month":"2026-12","seconds":30.0})"));

    // Last month's total does not count, also when it was near the cap.
    storeFor(kUser, QStringLiteral(R"({"month":"2026-11","seconds":3500.0})"));
    EXPECT_FALSE(await(service.checkAndResetIfLimitReached(kUser)));
    // Had November's total counted, this would store 3510.0; the 10.0 shows that adding starts
    // from zero in a new month.
    await(service.addUsage(kUser, 10));
    EXPECT_EQ(storedPlain(), QStringLiteral(R"({"month":"2026-12","seconds":10.0})"));

    // Local midnight of the 1st opens the new month.
    now = QDateTime(QDate(2027, 1, 1), QTime(0, 0, 30));
    // December's 10 seconds are not carried over, so the total is 5.0 and not 15.0.
    await(service.addUsage(kUser, 5));
    EXPECT_EQ(storedPlain(), QStringLiteral(R"({"month":"2027-01","seconds":5.0})"));
}

TEST_F(VoiceChatUsageTest, TheCapIsReportedOnceAndSetsTheMonthBackToZero)
{
    storeFor(kUser, QStringLiteral(R"({"month":"2026-12","seconds":3599.9})"));
    EXPECT_FALSE(await(service.checkAndResetIfLimitReached(kUser)));
    // 3599.9 + 0.2 passes 3600 seconds, but adding reports nothing: the next check returns true
    // and writes the zero.
    await(service.addUsage(kUser, 0.2));
    EXPECT_TRUE(await(service.checkAndResetIfLimitReached(kUser)));
    EXPECT_EQ(storedPlain(), QStringLiteral(R"({"month":"2026-12","seconds":0.0})"));

    // The number has no decimal point here, and a whole number must count as well. The second
    // check is false because the first one has already set the total back.
    storeFor(kUser, QStringLiteral(R"({"month":"2026-12","seconds":4000})"));
    EXPECT_TRUE(await(service.checkAndResetIfLimitReached(kUser)));
    EXPECT_FALSE(await(service.checkAndResetIfLimitReached(kUser)));
}

TEST_F(VoiceChatUsageTest, NothingOrLessIsNotWritten)
{
    // With an empty keychain, a write of any kind would show up as an item.
    for (double seconds : {0.0, -4.0}) {
        await(service.addUsage(kUser, seconds));
        EXPECT_FALSE(await(keychain->read(kKey)).has_value()) << seconds;
    }
}

TEST_F(VoiceChatUsageTest, ItemsThatCannotBeReadCountAsZeroAndAreReplaced)
{
    struct Case {
        const char *what;
        std::function<void()> store;
        double expectedAfterAdding; // 5 s added
    };
    // Plain JSON is the exception among these: its total is still counted, so 100.5 + 5 gives
    // 105.5. The others start from 0 and end at 5.
    const QList<Case> cases = {
        {"another user's key", [&] { storeFor(QStringLiteral("user-b"), QStringLiteral(R"({"month":"2026-12","seconds":4000.0})")); }, 5},
        {"plain JSON", [&] { await(keychain->write(kKey, QStringLiteral(R"({"month":"2026-12","seconds":100.5})"))); }, 105.5},
        {"not JSON", [&] { await(keychain->write(kKey, QStringLiteral("garbage"))); }, 5},
        {"seconds as text", [&] { storeFor(kUser, QStringLiteral(R"({"month":"2026-12","seconds":"9"})")); }, 5},
        {"month missing", [&] { storeFor(kUser, QStringLiteral(R"({"seconds":4000})")); }, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.store();
        // Two of the items hold 4000 seconds, which would reach the cap if they were counted, so
        // false shows that they were ignored.
        EXPECT_FALSE(await(service.checkAndResetIfLimitReached(kUser)));
        await(service.addUsage(kUser, 5));
        const OrderedJson stored = json::parse(storedPlain());
        EXPECT_EQ(stored["month"], "2026-12");
        EXPECT_DOUBLE_EQ(stored["seconds"].get<double>(), c.expectedAfterAdding);
    }
}

} // namespace
} // namespace zolvi
