// The gateways page, its dialog and the pairing card as the user sees them, in light and dark
// themes and mirrored for Arabic. Loaded offscreen; PNGs go to screens_png in the build tree.

#include "support/await.h"
#include "support/fake_openclaw_gateway.h"
#include "support/quick_items.h"
#include "support/view_capture.h"

#include "screens/openclaw/openclaw_gateways_state.h"
#include "storage/in_memory_key_value_storage.h"
#include "theme/app_fonts.h"

#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Loads the real QML screen offscreen and takes it through the empty list, a filled list, the edit
// dialog and the pairing card, once for each look. The two plugins are linked statically, so they
// must be imported here for the QML engine to find their modules. The page state acts on the store
// and the fake gateway, and the view shows that state. After each step the test lets events run,
// finds items by name, checks them and saves a picture.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

// Stored as the first gateway's key and then searched for in the texts on screen, so it must not
// occur in any label or URL.
const char *kSecret = "gateway-secret-0042";

class OpenClawGatewaysView : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::AppFonts::applyApplicationFont();
        ASSERT_TRUE(gateway.listen());
        context.gateways = std::make_shared<OpenClawGatewayRepository>(store);
        context.identity = []() -> QCoro::Task<OpenClawDeviceIdentity> {
            co_return OpenClawDeviceIdentity::fromSeed(QByteArray(32, '\x0b'));
        };
        context.listModels = [](QString key, QString url, OpenClawDeviceIdentity id) -> QCoro::Task<QList<OpenClawModelInfo>> {
            OpenClawListOptions options;
            options.timeout = 3s;
            co_return co_await OpenClawChatService::listModels(key, url, id, options);
        };
        // Time stands still and the ticker never calls back, so the pairing card keeps showing the
        // full five minutes and no attempt starts during a capture.
        context.clock = {[this] { return now; }, [](std::function<void()>) -> std::function<void()> { return [] {}; }};
    }
    // Also closes the view when a failed assertion leaves the test before its own close at the end
    // of a pass.
    void TearDown() override { closeTestView(view, warnings); }

    void show(OpenClawGatewaysState &page, const ViewLook &look)
    {
        view = makeTestView(warnings, QString::fromLatin1(look.theme));
        // The page is handed over as a plain pointer that the view does not own, so it has to
        // outlive the view.
        const QVariantMap initial{{QStringLiteral("gatewaysState"), QVariant::fromValue(&page)},
                                  {QStringLiteral("rightToLeft"), look.rtl}};
        showTestView(*view, QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/Screens/screens/qml/OpenClawGatewaysScreen.qml")),
                     initial, QSize(560, 720));
    }
    QQuickItem *item(const QString &name) const { return findItem(view->contentItem(), name); }
    void savePng(const QString &name)
    {
        // Pending events run first, so that the picture shows the latest state.
        processEvents();
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), name);
    }
    void expectKeyNowhereShown(QQuickItem *from)
    {
        for (QQuickItem *child : from->childItems()) {
            // A text input keeps the real key in `text` and paints `displayText`, so the painted
            // one is checked where it exists. An item with neither property yields an empty string
            // and passes.
            const char *shown = child->property("displayText").isValid() ? "displayText" : "text";
            EXPECT_FALSE(child->property(shown).toString().contains(QLatin1String(kSecret)));
            // Walks down through all visual children, including hidden ones, so a key in an
            // invisible label fails too.
            expectKeyNowhereShown(child);
        }
    }

    FakeOpenClawGateway gateway;
    std::shared_ptr<InMemoryKeyValueStorage> store = std::make_shared<InMemoryKeyValueStorage>();
    OpenClawGatewaysContext context;
    qint64 now = 5'000'000;
    std::unique_ptr<QQuickView> view;
    QStringList warnings;
};

TEST_F(OpenClawGatewaysView, ListDialogAndPairingCard)
{
    for (const ViewLook &look : kViewLooks) {
        SCOPED_TRACE(look.suffix);
        // The store is shared by all passes. Without this, the second look would start with the
        // gateways of the first and the empty page could not be checked.
        await(store->deleteAll());
        OpenClawGatewaysState page(context, QString::fromLatin1(look.language));
        await(page.refresh());
        show(page, look);
        EXPECT_TRUE(item(QStringLiteral("noOpenClawGateways"))->isVisible());
        EXPECT_TRUE(item(QStringLiteral("addGatewayButton"))->isVisible());
        savePng(QStringLiteral("openclaw_gateways_empty_%1.png").arg(QLatin1String(look.suffix)));

        await(context.gateways->addGateway(QLatin1String(kSecret), gateway.baseUrl().toString(), QStringLiteral("Home Gateway")));
        await(context.gateways->addGateway(QString(), QStringLiteral("https://claw.example.net"), QString()));
        await(page.refresh());
        // The cards are created after the model changes, so the test waits for both before it
        // reads their names.
        ASSERT_TRUE(runUntil([&] { return findItems(view->contentItem(), QStringLiteral("gatewayCard")).size() == 2; }));
        EXPECT_FALSE(item(QStringLiteral("noOpenClawGateways"))->isVisible());
        const auto names = findItems(view->contentItem(), QStringLiteral("gatewayName"));
        // The second gateway was added without a label, so its card shows the URL in place of a
        // name.
        EXPECT_EQ(names.value(1)->property("text").toString(), QStringLiteral("https://claw.example.net"));
        expectKeyNowhereShown(view->contentItem());
        savePng(QStringLiteral("openclaw_gateways_%1.png").arg(QLatin1String(look.suffix)));

        // The previous pass left the gateway answering that the device is not paired, so it is set
        // back before the connection test.
        gateway.expectedToken = QLatin1String(kSecret);
        gateway.hello = FakeOpenClawGateway::Hello::Ok;
        // Row 0 is the gateway that holds the secret key, so the dialog opens with that key filled
        // in.
        page.editGateway(0);
        processEvents();
        QQuickItem *keyField = item(QStringLiteral("apiKeyField"));
        ASSERT_TRUE(keyField);
        EXPECT_EQ(keyField->property("echoMode").toInt(), 2);
        await(page.dialog()->runTest());
        processEvents();
        EXPECT_TRUE(item(QStringLiteral("statusMessage"))->isVisible());
        EXPECT_TRUE(item(QStringLiteral("saveButton"))->property("enabled").toBool());
        expectKeyNowhereShown(view->contentItem());
        savePng(QStringLiteral("openclaw_gateway_dialog_%1.png").arg(QLatin1String(look.suffix)));

        // Unlike the bare variant of this reply, this one carries a request id, so its row must be
        // visible.
        gateway.hello = FakeOpenClawGateway::Hello::NotPaired;
        await(page.dialog()->runTest());
        processEvents();
        ASSERT_TRUE(page.dialog()->pairing());
        EXPECT_TRUE(item(QStringLiteral("pairingCard"))->isVisible());
        EXPECT_TRUE(item(QStringLiteral("requestIdRow"))->isVisible());
        EXPECT_FALSE(item(QStringLiteral("saveButton"))->isVisible());
        // Only the ending is compared, because the caption before the time depends on the
        // language.
        EXPECT_TRUE(item(QStringLiteral("timeRemaining"))->property("text").toString().endsWith(QStringLiteral("05:00")));
        savePng(QStringLiteral("openclaw_pairing_card_%1.png").arg(QLatin1String(look.suffix)));
        page.dialog()->cancelPairing();
        processEvents();
        EXPECT_FALSE(item(QStringLiteral("pairingCard"))->isVisible());
        page.closeDialog();
        processEvents();
        // The view still points at `page`, which is destroyed at the end of this pass, so the view
        // has to go first.
        closeTestView(view, warnings);
    }
}

} // namespace
