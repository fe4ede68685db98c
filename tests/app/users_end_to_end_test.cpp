// The users and cloud sync sections in the real application window, with the cloud and
// OpenClaw switched on in the settings file: the current user is linked to a cloud account by
// e-mail through the sign-in page, the first sync pass shows "Connected" and Sync Now runs
// another; an OpenClaw user is made, bound to the fake gateway and chats through it.

#include "app/cloud_end_to_end.h"
#include "support/fake_openclaw_gateway.h"

#include "services/cloud/openclaw_gateway_repository.h"

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

// The settings sheet from the app menu.
const QStringList kOpenSettings{QStringLiteral("wait messageField"), QStringLiteral("click menuTitle_Zolvi AI"),
                                QStringLiteral("click menuAction_0/4")};

using UsersEndToEnd = CloudEndToEndTest;

TEST_F(UsersEndToEnd, LinkTheCurrentUserByEmailSeeConnectedAndSyncNow)
{
    addAnn();
    ASSERT_NO_FATAL_FAILURE(seedDataDirectory());
    ASSERT_NO_FATAL_FAILURE(writeSettings({{"enable_cloud", "true"}}));

    QStringList steps = kOpenSettings;
    steps << QStringLiteral("click settingsEntry_userManagement")
          << QStringLiteral("wait linkAccountChip")
          << QStringLiteral("grab %1/e2e_users_unlinked_en.png").arg(kPngDir)
          // The recovery-phrase entry opens from the section (no camera here: words mode) and closes.
          << QStringLiteral("click connectSubscribedUserButton")
          << QStringLiteral("wait wordField24")
          << QStringLiteral("grab %1/e2e_users_phrase_entry_en.png").arg(kPngDir)
          << QStringLiteral("click encryptionInputCloseButton")
          << QStringLiteral("waitCount wordField1 0")
          << QStringLiteral("click linkAccountChip")
          << QStringLiteral("wait emailField")
          << QStringLiteral("type emailField ann@example.test")
          << QStringLiteral("type passwordField pw-e2e-ann")
          << QStringLiteral("click signInButton")
          // The page closes back to the users, where the card now shows the account.
          << QStringLiteral("waitText userCloudLabel ann@example.test")
          << QStringLiteral("waitCount linkAccountChip 0")
          << QStringLiteral("grab %1/e2e_users_linked_en.png").arg(kPngDir)
          << QStringLiteral("click settingsBackButton")
          << QStringLiteral("click settingsEntry_cloudSync")
          << QStringLiteral("waitText syncStatusTitle Connected")
          << QStringLiteral("waitText syncStatusDetail Last sync:")
          << QStringLiteral("grab %1/e2e_cloud_sync_connected_en.png").arg(kPngDir)
          << QStringLiteral("click syncNowButton")
          << QStringLiteral("wait syncSnackbar")
          << QStringLiteral("waitProperty syncNowButton enabled true")
          << QStringLiteral("pause 3000")
          << QStringLiteral("grab %1/e2e_cloud_sync_after_sync_now_en.png").arg(kPngDir)
          // The linked user's phrase, as a QR code first.
          << QStringLiteral("click viewEncryptionKeyButton")
          << QStringLiteral("wait encryptionKeyQr")
          << QStringLiteral("grab %1/e2e_cloud_sync_phrase_en.png").arg(kPngDir)
          << QStringLiteral("quit");
    const qsizetype metaBefore = cloud.requestsTo("/sync/meta").size();
    const RunResult result = run(steps, QStringLiteral("users_link"), cloudEnvironment());
    ASSERT_EQ(result.exitCode, 0) << result.output.right(6000).toStdString();

    // Linked, not a new user: the one local user is the account's.
    EXPECT_TRUE(result.output.contains(QLatin1String("[AuthWrapper] Initializing services for user: ")
                                       + hosted.users.value(QStringLiteral("ann@example.test")).id))
        << result.output.right(3000).toStdString();
    EXPECT_EQ(cloud.accounts.size(), 1);
    // The first pass and the one Sync Now started, each with the account's token.
    const QList<RecordedRequest> metas = cloud.requestsTo("/sync/meta");
    EXPECT_GE(metas.size() - metaBefore, 2) << result.output.right(3000).toStdString();
    for (const RecordedRequest &r : metas)
        EXPECT_TRUE(r.header("Authorization").startsWith("Bearer at-"));
    for (const QString &line : result.output.split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("[UiScript]")))
            EXPECT_FALSE(line.contains(QLatin1String("pw-e2e-ann"))) << line.toStdString();
    }
}

TEST_F(UsersEndToEnd, CreateAnOpenClawUserBindItChooseItsModelAndChat)
{
    FakeOpenClawGateway gateway;
    ASSERT_TRUE(gateway.listen());
    gateway.expectedToken = QStringLiteral("gw-e2e-key");
    gateway.responsesBody = "data: {\"type\":\"response.output_text.delta\",\"delta\":\"Hello from \"}\n\n"
                            "data: {\"type\":\"response.output_text.delta\",\"delta\":\"the claw\"}\n\n"
                            "data: {\"type\":\"response.completed\",\"response\":{\"status\":\"completed\"}}\n\n";
    ASSERT_NO_FATAL_FAILURE(seedDataDirectory());
    ASSERT_NO_FATAL_FAILURE(writeSettings({{"enable_cloud", "true"}, {"enable_openclaw", "true"}}));
    OpenClawGatewayRepository gateways(keychain);
    const OpenClawGateway saved =
        await(gateways.addGateway(QStringLiteral("gw-e2e-key"), gateway.baseUrl().toString(), QStringLiteral("Lab")));

    QStringList steps = kOpenSettings;
    steps << QStringLiteral("click settingsEntry_userManagement")
          << QStringLiteral("clickUntil createOpenClawUserButton textEntryField")
          << QStringLiteral("waitFocus textEntryField")
          << QStringLiteral("type textEntryField  Claw Bot ")
          << QStringLiteral("click textEntryConfirm")
          << QStringLiteral("wait openClawSettingsButton")
          << QStringLiteral("click openClawSettingsButton")
          // One gateway and no binding: it is chosen, and Save is on at once.
          << QStringLiteral("waitText chosenGateway Lab")
          << QStringLiteral("waitProperty saveBindingButton enabled true")
          << QStringLiteral("grab %1/e2e_openclaw_binding_en.png").arg(kPngDir)
          << QStringLiteral("click saveBindingButton")
          << QStringLiteral("wait settings-users-section")
          << QStringLiteral("grab %1/e2e_users_openclaw_en.png").arg(kPngDir)
          << QStringLiteral("click settingsCloseButton")
          << QStringLiteral("wait settings-overview")
          << QStringLiteral("click settingsCloseButton")
          << QStringLiteral("clickUntil modelSelectorButton tab1")
          << QStringLiteral("click tab1")
          << QStringLiteral("grab %1/e2e_openclaw_model_sheet_en.png").arg(kPngDir)
          << QStringLiteral("clickText modelName Lab · Claude Opus")
          << QStringLiteral("waitCount tab1 0")
          << QStringLiteral("type messageField Hello claw")
          << QStringLiteral("click sendButton")
          << QStringLiteral("waitText messageBubble Hello from the claw")
          << QStringLiteral("waitCount stopButton 0")
          << QStringLiteral("grab %1/e2e_openclaw_chat_en.png").arg(kPngDir)
          << QStringLiteral("quit");
    const RunResult result = run(steps, QStringLiteral("users_openclaw"));
    ASSERT_EQ(result.exitCode, 0) << result.output.right(6000).toStdString();

    EXPECT_TRUE(gateway.protocolFaults.isEmpty()) << gateway.protocolFaults.join(QLatin1Char('\n')).toStdString();
    // The turn, then the conversation's title asked for at the same gateway.
    ASSERT_GE(gateway.httpRequests.size(), 1);
    const GatewayHttpRequest &request = gateway.httpRequests.front();
    EXPECT_EQ(request.header("authorization"), "Bearer gw-e2e-key");
    EXPECT_EQ(request.header("x-openclaw-model"), "anthropic/claude-opus");
    EXPECT_TRUE(request.body.contains("Hello claw"));
    // The binding belongs to the new user, with the default agent.
    const auto db = SqliteDatabase::open(QDir(testHome()).filePath(
        QStringLiteral(".local/share/VovovUZ/databases/zolvi_chat_common.db")));
    const auto row = db->queryFirst(QStringLiteral("SELECT id FROM users WHERE username = 'Claw Bot' AND userType = 'openclaw'"));
    ASSERT_TRUE(row);
    const auto binding = await(keychain->read(QStringLiteral("openclaw_binding:") + row->requireText(QStringLiteral("id"))));
    ASSERT_TRUE(binding);
    EXPECT_TRUE(binding->contains(saved.id));
    EXPECT_TRUE(binding->contains(QStringLiteral("\"default\"")));
}

} // namespace
