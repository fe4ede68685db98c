// What the clients of the Anthropic, OpenRouter, Puter and product-cloud APIs do with a server
// that never answers, goes silent, sends an error body without end or a line without end: each
// fails within its limits (injected here in milliseconds), with a text that says so, keeps no
// more than 64 KiB of an error body, and hangs up instead of reading on.

#include "services/chat/chat_client_test_support.h"
#include "support/await.h"
#include "support/fake_auth_service.h"
#include "support/loopback_http_server.h"

#include "services/chat/anthropic_chat_service.h"
#include "services/chat/openrouter_chat_service.h"
#include "services/chat/puter_app_token_cache.h"
#include "services/chat/puter_chat_service.h"
#include "services/chat/vovovuz_chat_service.h"
#include "services/chat/vovovuz_search_service.h"
#include "services/wire/http_stream_transport.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// Picks the route, the way the client is built and the expected wording of one case. The first
// four are ChatService implementations; productSearch is a separate class with its own call, so
// failureOf handles it on a branch of its own.
enum class Client { anthropic, openRouter, puter, productCloud, productSearch };

// The first two limits are 200 ms each, which is where the "0.2 s" in both timeout texts comes
// from; changing a value here means changing those texts too. The third limit is left unset.
const HttpTimeouts kLimits{200ms, 200ms, std::nullopt};

class ClientLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        // The Puter client takes no base URL in its constructor, so the environment variable is
        // what leads it to the loopback server. It has to be set after listen(), because the URL
        // comes from the running server.
        env.set("ZOLVI_PUTER_API_ORIGIN", server.baseUrl().toString().toUtf8());
        // Puter trades its key for an app token before the chat call. Answering that step at once
        // makes /drivers/call the request that meets the limit under test.
        server.route("POST", "/auth/get-user-app-token", ScriptedResponse::json(200, R"({"token":"app-token"})"));
    }

    // Where the client's request goes.
    static QByteArray pathOf(Client client)
    {
        switch (client) {
        case Client::anthropic: return "/v1/messages";
        case Client::openRouter: return "/v1/chat/completions";
        case Client::puter: return "/drivers/call";
        case Client::productCloud: return "/api/llm/v1/chat/completions";
        case Client::productSearch: return "/api/llm/v1/search";
        }
        // The switch names each enumerator and has no default, so a compiler can warn when a new
        // client is added without a path. This return only satisfies the function's signature.
        return {};
    }

    // Builds the client for one case. The base given here and the path in pathOf must fit
    // together: OpenRouter gets ".../v1" and is expected on "/v1/chat/completions", the product
    // cloud gets ".../api/llm" and is expected on "/api/llm/v1/chat/completions". Returns null for
    // productSearch, which is no ChatService.
    std::shared_ptr<ChatService> chatClient(Client client) const
    {
        const QString base = server.baseUrl().toString();
        const QString key = QStringLiteral("key-SECRET-0123456789");
        switch (client) {
        case Client::anthropic:
            return std::make_shared<AnthropicChatService>(base, key, QStringLiteral("claude"));
        case Client::openRouter:
            return std::make_shared<OpenRouterChatService>(key, base + QStringLiteral("/v1"), QStringLiteral("m"), false);
        case Client::puter:
            return std::make_shared<PuterChatService>(QString(), key, QStringLiteral("gpt-4o-mini"),
                                                      std::make_shared<PuterAppTokenCache>());
        case Client::productCloud:
            return std::make_shared<VovovUZChatService>(key, account(), base + QStringLiteral("/api/llm"),
                                                        QStringLiteral("m"));
        case Client::productSearch:
            break;
        }
        return nullptr;
    }

    // A signed-in account with a fixed bearer token, used by both product clients.
    static std::shared_ptr<FakeAuthService> account()
    {
        return std::make_shared<FakeAuthService>(FakeAuthService::signedWithBearer(QStringLiteral("tok")));
    }

    // The text of the failure one request of `client` ended with ("succeeded" when it did not fail).
    QString failureOf(Client client)
    {
        if (client == Client::productSearch) {
            VovovUZSearchService search(server.baseUrl().toString() + QStringLiteral("/api/llm"), account());
            search.setTimeouts(kLimits);
            try {
                // The 60 s wait is only a backstop, far above the 200 ms limits. An exception from
                // the search is turned into text so that it compares like the failure a stream
                // records.
                await(search.search(QStringLiteral("q")), 60s);
            } catch (const std::exception &e) {
                return errorText(e);
            }
            return QStringLiteral("succeeded");
        }
        std::shared_ptr<ChatService> service = chatClient(client);
        service->setStreamTimeouts(kLimits);
        ChatStreamRequest request;
        request.messages = {{QStringLiteral("user"), QStringLiteral("hi")}};
        const StreamOutcome out = await(recordStream(std::move(service), std::move(request)), 60s);
        return out.failure.value_or(QStringLiteral("succeeded"));
    }

    LoopbackHttpServer server;
    EnvironmentOverride env;
};

TEST_F(ClientLimitsTest, EveryRequestEndsWithinItsLimits)
{
    // The tilde occurs in no fixed part of the expected texts, so counting tildes in a failure
    // tells how many bytes of the body were kept.
    const QByteArray tildes(64 * 1024, '~');
    // The first piece arrives at once, so the wait for an answer is over and the limit on silence
    // is the one that fires. The line starts with a colon, which is a comment in an event stream,
    // and the next piece comes 30 s later. Close-delimited transfer keeps the client from taking
    // the first piece for the whole body.
    ScriptedResponse silent = ScriptedResponse::text(200, ": ping\n", "text/event-stream");
    silent.transfer = Transfer::CloseDelimited;
    silent.chunks.append({QByteArray(": too late\n"), 30s});
    const ScriptedResponse errorBody = ScriptedResponse::endless(500, "text/plain", "", tildes, 2ms);
    // No line feed is ever sent. After 128 pieces of 64 KiB the line holds 8 MiB plus the "data: "
    // prefix, just over the limit for one line.
    const ScriptedResponse endlessLine =
        ScriptedResponse::endless(200, "text/event-stream", "data: ", QByteArray(64 * 1024, 'x'), 1ms);
    const QString noAnswer = QStringLiteral("TimeoutException: No response from the server within 0.2 s");
    const QString noData = QStringLiteral("TimeoutException: No data from the server for 0.2 s");
    const QString longLine = QStringLiteral("HttpException: The server sent a line longer than 8 MiB");

    struct Case {
        const char *name;
        Client client;
        ScriptedResponse response;
        QString failure;        // the whole text, or its start when the body follows
        // Zero means the failure must equal the text exactly. Any other value switches to
        // comparing the start and counting the tildes kept.
        qsizetype bodyKept = 0; // of the error body, in the failure
    };
    // Each client meets the same four servers, but the outcomes differ in places. OpenRouter
    // reports the status phrase instead of the body, so that case is compared whole. The search
    // reads its answer as one body and not line by line, so the endless line runs into the 4 MiB
    // body limit instead of the 8 MiB line limit.
    const Case cases[] = {
        {"Anthropic, no answer", Client::anthropic, ScriptedResponse::hanging(), noAnswer},
        {"Anthropic, silence", Client::anthropic, silent, noData},
        {"Anthropic, endless error body", Client::anthropic, errorBody,
         QStringLiteral("HttpException: Anthropic error 500: ~"), kErrorBodyLimit},
        {"Anthropic, endless line", Client::anthropic, endlessLine, longLine},

        {"OpenRouter, no answer", Client::openRouter, ScriptedResponse::hanging(),
         "HttpException: OpenRouter streaming failed: " + noAnswer},
        {"OpenRouter, silence", Client::openRouter, silent, "HttpException: OpenRouter streaming failed: " + noData},
        {"OpenRouter, endless error body", Client::openRouter, errorBody,
         QStringLiteral("HttpException: OpenRouter error 500: Internal Server Error")},
        {"OpenRouter, endless line", Client::openRouter, endlessLine,
         "HttpException: OpenRouter streaming failed: " + longLine},

        {"Puter, no answer", Client::puter, ScriptedResponse::hanging(), noAnswer},
        {"Puter, silence", Client::puter, silent, noData},
        {"Puter, endless error body", Client::puter, errorBody, QStringLiteral("HttpException: Error from Puter API: 500 - ~"),
         kErrorBodyLimit},
        {"Puter, endless line", Client::puter, endlessLine, longLine},

        {"product cloud, no answer", Client::productCloud, ScriptedResponse::hanging(),
         "HttpException: Zolvi AI streaming failed: " + noAnswer},
        {"product cloud, silence", Client::productCloud, silent, "HttpException: Zolvi AI streaming failed: " + noData},
        {"product cloud, endless error body", Client::productCloud, errorBody,
         QStringLiteral("HttpException: Zolvi AI streaming failed: HttpException: Error from Zolvi AI: 500 - ~"),
         kErrorBodyLimit},
        {"product cloud, endless line", Client::productCloud, endlessLine,
         "HttpException: Zolvi AI streaming failed: " + longLine},

        {"product search, no answer", Client::productSearch, ScriptedResponse::hanging(), noAnswer},
        {"product search, silence", Client::productSearch, silent, noData},
        {"product search, endless error body", Client::productSearch, errorBody,
         QStringLiteral("HttpException: Zolvi AI search failed: 500 - ~"), kErrorBodyLimit},
        {"product search, endless answer", Client::productSearch, endlessLine,
         QStringLiteral("HttpException: Response body larger than 4 MiB")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A client's four cases share one path, so the response routed last has to be the one
        // served.
        server.route("POST", pathOf(c.client), c.response);
        const QString failure = failureOf(c.client);
        if (c.bodyKept > 0) {
            EXPECT_TRUE(failure.startsWith(c.failure)) << failure.left(200).toStdString();
            EXPECT_EQ(failure.count(QLatin1Char('~')), c.bodyKept);
        } else {
            EXPECT_EQ(failure, c.failure);
        }
        // The index counts from the end because Puter may send its token request first; the
        // request under test is the latest one. The wait proves that the client closed the
        // connection itself, as these responses would otherwise stay open or go on sending.
        EXPECT_TRUE(server.waitForClientAbort(server.requestCount() - 1));
    }
}

} // namespace
