#pragma once

// What the chat turn tests share: the router's OpenAI-compatible streaming events, built the
// way a loopback server sends them, and a fixture over real parts: a SQLite store in the test's
// data directory with the real keychain (scripts/with-keyring), a loopback server that answers
// chat requests, and the model configuration that points at it.

#include "storage/sqlite_test_support.h"
#include "support/fake_auth_service.h"
#include "support/loopback_http_server.h"

#include "models/api_config.h"
#include "storage/in_memory_key_value_storage.h"
#include "utils/json_utils.h"

#include <QByteArray>
#include <QList>

namespace zolvi::test {

namespace wire {

// One streamed event as the router sends it.
inline QByteArray chunk(const QByteArray &choices, const QByteArray &extra = {})
{
    return R"(data: {"id":"gen-1","provider":"Prov","model":"openai/gpt-test","object":"chat.completion.chunk",)"
           R"("created":1700000000,"choices":[)"
        + choices + "]" + extra + "}";
}
inline QByteArray content(const QByteArray &text)
{
    return chunk(R"({"index":0,"delta":{"role":"assistant","content":")" + text + R"("},"finish_reason":null})");
}
inline QByteArray reasoning(const QByteArray &text)
{
    return chunk(R"({"index":0,"delta":{"role":"assistant","content":"","reasoning":")" + text
                 + R"("},"finish_reason":null})");
}
inline QByteArray finish(const QByteArray &reason)
{
    return chunk(R"({"index":0,"delta":{"role":"assistant","content":""},"finish_reason":")" + reason + R"("})");
}
inline QByteArray usage(const QByteArray &fields)
{
    return chunk({}, R"(,"usage":)" + fields);
}
inline const QByteArray kDone = "data: [DONE]";

// An answer: the pieces, the finish reason and the usage.
inline QList<QByteArray> answer(const QList<QByteArray> &pieces, const QByteArray &reason = "stop",
                                const QByteArray &usageFields = R"({"prompt_tokens":10,"completion_tokens":5,"total_tokens":15,"cost":0.001})")
{
    QList<QByteArray> events;
    for (const QByteArray &p : pieces)
        events.append(content(p));
    events.append(finish(reason));
    events.append(usage(usageFields));
    events.append(kDone);
    return events;
}

} // namespace wire

class ChatTurnTest : public StoreTest {
protected:
    static constexpr auto kTurnTimeout = std::chrono::seconds(60);
    inline static const QByteArray kChatPath = "/api/v1/chat/completions";

    void SetUp() override
    {
        StoreTest::SetUp();
        useRealKeychain();
        ASSERT_TRUE(server.listen());
        // Chat answers in the order queued; other paths (the credit balance) get 404s.
        server.route("POST", kChatPath, [this](const RecordedRequest &) {
            if (chatAnswers.isEmpty())
                return ScriptedResponse::json(500, R"({"error":{"message":"no answer queued"}})");
            return chatAnswers.takeFirst();
        });
        store = makeStore();
        store->setClockForTests([this] { return clock += 1000; });
        awaitStore(store->init());
        settle();
        config = ApiConfig{QStringLiteral("openrouter"), server.baseUrl().toString() + QStringLiteral("/api"),
                           QStringLiteral("sk-or-test"), QStringLiteral("openai/gpt-test"), std::nullopt, std::nullopt};
    }

    // Whatever uses the store is let go of before this runs.
    void TearDown() override
    {
        processEvents();
        store.reset();
        StoreTest::TearDown();
    }

    QList<Message> stored(const QString &conversationId)
    {
        return awaitStore(store->getMessagesForConversation(conversationId));
    }

    // The chat requests the server received (the credit balance asks on other paths).
    QList<RecordedRequest> chatRequests() const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : server.requests()) {
            if (r.path() == kChatPath)
                out.append(r);
        }
        return out;
    }

    // The messages of a chat request's body as "role: content" lines.
    static QStringList requestMessages(const RecordedRequest &request)
    {
        QStringList out;
        const OrderedJson body = json::parse(QString::fromUtf8(request.body));
        for (const auto &m : body["messages"])
            out.append(json::toQ(m["role"].get<std::string>()) + QStringLiteral(": ")
                       + json::toQ(m["content"].get<std::string>()));
        return out;
    }

    std::shared_ptr<InMemoryKeyValueStorage> preferences = std::make_shared<InMemoryKeyValueStorage>();
    std::shared_ptr<FakeAuthService> auth = std::make_shared<FakeAuthService>();
    std::shared_ptr<SQLiteStorage> store;
    LoopbackHttpServer server;
    QList<ScriptedResponse> chatAnswers;
    ApiConfig config;
};

} // namespace zolvi::test
