// The turn engine without the registry: the real store in the test's data directory, a loopback
// server speaking the router's streaming format, and the request shaping and title generation
// handed in with fake reads.

#include "services/chat/chat_turn_test_support.h"

#include "services/chat/chat_turn_engine.h"

#include <QSignalSpy>

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;

class ChatTurnEngineTest : public ChatTurnTest {
protected:
    // What the request shaping reads: a context of its own (the reply language, 777 output
    // tokens), effort "high", no endpoint selected, the web-search switch off.
    ChatRequestShaperDependencies shaperReads()
    {
        ChatRequestShaperDependencies deps;
        deps.contextDependencies = [this] {
            ChatRequestContextService::Dependencies context;
            context.preferences = preferences;
            context.communicationLanguage = [] { return QStringLiteral("de"); };
            context.maxOutputTokens = []() -> QCoro::Task<int> { co_return 777; };
            return context;
        };
        deps.options.reasoningEffort = []() -> QCoro::Task<ReasoningEffort> { co_return ReasoningEffort::high; };
        deps.options.selectedEndpointId = [] { return std::optional<QString>(); };
        deps.options.modelCatalogue = []() -> QCoro::Task<std::vector<ModelEntry>> { co_return std::vector<ModelEntry>(); };
        deps.options.cachedCreditBalance = [] { return CachedCreditBalance::initial(); };
        deps.options.searchBaseUrl = [this] { return server.baseUrl().toString(); };
        deps.options.setWebSearchEnabled = [this](bool enabled) -> QCoro::Task<> {
            webSearchSwitches.append(enabled);
            co_return;
        };
        deps.options.currentWorkspace = [] { return std::optional<Workspace>(); };
        deps.webSearchEnabled = [] { return false; };
        return deps;
    }

    std::shared_ptr<ChatTurnEngine> makeEngine()
    {
        ChatTurnEngineDependencies deps;
        deps.store = store;
        deps.authService = auth;
        deps.shaper = std::make_shared<ChatRequestShaper>(shaperReads());
        deps.memory = std::make_shared<LangchainMemory>();
        deps.resolveApiConfig = [this]() -> QCoro::Task<ApiConfig> { co_return ApiConfig(config); };
        deps.generateTitle = [this](TitleGenerationRequest request, TitleGenerationHooks hooks) -> QCoro::Task<> {
            titles.append({request, hooks});
            co_return;
        };
        deps.language = [] { return QStringLiteral("en"); };
        // Every reading is 300 ms after the one before: each streamed piece redraws.
        deps.clock = [this] { return engineClock += 300; };
        return std::make_shared<ChatTurnEngine>(deps);
    }

    static ChatSendRequest sendRequest(const QString &conversation, const QString &text,
                                       ConversationRecordsModel *records = nullptr, QList<Message> shown = {})
    {
        ChatSendRequest request;
        request.context = ChatTurnContext{conversation, std::move(shown), records};
        request.text = text;
        return request;
    }

    // The "role: content" lines of the last chat request.
    QStringList lastRequestMessages() const { return requestMessages(chatRequests().last()); }

    struct TitleHandOff {
        TitleGenerationRequest request;
        TitleGenerationHooks hooks;
    };

    QList<TitleHandOff> titles;
    QList<bool> webSearchSwitches;
    qint64 engineClock = kClockStart;
};

TEST_F(ChatTurnEngineTest, ASendStoresTheTurnShapesTheRequestAndHandsTheTitleOver)
{
    auto engine = makeEngine();
    ConversationRecordsModel records(store);
    records.start(store->getCurrentWorkspace());
    const QString conversation = QStringLiteral("conv-1");
    records.addUnsaved(conversation, QStringLiteral("conversation"));

    QStringList seen;
    QObject::connect(engine.get(), &ChatTurnEngine::rowUpserted, [&](const Message &m, const QString &) {
        seen.append(QStringLiteral("add ") + m.role);
    });
    QObject::connect(engine.get(), &ChatTurnEngine::streamingChanged, [&](const QString &id) {
        seen.append(id.isEmpty() ? QStringLiteral("streaming ends") : QStringLiteral("streaming"));
    });
    QObject::connect(engine.get(), &ChatTurnEngine::rowStreamed, [&](const QString &, const QString &text) {
        seen.append(QStringLiteral("text ") + text);
    });
    QObject::connect(engine.get(), &ChatTurnEngine::rowReplaced, [&](const Message &m) {
        seen.append(QStringLiteral("final ") + m.content);
    });
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"Hel", "lo"}), 0, 5ms));
    bool accepted = false;
    ChatSendRequest request = sendRequest(conversation, QStringLiteral("Hi"), &records);
    request.accepted = [&] { accepted = true; };
    await(engine->send(request), kTurnTimeout);

    EXPECT_TRUE(accepted);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("add user"), QStringLiteral("add assistant"), QStringLiteral("streaming"),
                                 QStringLiteral("text Hel"), QStringLiteral("text Hello"), QStringLiteral("final Hello"),
                                 QStringLiteral("streaming ends")}));
    const QList<Message> rows = stored(conversation);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(1).content, QStringLiteral("Hello"));
    EXPECT_EQ(rows.at(1).totalTokens, 15);
    // The unsaved conversation was stored before its first message.
    EXPECT_FALSE(records.isUnsaved(conversation));
    EXPECT_TRUE(store->conversations()->contains(conversation));

    // The request: the shaped context, the text, the output limit and the effort.
    const OrderedJson body = json::parse(QString::fromUtf8(chatRequests().last().body));
    EXPECT_EQ(body["max_tokens"], 777);
    EXPECT_EQ(body["reasoning"]["effort"], "high");
    const QStringList sent = lastRequestMessages();
    ASSERT_GE(sent.size(), 2);
    EXPECT_TRUE(sent.first().startsWith(QStringLiteral("system: ")));
    EXPECT_TRUE(sent.join(QLatin1Char('\n')).contains(QStringLiteral("German"))) << sent.join('\n').toStdString();
    EXPECT_EQ(sent.last(), QStringLiteral("user: Hi"));
    // The one-shot web search is switched off after the turn.
    EXPECT_EQ(webSearchSwitches, QList<bool>{false});

    // The title hand-off reads and relabels the screen's records.
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles.at(0).request.userText, QStringLiteral("Hi"));
    EXPECT_EQ(titles.at(0).request.answerText, QStringLiteral("Hello"));
    const std::optional<OrderedJson> relabelled = titles.at(0).hooks.applyTitle(conversation, QStringLiteral("Greeting"));
    ASSERT_TRUE(relabelled);
    EXPECT_EQ(conversation_record::labelOf(*relabelled), QStringLiteral("Greeting"));
    EXPECT_EQ(records.recordMap(conversation).value(QStringLiteral("label")), QStringLiteral("Greeting"));
}

TEST_F(ChatTurnEngineTest, AScreenClosedMidStreamStillHasItsAnswerStoredOnce)
{
    auto engine = makeEngine();
    auto screen = std::make_unique<QObject>();
    auto *records = new ConversationRecordsModel(store, {}, screen.get());
    records->start(store->getCurrentWorkspace());
    const QString conversation = QStringLiteral("conv-2");
    records->addUnsaved(conversation, QStringLiteral("conversation"));
    QStringList shown;
    QObject::connect(engine.get(), &ChatTurnEngine::rowStreamed, screen.get(),
                     [&](const QString &, const QString &text) { shown.append(text); });

    ScriptedResponse response = ScriptedResponse::sse({});
    response.chunks = {BodyChunk{wire::content("Half an answer") + "\n\n"}, BodyChunk{wire::kDone + "\n\n", 600s}};
    chatAnswers.append(response);
    const ChatSendRequest request = sendRequest(conversation, QStringLiteral("Tell me"), records);
    QCoro::Task<> turn = engine->send(request);
    ASSERT_TRUE(runUntil([&] { return shown.contains(QStringLiteral("Half an answer")); }, 30s));

    // The screen goes with its records, and stops the stream as it goes.
    QSignalSpy writes(store.get(), &SQLiteStorage::messagesStream);
    screen.reset();
    engine->stop();
    await(std::move(turn), kTurnTimeout);
    settle();

    EXPECT_EQ(writes.count(), 1) << "the answer row is written once, when its stream ends";
    const QList<Message> rows = stored(conversation);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(1).role, QStringLiteral("assistant"));
    EXPECT_EQ(rows.at(1).content, QStringLiteral("Half an answer"));
    EXPECT_FALSE(engine->streamingMessageId().has_value());
    // The title hand-off finds no screen records any more and works on the store's.
    ASSERT_EQ(titles.size(), 1);
    EXPECT_FALSE(titles.at(0).hooks.conversationRecord(conversation).has_value());
    EXPECT_FALSE(titles.at(0).hooks.applyTitle(conversation, QStringLiteral("Late")).has_value());
}

TEST_F(ChatTurnEngineTest, EachEngineKeepsAMemoryOfItsOwn)
{
    auto first = makeEngine();
    auto second = makeEngine();
    const QString conversation = QStringLiteral("conv-3");
    // Each request is built before the call: a temporary in a coroutine's arguments is
    // destroyed twice by GCC 12.
    const ChatSendRequest one = sendRequest(conversation, QStringLiteral("First"));
    const ChatSendRequest two = sendRequest(conversation, QStringLiteral("Second"));
    const ChatSendRequest three = sendRequest(conversation, QStringLiteral("Third"));
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"One"})));
    await(first->send(one), kTurnTimeout);

    // The other engine has heard nothing of the first turn.
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"Two"})));
    await(second->send(two), kTurnTimeout);
    EXPECT_FALSE(lastRequestMessages().contains(QStringLiteral("user: First")));

    // The first one carries its turn as history.
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"Three"})));
    await(first->send(three), kTurnTimeout);
    const QStringList sent = lastRequestMessages();
    ASSERT_GE(sent.size(), 3);
    EXPECT_EQ(sent.mid(sent.size() - 3), (QStringList{QStringLiteral("user: First"), QStringLiteral("assistant: One"),
                                                       QStringLiteral("user: Third")}));
}

} // namespace
} // namespace zolvi::test
