// An OpenClaw user bound to a gateway (the fake, seeded in the stores) sees the gateway's
// models in the catalogue, and a turn of the chat screen streams from the gateway with the
// conversation's session key.

#include "screens/chat/chat_screen_test_support.h"
#include "support/fake_openclaw_gateway.h"

#include "models/model_entry.h"
#include "providers/models_asset_provider.h"
#include "providers/openclaw_providers.h"
#include "services/openclaw/openclaw_user_binding.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// Runs a chat turn against a fake gateway, from stored settings to the text on screen. The setup
// starts the gateway, switches the feature on, creates and selects a user, saves the gateway and
// binds the user to it. That order matters because the binding needs both the user's id and the id
// the repository gives the gateway. The test then reads the catalogue, scripts a streamed reply,
// sends a message and inspects both the recorded request and the shown messages.
class OpenClawChatTurn : public ChatScreenStateTest {
protected:
    void SetUp() override
    {
        ChatScreenStateTest::SetUp();
        // The gateway has to listen before its base URL is read for the saved entry below.
        ASSERT_TRUE(gateway.listen());
        // The same key is saved with the gateway further down and put in the chat configuration. A
        // mismatch would have the gateway refuse the connection.
        gateway.expectedToken = QStringLiteral("gw-key");
        await(preferences->write(QStringLiteral("enable_openclaw"), QStringLiteral("true")));
        const User user = awaitStore(store->createUser(QStringLiteral("claw"), QStringLiteral("openclaw")));
        awaitStore(store->switchUser(user.id()));
        OpenClawGatewayRepository gateways(keychain);
        saved = await(gateways.addGateway(QStringLiteral("gw-key"), gateway.baseUrl().toString(), QStringLiteral("Lab")));
        const QString binding = json::dump(OpenClawUserBinding{saved.id, QStringLiteral("coder")}.toJson());
        // The binding is stored under the user's id, so it applies to this user and not to others
        // in the same keychain.
        await(keychain->write(QStringLiteral("openclaw_binding:") + user.id(), binding));
    }

    FakeOpenClawGateway gateway;
    OpenClawGateway saved;
};

TEST_F(OpenClawChatTurn, BoundUserSeesTheGatewaysModelsAndStreamsFromIt)
{
    config = ApiConfig{QStringLiteral("openclaw"), gateway.baseUrl().toString(), QStringLiteral("gw-key"),
                       QStringLiteral("anthropic/claude-opus"), std::nullopt, QStringLiteral("coder")};
    ChatScreenState &s = startState();

    const std::vector<ModelEntry> catalogue = await(container->future(modelsAssetProvider), kTurnTimeout);
    QStringList ids;
    for (const ModelEntry &entry : catalogue)
        for (const auto &endpoint : entry.endpoints())
            ids.append(endpoint.id() + QLatin1Char('=') + endpoint.display());
    // Sorting keeps the check independent of the order in which the catalogue lists its entries.
    ids.sort();
    // An endpoint id joins the prefix, the saved gateway's id and the gateway's own model id. The
    // display name puts the gateway's label first, so equal models on two gateways can be told
    // apart.
    EXPECT_EQ(ids, (QStringList{"openclaw:" + saved.id + ":anthropic/claude-opus=Lab · Claude Opus",
                                "openclaw:" + saved.id + ":openai/gpt-5=Lab · GPT"}));
    EXPECT_TRUE(gateway.protocolFaults.isEmpty()) << gateway.protocolFaults.join(QLatin1Char('\n')).toStdString();

    // The reply is a stream of server-sent events, each closed by a blank line. The two deltas
    // must be joined into "Hi from the gateway", and the last event ends the turn.
    gateway.responsesBody =
        "data: {\"type\":\"response.output_text.delta\",\"delta\":\"Hi from \"}\n\n"
        "data: {\"type\":\"response.output_text.delta\",\"delta\":\"the gateway\"}\n\n"
        "data: {\"type\":\"response.completed\",\"response\":{\"status\":\"completed\"}}\n\n";
    s.createNewConversation();
    await(s.sendTurn(QStringLiteral("hello")), kTurnTimeout);
    // One request in total: reading the catalogue earlier added none to this list. The assertion
    // also guards front() below against an empty list.
    ASSERT_EQ(gateway.httpRequests.size(), 1);
    const GatewayHttpRequest &request = gateway.httpRequests.front();
    EXPECT_EQ(request.target, "/v1/responses");
    EXPECT_EQ(request.header("authorization"), "Bearer gw-key");
    EXPECT_EQ(request.header("x-openclaw-model"), "anthropic/claude-opus");
    const QString sessionKey = QString::fromUtf8(request.header("x-openclaw-session-key"));
    EXPECT_TRUE(sessionKey.startsWith(QStringLiteral("vovovuz:workspace:"))) << sessionKey.toStdString();
    // The key ends with the conversation's id, which ties the gateway's session to this
    // conversation.
    EXPECT_TRUE(sessionKey.endsWith(QStringLiteral(":conversation:") + s.currentConversationId())) << sessionKey.toStdString();
    const OrderedJson body = json::parse(QString::fromUtf8(request.body));
    // The body's model field names the agent from the configuration, while the model itself
    // travels in the header checked above.
    EXPECT_EQ(body["model"], "openclaw/coder");
    EXPECT_EQ(body["input"].back()["content"], "hello");
    EXPECT_TRUE(shownContents().contains(QStringLiteral("Hi from the gateway"))) << shownContents().join('|').toStdString();
}

} // namespace
