// The chat screen as a new user meets it, in the real window: the message menus from a right
// click and the context-menu key, Tab out of the message field, the list's end kept above the
// input after a turn, a stop and an error, a restored conversation opening at its end, a cut
// answer offering Continue, failed turns left out of what the model is sent, a request that
// never waits for the location, and the Anthropic and OpenRouter clients at a loopback server.

#include "app/app_end_to_end.h"

#include "models/provider_settings.h"
#include "storage/provider_settings_repository.h"

#include <algorithm>

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

const QString kErrorText = QStringLiteral("The loopback server refused this request on purpose.");

// The newest user text of a chat request.
QString latestUserText(const QByteArray &body)
{
    QString text;
    for (const QVariant &m : QJsonDocument::fromJson(body).toVariant().toMap().value(QStringLiteral("messages")).toList()) {
        if (m.toMap().value(QStringLiteral("role")) == QLatin1String("user"))
            text = m.toMap().value(QStringLiteral("content")).toString();
    }
    return text;
}

// The answer to each turn, chosen by what the user typed.
ScriptedResponse answerFor(const RecordedRequest &request)
{
    const QString asked = latestUserText(request.body);
    const auto latest = [&](const char *text) { return asked.contains(QLatin1String(text)); };
    if (latest("Please fail")) {
        const QByteArray error = "{\"error\":{\"message\":\"" + kErrorText.toUtf8() + "\",\"type\":\"server_error\"}}";
        return ScriptedResponse::json(500, error);
    }
    // `count` pieces of `pattern` (with %1 the piece's number), `pause` before each.
    const auto pieces = [](int count, const QString &pattern, std::chrono::milliseconds pause) {
        QList<QByteArray> events;
        for (int i = 1; i <= count; ++i)
            events << chunk(pattern.arg(i));
        events << finish("stop") << "data: [DONE]";
        return ScriptedResponse::sse(events, 0, pause);
    };
    if (latest("Go slowly"))
        return pieces(40, QStringLiteral("Slow piece %1. "), 400ms);
    if (latest("Tell me everything"))
        return pieces(14, QStringLiteral("Paragraph %1 of a long answer that fills the window.\n\n"), 30ms);
    if (latest("Cut me short"))
        return ScriptedResponse::sse({chunk(QStringLiteral("An answer cut at the output")), finish("length"), "data: [DONE]"});
    return ScriptedResponse::sse({chunk(QStringLiteral("The loopback answer, ")), chunk(QStringLiteral("short and sweet.")),
                                  finish("stop"), "data: [DONE]"},
                                 0, 50ms);
}

class ChatScreenEndToEnd : public AppEndToEndTest {
protected:
    void SetUp() override
    {
        AppEndToEndTest::SetUp();
        server.route("POST", "/v1/chat/completions", LoopbackHttpServer::Responder(answerFor));
    }
    void TearDown() override
    {
        AppEndToEndTest::TearDown();
        await(keychain->deleteKey(ProviderSettingsRepository::storageKey()));
    }
    static QString png(const char *name) { return QStringLiteral("grab %1/%2.png").arg(kPngDir, QLatin1String(name)); }
};

// Menus, keyboard, the list's end and a restart, in one conversation.
TEST_F(ChatScreenEndToEnd, MenusKeyboardAndTheListsEndThroughTurnsStopsErrorsAndARestart)
{
    ASSERT_NO_FATAL_FAILURE(seedReturningUser());
    const RunResult first = run({
        QStringLiteral("wait messageField"),
        QStringLiteral("waitText selectorLabel Loopback Model"),
        // Tab leaves the field for the generation options, the model pill, dictation and Send;
        // Shift+Tab goes back; Return on Send sends.
        QStringLiteral("type messageField First question"),
        QStringLiteral("key Tab"),
        QStringLiteral("waitFocus generationOptionsButton"),
        QStringLiteral("key Tab"),
        QStringLiteral("waitFocus modelSelectorButton"),
        QStringLiteral("key Tab"),
        QStringLiteral("waitFocus dictationButton"),
        QStringLiteral("key Tab"),
        QStringLiteral("waitFocus sendButton"),
        QStringLiteral("key Shift+Tab"),
        QStringLiteral("waitFocus dictationButton"),
        QStringLiteral("key Shift+Tab"),
        QStringLiteral("waitFocus modelSelectorButton"),
        QStringLiteral("key Shift+Tab"),
        QStringLiteral("key Shift+Tab"),
        QStringLiteral("waitFocus messageField"),
        QStringLiteral("key Tab"),
        QStringLiteral("key Tab"),
        QStringLiteral("key Tab"),
        QStringLiteral("key Tab"),
        QStringLiteral("waitFocus sendButton"),
        QStringLiteral("key Return"),
        QStringLiteral("waitText chatContentView short and sweet."),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("waitAbove messageBubble messageInput"),
        // A right click on the answer: its menu; Copy puts it on the clipboard.
        QStringLiteral("rightClickText chatContentView The loopback answer"),
        QStringLiteral("wait menuAction_copy"),
        QStringLiteral("pause 400"),
        png("e2e_message_menu_en"),
        QStringLiteral("click menuAction_copy"),
        QStringLiteral("waitClipboard The loopback answer, short and sweet."),
        QStringLiteral("rightClickText chatContentView The loopback answer"),
        QStringLiteral("click menuAction_info"),
        QStringLiteral("wait messageInfoContent"),
        QStringLiteral("pause 400"),
        png("e2e_message_info_en"),
        QStringLiteral("key Escape"),
        QStringLiteral("waitCount messageInfoContent 0"),
        // The context-menu key opens the last message's menu.
        QStringLiteral("click messageField"),
        QStringLiteral("key Menu"),
        QStringLiteral("wait menuAction_share"),
        QStringLiteral("key Escape"),
        QStringLiteral("waitCount menuAction_share 0"),
        // A long answer: the list follows it and ends above the input.
        QStringLiteral("type messageField Tell me everything"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitText chatContentView Paragraph 14"),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("waitAbove messageBubble messageInput"),
        png("e2e_long_conversation_end_en"),
        QStringLiteral("hover menuTitle_File"),
        QStringLiteral("pause 300"),
        png("e2e_menu_bar_hovered_en"),
        // The menu's shortcuts stand in a column of their own.
        QStringLiteral("click menuTitle_File"),
        QStringLiteral("wait menuShortcut"),
        QStringLiteral("pause 400"),
        png("e2e_menu_bar_file_menu_en"),
        QStringLiteral("key Escape"),
        QStringLiteral("waitCount menuShortcut 0"),
        // Stopped: the partial answer and Continue stay above the input.
        QStringLiteral("type messageField Go slowly"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitText chatContentView Slow piece 3."),
        QStringLiteral("click stopButton"),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("waitCount continueButton 1"),
        QStringLiteral("waitAbove messageBubble messageInput"),
        QStringLiteral("waitAbove continueButton messageInput"),
        png("e2e_stopped_en"),
        // An error: its last line above the input.
        QStringLiteral("type messageField Please fail"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitText chatContentView **Error**"),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("waitAbove messageBubble messageInput"),
        png("e2e_error_en"),
        // The turn after the failure: the model is not sent the error.
        QStringLiteral("type messageField After the failure"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitCount messageBubble 10"),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("waitAbove messageBubble messageInput"),
        // The model sheet on a wide window keeps the chat body's width.
        QStringLiteral("resize 1920 1000"),
        QStringLiteral("clickUntil modelSelectorButton tab1"),
        QStringLiteral("click tab1"),
        QStringLiteral("wait modelName"),
        QStringLiteral("pause 500"),
        png("e2e_model_sheet_wide_en"),
        QStringLiteral("quit"),
    }, QStringLiteral("menus"));
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();

    const QList<RecordedRequest> turns = chatRequests();
    ASSERT_GE(turns.size(), 5);
    // Tab moved the focus: no tab character reached the text.
    EXPECT_TRUE(turns.first().body.contains("First question"));
    EXPECT_FALSE(turns.first().body.contains("\\t"));
    // The failed turn is left out of what the model is sent next, its question too.
    const QByteArray afterFailure = turns.last().body;
    EXPECT_TRUE(afterFailure.contains("After the failure"));
    EXPECT_FALSE(afterFailure.contains(kErrorText.toUtf8())) << afterFailure.toStdString();
    EXPECT_FALSE(afterFailure.contains("**Error**")) << afterFailure.toStdString();
    EXPECT_FALSE(afterFailure.contains("Please fail")) << afterFailure.toStdString();

    // A new start opens the conversation at its end.
    const RunResult second = run({
        QStringLiteral("waitCount messageBubble 10"),
        QStringLiteral("waitAbove messageBubble messageInput"),
        png("e2e_restored_at_end_en"),
        QStringLiteral("quit"),
    }, QStringLiteral("restored"));
    EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
}

// A cut answer offers Continue; the request left while every location lookup was still
// pending, carrying no place.
TEST_F(ChatScreenEndToEnd, CutAnswerOffersContinueAndNoSendWaitsForTheLocation)
{
    ASSERT_NO_FATAL_FAILURE(seedReturningUser());
    // The three IP services take the request and never answer.
    for (const char *path : {"/ip1/", "/ip2/json", "/ip3/json/"})
        server.route("GET", path, ScriptedResponse::hanging());
    // What the IP lookups had come to when the chat request arrived.
    int lookupsEndedBeforeTheTurn = -1;
    QObject::connect(&server, &LoopbackHttpServer::requestReceived, &server, [&](int index) {
        if (lookupsEndedBeforeTheTurn >= 0 || server.request(index).path() != "/v1/chat/completions")
            return;
        lookupsEndedBeforeTheTurn = 0;
        for (const RecordedRequest &r : server.requests()) {
            if (r.path().startsWith("/ip") && (r.responseFinished || r.clientAborted))
                ++lookupsEndedBeforeTheTurn;
        }
    });
    const RunResult run = this->run({
        QStringLiteral("waitText selectorLabel Loopback Model"),
        QStringLiteral("type messageField Cut me short"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitText chatContentView An answer cut at the output"),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("waitCount continueButton 1"),
        QStringLiteral("waitAbove continueButton messageInput"),
        png("e2e_cut_answer_en"),
        // The lookup goes on in the background: the device position gives up after its 10 s,
        // then the IP services are asked.
        QStringLiteral("pause 11000"),
        QStringLiteral("quit"),
    }, QStringLiteral("cut"), {{QStringLiteral("ZOLVI_IP_LOCATION_URL_1"), loopback() + QStringLiteral("/ip1")},
                               {QStringLiteral("ZOLVI_IP_LOCATION_URL_2"), loopback() + QStringLiteral("/ip2")},
                               {QStringLiteral("ZOLVI_IP_LOCATION_URL_3"), loopback() + QStringLiteral("/ip3")}});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    ASSERT_EQ(chatRequests().size(), 1);
    // A lookup ran, and none had ended when the request left.
    const QList<RecordedRequest> requests = server.requests();
    const auto lookups = std::count_if(requests.cbegin(), requests.cend(),
                                       [](const RecordedRequest &r) { return r.path().startsWith("/ip"); });
    EXPECT_GE(lookups, 1) << run.output.toStdString();
    EXPECT_EQ(lookupsEndedBeforeTheTurn, 0);
    EXPECT_FALSE(chatRequests().first().body.contains("approximate location"));
}

// The built-in Anthropic and OpenRouter clients, pointed at the loopback server by their
// address variables, stream into the window.
TEST_F(ChatScreenEndToEnd, AnthropicAndOpenRouterAnswersStreamFromTheirAddressVariables)
{
    ASSERT_NO_FATAL_FAILURE(seedDataDirectory());
    ProviderSettingsRepository providers(keychain);
    const ProviderSettings settings = ProviderSettings()
        .copyWithProvider(QStringLiteral("anthropic"), ProviderConfig(true, QStringLiteral("sk-ant-loop"), std::nullopt))
        .copyWithProvider(QStringLiteral("openrouter"), ProviderConfig(true, QStringLiteral("sk-or-loop"), std::nullopt));
    await(providers.saveModelProviderSettings(settings));

    const QList<QByteArray> anthropic{
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\","
        "\"role\":\"assistant\",\"content\":[],\"model\":\"claude-sonnet-4-5\",\"usage\":{\"input_tokens\":9,\"output_tokens\":1}}}",
        "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}",
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Anthropic, \"}}",
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"over loopback.\"}}",
        "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}",
        "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":4}}",
        "event: message_stop\ndata: {\"type\":\"message_stop\"}",
    };
    server.route("POST", "/v1/messages", ScriptedResponse::sse(anthropic, 0, 50ms));
    server.route("POST", "/v1/chat/completions",
                 ScriptedResponse::sse({chunk(QStringLiteral("OpenRouter, ")), chunk(QStringLiteral("over loopback.")),
                                        finish("stop"), "data: [DONE]"},
                                       0, 50ms));
    const QMap<QString, QString> addresses{{QStringLiteral("ZOLVI_ANTHROPIC_BASE_URL"), loopback()},
                                           {QStringLiteral("ZOLVI_OPENROUTER_BASE_URL"), loopback()}};

    const struct {
        const char *endpoint;
        const char *label;
        const char *answer;
    } cases[] = {
        {"anthropic:claude-sonnet-4-5", "anthropic", "Anthropic, over loopback."},
        {"openrouter:openai/gpt-4o-mini", "openrouter", "OpenRouter, over loopback."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.endpoint);
        ASSERT_NO_FATAL_FAILURE(writeSettings({{"selected_endpoint_id", c.endpoint}}));
        const RunResult result = run({
            QStringLiteral("wait messageField"),
            QStringLiteral("type messageField Hello, ") + QLatin1String(c.label),
            QStringLiteral("click sendButton"),
            QStringLiteral("waitText chatContentView ") + QLatin1String(c.answer),
            QStringLiteral("waitCount stopButton 0"),
            QStringLiteral("grab %1/e2e_%2_en.png").arg(kPngDir, QLatin1String(c.label)),
            QStringLiteral("quit"),
        }, QLatin1String(c.label), addresses);
        ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
    }

    const QList<RecordedRequest> messages = chatRequests("/v1/messages");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().header("x-api-key"), "sk-ant-loop");
    EXPECT_TRUE(messages.first().body.contains("Hello, anthropic"));
    const QList<RecordedRequest> completions = chatRequests();
    ASSERT_EQ(completions.size(), 1);
    EXPECT_EQ(completions.first().header("authorization"), "Bearer sk-or-loop");
    EXPECT_TRUE(completions.first().body.contains("Hello, openrouter"));
}

} // namespace
