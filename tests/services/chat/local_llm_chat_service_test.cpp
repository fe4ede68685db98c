/*
 * Runs the on-device chat client against a fake host on the other side of a method channel and
 * checks what the caller of a stream receives. A generation test starts a stream, waits until the
 * generate call has reached the host, reads the request id from it, sends chunks under that id and
 * then answers the call. The recording collects answer, reasoning and usage in one list, so their
 * order is checked along with their content. The text helpers for think tags and missing suffixes
 * are tested directly, without a host. The last tests cover stopping: during a generation, before
 * it starts, and when the host refuses.
 */
#include "services/platform/fake_local_llm_host.h"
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
using zolvi::test::FakeLocalLLMHost;
using zolvi::test::kChannel;

namespace {

QString s(const char *text) { return QString::fromUtf8(text); }

// An on-device client with a host client of its own, or the one given (clients of one process
// share it).
std::shared_ptr<LocalLLMChatService> localClient(
    std::shared_ptr<LocalLLMHostClient> host = std::make_shared<LocalLLMHostClient>(),
    const QString &model = QStringLiteral("m"))
{
    // The default host argument is evaluated anew on each call, so two clients share a host client
    // only when the test passes the same one to both.
    return std::make_shared<LocalLLMChatService>(model, std::move(host));
}

// What one stream gave its caller, in order: "A:" answer, "R:" reasoning, "U:" usage.
struct Recording {
    QStringList events;
    // Both this and failure are empty while the stream runs, and the end of the stream sets one of
    // them.
    std::optional<StreamResult> result;
    std::optional<QString> failure;

    QString ending() const
    {
        // A failure is prefixed with "failed: " so that it cannot be mistaken for a finish reason,
        // and "running" marks a stream that has not ended.
        return failure ? s("failed: ") + *failure : result ? toString(result->finishReason()) : s("running");
    }
};

QString optionalNumber(std::optional<int> v)
{
    // A missing count is written as "null" to keep it apart from a reported 0.
    return v ? QString::number(*v) : s("null");
}

// Starts a stream and records it; the returned recording fills as it runs.
std::shared_ptr<Recording> startStream(std::shared_ptr<LocalLLMChatService> service, bool withReasoning = true,
                                       ChatStreamRequest request = {})
{
    // Shared by the callbacks, the coroutine and the test, so it stays valid whichever of them
    // lets go last.
    auto rec = std::make_shared<Recording>();
    request.onChunk = [rec](const QString &t) { rec->events.append(s("A:") + t); };
    // Without a listener the callback stays unset, which is how the client learns that think
    // sections are to be dropped.
    if (withReasoning)
        request.onReasoningChunk = [rec](const QString &t) { rec->events.append(s("R:") + t); };
    request.onUsage = [rec](const UsageReport &u) {
        rec->events.append(s("U:") + optionalNumber(u.promptTokens) + QLatin1Char('/') + optionalNumber(u.completionTokens)
                           + QLatin1Char('/') + optionalNumber(u.totalTokens));
    };
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine frame. Captures would live in the lambda object, which is gone once startStream
    // returns while the stream may still be suspended.
    auto run = [](std::shared_ptr<LocalLLMChatService> service, ChatStreamRequest request,
                  std::shared_ptr<Recording> rec) -> QCoro::Task<> {
        // Nobody awaits the task, so an exception has to be caught here to reach the test.
        try {
            rec->result = co_await service->streamChatCompletion(std::move(request));
        } catch (const std::exception &e) {
            rec->failure = errorText(e);
        }
    };
    // A QCoro task starts at once and goes on after its handle is dropped, so ignoring the return
    // value does not stop the stream.
    run(std::move(service), std::move(request), rec);
    return rec;
}

bool finished(const std::shared_ptr<Recording> &rec)
{
    // Either ending stops the wait, so an unexpected failure shows up in the check of ending() and
    // not as a timeout of ten seconds.
    return test::runUntil([&] { return rec->result || rec->failure; }, 10s);
}

QVariantMap reply(const QString &text, const char *finishReason = "stop")
{
    QVariantMap map{{s("text"), text}};
    // A null pointer leaves the key out of the map, which is how the case without a finish reason
    // is built.
    if (finishReason)
        map.insert(s("finishReason"), s(finishReason));
    return map;
}

// ---------------------------------------------------------------------------------------------
// Text handling

TEST(LocalLLMText, ThinkSplit)
{
    // Tags match in any case, text of several think sections is joined, and an opening tag that is
    // not closed turns the rest into reasoning. A closing tag without an opening one stays in the
    // answer. Three or more line feeds in a row shrink to two, in reasoning as well, but runs of
    // \r\n are left alone.
    const struct {
        const char *text;
        // With hold-back, an ending that may be the start of a tag is withheld until more text
        // arrives. "Hello <th" gives "Hello ", but "<think>plan<th" keeps "plan<th", because
        // inside a section the search is for "</think>" and "<th" cannot begin that.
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
        // The parentheses around the expected value are needed: the preprocessor would otherwise
        // take the comma inside the braces as the start of another macro argument.
        EXPECT_EQ(LocalLLMChatService::extractThinking(s(c.text), c.holdBack),
                  (LocalLLMChatService::ThinkingSplit{s(c.answer), s(c.reasoning)}))
            << c.text << " holdBack=" << c.holdBack;
    }
}

TEST(LocalLLMText, SuffixesAndPrefixes)
{
    // The result is how many characters at the end of the text could open the tag: "<thin" matches
    // the first 5 of "<think>". The third check shows that case is ignored here too.
    EXPECT_EQ(LocalLLMChatService::trailingPossibleTagPrefixLength(s("abc<thin"), s("<think>")), 5);
    EXPECT_EQ(LocalLLMChatService::trailingPossibleTagPrefixLength(s("<think"), s("<think>")), 6);
    EXPECT_EQ(LocalLLMChatService::trailingPossibleTagPrefixLength(s("</THINK"), s("</think>")), 7);
    EXPECT_EQ(LocalLLMChatService::trailingPossibleTagPrefixLength(s("abc"), s("<think>")), 0);

    // The first argument is what was already sent, the second the full text. "He" is a prefix of
    // "Hello", so "llo" is missing.
    EXPECT_EQ(LocalLLMChatService::missingStreamSuffix(s("He"), s("Hello")), s("llo"));
    EXPECT_EQ(LocalLLMChatService::missingStreamSuffix(s(""), s("Hello")), s("Hello"));
    EXPECT_EQ(LocalLLMChatService::missingStreamSuffix(s("Hello"), s("Hello")), s(""));
    EXPECT_EQ(LocalLLMChatService::missingStreamSuffix(s("Hello"), s("")), s(""));
    // "Help" shares three letters with "Hello" but is not a prefix of it. Nothing is added then,
    // since text already sent cannot be taken back.
    EXPECT_EQ(LocalLLMChatService::missingStreamSuffix(s("Help"), s("Hello")), s(""));
}

// ---------------------------------------------------------------------------------------------
// Generation

TEST(LocalLLMGeneration, StreamsAnswerAndReasoningAcrossChunkBorders)
{
    FakeLocalLLMHost host;
    // The spaces around the model name are deliberate: the check of the arguments below expects
    // them to reach the host untouched.
    auto service = localClient(std::make_shared<LocalLLMHostClient>(), s(" org/model "));
    ChatStreamRequest request;
    request.maxTokens = 256;
    request.reasoningEffort = s("high");
    request.messages = {{s("system"), s("Be brief.")}, {s("user"), s("Hi")}};
    auto rec = startStream(service, true, request);
    // The request id is made by the client, so the test has to wait for the call before it can
    // address any chunk.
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

    // The tags are split over chunks. "lo <th" sends "lo " and holds "<th" back; "ink>plan"
    // completes the opening tag, so "plan" goes out as reasoning; "</think> world" closes the
    // section and sends " world" as answer.
    host.chunk(id, s("Hel"));
    host.chunk(id, s("lo <th"));
    host.chunk(id, s("ink>plan"));
    host.chunk(id, s("</think> world"));
    // There is no wait before this check, so chunks must reach the callbacks before host.chunk
    // returns.
    EXPECT_EQ(rec->events, QStringList({s("A:Hel"), s("A:lo "), s("R:plan"), s("A: world")}));

    QVariantMap final = reply(s("Hello <think>plan</think> world"), "STOP");
    // The count given as the string "5" is read as a number, and the missing total is filled in as
    // 10 + 5 = 15. The upper-case "STOP" above is accepted as stop.
    final.insert(s("usage"), QVariantMap{{s("promptTokens"), 10}, {s("completionTokens"), s("5")}});
    host.answer(MethodReply::success(final));
    ASSERT_TRUE(finished(rec));
    EXPECT_EQ(rec->ending(), s("StreamFinishReason.stop"));
    // The reply text repeats what was streamed, so it adds no text event, and usage comes last.
    EXPECT_EQ(rec->events, QStringList({s("A:Hel"), s("A:lo "), s("R:plan"), s("A: world"), s("U:10/5/15")}));
    EXPECT_FALSE(service->isRequestRunning());

    // The request id is forgotten: a late chunk reaches nobody.
    host.chunk(id, s("late"));
    EXPECT_EQ(rec->events.size(), 5);
}

TEST(LocalLLMGeneration, WhatIsHeldBackOrLeftOutComesWithTheReply)
{
    // When the reply arrives, its text is split again and whatever the chunks have not delivered
    // is sent, reasoning first. With "r" streamed and "<think>r1</think>ok" in the reply, the rest
    // is "1" as reasoning and then "ok" as answer. In the newline case the run is counted across
    // chunks: the second "\n\n" gives no event because two line feeds have already gone out.
    const struct {
        const char *name;
        QStringList chunks;
        bool withReasoning;
        // An invalid QVariant means that the reply has no text key at all.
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
        // A new host for each row starts with an empty call list, so the wait below cannot be met
        // by the generate call of an earlier row.
        FakeLocalLLMHost host;
        // The client is a temporary here; the copy of its pointer held by the coroutine keeps it
        // alive until the stream ends.
        auto rec = startStream(localClient(), c.withReasoning);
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
    // Finish reasons are not trimmed: " stop" becomes unknown. A total is computed only if both
    // parts are there, so 10 prompt tokens alone give "10/null/null". Numbers lose their fraction
    // (3.9 becomes 3), "x" counts as missing, and a given total of 9 is used as it is. An aborted
    // reply still delivers its text and usage, but cancelled overrides its finish reason.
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
        auto rec = startStream(localClient());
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
    // Two clients of one process: their chunks go through the one host client.
    const auto hostClient = std::make_shared<LocalLLMHostClient>();
    auto first = startStream(localClient(hostClient));
    auto second = startStream(localClient(hostClient));
    // Both calls must have arrived before calls[0] and calls[1] are read.
    ASSERT_TRUE(host.waitFor(s("generate"), 2));
    const QString id1 = host.calls[0].arguments.value(s("requestId")).toString();
    const QString id2 = host.calls[1].arguments.value(s("requestId")).toString();
    // Routing depends on this, as equal ids would mix the two streams.
    ASSERT_NE(id1, id2);

    // Whitespace around the id is trimmed before the lookup, so this chunk still reaches the first
    // stream.
    host.chunk(s("  ") + id1 + s("\n"), s("one"));
    host.chunk(id2, s("two"));
    // An empty chunk gives no event, not even an empty "A:".
    host.chunk(id2, s(""));
    // From here on nothing may reach a stream: an unknown id, a null id, arguments that are a list
    // and not a map, and a right id under another method name.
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
    // An error shows its trimmed message, or its code if the message is blank or absent, as with
    // OOM. An unimplemented call means that no bridge answers, so it is worded as an unsupported
    // operation.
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
        auto service = localClient();
        auto rec = startStream(service);
        ASSERT_TRUE(host.waitFor(s("generate")));
        const QString id = host.last(s("generate")).value(s("requestId")).toString();
        host.answer(c.reply);
        ASSERT_TRUE(finished(rec));
        EXPECT_EQ(rec->ending(), s(c.ending));
        // A failure has to clear the running state and the request id just as a normal end does;
        // the late chunk below checks the id.
        EXPECT_FALSE(service->isRequestRunning());
        host.chunk(id, s("late"));
        EXPECT_TRUE(rec->events.isEmpty());
    }

    // No host at all.
    MethodChannel(kChannel, Side::Host).setMethodCallHandler({});
    // No generate call can be awaited or answered here, so the stream has to end by itself, with
    // the same words as for an unimplemented call.
    auto rec = startStream(localClient());
    ASSERT_TRUE(finished(rec));
    EXPECT_EQ(rec->ending(), s("failed: Unsupported operation: Local LLM chat is unavailable. Native bridge is not registered."));
}

TEST(LocalLLMGeneration, StopAsksTheHostAndEndsCancelled)
{
    FakeLocalLLMHost host;
    // Set before the Stop, so that the host has an answer ready when the abort call arrives.
    host.replies[s("abortGeneration")] = MethodReply::success();
    auto service = localClient();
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
    // After a Stop, an error from the host counts as the expected end of the generation and not as
    // a failure.
    EXPECT_EQ(rec->ending(), s("StreamFinishReason.cancelled"));
    EXPECT_EQ(rec->events, QStringList({s("A:partial"), s("A: more")}));
    // The host accepted the abort, so the chunk that came afterwards did not cause a second one.
    EXPECT_EQ(host.methods().count(s("abortGeneration")), 1);

    // The next stream on the same client starts normally.
    auto next = startStream(service);
    // The host counts calls over its whole life, so the second stream is recognised by the second
    // generate call.
    ASSERT_TRUE(host.waitFor(s("generate"), 2));
    host.answer(MethodReply::success(reply(s("fine"))));
    ASSERT_TRUE(finished(next));
    EXPECT_EQ(next->ending(), s("StreamFinishReason.stop"));
}

TEST(LocalLLMGeneration, StopBeforeTheGenerationStartsIsNotLost)
{
    FakeLocalLLMHost host;
    auto service = localClient();
    // No stream is running yet, so the client has to remember this Stop for the next one.
    service->abort();
    auto rec = startStream(service);
    ASSERT_TRUE(finished(rec));
    EXPECT_EQ(rec->ending(), s("StreamFinishReason.cancelled"));
    // The remembered Stop ends the stream before the host is asked to generate anything.
    EXPECT_FALSE(host.methods().contains(s("generate")));
    EXPECT_FALSE(service->isRequestRunning());

    // The kept Stop is used up: the next generation runs.
    auto next = startStream(service);
    // Waiting for one call is enough here, as the cancelled stream sent none.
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
    auto service = localClient();
    auto rec = startStream(service);
    ASSERT_TRUE(host.waitFor(s("generate")));
    const QString id = host.last(s("generate")).value(s("requestId")).toString();

    // The capture must exist before the Stop, or the log line about the refusal could be missed.
    test::LogCapture log;
    service->abort();
    ASSERT_TRUE(host.waitFor(s("abortGeneration")));
    // Arrival at the host is not enough: the client must have handled the refusal, otherwise the
    // next chunk finds the first abort still on its way and sends no other.
    ASSERT_TRUE(test::runUntil([&] { return log.contains(s("abortGeneration was not accepted: NOT_RUNNING")); }, 10s));
    host.replies[s("abortGeneration")] = MethodReply::success();
    // This chunk shows that the host is still generating, which makes the client repeat the abort
    // with the same id.
    host.chunk(id, s("still going"));
    ASSERT_TRUE(host.waitFor(s("abortGeneration"), 2));
    EXPECT_EQ(host.last(s("abortGeneration")), (QVariantMap{{s("requestId"), id}}));

    // Not sent again while one is on its way.
    host.chunk(id, s(" and going"));
    host.answer(MethodReply::success(QVariantMap{{s("text"), s("still going and going")}, {s("aborted"), true}}));
    ASSERT_TRUE(finished(rec));
    EXPECT_EQ(rec->ending(), s("StreamFinishReason.cancelled"));
    // The refused abort and its repeat make two; the chunk " and going" added none.
    EXPECT_EQ(host.methods().count(s("abortGeneration")), 2);
}

} // namespace
