/*
 * Exercises calls between the two sides of a named method channel whose handlers sit in a
 * process-wide registry. A test puts a handler on one side, calls from the other, and drives the
 * event loop until the reply arrives, either by awaiting the coroutine form or through a callback
 * given to invokeMethod. Handlers stay registered after the MethodChannel objects that set them
 * are gone, so both sides have to be cleared between tests.
 */
#include "support/await.h"

#include "channels/method_channel.h"
#include "services/platform/channel_call.h"
#include "utils/exceptions.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::channels;

namespace {

class MethodChannelTest : public ::testing::Test {
protected:
    // Some handlers capture locals of a test by reference, such as appCalls and held. Removing
    // both sides keeps a later test from calling into a stack frame that no longer exists.
    void TearDown() override
    {
        MethodChannelRegistry::instance().removeHandler(kName, Side::Host);
        MethodChannelRegistry::instance().removeHandler(kName, Side::App);
    }
    const QString kName = QStringLiteral("test/channel");
    QObject context;
};

TEST_F(MethodChannelTest, AnswersFromTheOtherSideInEveryForm)
{
    MethodChannel host(kName, Side::Host);
    // The "later" branch copies result into the timer's lambda, so the handler returns unanswered
    // and 42 follows about 5 ms afterwards.
    host.setMethodCallHandler([](const MethodCall &call, const MethodResult &result) {
        if (call.method == QLatin1String("echo"))
            result.success(call.arguments.toMap().value(QStringLiteral("x")));
        else if (call.method == QLatin1String("fail"))
            result.error(QStringLiteral("BAD"), QStringLiteral("went wrong"), QStringLiteral("detail"));
        else if (call.method == QLatin1String("later"))
            QTimer::singleShot(5, [result] { result.success(42); });
        else
            result.notImplemented();
    });
    MethodChannel app(kName, Side::App);

    // A named argument: GCC 12 destroys some temporaries of a coroutine call's arguments twice.
    const QVariant args = QVariantMap{{QStringLiteral("x"), QStringLiteral("hi")}};
    EXPECT_EQ(test::await(invokeChannelMethod(app, QStringLiteral("echo"), args, &context)),
              QVariant(QStringLiteral("hi")));
    EXPECT_EQ(test::await(invokeChannelMethod(app, QStringLiteral("later"), {}, &context)), QVariant(42));
    // An error answer comes out of await as an exception.
    try {
        test::await(invokeChannelMethod(app, QStringLiteral("fail"), {}, &context));
        FAIL() << "expected an error answer";
    } catch (const PlatformException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("BAD"));
        EXPECT_STREQ(e.what(), "PlatformException(BAD, went wrong, detail, null)");
    }
    try {
        test::await(invokeChannelMethod(app, QStringLiteral("nope"), {}, &context));
        FAIL() << "expected not implemented";
    } catch (const MissingPluginException &e) {
        EXPECT_STREQ(e.what(), "MissingPluginException(No implementation found for method nope on channel test/channel)");
    }
}

TEST_F(MethodChannelTest, CallsReachOnlyTheOppositeSide)
{
    int appCalls = 0;
    MethodChannel(kName, Side::App).setMethodCallHandler([&](const MethodCall &, const MethodResult &r) {
        ++appCalls;
        r.success(QStringLiteral("from app"));
    });
    // The host calls the application's handler (as the host does with progress events).
    EXPECT_EQ(test::await(invokeChannelMethod(MethodChannel(kName, Side::Host), QStringLiteral("progress"), {}, &context)),
              QVariant(QStringLiteral("from app")));
    // A call from the application finds no host handler.
    EXPECT_THROW(test::await(invokeChannelMethod(MethodChannel(kName, Side::App), QStringLiteral("x"), {}, &context)),
                 MissingPluginException);
    // Still 1: the application's own call was not looped back to the handler on its own side.
    EXPECT_EQ(appCalls, 1);
}

TEST_F(MethodChannelTest, ReplyIsNeverDeliveredInsideTheCallAndOnlyOnce)
{
    MethodChannel(kName, Side::Host).setMethodCallHandler([](const MethodCall &, const MethodResult &r) {
        r.success(1);
        r.success(2); // ignored
        r.error(QStringLiteral("late"));
    });
    int replies = 0;
    QVariant value;
    MethodChannel(kName, Side::App).invokeMethod(QStringLiteral("m"), {}, &context, [&](const MethodReply &reply) {
        ++replies;
        value = reply.value;
    });
    // The handler has already answered, yet the reply waits for the event loop, so a caller can
    // finish its own work before the callback runs.
    EXPECT_EQ(replies, 0);
    ASSERT_TRUE(test::runUntil([&] { return replies > 0; }));
    // A further turn gives a second reply the chance to show up before the count is checked again.
    test::processEvents();
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(value, QVariant(1));
}

TEST_F(MethodChannelTest, HandlerThatDropsTheResultAnswersNotImplemented)
{
    // No copy of the result is kept, so nothing could answer later; the caller gets an answer
    // instead of waiting for good.
    MethodChannel(kName, Side::Host).setMethodCallHandler([](const MethodCall &, const MethodResult &) {});
    EXPECT_THROW(test::await(invokeChannelMethod(MethodChannel(kName, Side::App), QStringLiteral("m"), {}, &context)),
                 MissingPluginException);
}

TEST_F(MethodChannelTest, NoReplyAfterTheContextIsGone)
{
    // Holding a copy prevents the automatic answer to a dropped result until the context has been
    // destroyed.
    std::optional<MethodResult> held;
    MethodChannel(kName, Side::Host).setMethodCallHandler([&](const MethodCall &, const MethodResult &r) { held = r; });
    bool called = false;
    {
        QObject shortLived;
        MethodChannel(kName, Side::App).invokeMethod(QStringLiteral("m"), {}, &shortLived,
                                                     [&](const MethodReply &) { called = true; });
    }
    // No event loop has run since the call, so this also shows that the handler runs inside
    // invokeMethod.
    ASSERT_TRUE(held.has_value());
    held->success(1);
    test::processEvents();
    EXPECT_FALSE(called);
}

} // namespace
