// The providers section, the provider configuration page and the custom endpoints page as the
// user sees them, in light and dark themes and mirrored for Arabic. Loaded offscreen; PNGs go
// to screens_png in the build tree.

#include "provider_screens_fixture.h"

#include "support/quick_items.h"
#include "support/view_capture.h"

#include "screens/settings_providers/custom_api_settings_state.h"
#include "screens/settings_providers/provider_config_state.h"
#include "screens/settings_providers/providers_section_state.h"
#include "theme/app_fonts.h"

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

// Shows the providers section, the configuration page and the endpoints page once per entry of
// kViewLooks, and checks them by object name, property and position. SetUp stores a provider list
// and one key. The tests then build a page state over context(), await its load, pass it to QML
// through show() and save PNGs. The state lives on the loop's stack while the view is a member, so
// a pass resets the view before its state goes out of scope.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;

// The value expectKeyNowhereShown searches for, so it has to be text that no label or message
// could contain by chance.
const char *kSecret = "sk-very-secret-key-0042";

class ProviderViews : public ProviderScreensFixture {
protected:
    void SetUp() override
    {
        // The base comes first: it creates the keychain that putStored writes to.
        ProviderScreensFixture::SetUp();
        ui::AppFonts::applyApplicationFont();
        // The asset reader built in the base SetUp shares this map, so a list inserted after the
        // registry exists is still found. The entries cover the cases the section tells apart: a
        // key needed and stored (openai), needed and missing (anthropic), and not needed
        // (local_llm). The loopback default_URL keeps openai's connection test on this machine.
        setProviderList(OrderedJson::parse(R"({
            "openai": {"name": "OpenAI", "needs_key": true, "display_name": "OpenAI",
                       "description": "GPT models from OpenAI.", "signup_url": "https://keys.example",
                       "default_URL": "http://127.0.0.1:9/v1", "supports_connection_test": true},
            "anthropic": {"name": "Anthropic", "needs_key": true},
            "puter": {"name": "Puter", "needs_key": false},
            "local_llm": {"name": "Local Models", "needs_key": false},
            "custom_api": {"name": "Custom API", "needs_key": false}
        })"));
        putStored(QStringLiteral("model_provider_settings"),
                  OrderedJson::parse(QStringLiteral(R"({"providers": {"openai": {"apiKey": "%1"}}})")
                                         .arg(QLatin1String(kSecret))
                                         .toStdString()));
    }
    void TearDown() override
    {
        // A test that ran to its end has already reset the view. It is still set here when an
        // ASSERT left the loop early, and it has to go before the base drops the registry.
        closeTestView(view, warnings);
        ProviderScreensFixture::TearDown();
    }

    void show(const QUrl &source, const QVariantMap &properties, const ViewLook &look)
    {
        view = makeTestView(warnings, QString::fromLatin1(look.theme));
        QVariantMap initial = properties;
        // Added to whatever the test passes, so the harness has to accept rightToLeft just as the
        // real pages do.
        initial.insert(QStringLiteral("rightToLeft"), look.rtl);
        showTestView(*view, source, initial, QSize(560, 720));
    }

    static QUrl screenView(const char *name)
    {
        return QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/Screens/screens/qml/%1.qml").arg(QLatin1String(name)));
    }

    // Null when nothing has that name, which is how the tests check that a row was left out.
    QQuickItem *item(const QString &name) const { return findItem(view->contentItem(), name); }
    // In scene coordinates, so that items with different parents can be compared.
    QRectF sceneRect(QQuickItem *i) const { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); }

    void savePng(const QString &name)
    {
        // Lets pending bindings and layout changes land before the window is grabbed.
        processEvents();
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), name);
    }

    // No drawn text shows the key: texts hold it nowhere, inputs show it masked at most.
    void expectKeyNowhereShown(QQuickItem *from)
    {
        // Walks the item tree depth first; the starting item itself is not checked, just what lies
        // below it. The expectation is not fatal, so one run reports each item that shows the key.
        for (QQuickItem *child : from->childItems()) {
            const QString cls = QString::fromLatin1(child->metaObject()->className());
            // A text input holds the real key in text and draws displayText, so the drawn one is
            // read where it exists. Plain texts have no displayText and fall back to text. An item
            // with neither yields an empty string and passes.
            const char *shown = child->property("displayText").isValid() ? "displayText" : "text";
            EXPECT_FALSE(child->property(shown).toString().contains(QLatin1String(kSecret))) << cls.toStdString();
            expectKeyNowhereShown(child);
        }
    }

    std::unique_ptr<QQuickView> view;
    QStringList warnings;
};

TEST_F(ProviderViews, ProvidersSection)
{
    for (const ViewLook &look : kViewLooks) {
        // Names the look in a failure message, since the same checks run for all of them.
        SCOPED_TRACE(look.suffix);
        ProvidersSectionState section(context(), QString::fromLatin1(look.language), false);
        await(section.load());
        // The section is not loaded as a page of its own; a small QML file in the test sources
        // hosts it.
        const QString harness =
            QStringLiteral(ZOLVI_SCREEN_TESTS_DIR "/settings_providers/ProvidersSectionHarness.qml");
        show(QUrl::fromLocalFile(harness), {{QStringLiteral("section"), QVariant::fromValue(&section)}}, look);

        EXPECT_TRUE(item(QStringLiteral("providerRow_openai")));
        // Puter is in the list written by SetUp, yet the section gives it no row.
        EXPECT_FALSE(item(QStringLiteral("providerRow_puter")));
        QQuickItem *localRow = item(QStringLiteral("providerRow_local_llm"));
        ASSERT_TRUE(localRow);
        // No key needed: no settings button, a usable switch that is on.
        EXPECT_FALSE(findItem(localRow, QStringLiteral("providerSettingsButton"))->isVisible());
        // The switches share one object name, so the search starts at the row and not at the
        // window.
        QQuickItem *localSwitch = findItem(localRow, QStringLiteral("providerSwitch"));
        EXPECT_TRUE(localSwitch->property("value").toBool());
        EXPECT_TRUE(localSwitch->property("interactive").toBool());
        // A key is needed and there is none: locked and off.
        QQuickItem *anthropicSwitch = findItem(item(QStringLiteral("providerRow_anthropic")), QStringLiteral("providerSwitch"));
        EXPECT_FALSE(anthropicSwitch->property("value").toBool());
        EXPECT_FALSE(anthropicSwitch->property("interactive").toBool());
        // Mirrored: the switch sits at the start of the reading direction's end, the left.
        QQuickItem *openaiRow = item(QStringLiteral("providerRow_openai"));
        const QRectF rowRect = sceneRect(openaiRow);
        const QRectF switchRect = sceneRect(findItem(openaiRow, QStringLiteral("providerSwitch")));
        // One comparison covers both directions: left of the row's centre has to be true when
        // mirrored and false otherwise.
        EXPECT_EQ(switchRect.center().x() < rowRect.center().x(), look.rtl);
        expectKeyNowhereShown(view->contentItem());
        savePng(QStringLiteral("providers_section_%1.png").arg(QLatin1String(look.suffix)));
        view.reset();
    }
}

TEST_F(ProviderViews, ProviderConfigurationPage)
{
    for (const ViewLook &look : kViewLooks) {
        SCOPED_TRACE(look.suffix);
        ProviderConfigState page(context(), QStringLiteral("openai"), QString::fromLatin1(look.language));
        // Loaded before the view exists, so the field already holds the stored key when it is
        // first checked.
        await(page.loadProviderData());
        show(screenView("ProviderConfigurationScreen"), {{QStringLiteral("config"), QVariant::fromValue(&page)}}, look);

        QQuickItem *field = item(QStringLiteral("apiKeyField"));
        ASSERT_TRUE(field);
        EXPECT_EQ(field->property("echoMode").toInt(), 2); // TextInput.Password
        // The field keeps the key itself in text; the masking affects what is drawn.
        EXPECT_EQ(field->property("text").toString(), QLatin1String(kSecret));
        EXPECT_TRUE(item(QStringLiteral("signupLink"))->isVisible());
        EXPECT_TRUE(item(QStringLiteral("testButton"))->isVisible());
        const QRectF back = sceneRect(item(QStringLiteral("backButton")));
        // The view is 560 wide, so the button's centre has to lie beyond 280 when mirrored and not
        // beyond it otherwise.
        EXPECT_EQ(back.center().x() > view->width() / 2, look.rtl);
        expectKeyNowhereShown(view->contentItem());
        savePng(QStringLiteral("provider_config_%1.png").arg(QLatin1String(look.suffix)));

        // A pasted key replaces what the field holds; a test result shows under it.
        *clipboard = QStringLiteral("sk-pasted");
        // The page's context shares the clipboard pointer, so text put there after the page was
        // built still reaches paste(). The pasted key must not be stored, because the next look
        // expects the seeded one again.
        page.paste();
        EXPECT_EQ(field->property("text").toString(), QStringLiteral("sk-pasted"));
        // Either outcome will do: the check is that a result appears, not that the connection
        // succeeds.
        await(page.runTest(), 15s);
        EXPECT_TRUE(item(QStringLiteral("testResult"))->isVisible());
        savePng(QStringLiteral("provider_config_tested_%1.png").arg(QLatin1String(look.suffix)));
        view.reset();
    }
}

TEST_F(ProviderViews, CustomEndpointsPage)
{
    for (const ViewLook &look : kViewLooks) {
        SCOPED_TRACE(look.suffix);
        // The previous look left two endpoints in the keychain; without this the empty page could
        // not be checked again.
        await(keychain->deleteKey(QStringLiteral("custom_api_models")));
        CustomApiSettingsState page(context(), QString::fromLatin1(look.language));
        await(page.refresh());
        show(screenView("CustomEndpointsScreen"), {{QStringLiteral("endpoints"), QVariant::fromValue(&page)}}, look);
        EXPECT_TRUE(item(QStringLiteral("noCustomModels"))->isVisible());
        savePng(QStringLiteral("custom_endpoints_empty_%1.png").arg(QLatin1String(look.suffix)));

        putStored(QStringLiteral("custom_api_models"), OrderedJson::parse(QStringLiteral(R"([
            {"modelName": "Home server", "modelId": "llama3.1:8b", "baseUrl": "http://localhost:11434", "apiKey": ""},
            {"modelName": "Work proxy", "modelId": "gpt-4o", "baseUrl": "https://llm.work.example/v1", "apiKey": "%1"}])")
                                                                              .arg(QLatin1String(kSecret))
                                                                              .toStdString()));
        // The item was written directly to the keychain, so the page has to be told to read it
        // again.
        await(page.refresh());
        EXPECT_TRUE(runUntil([&] { return findItems(view->contentItem(), QStringLiteral("endpointCard")).size() == 2; }));
        EXPECT_FALSE(item(QStringLiteral("noCustomModels"))->isVisible());
        expectKeyNowhereShown(view->contentItem());
        const QRectF back = sceneRect(item(QStringLiteral("backButton")));
        EXPECT_EQ(back.center().x() > view->width() / 2, look.rtl);
        savePng(QStringLiteral("custom_endpoints_%1.png").arg(QLatin1String(look.suffix)));

        // Counted from zero, so this is "Work proxy", the entry that has a key to mask.
        page.editModel(1);
        processEvents();
        QQuickItem *keyField = item(QStringLiteral("apiKeyField"));
        ASSERT_TRUE(keyField);
        EXPECT_EQ(keyField->property("echoMode").toInt(), 2);
        EXPECT_EQ(keyField->property("text").toString(), QLatin1String(kSecret));
        // With the address cleared, the test is not run against the entry's remote server.
        // Whatever it leaves in the dialog is then searched for the key.
        page.dialog()->setBaseUrl(QString());
        await(page.dialog()->runTest());
        processEvents();
        expectKeyNowhereShown(view->contentItem());
        savePng(QStringLiteral("custom_endpoint_dialog_%1.png").arg(QLatin1String(look.suffix)));
        page.closeDialog();
        processEvents();
        view.reset();
    }
}

} // namespace
