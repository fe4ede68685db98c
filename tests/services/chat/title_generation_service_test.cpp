// Background title generation over a real store (SQLite file, Secret Service keychain) and an
// OpenAI-compatible loopback server, wired through the application's registry entries.

#include "providers/chat_service_wiring.h"
#include "storage/sqlite_test_support.h"
#include "support/fake_auth_service.h"
#include "support/loopback_http_server.h"

#include "models/conversation_record.h"
#include "providers/models_asset_provider.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "services/chat/chat_request_options.h"
#include "services/chat/title_generation_service.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// ---- Pure steps ---------------------------------------------------------------------------

TEST(TitleCleaning, Table)
{
    // An answer as the model sent it and the title cleanTitle must make of it. An empty expected
    // value means the answer yields no usable title.
    struct Case {
        QString answer;
        QString expected;
    };
    // In the second row the block between the think tags goes first, line break included; trimming
    // then leaves the quoted text, and removing the quotes and the final stop gives "Paris in
    // Spring". Tags match in any letter case. An unclosed tag swallows the rest of the answer, so
    // text before it survives and a bare one gives an empty title. Quote characters go wherever
    // they stand, which is why the apostrophe in "Don't" is lost as well.
    const QList<Case> cases = {
        {QStringLiteral("  Trip planning for Paris  "), QStringLiteral("Trip planning for Paris")},
        {QStringLiteral("<think>the user wants\na title</think>\n\n\"Paris in Spring.\""), QStringLiteral("Paris in Spring")},
        {QStringLiteral("<THINK>a</Think>One<think>b</think> Two"), QStringLiteral("One Two")},
        {QStringLiteral("<think>never closed, still thinking"), QString()},
        {QStringLiteral("Title here <think>and then thinking"), QStringLiteral("Title here")},
        {QStringLiteral("'Don't panic'"), QStringLiteral("Dont panic")},
        // Only one final full stop goes.
        {QStringLiteral("Wait..."), QStringLiteral("Wait..")},
        {QStringLiteral("\"\""), QString()},
        {QString(), QString()},
    };
    // The raw answer is printed on failure, because the rows have no names of their own.
    for (const Case &c : cases)
        EXPECT_EQ(TitleGenerationService::cleanTitle(c.answer), c.expected) << c.answer.toStdString();
}

TEST(TitleRequestText, TruncationAndMessages)
{
    // 500 characters is the longest text that passes through unchanged.
    const QString exact(500, QLatin1Char('x'));
    EXPECT_EQ(TitleGenerationService::_truncate(exact), exact);
    // 600 characters: the first 250 and the last 250 are kept and the 100 in the middle give way
    // to three dots.
    const QString longer = QString(250, QLatin1Char('a')) + QString(100, QLatin1Char('m')) + QString(250, QLatin1Char('z'));
    EXPECT_EQ(TitleGenerationService::_truncate(longer),
              QString(250, QLatin1Char('a')) + QStringLiteral("...") + QString(250, QLatin1Char('z')));
    // One character over the limit makes the result longer than its input: 250 + 3 + 250 = 503.
    // Code that sizes a buffer or a budget by the limit must allow for those three dots.
    const QString oneOver = QString(501, QLatin1Char('b'));
    EXPECT_EQ(TitleGenerationService::_truncate(oneOver).size(), 503);

    // A remote provider gets two messages, with the question and the answer folded into a single
    // user message.
    const QList<ChatMessage> remote =
        TitleGenerationService::buildTitleMessages(QStringLiteral("openai"), QStringLiteral("Q"), QStringLiteral("A"));
    const QList<ChatMessage> expected = {
        {QStringLiteral("system"), TitleGenerationService::kSystemPrompt},
        {QStringLiteral("user"), QStringLiteral("User Message: Q\n\nAI Response: A")},
    };
    EXPECT_EQ(remote, expected);
    // The local provider gets one more message than a remote one: a second system prompt at index
    // 1, right after the first.
    const QList<ChatMessage> local =
        TitleGenerationService::buildTitleMessages(QStringLiteral("local_llm"), QStringLiteral("Q"), QStringLiteral("A"));
    // A fatal check, since the next line indexes into the list and must not run on a shorter one.
    ASSERT_EQ(local.size(), 3);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside the initializer would otherwise split the macro's arguments.
    EXPECT_EQ(local[1], (ChatMessage{QStringLiteral("system"), kLocalNoThinkPrompt}));
    // The local provider is allowed 300 tokens for the same short title for which the remote one
    // gets 40.
    EXPECT_EQ(TitleGenerationService::titleMaxTokens(QStringLiteral("local_llm")), 300);
    EXPECT_EQ(TitleGenerationService::titleMaxTokens(QStringLiteral("openai")), 40);
}

TEST(TitleRequestText, ModelChoice)
{
    // The padding is deliberate: a configured name must be trimmed before use, and one that is
    // blank after trimming must count as not configured.
    const QMap<QString, QString> titleModels = {{QStringLiteral("openai"), QStringLiteral(" gpt-4o-mini ")},
                                                {QStringLiteral("xai"), QStringLiteral("  ")}};
    struct Case {
        const char *provider;
        const char *model;
        bool free;
        const char *expected;
    };
    // The first two rows differ just in the free flag: a paid gpt-4o is swapped for the trimmed
    // gpt-4o-mini, a free one is kept. The xai row has a blank entry and the mistral row has none,
    // and both fall back to the model of the chat.
    const QList<Case> cases = {
        {"openai", "gpt-4o", false, "gpt-4o-mini"},
        {"openai", "gpt-4o", true, "gpt-4o"},
        {"xai", "grok-4", false, "grok-4"},
        {"mistral", "mistral-large", false, "mistral-large"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TitleGenerationService::titleModelFor(QString::fromLatin1(c.provider), QString::fromLatin1(c.model),
                                                        c.free, titleModels),
                  QString::fromLatin1(c.expected))
            << c.provider << "/" << c.model;
    }
}

TEST(TitleTiming, OnlyTheFirstTurnAndOnlyDefaultLabels)
{
    // The messages differ in their role alone, so the outcome below can depend on nothing else.
    auto message = [](const char *role) { return Message(QStringLiteral("id"), QString::fromLatin1(role), QString(), QStringLiteral("c")); };
    // One user message and one assistant message make the first turn. A message with another role,
    // such as the note in the next check, does not disturb the count, while a second exchange ends
    // the chance of a title.
    EXPECT_TRUE(TitleGenerationService::shouldGenerateTitle({message("user"), message("assistant")}));
    EXPECT_TRUE(TitleGenerationService::shouldGenerateTitle({message("note"), message("user"), message("assistant")}));
    EXPECT_FALSE(TitleGenerationService::shouldGenerateTitle(
        {message("user"), message("assistant"), message("user"), message("assistant")}));

    // The defaults are passed in by the caller, so the check itself knows no language. An empty
    // label is replaceable although it is not in the list, and the comparison is case-sensitive:
    // "new conversation" counts as a name the user chose.
    const QStringList defaults = {QStringLiteral("New Conversation"), QStringLiteral("New Note")};
    EXPECT_TRUE(TitleGenerationService::isReplaceableLabel(QString(), defaults));
    EXPECT_TRUE(TitleGenerationService::isReplaceableLabel(QStringLiteral("New Note"), defaults));
    EXPECT_FALSE(TitleGenerationService::isReplaceableLabel(QStringLiteral("new conversation"), defaults));
    EXPECT_FALSE(TitleGenerationService::isReplaceableLabel(QStringLiteral("My trip"), defaults));
}

// ---- Against the store and a loopback provider ---------------------------------------------

QByteArray sseChunk(const QByteArray &content)
{
    // The content is spliced into the JSON as it stands, so callers must pass it already escaped:
    // a line break is written "\\n" in C++ and a quote "\\\"". An unescaped one would break the
    // event's JSON.
    return R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":")"
        + content + R"("},"finish_reason":null}]})";
}

// Builds a whole streamed answer: one event for each piece, then the finish reason, the token
// usage and the end marker. Where the pieces are cut is up to the caller, which lets a tag or a
// title be split between events.
ScriptedResponse titleAnswer(const QList<QByteArray> &pieces)
{
    QList<QByteArray> events;
    for (const QByteArray &piece : pieces)
        events.append(sseChunk(piece));
    events.append(R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})");
    // The usage comes after the finish reason, in an event whose choices are empty. A reader that
    // stopped at the finish reason, or took the first choice without checking, would miss these
    // counts or fail here.
    events.append(R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[],"usage":{"prompt_tokens":120,"completion_tokens":7,"total_tokens":127}})");
    events.append("data: [DONE]");
    return ScriptedResponse::sse(events, 11, std::chrono::milliseconds(1));
}

// The chat screen's records of its conversations, as the hooks see them.
struct ScreenRecords {
    // Conversation records by conversation id. Removing an entry is how a test plays a
    // conversation that has left the screen.
    QMap<QString, OrderedJson> meta;
    QList<Message> shown;
    // Titles handed to applyTitle, in order of arrival, including those for conversations that are
    // no longer in meta.
    QStringList applied;

    // The callbacks capture this object by pointer, so it must stay in place and outlive any title
    // task that holds them.
    TitleGenerationHooks hooks()
    {
        TitleGenerationHooks h;
        h.conversationRecord = [this](const QString &id) -> std::optional<OrderedJson> {
            if (meta.contains(id))
                return meta.value(id);
            return std::nullopt;
        };
        h.usageMessageAdded = [this](const Message &m) { shown.append(m); };
        // The title is noted before the record is looked up. A test can therefore tell "the hook
        // was called for a missing conversation" from "the hook was not called". Returning no
        // record for a missing id, instead of making a new one, keeps a deleted conversation from
        // reappearing on screen.
        h.applyTitle = [this](const QString &id, const QString &title) -> std::optional<OrderedJson> {
            applied.append(title);
            if (!meta.contains(id))
                return std::nullopt;
            // The label is changed on a copy of the existing record, which keeps its other members
            // such as the type and the creation time.
            OrderedJson record = meta.value(id);
            record[conversation_record::kLabel.toStdString()] = title.toStdString();
            meta.insert(id, record);
            return record;
        };
        return h;
    }
};

// Joins a real store, a loopback provider and the registry's own wiring. A test usually stores a
// conversation, scripts the server's answer, then passes a fresh service, a request and the
// screen's hooks to run, and afterwards compares the store, the screen and the log. The tests
// share the conversation id "c1" throughout.
class TitleGeneration : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        useRealKeychain();
        // If the server cannot listen, this fatal check ends the set-up and the test body is not
        // run.
        ASSERT_TRUE(server.listen());
        // A borrowed pointer: openStore returns a reference, and this fixture must not delete the
        // object.
        store = &openStore();
        settle();
        // The title model is padded to show that it is trimmed on the way into the request. Groq
        // has an entry without a title model.
        assets->insert(QStringLiteral("assets/models/providers-data.json"),
                       QStringLiteral(R"({"mistral": {"title_model": " mistral-small "}, "groq": {"name": "Groq"}})"));
    }

    void TearDown() override
    {
        // The container goes first, because it refers to the store without owning it. Events
        // already queued are then handled before the base class tears down.
        container.reset();
        processEvents();
        StoreTest::TearDown();
    }

    // The registry as the application wires it, over this test's store and catalogue.
    TitleGenerationService service(const QString &locale = QStringLiteral("en"))
    {
        // The reader gets its own share of the asset table instead of a pointer to the fixture, so
        // the table lives as long as the reader does.
        auto files = assets;
        AssetReader reader = [files](const QString &path) {
            // A missing asset throws, as a file that cannot be opened would, rather than passing
            // for an empty one.
            if (!files->contains(path))
                throw FileSystemException(QStringLiteral("Cannot open the asset"), path);
            return files->value(path);
        };
        // The deleter does nothing, since the store is not the container's to destroy; with the
        // default deleter it would be freed when the last share went.
        std::shared_ptr<SQLiteStorage> shared(store, [](SQLiteStorage *) {});
        // Each call replaces the container, destroying the one from an earlier call, so a test
        // that loops gets fresh wiring over the same store.
        container = std::make_unique<registry::Container>(std::vector<registry::Override>{
            storageProvider.overrideWithValue(shared),
            preferencesStorageProvider.overrideWithValue(std::make_shared<InMemoryKeyValueStorage>()),
            authServiceProvider.overrideWithValue(std::make_shared<FakeAuthService>()),
            assetReaderProvider.overrideWithValue(reader), modelsAssetProvider.overrideWithValue(catalogue)});
        // Set before the dependencies are taken from the container; the locale decides which
        // default labels may be replaced.
        container->setState(localeProvider, locale);
        return TitleGenerationService(titleGenerationDependencies(*container));
    }

    // A request that can succeed as it stands. The provider is padded and capitalised so that the
    // tests cover its normalising to "mistral", and the texts and the key contain wording that can
    // be searched for in the log.
    TitleGenerationRequest request(const QString &model = QStringLiteral("mistral-large"))
    {
        TitleGenerationRequest r;
        r.conversationId = QStringLiteral("c1");
        r.userText = QStringLiteral("How long does the train from Paris to Lyon take?");
        r.answerText = QStringLiteral("About two hours on the TGV.");
        r.apiKey = QStringLiteral("sk-title-SECRET");
        r.baseUrl = server.url("/v1").toString();
        r.model = model;
        r.provider = QStringLiteral(" Mistral ");
        return r;
    }

    // Writes the same record to the store and to the screen, so the two agree before the title
    // task starts. Calling it again overwrites "c1", which is how the looping tests reset the
    // label between cases.
    void putConversation(const QString &label)
    {
        const OrderedJson record = conversation_record::make(label, conversation_record::Kind::Conversation,
                                                             QStringLiteral("/"), QDateTime(QDate(2024, 1, 2), QTime(3, 4)));
        awaitStore(store->putConversation(QStringLiteral("c1"), record));
        screen.meta.insert(QStringLiteral("c1"), record);
    }

    // Empty when the store lists no such conversation.
    std::optional<OrderedJson> storedRecord() const { return store->conversations()->value(QStringLiteral("c1")); }
    // The marker keeps a missing record distinct from a record whose label is empty.
    QString storedLabel() const
    {
        const auto record = storedRecord();
        return record ? conversation_record::labelOf(*record) : QStringLiteral("<none>");
    }
    // Filters by role, because usage is stored among the conversation's ordinary messages.
    QList<Message> usageMessages()
    {
        QList<Message> out;
        for (const Message &m : awaitStore(store->getMessagesForConversation(QStringLiteral("c1"))))
            if (m.role == QLatin1String("usage"))
                out.append(m);
        return out;
    }
    // Waits for the background task to finish, so the label, the usage message and the log can be
    // checked as soon as this returns. Taking the service by value keeps it alive for the whole
    // wait.
    void run(TitleGenerationService titles, TitleGenerationRequest r, TitleGenerationHooks hooks)
    {
        awaitStore(titles._generateTitleInBackground(std::move(r), std::move(hooks)));
    }

    LoopbackHttpServer server;
    SQLiteStorage *store = nullptr;
    ScreenRecords screen;
    std::shared_ptr<QHash<QString, QString>> assets = std::make_shared<QHash<QString, QString>>();
    // One paid and one free model of the same provider. The free one has its provider and type
    // padded and in odd letter case, so it is recognised only if both are normalised.
    std::vector<ModelEntry> catalogue = {
        ModelEntry({Endpoint(QStringLiteral("mistral/large"), QStringLiteral("mistral"), QStringLiteral("Large"),
                             QStringLiteral("mistral-large"))}),
        ModelEntry({Endpoint(QStringLiteral("mistral/tiny"), QStringLiteral(" MISTRAL "), QStringLiteral("Tiny"),
                             QStringLiteral("mistral-tiny"), {.type = QStringLiteral(" Free ")})}),
    };
    std::unique_ptr<registry::Container> container;
};

TEST_F(TitleGeneration, AsksCleansStoresAndCountsTheTitle)
{
    putConversation(QStringLiteral("New Conversation"));
    // The reasoning block and the title are both cut across events, so cleaning must work on the
    // joined text. After unescaping, the pieces join to the think block, a line break and "Train
    // from Paris to Lyon." in quotes.
    server.route("POST", "/v1/chat/completions",
                 titleAnswer({"<think>short", " title</think>\\n", "\\\"Train from Paris", " to Lyon.\\\""}));
    TitleGenerationRequest r = request();
    // 250 + 6 + 250 = 506 characters, just over the limit of 500, so exactly the word in the
    // middle is replaced by dots.
    r.userText = QString(250, QLatin1Char('u')) + QStringLiteral("MIDDLE") + QString(250, QLatin1Char('v'));
    LogCapture log;
    run(service(), r, screen.hooks());

    // Fatal, because the checks below read the last request and mean nothing without one.
    ASSERT_EQ(server.requestCount(), 1);
    const OrderedJson body = json::parse(QString::fromUtf8(server.lastRequest().body));
    // A paid model is swapped for the provider's title model.
    EXPECT_EQ(body.at("model"), "mistral-small");
    EXPECT_EQ(body.at("max_completion_tokens"), 40);
    EXPECT_FALSE(body.contains("reasoning_effort"));
    const std::string userContent = "User Message: " + std::string(250, 'u') + "..." + std::string(250, 'v')
        + "\n\nAI Response: About two hours on the TGV.";
    const OrderedJson expectedMessages = OrderedJson::array(
        {{{"role", "system"}, {"content", TitleGenerationService::kSystemPrompt.toStdString()}},
         {{"role", "user"}, {"content", userContent}}});
    EXPECT_EQ(body.at("messages"), expectedMessages);
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer sk-title-SECRET");

    // The label, in the store and on screen; the record's other members stay.
    EXPECT_EQ(storedLabel(), QStringLiteral("Train from Paris to Lyon"));
    EXPECT_EQ(conversation_record::parentOf(*storedRecord()), QStringLiteral("/"));
    EXPECT_EQ(storedRecord()->at("type"), "conversation");
    EXPECT_EQ(screen.applied, QStringList{QStringLiteral("Train from Paris to Lyon")});

    // The request's usage, as a hidden message of the conversation.
    const QList<Message> usage = usageMessages();
    ASSERT_EQ(usage.size(), 1);
    EXPECT_EQ(usage[0].content, QString());
    EXPECT_EQ(usage[0].contentFormat, QStringLiteral("internal:title_generation"));
    EXPECT_EQ(usage[0].modelName, QStringLiteral("mistral-small"));
    EXPECT_EQ(usage[0].provider, QStringLiteral("mistral"));
    EXPECT_EQ(usage[0].promptTokens, 120);
    EXPECT_EQ(usage[0].completionTokens, 7);
    EXPECT_EQ(usage[0].totalTokens, 127);
    EXPECT_TRUE(usage[0].id.startsWith(store->getCurrentUser()->id() + QLatin1Char('_'))) << usage[0].id.toStdString();
    ASSERT_EQ(screen.shown.size(), 1);
    // The screen receives the very message that was stored, not a second one with an id of its
    // own.
    EXPECT_EQ(screen.shown[0].id, usage[0].id);

    EXPECT_TRUE(log.contains(QStringLiteral("[ChatScreen] Generating title for c1...")));
    // Searches the joined text of all captured lines, so the key is found wherever it might have
    // been written.
    EXPECT_FALSE(log.joined().contains(QStringLiteral("sk-title-SECRET")));
}

TEST_F(TitleGeneration, LabelsThatMayBeReplaced)
{
    struct Case {
        const char *label;
        const char *locale;
        bool replaced;
    };
    const QList<Case> cases = {
        {"", "en", true},
        {"New Conversation", "en", true},
        {"New Note", "en", true},
        {"Neue Unterhaltung", "de", true},
        // The default of another language is a name like any other.
        {"New Conversation", "de", false},
        {"My trip", "en", false},
    };
    // A route answers repeatedly, which suits a loop where some cases send a request and others
    // send none.
    server.route("POST", "/v1/chat/completions", titleAnswer({"Rail times"}));
    for (const Case &c : cases) {
        putConversation(QString::fromUtf8(c.label));
        // The server's count runs on through the loop, so each case measures its own difference. A
        // label that must stay causes no request at all: it is checked before the provider is
        // asked, not merely before saving.
        const int before = server.requestCount();
        run(service(QString::fromLatin1(c.locale)), request(), screen.hooks());
        EXPECT_EQ(server.requestCount() - before, c.replaced ? 1 : 0) << c.label << " / " << c.locale;
        EXPECT_EQ(storedLabel(), c.replaced ? QStringLiteral("Rail times") : QString::fromUtf8(c.label))
            << c.label << " / " << c.locale;
    }
}

TEST_F(TitleGeneration, AFreeModelNamesItsOwnConversations)
{
    putConversation(QString());
    server.route("POST", "/v1/chat/completions", titleAnswer({"Rail times"}));
    // Kept in a variable because the checks at the end call it again after the title is done.
    const TitleGenerationService titles = service();
    run(titles, request(QStringLiteral("mistral-tiny")), screen.hooks());
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(json::parse(QString::fromUtf8(server.lastRequest().body)).at("model"), "mistral-tiny");
    ASSERT_EQ(usageMessages().size(), 1);
    EXPECT_EQ(usageMessages()[0].modelName, QStringLiteral("mistral-tiny"));

    // The catalogue's provider is compared trimmed and lower-cased, the model trimmed.
    EXPECT_TRUE(await(titles._isFreeModelForProvider(QStringLiteral("mistral"), QStringLiteral(" mistral-tiny "))));
    EXPECT_FALSE(await(titles._isFreeModelForProvider(QStringLiteral("mistral"), QStringLiteral("mistral-large"))));
    // Free status belongs to the pair of provider and model: the same model name under another
    // provider is not free.
    EXPECT_FALSE(await(titles._isFreeModelForProvider(QStringLiteral("groq"), QStringLiteral("mistral-tiny"))));
}

TEST_F(TitleGeneration, FailuresLeaveTheLabelAndLogNoContent)
{
    struct Case {
        const char *name;
        QString provider;
        // Empty for the provider that is refused before a request is made. A response queued for
        // it would stay unused and be served to the next case instead.
        std::optional<ScriptedResponse> answer;
        // Text the log must contain, or empty where no particular line is expected.
        QString logged;
        bool usageStored;
    };
    const QList<Case> cases = {
        {"server error", QStringLiteral("mistral"), ScriptedResponse::json(500, R"({"error":{"message":"overloaded"}})"),
         QStringLiteral("[ChatScreen] Background title generation failed: "), false},
        {"connection dropped", QStringLiteral("mistral"), ScriptedResponse::dropped(),
         QStringLiteral("[ChatScreen] Background title generation failed: "), false},
        {"provider refused", QStringLiteral("pollinations"), std::nullopt,
         QStringLiteral("[ChatScreen] Background title generation failed: Unsupported operation: Pollinations "
                        "provider is disabled"),
         false},
        // The request worked but gave nothing usable: its usage still counts.
        {"only reasoning", QStringLiteral("mistral"), titleAnswer({"<think>still thinking about it"}), QString(), true},
    };
    for (const Case &c : cases) {
        putConversation(QStringLiteral("New Conversation"));
        // The cases share one conversation and its usage messages add up, so each case compares
        // against its own starting count.
        const int usageBefore = usageMessages().size();
        if (c.answer)
            server.enqueue(*c.answer);
        TitleGenerationRequest r = request();
        r.provider = c.provider;
        LogCapture log;
        // The task has to deal with its failures itself: they end up in the log, not with the
        // caller.
        EXPECT_NO_THROW(run(service(), r, screen.hooks())) << c.name;
        EXPECT_EQ(storedLabel(), QStringLiteral("New Conversation")) << c.name;
        // The screen is shared by the cases too, so this also holds for the cases before it.
        EXPECT_TRUE(screen.applied.isEmpty()) << c.name;
        EXPECT_EQ(usageMessages().size() - usageBefore, c.usageStored ? 1 : 0) << c.name;
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name << ": " << log.joined().toStdString();
        }
        // Neither the user's text nor the answer reaches the log.
        EXPECT_FALSE(log.joined().contains(QStringLiteral("Paris to Lyon"))) << c.name;
        EXPECT_FALSE(log.joined().contains(QStringLiteral("TGV"))) << c.name;
        // This wording comes from the model's reply in the last case, so even an answer that gave
        // no title must stay out of the log.
        EXPECT_FALSE(log.joined().contains(QStringLiteral("still thinking"))) << c.name;
    }
}

TEST_F(TitleGeneration, WithoutTheScreenTheStoredRecordIsUpdated)
{
    putConversation(QStringLiteral("New Conversation"));
    server.route("POST", "/v1/chat/completions", titleAnswer({"Rail times."}));
    // With no hooks set there is no screen record to start from, so the service has to work from
    // the record in the store.
    run(service(), request(), TitleGenerationHooks());
    EXPECT_EQ(storedLabel(), QStringLiteral("Rail times"));
    EXPECT_EQ(storedRecord()->at("type"), "conversation");
    // The screen's copy still holds the original record, as no hook could change it, and so serves
    // as the expected value.
    EXPECT_EQ(storedRecord()->at("createdAt"), screen.meta.value(QStringLiteral("c1")).at("createdAt"));
}

TEST_F(TitleGeneration, AConversationDeletedMeanwhileStaysDeleted)
{
    putConversation(QStringLiteral("New Conversation"));
    server.route("POST", "/v1/chat/completions", titleAnswer({"Rail times"}));
    // The user deletes the conversation while its first answer is being titled.
    awaitStore(store->softDeleteConversation(QStringLiteral("c1")));
    // The screen forgets the conversation as well, so applyTitle will find no record and return
    // none.
    screen.meta.remove(QStringLiteral("c1"));
    LogCapture log;
    run(service(), request(), screen.hooks());

    // A missing record does not stop the request: the title is fetched and offered to the screen,
    // and the deletion shows its effect when the title is to be saved.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(screen.applied, QStringList{QStringLiteral("Rail times")});
    EXPECT_FALSE(storedRecord());
    // The list is read again so that a record written behind the current snapshot would show up as
    // well.
    awaitStore(store->refreshConversationsSnapshot());
    EXPECT_FALSE(storedRecord()) << "the deleted conversation came back";
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatScreen] Failed to save generated title: ")));
}

} // namespace
