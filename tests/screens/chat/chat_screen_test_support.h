#pragma once

// The chat screen's state over the chat turn fixture's real parts: the registry over its store,
// and the turn engine the registry wires, with the test's clock and (unless asked otherwise) a
// title generator that only records.

#include "services/chat/chat_turn_test_support.h"

#include "models/api_config.h"
#include "providers/chat_service_wiring.h"
#include "providers/model_resolution.h"
#include "providers/app_object_providers.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "screens/chat/chat_screen_state.h"
#include "utils/ids.h"

#include <QSignalSpy>

namespace zolvi::test {

class ChatScreenStateTest : public ChatTurnTest {
protected:
    void SetUp() override
    {
        ChatTurnTest::SetUp();
        // The request context would otherwise ask public IP services where the user is.
        await(preferences->write(QStringLiteral("allow_location_usage"), QStringLiteral("false")));
    }

    void TearDown() override
    {
        state.reset();
        turns.reset();
        container.reset();
        ChatTurnTest::TearDown();
    }

    // The state over a registry whose selection resolves to `config`; started, first load done.
    // Titles are only recorded in `titleRequests` unless `realTitles`.
    ChatScreenState &startState(std::function<void(ChatScreenDependencies &)> adjust = {}, bool realTitles = false)
    {
        container = std::make_shared<registry::Container>(std::vector<registry::Override>{
            storageProvider.overrideWithValue(store),
            preferencesStorageProvider.overrideWithValue(preferences),
            encryptedStorageProvider.overrideWithValue(keychain),
            dataDirectoryProvider.overrideWithValue(directories),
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

    // The contents of the shown rows.
    QStringList shownContents() const
    {
        QStringList out;
        for (const Message &m : state->messages()->messages())
            out.append(m.content);
        return out;
    }

    std::shared_ptr<registry::Container> container;
    std::shared_ptr<ChatTurnEngine> turns;
    std::unique_ptr<ChatScreenState> state;
    QList<TitleGenerationRequest> titleRequests;
    qint64 screenClock = kClockStart;
    qint64 clockTick = 1;
};

} // namespace zolvi::test
