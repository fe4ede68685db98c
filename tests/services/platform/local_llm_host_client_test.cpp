// The host's model store through the application's end of the local-model channel.

#include "services/platform/fake_local_llm_host.h"
#include "support/await.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include "channels/method_channel.h"
#include "services/chat/local_llm_chat_service.h"
#include "services/platform/local_llm_host_client.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::channels;
using namespace std::chrono_literals;
using zolvi::test::FakeLocalLLMHost;
using zolvi::test::kChannel;

namespace {

QString s(const char *text) { return QString::fromUtf8(text); }

// ---------------------------------------------------------------------------------------------
// Routing

TEST(LocalLLMHostClient, ModelSpecsOfTheHostsOwnStore)
{
    // The spec is trimmed before it is judged, so the path below is recognised despite its leading
    // space. Absolute paths, file URLs and blank text do not belong to the host's store.
    EXPECT_TRUE(LocalLLMHostClient::isManagedDownloadedModelSpec(s(" org/model ")));
    EXPECT_FALSE(LocalLLMHostClient::isManagedDownloadedModelSpec(s(" /Users/me/model")));
    EXPECT_FALSE(LocalLLMHostClient::isManagedDownloadedModelSpec(s("file:///Users/me/model")));
    EXPECT_FALSE(LocalLLMHostClient::isManagedDownloadedModelSpec(s("  ")));
}

// The handler stays on the channel once installed; after its client is gone it still answers
// the host and reaches no listener.
TEST(LocalLLMHostClient, AClientThatIsGoneDropsTheHostsCalls)
{
    FakeLocalLLMHost host;
    auto client = std::make_shared<LocalLLMHostClient>();
    QStringList heard;
    // The listener writes to a local list by reference, so an entry added after the client is gone
    // would show that a dead client's listener had been reached.
    client->addGenerationListener(s("r1"), [&heard](const QString &chunk) { heard << chunk; });
    // Sends one chunk for r1 and gives back the kind of reply the host gets. The callback writes
    // to a local variable, and waiting for it here keeps that variable alive until the reply has
    // come.
    const auto sendChunk = [&host] {
        std::optional<MethodReply::Kind> answered;
        const QVariantMap arguments{{s("requestId"), s("r1")}, {s("chunk"), s("x")}};
        FakeLocalLLMHost::hostEnd().invokeMethod(s("onGenerateChunk"), arguments, &host.context,
                                                 [&answered](const MethodReply &r) { answered = r.kind; });
        EXPECT_TRUE(test::runUntil([&] { return answered.has_value(); }, 10s));
        return answered;
    };
    EXPECT_EQ(sendChunk(), MethodReply::Kind::Success);
    EXPECT_EQ(heard, QStringList{s("x")});

    // This drops the test's only reference to the client. The next chunk is still answered with
    // success and not as unimplemented, while the heard list keeps its single entry.
    client.reset();
    EXPECT_EQ(sendChunk(), MethodReply::Kind::Success);
    EXPECT_EQ(heard, QStringList{s("x")});
}

// ---------------------------------------------------------------------------------------------
// The host's model store

// Runs an operation to its end and gives its result or its failure's text. The spec is
// handed over as a named local: a temporary argument of a coroutine call can be destroyed twice.
template<typename F>
auto outcome(F operation) -> std::pair<decltype(test::await(operation())), QString>
{
    using T = decltype(test::await(operation()));
    try {
        // The operation's lambda refers to the caller's locals. That holds because await runs the
        // task to its end before this function returns.
        return {test::await(operation()), QString()};
    } catch (const std::exception &e) {
        // On failure the value is only a default, so callers look at the text to tell the two
        // apart. Empty text means success.
        return {T{}, errorText(e)};
    }
}

// The counterpart of outcome for operations without a result, which could not fill the first half
// of its pair. Empty text means the operation finished.
QString failureOf(std::function<QCoro::Task<>()> operation)
{
    try {
        test::await(operation());
        return {};
    } catch (const std::exception &e) {
        return errorText(e);
    }
}

TEST(LocalLLMModelStore, DownloadProgressReachesTheListenersOfItsSpec)
{
    FakeLocalLLMHost host;
    const auto client = std::make_shared<LocalLLMHostClient>();
    QStringList heard;
    // Makes a callback that records its name with the value, so one list shows who heard what and
    // in which order. The name is kept as a pointer, which is fine for the string literals passed
    // here.
    auto listener = [&heard](const char *name) {
        return [&heard, name](double p) { heard.append(QString::fromLatin1(name) + QLatin1Char('=') + QString::number(p));
        };
    };
    // The spaces are deliberate: the host must be sent "org/x", and progress for that trimmed name
    // must still find this listener.
    const QString x = s(" org/x ");
    const QString y = s("org/y");
    // Unset means still running, empty text means success, and other text is the failure.
    std::optional<QString> doneX1, doneX2, doneY;
    // The lambda captures nothing and takes the client, spec and callback by value. A coroutine
    // keeps its parameters in its own frame but not its lambda's captures, so these stay valid
    // after the call returns. The returned tasks are dropped, and the outcome comes back through
    // done.
    auto run = [](std::shared_ptr<LocalLLMHostClient> client, QString model, LocalLLMHostClient::ProgressCallback cb,
                  std::optional<QString> *done) -> QCoro::Task<> {
        try {
            co_await client->downloadModel(model, cb);
            *done = QString();
        } catch (const std::exception &e) {
            *done = errorText(e);
        }
    };
    const LocalLLMHostClient::ProgressCallback x1 = listener("x1"), x2 = listener("x2"), y1 = listener("y");
    run(client, x, x1, &doneX1);
    run(client, y, y1, &doneY);
    run(client, x, x2, &doneX2);
    // Two downloads of the same spec are not merged: the host gets three calls and holds all of
    // them until they are answered.
    ASSERT_TRUE(host.waitFor(s("downloadModel"), 3));
    EXPECT_EQ(host.calls[0].arguments, (QVariantMap{{s("model"), s("org/x")}}));

    // The model name is trimmed, the text "1.7" is read as a number and then limited to 1. Both
    // listeners of org/x hear it, in the order they started. The list is checked at once, so the
    // host's call must be delivered before progress returns.
    host.progress(QVariantMap{{s("model"), s(" org/x")}, {s("progress"), s("1.7")}});
    EXPECT_EQ(heard, QStringList({s("x1=1"), s("x2=1")}));
    heard.clear();
    // A bare number names no model and goes to the listeners of all running downloads.
    host.progress(0.5);
    EXPECT_EQ(heard, QStringList({s("x1=0.5"), s("x2=0.5"), s("y=0.5")}));
    heard.clear();
    // Of these four calls two are dropped: "half" is not a number and org/unknown has no listener.
    // The first is raised from -3 to 0 for y alone, and the last, a map without a model, reaches
    // all three.
    host.progress(QVariantMap{{s("model"), s("org/y")}, {s("progress"), -3}});
    host.progress(QVariantMap{{s("model"), s("org/x")}, {s("progress"), s("half")}});
    host.progress(QVariantMap{{s("model"), s("org/unknown")}, {s("progress"), 0.2}});
    host.progress(QVariantMap{{s("progress"), 0.25}});
    EXPECT_EQ(heard, QStringList({s("y=0"), s("x1=0.25"), s("x2=0.25"), s("y=0.25")}));
    heard.clear();

    // Held calls are answered oldest first, so this ends x1 and the next one ends y, leaving x2
    // running.
    host.answer(MethodReply::success());
    host.answer(MethodReply::error(s("NET"), s("Connection lost")));
    ASSERT_TRUE(test::runUntil([&] { return doneX1 && doneY; }, 10s));
    EXPECT_EQ(*doneX1, QString());
    EXPECT_EQ(*doneY, s("Exception: Connection lost"));
    // Finished downloads hear nothing more; the running one still does.
    host.progress(0.9);
    // x1 and x2 share a spec, but only x2 hears this: a listener leaves with its own download,
    // without taking the others of that spec along.
    EXPECT_EQ(heard, QStringList({s("x2=0.9")}));
    // A blank message is no use to the reader, so the text falls back to the error code. The
    // earlier failure had a message and showed that instead.
    host.answer(MethodReply::error(s("DISK_FULL"), s(" ")));
    ASSERT_TRUE(test::runUntil([&] { return doneX2.has_value(); }, 10s));
    EXPECT_EQ(*doneX2, s("Exception: Local LLM download failed: DISK_FULL"));
}

TEST(LocalLLMModelStore, EmptySpecsAndMissingBridges)
{
    FakeLocalLLMHost host;
    const auto client = std::make_shared<LocalLLMHostClient>();
    const QString blank = s("  ");
    const QString expected = s("Invalid argument(s): Model spec cannot be empty.");
    const LocalLLMHostClient::ProgressCallback ignore = [](double) {};
    // Blank specs fail before anything is sent, which the empty call list below confirms.
    EXPECT_EQ(failureOf([&] { return client->downloadModel(blank, ignore); }), expected);
    EXPECT_EQ(failureOf([&] { return client->deleteModel(blank); }), expected);
    EXPECT_EQ(outcome([&] { return client->inspectModelStorage(blank); }).second, expected);
    EXPECT_TRUE(host.calls.isEmpty());

    // Takes the fake's handler off the channel, so the client now finds no host at all.
    MethodChannel(kChannel, Side::Host).setMethodCallHandler({});
    const QString model = s("org/m");
    EXPECT_EQ(failureOf([&] { return client->downloadModel(model, ignore); }),
              s("Unsupported operation: Local LLM download is unavailable. Native bridge is not registered."));
    EXPECT_EQ(failureOf([&] { return client->deleteModel(model); }),
              s("Unsupported operation: Local LLM model deletion is unavailable. Native bridge is not registered."));
    // Inspecting does not reword a missing host as downloading and deleting do; the channel's own
    // exception comes through. Only the start of its text is compared.
    EXPECT_TRUE(outcome([&] { return client->inspectModelStorage(model); })
                    .second.startsWith(s("MissingPluginException(No implementation found for method inspectModelStorage")));
}

TEST(LocalLLMModelStore, DeleteWordsHostErrors)
{
    FakeLocalLLMHost host;
    const auto client = std::make_shared<LocalLLMHostClient>();
    const QString model = s(" org/m ");
    // The key holds the trimmed spec. If the spaces were sent, the fake would find no entry,
    // answer with success, and this failure would not appear.
    host.replies[s("deleteModel:org/m")] = MethodReply::error(s("BUSY"), s(" Model in use "));
    EXPECT_EQ(failureOf([&] { return client->deleteModel(model); }), s("Exception: Model in use"));
    // Without a message the code is shown, behind words that name the operation.
    host.replies[s("deleteModel:org/m")] = MethodReply::error(s("BUSY"));
    EXPECT_EQ(failureOf([&] { return client->deleteModel(model); }), s("Exception: Local LLM delete failed: BUSY"));
    // Any value that comes with a successful delete is ignored.
    host.replies[s("deleteModel:org/m")] = MethodReply::success(s("ignored"));
    EXPECT_EQ(failureOf([&] { return client->deleteModel(model); }), QString());
    EXPECT_EQ(host.last(s("deleteModel")), (QVariantMap{{s("model"), s("org/m")}}));
}

// Builds a status reply with the keys the client reads, in the same argument order as
// LocalModelStorageStatus, so a reply and its expected result can be compared by eye.
QVariantMap statusMap(bool hasData, bool usable, qint64 bytes, qint64 files)
{
    return {{s("hasLocalData"), hasData}, {s("isLikelyUsable"), usable}, {s("bytes"), bytes}, {s("fileCount"), files}};
}

TEST(LocalLLMModelStore, InspectingManySpecs)
{
    FakeLocalLLMHost host;
    const auto client = std::make_shared<LocalLLMHostClient>();
    host.replies[s("inspectModelStorage:a")] = MethodReply::success(statusMap(true, true, 10, 2));
    host.replies[s("inspectModelStorage:b")] = MethodReply::success();
    // Four entries become two questions: the blank one is dropped, " a " is trimmed and the second
    // "b" is a duplicate.
    const QStringList specs{s("b"), s(" a "), s(""), s("b")};
    const auto [statuses, failure] = outcome([&] { return client->inspectModelStorageForMany(specs); });
    EXPECT_EQ(failure, QString());
    // The results come out in key order, not in the order of the list, which began with b. The
    // host is asked in that order too.
    EXPECT_EQ(statuses.keys(), QStringList({s("a"), s("b")}));
    EXPECT_EQ(statuses.value(s("a")), LocalModelStorageStatus(true, true, 10, 2));
    // A successful reply without a value counts as an empty status, not as a failure.
    EXPECT_EQ(statuses.value(s("b")), LocalModelStorageStatus::empty());
    EXPECT_EQ(host.methods(), QStringList({s("inspectModelStorage"), s("inspectModelStorage")}));
    // Sent together, before either was answered.
    EXPECT_EQ(host.calls[0].arguments.value(s("model")), QVariant(s("a")));
    EXPECT_EQ(host.calls[1].arguments.value(s("model")), QVariant(s("b")));

    host.replies[s("inspectModelStorage:b")] = MethodReply::error(s("LOCAL_LLM_ERROR"), s("Failed to inspect local model storage: x"));
    // One failing spec fails the whole request, even though a was answered well, and the host's
    // code and message stay in the text.
    EXPECT_EQ(outcome([&] { return client->inspectModelStorageForMany(specs); }).second,
              s("PlatformException(LOCAL_LLM_ERROR, Failed to inspect local model storage: x, null, null)"));
    host.replies[s("inspectModelStorage:b")] = MethodReply::success(s("not a map"));
    // A value of the wrong type is a failure, unlike the missing value above.
    EXPECT_FALSE(outcome([&] { return client->inspectModelStorageForMany(specs); }).second.isEmpty());
}

TEST(LocalLLMModelStore, ReconcileRemovesOnlyBrokenManagedDownloads)
{
    FakeLocalLLMHost host;
    const auto client = std::make_shared<LocalLLMHostClient>();
    // Data is there but cannot be used, which is the one state that leads to a deletion.
    const QVariantMap broken = statusMap(true, false, 5, 1);
    // The two local paths are reported as broken as well, so nothing but the kind of spec protects
    // them from being deleted.
    for (const char *spec : {"/Users/me/model", "org/broken", "file:///Users/me/model", "org/undeletable"})
        host.replies[s("inspectModelStorage:") + s(spec)] = MethodReply::success(broken);
    host.replies[s("inspectModelStorage:org/usable")] = MethodReply::success(statusMap(true, true, 9, 3));
    // Not usable either, but there is no data to remove, so no delete may be sent.
    host.replies[s("inspectModelStorage:org/absent")] = MethodReply::success(statusMap(false, false, 0, 0));
    // The fake lets any other delete succeed, so this is the only one that fails.
    host.replies[s("deleteModel:org/undeletable")] = MethodReply::error(s("EPERM"), s("Permission denied"));

    const QStringList specs{s("/Users/me/model"), s("org/broken"), s("file:///Users/me/model"), s("org/usable"),
                            s("org/absent"), s("org/undeletable")};
    const auto [statuses, failure] =
        outcome([&] { return client->reconcileManagedModelStorageForMany(specs); });
    // The refused delete of org/undeletable must not fail the whole run.
    EXPECT_EQ(failure, QString());

    QStringList deleted;
    for (const auto &call : host.calls) {
        if (call.method == QLatin1String("deleteModel"))
            deleted.append(call.arguments.value(s("model")).toString());
    }
    EXPECT_EQ(deleted, QStringList({s("org/broken"), s("org/undeletable")}));
    // The fake would still call this model broken if asked again, so the empty status follows from
    // the successful delete and not from a second inspection.
    EXPECT_EQ(statuses.value(s("org/broken")), LocalModelStorageStatus::empty());
    // After a failed delete the status found earlier is kept, because the data is still there.
    EXPECT_EQ(statuses.value(s("org/undeletable")), LocalModelStorageStatus(true, false, 5, 1));
    EXPECT_EQ(statuses.value(s("/Users/me/model")), LocalModelStorageStatus(true, false, 5, 1));
    EXPECT_EQ(statuses.value(s("file:///Users/me/model")), LocalModelStorageStatus(true, false, 5, 1));
    EXPECT_EQ(statuses.value(s("org/usable")), LocalModelStorageStatus(true, true, 9, 3));
    // Specs that were left alone are reported too, one status for each of the six.
    EXPECT_EQ(statuses.size(), 6);
}

TEST(LocalLLMModelStore, AvailabilityDiagnosticsAndConnectionTest)
{
    // Each row gives the host's two replies and the three results drawn from them. Diagnostics
    // fall back from the trimmed message to the error code, and to fixed words when there is no
    // value or no bridge. An empty connection result means the test passed. A runtime that is
    // available still fails it when its diagnostics mention an error, whatever the case of the
    // letters; an unavailable one gets the same fixed text in each row.
    const struct {
        const char *name;
        MethodReply isAvailable;
        MethodReply diagnostics;
        bool available;
        QString diagnosticsText;
        std::optional<QString> connection;
    } cases[] = {
        {"usable runtime", MethodReply::success(true), MethodReply::success(s("Runtime available: true")), true,
         s("Runtime available: true"), std::nullopt},
        {"usable runtime reporting an error", MethodReply::success(true), MethodReply::success(s("Last ERROR: x")), true,
         s("Last ERROR: x"), s("Last ERROR: x")},
        {"unavailable runtime", MethodReply::success(false), MethodReply::success(), false, s("No diagnostics available."),
         s("Local LLM is unavailable on this device/runtime.")},
        {"null answers", MethodReply::success(), MethodReply::error(s("E"), s(" Broken ")), false, s("Broken"),
         s("Local LLM is unavailable on this device/runtime.")},
        {"host errors", MethodReply::error(s("E")), MethodReply::error(s("DIAG")), false, s("Diagnostics failed: DIAG"),
         s("Local LLM is unavailable on this device/runtime.")},
        {"no bridge", MethodReply::notImplemented(), MethodReply::notImplemented(), false,
         s("Local LLM bridge is not registered."), s("Local LLM is unavailable on this device/runtime.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop so that it is gone before the next one is built. Its destructor
        // clears the handler of the shared channel, and would take away that of a newer fake if
        // their lives overlapped.
        FakeLocalLLMHost host;
        const auto client = std::make_shared<LocalLLMHostClient>();
        host.replies[s("isAvailable")] = c.isAvailable;
        host.replies[s("getDiagnostics")] = c.diagnostics;
        EXPECT_EQ(test::await(client->isRuntimeAvailable()), c.available);
        EXPECT_EQ(test::await(client->diagnostics()), c.diagnosticsText);
        // The chat service is given the same client, so its connection test draws on the replies
        // set above.
        auto service = std::make_shared<LocalLLMChatService>(s("m"), client);
        EXPECT_EQ(test::await(service->testConnection()), c.connection);
        EXPECT_EQ(test::await(service->getAccountBalance()), std::nullopt);
    }

    // An answer of the wrong type is a failure, which the connection test words.
    FakeLocalLLMHost host;
    const auto client = std::make_shared<LocalLLMHostClient>();
    // Text is not accepted as a yes or no here, whereas a missing value in the table above simply
    // meant unavailable.
    host.replies[s("isAvailable")] = MethodReply::success(s("yes"));
    EXPECT_FALSE(outcome([&] { return client->isRuntimeAvailable(); }).second.isEmpty());
    auto service = std::make_shared<LocalLLMChatService>(s("m"), client);
    // The client throws, but the connection test turns that into a text. If it wrongly passed,
    // value_or would give an empty string and the comparison would fail.
    EXPECT_TRUE(test::await(service->testConnection()).value_or(QString()).startsWith(s("Local LLM probe failed: ")));
}

} // namespace
