#include "support/await.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include "channels/method_channel.h"
#include "services/chat/local_llm_chat_service.h"
#include "utils/exceptions.h"

#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::channels;
using namespace std::chrono_literals;

namespace {

const QString kChannel = QString::fromLatin1(kLocalLLMChannelName);

QString s(const char *text) { return QString::fromUtf8(text); }

// The host's end of the local-model channel, driven by the test: it records every call, holds
// the "generate" and "downloadModel" calls until the test answers them, answers the others
// from a table on a later turn, and calls the application back as a host with an engine does.
class FakeLocalLLMHost {
public:
    struct Call {
        QString method;
        QVariantMap arguments;
    };

    FakeLocalLLMHost()
    {
        MethodChannel(kChannel, Side::Host).setMethodCallHandler([this](const MethodCall &call, const MethodResult &r) {
            calls.append({call.method, call.arguments.toMap()});
            if (call.method == QLatin1String("generate") || call.method == QLatin1String("downloadModel")) {
                held.append(r);
                return;
            }
            MethodReply reply = replies.value(call.method, MethodReply::notImplemented());
            if (call.method == QLatin1String("inspectModelStorage"))
                reply = replies.value(call.method + QLatin1Char(':') + call.arguments.toMap().value(s("model")).toString(), reply);
            if (call.method == QLatin1String("deleteModel"))
                reply = replies.value(call.method + QLatin1Char(':') + call.arguments.toMap().value(s("model")).toString(), MethodReply::success());
            QTimer::singleShot(0, [r, reply] { r.reply(reply); });
        });
    }
    ~FakeLocalLLMHost() { MethodChannel(kChannel, Side::Host).setMethodCallHandler({}); }

    QStringList methods() const
    {
        QStringList out;
        for (const Call &c : calls)
            out.append(c.method);
        return out;
    }

    // The arguments of the last call of `method`.
    QVariantMap last(const QString &method) const
    {
        for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
            if (it->method == method)
                return it->arguments;
        }
        return {};
    }

    bool waitFor(const QString &method, int count = 1)
    {
        return test::runUntil([&] { return methods().count(method) >= count; }, 10s);
    }

    // A call from the host to the application, as the host makes it.
    void callApp(const QString &method, const QVariant &arguments)
    {
        MethodChannel(kChannel, Side::Host).invokeMethod(method, arguments, &context, [](const MethodReply &) {});
    }
    void chunk(const QVariant &requestId, const QString &text)
    {
        callApp(s("onGenerateChunk"), QVariantMap{{s("requestId"), requestId}, {s("chunk"), text}});
    }
    void progress(const QVariant &arguments) { callApp(s("onDownloadProgress"), arguments); }

    // Answers the oldest held call.
    void answer(const MethodReply &reply)
    {
        ASSERT_FALSE(held.isEmpty());
        held.takeFirst().reply(reply);
    }

    QList<Call> calls;
    QHash<QString, MethodReply> replies;
    QList<MethodResult> held;
    QObject context;
};

// What one stream gave its caller, in order: "A:" answer, "R:" reasoning, "U:" usage.
struct Recording {
    QStringList events;
    std::optional<StreamResult> result;
    std::optional<QString> failure;

    QString ending() const
    {
        return failure ? s("failed: ") + *failure : result ? toString(result->finishReason()) : s("running");
    }
};

QString optionalNumber(std::optional<int> v)
{
    return v ? QString::number(*v) : s("null");
}

// Starts a stream and records it; the returned recording fills as it runs.
std::shared_ptr<Recording> startStream(std::shared_ptr<LocalLLMChatService> service, bool withReasoning = true,
                                       ChatStreamRequest request = {})
{
    auto rec = std::make_shared<Recording>();
    request.onChunk = [rec](const QString &t) { rec->events.append(s("A:") + t); };
    if (withReasoning)
        request.onReasoningChunk = [rec](const QString &t) { rec->events.append(s("R:") + t); };
    request.onUsage = [rec](const UsageReport &u) {
        rec->events.append(s("U:") + optionalNumber(u.promptTokens) + QLatin1Char('/') + optionalNumber(u.completionTokens)
                           + QLatin1Char('/') + optionalNumber(u.totalTokens));
    };
    auto run = [](std::shared_ptr<LocalLLMChatService> service, ChatStreamRequest request,
                  std::shared_ptr<Recording> rec) -> QCoro::Task<> {
        try {
            rec->result = co_await service->streamChatCompletion(std::move(request));
        } catch (const std::exception &e) {
            rec->failure = errorText(e);
        }
    };
    run(std::move(service), std::move(request), rec);
    return rec;
}

bool finished(const std::shared_ptr<Recording> &rec)
{
    return test::runUntil([&] { return rec->result || rec->failure; }, 10s);
}

QVariantMap reply(const QString &text, const char *finishReason = "stop")
{
    QVariantMap map{{s("text"), text}};
    if (finishReason)
        map.insert(s("finishReason"), s(finishReason));
    return map;
}

// ---------------------------------------------------------------------------------------------
// Text handling

TEST(LocalLLMText, ThinkSplit)
{
    const struct {
        const char *text;
        bool holdBack;
        const char *answer;
        const char *reasoning;
    } cases[] = {
        {"", false, "", ""},
        {"plain", false, "plain", ""},
        {"<THINK>x</Think>y", false, "y", "x"},
        {"a</think>b", false, "a</think>b", ""},
        {"before<think>open and never closed", false, "before", "open and never closed"},
        {"<think>one</think>mid<think>two</think>end", false, "midend", "onetwo"},
        {"a\n\n\n\nb", false, "a\n\nb", ""},
        {"a\r\n\r\n\r\nb", false, "a\r\n\r\n\r\nb", ""},
        {"<think>r\n\n\n</think>x", false, "x", "r\n\n"},
        // Hold-back keeps only a possible start of the tag searched for now.
        {"Hello <th", true, "Hello ", ""},
        {"Hello <th", false, "Hello <th", ""},
        {"x<", true, "x", ""},
        {"x<T", true, "x", ""},
        {"x<b", true, "x<b", ""},
        {"<think>plan</th", true, "", "plan"},
        {"<think>plan<", true, "", "plan"},
        {"<think>plan<th", true, "", "plan<th"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LocalLLMChatService::extractThinking(s(c.text), c.holdBack),
                  (LocalLLMChatService::ThinkingSplit{s(c.answer), s(c.reasoning)}))
            << c.text << " holdBack=" << c.holdBack;
    }
}

TEST(LocalLLMText, SuffixesPrefixesAndModelSpecs)
{
    EXPECT_EQ(LocalLLMChatService::trailingPossibleTagPrefixLength(s("abc<thin"), s("<think>")), 5);
    EXPECT_EQ(LocalLLMChatService::trailingPossibleTagPrefixLength(s("<think"), s("<think>")), 6);
    EXPECT_EQ(LocalLLMChatService::trailingPossibleTagPrefixLength(s("</THINK"), s("</think>")), 7);
    EXPECT_EQ(LocalLLMChatService::trailingPossibleTagPrefixLength(s("abc"), s("<think>")), 0);

    EXPECT_EQ(LocalLLMChatService::missingStreamSuffix(s("He"), s("Hello")), s("llo"));
    EXPECT_EQ(LocalLLMChatService::missingStreamSuffix(s(""), s("Hello")), s("Hello"));
    EXPECT_EQ(LocalLLMChatService::missingStreamSuffix(s("Hello"), s("Hello")), s(""));
    EXPECT_EQ(LocalLLMChatService::missingStreamSuffix(s("Hello"), s("")), s(""));
    EXPECT_EQ(LocalLLMChatService::missingStreamSuffix(s("Help"), s("Hello")), s(""));

    EXPECT_TRUE(LocalLLMChatService::isManagedDownloadedModelSpec(s(" org/model ")));
    EXPECT_FALSE(LocalLLMChatService::isManagedDownloadedModelSpec(s(" /Users/me/model")));
    EXPECT_FALSE(LocalLLMChatService::isManagedDownloadedModelSpec(s("file:///Users/me/model")));
    EXPECT_FALSE(LocalLLMChatService::isManagedDownloadedModelSpec(s("  ")));
}

// ---------------------------------------------------------------------------------------------
// Generation

TEST(LocalLLMGeneration, StreamsAnswerAndReasoningAcrossChunkBorders)
{
    FakeLocalLLMHost host;
    auto service = std::make_shared<LocalLLMChatService>(s(" org/model "));
    ChatStreamRequest request;
    request.maxTokens = 256;
    request.reasoningEffort = s("high");
    request.messages = {{s("system"), s("Be brief.")}, {s("user"), s("Hi")}};
    auto rec = startStream(service, true, request);
    ASSERT_TRUE(host.waitFor(s("generate")));

    const QVariantMap args = host.last(s("generate"));
    const QString id = args.value(s("requestId")).toString();
    EXPECT_TRUE(QRegularExpression(s("^apple_local_llm_\\d{16,}_\\d+$")).match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(args.value(s("model")), QVariant(s(" org/model ")));
    EXPECT_EQ(args.value(s("maxTokens")), QVariant(256));
    EXPECT_EQ(args.value(s("reasoningEffort")), QVariant(s("high")));
    EXPECT_EQ(args.value(s("messages")),
              QVariant(QVariantList{QVariantMap{{s("role"), s("system")}, {s("content"), s("Be brief.")}},
                                    QVariantMap{{s("role"), s("user")}, {s("content"), s("Hi")}}}));

    host.chunk(id, s("Hel"));
    host.chunk(id, s("lo <th"));
    host.chunk(id, s("ink>plan"));
    host.chunk(id, s("</think> world"));
    EXPECT_EQ(rec->events, QStringList({s("A:Hel"), s("A:lo "), s("R:plan"), s("A: world")}));

    QVariantMap final = reply(s("Hello <think>plan</think> world"), "STOP");
    final.insert(s("usage"), QVariantMap{{s("promptTokens"), 10}, {s("completionTokens"), s("5")}});
    host.answer(MethodReply::success(final));
    ASSERT_TRUE(finished(rec));
    EXPECT_EQ(rec->ending(), s("StreamFinishReason.stop"));
    EXPECT_EQ(rec->events, QStringList({s("A:Hel"), s("A:lo "), s("R:plan"), s("A: world"), s("U:10/5/15")}));
    EXPECT_FALSE(service->isRequestRunning());

    // The request id is forgotten: a late chunk reaches nobody.
    host.chunk(id, s("late"));
    EXPECT_EQ(rec->events.size(), 5);
}

TEST(LocalLLMGeneration, WhatIsHeldBackOrLeftOutComesWithTheReply)
{
    const struct {
        const char *name;
        QStringList chunks;
        bool withReasoning;
        QVariant finalText;
        QStringList events;
    } cases[] = {
        {"a held '<' goes out with the next chunk", {s("a<"), s("b")}, true, s("a<b"), {s("A:a"), s("A:<b")}},
        {"a held '<' goes out with the reply", {s("x<")}, true, s("x<"), {s("A:x"), s("A:<")}},
        {"reasoning remainder before answer remainder", {s("<think>r")}, true, s("<think>r1</think>ok"),
         {s("R:r"), s("R:1"), s("A:ok")}},
        {"no reasoning listener drops think sections", {s("<think>sec"), s("ret</think>Hi")}, false,
         s("<think>secret</think>Hi"), {s("A:Hi")}},
        {"newline runs collapse", {s("a\n\n"), s("\n\n"), s("b")}, true, s("a\n\n\n\nb"), {s("A:a\n\n"), s("A:b")}},
        {"a reworded reply adds nothing", {s("Hello")}, true, s("Goodbye"), {s("A:Hello")}},
        {"no reply text adds nothing", {s("Hi")}, true, QVariant(), {s("A:Hi")}},
        {"nothing streamed, all from the reply", {}, true, s("<think>p</think>all"), {s("R:p"), s("A:all")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeLocalLLMHost host;
        auto rec = startStream(std::make_shared<LocalLLMChatService>(s("m")), c.withReasoning);
        ASSERT_TRUE(host.waitFor(s("generate")));
        const QString id = host.last(s("generate")).value(s("requestId")).toString();
        for (const QString &chunk : c.chunks)
            host.chunk(id, chunk);
        QVariantMap final{{s("finishReason"), s("stop")}};
        if (c.finalText.isValid())
            final.insert(s("text"), c.finalText);
        host.answer(MethodReply::success(final));
        ASSERT_TRUE(finished(rec));
        EXPECT_EQ(rec->events, c.events);
        EXPECT_EQ(rec->ending(), s("StreamFinishReason.stop"));
    }
}

TEST(LocalLLMGeneration, RepliesGiveFinishReasonsAndUsage)
{
    const struct {
        const char *name;
        QVariant reply;
        QString ending;
        QStringList events;
    } cases[] = {
        {"length", reply(s("t"), "length"), s("StreamFinishReason.length"), {s("A:t")}},
        {"no finish reason", reply(s("t"), nullptr), s("StreamFinishReason.unknown"), {s("A:t")}},
        {"padded finish reason", reply(s("t"), " stop"), s("StreamFinishReason.unknown"), {s("A:t")}},
        {"null reply", QVariant(), s("StreamFinishReason.unknown"), {}},
        {"only prompt tokens", QVariantMap{{s("finishReason"), s("stop")}, {s("usage"), QVariantMap{{s("promptTokens"), 10}}}},
         s("StreamFinishReason.stop"), {s("U:10/null/null")}},
        {"given total and truncated numbers",
         QVariantMap{{s("usage"), QVariantMap{{s("promptTokens"), 3.9}, {s("completionTokens"), s("x")}, {s("totalTokens"), s("9")}}}},
         s("StreamFinishReason.unknown"), {s("U:3/null/9")}},
        {"usage that is not a map", QVariantMap{{s("finishReason"), s("stop")}, {s("usage"), s("10")}},
         s("StreamFinishReason.stop"), {}},
        {"aborted by the host, after text and usage",
         QVariantMap{{s("text"), s("t")}, {s("aborted"), true}, {s("finishReason"), s("stop")},
                     {s("usage"), QVariantMap{{s("promptTokens"), 1}, {s("completionTokens"), 2}}}},
         s("StreamFinishReason.cancelled"), {s("A:t"), s("U:1/2/3")}},
        {"aborted only when exactly true", QVariantMap{{s("aborted"), s("true")}, {s("finishReason"), s("stop")}},
         s("StreamFinishReason.stop"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeLocalLLMHost host;
        auto rec = startStream(std::make_shared<LocalLLMChatService>(s("m")));
        ASSERT_TRUE(host.waitFor(s("generate")));
        host.answer(MethodReply::success(c.reply));
        ASSERT_TRUE(finished(rec));
        EXPECT_EQ(rec->ending(), c.ending);
        EXPECT_EQ(rec->events, c.events);
    }
}

TEST(LocalLLMGeneration, ChunksAreRoutedByTrimmedRequestId)
{
    FakeLocalLLMHost host;
    auto first = startStream(std::make_shared<LocalLLMChatService>(s("m")));
    auto second = startStream(std::make_shared<LocalLLMChatService>(s("m")));
    ASSERT_TRUE(host.waitFor(s("generate"), 2));
    const QString id1 = host.calls[0].arguments.value(s("requestId")).toString();
    const QString id2 = host.calls[1].arguments.value(s("requestId")).toString();
    ASSERT_NE(id1, id2);

    host.chunk(s("  ") + id1 + s("\n"), s("one"));
    host.chunk(id2, s("two"));
    host.chunk(id2, s(""));
    host.chunk(s("apple_local_llm_0_0"), s("stray"));
    host.chunk(QVariant(), s("stray"));
    host.callApp(s("onGenerateChunk"), QVariantList{id1, s("stray")});
    host.callApp(s("somethingElse"), QVariantMap{{s("requestId"), id1}, {s("chunk"), s("stray")}});
    EXPECT_EQ(first->events, QStringList({s("A:one")}));
    EXPECT_EQ(second->events, QStringList({s("A:two")}));

    host.answer(MethodReply::success(reply(s("one"))));
    host.answer(MethodReply::success(reply(s("two"))));
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(finished(second));
}

TEST(LocalLLMGeneration, FailuresAreWordedAndCleanUp)
{
    const struct {
        MethodReply reply;
        const char *ending;
    } cases[] = {
        {MethodReply::error(s("UNSUPPORTED_MACOS_ARCH"), s(" Local MLX LLM requires an Apple silicon Mac. ")),
         "failed: Exception: Local MLX LLM requires an Apple silicon Mac."},
        {MethodReply::error(s("OOM"), s("  ")), "failed: Exception: Local LLM error: OOM"},
        {MethodReply::error(s("OOM")), "failed: Exception: Local LLM error: OOM"},
        {MethodReply::notImplemented(),
         "failed: Unsupported operation: Local LLM chat is unavailable. Native bridge is not registered."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ending);
        FakeLocalLLMHost host;
        auto service = std::make_shared<LocalLLMChatService>(s("m"));
        auto rec = startStream(service);
        ASSERT_TRUE(host.waitFor(s("generate")));
        const QString id = host.last(s("generate")).value(s("requestId")).toString();
        host.answer(c.reply);
        ASSERT_TRUE(finished(rec));
        EXPECT_EQ(rec->ending(), s(c.ending));
        EXPECT_FALSE(service->isRequestRunning());
        host.chunk(id, s("late"));
        EXPECT_TRUE(rec->events.isEmpty());
    }

    // No host at all.
    MethodChannel(kChannel, Side::Host).setMethodCallHandler({});
    auto rec = startStream(std::make_shared<LocalLLMChatService>(s("m")));
    ASSERT_TRUE(finished(rec));
    EXPECT_EQ(rec->ending(), s("failed: Unsupported operation: Local LLM chat is unavailable. Native bridge is not registered."));
}

TEST(LocalLLMGeneration, StopAsksTheHostAndEndsCancelled)
{
    FakeLocalLLMHost host;
    host.replies[s("abortGeneration")] = MethodReply::success();
    auto service = std::make_shared<LocalLLMChatService>(s("m"));
    auto rec = startStream(service);
    ASSERT_TRUE(host.waitFor(s("generate")));
    const QString id = host.last(s("generate")).value(s("requestId")).toString();
    host.chunk(id, s("partial"));

    service->abort();
    ASSERT_TRUE(host.waitFor(s("abortGeneration")));
    EXPECT_EQ(host.last(s("abortGeneration")), (QVariantMap{{s("requestId"), id}}));
    // Chunks until the host's reply still arrive.
    host.chunk(id, s(" more"));
    // A host that ends the stopped generation with an error.
    host.answer(MethodReply::error(s("CANCELLED"), s("Generation cancelled")));
    ASSERT_TRUE(finished(rec));
    EXPECT_EQ(rec->ending(), s("StreamFinishReason.cancelled"));
    EXPECT_EQ(rec->events, QStringList({s("A:partial"), s("A: more")}));
    EXPECT_EQ(host.methods().count(s("abortGeneration")), 1);

    // The next stream on the same client starts normally.
    auto next = startStream(service);
    ASSERT_TRUE(host.waitFor(s("generate"), 2));
    host.answer(MethodReply::success(reply(s("fine"))));
    ASSERT_TRUE(finished(next));
    EXPECT_EQ(next->ending(), s("StreamFinishReason.stop"));
}

TEST(LocalLLMGeneration, StopBeforeTheGenerationStartsIsNotLost)
{
    FakeLocalLLMHost host;
    auto service = std::make_shared<LocalLLMChatService>(s("m"));
    service->abort();
    auto rec = startStream(service);
    ASSERT_TRUE(finished(rec));
    EXPECT_EQ(rec->ending(), s("StreamFinishReason.cancelled"));
    EXPECT_FALSE(host.methods().contains(s("generate")));
    EXPECT_FALSE(service->isRequestRunning());

    // The kept Stop is used up: the next generation runs.
    auto next = startStream(service);
    ASSERT_TRUE(host.waitFor(s("generate")));
    host.answer(MethodReply::success(reply(s("ok"))));
    ASSERT_TRUE(finished(next));
    EXPECT_EQ(next->ending(), s("StreamFinishReason.stop"));
}

TEST(LocalLLMGeneration, AStopTheHostRefusedIsSentAgainWhileItKeepsGenerating)
{
    FakeLocalLLMHost host;
    // A host that has not registered the generation yet refuses the first abort.
    host.replies[s("abortGeneration")] = MethodReply::error(s("NOT_RUNNING"), s("No such generation"));
    auto service = std::make_shared<LocalLLMChatService>(s("m"));
    auto rec = startStream(service);
    ASSERT_TRUE(host.waitFor(s("generate")));
    const QString id = host.last(s("generate")).value(s("requestId")).toString();

    test::LogCapture log;
    service->abort();
    ASSERT_TRUE(host.waitFor(s("abortGeneration")));
    ASSERT_TRUE(test::runUntil([&] { return log.contains(s("abortGeneration was not accepted: NOT_RUNNING")); }, 10s));
    host.replies[s("abortGeneration")] = MethodReply::success();
    host.chunk(id, s("still going"));
    ASSERT_TRUE(host.waitFor(s("abortGeneration"), 2));
    EXPECT_EQ(host.last(s("abortGeneration")), (QVariantMap{{s("requestId"), id}}));

    // Not sent again while one is on its way.
    host.chunk(id, s(" and going"));
    host.answer(MethodReply::success(QVariantMap{{s("text"), s("still going and going")}, {s("aborted"), true}}));
    ASSERT_TRUE(finished(rec));
    EXPECT_EQ(rec->ending(), s("StreamFinishReason.cancelled"));
    EXPECT_EQ(host.methods().count(s("abortGeneration")), 2);
}

// ---------------------------------------------------------------------------------------------
// The host's model store

// Runs a static operation to its end and gives its result or its failure's text. The spec is
// handed over as a named local: a temporary argument of a coroutine call can be destroyed twice.
template<typename F>
auto outcome(F operation) -> std::pair<decltype(test::await(operation())), QString>
{
    using T = decltype(test::await(operation()));
    try {
        return {test::await(operation()), QString()};
    } catch (const std::exception &e) {
        return {T{}, errorText(e)};
    }
}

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
    QStringList heard;
    auto listener = [&heard](const char *name) {
        return [&heard, name](double p) { heard.append(QString::fromLatin1(name) + QLatin1Char('=') + QString::number(p));
        };
    };
    const QString x = s(" org/x ");
    const QString y = s("org/y");
    std::optional<QString> doneX1, doneX2, doneY;
    auto run = [](QString model, LocalLLMChatService::ProgressCallback cb, std::optional<QString> *done) -> QCoro::Task<> {
        try {
            co_await LocalLLMChatService::downloadModel(model, cb);
            *done = QString();
        } catch (const std::exception &e) {
            *done = errorText(e);
        }
    };
    const LocalLLMChatService::ProgressCallback x1 = listener("x1"), x2 = listener("x2"), y1 = listener("y");
    run(x, x1, &doneX1);
    run(y, y1, &doneY);
    run(x, x2, &doneX2);
    ASSERT_TRUE(host.waitFor(s("downloadModel"), 3));
    EXPECT_EQ(host.calls[0].arguments, (QVariantMap{{s("model"), s("org/x")}}));

    host.progress(QVariantMap{{s("model"), s(" org/x")}, {s("progress"), s("1.7")}});
    EXPECT_EQ(heard, QStringList({s("x1=1"), s("x2=1")}));
    heard.clear();
    host.progress(0.5);
    EXPECT_EQ(heard, QStringList({s("x1=0.5"), s("x2=0.5"), s("y=0.5")}));
    heard.clear();
    host.progress(QVariantMap{{s("model"), s("org/y")}, {s("progress"), -3}});
    host.progress(QVariantMap{{s("model"), s("org/x")}, {s("progress"), s("half")}});
    host.progress(QVariantMap{{s("model"), s("org/unknown")}, {s("progress"), 0.2}});
    host.progress(QVariantMap{{s("progress"), 0.25}});
    EXPECT_EQ(heard, QStringList({s("y=0"), s("x1=0.25"), s("x2=0.25"), s("y=0.25")}));
    heard.clear();

    host.answer(MethodReply::success());
    host.answer(MethodReply::error(s("NET"), s("Connection lost")));
    ASSERT_TRUE(test::runUntil([&] { return doneX1 && doneY; }, 10s));
    EXPECT_EQ(*doneX1, QString());
    EXPECT_EQ(*doneY, s("Exception: Connection lost"));
    // Finished downloads hear nothing more; the running one still does.
    host.progress(0.9);
    EXPECT_EQ(heard, QStringList({s("x2=0.9")}));
    host.answer(MethodReply::error(s("DISK_FULL"), s(" ")));
    ASSERT_TRUE(test::runUntil([&] { return doneX2.has_value(); }, 10s));
    EXPECT_EQ(*doneX2, s("Exception: Local LLM download failed: DISK_FULL"));
}

TEST(LocalLLMModelStore, EmptySpecsAndMissingBridges)
{
    FakeLocalLLMHost host;
    const QString blank = s("  ");
    const QString expected = s("Invalid argument(s): Model spec cannot be empty.");
    const LocalLLMChatService::ProgressCallback ignore = [](double) {};
    EXPECT_EQ(failureOf([&] { return LocalLLMChatService::downloadModel(blank, ignore); }), expected);
    EXPECT_EQ(failureOf([&] { return LocalLLMChatService::deleteModel(blank); }), expected);
    EXPECT_EQ(outcome([&] { return LocalLLMChatService::inspectModelStorage(blank); }).second, expected);
    EXPECT_TRUE(host.calls.isEmpty());

    MethodChannel(kChannel, Side::Host).setMethodCallHandler({});
    const QString model = s("org/m");
    EXPECT_EQ(failureOf([&] { return LocalLLMChatService::downloadModel(model, ignore); }),
              s("Unsupported operation: Local LLM download is unavailable. Native bridge is not registered."));
    EXPECT_EQ(failureOf([&] { return LocalLLMChatService::deleteModel(model); }),
              s("Unsupported operation: Local LLM model deletion is unavailable. Native bridge is not registered."));
    EXPECT_TRUE(outcome([&] { return LocalLLMChatService::inspectModelStorage(model); })
                    .second.startsWith(s("MissingPluginException(No implementation found for method inspectModelStorage")));
}

TEST(LocalLLMModelStore, DeleteWordsHostErrors)
{
    FakeLocalLLMHost host;
    const QString model = s(" org/m ");
    host.replies[s("deleteModel:org/m")] = MethodReply::error(s("BUSY"), s(" Model in use "));
    EXPECT_EQ(failureOf([&] { return LocalLLMChatService::deleteModel(model); }), s("Exception: Model in use"));
    host.replies[s("deleteModel:org/m")] = MethodReply::error(s("BUSY"));
    EXPECT_EQ(failureOf([&] { return LocalLLMChatService::deleteModel(model); }), s("Exception: Local LLM delete failed: BUSY"));
    host.replies[s("deleteModel:org/m")] = MethodReply::success(s("ignored"));
    EXPECT_EQ(failureOf([&] { return LocalLLMChatService::deleteModel(model); }), QString());
    EXPECT_EQ(host.last(s("deleteModel")), (QVariantMap{{s("model"), s("org/m")}}));
}

QVariantMap statusMap(bool hasData, bool usable, qint64 bytes, qint64 files)
{
    return {{s("hasLocalData"), hasData}, {s("isLikelyUsable"), usable}, {s("bytes"), bytes}, {s("fileCount"), files}};
}

TEST(LocalLLMModelStore, InspectingManySpecs)
{
    FakeLocalLLMHost host;
    host.replies[s("inspectModelStorage:a")] = MethodReply::success(statusMap(true, true, 10, 2));
    host.replies[s("inspectModelStorage:b")] = MethodReply::success();
    const QStringList specs{s("b"), s(" a "), s(""), s("b")};
    const auto [statuses, failure] = outcome([&] { return LocalLLMChatService::inspectModelStorageForMany(specs); });
    EXPECT_EQ(failure, QString());
    EXPECT_EQ(statuses.keys(), QStringList({s("a"), s("b")}));
    EXPECT_EQ(statuses.value(s("a")), LocalModelStorageStatus(true, true, 10, 2));
    EXPECT_EQ(statuses.value(s("b")), LocalModelStorageStatus::empty());
    EXPECT_EQ(host.methods(), QStringList({s("inspectModelStorage"), s("inspectModelStorage")}));
    // Sent together, before either was answered.
    EXPECT_EQ(host.calls[0].arguments.value(s("model")), QVariant(s("a")));
    EXPECT_EQ(host.calls[1].arguments.value(s("model")), QVariant(s("b")));

    host.replies[s("inspectModelStorage:b")] = MethodReply::error(s("LOCAL_LLM_ERROR"), s("Failed to inspect local model storage: x"));
    EXPECT_EQ(outcome([&] { return LocalLLMChatService::inspectModelStorageForMany(specs); }).second,
              s("PlatformException(LOCAL_LLM_ERROR, Failed to inspect local model storage: x, null, null)"));
    host.replies[s("inspectModelStorage:b")] = MethodReply::success(s("not a map"));
    EXPECT_FALSE(outcome([&] { return LocalLLMChatService::inspectModelStorageForMany(specs); }).second.isEmpty());
}

TEST(LocalLLMModelStore, ReconcileRemovesOnlyBrokenManagedDownloads)
{
    FakeLocalLLMHost host;
    const QVariantMap broken = statusMap(true, false, 5, 1);
    for (const char *spec : {"/Users/me/model", "org/broken", "file:///Users/me/model", "org/undeletable"})
        host.replies[s("inspectModelStorage:") + s(spec)] = MethodReply::success(broken);
    host.replies[s("inspectModelStorage:org/usable")] = MethodReply::success(statusMap(true, true, 9, 3));
    host.replies[s("inspectModelStorage:org/absent")] = MethodReply::success(statusMap(false, false, 0, 0));
    host.replies[s("deleteModel:org/undeletable")] = MethodReply::error(s("EPERM"), s("Permission denied"));

    const QStringList specs{s("/Users/me/model"), s("org/broken"), s("file:///Users/me/model"), s("org/usable"),
                            s("org/absent"), s("org/undeletable")};
    const auto [statuses, failure] =
        outcome([&] { return LocalLLMChatService::reconcileManagedModelStorageForMany(specs); });
    EXPECT_EQ(failure, QString());

    QStringList deleted;
    for (const auto &call : host.calls) {
        if (call.method == QLatin1String("deleteModel"))
            deleted.append(call.arguments.value(s("model")).toString());
    }
    EXPECT_EQ(deleted, QStringList({s("org/broken"), s("org/undeletable")}));
    EXPECT_EQ(statuses.value(s("org/broken")), LocalModelStorageStatus::empty());
    EXPECT_EQ(statuses.value(s("org/undeletable")), LocalModelStorageStatus(true, false, 5, 1));
    EXPECT_EQ(statuses.value(s("/Users/me/model")), LocalModelStorageStatus(true, false, 5, 1));
    EXPECT_EQ(statuses.value(s("file:///Users/me/model")), LocalModelStorageStatus(true, false, 5, 1));
    EXPECT_EQ(statuses.value(s("org/usable")), LocalModelStorageStatus(true, true, 9, 3));
    EXPECT_EQ(statuses.size(), 6);
}

TEST(LocalLLMModelStore, AvailabilityDiagnosticsAndConnectionTest)
{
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
        FakeLocalLLMHost host;
        host.replies[s("isAvailable")] = c.isAvailable;
        host.replies[s("getDiagnostics")] = c.diagnostics;
        EXPECT_EQ(test::await(LocalLLMChatService::isRuntimeAvailable()), c.available);
        EXPECT_EQ(test::await(LocalLLMChatService::diagnostics()), c.diagnosticsText);
        auto service = std::make_shared<LocalLLMChatService>(s("m"));
        EXPECT_EQ(test::await(service->testConnection()), c.connection);
        EXPECT_EQ(test::await(service->getAccountBalance()), std::nullopt);
    }

    // An answer of the wrong type is a failure, which the connection test words.
    FakeLocalLLMHost host;
    host.replies[s("isAvailable")] = MethodReply::success(s("yes"));
    EXPECT_FALSE(outcome([] { return LocalLLMChatService::isRuntimeAvailable(); }).second.isEmpty());
    auto service = std::make_shared<LocalLLMChatService>(s("m"));
    EXPECT_TRUE(test::await(service->testConnection()).value_or(QString()).startsWith(s("Local LLM probe failed: ")));
}

} // namespace
