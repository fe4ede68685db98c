/*
 * Checks how the device memory service asks the host its questions, reads the answers and keeps
 * them. A fake host on the same channel replies from a table that each test fills before asking,
 * and logs the method names, so a test can compare both the value and the number of calls. A
 * service keeps its answers, failures included, so a new one is built for each set of replies. The
 * handler belongs to the channel and not to the object that set it, so the fake must clear it when
 * it goes.
 */
#include "support/await.h"
#include "support/qt_printers.h"

#include "channels/method_channel.h"
#include "services/platform/device_memory_service.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::channels;

namespace {

const QString kChannel = QString::fromLatin1(kDeviceMemoryChannelName);

// A host end of the device-memory channel that answers each method with a fixed reply, on a
// later turn of the event loop, and counts the calls.
class FakeDeviceMemoryHost {
public:
    // The channel object is a temporary, yet the handler stays registered. It captures this, so
    // the fake must stay where it is until its destructor clears the handler.
    FakeDeviceMemoryHost()
    {
        MethodChannel(kChannel, Side::Host).setMethodCallHandler([this](const MethodCall &call, const MethodResult &r) {
            calls.append(call.method);
            // A method with no entry in the table is answered as not implemented.
            const MethodReply reply = replies.value(call.method, MethodReply::notImplemented());
            // The reply is captured by value, so changing the table afterwards does not alter an
            // answer already on its way.
            QTimer::singleShot(0, [r, reply] { r.reply(reply); });
        });
    }
    ~FakeDeviceMemoryHost() { MethodChannel(kChannel, Side::Host).setMethodCallHandler({}); }

    QHash<QString, MethodReply> replies;
    QStringList calls;
};

const QString kMemory = QStringLiteral("getPhysicalMemoryBytes");
const QString kApple = QStringLiteral("getIsAppleSiliconMac");

TEST(DeviceMemoryService, EachQuestionIsAskedOnceAndSharedByConcurrentCallers)
{
    FakeDeviceMemoryHost host;
    host.replies[kMemory] = MethodReply::success(quint64(17179869184));
    host.replies[kApple] = MethodReply::success(true);
    DeviceMemoryService service;

    // Neither task is awaited before both are started, and the reply comes only on a later turn,
    // so the second caller arrives while the first question is still open. Both methods ask the
    // host for the same value.
    auto first = service.getApplePhysicalMemoryBytes();
    auto second = service.getMacosPhysicalMemoryBytes();
    EXPECT_EQ(test::await(std::move(first)), qint64(17179869184));
    EXPECT_EQ(test::await(std::move(second)), qint64(17179869184));
    EXPECT_EQ(test::await(service.getApplePhysicalMemoryBytes()), qint64(17179869184));
    EXPECT_EQ(test::await(service.getIsAppleSiliconMac()), true);
    EXPECT_EQ(test::await(service.getIsAppleSiliconMac()), true);
    // Five awaited answers, three for memory and two for the processor, cost one host call each
    // kind.
    EXPECT_EQ(host.calls, QStringList({kMemory, kApple}));

    // The kept answer stays even when the host would now answer otherwise.
    host.replies[kMemory] = MethodReply::success(1);
    EXPECT_EQ(test::await(service.getMacosPhysicalMemoryBytes()), qint64(17179869184));
}

TEST(DeviceMemoryService, AnswersAreReadLikeDeviceValues)
{
    // Each row pairs raw replies with what the service makes of them. Text is trimmed and read as
    // a number, "YES" is true in capitals, 8.0e9 becomes 8000000000 and 0 is false. A value that
    // cannot be read gives no answer, not 0 or false.
    const struct {
        MethodReply memory;
        MethodReply apple;
        std::optional<qint64> expectedMemory;
        std::optional<bool> expectedApple;
    } cases[] = {
        {MethodReply::success(QStringLiteral(" 8589934592 ")), MethodReply::success(QStringLiteral("YES")),
         qint64(8589934592), true},
        {MethodReply::success(8.0e9), MethodReply::success(0), qint64(8000000000), false},
        {MethodReply::success(QStringLiteral("lots")), MethodReply::success(QStringLiteral("perhaps")), std::nullopt,
         std::nullopt},
        {MethodReply::success(QVariantList{1}), MethodReply::success(QVariantMap{}), std::nullopt, std::nullopt},
        {MethodReply::success(), MethodReply::success(), std::nullopt, std::nullopt},
        // Host failures are absorbed as "unknown".
        {MethodReply::error(QStringLiteral("E"), QStringLiteral("no")), MethodReply::error(QStringLiteral("E")),
         std::nullopt, std::nullopt},
        {MethodReply::notImplemented(), MethodReply::notImplemented(), std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        FakeDeviceMemoryHost host;
        host.replies[kMemory] = c.memory;
        host.replies[kApple] = c.apple;
        DeviceMemoryService service;
        EXPECT_EQ(test::await(service.getApplePhysicalMemoryBytes()), c.expectedMemory) << c.memory.value.toString().toStdString();
        EXPECT_EQ(test::await(service.getIsAppleSiliconMac()), c.expectedApple) << c.apple.value.toString().toStdString();
        // A failure is kept too: it is not asked again.
        EXPECT_EQ(test::await(service.getIsAppleSiliconMac()), c.expectedApple);
        // One call for each question, although the second was put twice. An unknown answer must
        // therefore be told apart from a question not yet asked.
        EXPECT_EQ(host.calls.size(), 2);
    }
}

TEST(DeviceMemoryService, NoHostHandlerGivesNone)
{
    // With no handler on the host side, the service must give an empty answer; an exception would
    // come out of await and fail the test.
    MethodChannel(kChannel, Side::Host).setMethodCallHandler({});
    DeviceMemoryService service;
    EXPECT_EQ(test::await(service.getApplePhysicalMemoryBytes()), std::nullopt);
    EXPECT_EQ(test::await(service.getIsAppleSiliconMac()), std::nullopt);
}

} // namespace
