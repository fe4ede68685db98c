/*
 * Drives the chat client against a scripted loopback server and checks what goes over the wire,
 * what it logs and what it hands back. A chat test gives the server an answer, runs a request and
 * then reads what the server recorded; the balance and key tests await a single GET in the same
 * way. Server and log belong to the fixture and are shared by all rows of a table, so an answer
 * must be in place before its request, and a log position must be taken before the lines it is
 * meant to select.
 */
#include "services/chat/openai_compatible_test_support.h"

#include "services/chat/chat_service_factory.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace zolvi::test::openai;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// The request

TEST_F(OpenAICompatibleTest, BaseAddressRulesPerProvider)
{
    struct Case {
        const char *provider;
        QString base;
        QByteArray target;
        // Set only for the row where the generic rule adds /v1 and announces it; the custom_api
        // row gains /v1 as well, but without the log line.
        bool genericLogLine;
    };
    // A base that already carries a version keeps it, otherwise /v1 is appended: /v1beta stays,
    // /api becomes /api/v1. Groq also gains /openai when the base lacks it, trailing slashes are
    // dropped, and an empty base falls back to a default that shows up here as /default-openai/v1.
    // Eden AI is moved to its newer path, so /v2/llm// turns into /v3/llm.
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
        // The answer needs one non-empty text chunk: a stream whose chunks are all empty ends as a
        // failure, and the row would stop before its address is checked.
        server.enqueue(ScriptedResponse::sse({textChunk("ok"), finishChunk(), kDone}));
        // The log grows through the whole loop. Without this position the line written by the
        // mistral /api row would also count for the rows after it.
        const qsizetype from = log.lines().size();
        const Outcome out = run(makeService(QString::fromUtf8(c.provider), c.base));
        // The text after << is evaluated only when the check fails, so failure is dereferenced
        // only when it holds a value.
        ASSERT_FALSE(out.failure) << out.failure->toStdString();
        EXPECT_EQ(server.lastRequest().target, c.target);
        EXPECT_EQ(loggedSince(from, QStringLiteral(
                      "[LangChainChatService] Adding /v1 to baseUrl for generic OpenAI-compatible provider")),
                  c.genericLogLine);
    }
}

TEST_F(OpenAICompatibleTest, FactoryBuildsTheClientsThatStream)
{
    // Each path answers with its own word, so the text that comes back tells which address the
    // factory's client called.
    server.route("POST", "/v3/llm/chat/completions", ScriptedResponse::sse({textChunk("eden"), finishChunk(), kDone}));
    server.route("POST", "/openai/v1/chat/completions", ScriptedResponse::sse({textChunk("groq"), finishChunk(), kDone}));
    struct Case {
        const char *provider;
        QString base;
        QString text;
    };
    // The factory has to accept untidy settings: capitals and an underscore in EDEN_AI, spaces
    // around Groq and around its address. They still resolve to /v3/llm and /openai/v1.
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
        // A non-empty fragment ends in a comma, so it fits between the messages and the tail, and
        // an empty one still leaves valid JSON.
        QByteArray options; // what follows "messages" in the body
        bool forcedLogLine;
    };
    const QByteArray tail = R"("stream":true,"stream_options":{"include_usage":true}})";
    // Effort is trimmed and lower-cased, xhigh is sent as high, and none or an unknown word such
    // as turbo sends no field. Minimal is forced when the provider is openai, the model is a gpt-5
    // one, a limit is set and the effort is absent or blank. So GPT-5-Mini with 800 and no effort
    // sends minimal and logs it, while gpt-5 without a limit, with none, or at groq does not.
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
        // The row overwrites both fields, also with nullopt, so a limit set by helloRequest()
        // cannot slip into a row that expects none.
        ChatStreamRequest request = helloRequest();
        request.maxTokens = c.maxTokens;
        request.reasoningEffort = c.effort;
        const qsizetype from = log.lines().size();
        const Outcome out = run(makeService(QString::fromUtf8(c.provider), origin + "/v1", QString::fromUtf8(c.model)),
                                std::move(request));
        ASSERT_FALSE(out.failure) << out.failure->toStdString();
        // Comparing the whole body fixes the field order and rules out extra fields. The model
        // goes out as configured: " gpt-5" keeps its leading space and GPT-5-Mini its capitals,
        // although the gpt-5 rule matches both.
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
    // Roles are matched with case: assistant and ai become assistant, but "Assistant" is unknown
    // and falls back to user, as do tool and the empty role. An empty message is still sent, so
    // the count and order stay the same.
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

    // An empty list is not refused. The request goes out with an empty messages array, and the log
    // carries a warning.
    server.enqueue(ScriptedResponse::sse({textChunk("ok"), finishChunk(), kDone}));
    const qsizetype from = log.lines().size();
    ChatStreamRequest empty;
    EXPECT_FALSE(run(makeService(QStringLiteral("openai"), origin + "/v1"), std::move(empty)).failure);
    EXPECT_TRUE(server.lastRequest().body.startsWith(R"({"model":"gpt-4o-mini","messages":[],)"));
    EXPECT_TRUE(loggedSince(from, QStringLiteral("[LangChainChatService] WARNING: No messages or prompt provided!")));
}

// ---------------------------------------------------------------------------------------------
// Log lines

TEST_F(OpenAICompatibleTest, ConstructorLogsWithoutTheKey)
{
    const qsizetype from = log.lines().size();
    LangChainChatService service(kKey, QStringLiteral(" https://x.example/ "), QStringLiteral("m"), QStringLiteral("Groq"));
    EXPECT_EQ(service.baseUrl(), QStringLiteral(" https://x.example/ "));
    EXPECT_EQ(service.provider(), QStringLiteral("Groq"));
    // The complete list is compared in order, so one extra line fails the test. The address line
    // shows two spaces because the given address starts with one; of the key, only its presence is
    // told.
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
// Balance

TEST_F(OpenAICompatibleTest, BalanceFromCreditGrants)
{
    struct Case {
        const char *name;
        const char *provider;
        // Without a response the row expects that no request is sent at all, which the request
        // count below confirms.
        std::optional<ScriptedResponse> response;
        std::optional<double> expected;
        bool failureLogged;
    };
    // The balance is the sum of grant_amount minus used_amount, with a missing used_amount counted
    // as 0: (10 - 2.5) + 5 = 12.5, and 1 - 3 = -2 is passed on as a negative balance. An empty or
    // missing list and a refused request give no balance without a log line; an answer of the
    // wrong shape gives none and is logged.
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
        // The .invalid domain is reserved and never resolves, so a GET that reaches the test
        // server shows that the balance request does not use the configured address.
        auto service = makeService(QString::fromUtf8(c.provider), QStringLiteral("https://ignored.invalid/v1"));
        EXPECT_EQ(await(service->getAccountBalance()), c.expected);
        EXPECT_EQ(server.requestCount(), before + (c.response ? 1 : 0));
        EXPECT_EQ(loggedSince(from, QStringLiteral("[openai] Failed to get balance: ")), c.failureLogged)
            << log.joined().toStdString();
        // A row that sent nothing must skip these checks, since lastRequest() could only return a
        // request from an earlier row.
        if (c.response) {
            const RecordedRequest sent = server.lastRequest();
            EXPECT_EQ(sent.method, "GET");
            EXPECT_EQ(sent.target, "/dashboard/billing/credit_grants");
            EXPECT_EQ(sent.header("Authorization"), "Bearer " + kKey.toUtf8());
            EXPECT_EQ(sent.header("Content-Type"), "application/json");
        }
    }

    // Running out of time is handled like an unreadable answer: the caller gets no balance and the
    // reason goes to the log, with 200 ms written as 0.2 s.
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
    // Gemini's key travels in the query string, so the expected target needs it percent-encoded.
    const QByteArray encodedKey = QUrl::toPercentEncoding(kKey);
    struct Case {
        const char *provider;
        QString base;
        ScriptedResponse response;
        QByteArray target;
        bool bearer;
        // No value means the key passed; otherwise this is the text reported to the caller.
        std::optional<QString> expected;
    };
    // The model list address tolerates a base that already ends in /models and does not add it
    // twice. For Gemini an existing query is replaced, so ?pageSize=5 gives way to ?key=. Any of
    // the 2xx answers used here passes, even 204 without a body, and a refusal reports only the
    // status, not the provider's message.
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
        // The count before the call is the zero-based index of the request about to be made.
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
    // Listening briefly yields a free port, and closing it leaves an address that refuses
    // connections. The port must be read before close(), because serverPort() returns 0
    // afterwards.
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
    // A route answers by path and not from the queue, so a repeated request is dropped as well.
    server.route("GET", "/dropping/v1beta/models", ScriptedResponse::dropped());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.base.toStdString());
        if (c.response)
            server.enqueue(*c.response);
        auto service = makeService(QString::fromUtf8(c.provider), c.base);
        service->setAccountCheckTimeout(200ms);
        const auto result = await(service->testConnection());
        EXPECT_EQ(result, c.expected);
        // Checked apart from the exact text: Gemini's address contains the key, so an error that
        // quotes the address would give it away.
        EXPECT_FALSE(result.value_or(QString()).contains(QStringLiteral("SECRETKEY")));
    }
}

} // namespace
