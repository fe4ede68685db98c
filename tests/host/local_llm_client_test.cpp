// The application's on-device model client and device-memory service against the real host
// handlers, which on this platform have no generation engine.

#include "support/await.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include "channels/method_channel.h"
#include "device_memory_channel.h"
#include "local_llm_channel.h"
#include "main_window.h"
#include "services/platform/device_memory_service.h"
#include "services/chat/local_llm_chat_service.h"
#include "utils/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace std::chrono_literals;

namespace {

QString s(const char *text) { return QString::fromUtf8(text); }

// Compared with the whole string from errorText(), prefix included, so a change in the host's
// wording breaks the refusal tests.
const QString kRefusal = s("Exception: Local MLX LLM requires an Apple silicon Mac.");

// Creates the parent folders first, because QFile::open() does not. A failed assertion leaves only
// this helper, and the calling test goes on.
void writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(size, 'x'));
}

// Gives the error text of a task that throws and a null string for one that succeeds, so a
// comparison with kRefusal also fails when the call went through.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        test::await(std::move(task));
        return {};
    } catch (const std::exception &e) {
        return errorText(e);
    }
}

// Runs each test with a host window whose handlers answer on the channels the client calls. The
// handler registry is reached through instance() and is not part of the fixture, so what a test
// leaves there has to be taken out again.
class LocalLLMClientWithHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<host::MainWindow>();
        window->start();
        ASSERT_TRUE(channels::MethodChannelRegistry::instance().hasHandler(
            QString::fromLatin1(host::kLocalLLMChannel), channels::Side::Host));
    }
    void TearDown() override
    {
        // The window goes first, then both channel names are cleared, so the next SetUp() check
        // cannot pass on a leftover handler.
        window.reset();
        for (const char *name : {host::kLocalLLMChannel, host::kDeviceMemoryChannel})
            channels::MethodChannelRegistry::instance().removeHandler(QString::fromLatin1(name), channels::Side::Host);
    }

    QString modelStore() const { return test::testHome() + s("/.cache/VovovUZ/models"); }
    // An on-device chat client over the test's host client.
    std::shared_ptr<LocalLLMChatService> chatClient(const char *model) const
    {
        return std::make_shared<LocalLLMChatService>(s(model), hostClient);
    }

    std::unique_ptr<host::MainWindow> window;
    const std::shared_ptr<LocalLLMHostClient> hostClient = std::make_shared<LocalLLMHostClient>();
};

// What one streaming request has produced so far. Both optionals are empty while it runs, and the
// tests wait until one of them is set.
struct Streamed {
    QStringList chunks;
    std::optional<StreamResult> result;
    std::optional<QString> failure;
};

// Starts a request and returns a record that may be filled in later. The callbacks and the
// coroutine share ownership of it, so they can still write to it after the caller has let go.
std::shared_ptr<Streamed> startStream(std::shared_ptr<LocalLLMChatService> service)
{
    auto out = std::make_shared<Streamed>();
    ChatStreamRequest request;
    request.messages = {{s("user"), s("Hello")}};
    request.onChunk = [out](const QString &t) { out->chunks.append(t); };
    request.onReasoningChunk = [out](const QString &t) { out->chunks.append(t); };
    // The lambda captures nothing and takes its state as parameters. Parameters are moved into the
    // coroutine frame, while captures would live in the closure, which is gone once startStream()
    // returns, when the coroutine may still be suspended.
    auto run = [](std::shared_ptr<LocalLLMChatService> service, ChatStreamRequest request,
                  std::shared_ptr<Streamed> out) -> QCoro::Task<> {
        try {
            out->result = co_await service->streamChatCompletion(std::move(request));
        } catch (const std::exception &e) {
            out->failure = errorText(e);
        }
    };
    // Dropping the returned QCoro task does not stop the coroutine. Nobody awaits it, so it has to
    // catch its own exceptions.
    run(std::move(service), std::move(request), out);
    return out;
}

TEST_F(LocalLLMClientWithHostTest, GenerationIsRefusedWithTheHostsMessage)
{
    auto service = chatClient("mlx-community/Qwen3-0.6B-4bit");
    auto out = startStream(service);
    ASSERT_TRUE(test::runUntil([&] { return out->result || out->failure; }, 10s));
    EXPECT_EQ(out->failure, kRefusal);
    EXPECT_TRUE(out->chunks.isEmpty());
    EXPECT_FALSE(service->isRequestRunning());
}

TEST_F(LocalLLMClientWithHostTest, AStoppedGenerationEndsCancelledEvenThoughTheHostRefusesIt)
{
    auto service = chatClient("org/model");
    auto out = startStream(service);
    service->abort(); // the host refuses "abortGeneration" too; the refusal is ignored
    ASSERT_TRUE(test::runUntil([&] { return out->result || out->failure; }, 10s));
    EXPECT_EQ(out->failure, std::nullopt);
    EXPECT_EQ(out->result, StreamResult::cancelled());

    // An abort before a request is not lost: the request started afterwards on the same service
    // ends cancelled too.
    auto early = chatClient("org/model");
    early->abort();
    auto earlyOut = startStream(early);
    ASSERT_TRUE(test::runUntil([&] { return earlyOut->result || earlyOut->failure; }, 10s));
    EXPECT_EQ(earlyOut->result, StreamResult::cancelled());
}

TEST_F(LocalLLMClientWithHostTest, RuntimeIsReportedUnavailable)
{
    EXPECT_FALSE(test::await(hostClient->isRuntimeAvailable()));
    const QString diagnostics = test::await(hostClient->diagnostics());
    EXPECT_TRUE(diagnostics.startsWith(s("LocalLLMHandler Diagnostics"))) << diagnostics.toStdString();
    EXPECT_TRUE(diagnostics.contains(s("\nRuntime available: false\n"))) << diagnostics.toStdString();

    auto service = chatClient("org/model");
    EXPECT_EQ(test::await(service->testConnection()), s("Local LLM is unavailable on this device/runtime."));

    // The padded id gets the same refusal, and the download fails before its first progress
    // report.
    const QString model = s(" org/model ");
    QList<double> progress;
    const LocalLLMHostClient::ProgressCallback onProgress = [&progress](double p) { progress.append(p); };
    EXPECT_EQ(failureOf(hostClient->downloadModel(model, onProgress)), kRefusal);
    EXPECT_EQ(failureOf(hostClient->deleteModel(model)), kRefusal);
    EXPECT_TRUE(progress.isEmpty());
}

TEST_F(LocalLLMClientWithHostTest, StorageIsInspectedAndBrokenDownloadsAreKeptWhenTheHostCannotDelete)
{
    // The sizes add up to the totals expected below: org/good has 2 + 5 = 7 bytes in 2 files,
    // org/broken 7 bytes in 1. These writes also create the store folder, which QTemporaryDir
    // needs as an existing parent.
    writeFile(modelStore() + s("/org/broken/weights.gguf"), 7);
    writeFile(modelStore() + s("/org/good/config.json"), 2);
    writeFile(modelStore() + s("/org/good/model.safetensors"), 5);
    // A folder named by its path: the host walks only folders inside its model store.
    QTemporaryDir own(modelStore() + s("/own-XXXXXX"));
    writeFile(own.filePath(s("partial.bin")), 3);

    const QStringList specs{s("org/good"), s(" org/broken "), s("org/missing"), own.path(), s("")};
    const auto statuses = test::await(hostClient->reconcileManagedModelStorageForMany(specs));
    // Five specs give four entries: the padded one is trimmed, the empty one is dropped, and the
    // missing model still gets an entry. The keys come sorted, so the path is first, as '/' sorts
    // before 'o'.
    EXPECT_EQ(statuses.keys(), QStringList({own.path(), s("org/broken"), s("org/good"), s("org/missing")}));
    EXPECT_EQ(statuses.value(s("org/good")), LocalModelStorageStatus(true, true, 7, 2));
    // This host cannot delete, so the broken download keeps what was found.
    EXPECT_EQ(statuses.value(s("org/broken")), LocalModelStorageStatus(true, false, 7, 1));
    EXPECT_EQ(statuses.value(s("org/missing")), LocalModelStorageStatus::empty());
    EXPECT_EQ(statuses.value(own.path()), LocalModelStorageStatus(true, false, 3, 1));
    EXPECT_TRUE(QFileInfo::exists(modelStore() + s("/org/broken/weights.gguf")));

    const QString fileUrl = s("file://") + own.path();
    EXPECT_EQ(test::await(hostClient->inspectModelStorage(fileUrl)), LocalModelStorageStatus(true, false, 3, 1));
}

TEST_F(LocalLLMClientWithHostTest, DeviceMemoryComesFromTheHost)
{
    DeviceMemoryService service;
    const auto bytes = test::await(service.getMacosPhysicalMemoryBytes());
    // Asks the host's own function instead of fixing a number, so the test does not depend on the
    // machine's memory size.
    const auto expected = host::physicalMemoryBytes();
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(bytes, qint64(*expected));
    EXPECT_EQ(test::await(service.getIsAppleSiliconMac()), false);
}

} // namespace
