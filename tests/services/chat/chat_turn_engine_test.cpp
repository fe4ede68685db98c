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
        deps.clock = [this] { return engineClock += clockStep; };
        deps.progressSaveInterval = progressSaveInterval;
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

    // The rows of a conversation as a restarted application reads them: through a store of its
    // own over the same files, while this one still runs.
    QList<Message> readAfterRestart(const QString &conversation)
    {
        restartEncryption();
        auto other = makeStore();
        awaitStore(other->init());
        QList<Message> rows = awaitStore(other->getMessagesForConversation(conversation));
        awaitStore(other->close());
        return rows;
    }

    QList<TitleHandOff> titles;
    QList<bool> webSearchSwitches;
    qint64 engineClock = kClockStart;
    qint64 clockStep = 300;
    std::chrono::milliseconds progressSaveInterval = std::chrono::seconds(2);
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

// An answer is stored as it streams, so an application that ends mid-stream leaves what was
// shown, read back cut off (with its Continue); a continue stores its text the same way.
TEST_F(ChatTurnEngineTest, AnAnswerIsStoredWhileItStreamsAndReadsBackCutOffShouldTheTurnNeverEnd)
{
    progressSaveInterval = 0ms; // every piece is stored at once
    auto engine = makeEngine();
    const QString conversation = QStringLiteral("conv-crash");
    ScriptedResponse response = ScriptedResponse::sse({});
    response.chunks = {BodyChunk{wire::content("Half ") + "\n\n"}, BodyChunk{wire::content("an answer") + "\n\n", 50ms},
                       BodyChunk{wire::kDone + "\n\n", 600s}};
    chatAnswers.append(response);
    LogCapture log;
    const ChatSendRequest request = sendRequest(conversation, QStringLiteral("Tell me"));
    QCoro::Task<> turn = engine->send(request);
    ASSERT_TRUE(runUntil([&] { return log.contains(QStringLiteral("so far (14 characters)")); }, 30s)) << log.joined().toStdString();

    QList<Message> rows = readAfterRestart(conversation);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(1).content, QStringLiteral("Half an answer"));
    EXPECT_TRUE(rows.at(1).isTruncated);

    // Stopped here instead, the turn ends as the Part says: stored, no longer unfinished.
    engine->stop();
    await(std::move(turn), kTurnTimeout);
    rows = readAfterRestart(conversation);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(1).content, QStringLiteral("Half an answer"));
    EXPECT_FALSE(rows.at(1).isTruncated);

    // A continue stores its text, the old answer first, the same way.
    ScriptedResponse more = ScriptedResponse::sse({});
    more.chunks = {BodyChunk{wire::content(" and the rest") + "\n\n"}, BodyChunk{wire::kDone + "\n\n", 600s}};
    chatAnswers.append(more);
    const ChatTurnContext context{conversation, stored(conversation), nullptr};
    QCoro::Task<> continued = engine->continueGeneration(context, rows.at(1).id);
    ASSERT_TRUE(runUntil([&] { return log.contains(QStringLiteral("so far (27 characters)")); }, 30s)) << log.joined().toStdString();
    rows = readAfterRestart(conversation);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(1).content, QStringLiteral("Half an answer and the rest"));
    EXPECT_TRUE(rows.at(1).isTruncated);
    engine->stop();
    await(std::move(continued), kTurnTimeout);
}

// Pieces that come within one interval are stored together once it is over, even when no more
// come; nothing is stored again while the text does not grow.
TEST_F(ChatTurnEngineTest, PiecesWithinAnIntervalAreStoredTogetherOnceItIsOver)
{
    clockStep = 0; // no piece finds the interval over by itself
    progressSaveInterval = 100ms;
    auto engine = makeEngine();
    QByteArray burst;
    for (int i = 0; i < 12; ++i)
        burst += wire::content("x") + "\n\n";
    ScriptedResponse response = ScriptedResponse::sse({});
    response.chunks = {BodyChunk{burst}, BodyChunk{wire::kDone + "\n\n", 600s}};
    chatAnswers.append(response);
    LogCapture log;
    const ChatSendRequest request = sendRequest(QStringLiteral("conv-pace"), QStringLiteral("Count"));
    QCoro::Task<> turn = engine->send(request);
    ASSERT_TRUE(runUntil([&] { return log.contains(QStringLiteral("so far (12 characters)")); }, 30s)) << log.joined().toStdString();
    runUntil([] { return false; }, 500ms); // a while longer, with nothing new
    EXPECT_EQ(log.lines().filter(QStringLiteral("[SQLiteStorage] Saved the streaming answer")).size(), 1)
        << log.joined().toStdString();
    engine->stop();
    await(std::move(turn), kTurnTimeout);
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
