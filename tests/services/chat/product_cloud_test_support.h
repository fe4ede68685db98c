#pragma once

// What the tests of the product-cloud client share: a recorder of one stream, the hello request
// with the cloud's answer to it, and a fixture with a loopback cloud and a fake account.

#include "services/chat/chat_client_test_support.h"
#include "support/await.h"
#include "support/fake_auth_service.h"
#include "support/loopback_http_server.h"

#include "services/chat/vovovuz_chat_service.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

namespace zolvi::test::cloud {

using namespace std::chrono_literals;

// What one stream gave its caller.
struct Outcome {
    QStringList chunks;
    QStringList usage; // describe() of every report, in order
    std::optional<StreamResult> result;
    std::optional<QString> failure;
    bool failureIsHttpException = false;
    std::optional<double> refusedBalance; // set for an InsufficientBalanceException

    // "StreamFinishReason.<x>" or "failure: <text>".
    QString end() const
    {
        if (result)
            return toString(result->finishReason());
        return QStringLiteral("failure: ") + failure.value_or(QStringLiteral("?"));
    }
};

inline QCoro::Task<Outcome> streamThrough(std::shared_ptr<ChatService> service, ChatStreamRequest request,
                                          std::function<void()> onFirstChunk)
{
    auto outcome = std::make_shared<Outcome>();
    request.onChunk = [outcome, onFirstChunk](const QString &text) {
        outcome->chunks.append(text);
        if (outcome->chunks.size() == 1 && onFirstChunk)
            onFirstChunk();
    };
    request.onUsage = [outcome](const UsageReport &usage) { outcome->usage.append(describe(usage)); };
    try {
        outcome->result = co_await service->streamChatCompletion(std::move(request));
    } catch (const InsufficientBalanceException &e) {
        outcome->failure = errorText(e);
        outcome->refusedBalance = e.balance();
    } catch (const HttpException &e) {
        outcome->failure = errorText(e);
        outcome->failureIsHttpException = true;
    } catch (const std::exception &e) {
        outcome->failure = errorText(e);
    }
    co_return Outcome(*outcome);
}

inline ChatStreamRequest helloRequest()
{
    ChatStreamRequest request;
    request.maxTokens = 64;
    request.reasoningEffort = QStringLiteral("high");
    request.messages = {{QStringLiteral("system"), QStringLiteral("Be brief.")},
                        {QStringLiteral("user"), QStringLiteral("Say h\u00e9llo")}};
    return request;
}

inline QByteArray content(const QByteArray &text)
{
    return R"(data: {"choices":[{"delta":{"content":")" + text + R"("},"finish_reason":null}]})";
}

const QMap<QString, QString> kAccount = {
    {"X-App-Ts", "1700000000"},
    {"X-App-Sig", "c2lnbmF0dXJlLW9mLXRoZS1hcHAtYWJjZGVmZ2hpams="},
    {"X-App-Build", "42"},
    {"X-App-Platform", "macos"},
    {"Authorization", "Bearer tok-SECRET-1"},
};

const QByteArray kHelloBody = R"({"model":"cloud-model","messages":[{"role":"system","content":"Be brief."},)"
                              R"({"role":"user","content":"Say héllo"}],"stream":true,"provider":"anthropic",)"
                              R"("max_tokens":64,"reasoning":{"effort":"high"}})";

// The cloud's answer to the hello request: ids and roles it forwards from upstream, comments,
// "event:" and "id:" lines, a character beyond the BMP that dripping cuts apart, and the final
// chunk with its usage and costs.
const QList<QByteArray> kAnswer = {
    ": OPENROUTER PROCESSING",
    R"(data: {"id":"gen-1","object":"chat.completion.chunk","model":"up/m","choices":[{"index":0,)"
    R"("delta":{"role":"assistant","content":"Hel"},"finish_reason":null,"logprobs":null}]})",
    "event: message\n" + content("lo w\\u00f6"),
    "id: 7\n" + content("rld \xF0\x9F\x98\x80"),
    R"(data: {"choices":[{"delta":{"content":""},"finish_reason":"length"}],"usage":{"prompt_tokens":12,)"
    R"("completion_tokens":5,"total_tokens":17,"prompt_cost":0.001,"completion_cost":0.002}})",
    "data: [DONE]",
};
const QStringList kAnswerChunks = {"Hel", "lo w\u00f6", "rld \U0001F600"};
const QString kAnswerUsage = "p=12 c=5 t=17 $=0.003";

class ProductCloudClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // Trailing slashes on the base must all go before a path is added.
    QString base() const { return server.baseUrl().toString() + QStringLiteral("/api/llm//"); }

    std::shared_ptr<VovovUZChatService> makeService(std::optional<QString> originalProvider = QStringLiteral("anthropic"),
                                                    bool webSearch = false)
    {
        auto service = std::make_shared<VovovUZChatService>(QStringLiteral("sk-never-sent"), auth, base(),
                                                            QStringLiteral("cloud-model"), std::move(originalProvider),
                                                            webSearch);
        service->setOnRefresh([refreshes = refreshes]() -> QCoro::Task<> {
            // Suspends, so a refresh that is not awaited has not counted yet when the stream ends.
            co_await QCoro::sleepFor(5ms);
            ++*refreshes;
        });
        service->setOnCost([costs = costs](double) { ++*costs; });
        return service;
    }

    Outcome run(std::shared_ptr<ChatService> service, ChatStreamRequest request = helloRequest(),
                std::function<void()> onFirstChunk = {})
    {
        return await(streamThrough(std::move(service), std::move(request), std::move(onFirstChunk)));
    }

    LoopbackHttpServer server;
    std::shared_ptr<FakeAuthService> auth = std::make_shared<FakeAuthService>(kAccount);
    std::shared_ptr<int> refreshes = std::make_shared<int>(0);
    std::shared_ptr<int> costs = std::make_shared<int>(0);
};

} // namespace zolvi::test::cloud
