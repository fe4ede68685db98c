/*
 * Runs the cloud chat client against a scripted loopback HTTP server to check its account calls,
 * its choice of base address and the factory that builds it. The account tests walk tables of
 * cases: a case sets the stub account's headers, queues an answer if a request is expected, builds
 * a new client with a 200 ms limit, then compares the result and the recorded request. The base
 * address tests first set a process environment variable, so that a blank or placeholder address
 * leads back to the same server. Server and account stub are shared by the cases of a test, so
 * request counts accumulate.
 */
#include "services/chat/product_cloud_test_support.h"
#include "support/test_environment.h"

#include "config/environment_config.h"
#include "services/chat/chat_service_factory.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace zolvi::test::cloud;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Balance and connection test

TEST_F(ProductCloudClientTest, Balance)
{
    // The response does two jobs: it scripts the server, and its presence tells the loop to give
    // the account its headers. A case without one must stop before the network.
    struct Case {
        const char *name;
        std::optional<ScriptedResponse> response; // none: no account headers
        bool withService;
        std::optional<double> balance;
        QString logStart; // empty: nothing logged
    };
    // A balance counts only as a JSON number in a 200 answer. An absent or null one gives no value
    // and no log line, while the text "4.2", a list or a 203 leaves one line. The slow case sends
    // the 13 bytes of {"balance":1} singly, 40 ms apart, about half a second in all: each gap is
    // well under 200 ms, so it fails because the limit covers the whole exchange.
    const Case cases[] = {
        {"dollars", ScriptedResponse::json(200, R"({"balance":12.5,"currency":"USD"})"), true, 12.5, ""},
        {"whole dollars, dripped", ScriptedResponse::json(200, R"({"balance":3})").drip(2, 1ms), true, 3.0, ""},
        {"no balance", ScriptedResponse::json(200, R"({"credits":1})"), true, std::nullopt, ""},
        {"null balance", ScriptedResponse::json(200, R"({"balance":null})"), true, std::nullopt, ""},
        {"text balance", ScriptedResponse::json(200, R"({"balance":"4.2"})"), true, std::nullopt,
         "[VovovUZ] Balance request error: "},
        {"not JSON", ScriptedResponse::text(200, "<html>ok</html>", "text/html"), true, std::nullopt,
         "[VovovUZ] Balance request error: FormatException: "},
        {"a JSON list", ScriptedResponse::json(200, "[12.5]"), true, std::nullopt,
         "[VovovUZ] Balance request error: "},
        {"refused", ScriptedResponse::json(401, R"({"error":"unauthorized"})"), true, std::nullopt,
         R"([VovovUZ] Balance request failed: 401 {"error":"unauthorized"})"},
        {"other success status", ScriptedResponse::json(203, R"({"balance":1})"), true, std::nullopt,
         R"([VovovUZ] Balance request failed: 203 {"balance":1})"},
        {"never answers", ScriptedResponse::hanging(), true, std::nullopt,
         "[VovovUZ] Balance request error: TimeoutException: The request did not complete within 0.2 s"},
        {"answers too slowly", ScriptedResponse::json(200, R"({"balance":1})").drip(1, 40ms), true, std::nullopt,
         "[VovovUZ] Balance request error: TimeoutException: The request did not complete within 0.2 s"},
        {"no account service", std::nullopt, false, std::nullopt, "[VovovUZ] No auth headers for balance"},
        {"no credentials", std::nullopt, true, std::nullopt, "[VovovUZ] No auth headers for balance"},
    };
    // Counts the cases that should have reached the server. It advances only in the assertion
    // below, which cases without a response skip, so a stray request from one of them would show
    // at the next case that sends.
    int sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auth->headers = c.response ? std::optional(kAccount) : std::nullopt;
        if (c.response)
            server.enqueue(*c.response);
        auto service = std::make_shared<VovovUZChatService>(QString(), c.withService ? auth : nullptr, base(),
                                                            QStringLiteral("m"));
        // Keeps the two timeout cases quick and is the source of the "0.2 s" in their expected log
        // text, so the two must change together.
        service->setAccountRequestTimeout(200ms);
        LogCapture log;
        // Failures come back as an empty optional rather than an exception, so the log line is
        // what tells a refusal from an answer that simply has no balance.
        EXPECT_EQ(await(service->getAccountBalance()), c.balance);
        if (c.logStart.isEmpty()) {
            EXPECT_TRUE(log.lines().isEmpty()) << log.joined().toStdString();
        } else {
            // A fatal check, because the next line indexes the list and would read past its end if
            // nothing had been logged.
            ASSERT_EQ(log.lines().size(), 1) << log.joined().toStdString();
            EXPECT_TRUE(log.lines()[0].startsWith(c.logStart)) << log.lines()[0].toStdString();
        }
        // The account's token contains this marker, so a log line that quoted the credentials
        // would be caught.
        EXPECT_FALSE(log.joined().contains("SECRET"));
        if (!c.response)
            continue;
        ASSERT_EQ(server.requestCount(), ++sent);
        const RecordedRequest request = server.lastRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/api/llm/v1/balance");
        EXPECT_FALSE(request.hasHeader("Content-Type"));
        for (auto it = kAccount.cbegin(); it != kAccount.cend(); ++it)
            EXPECT_EQ(request.header(it.key().toUtf8()), it.value().toUtf8()) << it.key().toStdString();
    }

    // A server that hangs up without answering (Qt tries a GET again on a new connection, so
    // the number of attempts is its own).
    auth->headers = kAccount;
    // A route is a standing answer for the path, so it holds for however many attempts Qt makes;
    // queued answers would have to match that number.
    server.route("GET", "/api/llm/v1/balance", ScriptedResponse::dropped());
    auto service = std::make_shared<VovovUZChatService>(QString(), auth, base(), QStringLiteral("m"));
    LogCapture log;
    EXPECT_EQ(await(service->getAccountBalance()), std::nullopt);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("[VovovUZ] Balance request error: HttpException: ")) << log.joined().toStdString();
}

// An empty optional means success here and a text describes the failure, the reverse of the
// balance call. The 204 case passes without a body, so a 2xx status other than 200 can be a
// success, whereas the balance call refuses 203.
TEST_F(ProductCloudClientTest, ConnectionTest)
{
    struct Case {
        const char *name;
        std::optional<ScriptedResponse> response; // none: no account headers
        bool withService;
        std::optional<QString> answer;
    };
    // HTTP refusals report the status alone, so neither the JSON error nor the HTML page gets into
    // the text. Failures without an answer carry the exception's text instead.
    const Case cases[] = {
        {"models listed", ScriptedResponse::json(200, R"({"data":[{"id":"m"}]})"), true, std::nullopt},
        {"no content", ScriptedResponse::text(204, ""), true, std::nullopt},
        {"refused", ScriptedResponse::json(401, R"({"error":"bad token"})"), true, QStringLiteral("Test failed (401)")},
        {"HTML error page", ScriptedResponse::text(503, "<html>down</html>", "text/html"), true,
         QStringLiteral("Test failed (503)")},
        {"upgrade required", ScriptedResponse::json(426, "{}"), true, QStringLiteral("Test failed (426)")},
        {"never answers", ScriptedResponse::hanging(), true,
         QStringLiteral("Test error: TimeoutException: The request did not complete within 0.2 s")},
        {"no account service", std::nullopt, false,
         QStringLiteral("Test error: HttpException: Zolvi AI authentication missing: authService is required.")},
        {"no credentials", std::nullopt, true,
         QStringLiteral("Test error: HttpException: Zolvi AI authentication missing: user credentials not available.")},
    };
    int sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auth->headers = c.response ? std::optional(kAccount) : std::nullopt;
        if (c.response)
            server.enqueue(*c.response);
        auto service = std::make_shared<VovovUZChatService>(QString(), c.withService ? auth : nullptr, base(),
                                                            QStringLiteral("m"));
        service->setAccountRequestTimeout(200ms);
        EXPECT_EQ(await(service->testConnection()), c.answer);
        if (!c.response)
            continue;
        ASSERT_EQ(server.requestCount(), ++sent);
        const RecordedRequest request = server.lastRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/api/llm/v1/models");
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-SECRET-1");
        EXPECT_EQ(request.header("X-App-Sig"), kAccount["X-App-Sig"].toUtf8());
    }
    // The two cases without an account come last and skip the count inside the loop; this check
    // shows that they sent nothing.
    EXPECT_EQ(server.requestCount(), sent);

    // Nothing listening.
    QString refused;
    {
        // Listening yields a real port, and destroying the server at the end of the block leaves
        // nobody on it, so a later connection is refused. The address has to be read while the
        // server still exists.
        LoopbackHttpServer gone;
        ASSERT_TRUE(gone.listen());
        refused = gone.baseUrl().toString();
    }
    auth->headers = kAccount;
    auto service = std::make_shared<VovovUZChatService>(QString(), auth, refused, QStringLiteral("m"));
    EXPECT_EQ(await(service->testConnection()), QStringLiteral("Test error: SocketException: Connection refused"));
}

// ---------------------------------------------------------------------------------------------
// Base address and factory

class ProductCloudBaseTest : public ProductCloudClientTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the proxy address is taken from its server, which
        // must be listening by then.
        ProductCloudClientTest::SetUp();
        qputenv("ZOLVI_LLM_PROXY_URL", (server.baseUrl().toString() + QStringLiteral("/proxy/llm/")).toUtf8());
    }
    // The variable belongs to the whole process; left set, it would point later tests at a server
    // that is gone.
    void TearDown() override { qunsetenv("ZOLVI_LLM_PROXY_URL"); }
};

TEST_F(ProductCloudBaseTest, BlankOrPlaceholderBaseUsesTheCloudProxy)
{
    const QString proxy = EnvironmentConfig::llmProxyUrl();
    // Stops the test unless the variable is in effect, since the streams below would otherwise go
    // to some other proxy. The trailing slash is kept here, and the expected targets show that it
    // is not doubled when the path is added.
    ASSERT_EQ(proxy, server.baseUrl().toString() + "/proxy/llm/");
    struct Case {
        const char *baseUrl;
        QString kept;
        QByteArray target;
    };
    const QString own = server.baseUrl().toString() + "/own///";
    // Blank means empty after trimming, and the placeholder is recognised inside a longer text:
    // "x-YOUR-DOMAIN-x" is no address at all and still falls back to the proxy.
    const Case cases[] = {
        {"", proxy, "/proxy/llm/v1/chat/completions"},
        {"   ", proxy, "/proxy/llm/v1/chat/completions"},
        {"https://YOUR-DOMAIN.example/api/llm", proxy, "/proxy/llm/v1/chat/completions"},
        {"x-YOUR-DOMAIN-x", proxy, "/proxy/llm/v1/chat/completions"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baseUrl);
        server.enqueue(ScriptedResponse::sse({"data: [DONE]"}));
        auto service = std::make_shared<VovovUZChatService>(QStringLiteral("k"), auth, QString::fromUtf8(c.baseUrl),
                                                            QStringLiteral("m"));
        EXPECT_EQ(service->baseUrl(), c.kept);
        EXPECT_EQ(run(service).end(), "StreamFinishReason.unknown");
        EXPECT_EQ(server.lastRequest().target, c.target);
    }
    server.enqueue(ScriptedResponse::sse({"data: [DONE]"}));
    // A real address loses only its outer spaces. baseUrl() still ends in "/own///", and the
    // trailing slashes go when the request path is joined on, giving "/own/v1/chat/completions".
    auto service = std::make_shared<VovovUZChatService>(QStringLiteral("k"), auth, "  " + own + " ", QStringLiteral("m"));
    EXPECT_EQ(service->baseUrl(), own);
    EXPECT_EQ(run(service).end(), "StreamFinishReason.unknown");
    EXPECT_EQ(server.lastRequest().target, "/own/v1/chat/completions");
}

TEST_F(ProductCloudBaseTest, FactoryBuildsTheCloudClient)
{
    const QString proxy = EnvironmentConfig::llmProxyUrl();
    struct Case {
        const char *provider;
        const char *baseUrl;
        QString base;
    };
    // The provider name is matched without regard to case or outer spaces. No stream is run in
    // this loop, so nothing has to listen on port 9.
    const Case cases[] = {
        {"vovovuz", "", proxy},
        {"vovovuz", "https://YOUR-DOMAIN.example/api/llm", proxy},
        {"VovovUZ", " http://127.0.0.1:9/api/llm ", "http://127.0.0.1:9/api/llm"},
        {" VOVOVUZ ", " ", proxy},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " / " + c.baseUrl);
        ChatServiceOptions options;
        options.apiKey = QStringLiteral("k");
        options.baseUrl = QString::fromUtf8(c.baseUrl);
        options.model = QStringLiteral("m-1");
        options.provider = QString::fromUtf8(c.provider);
        auto service = createChatService(options);
        // The cast proves which client the factory built and gives access to the cloud client's
        // own settings, so it must succeed before they are read.
        auto *cloud = dynamic_cast<VovovUZChatService *>(service.get());
        ASSERT_TRUE(cloud);
        EXPECT_EQ(service->baseUrl(), c.base);
        EXPECT_EQ(service->apiKey(), "k");
        EXPECT_EQ(service->model(), "m-1");
        EXPECT_EQ(cloud->originalProvider(), std::nullopt);
        EXPECT_FALSE(cloud->authService());
        EXPECT_FALSE(cloud->webSearchEnabled());
    }

    // The factory hands over the account, the upstream provider and the web-search switch.
    ChatServiceOptions options;
    options.apiKey = QStringLiteral("sk-never-sent");
    options.authService = auth;
    options.model = QStringLiteral("m-2");
    options.provider = QStringLiteral("vovovuz");
    options.originalProvider = QStringLiteral("anthropic");
    options.sessionKey = QStringLiteral("session");
    options.webSearchEnabled = true;
    // The route covers the search path only, so the expected answer depends on the web-search
    // switch having reached the client.
    server.route("POST", "/proxy/llm/v1/search-completions", ScriptedResponse::sse(kAnswer, 5, 1ms));
    const Outcome out = run(createChatService(options));
    EXPECT_EQ(out.end(), "StreamFinishReason.length");
    EXPECT_EQ(out.chunks, kAnswerChunks);
    const RecordedRequest sent = server.lastRequest();
    // The body is compared byte for byte, so key order counts. The upstream provider travels in
    // the JSON, and neither the session key nor the API key set above appears.
    EXPECT_EQ(sent.body, R"({"model":"m-2","messages":[{"role":"system","content":"Be brief."},)"
                         R"({"role":"user","content":"Say héllo"}],"stream":true,"provider":"anthropic",)"
                         R"("max_tokens":64,"reasoning":{"effort":"high"},"use_reranker":true,"search_top_k":5})");
    // Both a key and an account were given; the account's token is the one that travels.
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-SECRET-1");
}

} // namespace
