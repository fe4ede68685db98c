// The OpenClaw user binding page without a view, over gateways and bindings in the real
// keychain: what it chooses at first, what Save stores and what it leaves disabled.

#include "support/await.h"
#include "support/qt_printers.h"

#include "screens/openclaw/openclaw_user_binding_state.h"
#include "storage/secure_key_value_storage.h"

#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// Checks which gateway and agent the binding page offers, and what Save writes. Each test prepares
// gateways and bindings through the repositories, then calls open(), which builds the page over
// the same repositories and waits until it has loaded. Results are read back from the repository,
// not from the page, so they show what was really stored. Teardown drops the page first and then
// clears the keychain beneath it.
class OpenClawUserBindingPage : public ::testing::Test {
protected:
    void TearDown() override
    {
        page.reset();
        await(keychain->deleteAll());
    }

    OpenClawUserBindingState &open()
    {
        OpenClawUserBindingContext context;
        context.gateways = gateways;
        context.bindings = bindings;
        context.bindingChanged = [this] { ++refreshes; };
        page = std::make_unique<OpenClawUserBindingState>(context, QStringLiteral("en"));
        page->refresh();
        // Loading finishes through the event loop. EXPECT is used because ASSERT returns without a
        // value and cannot stand in a function that returns one.
        EXPECT_TRUE(runUntil([&] { return !page->loading(); }));
        return *page;
    }
    OpenClawGateway addGateway(const QString &label)
    {
        // The label also goes into the key and the URL, so the gateways of one test differ in all
        // three.
        return await(gateways->addGateway(QStringLiteral("key-") + label, QStringLiteral("http://127.0.0.1:9/") + label, label));
    }

    // A random name for each fixture keeps test runs from seeing each other's entries in the real
    // keychain.
    std::shared_ptr<KeyValueStorage> keychain = std::make_shared<SecureKeyValueStorage>(
        QStringLiteral("zolvi-binding-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    std::shared_ptr<OpenClawGatewayRepository> gateways = std::make_shared<OpenClawGatewayRepository>(keychain);
    // Members are initialised in the order they are declared, and this one uses both the keychain
    // and the gateways, so it must stay below them.
    std::shared_ptr<OpenClawUserBindingRepository> bindings = std::make_shared<OpenClawUserBindingRepository>(
        keychain, [] { return std::optional<QString>(QStringLiteral("user-1")); }, gateways);
    std::unique_ptr<OpenClawUserBindingState> page;
    int refreshes = 0;
};

TEST_F(OpenClawUserBindingPage, ASingleGatewayIsChosenAndABlankAgentIsStoredAsDefault)
{
    const OpenClawGateway only = addGateway(QStringLiteral("Home"));
    OpenClawUserBindingState &p = open();
    EXPECT_EQ(p.gatewayCount(), 1);
    // With one gateway and no stored binding, the page chooses that gateway by itself.
    EXPECT_EQ(p.selectedIndex(), 0);
    EXPECT_TRUE(p.canSave());
    EXPECT_EQ(p.agentId(), QStringLiteral("default"));

    // An agent made only of spaces counts as blank, and Save stores "default" in its place.
    p.setAgentId(QStringLiteral("   "));
    QSignalSpy back(&p, &OpenClawUserBindingState::back);
    EXPECT_TRUE(await(p.saveTask()));
    EXPECT_EQ(back.size(), 1);
    EXPECT_EQ(refreshes, 1);
    const auto stored = await(bindings->loadBinding());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->gatewayId, only.id);
    EXPECT_EQ(stored->agentId, QStringLiteral("default"));
}

TEST_F(OpenClawUserBindingPage, ADeletedGatewayLeavesNothingChosenAndSaveOff)
{
    const OpenClawGateway first = addGateway(QStringLiteral("First"));
    const OpenClawGateway second = addGateway(QStringLiteral("Second"));
    await(bindings->saveBinding(OpenClawUserBinding{first.id, QStringLiteral("agent-7")}));
    // The binding remains and now names a gateway that no longer exists.
    await(gateways->deleteGateway(first.id));

    OpenClawUserBindingState &p = open();
    EXPECT_EQ(p.gatewayCount(), 1);
    // One gateway is left, yet it is not chosen as in the first test. The stored binding points
    // elsewhere, and the user has to pick the new gateway.
    EXPECT_EQ(p.selectedIndex(), -1);
    EXPECT_FALSE(p.canSave());
    // The agent from the old binding is kept although its gateway is gone.
    EXPECT_EQ(p.agentId(), QStringLiteral("agent-7"));
    // Save while nothing listed is chosen changes nothing.
    EXPECT_FALSE(await(p.saveTask()));
    EXPECT_EQ(refreshes, 0);

    // The index counts within the gateways listed now, so 0 is the second one added.
    p.selectGateway(0);
    EXPECT_EQ(p.selectedIndex(), 0);
    EXPECT_TRUE(p.canSave());
    p.setAgentId(QStringLiteral("  agent-8 "));
    EXPECT_TRUE(await(p.saveTask()));
    const auto stored = await(bindings->loadBinding());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->gatewayId, second.id);
    // The spaces around the typed agent are removed before it is stored.
    EXPECT_EQ(stored->agentId, QStringLiteral("agent-8"));
}

TEST_F(OpenClawUserBindingPage, WithoutGatewaysOnlyTheMessageAndTheLinkRemain)
{
    OpenClawUserBindingState &p = open();
    EXPECT_EQ(p.gatewayCount(), 0);
    EXPECT_FALSE(p.canSave());
    // The spy must exist before the call, since it records only signals sent after it was made.
    QSignalSpy gatewaysAsked(&p, &OpenClawUserBindingState::gatewaysRequested);
    p.openGateways();
    EXPECT_EQ(gatewaysAsked.size(), 1);
    EXPECT_EQ(p.texts()[QStringLiteral("noOpenClawGateways")].toString().isEmpty(), false);
}

} // namespace
