// The update channel: the stored choice, the feeds, and the host conversation where a platform
// has an updater.

#include "support/await.h"
#include "support/test_environment.h"

#include "channels/method_channel.h"
#include "services/platform/update_channel_service.h"
#include "storage/in_memory_key_value_storage.h"

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// Each test gets a new, empty store and holds the host's end of the channel itself, so it can see
// what a service sends without a native side. Services are built inside the tests, because whether
// they have an updater is a constructor choice.
class UpdateChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        preferences = std::make_shared<InMemoryKeyValueStorage>();
    }
    // The handler from installHost captures this, so it is replaced by an empty one before the
    // fixture and its list go away.
    void TearDown() override { host.setMethodCallHandler({}); }

    // The host's end of the channel, recording each call and answering with `answer`.
    void installHost(std::function<void(const channels::MethodResult &)> answer)
    {
        // The call is noted before it is answered, so the entry is there when the waiting service
        // resumes. A call without a url is recorded with an empty text, which makes the
        // comparisons of calls check the argument too.
        host.setMethodCallHandler([this, answer](const channels::MethodCall &call, const channels::MethodResult &result) {
            calls.append({call.method, call.arguments.toMap().value(QStringLiteral("url")).toString()});
            answer(result);
        });
    }

    std::shared_ptr<InMemoryKeyValueStorage> preferences;
    const channels::MethodChannel host{QStringLiteral("update_channel"), channels::Side::Host};
    QList<std::pair<QString, QString>> calls;
};

// Spelled out in full rather than built from parts, so a changed folder or file name in the
// service shows up here.
const QString kReleaseFeed = QStringLiteral("https://app.zolvi.example/releases/macos/release/appcast.xml");

TEST_F(UpdateChannelTest, StoredChoiceReadsAsReleaseUnlessItIsExactlyAnAllowedName)
{
    const QList<std::pair<std::optional<QString>, UpdateChannel>> cases = {
        {std::nullopt, UpdateChannel::Release},
        {QStringLiteral("release"), UpdateChannel::Release},
        {QStringLiteral("beta"), UpdateChannel::Release},     // below the build minimum
        {QStringLiteral("internal"), UpdateChannel::Release}, // below the build minimum
        {QStringLiteral("Release"), UpdateChannel::Release},  // no exact match
        {QStringLiteral("nightly"), UpdateChannel::Release},
    };
    for (const auto &[stored, expected] : cases) {
        SCOPED_TRACE(stored.value_or(QStringLiteral("<absent>")).toStdString());
        // The cases share one store and each write replaces the last. Writing nullopt leaves the
        // key absent, which the read at the end of the loop confirms.
        await(preferences->write(QStringLiteral("update_channel_preference"), stored));
        EXPECT_EQ(await(UpdateChannelService::getActiveChannel(preferences)), expected);
        // Not rewritten.
        EXPECT_EQ(await(preferences->read(QStringLiteral("update_channel_preference"))), stored);
    }
    // Release is the one channel on offer, which is why "beta" and "internal" fall back to it
    // above. The feed address is looked up apart from that: Beta still has one.
    EXPECT_EQ(UpdateChannelService::availableChannels(), QList<UpdateChannel>{UpdateChannel::Release});
    EXPECT_EQ(UpdateChannelService::feedUrlForChannel(UpdateChannel::Release), kReleaseFeed);
    EXPECT_EQ(UpdateChannelService::feedUrlForChannel(UpdateChannel::Beta),
              QStringLiteral("https://app.zolvi.example/releases/macos/beta/appcast.xml"));
}

// There is no application-wide store: a service reads and writes the store it is given, and
// without one nothing is stored.
TEST_F(UpdateChannelTest, TheChoiceIsReadFromAndWrittenToTheStoreItIsGiven)
{
    auto other = std::make_shared<InMemoryKeyValueStorage>();
    // "stable" differs from the "release" written below, so a write that went to the wrong store
    // would be seen.
    await(other->write(QStringLiteral("update_channel_preference"), QStringLiteral("stable")));
    UpdateChannelService updates(preferences);
    await(updates.setChannel(UpdateChannel::Release));
    EXPECT_EQ(await(preferences->read(QStringLiteral("update_channel_preference"))), QStringLiteral("release"));
    EXPECT_EQ(await(other->read(QStringLiteral("update_channel_preference"))), QStringLiteral("stable"));
    // A null store reads like an absent choice.
    EXPECT_EQ(await(UpdateChannelService::getActiveChannel(nullptr)), UpdateChannel::Release);
}

TEST_F(UpdateChannelTest, OnLinuxNothingReachesTheHostAndACheckSaysSo)
{
    // The host would answer with success, so the false result below can't come from a refusal by
    // the host.
    installHost([](const channels::MethodResult &r) { r.success(true); });
    UpdateChannelService updates(preferences);
    // Without the second constructor argument the service goes by the platform. Where that has an
    // updater the rest doesn't hold, so the test ends here.
    ASSERT_FALSE(updates.isPlatformSupported());
    await(updates.initOnStartup());
    await(updates.setChannel(UpdateChannel::Release));
    EXPECT_FALSE(await(updates.checkForUpdates()));
    EXPECT_TRUE(calls.isEmpty());
    // The choice is still stored.
    EXPECT_EQ(await(preferences->read(QStringLiteral("update_channel_preference"))), QStringLiteral("release"));
    EXPECT_EQ(UpdateChannelService::checkResultMessage(false), QStringLiteral("Unable to check for updates on this build."));
    EXPECT_EQ(UpdateChannelService::checkResultMessage(true), QStringLiteral("Checking for updates..."));
}

TEST_F(UpdateChannelTest, WithAnUpdaterTheFeedIsPushedAndTheAnswerDecidesTheCheck)
{
    // The second argument turns the updater path on, so the host conversation can be tested on
    // Linux as well.
    UpdateChannelService updates(preferences, true);
    // "started" is the expected result of checkForUpdates, "logged" whether a failure line is
    // expected.
    struct Case {
        const char *name;
        std::function<void(const channels::MethodResult &)> answer;
        bool started;
        bool logged;
    };
    // A check counts as started unless the host says false or fails: an empty or text answer is
    // still true. A plain false is an ordinary answer and isn't logged, while an error and a
    // missing implementation are.
    const QList<Case> cases = {
        {"true", [](const channels::MethodResult &r) { r.success(true); }, true, false},
        {"false", [](const channels::MethodResult &r) { r.success(false); }, false, false},
        {"no value", [](const channels::MethodResult &r) { r.success(); }, true, false},
        {"a text", [](const channels::MethodResult &r) { r.success(QStringLiteral("ok")); }, true, false},
        {"updater unavailable",
         [](const channels::MethodResult &r) { r.error(QStringLiteral("UPDATER_UNAVAILABLE"), QStringLiteral("Updater not initialized")); },
         false, true},
        {"not implemented", [](const channels::MethodResult &r) { r.notImplemented(); }, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        installHost(c.answer);
        // Made anew in each round, so a failure line from an earlier case can't count for this
        // one.
        LogCapture log;
        EXPECT_EQ(await(updates.checkForUpdates()), c.started);
        // Exactly one call is expected: the feed address travels with the check, with no
        // setUpdateUrl before it.
        EXPECT_EQ(calls, (QList<std::pair<QString, QString>>{{QStringLiteral("checkForUpdates"), kReleaseFeed}}));
        EXPECT_EQ(log.contains(QStringLiteral("checkForUpdates failed: ")), c.logged) << log.joined().toStdString();
    }

    // Feed pushes ignore every answer, errors included.
    calls.clear();
    installHost([](const channels::MethodResult &r) { r.error(QStringLiteral("INVALID_ARGS"), QStringLiteral("bad")); });
    await(updates.setChannel(UpdateChannel::Release));
    await(updates.initOnStartup());
    // One push comes from setChannel and one from initOnStartup, so the first error doesn't keep
    // the second from being sent.
    EXPECT_EQ(calls, (QList<std::pair<QString, QString>>{{QStringLiteral("setUpdateUrl"), kReleaseFeed},
                                                        {QStringLiteral("setUpdateUrl"), kReleaseFeed}}));
    // The choice is kept even though the host refused the feed.
    EXPECT_EQ(await(preferences->read(QStringLiteral("update_channel_preference"))), QStringLiteral("release"));
}

} // namespace
