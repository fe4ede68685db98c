#include "services/chat/chat_client_test_support.h"
#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include "services/chat/chat_service_factory.h"
#include "services/chat/langchain_chat_service.h"
#include "services/chat/openai_chat_model.h"
#include "services/wire/openai_chunk_decoder.h"
#include "utils/exceptions.h"

#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("sk-test-SECRETKEY-0123456789");

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

// ---------------------------------------------------------------------------------------------
// Chunks as the Chat Completions API streams them.

QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
    for (char c : text) {
        if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

QByteArray chunkWith(const QByteArray &choiceBody, const QByteArray &usage = "null")
{
    return R"(data: {"id":"chatcmpl-7","object":"chat.completion.chunk","created":1700000000,"model":"gpt-4o-mini",)"
           R"("system_fingerprint":"fp_44709d6fcb","choices":[)"
        + choiceBody + R"(],"usage":)" + usage + "}";
}

QByteArray roleChunk()
{
    return chunkWith(R"({"index":0,"delta":{"role":"assistant","content":"","refusal":null},"logprobs":null,"finish_reason":null})");
}

QByteArray textChunk(const QByteArray &text)
{
    return chunkWith(R"({"index":0,"delta":{"content":")" + escaped(text)
                     + R"("},"logprobs":null,"finish_reason":null})");
}

// A delta written with JSON escapes that the decoder must undo.
QByteArray rawTextChunk(const QByteArray &jsonString)
{
    return chunkWith(R"({"index":0,"delta":{"content":)" + jsonString + R"(},"logprobs":null,"finish_reason":null})");
}

QByteArray finishChunk(const QByteArray &reason = "stop")
{
    return chunkWith(R"({"index":0,"delta":{},"logprobs":null,"finish_reason":")" + reason + R"("})");
}

QByteArray usageChunk(const QByteArray &usage)
{
    return R"(data: {"id":"chatcmpl-7","object":"chat.completion.chunk","created":1700000000,"model":"gpt-4o-mini",)"
           R"("system_fingerprint":"fp_44709d6fcb","choices":[],"usage":)"
        + usage + "}";
}

const QByteArray kDone = "data: [DONE]";
const QByteArray kUsage = R"({"prompt_tokens":12,"completion_tokens":28,"total_tokens":40,)"
                          R"("prompt_tokens_details":{"cached_tokens":0},"completion_tokens_details":{"reasoning_tokens":0}})";

QList<QByteArray> helloStream()
{
    return {roleChunk(),
            textChunk("Hel"),
            ": OPENROUTER PROCESSING",
            textChunk("lo \"w\xC3\xB6rld\"\n"),
            rawTextChunk(R"("\u00e9\ud83d\ude00 \\ \/ \t")"),
            textChunk("\xF0\x9F\x98\x80!"),
            finishChunk(),
            usageChunk(kUsage),
            kDone};
}
const QStringList kHelloChunks = {"Hel", "lo \"w\u00f6rld\"\n", "\u00e9\U0001F600 \\ / \t", "\U0001F600!"};

using Outcome = StreamOutcome;

ChatStreamRequest helloRequest()
{
    ChatStreamRequest request;
    request.maxTokens = 800;
    request.messages = {{QStringLiteral("system"), QStringLiteral("Be brief.")},
                        {QStringLiteral("user"), QStringLiteral("Say h\u00e9llo \"now\"")}};
    return request;
}

const QByteArray kHelloMessages = R"("messages":[{"role":"system","content":"Be brief."},)"
                                  R"({"role":"user","content":"Say héllo \"now\""}])";

// Keeps every chat model it builds, so a test can see that the request closed it.
class ObservedService : public LangChainChatService {
public:
    using LangChainChatService::LangChainChatService;
    std::vector<std::shared_ptr<ChatModel>> models;

protected:
    std::shared_ptr<ChatModel> _createLangChainModel() override
    {
        auto model = LangChainChatService::_createLangChainModel();
        models.push_back(model);
        return model;
    }
};

class OpenAICompatibleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        origin = server.baseUrl().toString();
        openAiDefault = std::make_unique<ScopedEnv>("ZOLVI_OPENAI_BASE_URL", (origin + "/default-openai/v1").toUtf8());
    }

    void TearDown() override
    {
        // Whatever happened in the test, the key never reached the log.
        EXPECT_FALSE(log.joined().contains(kKey)) << log.joined().toStdString();
    }

    std::shared_ptr<ObservedService> makeService(const QString &provider, const QString &base,
                                                 const QString &model = QStringLiteral("gpt-4o-mini"))
    {
        auto service = std::make_shared<ObservedService>(kKey, base, model, provider);
        service->setStreamTimeouts(HttpTimeouts{2s, 2s, std::nullopt});
        return service;
    }

    Outcome run(std::shared_ptr<ChatService> service, ChatStreamRequest request = helloRequest(),
                FirstChunkHook onFirstChunk = {})
    {
        return await(recordStream(std::move(service), std::move(request), std::move(onFirstChunk)));
    }

    // Lines logged since `from` (an earlier size of log.lines()) that contain `fragment`.
    bool loggedSince(qsizetype from, const QString &fragment) const
    {
        const QStringList &all = log.lines();
        for (qsizetype i = from; i < all.size(); ++i)
            if (all[i].contains(fragment))
                return true;
        return false;
    }

    LogCapture log;
    LoopbackHttpServer server;
    QString origin;
    std::unique_ptr<ScopedEnv> openAiDefault;
};

QString failureOf(const Outcome &out)
{
    return out.failure.value_or(QStringLiteral("<no failure; result %1>")
                                    .arg(out.result ? toString(out.result->finishReason()) : QStringLiteral("none")));
}

// ---------------------------------------------------------------------------------------------
// The happy path

TEST_F(OpenAICompatibleTest, DrippedStreamArrivesWholeWithUsageAndTheExactRequest)
{
    struct Split {
        qsizetype chunkSize;
        std::chrono::milliseconds pause;
    };
    const Split splits[] = {{0, 0ms}, {1, 0ms}, {3, 1ms}, {7, 0ms}, {61, 1ms}};
    for (const Split &split : splits) {
        SCOPED_TRACE(split.chunkSize);
        server.enqueue(ScriptedResponse::sse(helloStream(), split.chunkSize, split.pause));
        auto service = makeService(QStringLiteral("openai"), origin + "/v1");
        const Outcome out = run(service);

        ASSERT_FALSE(out.failure) << out.failure->toStdString();
        EXPECT_EQ(out.result, StreamResult(StreamFinishReason::unknown));
        EXPECT_EQ(out.chunks, kHelloChunks);
        ASSERT_EQ(out.usageReports.size(), 1);
        EXPECT_EQ(out.usageReports.first(), (UsageReport{12, 28, 40, std::nullopt}));
        EXPECT_FALSE(service->hasChatModel());
        EXPECT_FALSE(service->hasStreamSubscription());
        EXPECT_FALSE(service->isRequestRunning());
        ASSERT_EQ(service->models.size(), 1u);
        EXPECT_TRUE(service->models.front()->isClosed());

        const RecordedRequest sent = server.lastRequest();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/v1/chat/completions");
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
        EXPECT_EQ(sent.header("Accept"), "text/event-stream");
        EXPECT_EQ(sent.header("Authorization"), "Bearer " + kKey.toUtf8());
        EXPECT_EQ(sent.body, R"({"model":"gpt-4o-mini",)" + kHelloMessages
                                 + R"(,"max_completion_tokens":800,"stream":true,"stream_options":{"include_usage":true}})");
    }
}

TEST_F(OpenAICompatibleTest, ManyChunksInOneLargeReadArriveInOrder)
{
    // About 120 KB in one piece: events cross every boundary the client cuts large reads at.
    QList<QByteArray> events = {roleChunk()};
    QStringList expected;
    for (int i = 0; i < 600; ++i) {
        const QByteArray text = QByteArray::number(i) + (i % 3 == 0 ? " \xC3\xA9" : i % 3 == 1 ? " \xF0\x9F\x98\x80" : " ;");
        events.append(textChunk(text));
        expected.append(QString::fromUtf8(text));
    }
    events.append({finishChunk(), usageChunk(kUsage), kDone});
    server.enqueue(ScriptedResponse::text(200, ScriptedResponse::sse(events).body(), "text/event-stream"));
    const Outcome out = run(makeService(QStringLiteral("openai"), origin + "/v1"));
    ASSERT_FALSE(out.failure) << out.failure->toStdString();
    EXPECT_EQ(out.chunks, expected);
    EXPECT_EQ(out.usageReports.size(), 1);
}

TEST_F(OpenAICompatibleTest, BaseAddressRulesPerProvider)
{
    struct Case {
        const char *provider;
        QString base;
        QByteArray target;
        bool genericLogLine;
    };
    const Case cases[] = {
        {"groq", origin, "/openai/v1/chat/completions", false},
        {"groq", origin + "/openai/", "/openai/v1/chat/completions", false},
        {"groq", origin + "/openai/v1", "/openai/v1/chat/completions", false},
        {"groq", "", "/default-openai/v1/chat/completions", false},
        {"openai", origin + "/", "/v1/chat/completions", false},
        {"openai", "", "/default-openai/v1/chat/completions", false},
        {"openai", origin + "/v1/", "/v1/chat/completions", false},
        {"mistral", origin + "/v1beta", "/v1beta/chat/completions", false},
        {"mistral", origin + "/api", "/api/v1/chat/completions", true},
        {"deepinfra", origin + "/v1/openai", "/v1/openai/chat/completions", false},
        {"custom_api", origin + "/llm", "/llm/v1/chat/completions", false},
        {"xai", origin, "/v1/chat/completions", false},
        {"edenai", origin + "/v2/llm//", "/v3/llm/chat/completions", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.base.toStdString());
        server.enqueue(ScriptedResponse::sse({textChunk("ok"), finishChunk(), kDone}));
        const qsizetype from = log.lines().size();
        const Outcome out = run(makeService(QString::fromUtf8(c.provider), c.base));
        ASSERT_FALSE(out.failure) << out.failure->toStdString();
        EXPECT_EQ(server.lastRequest().target, c.target);
        EXPECT_EQ(loggedSince(from, QStringLiteral(
                      "[LangChainChatService] Adding /v1 to baseUrl for generic OpenAI-compatible provider")),
                  c.genericLogLine);
    }
}

TEST_F(OpenAICompatibleTest, FactoryBuildsTheClientsThatStream)
{
    server.route("POST", "/v3/llm/chat/completions", ScriptedResponse::sse({textChunk("eden"), finishChunk(), kDone}));
    server.route("POST", "/openai/v1/chat/completions", ScriptedResponse::sse({textChunk("groq"), finishChunk(), kDone}));
    struct Case {
        const char *provider;
        QString base;
        QString text;
    };
    const Case cases[] = {{"EDEN_AI", origin + "/v2", "eden"}, {" Groq ", " " + origin + " ", "groq"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.provider);
        ChatServiceOptions options;
        options.apiKey = kKey;
        options.baseUrl = c.base;
        options.model = QStringLiteral("m");
        options.provider = QString::fromUtf8(c.provider);
        const Outcome out = run(createChatService(options));
        EXPECT_EQ(out.chunks, QStringList{c.text}) << failureOf(out).toStdString();
    }
}

TEST_F(OpenAICompatibleTest, OutputLimitAndReasoningEffortOnTheWire)
{
    struct Case {
        const char *provider;
        const char *model;
        std::optional<int> maxTokens;
        std::optional<QString> effort;
        QByteArray options; // what follows "messages" in the body
        bool forcedLogLine;
    };
    const QByteArray tail = R"("stream":true,"stream_options":{"include_usage":true}})";
    const Case cases[] = {
        {"openai", "gpt-4o", 800, QStringLiteral(" XHIGH"), R"("max_completion_tokens":800,"reasoning_effort":"high",)", false},
        {"openai", "gpt-4o", std::nullopt, QStringLiteral("none"), "", false},
        {"openai", "o3", std::nullopt, QStringLiteral("minimal"), R"("reasoning_effort":"minimal",)", false},
        {"openai", "o3", std::nullopt, QStringLiteral("Low"), R"("reasoning_effort":"low",)", false},
        {"openai", "o3", std::nullopt, QStringLiteral("medium"), R"("reasoning_effort":"medium",)", false},
        {"openai", "o3", 100, QStringLiteral("turbo"), R"("max_completion_tokens":100,)", false},
        {"openai", "GPT-5-Mini", 800, std::nullopt, R"("max_completion_tokens":800,"reasoning_effort":"minimal",)", true},
        {"openai", " gpt-5", 800, QStringLiteral("  "), R"("max_completion_tokens":800,"reasoning_effort":"minimal",)", true},
        {"openai", "gpt-5", std::nullopt, std::nullopt, "", false},
        {"openai", "gpt-5", 800, QStringLiteral("none"), R"("max_completion_tokens":800,)", false},
        {"openai", "gpt-5", 800, QStringLiteral("high"), R"("max_completion_tokens":800,"reasoning_effort":"high",)", false},
        {" OpenAI ", "gpt-5", 800, std::nullopt, R"("max_completion_tokens":800,"reasoning_effort":"minimal",)", true},
        {"groq", "gpt-5", 800, std::nullopt, R"("max_completion_tokens":800,)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.model + " " + c.effort.value_or("<absent>").toStdString());
        server.enqueue(ScriptedResponse::sse({textChunk("ok"), finishChunk(), kDone}));
        ChatStreamRequest request = helloRequest();
        request.maxTokens = c.maxTokens;
        request.reasoningEffort = c.effort;
        const qsizetype from = log.lines().size();
        const Outcome out = run(makeService(QString::fromUtf8(c.provider), origin + "/v1", QString::fromUtf8(c.model)),
                                std::move(request));
        ASSERT_FALSE(out.failure) << out.failure->toStdString();
        EXPECT_EQ(server.lastRequest().body,
                  R"({"model":")" + QByteArray(c.model) + R"(",)" + kHelloMessages + "," + c.options + tail);
        EXPECT_EQ(loggedSince(from, QStringLiteral("[LangChainChatService] Forcing reasoning_effort=minimal for openai/")
                                 + QString::fromUtf8(c.model) + QStringLiteral(" to avoid empty streaming content.")),
                  c.forcedLogLine);
    }
}

TEST_F(OpenAICompatibleTest, MessagesKeepTheirOrderAndMapTheirRoles)
{
    server.enqueue(ScriptedResponse::sse({textChunk("ok"), finishChunk(), kDone}));
    ChatStreamRequest request;
    request.messages = {{QStringLiteral("system"), QStringLiteral("s")}, {QStringLiteral("user"), QStringLiteral("u")},
                        {QStringLiteral("assistant"), QStringLiteral("a")}, {QStringLiteral("ai"), QStringLiteral("b")},
                        {QStringLiteral("Assistant"), QStringLiteral("c")}, {QStringLiteral("tool"), QStringLiteral("d")},
                        {QString(), QString()}};
    const Outcome out = run(makeService(QStringLiteral("openai"), origin + "/v1"), std::move(request));
    ASSERT_FALSE(out.failure) << out.failure->toStdString();
    EXPECT_EQ(server.lastRequest().body,
              R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":"s"},{"role":"user","content":"u"},)"
              R"({"role":"assistant","content":"a"},{"role":"assistant","content":"b"},{"role":"user","content":"c"},)"
              R"({"role":"user","content":"d"},{"role":"user","content":""}],)"
              R"("stream":true,"stream_options":{"include_usage":true}})");

    server.enqueue(ScriptedResponse::sse({textChunk("ok"), finishChunk(), kDone}));
    const qsizetype from = log.lines().size();
    ChatStreamRequest empty;
    EXPECT_FALSE(run(makeService(QStringLiteral("openai"), origin + "/v1"), std::move(empty)).failure);
    EXPECT_TRUE(server.lastRequest().body.startsWith(R"({"model":"gpt-4o-mini","messages":[],)"));
    EXPECT_TRUE(loggedSince(from, QStringLiteral("[LangChainChatService] WARNING: No messages or prompt provided!")));
}

// ---------------------------------------------------------------------------------------------
// Usage

TEST_F(OpenAICompatibleTest, UsageFromTheLastChunk)
{
    struct Case {
        const char *name;
        QByteArray usage;
        std::optional<UsageReport> expected;
    };
    const Case cases[] = {
        {"prompt and total only", R"({"prompt_tokens":12,"total_tokens":40})", UsageReport{12, 28, 40, std::nullopt}},
        {"completion is taken from the total", R"({"prompt_tokens":12,"completion_tokens":5,"total_tokens":40})",
         UsageReport{12, 28, 40, std::nullopt}},
        {"fractions and decimal text", R"({"prompt_tokens":12.9,"total_tokens":"40"})", UsageReport{12, 28, 40, std::nullopt}},
        {"unreadable prompt", R"({"prompt_tokens":"twelve","total_tokens":40})",
         UsageReport{std::nullopt, std::nullopt, 40, std::nullopt}},
        {"completion alone is not read", R"({"completion_tokens":5})", std::nullopt},
        {"empty record", R"({})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(ScriptedResponse::sse({textChunk("Hi"), finishChunk(), usageChunk(c.usage), kDone}, 5));
        const Outcome out = run(makeService(QStringLiteral("openai"), origin + "/v1"));
        ASSERT_FALSE(out.failure) << out.failure->toStdString();
        EXPECT_EQ(out.chunks, QStringList{"Hi"}); // the usage chunk is not a non-empty chunk
        if (c.expected) {
            ASSERT_EQ(out.usageReports.size(), 1);
            EXPECT_EQ(out.usageReports.first(), *c.expected);
        } else {
            EXPECT_TRUE(out.usageReports.isEmpty());
        }
    }
}

TEST_F(OpenAICompatibleTest, FailingCallbacksDoNotEndTheStream)
{
    server.enqueue(ScriptedResponse::sse(helloStream(), 9));
    ChatStreamRequest request = helloRequest();
    QStringList seen;
    request.onChunk = [&seen](const QString &text) {
        seen.append(text);
        throw std::runtime_error("receiver failed");
    };
    request.onUsage = [](const UsageReport &) { throw std::runtime_error("usage receiver failed"); };
    auto service = makeService(QStringLiteral("openai"), origin + "/v1");
    const StreamResult result = await(service->streamChatCompletion(std::move(request)));
    EXPECT_EQ(result, StreamResult(StreamFinishReason::unknown));
    EXPECT_EQ(seen, kHelloChunks);
}

// ---------------------------------------------------------------------------------------------
// Streams without text, and failures

TEST_F(OpenAICompatibleTest, EmptyStreamsFail)
{
    struct Case {
        const char *name;
        ScriptedResponse response;
        QString failure;
    };
    const Case cases[] = {
        {"only empty chunks", ScriptedResponse::sse({roleChunk(), finishChunk("length"), usageChunk(kUsage), kDone}, 4),
         "Exception: Exception: All streaming chunks were empty"},
        {"only the end marker", ScriptedResponse::sse({kDone}), "Exception: Exception: Streaming produced no chunks"},
        {"an empty body", ScriptedResponse::sse({}), "Exception: Exception: Streaming produced no chunks"},
        {"keep-alives only", ScriptedResponse::sse({": ping", ": ping"}),
         "Exception: Exception: Streaming produced no chunks"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        auto service = makeService(QStringLiteral("openai"), origin + "/v1");
        const Outcome out = run(service);
        EXPECT_EQ(failureOf(out), c.failure);
        EXPECT_TRUE(out.chunks.isEmpty());
        EXPECT_FALSE(service->hasChatModel());
        EXPECT_FALSE(service->hasStreamSubscription());
        EXPECT_FALSE(service->isRequestRunning());
    }
}

TEST_F(OpenAICompatibleTest, FailuresReachTheCallerInWords)
{
    const QByteArray page = "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
                            "<body><center><h1>502 Bad Gateway</h1></center></body></html>";
    const QByteArray openAiKeyError =
        R"({"error":{"message":"Incorrect API key provided: sk-test-*****6789. You can find your API key at )"
        R"(https://platform.openai.com/account/api-keys.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})";
    const QByteArray echoedKey = R"({"error":{"message":"key )" + kKey.toUtf8() + R"( is not valid"}})";
    const QByteArray payment =
        "Payment required - Your API credits or quota may be exhausted. Check your account billing/credits.";
    const QByteArray helloAndCut = textChunk("Hel") + "\n\n" + textChunk("lo").left(40);
    const qint64 cutInSecondText = roleChunk().size() + 2 + textChunk("Hel").size() + 2 + 30;
    const QString htmlMessage =
        "Exception: API returned an HTML error page instead of JSON. Please check:\n1. Your API key is valid and "
        "correct\n2. The API endpoint URL is correct\n3. The selected model is available with your API key";

    struct Case {
        const char *name;
        const char *provider;
        ScriptedResponse response;
        QString failure;
        QStringList chunks;
    };
    const Case cases[] = {
        {"401 with the provider's message", "openai", ScriptedResponse::json(401, openAiKeyError),
         "Exception: Incorrect API key provided: sk-test-*****6789. You can find your API key at "
         "https://platform.openai.com/account/api-keys.",
         {}},
        {"401 without a message", "openai", ScriptedResponse::json(401, "{}"),
         "Exception: Authentication failed - Invalid or missing API key.", {}},
        {"402 at OpenAI", "openai", ScriptedResponse::text(402, ""),
         "Exception: Payment required - Insufficient quota or credits. Check your billing at "
         "https://platform.openai.com/account/billing",
         {}},
        {"402 at DeepInfra", "deepinfra", ScriptedResponse::text(402, "Payment Required"),
         "Exception: Payment required - Account limit reached. Check your usage at https://deepinfra.com/dash", {}},
        {"402 elsewhere", "groq", ScriptedResponse::json(402, R"({"detail":"no credit"})"), "Exception: " + payment, {}},
        {"403", "xai", ScriptedResponse::text(403, ""),
         "Exception: Access forbidden - Your API key may not have permission to access this model or endpoint.", {}},
        {"404 quoting the model", "openai",
         ScriptedResponse::json(404, R"({"error":{"message":"The model \"gpt-9\" does not exist.","code":"model_not_found"}})"),
         "Exception: The model 'gpt-9' does not exist.", {}},
        {"404 without a message", "openai", ScriptedResponse::text(404, "Not Found"),
         "Exception: Model not found or endpoint unavailable.", {}},
        {"426", "custom_api", ScriptedResponse::text(426, "Upgrade Required").withHeader("Upgrade", "HTTP/2.0"),
         "Exception: API error (HTTP 426)", {}},
        {"429 with an error text", "groq", ScriptedResponse::json(429, R"({"error":"Too many requests, slow down"})"),
         "Exception: Too many requests, slow down", {}},
        {"429 without a body", "groq", ScriptedResponse::text(429, ""),
         "Exception: Rate limit exceeded - Please try again later.", {}},
        {"500", "openai", ScriptedResponse::text(500, "oops"),
         "Exception: Server error (HTTP 500) - The API provider is experiencing issues. Please try again later.", {}},
        {"503", "openai", ScriptedResponse::text(503, ""),
         "Exception: Server error (HTTP 503) - The API provider is experiencing issues. Please try again later.", {}},
        {"HTML error page", "openai", ScriptedResponse::text(502, page, "text/html"), htmlMessage, {}},
        {"HTML page with status 200", "custom_api", ScriptedResponse::text(200, page, "text/html; charset=utf-8"),
         htmlMessage, {}},
        {"the key echoed in an error", "custom_api", ScriptedResponse::json(400, echoedKey),
         "Exception: key <redacted> is not valid", {}},
        {"error event inside the stream", "openai",
         ScriptedResponse::sse({textChunk("Hel"), R"(data: {"error":{"message":"Upstream overloaded","code":503}})", kDone}, 11),
         "Exception: Upstream overloaded", {"Hel"}},
        {"error event without a message", "openai",
         ScriptedResponse::sse({textChunk("Hel"), R"(data: {"error":{"code":502}})", kDone}),
         "Exception: Server error (HTTP 502) - The API provider is experiencing issues. Please try again later.", {"Hel"}},
        {"a chunk that is not JSON", "openai", ScriptedResponse::sse({textChunk("Hel"), "data: {\"choices\":[", kDone}),
         "Exception: API returned invalid response format. This usually means:\n1. Wrong API endpoint URL\n2. Invalid "
         "API key\n3. Server is returning an error page\nPlease verify your API configuration.",
         {"Hel"}},
        {"chunked stream cut mid-event", "openai", ScriptedResponse::sse(helloStream(), 13).dropAfter(cutInSecondText),
         "Exception: Connection closed while receiving data", {"Hel"}},
        {"close-delimited stream cut between events", "openai",
         ScriptedResponse::text(200, helloAndCut, "text/event-stream").withTransfer(Transfer::CloseDelimited),
         "Exception: Connection closed while receiving data", {"Hel"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        auto service = makeService(QString::fromUtf8(c.provider), origin + "/v1");
        const Outcome out = run(service);
        EXPECT_EQ(failureOf(out), c.failure);
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_FALSE(service->hasChatModel());
        EXPECT_FALSE(service->hasStreamSubscription());
        EXPECT_FALSE(service->isRequestRunning());
    }
}

TEST_F(OpenAICompatibleTest, NoConnectionAndTimeLimits)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/v1").arg(closed.serverPort());
    closed.close();

    // Two chunks, then silence with the connection open.
    ScriptedResponse silent = ScriptedResponse::sse({textChunk("Hel"), textChunk("lo")});
    silent.chunks.append({QByteArray(": too late\n\n"), 5s});

    struct Case {
        const char *name;
        QString base;
        std::optional<ScriptedResponse> response;
        QString failure;
        QStringList chunks;
    };
    const Case cases[] = {
        {"connection refused", refused, std::nullopt, "Exception: Network error - Cannot connect to server.", {}},
        {"server never answers", origin + "/v1", ScriptedResponse::hanging(),
         "Exception: TimeoutException: No response from the server within 0.3 s", {}},
        {"stream goes silent", origin + "/v1", silent, "Exception: TimeoutException: No data from the server for 0.3 s",
         {"Hel", "lo"}},
        {"server hangs up without answering", origin + "/dropping/v1", std::nullopt,
         "Exception: Connection closed before full header was received", {}},
    };
    // Qt sends a request again once when the connection closes before any answer: every try
    // is dropped here.
    server.route("POST", "/dropping/v1/chat/completions", ScriptedResponse::dropped());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.response)
            server.enqueue(*c.response);
        auto service = makeService(QStringLiteral("openai"), c.base);
        service->setStreamTimeouts(HttpTimeouts{300ms, 300ms, std::nullopt});
        const Outcome out = run(service);
        EXPECT_EQ(failureOf(out), c.failure);
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_FALSE(service->isRequestRunning());
    }
}

// ---------------------------------------------------------------------------------------------
// Stop

TEST_F(OpenAICompatibleTest, StopMidStreamEndsCancelledAndReleasesEverything)
{
    QList<QByteArray> slow = {roleChunk()};
    for (int i = 0; i < 100; ++i)
        slow.append(textChunk("x"));
    slow.append({finishChunk(), kDone});
    server.route("POST", "/v1/chat/completions", ScriptedResponse::sse(slow, 0, 20ms));
    auto service = makeService(QStringLiteral("openai"), origin + "/v1");
    std::weak_ptr<ObservedService> weak = service;
    bool runningRightAfterAbort = false;
    bool modelClosedAtOnce = false;

    // Stop from the event loop, and the caller lets go of the client at once.
    const Outcome out = run(std::move(service), helloRequest(), [&](ChatService &) {
        QTimer::singleShot(0, [&, weak] {
            if (auto s = weak.lock()) {
                s->abort();
                runningRightAfterAbort = s->isRequestRunning();
                modelClosedAtOnce = !s->hasChatModel() && !s->hasStreamSubscription() && s->models.front()->isClosed();
            }
        });
    });

    EXPECT_EQ(out.result, StreamResult::cancelled()) << failureOf(out).toStdString();
    EXPECT_GE(out.chunks.size(), 1);
    EXPECT_LT(out.chunks.size(), 100);
    EXPECT_TRUE(runningRightAfterAbort); // abort() did not wait for the stream to end
    EXPECT_TRUE(modelClosedAtOnce);
    EXPECT_TRUE(server.waitForClientAbort(0));
    EXPECT_TRUE(weak.expired());
}

TEST_F(OpenAICompatibleTest, StopInsideTheChunkCallbackDeliversNothingMore)
{
    // The whole answer arrives in one piece: Stop must also hold back what is already here.
    const QByteArray body = ScriptedResponse::sse(helloStream()).body();
    server.enqueue(ScriptedResponse::text(200, body, "text/event-stream"));
    auto service = makeService(QStringLiteral("openai"), origin + "/v1");
    const Outcome out = run(service, helloRequest(), [](ChatService &s) { s.abort(); });
    EXPECT_EQ(out.result, StreamResult::cancelled());
    EXPECT_EQ(out.chunks, QStringList{"Hel"});
    EXPECT_TRUE(out.usageReports.isEmpty());
    EXPECT_FALSE(service->hasChatModel());
    EXPECT_FALSE(service->isAborted());
    EXPECT_FALSE(service->isRequestRunning());
}

TEST_F(OpenAICompatibleTest, StopBeforeAnyAnswerEndsCancelled)
{
    struct Case {
        const char *name;
        ScriptedResponse response;
    };
    const Case cases[] = {
        {"server never answers", ScriptedResponse::hanging()},
        {"headers came, no text yet", ScriptedResponse::sse({roleChunk(), textChunk("late")}, 0, 2s)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        const int index = server.requestCount();
        auto service = makeService(QStringLiteral("openai"), origin + "/v1");
        QObject context;
        QObject::connect(&server, &LoopbackHttpServer::requestReceived, &context,
                         [service](int) { QTimer::singleShot(50ms, [service] { service->abort(); }); });
        const Outcome out = run(service);
        EXPECT_EQ(out.result, StreamResult::cancelled()) << failureOf(out).toStdString();
        EXPECT_TRUE(out.chunks.isEmpty());
        EXPECT_TRUE(server.waitForClientAbort(index));
        EXPECT_FALSE(service->hasChatModel());
        EXPECT_TRUE(service->models.front()->isClosed());
    }
}

TEST_F(OpenAICompatibleTest, StopWithoutARunningRequestChangesNothing)
{
    server.enqueue(ScriptedResponse::sse(helloStream()));
    auto service = makeService(QStringLiteral("openai"), origin + "/v1");
    service->abort();
    EXPECT_TRUE(service->isAborted());
    EXPECT_FALSE(service->hasChatModel());
    const Outcome out = run(service);
    EXPECT_EQ(out.result, StreamResult(StreamFinishReason::unknown)) << failureOf(out).toStdString();
    EXPECT_EQ(out.chunks, kHelloChunks);
    EXPECT_FALSE(service->isAborted());
}

// ---------------------------------------------------------------------------------------------
// Log lines

TEST_F(OpenAICompatibleTest, LogsTheStreamWithoutKeyOrContent)
{
    server.enqueue(ScriptedResponse::sse(helloStream(), 17));
    const qsizetype from = log.lines().size();
    const Outcome out = run(makeService(QStringLiteral("openai"), origin + "/v1"));
    const QStringList lines = log.lines().mid(from);
    ASSERT_FALSE(out.failure) << out.failure->toStdString();

    const QString p = QStringLiteral("[LangChainChatService] ");
    for (const QString &expected : {
             p + "========== STREAM START ==========",
             p + "Provider: openai",
             p + "Base URL: " + origin + "/v1",
             p + "Model: gpt-4o-mini",
             p + "API key exists: true, length: 28",
             p + "Final baseUrl: " + origin + "/v1",
             p + "Messages: 2",
             p + "First message: role=system, length=9",
             p + "Last message: role=user, length=15",
             p + "WARNING: Chunk 1 extracted to empty string",
             p + "Empty stream chunk 1 (ChatResultChunk)",
             p + "Empty chunk output: assistant message, content length 0, tool calls 0",
             p + "Empty chunk finishReason: stop, streaming: true",
             p + R"(Empty chunk metadata: {"id":"chatcmpl-7","object":"chat.completion.chunk","created":1700000000,)"
                 R"("model":"gpt-4o-mini","system_fingerprint":"fp_44709d6fcb"})",
             p + "Empty chunk usage: prompt=12, response=28, total=40",
             p + "Calculated completionTokens: 28 (total 40 - prompt 12)",
             p + "Usage: prompt=12, completion=28, total=40",
             p + "Streaming completed: 7 total chunks, 4 non-empty",
         }) {
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString();
    }
    for (const QString &secret : {QStringLiteral("SECRETKEY"), QStringLiteral("Be brief"), QStringLiteral("llo"),
                                  QStringLiteral("w\u00f6rld")})
        EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(secret)) << secret.toStdString();
}

TEST_F(OpenAICompatibleTest, ConstructorLogsWithoutTheKey)
{
    const qsizetype from = log.lines().size();
    LangChainChatService service(kKey, QStringLiteral(" https://x.example/ "), QStringLiteral("m"), QStringLiteral("Groq"));
    EXPECT_EQ(service.baseUrl(), QStringLiteral(" https://x.example/ "));
    EXPECT_EQ(service.provider(), QStringLiteral("Groq"));
    EXPECT_EQ(log.lines().mid(from), (QStringList{
                                 "[LangChainChatService] ========== CONSTRUCTOR START ==========",
                                 "[LangChainChatService] Constructor called for provider: Groq",
                                 "[LangChainChatService] baseUrl:  https://x.example/ ",
                                 "[LangChainChatService] model: m",
                                 "[LangChainChatService] apiKey exists: true",
                                 "[LangChainChatService] Constructor completed successfully",
                             }));
}

// ---------------------------------------------------------------------------------------------
// The chunk decoder on its own: shapes that a loopback stream would only repeat.

TEST(OpenAIChunkDecoder, ReadsOnlyWhatItNeeds)
{
    struct Case {
        const char *name;
        QByteArray data;
        QString content;
        QString finishReason;
        int toolCalls;
        std::optional<ChatUsageRecord> usage;
    };
    const Case cases[] = {
        {"content parts", R"({"choices":[{"delta":{"content":[{"type":"text","text":"a"},"b",{"type":"image"},{"text":"c"}]}}]})",
         "abc", "", 0, std::nullopt},
        {"second choice ignored", R"({"choices":[{"delta":{"content":"one"}},{"delta":{"content":"two"}}],"usage":{"total_tokens":3}})",
         "one", "", 0, ChatUsageRecord{std::nullopt, std::nullopt, 3}},
        {"reasoning is not text", R"({"choices":[{"delta":{"reasoning_content":"hmm","content":null}}]})", "", "", 0, std::nullopt},
        {"tool calls counted", R"({"choices":[{"delta":{"tool_calls":[{"index":0},{"index":1}]},"finish_reason":"tool_calls"}]})",
         "", "tool_calls", 2, std::nullopt},
        {"members of other types", R"({"choices":{"delta":1},"usage":[1,2],"error":null})", "", "", 0, std::nullopt},
        {"not an object", R"([1,2,3])", "", "", 0, std::nullopt},
        {"huge counts", R"({"usage":{"prompt_tokens":99999999999,"completion_tokens":-1,"total_tokens":1e3}})", "", "", 0,
         ChatUsageRecord{std::nullopt, -1, 1000}},
    };
    OpenAIChunkDecoder decoder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatResultChunk chunk;
        EXPECT_FALSE(decoder.decode(c.data, chunk));
        EXPECT_EQ(chunk.content, c.content);
        EXPECT_EQ(chunk.finishReason, c.finishReason);
        EXPECT_EQ(chunk.toolCallCount, c.toolCalls);
        EXPECT_EQ(chunk.usage, c.usage);
        EXPECT_EQ(chunk.raw, c.data);
    }

    for (const QByteArray &bad : {QByteArray("{\"choices\":[}"), QByteArray("{} {}"), QByteArray("nul"), QByteArray(""),
                                 QByteArray("{\"a\":\"\xC3\"}"), QByteArray("{\"choices\":[{\"delta\":{\"content\":\"x}}]}")}) {
        SCOPED_TRACE(bad.toStdString());
        ChatResultChunk chunk;
        try {
            decoder.decode(bad, chunk);
            ADD_FAILURE() << "decoded";
        } catch (const FormatException &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("FormatException: Unexpected character")));
        }
    }

    ChatResultChunk chunk;
    const auto error = decoder.decode(R"({"error":{"message":"Overloaded","type":"server_error","code":"529"}})", chunk);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, QStringLiteral("Overloaded"));
    EXPECT_EQ(error->code, 529);
}

// ---------------------------------------------------------------------------------------------
// Error wording

TEST(LangChainErrorMessage, RulesInOrder)
{
    LangChainChatService openai(kKey, QString(), QStringLiteral("gpt-x"), QStringLiteral("openai"));
    LangChainChatService deepinfra(kKey, QString(), QStringLiteral("m"), QStringLiteral("deepinfra"));
    const QString a180 = QString(180, QLatin1Char('a'));
    const QString blanks = QString(200, QLatin1Char('b')) + QStringLiteral(": ") + QString(30, QLatin1Char('c'))
        + QStringLiteral(":   the short phrase   ");
    const QString noColon = QString(240, QLatin1Char('d'));
    const QString html = QStringLiteral("API returned an HTML error page instead of JSON. Please check:\n1. Your API key is "
                                        "valid and correct\n2. The API endpoint URL is correct\n3. The selected model is "
                                        "available with your API key");
    const QString client = QStringLiteral(R"(ClientRequestException({"uri":"https://x/v1","method":"POST",)");
    struct Case {
        const LangChainChatService *service;
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {&openai, a180, a180},
        {&openai, blanks, "the short phrase..."},
        {&openai, noColon, noColon.left(150) + "..."},
        {&openai, "SocketException: <html> Failed host lookup: 'x'", html},
        {&openai, "HttpException: <!DOCTYPE html><p>", html},
        {&openai, "FormatException: Unexpected character (at character 1)",
         "API returned invalid response format. This usually means:\n1. Wrong API endpoint URL\n2. Invalid API key\n"
         "3. Server is returning an error page\nPlease verify your API configuration."},
        {&openai, "FormatException: Unexpected end of input", "FormatException: Unexpected end of input"},
        {&openai, "Exception: Unsuccessful response",
         "Unsuccessful API response. The model \"gpt-x\" may not be compatible with provider \"openai\"."},
        {&openai, "Exception: unsuccessful response\nstatus\n400", 
         "Unsuccessful API response. The model \"gpt-x\" may not be compatible with provider \"openai\"."},
        {&openai, "Unsuccessful response, status code 400",
         "Bad request - The model \"gpt-x\" may not be available or the request format is incorrect for this provider."},
        {&openai, "Unsuccessful response (status: 404)",
         "Model not found - The model \"gpt-x\" may not exist for provider \"openai\"."},
        {&openai, "Unsuccessful response status=500",
         "Server error - The API provider is experiencing issues. Try again later or use a different model."},
        {&openai, "Unsuccessful response status 418", "API error (HTTP 418) - The request was unsuccessful."},
        {&openai, client + R"("code":429,"message":null,"body":""}))", "Rate limit exceeded - Please try again later."},
        {&openai, client + R"("code":402,"message":null,"body":""}))",
         "Payment required - Insufficient quota or credits. Check your billing at https://platform.openai.com/account/billing"},
        {&deepinfra, client + R"("code":402,"message":null,"body":""}))",
         "Payment required - Account limit reached. Check your usage at https://deepinfra.com/dash"},
        {&openai, client + R"("code":504,"message":null,"body":""}))",
         "Server error (HTTP 504) - The API provider is experiencing issues. Please try again later."},
        {&openai, client + R"("code":409,"message":null,"body":""}))", "API error (HTTP 409)"},
        {&openai, client + R"("code":400,"message": "Bad things","body":""}))", "Bad things"},
        {&openai, client + R"("code":400,"message":null,"error": "Worse things"}))", "Worse things"},
        {&openai, "SocketException: Failed host lookup: 'api.example.org' (OS Error: x)",
         "Cannot connect to api.example.org - Check your internet connection or API endpoint."},
        {&openai, "SocketException: Failed host lookup", "Network error - Cannot resolve hostname."},
        {&openai, "SocketException: Connection refused", "Network error - Cannot connect to server."},
        {&openai, "HttpException: Connection closed while receiving data", "Connection closed while receiving data"},
        {&openai, "Exception: HttpException: x", "Exception: x"},
        {&openai, "Exception: All streaming chunks were empty", "Exception: All streaming chunks were empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.left(80).toStdString());
        EXPECT_EQ(c.service->_extractErrorMessage(c.text), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Balance

TEST_F(OpenAICompatibleTest, BalanceFromCreditGrants)
{
    struct Case {
        const char *name;
        const char *provider;
        std::optional<ScriptedResponse> response;
        std::optional<double> expected;
        bool failureLogged;
    };
    const Case cases[] = {
        {"no balance for other providers", "groq", std::nullopt, std::nullopt, false},
        {"no balance for xAI", "xai", std::nullopt, std::nullopt, false},
        {"grants not a list", "openai",
         ScriptedResponse::json(200, R"({"object":"credit_summary","grants":{"x":1}})"), std::nullopt, true},
        {"sum of grants", "openai",
         ScriptedResponse::json(200, R"({"object":"credit_summary","grants":[{"grant_amount":10,"used_amount":2.5},)"
                                     R"({"grant_amount":5}]})"),
         12.5, false},
        {"overdrawn", "openai", ScriptedResponse::json(200, R"({"grants":[{"grant_amount":1,"used_amount":3}]})"), -2.0, false},
        {"empty grant list", "openai", ScriptedResponse::json(200, R"({"grants":[]})"), std::nullopt, false},
        {"no grant list", "openai", ScriptedResponse::json(200, R"({"total_granted":10})"), std::nullopt, false},
        {"not allowed", "openai", ScriptedResponse::json(401, R"({"error":{"message":"no"}})"), std::nullopt, false},
        {"not JSON", "openai", ScriptedResponse::text(200, "<html>"), std::nullopt, true},
        {"amount as text", "openai", ScriptedResponse::json(200, R"({"grants":[{"grant_amount":"10"}]})"), std::nullopt, true},
        {"a list, not an object", "openai", ScriptedResponse::json(200, R"([1])"), std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server.requestCount();
        if (c.response)
            server.enqueue(*c.response);
        const qsizetype from = log.lines().size();
        auto service = makeService(QString::fromUtf8(c.provider), QStringLiteral("https://ignored.invalid/v1"));
        EXPECT_EQ(await(service->getAccountBalance()), c.expected);
        EXPECT_EQ(server.requestCount(), before + (c.response ? 1 : 0));
        EXPECT_EQ(loggedSince(from, QStringLiteral("[openai] Failed to get balance: ")), c.failureLogged)
            << log.joined().toStdString();
        if (c.response) {
            const RecordedRequest sent = server.lastRequest();
            EXPECT_EQ(sent.method, "GET");
            EXPECT_EQ(sent.target, "/dashboard/billing/credit_grants");
            EXPECT_EQ(sent.header("Authorization"), "Bearer " + kKey.toUtf8());
            EXPECT_EQ(sent.header("Content-Type"), "application/json");
        }
    }

    server.enqueue(ScriptedResponse::hanging());
    const qsizetype from = log.lines().size();
    auto service = makeService(QStringLiteral("openai"), QString());
    service->setAccountCheckTimeout(200ms);
    EXPECT_EQ(await(service->getAccountBalance()), std::nullopt);
    EXPECT_TRUE(loggedSince(
        from, QStringLiteral("[openai] Failed to get balance: TimeoutException: The request did not complete within 0.2 s")))
        << log.joined().toStdString();
}

// ---------------------------------------------------------------------------------------------
// Key test

TEST_F(OpenAICompatibleTest, KeyTestAsksForTheModelList)
{
    const QByteArray encodedKey = QUrl::toPercentEncoding(kKey);
    struct Case {
        const char *provider;
        QString base;
        ScriptedResponse response;
        QByteArray target;
        bool bearer;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"openai", origin + "/", ScriptedResponse::json(200, R"({"data":[]})"), "/v1/models", true, std::nullopt},
        {"openai", origin + "/v1/models", ScriptedResponse::json(200, "{}"), "/v1/models", true, std::nullopt},
        {"groq", origin + "//", ScriptedResponse::json(204, ""), "/v1/models", true, std::nullopt},
        {"groq", origin + "/openai/v1", ScriptedResponse::json(200, "{}"), "/openai/v1/models", true, std::nullopt},
        {"custom_api", origin + "/api/v1/", ScriptedResponse::json(200, "{}"), "/api/v1/models", true, std::nullopt},
        {"edenai", origin + "/v2", ScriptedResponse::json(200, "{}"), "/v3/llm/models", true, std::nullopt},
        {"google_gemini", origin + "/v1beta", ScriptedResponse::json(200, "{}"), "/v1beta/models?key=" + encodedKey,
         false, std::nullopt},
        {"google_gemini", origin + "/v1beta/models?pageSize=5", ScriptedResponse::json(200, "{}"),
         "/v1beta/models?key=" + encodedKey, false, std::nullopt},
        {"openai", origin, ScriptedResponse::json(401, R"({"error":{"message":"bad key"}})"), "/v1/models", true,
         QStringLiteral("Test failed (401)")},
        {"google_gemini", origin + "/v1beta", ScriptedResponse::json(400, R"({"error":{"message":"API key not valid"}})"),
         "/v1beta/models?key=" + encodedKey, false, QStringLiteral("Test failed (400)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.base.toStdString());
        server.enqueue(c.response);
        const int index = server.requestCount();
        auto service = makeService(QString::fromUtf8(c.provider), c.base);
        EXPECT_EQ(await(service->testConnection()), c.expected);
        const RecordedRequest sent = server.request(index);
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.target, c.target);
        EXPECT_EQ(sent.header("Authorization"), c.bearer ? "Bearer " + kKey.toUtf8() : QByteArray());
    }
}

TEST_F(OpenAICompatibleTest, KeyTestFailuresNeverCarryTheKey)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    struct Case {
        const char *provider;
        QString base;
        std::optional<ScriptedResponse> response;
        QString expected;
    };
    const Case cases[] = {
        {"google_gemini", origin + "/v1beta", ScriptedResponse::hanging(),
         "Test error: TimeoutException: The request did not complete within 0.2 s"},
        {"openai", origin, ScriptedResponse::hanging(),
         "Test error: TimeoutException: The request did not complete within 0.2 s"},
        {"google_gemini", refused + "/v1beta", std::nullopt, "Test error: SocketException: Connection refused"},
        {"google_gemini", origin + "/dropping/v1beta", std::nullopt,
         "Test error: HttpException: Connection closed before full header was received"},
        {"google_gemini", "ftp://127.0.0.1/v1beta", std::nullopt,
         "Test error: Invalid argument(s): The request address is not a valid http or https URL"},
        {"openai", "not a url", std::nullopt,
         "Test error: Invalid argument(s): The request address is not a valid http or https URL"},
    };
    server.route("GET", "/dropping/v1beta/models", ScriptedResponse::dropped());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.base.toStdString());
        if (c.response)
            server.enqueue(*c.response);
        auto service = makeService(QString::fromUtf8(c.provider), c.base);
        service->setAccountCheckTimeout(200ms);
        const auto result = await(service->testConnection());
        EXPECT_EQ(result, c.expected);
        EXPECT_FALSE(result.value_or(QString()).contains(QStringLiteral("SECRETKEY")));
    }
}

} // namespace
