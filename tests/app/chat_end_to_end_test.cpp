// The application from the outside: the real executable, a fresh HOME, a custom
// OpenAI-compatible endpoint at a loopback server, driven by the test-only UI script
// (ZOLVI_UI_SCRIPT). A returning user, whose endpoint is stored and selected, types, presses
// Send and watches the answer stream into the list; a second run finds the conversation again.
// A new user adds the endpoint in settings, picks it in the model sheet and chats. A user
// switches the interface language, writes a prompt preset and picks a reasoning effort.

#include "app/app_end_to_end.h"

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

class ChatEndToEnd : public AppEndToEndTest {
};

TEST_F(ChatEndToEnd, SendStreamRestartAndFindTheConversation)
{
    // The answer drips in pieces so the list shows it while it streams.
    const QList<QByteArray> events{
        chunk(QStringLiteral("The loopback ")),
        chunk(QStringLiteral("server says ")),
        chunk(QStringLiteral("hello back.")),
        chunk(QStringLiteral("\n\nA second paragraph, so that a few turns fill the window and the list has to scroll.")),
        finish("stop"),
        "data: [DONE]",
    };
    server.route("POST", "/v1/chat/completions", ScriptedResponse::sse(events, 0, 300ms));
    ASSERT_NO_FATAL_FAILURE(seedReturningUser());

    const RunResult first = run({
        QStringLiteral("wait messageField"),
        QStringLiteral("grab %1/e2e_empty_en.png").arg(kPngDir),
        QStringLiteral("waitText selectorLabel Loopback Model"),
        QStringLiteral("type messageField Hello over loopback"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitText messageBubble The loopback"),
        QStringLiteral("grab %1/e2e_mid_stream_en.png").arg(kPngDir),
        QStringLiteral("waitText messageBubble hello back."),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("grab %1/e2e_answered_en.png").arg(kPngDir),
        // Two more turns make a conversation longer than the window.
        QStringLiteral("type messageField Tell me more"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitCount messageBubble 4"),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("type messageField And once more, please"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitCount messageBubble 6"),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("grab %1/e2e_long_conversation_en.png").arg(kPngDir),
        QStringLiteral("quit"),
    }, QStringLiteral("first"));
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();

    // The request reached the endpoint with its key, model and the typed text.
    ASSERT_EQ(chatRequests().size(), 3);
    const RecordedRequest request = chatRequests().first();
    EXPECT_EQ(request.header("authorization"), "Bearer sk-loop");
    const QVariantMap body = QJsonDocument::fromJson(request.body).toVariant().toMap();
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("loop-1"));
    EXPECT_TRUE(request.body.contains("Hello over loopback"));

    // A new process, now with Arabic as the interface language (mirrored), finds the
    // conversation with every message, without asking the model again.
    writeSettings({{"selected_endpoint_id", "custom_api_Loopback Model"}, {"app_locale", "ar"}, {"use_rtl", "true"}});
    const RunResult second = run({
        QStringLiteral("waitText messageBubble Hello over loopback"),
        QStringLiteral("waitText messageBubble The loopback server says hello back."),
        QStringLiteral("waitText messageBubble Tell me more"),
        QStringLiteral("waitCount messageBubble 6"),
        QStringLiteral("grab %1/e2e_long_conversation_ar.png").arg(kPngDir),
        QStringLiteral("type messageField \u0633\u0637\u0631 \u0623\u0648\u0644\\nsecond line\\nthird line"),
        QStringLiteral("grab %1/e2e_multiline_draft_ar.png").arg(kPngDir),
        QStringLiteral("quit"),
    }, QStringLiteral("second"));
    EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
    EXPECT_EQ(chatRequests().size(), 3);
}

// A new user: the first-launch dialog, then the menu's Settings, the providers section, a custom
// endpoint added with its address and key, settings closed, the endpoint chosen in the model
// sheet, and a chat with it.
TEST_F(ChatEndToEnd, NewUserAddsAnEndpointInSettingsAndChatsWithIt)
{
    const QList<QByteArray> events{chunk(QStringLiteral("Welcome, ")), chunk(QStringLiteral("new user.")),
                                   "data: [DONE]"};
    server.route("POST", "/v1/chat/completions", ScriptedResponse::sse(events, 0, 100ms));
    const QString endpoint = server.baseUrl().toString() + QStringLiteral("/v1");

    const RunResult result = run({
        QStringLiteral("click getStartedButton"),
        QStringLiteral("wait messageField"),
        QStringLiteral("click menuTitle_Zolvi AI"),
        QStringLiteral("click menuAction_0/4"),
        QStringLiteral("click settingsEntry_providerSettings"),
        // A row or button may still be loading what it opens: click until it shows.
        QStringLiteral("clickUntil providerRow_custom_api noCustomModels"),
        QStringLiteral("clickUntil addEndpointButton nameField"),
        // The dialog opens with its first field ready for typing.
        QStringLiteral("waitFocus nameField"),
        QStringLiteral("type nameField New Endpoint"),
        QStringLiteral("retype modelIdField new-model-1"),
        QStringLiteral("type baseUrlField ") + endpoint,
        QStringLiteral("type apiKeyField sk-new-user"),
        QStringLiteral("grab %1/e2e_new_user_endpoint_dialog_en.png").arg(kPngDir),
        QStringLiteral("click saveButton"),
        QStringLiteral("waitText endpointName New Endpoint"),
        QStringLiteral("grab %1/e2e_new_user_endpoints_en.png").arg(kPngDir),
        // Each close steps out one level: the endpoints page, the providers section, settings.
        QStringLiteral("click closeButton"),
        QStringLiteral("wait settings-provider"),
        QStringLiteral("click settingsCloseButton"),
        QStringLiteral("wait settings-overview"),
        QStringLiteral("click settingsCloseButton"),
        // The sheet opens once settings has gone.
        QStringLiteral("clickUntil modelSelectorButton tab1"),
        QStringLiteral("click tab1"),
        QStringLiteral("clickText modelName New Endpoint"),
        // The choice closes the sheet and shows in the selector.
        QStringLiteral("waitCount tab1 0"),
        QStringLiteral("waitText selectorLabel New Endpoint"),
        QStringLiteral("type messageField Hello from a new user"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitText messageBubble Welcome, new user."),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("grab %1/e2e_new_user_chat_en.png").arg(kPngDir),
        QStringLiteral("quit"),
    }, QStringLiteral("new_user"));
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();

    // The endpoint typed in settings answered, with its key and model id.
    ASSERT_EQ(chatRequests().size(), 1);
    const RecordedRequest request = chatRequests().first();
    EXPECT_EQ(request.header("authorization"), "Bearer sk-new-user");
    const QVariantMap body = QJsonDocument::fromJson(request.body).toVariant().toMap();
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("new-model-1"));
    EXPECT_TRUE(request.body.contains("Hello from a new user"));
    // And it is kept in the keychain for the next start.
    CustomApiRepository repository(keychain);
    const QList<CustomApiModel> stored = await(repository.loadCustomApiModels());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().baseUrl(), endpoint);
}

// The conversations drawer from a returning user's side: a folder made and chosen in the folder
// picker, a conversation sent into it, then renamed, made a favourite and moved to the top
// folder from its menu (reached with the Menu key); a second run finds all of it again.
TEST_F(ChatEndToEnd, FoldersRenamesFavouritesAndMovesSurviveARestart)
{
    const QList<QByteArray> events{chunk(QStringLiteral("Trip ideas")), "data: [DONE]"};
    server.route("POST", "/v1/chat/completions", ScriptedResponse::sse(events, 0, 50ms));
    ASSERT_NO_FATAL_FAILURE(seedReturningUser());

    const RunResult first = runApp({
        QStringLiteral("wait messageField"),
        QStringLiteral("click drawerButton"),
        QStringLiteral("click drawerTab3"),
        QStringLiteral("click selectFolderButton"),
        QStringLiteral("wait folderTreeLabel"),
        QStringLiteral("click folderMoreButton"),
        QStringLiteral("click sheetAction_add_folder"),
        QStringLiteral("type textEntryField Projects\\n"),
        // A closing dialog or menu still holds the window: wait until it has gone.
        QStringLiteral("waitCount textEntryField 0"),
        QStringLiteral("waitText folderTreeLabel Projects"),
        QStringLiteral("grab %1/e2e_drawer_picker_en.png").arg(kPngDir),
        // Choosing the folder closes the picker; new conversations go into it.
        QStringLiteral("clickText folderTreeLabel Projects"),
        QStringLiteral("waitText folderPathHeader Projects"),
        QStringLiteral("waitCount folderPickerTree 0"),
        QStringLiteral("click drawerCloseButton"),
        QStringLiteral("waitText folderPathTitle Projects"),
        QStringLiteral("click newConversationButton"),
        QStringLiteral("waitText selectorLabel Loopback Model"),
        QStringLiteral("type messageField Plan a trip"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitText messageBubble Trip ideas"),
        QStringLiteral("waitCount stopButton 0"),
        // From the keyboard: the drawer button, then the row's menu with the Menu key.
        QStringLiteral("press drawerButton Space"),
        QStringLiteral("click drawerTab3"),
        QStringLiteral("waitCount conversationRow 1"),
        QStringLiteral("waitText conversationRowTitle Trip ideas"),
        QStringLiteral("click drawerTab0"),
        QStringLiteral("press conversationRow Menu"),
        QStringLiteral("click sheetAction_rename"),
        QStringLiteral("retype textEntryField Trip plans\\n"),
        QStringLiteral("waitCount textEntryField 0"),
        QStringLiteral("waitText conversationRowTitle Trip plans"),
        QStringLiteral("press conversationRow Menu"),
        QStringLiteral("click sheetAction_toggle_fav"),
        QStringLiteral("waitCount sheetAction_rename 0"),
        QStringLiteral("click drawerTab1"),
        QStringLiteral("waitText conversationRowTitle Trip plans"),
        QStringLiteral("click drawerTab0"),
        QStringLiteral("press conversationRow Menu"),
        QStringLiteral("click sheetAction_move"),
        QStringLiteral("wait folderPickerTree"),
        QStringLiteral("clickText folderTreeLabel Top Folder"),
        // Projects is empty now (once the picker has gone: it holds the window while it closes).
        QStringLiteral("waitCount folderPickerTree 0"),
        QStringLiteral("click drawerTab3"),
        QStringLiteral("waitText folderPathHeader Projects"),
        QStringLiteral("waitCount conversationRow 0"),
        QStringLiteral("grab %1/e2e_drawer_folder_en.png").arg(kPngDir),
        QStringLiteral("quit"),
    }, QStringLiteral("drawer_first"), loopback(), keychainService);
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    EXPECT_EQ(chatRequests().size(), 1);

    const RunResult second = runApp({
        QStringLiteral("wait messageField"),
        QStringLiteral("click drawerButton"),
        QStringLiteral("click drawerTab1"),
        QStringLiteral("waitText conversationRowTitle Trip plans"),
        QStringLiteral("click drawerTab3"),
        QStringLiteral("waitText folderPathHeader Top Folder"),
        QStringLiteral("waitText conversationRowTitle Trip plans"),
        QStringLiteral("click selectFolderButton"),
        QStringLiteral("waitText folderTreeLabel Projects"),
        QStringLiteral("grab %1/e2e_drawer_after_restart_en.png").arg(kPngDir),
        QStringLiteral("quit"),
    }, QStringLiteral("drawer_second"), loopback(), keychainService);
    EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
}

// Arabic mirrors the window and German turns it back; a custom prompt and the effort chosen
// in the message input's options reach the next request.
TEST_F(ChatEndToEnd, LanguagePromptAndEffortChosenInTheWindow)
{
    const QList<QByteArray> events{chunk(QStringLiteral("Arr, ")), chunk(QStringLiteral("matey.")), "data: [DONE]"};
    server.route("POST", "/v1/chat/completions", ScriptedResponse::sse(events, 0, 100ms));
    ASSERT_NO_FATAL_FAILURE(seedReturningUser());

    const RunResult result = run({
        QStringLiteral("wait messageField"),
        QStringLiteral("waitProperty chatScreen rightToLeft false"),
        QStringLiteral("click menuTitle_Zolvi AI"),
        QStringLiteral("click menuAction_0/4"),
        QStringLiteral("click settingsEntry_languageSettings"),
        // Arabic: the whole window reads from the right.
        QStringLiteral("clickUntil languageTile languageCard_ar"),
        QStringLiteral("click languageCard_ar"),
        QStringLiteral("click languagePickerSave"),
        QStringLiteral("waitProperty chatScreen rightToLeft true"),
        QStringLiteral("waitProperty rightToLeftTile value true"),
        QStringLiteral("grab %1/e2e_language_ar.png").arg(kPngDir),
        // German turns right to left off again.
        QStringLiteral("clickUntil languageTile languageCard_de"),
        QStringLiteral("click languageCard_de"),
        QStringLiteral("click languagePickerSave"),
        QStringLiteral("waitProperty chatScreen rightToLeft false"),
        QStringLiteral("waitProperty rightToLeftTile value false"),
        // A prompt of the user's own, from the AI section.
        // The language picker still holds the window while it closes: a busy machine can drop a
        // click made then, so the back button is clicked until the overview shows.
        QStringLiteral("waitCount languagePickerSave 0"),
        QStringLiteral("clickUntil settingsBackButton settingsEntry_aiSettings"),
        QStringLiteral("click settingsEntry_aiSettings"),
        QStringLiteral("click chatPromptsTile"),
        QStringLiteral("clickUntil addPromptButton promptNameField"),
        QStringLiteral("type promptNameField Pirate"),
        QStringLiteral("type promptTextField Answer like a pirate."),
        QStringLiteral("click promptSaveButton"),
        QStringLiteral("waitText promptName Pirate"),
        // The edit sheet has slid away.
        QStringLiteral("waitCount promptNameField 0"),
        QStringLiteral("grab %1/e2e_prompts_de.png").arg(kPngDir),
        QStringLiteral("click closeButton"),
        QStringLiteral("wait settings-ai"),
        QStringLiteral("click settingsCloseButton"),
        QStringLiteral("wait settings-overview"),
        QStringLiteral("click settingsCloseButton"),
        // The effort, from the message input; Escape closes the sheet.
        QStringLiteral("clickUntil generationOptionsButton effortChip_high"),
        QStringLiteral("click effortChip_high"),
        QStringLiteral("waitProperty effortChip_high selected true"),
        QStringLiteral("grab %1/e2e_generation_options_de.png").arg(kPngDir),
        QStringLiteral("key Escape"),
        QStringLiteral("waitCount effortChip_high 0"),
        QStringLiteral("type messageField Ahoy there"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitText messageBubble Arr, matey."),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("quit"),
    }, QStringLiteral("language_prompt_effort"));
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();

    ASSERT_EQ(chatRequests().size(), 1);
    const QVariantMap body = QJsonDocument::fromJson(chatRequests().first().body).toVariant().toMap();
    EXPECT_EQ(body.value(QStringLiteral("reasoning_effort")).toString(), QStringLiteral("high"));
    QStringList system;
    for (const QVariant &message : body.value(QStringLiteral("messages")).toList()) {
        if (message.toMap().value(QStringLiteral("role")) == QLatin1String("system"))
            system << message.toMap().value(QStringLiteral("content")).toString();
    }
    EXPECT_TRUE(system.contains(QStringLiteral("Answer like a pirate."))) << system.join(" | ").toStdString();
    // What the next start reads.
    QFile settings(settingsPath);
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QVariantMap stored = QJsonDocument::fromJson(settings.readAll()).toVariant().toMap();
    EXPECT_EQ(stored.value(QStringLiteral("app_locale")).toString(), QStringLiteral("de"));
    EXPECT_EQ(stored.value(QStringLiteral("use_rtl")).toString(), QStringLiteral("false"));
    EXPECT_EQ(stored.value(QStringLiteral("reasoning_effort")).toString(), QStringLiteral("high"));
}

} // namespace
