#pragma once

// The chat screen's state over real parts: a SQLite store in the test's data directory with
// the real keychain (scripts/with-keyring), the registry over it, the turn engine the registry
// wires (with the test's clock and, unless asked otherwise, a title generator that only
// records), and a loopback server that speaks the router's OpenAI-compatible streaming format.

#include "services/chat/chat_turn_test_support.h"
#include "storage/sqlite_test_support.h"
#include "support/fake_auth_service.h"
#include "support/loopback_http_server.h"

#include "models/api_config.h"
#include "providers/chat_service_wiring.h"
#include "providers/model_resolution.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "screens/chat/chat_screen_state.h"
#include "utils/ids.h"
#include "storage/in_memory_key_value_storage.h"

#include <QSignalSpy>

namespace zolvi::test {


class ChatScreenStateTest : public StoreTest {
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
        // The request context would otherwise ask public IP services where the user is.
        await(preferences->write(QStringLiteral("allow_location_usage"), QStringLiteral("false")));
        store = std::make_shared<SQLiteStorage>();
        store->setClockForTests([this] { return clock += 1000; });
        awaitStore(store->init());
        settle();
        config = ApiConfig{QStringLiteral("openrouter"), server.baseUrl().toString() + QStringLiteral("/api"),
                           QStringLiteral("sk-or-test"), QStringLiteral("openai/gpt-test"), std::nullopt};
    }

    void TearDown() override
    {
        state.reset();
        turns.reset();
        container.reset();
        processEvents();
        store.reset();
        StoreTest::TearDown();
    }

    // The state over a registry whose selection resolves to `config`; started, first load done.
    // Titles are only recorded in `titleRequests` unless `realTitles`.
    ChatScreenState &startState(std::function<void(ChatScreenDependencies &)> adjust = {}, bool realTitles = false)
    {
        container = std::make_shared<registry::Container>(std::vector<registry::Override>{
            storageProvider.overrideWithValue(store),
            preferencesStorageProvider.overrideWithValue(preferences),
            encryptedStorageProvider.overrideWithValue(keychain),
            authServiceProvider.overrideWithValue(auth),
            resolvedApiConfigProvider.overrideWithValue(config),
        });
        ChatTurnEngineDependencies turnDeps = chatTurnEngineDependencies(*container);
        turnDeps.clock = [this] { return screenClock += clockTick; };
        if (!realTitles) {
            turnDeps.generateTitle = [this](TitleGenerationRequest request, TitleGenerationHooks) -> QCoro::Task<> {
                titleRequests.append(request);
                co_return;
            };
        }
        turns = std::make_shared<ChatTurnEngine>(turnDeps);
        ChatScreenDependencies deps;
        deps.clock = turnDeps.clock;
        deps.turns = turns;
        if (adjust)
            adjust(deps);
        state = std::make_unique<ChatScreenState>(container, deps);
        QSignalSpy loaded(state.get(), &ChatScreenState::loaded);
        state->start();
        EXPECT_TRUE(loaded.count() > 0 || loaded.wait(60000));
        return *state;
    }

    // A new conversation with one finished turn; its id.
    QString sendFirstTurn(const QString &text, const QList<QByteArray> &events)
    {
        chatAnswers.append(ScriptedResponse::sse(events));
        state->createNewConversation();
        await(state->sendTurn(text), kTurnTimeout);
        return state->currentConversationId();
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

    // The contents of the shown rows.
    QStringList shownContents() const
    {
        QStringList out;
        for (const Message &m : state->messages()->messages())
            out.append(m.content);
        return out;
    }

    std::shared_ptr<InMemoryKeyValueStorage> preferences = std::make_shared<InMemoryKeyValueStorage>();
    std::shared_ptr<FakeAuthService> auth = std::make_shared<FakeAuthService>();
    std::shared_ptr<SQLiteStorage> store;
    std::shared_ptr<registry::Container> container;
    std::shared_ptr<ChatTurnEngine> turns;
    std::unique_ptr<ChatScreenState> state;
    LoopbackHttpServer server;
    QList<ScriptedResponse> chatAnswers;
    ApiConfig config;
    QList<TitleGenerationRequest> titleRequests;
    qint64 screenClock = kClockStart;
    qint64 clockTick = 1;
};

} // namespace zolvi::test
