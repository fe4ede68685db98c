/*
 * Tests the chat clients from the byte stream up to the wording of errors. A small client posts a
 * request to a loopback server, feeds the received bytes to the SSE reader, decodes each event and
 * passes text and usage to callbacks, which streamThrough gathers into an Outcome for the
 * assertions. Other tests drive the base class's abort flag and trigger by hand, or check which
 * client createChatService builds and what it logs. The rest compare addresses and error texts
 * with tables. A stream test must set its route or queued response before it starts the request.
 */
#include "support/await.h"
#include "support/fake_auth_service.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include "config/environment_config.h"
#include "services/chat/anthropic_chat_service.h"
#include "services/chat/chat_service.h"
#include "services/chat/chat_service_factory.h"
#include "services/chat/edenai_urls.h"
#include "services/wire/http_errors.h"
#include "services/wire/http_stream_transport.h"
#include "services/chat/langchain_chat_service.h"
#include "services/chat/local_llm_chat_service.h"
#include "services/chat/openrouter_chat_service.h"
#include "services/chat/puter_chat_service.h"
#include "services/wire/sse_reader.h"
#include "services/chat/streaming_error_message.h"
#include "services/openclaw/openclaw_chat_service.h"
#include "utils/json_utils.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// A minimal provider client on the three layers (transport, SSE reader, a decoder of
// OpenAI-style chunks), written the way the real clients are: it shows that the layers carry
// a whole stream, its usage, Stop and every way a stream can fail.

class ExampleChatService : public ChatService {
public:
    ExampleChatService(QString baseUrl, QString apiKey, QString model, std::shared_ptr<AuthService> auth = {})
        : ChatService(std::move(baseUrl), std::move(apiKey), std::move(model))
        , m_auth(std::move(auth))
    {
    }

    // Public so that a test can shorten a limit before it streams; each request takes its own
    // copy, so a later change does not reach a running one.
    HttpTimeouts timeouts{10s, 30s, {}};

    QCoro::Task<StreamResult> streamChatCompletion(ChatStreamRequest request) override
    {
        // Keeps the client alive across the suspensions below, even when the caller drops its last
        // pointer. It needs a client owned by a shared_ptr, and it is declared before the scope so
        // that the scope, which refers to *this, is destroyed first.
        auto self = shared_from_this();
        // Stands outside the try because the catch block still needs the abort state: ending a
        // request clears the flag, and an ordinary connection error after a Stop would then no
        // longer count as a cancellation.
        AbortableRequest scope(*this);
        try {
            HttpRequest http;
            http.method = "POST";
            http.url = QUrl(baseUrl() + QStringLiteral("/v1/chat/completions"));
            http.headers.emplaceBack("Content-Type", "application/json");
            // With an auth service the account's headers replace the API key; the two are not sent
            // together.
            if (m_auth) {
                auto account = co_await m_auth->getCloudflareAuthHeaders();
                // Fails before the transport is opened, so no request goes out without
                // credentials.
                if (!account)
                    throw HttpException(QStringLiteral("account missing"));
                for (auto it = account->cbegin(); it != account->cend(); ++it)
                    http.headers.emplaceBack(it.key().toUtf8(), it.value().toUtf8());
            } else {
                http.headers.emplaceBack("Authorization", "Bearer " + apiKey().toUtf8());
            }
            // The ordered type writes keys in the order they are added, which the test relies on
            // when it compares the sent body as one string.
            OrderedJson body;
            body["model"] = json::toStd(model());
            body["messages"] = OrderedJson::array();
            for (const ChatMessage &m : request.messages)
                body["messages"].push_back({{"role", json::toStd(m.role)}, {"content", json::toStd(m.content)}});
            body["stream"] = true;
            // Without a limit the key is left out altogether, not sent as null or 0.
            if (request.maxTokens)
                body["max_tokens"] = *request.maxTokens;
            http.body = QByteArray::fromStdString(body.dump());
            http.timeouts = timeouts;
            // Gives the transport the trigger of this request. The account headers may have taken
            // a while, so a Stop can already have fired it; in that case the request must not
            // reach the server.
            http.abortTrigger = abortTrigger();

            auto stream = co_await m_transport.open(std::move(http));
            // An error status has a body that is no event stream, so it is read as plain text and
            // put into the message, for example "Error 502 - " followed by the page.
            if (!stream->isSuccess()) {
                const QByteArray text = co_await readErrorBody(*stream);
                throw HttpException(QStringLiteral("Error %1 - %2").arg(stream->statusCode()).arg(QString::fromUtf8(text)));
            }
            // Lives across all reads, because an event may begin in one block of bytes and end in
            // a later one.
            SseReader reader(Utf8Errors::Fail);
            StreamFinishReason reason = StreamFinishReason::unknown;
            bool done = false;
            while (!done) {
                auto bytes = co_await stream->read();
                // No bytes means that the connection has ended; whether that was a proper end is
                // decided after the loop.
                if (!bytes)
                    break;
                reader.feed(*bytes);
                // One block can complete several events or none, so the reader is emptied before
                // the next read.
                while (auto event = reader.next()) {
                    // The marker is not JSON and must not reach decode. The break leaves only the
                    // inner loop; the flag ends the outer one without another read.
                    if (event->data == "[DONE]") {
                        done = true;
                        break;
                    }
                    decode(event->data, request, reason);
                }
            }
            // A connection may close cleanly in the middle of an answer. Without this check the
            // shortened text would pass as a complete one.
            if (!done)
                throw HttpException(QStringLiteral("The stream ended before its end marker"));
            co_return StreamResult(reason);
        } catch (const std::exception &e) {
            // Judged by the abort state as well as by the type: after a Stop even a broken
            // connection ends as cancelled. Other errors are rethrown unchanged, so the caller
            // sees the original type.
            if (isAbortException(e))
                co_return StreamResult::cancelled();
            throw;
        }
    }

    QCoro::Task<std::optional<QString>> testConnection() override { co_return std::nullopt; }

private:
    // Turns one event into callbacks and updates the caller's finish reason in place. The reason
    // outlives the single event because it and the end marker arrive separately. Text that is not
    // valid JSON makes the parser throw, which ends the stream as a failure.
    static void decode(const QByteArray &data, const ChatStreamRequest &request, StreamFinishReason &reason)
    {
        const auto chunk = nlohmann::json::parse(data.begin(), data.end());
        // Handled before the choices, since a usage chunk may carry an empty choices list and
        // would be lost at the early return below. The type check skips a usage that is null.
        if (auto usage = chunk.find("usage"); usage != chunk.end() && usage->is_object() && request.onUsage) {
            UsageReport report;
            // Each count is optional, and a missing one stays empty instead of becoming 0, so
            // merging does not wipe out a number reported earlier.
            if (usage->contains("prompt_tokens"))
                report.promptTokens = (*usage)["prompt_tokens"].get<int>();
            if (usage->contains("completion_tokens"))
                report.completionTokens = (*usage)["completion_tokens"].get<int>();
            if (usage->contains("total_tokens"))
                report.totalTokens = (*usage)["total_tokens"].get<int>();
            request.onUsage(report);
        }
        auto choices = chunk.find("choices");
        if (choices == chunk.end() || !choices->is_array() || choices->empty())
            return;
        const auto &choice = (*choices)[0];
        // While text is still coming the field is null, which is not a string, so the reason keeps
        // its value until a chunk really names one.
        if (auto finish = choice.find("finish_reason"); finish != choice.end() && finish->is_string())
            reason = *finish == "stop" ? StreamFinishReason::stop : StreamFinishReason::length;
        if (auto delta = choice.find("delta"); delta != choice.end() && delta->contains("content")) {
            const QString text = QString::fromStdString((*delta)["content"].get<std::string>());
            // Empty text is not passed on, so each chunk the caller counts holds something to
            // show.
            if (!text.isEmpty() && request.onChunk)
                request.onChunk(text);
        }
    }

    // May be null; the client then signs in with its API key.
    std::shared_ptr<AuthService> m_auth;
    HttpStreamTransport m_transport;
};

// The text is pasted in without JSON escaping, so it must not contain quotes, backslashes or line
// breaks. The blank line that ends an event is not part of the result.
QByteArray delta(const char *text)
{
    return QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"") + text + "\"},\"finish_reason\":null}]}";
}

// Covers the shapes a stream may take: a comment line, an event with a name, characters of two and
// four bytes, and usage split over two chunks, the second without choices. The text parts join to
// "Hello wörld 😀".
const QList<QByteArray> kAnswer = {
    ": keep-alive",
    delta("Hel"),
    delta("lo "),
    "event: chunk\n" + delta("w\xC3\xB6rld "),
    delta("\xF0\x9F\x98\x80"),
    R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":5}})",
    R"(data: {"choices":[],"usage":{"total_tokens":17}})",
    "data: [DONE]",
};

// What one stream gave its caller.
struct Outcome {
    QStringList chunks;
    // Merged from all reports, so it shows the final numbers but not how many reports came;
    // usageCalls counts those.
    UsageReport usage;
    int usageCalls = 0;
    // When streamThrough returns, either this or failure is set, not both.
    std::optional<StreamResult> result;
    std::optional<QString> failure;
};

// Streams through `service` (kept only by the frame) and records everything. `onFirstChunk`
// runs once, inside the chunk callback.
QCoro::Task<Outcome> streamThrough(std::shared_ptr<ChatService> service, ChatStreamRequest request,
                                   std::function<void()> onFirstChunk)
{
    // Shared with both callbacks, which move into the client's own coroutine along with the
    // request and may live longer than this frame's locals.
    auto outcome = std::make_shared<Outcome>();
    // Replaces any callback the given request already had.
    request.onChunk = [outcome, onFirstChunk](const QString &text) {
        outcome->chunks.append(text);
        // The text is appended first, so the size is 1 exactly once, and the hook already finds
        // its chunk recorded.
        if (outcome->chunks.size() == 1 && onFirstChunk)
            onFirstChunk();
    };
    request.onUsage = [outcome](const UsageReport &usage) {
        outcome->usage.mergeLatest(usage);
        ++outcome->usageCalls;
    };
    try {
        outcome->result = co_await service->streamChatCompletion(std::move(request));
    } catch (const std::exception &e) {
        // The failure becomes text here instead of being thrown on, so that the chunks and usage
        // received before it stay available to the test.
        outcome->failure = errorText(e);
    }
    // A copy, not a move, because the callbacks share the same object.
    co_return Outcome(*outcome);
}

// The body expected in DrippedAnswerArrivesWholeWithUsage spells out these values, so a change
// here has to be made there too.
ChatStreamRequest helloRequest()
{
    ChatStreamRequest request;
    request.maxTokens = 64;
    request.messages = {{QStringLiteral("system"), QStringLiteral("Be brief.")},
                        {QStringLiteral("user"), QStringLiteral("Say h\u00e9llo")}};
    return request;
}

class ExampleClientTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that is not listening.
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    std::shared_ptr<ExampleChatService> makeService(std::shared_ptr<AuthService> auth = {})
    {
        return std::make_shared<ExampleChatService>(server.baseUrl().toString(), QStringLiteral("sk-test-key"),
                                                    QStringLiteral("gpt-test"), std::move(auth));
    }

    // Returns only when the stream has ended, one way or the other. Timers set up by a test
    // beforehand fire while it waits.
    Outcome run(std::shared_ptr<ChatService> service, std::function<void()> onFirstChunk = {})
    {
        ChatStreamRequest request = helloRequest();
        return await(streamThrough(std::move(service), std::move(request), std::move(onFirstChunk)));
    }

    LoopbackHttpServer server;
};

TEST_F(ExampleClientTest, DrippedAnswerArrivesWholeWithUsage)
{
    // The answer is dripped in small steps, so an event, or even one character, can be spread over
    // several reads and must still come out whole.
    server.route("POST", "/v1/chat/completions", ScriptedResponse::sse(kAnswer, 3, 1ms));
    const Outcome out = run(makeService());

    ASSERT_FALSE(out.failure) << out.failure->toStdString();
    EXPECT_EQ(out.result, StreamResult(StreamFinishReason::stop));
    EXPECT_EQ(out.chunks, (QStringList{"Hel", "lo ", "w\u00f6rld ", "\U0001F600"}));
    // 12 and 5 come from the first usage chunk and 17 from the second; each report fills in what
    // the other leaves out.
    EXPECT_EQ(out.usage, (UsageReport{12, 5, 17, std::nullopt}));
    EXPECT_EQ(out.usageCalls, 2);

    const RecordedRequest sent = server.lastRequest();
    EXPECT_EQ(sent.path(), "/v1/chat/completions");
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test-key");
    // Compared as text, so it also fixes the order of the keys and that "é" is sent as plain
    // UTF-8, not as an escape.
    EXPECT_EQ(sent.body, R"({"model":"gpt-test","messages":[{"role":"system","content":"Be brief."},)"
                         R"({"role":"user","content":"Say héllo"}],"stream":true,"max_tokens":64})");
}

TEST_F(ExampleClientTest, StopMidStreamEndsCancelledAndAbortReturnsFirst)
{
    QList<QByteArray> slow;
    // 100 events with a 20 ms pause take about two seconds, so a Stop after the first chunk falls
    // well before the end.
    for (int i = 0; i < 100; ++i)
        slow.append(delta("x"));
    server.route("POST", "/v1/chat/completions", ScriptedResponse::sse(slow, 0, 20ms));
    auto service = makeService();
    // Only observes the client: a shared pointer kept here would hold it alive and make the final
    // expired() check fail.
    std::weak_ptr<ExampleChatService> weak = service;
    bool runningRightAfterAbort = false;

    // Stop from the event loop, and the caller lets go of the client at once, as a closing
    // chat screen does; the stream keeps it alive until it has ended.
    const Outcome out = run(std::move(service), [weak, &runningRightAfterAbort] {
        QTimer::singleShot(0, [weak, &runningRightAfterAbort] {
            if (auto s = weak.lock()) {
                s->abort();
                // Read directly after abort(), before control goes back to the event loop, so the
                // stream has had no chance to end yet.
                runningRightAfterAbort = s->isRequestRunning();
            }
        });
    });

    EXPECT_FALSE(out.failure) << out.failure.value_or(QString()).toStdString();
    EXPECT_EQ(out.result, StreamResult::cancelled());
    // At least one chunk, because the first one sets off the Stop; fewer than 100, because the
    // stream was really cut short.
    EXPECT_GE(out.chunks.size(), 1);
    EXPECT_LT(out.chunks.size(), 100);
    EXPECT_TRUE(runningRightAfterAbort); // abort() did not wait for the stream to end
    // Cancelling must also close the connection; otherwise the server would go on sending an
    // answer nobody reads.
    EXPECT_TRUE(server.waitForClientAbort(0));
    // With the stream over, nothing may still own the client, or each closed chat would leave one
    // behind.
    EXPECT_TRUE(weak.expired());
}

TEST_F(ExampleClientTest, StopWhileHeadersArePreparedSendsNothing)
{
    server.route("POST", "/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    auto auth = std::make_shared<FakeAuthService>(FakeAuthService::signedWithBearer(QStringLiteral("tok")));
    // The Stop at 20 ms falls inside these 300 ms, while the client waits for its headers and has
    // not opened a connection.
    auth->delay = 300ms;
    auto service = makeService(auth);
    QTimer::singleShot(20ms, [service] { service->abort(); });

    const Outcome out = run(service);

    EXPECT_EQ(out.result, StreamResult::cancelled());
    // One call proves that the request had begun; zero requests at the server then prove that the
    // Stop took effect before sending.
    EXPECT_EQ(auth->calls, 1);
    EXPECT_EQ(server.requestCount(), 0);
    // The flag is cleared with the end of the request, so the same client can be used again.
    EXPECT_FALSE(service->isAborted());
    EXPECT_FALSE(service->isRequestRunning());
}

TEST_F(ExampleClientTest, AccountHeadersTravelWithTheRequest)
{
    server.route("POST", "/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    auto auth = std::make_shared<FakeAuthService>(FakeAuthService::signedWithBearer(QStringLiteral("tok-1")));
    const Outcome out = run(makeService(auth));
    ASSERT_EQ(out.result, StreamResult(StreamFinishReason::stop));
    const RecordedRequest sent = server.lastRequest();
    // The account's token, not the "sk-test-key" that makeService also passes in, must be in the
    // header.
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
    EXPECT_FALSE(sent.header("X-App-Sig").isEmpty());
    EXPECT_FALSE(sent.header("X-App-Ts").isEmpty());
}

TEST_F(ExampleClientTest, AbortOnAnIdleClientChangesNothing)
{
    server.route("POST", "/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    auto service = makeService();
    // With no request running this sets only the flag. The next request clears it when it begins,
    // so an early Stop does not cancel an answer asked for later.
    service->abort();
    EXPECT_TRUE(service->isAborted());
    const Outcome out = run(service);
    EXPECT_EQ(out.result, StreamResult(StreamFinishReason::stop));
    EXPECT_EQ(out.chunks.join(QString()), QStringLiteral("Hello w\u00f6rld \U0001F600"));
}

TEST_F(ExampleClientTest, FailuresReachTheCaller)
{
    struct Case {
        const char *name;
        ScriptedResponse response;
        QString expectedStart;
        // Text delivered before the failure; it must reach the caller although the stream ends
        // badly.
        QStringList chunks;
    };
    const QByteArray page = "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>";
    // The cut points count bytes: 12 + 2 for the keep-alive line and 68 + 2 for the first delta
    // make 84. The close-delimited stream ends there, between two events, and the chunked one 20
    // bytes further, inside the next event. Both have delivered just "Hel".
    const Case cases[] = {
        {"HTML error page", ScriptedResponse::text(502, page, "text/html"),
         QStringLiteral("HttpException: Error 502 - ") + QString::fromUtf8(page), {}},
        {"empty stream", ScriptedResponse::sse({}),
         QStringLiteral("HttpException: The stream ended before its end marker"), {}},
        {"chunked stream cut mid-event", ScriptedResponse::sse(kAnswer).dropAfter(kAnswer[0].size() + 2 + kAnswer[1].size() + 2 + 20),
         QStringLiteral("HttpException: "), {"Hel"}},
        {"close-delimited stream cut between events",
         ScriptedResponse::sse(kAnswer).withTransfer(Transfer::CloseDelimited).dropAfter(kAnswer[0].size() + 2 + kAnswer[1].size() + 2),
         QStringLiteral("HttpException: "), {"Hel"}},
        {"server never answers", ScriptedResponse::hanging(),
         QStringLiteral("TimeoutException: No response from the server within 0.2 s"), {}},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        auto service = makeService();
        // Short enough to keep the hanging case quick, and the source of the "0.2 s" in its
        // expected message.
        service->timeouts.response = 200ms;
        const Outcome out = run(service);
        // Without a failure the result is set, so the message may read it. The assertion stops the
        // test before an empty failure is used below.
        ASSERT_TRUE(out.failure) << "ended with " << toString(out.result->finishReason()).toStdString();
        EXPECT_TRUE(out.failure->startsWith(c.expectedStart)) << out.failure->toStdString();
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_FALSE(service->isRequestRunning());
        ++index;
    }
    // One request for each case: a failed stream is not silently tried again.
    EXPECT_EQ(server.requestCount(), index);
}

// ---------------------------------------------------------------------------------------------
// The abort protocol of the base class

class ProbeService : public ChatService {
public:
    // Needs no address, key or model because it opens no connection. The using-declarations below
    // make the base class's abort functions public, so a test can call the steps one by one.
    ProbeService()
        : ChatService(QString(), QString(), QString())
    {
    }
    QCoro::Task<StreamResult> streamChatCompletion(ChatStreamRequest) override
    {
        co_return StreamResult(StreamFinishReason::stop);
    }
    QCoro::Task<std::optional<QString>> testConnection() override { co_return std::nullopt; }

    using ChatService::abortTrigger;
    using ChatService::beginAbortableRequest;
    using ChatService::endAbortableRequest;
    using ChatService::isAbortException;
};

TEST(ChatServiceAbortProtocol, FlagTriggerAndFailureClassification)
{
    ProbeService service;
    const HttpException broken(QStringLiteral("Connection closed while receiving data"));
    const RequestAbortedException aborted;

    EXPECT_FALSE(service.abortTrigger());
    service.abort(); // no request: only the flag
    EXPECT_TRUE(service.isAborted());
    // The flag alone decides here: while it is set, even an ordinary connection error counts as an
    // abort.
    EXPECT_TRUE(service.isAbortException(broken));

    service.beginAbortableRequest();
    // Beginning a request clears the flag left by the idle abort() above.
    EXPECT_FALSE(service.isAborted());
    auto trigger = service.abortTrigger();
    ASSERT_TRUE(trigger);
    EXPECT_FALSE(trigger->isTriggered());
    // With the flag clear the type decides: a connection error is a real failure, an abort
    // exception is not. The exception_ptr overload must answer the same.
    EXPECT_FALSE(service.isAbortException(broken));
    EXPECT_TRUE(service.isAbortException(aborted));
    EXPECT_TRUE(service.isAbortException(std::make_exception_ptr(aborted)));
    EXPECT_FALSE(service.isAbortException(std::make_exception_ptr(broken)));

    service.abort();
    // The trigger was fetched before the abort, so this shows that abort() fires the very object a
    // transport already holds.
    EXPECT_TRUE(trigger->isTriggered());
    // Any failure that follows a Stop is a cancellation.
    EXPECT_TRUE(service.isAbortException(broken));
    EXPECT_TRUE(service.isAbortException(std::make_exception_ptr(broken)));

    service.endAbortableRequest();
    EXPECT_FALSE(service.isAborted());
    // The trigger belongs to one request. If a fired one were kept, it would cancel the next
    // request at its start.
    EXPECT_FALSE(service.abortTrigger());

    // A new request gets a fresh trigger that has not fired.
    service.beginAbortableRequest();
    EXPECT_FALSE(service.abortTrigger()->isTriggered());
    service.endAbortableRequest();
}

TEST(ChatServiceAbortProtocol, BaseHasNoBalance)
{
    ProbeService service;
    EXPECT_EQ(await(service.getAccountBalance()), std::nullopt);
}

TEST(ChatServiceTypes, FinishReasonTextAndUsageMerge)
{
    EXPECT_EQ(toString(StreamFinishReason::contentFilter), QStringLiteral("StreamFinishReason.contentFilter"));
    EXPECT_EQ(toString(StreamFinishReason::cancelled), QStringLiteral("StreamFinishReason.cancelled"));

    UsageReport usage;
    // A present number replaces the old one and a missing number leaves it alone: the prompt count
    // goes from 10 to 12 and is not added up, while 4 and 0.5 survive later reports without them.
    usage.mergeLatest({10, std::nullopt, std::nullopt, 0.5});
    usage.mergeLatest({std::nullopt, 4, std::nullopt, std::nullopt});
    usage.mergeLatest({12, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(usage, (UsageReport{12, 4, std::nullopt, 0.5}));
    // No total has been reported yet, so it is worked out as 12 + 4 = 16. Once a report names 20,
    // that number wins over the sum.
    EXPECT_EQ(usage.effectiveTotalTokens(), 16);
    usage.mergeLatest({std::nullopt, std::nullopt, 20, std::nullopt});
    EXPECT_EQ(usage.effectiveTotalTokens(), 20);
    EXPECT_EQ(UsageReport{}.effectiveTotalTokens(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Factory

// The client class the factory built and the provider id it was given (empty where the
// client does not keep one).
std::pair<QString, QString> routedTo(const ChatService &service)
{
    // The order of these checks matters: dynamic_cast also matches subclasses, so a class derived
    // from another one in this chain has to be asked for before its base.
    if (dynamic_cast<const OpenClawChatService *>(&service))
        return {QStringLiteral("OpenClawChatService"), QString()};
    if (auto *eden = dynamic_cast<const EdenAIChatService *>(&service))
        return {QStringLiteral("EdenAIChatService"), eden->provider()};
    if (auto *compatible = dynamic_cast<const LangChainChatService *>(&service))
        return {QStringLiteral("LangChainChatService"), compatible->provider()};
    if (dynamic_cast<const OpenRouterChatService *>(&service))
        return {QStringLiteral("OpenRouterChatService"), QString()};
    if (dynamic_cast<const PuterChatService *>(&service))
        return {QStringLiteral("PuterChatService"), QString()};
    if (dynamic_cast<const AnthropicChatService *>(&service))
        return {QStringLiteral("AnthropicChatService"), QString()};
    if (dynamic_cast<const LocalLLMChatService *>(&service))
        return {QStringLiteral("LocalLLMChatService"), QString()};
    // A name that no row expects, so an unlisted client shows up as a readable mismatch.
    return {QStringLiteral("unknown client"), QString()};
}

TEST(CreateChatService, RoutesEveryProvider)
{
    struct Case {
        const char *provider;
        const char *baseUrl;
        const char *client;
        const char *providerId;
        QString base;
        const char *key;
    };
    // The product-cloud rows are checked against the real client in its own test file.
    const auto localModelHost = std::make_shared<LocalLLMHostClient>();
    const auto puterAppTokens = std::make_shared<PuterAppTokenCache>();
    const QString eden = EnvironmentConfig::edenAiDefaultOrigin();
    const Case cases[] = {
        {" OpenRouter ", " https://or.example/api/ ", "OpenRouterChatService", "openrouter",
         "https://or.example/api/v1", "k"},
        {"openrouter", "https://YOUR-DOMAIN/api", "OpenRouterChatService", "openrouter", "https://YOUR-DOMAIN/api/v1", "k"},
        {"EDEN_AI", "", "EdenAIChatService", "edenai", eden + "/v3/llm", "k"},
        {"edenai", "https://eden.example/v2/llm//", "EdenAIChatService", "edenai", "https://eden.example/v3/llm", "k"},
        {"puter", " https://puter.example ", "PuterChatService", "puter", " https://puter.example ", "k"},
        {"anthropic", "https://a.example/", "AnthropicChatService", "anthropic", "https://a.example/", "k"},
        {"local_llm", "https://ignored.example", "LocalLLMChatService", "local_llm", "", ""},
        {"openclaw", " ws://gw.example ", "OpenClawChatService", "openclaw", "ws://gw.example", "k"},
        {" Groq ", " https://api.groq.example ", "LangChainChatService", "groq", "https://api.groq.example", "k"},
        {"custom_api", "https://YOUR-DOMAIN/v1", "LangChainChatService", "custom_api", "https://YOUR-DOMAIN/v1", "k"},
        {"", "", "LangChainChatService", "", "", "k"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " / " + c.baseUrl);
        ChatServiceOptions options;
        options.apiKey = QStringLiteral("k");
        options.baseUrl = QString::fromUtf8(c.baseUrl);
        options.model = QStringLiteral("m-1");
        options.provider = QString::fromUtf8(c.provider);
        options.localModelHost = localModelHost;
        options.puterAppTokens = puterAppTokens;
        auto service = createChatService(options);
        const auto [client, provider] = routedTo(*service);
        EXPECT_EQ(client, QString::fromUtf8(c.client));
        // An empty id means that the client keeps none, so the expected id of such a row is not
        // compared.
        if (!provider.isEmpty()) {
            EXPECT_EQ(provider, QString::fromUtf8(c.providerId));
        }
        EXPECT_EQ(service->baseUrl(), c.base);
        EXPECT_EQ(service->apiKey(), QString::fromUtf8(c.key));
        EXPECT_EQ(service->model(), QStringLiteral("m-1"));
    }
}

TEST(CreateChatService, PollinationsIsRefused)
{
    ChatServiceOptions options;
    // The leading space and the capital letter show that the id is normalised before it is
    // refused.
    options.provider = QStringLiteral(" Pollinations");
    try {
        createChatService(options);
        // FAIL leaves the test at once. An exception of another type is not caught below, and
        // GoogleTest reports it as a failure.
        FAIL() << "no failure";
    } catch (const UnsupportedError &e) {
        EXPECT_STREQ(e.what(), "Unsupported operation: Pollinations provider is disabled");
    }
}

TEST(CreateChatService, LogsTheRequestButNeverTheKey)
{
    // Must exist before the first createChatService call, as the expected list begins with that
    // call's opening line.
    LogCapture log;
    ChatServiceOptions options;
    options.apiKey = QStringLiteral("sk-live-SECRET-123");
    options.baseUrl = QStringLiteral("");
    options.model = QStringLiteral("gpt-x");
    options.provider = QStringLiteral("VovovUZ");
    options.originalProvider = QStringLiteral("openai");
    options.webSearchEnabled = true;
    createChatService(options);
    options.provider = QStringLiteral("groq");
    // An empty original provider is logged as "null", not as an empty text.
    options.originalProvider.reset();
    createChatService(options);

    const QString proxy = EnvironmentConfig::llmProxyUrl();
    // The whole log in exact order, so adding, dropping or moving a line on either path breaks
    // this test. The empty address is replaced by the proxy's only in the first call, and web
    // search, though still on, is logged only there. Of the key, just its existence appears.
    EXPECT_EQ(log.lines(), (QStringList{
                               "[createChatService] ========== CREATE SERVICE START ==========",
                               "[createChatService] Provider: vovovuz",
                               "[createChatService] BaseUrl: " + proxy,
                               "[createChatService] Model: gpt-x",
                               "[createChatService] API Key exists: true",
                               "[createChatService] Original Provider: openai",
                               "[createChatService] Web search enabled: true",
                               "[createChatService] Using VovovUZChatService for provider vovovuz",
                               "[createChatService] ========== CREATE SERVICE START ==========",
                               "[createChatService] Provider: groq",
                               "[createChatService] BaseUrl: ",
                               "[createChatService] Model: gpt-x",
                               "[createChatService] API Key exists: true",
                               "[createChatService] Original Provider: null",
                               "[createChatService] Using LangChainChatService for groq",
                               "[LangChainChatService] ========== CONSTRUCTOR START ==========",
                               "[LangChainChatService] Constructor called for provider: groq",
                               "[LangChainChatService] baseUrl: ",
                               "[LangChainChatService] model: gpt-x",
                               "[LangChainChatService] apiKey exists: true",
                               "[LangChainChatService] Constructor completed successfully",
                               "[createChatService] LangChainChatService created successfully",
                           }));
    EXPECT_FALSE(log.joined().contains(QLatin1String("SECRET")));
}

// The gateway's key test needs the device identity: the gateways page has it, not this client.
TEST(CreateChatService, OpenClawClientPointsToTheGatewaysPage)
{
    ChatServiceOptions options;
    options.provider = QStringLiteral("openclaw");
    options.baseUrl = QStringLiteral("http://gw.example");
    auto service = createChatService(options);
    // The reason comes back as a value, not as an exception, so the caller can show it directly.
    EXPECT_EQ(await(service->testConnection()), QStringLiteral("OpenClaw device identity not configured."));
    EXPECT_EQ(await(service->getAccountBalance()), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Eden AI addresses

TEST(EdenAIUrls, Normalisation)
{
    const QString origin = EnvironmentConfig::edenAiDefaultOrigin();
    struct Case {
        QString base;
        QString expected;
    };
    // A path part made of "v" and digits is cut off with everything after it, then "/v3/llm" is
    // added: "/proxy/v12/x/y" becomes "/proxy/v3/llm". "version" is no such part and stays. When
    // nothing is left in front, as with "/v2", the default origin steps in.
    const Case cases[] = {
        {"", origin + "/v3/llm"},
        {"   ", origin + "/v3/llm"},
        {"https://eden.example/v2/llm//", "https://eden.example/v3/llm"},
        {"https://eden.example/v3/llm", "https://eden.example/v3/llm"},
        {" https://eden.example/ ", "https://eden.example/v3/llm"},
        {"https://eden.example/v1", "https://eden.example/v3/llm"},
        {"https://eden.example/proxy/v12/x/y", "https://eden.example/proxy/v3/llm"},
        {"https://eden.example/version", "https://eden.example/version/v3/llm"},
        {"/v2", origin + "/v3/llm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base.toStdString());
        EXPECT_EQ(normalizeEdenAILlmBaseUrl(c.base), c.expected);
        // Normalising twice must change nothing more, so an address that was already normalised
        // can be passed in again.
        EXPECT_EQ(normalizeEdenAILlmBaseUrl(normalizeEdenAILlmBaseUrl(c.base)), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Wording of a failed answer

TEST(FormatStreamingErrorMessage, Table)
{
    const QString noOutput =
        QStringLiteral(".\n\nThe model produced only internal reasoning tokens and no user-visible text. This can "
                       "happen when the reasoning budget consumes the entire output limit. Try lowering the reasoning "
                       "effort or increasing the output length.");
    const QString long250 = QString(250, QLatin1Char('a'));
    struct Case {
        QString text;
        QString model;
        QString provider;
        QString expected;
    };
    // "Exception: " is removed first and "HttpException: " second, each at most once, so the
    // reverse order keeps its inner "Exception: ". Of several lines only the first is shown,
    // unless the text is exactly the web-page message. 200 characters stay whole and 250 are cut
    // to 200 plus dots. An emoji takes two units in a QString, so after 199 letters the cut falls
    // before it instead of splitting it.
    const Case cases[] = {
        {"Exception: Exception: All streaming chunks were empty", "gpt-5", "openai",
         "**No visible output received** for openai / gpt-5" + noOutput},
        {"All streaming chunks were empty", "gpt-5", "", "**No visible output received** for provider / gpt-5" + noOutput},
        {"All streaming chunks were empty", "", "groq", "**No visible output received** for groq" + noOutput},
        {"All streaming chunks were empty", "", "", "**No visible output received**" + noOutput},
        {"  HttpException: Zolvi AI streaming failed: x  ", "m", "p", "**Error**\n\nZolvi AI streaming failed: x"},
        {"Exception: HttpException: boom", "m", "p", "**Error**\n\nboom"},
        {"HttpException: Exception: boom", "m", "p", "**Error**\n\nException: boom"},
        {"Exception: Exception: twice", "m", "p", "**Error**\n\nException: twice"},
        {"Unsupported operation: Pollinations provider is disabled", "", "",
         "**Error**\n\nUnsupported operation: Pollinations provider is disabled"},
        {"Exception: first line\nsecond line", "m", "p", "**Error**\n\nfirst line"},
        // The web-page failure keeps its numbered hints: each says what to check.
        {"Exception: " + htmlErrorPageMessage(), "m", "p", "**Error**\n\n" + htmlErrorPageMessage()},
        {"Exception: " + htmlErrorPageMessage() + "\n4. more", "m", "p",
         "**Error**\n\nAPI returned an HTML error page instead of JSON. Please check:"},
        {"Exception: " + long250, "m", "p", "**Error**\n\n" + long250.left(200) + "..."},
        {"Exception: " + QString(200, QLatin1Char('b')), "m", "p", "**Error**\n\n" + QString(200, QLatin1Char('b'))},
        {QString(199, QLatin1Char('c')) + QStringLiteral("\U0001F600tail"), "m", "p",
         "**Error**\n\n" + QString(199, QLatin1Char('c')) + "..."},
        {"", "m", "p", "**Error**\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.left(60).toStdString());
        EXPECT_EQ(_formatStreamingErrorMessage(c.text, c.model, c.provider), c.expected);
    }
}

} // namespace
