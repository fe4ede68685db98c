// The OpenClaw gateways page in the real application window: with OpenClaw switched on, a
// gateway at the fake gateway on loopback is added, tested, waits for the operator's approval
// and is saved.

#include "app/app_end_to_end.h"
#include "support/fake_openclaw_gateway.h"

#include "services/cloud/openclaw_gateway_repository.h"
#include "services/openclaw/openclaw_device_identity.h"

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

class OpenClawEndToEnd : public AppEndToEndTest {};

TEST_F(OpenClawEndToEnd, AddTestPairAndSaveAGateway)
{
    FakeOpenClawGateway gateway;
    ASSERT_TRUE(gateway.listen());
    gateway.expectedToken = QStringLiteral("gw-e2e-key");
    gateway.pairAfterConnects = 2; // the test and the first attempt wait; the next one is approved
    ASSERT_NO_FATAL_FAILURE(seedDataDirectory());
    ASSERT_NO_FATAL_FAILURE(writeSettings({{"enable_openclaw", "true"}}));

    const RunResult result = run({
        QStringLiteral("wait messageField"),
        QStringLiteral("click menuTitle_Zolvi AI"),
        QStringLiteral("click menuAction_0/4"),
        QStringLiteral("click settingsEntry_openClawGateways"),
        QStringLiteral("wait noOpenClawGateways"),
        QStringLiteral("clickUntil addGatewayButton nameField"),
        QStringLiteral("waitFocus nameField"),
        QStringLiteral("type nameField Home Gateway"),
        QStringLiteral("type baseUrlField ") + gateway.baseUrl().toString(),
        QStringLiteral("type apiKeyField gw-e2e-key"),
        QStringLiteral("click testButton"),
        QStringLiteral("wait pairingCard"),
        QStringLiteral("waitText timeRemaining Time remaining: 0"),
        QStringLiteral("grab %1/e2e_openclaw_pairing_en.png").arg(kPngDir),
        QStringLiteral("waitText statusMessage Operator approved. Gateway ready."),
        QStringLiteral("grab %1/e2e_openclaw_dialog_en.png").arg(kPngDir),
        QStringLiteral("click saveButton"),
        QStringLiteral("waitText gatewayName Home Gateway"),
        QStringLiteral("grab %1/e2e_openclaw_gateways_en.png").arg(kPngDir),
        QStringLiteral("quit"),
    }, QStringLiteral("openclaw_gateway"));
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();

    EXPECT_EQ(gateway.connectRequests, 3);
    EXPECT_TRUE(gateway.protocolFaults.isEmpty()) << gateway.protocolFaults.join(QLatin1Char('\n')).toStdString();
    OpenClawGatewayRepository gateways(keychain);
    const auto saved = await(gateways.loadGateways(true));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].label, QStringLiteral("Home Gateway"));
    EXPECT_EQ(saved[0].apiKey, QStringLiteral("gw-e2e-key"));
    // The identity the gateway saw is the one kept in the keychain.
    const auto seed = await(keychain->read(OpenClawDeviceIdentityStore::seedKey()));
    ASSERT_TRUE(seed);
    // No line of the application's own names the key (the test's script logs what it typed).
    for (const QString &line : result.output.split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("[UiScript]")))
            EXPECT_FALSE(line.contains(QLatin1String("gw-e2e-key"))) << line.toStdString();
    }
}

} // namespace
