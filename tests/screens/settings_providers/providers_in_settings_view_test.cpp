// The providers section and its pages inside the settings screen, driven with the mouse and the
// keyboard as a user would: a custom endpoint added and tested against a loopback server, a
// provider's key typed, tested and saved, and back again each time. Over the real keychain.

#include "screens/settings/settings_test_support.h"
#include "support/loopback_http_server.h"
#include "support/quick_items.h"
#include "support/view_capture.h"

#include "theme/app_fonts.h"

#include <QFile>

#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Sends mouse and key events to the settings screen and compares what it shows with the keychain,
// the requests a loopback server received and the models refresh counter. SetUp prepares the
// keychain, the server and the provider list, and show() then opens the screen in a view. Pages
// and dialogs come and go over several events, so the steps wait with runUntil for the next item
// before they touch it. Counter checks are relative to a value read earlier in the same test.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;

class ProvidersInSettings : public SettingsScreenTest {
protected:
    void SetUp() override
    {
        SettingsScreenTest::SetUp();
        useRealKeychain();
        // Listening comes before the list is written, because the list contains the server's
        // address. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_TRUE(server.listen());
        // openai's default address becomes the server's address plus /v1, which is why the key
        // test routes /v1/models.
        assets->insert(QStringLiteral("assets/providers.json"),
                       QStringLiteral(R"({
            "openai": {"name": "OpenAI", "display_name": "OpenAI", "needs_key": true,
                       "default_URL": "%1/v1", "description": "GPT models from OpenAI."},
            "local_llm": {"name": "Local Models", "needs_key": false},
            "custom_api": {"name": "Custom API", "needs_key": false}
        })")
                           .arg(server.baseUrl().toString()));
        // Comes after the keychain switch and the new list, so that what it starts works with
        // both.
        restart();
        ui::AppFonts::applyApplicationFont();
    }
    void TearDown() override
    {
        // The view was given a raw pointer to the screen, so it is closed before the base tears
        // down the rest.
        closeTestView(view, warnings);
        SettingsScreenTest::TearDown();
    }

    void show()
    {
        // Creates the screen that the view is given below. Anything the screen should find in the
        // keychain when it opens has to be stored before show().
        openScreen();
        view = makeTestView(warnings);
        showTestView(*view, QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/Screens/screens/qml/SettingsScreen.qml")),
                     {{QStringLiteral("shell"), QVariant::fromValue(screen.get())}}, QSize(560, 800));
    }

    // Returns the first visible match, or null when nothing by that name is on show. Look items up
    // again after a page change, since a kept pointer may belong to a page that has been deleted.
    QQuickItem *item(const QString &name) const
    {
        // Only what is shown: the page being left may linger until it is deleted.
        for (QQuickItem *i : findItems(view->contentItem(), name))
            if (i->isVisible())
                return i;
        return nullptr;
    }
    bool shows(const QString &name) const { return item(name) != nullptr; }
    // A visible button of the file dialog, which names none of its buttons.
    QQuickItem *buttonLabelled(const QString &label, QQuickItem *from = nullptr) const
    {
        // Depth first from the given item, or from the whole window when there is none. The label
        // has to match exactly, and the first visible button that has it wins.
        for (QQuickItem *child : (from ? from : view->contentItem())->childItems()) {
            if (child->isVisible() && child->inherits("QQuickAbstractButton") && child->property("text").toString() == label)
                return child;
            if (QQuickItem *found = buttonLabelled(label, child))
                return found;
        }
        return nullptr;
    }
    // Scene coordinates are the window's own in a QQuickView, and mouseClick expects whole pixels
    // in them.
    QPoint centre(QQuickItem *i) const { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    void click(QQuickItem *i)
    {
        // On null this records a failure and leaves click() alone; the calling test carries on.
        ASSERT_TRUE(i);
        // The click goes to whatever lies on top at that point, not necessarily to this item, so
        // the tests wait for dialogs to disappear first.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(i));
    }
    void click(const QString &name) { click(item(name)); }
    void type(const QString &field, const QString &text)
    {
        // The click gives the field focus. The keys then add to what it holds, so a filled field
        // has to be cleared first. Characters outside Latin-1 cannot be typed this way, as
        // toLatin1() turns them into 0.
        click(field);
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    void savePng(const QString &name)
    {
        processEvents();
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), name);
    }
    OrderedJson keychainItem(const QString &key)
    {
        // An absent item gives null JSON, which differs from an item that holds an empty list.
        // Comparing parsed values leaves the stored text's spacing out of the checks.
        const auto text = awaitStore(keychain->read(key));
        return text ? json::parse(*text) : OrderedJson();
    }

    LoopbackHttpServer server;
    std::unique_ptr<QQuickView> view;
    QStringList warnings;
};

TEST_F(ProvidersInSettings, ACustomEndpointIsAddedTestedAndShown)
{
    // The address typed below ends in /local/ and the request is expected at /local/v1/models: the
    // closing slash is not doubled and v1/models is added.
    server.route("GET", "/local/v1/models", ScriptedResponse::json(200, R"({"data": [{"id": "llama3"}]})"));
    show();
    click(QStringLiteral("settingsEntry_providerSettings"));
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("providerRow_custom_api")); }));
    EXPECT_EQ(screen->currentSectionName(), QStringLiteral("providerSettings"));
    savePng(QStringLiteral("settings_providers_in_shell.png"));

    // Other rows may have a button of the same name, so it is looked up inside this row.
    click(findItem(item(QStringLiteral("providerRow_custom_api")), QStringLiteral("providerSettingsButton")));
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("customEndpointsPage")) && shows(QStringLiteral("noCustomModels")); }));
    EXPECT_EQ(screen->currentSectionName(), QStringLiteral("customApiModels"));

    // Cancel, then open the dialog again: it comes back empty.
    click(QStringLiteral("addEndpointButton"));
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("nameField")); }));
    // Text to be thrown away: the reopened dialog must not show it.
    type(QStringLiteral("nameField"), QStringLiteral("Dropped"));
    click(QStringLiteral("cancelButton"));
    ASSERT_TRUE(runUntil([&] { return !shows(QStringLiteral("nameField")); }));
    EXPECT_EQ(screen->currentSectionName(), QStringLiteral("customApiModels"));

    // Read after the cancelled dialog, so the counts below cover the save and the delete.
    const int refreshes = container->read(modelsRefreshProvider);
    click(QStringLiteral("addEndpointButton"));
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("nameField")); }));
    EXPECT_EQ(item(QStringLiteral("nameField"))->property("text").toString(), QString());
    // Without any input there is nothing to save yet, so the button starts disabled.
    EXPECT_FALSE(item(QStringLiteral("saveButton"))->isEnabled());
    type(QStringLiteral("nameField"), QStringLiteral("Home server"));
    type(QStringLiteral("baseUrlField"), server.baseUrl().toString() + QStringLiteral("/local/"));
    type(QStringLiteral("apiKeyField"), QStringLiteral("sk-local"));
    click(QStringLiteral("testButton"));
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("testResult")); }, 15s));
    EXPECT_EQ(item(QStringLiteral("testResult"))->property("text").toString(), QStringLiteral("Connection successful"));
    // The key typed in the dialog is sent as a bearer token before anything has been saved.
    EXPECT_EQ(server.lastRequest().header("authorization"), QByteArray("Bearer sk-local"));
    savePng(QStringLiteral("settings_custom_endpoint_tested.png"));

    click(QStringLiteral("saveButton"));
    // Waits for both, the dialog gone and the card there, since either can happen first.
    ASSERT_TRUE(runUntil([&] { return !shows(QStringLiteral("nameField")) && shows(QStringLiteral("endpointCard")); }));
    EXPECT_EQ(item(QStringLiteral("endpointName"))->property("text").toString(), QStringLiteral("Home server"));
    // No model id was typed. The expected one is the last part of the address path, "local", and
    // not the "llama3" that the server listed.
    EXPECT_EQ(item(QStringLiteral("endpointModelId"))->property("text").toString(), QStringLiteral("local"));
    // The address is stored as typed, closing slash included, although the request was made
    // without doubling it.
    EXPECT_EQ(keychainItem(QStringLiteral("custom_api_models")), OrderedJson::parse(QStringLiteral(R"([{"modelName":
        "Home server", "modelId": "local", "baseUrl": "%1/local/", "apiKey": "sk-local"}])")
                                                                                    .arg(server.baseUrl().toString())
                                                                                    .toStdString()));
    // Saving raises the counter once; testing the connection does not raise it.
    EXPECT_EQ(container->read(modelsRefreshProvider), refreshes + 1);
    savePng(QStringLiteral("settings_custom_endpoints_in_shell.png"));

    // Delete asks first; cancelling keeps the endpoint.
    click(QStringLiteral("deleteButton"));
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("confirmDelete")); }));
    // Looked up in the QObject tree and not with item(), which finds visual items alone.
    QObject *question = view->rootObject()->findChild<QObject *>(QStringLiteral("deleteConfirmation"));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->property("text").toString(),
              QStringLiteral("Remove \"Home server\" from your custom models?"));
    click(QStringLiteral("cancelDelete"));
    ASSERT_TRUE(runUntil([&] { return !shows(QStringLiteral("confirmDelete")); }));
    // Read from the keychain and not from the page, to show that cancelling left the stored list
    // alone.
    EXPECT_EQ(keychainItem(QStringLiteral("custom_api_models")).size(), 1u);
    click(QStringLiteral("deleteButton"));
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("confirmDelete")); }));
    click(QStringLiteral("confirmDelete"));
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("noCustomModels")); }));
    // The question fades out over the page and takes clicks until it has gone.
    ASSERT_TRUE(runUntil([&] { return !shows(QStringLiteral("confirmDelete")); }));
    // Removing the last endpoint leaves an empty list in the keychain, not a missing item.
    EXPECT_EQ(keychainItem(QStringLiteral("custom_api_models")), OrderedJson::array());
    // One for the save and one for the confirmed delete; the cancelled delete adds nothing.
    EXPECT_EQ(container->read(modelsRefreshProvider), refreshes + 2);

    click(QStringLiteral("backButton"));
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("providerRow_openai")); }));
    EXPECT_EQ(screen->currentSectionName(), QStringLiteral("providerSettings"));
}

TEST_F(ProvidersInSettings, AProviderKeyIsTypedTestedAndSaved)
{
    // An empty model list is still a good answer: the test succeeds when the server replies,
    // whatever models it offers.
    server.route("GET", "/v1/models", ScriptedResponse::json(200, R"({"data": []})"));
    show();
    ASSERT_TRUE(screen->openSection(QStringLiteral("providerSettings")));
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("providerRow_openai")); }));
    QQuickItem *openaiSwitch = findItem(item(QStringLiteral("providerRow_openai")), QStringLiteral("providerSwitch"));
    // No key is stored yet, so the switch is locked. The same check is turned round after the
    // save.
    EXPECT_FALSE(openaiSwitch->property("interactive").toBool());

    // Hits the middle of the row, which opens the provider's page; the switch has a click of its
    // own further down.
    click(QStringLiteral("providerRow_openai"));
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("apiKeyField")); }));
    EXPECT_EQ(screen->currentSectionName(), QStringLiteral("providerConfig"));
    EXPECT_EQ(screen->selectedProviderId(), QStringLiteral("openai"));
    type(QStringLiteral("apiKeyField"), QStringLiteral("sk-typed-1"));
    click(QStringLiteral("testButton"));
    // Visibility alone is not taken as the end of the test; the wait is for the text that reports
    // success.
    ASSERT_TRUE(runUntil([&] {
        return shows(QStringLiteral("testResult"))
               && item(QStringLiteral("testResult"))->property("text").toString() == QStringLiteral("Test succeeded");
    }, 15s));
    EXPECT_EQ(server.lastRequest().header("authorization"), QByteArray("Bearer sk-typed-1"));
    savePng(QStringLiteral("settings_provider_config_in_shell.png"));

    // Read after the connection test, so the one step expected below belongs to the save.
    const int refreshes = container->read(modelsRefreshProvider);
    click(QStringLiteral("saveButton"));
    // Saving leaves the page by itself; no back button is pressed here.
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("providerRow_openai")); }));
    EXPECT_EQ(screen->currentSectionName(), QStringLiteral("providerSettings"));
    // Saving a key also turns the provider on. The vovovuz entry is not part of this save; the
    // screen stores that flag when it opens.
    EXPECT_EQ(keychainItem(QStringLiteral("model_provider_settings")),
              OrderedJson::parse(R"({"providers": {"vovovuz": {"enabled": false}, "openai": {"enabled": true, "apiKey": "sk-typed-1"}}})"));
    EXPECT_EQ(container->read(modelsRefreshProvider), refreshes + 1);
    // The page was left and shown again, so the earlier pointer may be to a deleted switch.
    openaiSwitch = findItem(item(QStringLiteral("providerRow_openai")), QStringLiteral("providerSwitch"));
    EXPECT_TRUE(openaiSwitch->property("interactive").toBool());
    EXPECT_TRUE(openaiSwitch->property("value").toBool());

    // The switch now turns the provider off, and that is stored.
    click(openaiSwitch);
    // The counter is the sign that the change has gone through: one step for the save, one for the
    // switch. Reading the keychain straight after the click could still find the old value.
    ASSERT_TRUE(runUntil([&] { return container->read(modelsRefreshProvider) == refreshes + 2; }));
    // Turning the provider off changes the flag and keeps the key, so it can be turned on again
    // without typing.
    EXPECT_EQ(keychainItem(QStringLiteral("model_provider_settings")),
              OrderedJson::parse(R"({"providers": {"vovovuz": {"enabled": false}, "openai": {"enabled": false, "apiKey": "sk-typed-1"}}})"));
}

TEST_F(ProvidersInSettings, KeysGoToAFileAndComeBackThroughTheFileDialogs)
{
    // Stored before show(), so the screen opens with a key to export.
    awaitStore(keychain->write(QStringLiteral("model_provider_settings"),
                               QStringLiteral(R"({"providers":{"openai":{"apiKey":"sk-carried"}}})")));
    show();
    ASSERT_TRUE(screen->openSection(QStringLiteral("providerSettings")));
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("exportKeysButton")); }));
    savePng(QStringLiteral("settings_providers_keys_buttons.png"));

    // The save dialog proposes the file's name in the documents or home folder.
    const auto dialogOf = [&](const char *loader) -> QObject * {
        // The dialog is the loader's item, which is null while the dialog is not loaded. The same
        // lookup therefore tells both that a dialog has opened and that it has gone.
        QObject *host = view->rootObject()->findChild<QObject *>(QLatin1String(loader));
        return host ? host->property("item").value<QObject *>() : nullptr;
    };
    click(QStringLiteral("exportKeysButton"));
    ASSERT_TRUE(runUntil([&] { return dialogOf("exportKeysDialog") != nullptr; }));
    QObject *saveDialog = dialogOf("exportKeysDialog");
    EXPECT_EQ(saveDialog->property("title").toString(), QStringLiteral("Export provider keys"));
    // Just the file name is checked, as the folder depends on the machine.
    EXPECT_TRUE(saveDialog->property("selectedFile").toUrl().toLocalFile().endsWith(QStringLiteral("/provider_keys.json")));
    // The name typed without its ending, then the dialog's accepting button (Qt 6.4's own
    // dialog labels it "Open" in both modes).
    ASSERT_TRUE(runUntil([&] { return shows(QStringLiteral("fileNameTextField")); }));
    savePng(QStringLiteral("settings_providers_keys_save_dialog.png"));
    click(QStringLiteral("fileNameTextField"));
    // Selects the proposed name so that the next key removes it; otherwise the typed letters would
    // be added to it.
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    for (const QChar c : QStringLiteral("carried"))
        QTest::keyClick(view.get(), c.toLatin1());
    // Read while the dialog is still there, because it is unloaded once accepted.
    const QString chosen = saveDialog->property("currentFolder").toUrl().toLocalFile() + QStringLiteral("/carried");
    click(buttonLabelled(QStringLiteral("Open")));
    // The export adds the missing ending: "carried" typed in the folder becomes carried.json
    // there.
    const QString written = chosen + QStringLiteral(".json");
    // The whole message has to match, so for the export this also checks the path that the user is
    // told.
    const auto snackbarShows = [&](const QString &message) {
        QQuickItem *bar = item(QStringLiteral("providersSnackbar"));
        return bar && bar->property("message").toString() == message;
    };
    EXPECT_TRUE(runUntil([&] { return snackbarShows(QStringLiteral("Exported to ") + written); }));
    EXPECT_TRUE(runUntil([&] { return dialogOf("exportKeysDialog") == nullptr; }));
    // Readable and writable by its owner, by nobody else.
    const QFileDevice::Permissions permissions = QFile::permissions(written);
    // testFlags needs both bits set, while the check below fails on any single one of its four.
    EXPECT_TRUE(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                | QFileDevice::WriteOther));
    savePng(QStringLiteral("settings_providers_keys_exported.png"));

    // The key goes; the file brings it back and the row's switch becomes usable again.
    awaitStore(keychain->write(QStringLiteral("model_provider_settings"), QStringLiteral(R"({"providers":{}})")));
    // Read after the key was removed directly in the keychain, so the import accounts for the one
    // step expected below.
    const int refreshes = container->read(modelsRefreshProvider);
    click(QStringLiteral("importKeysButton"));
    ASSERT_TRUE(runUntil([&] { return dialogOf("importKeysDialog") != nullptr; }));
    // The file's row in the dialog's list (each row names its file), then the accepting button.
    const auto rowOf = [&](const QString &path) -> QQuickItem * {
        // Rows are named by their index, and the file's place depends on what else the folder
        // holds, so the first twenty are compared by path. A row that is not visible does not
        // count.
        for (int i = 0; i < 20; ++i) {
            QQuickItem *row = item(QStringLiteral("fileDialogDelegate%1").arg(i));
            if (row && row->property("file").toUrl().toLocalFile() == path)
                return row;
        }
        return nullptr;
    };
    // The dialog fills its list after it opens, so the row may take a while to appear.
    ASSERT_TRUE(runUntil([&] { return rowOf(written) != nullptr; }));
    click(rowOf(written));
    savePng(QStringLiteral("settings_providers_keys_open_dialog.png"));
    click(buttonLabelled(QStringLiteral("Open")));
    ASSERT_TRUE(runUntil([&] { return snackbarShows(QStringLiteral("Provider keys imported")); }));
    // The screen stored the product cloud's flag when it opened; the file carried it too.
    EXPECT_EQ(keychainItem(QStringLiteral("model_provider_settings")),
              OrderedJson::parse(R"({"providers": {"openai": {"apiKey": "sk-carried"}, "vovovuz": {"enabled": false}}})"));
    // The whole import counts as one change, however many entries the file carries.
    EXPECT_EQ(container->read(modelsRefreshProvider), refreshes + 1);
    QQuickItem *openaiSwitch = findItem(item(QStringLiteral("providerRow_openai")), QStringLiteral("providerSwitch"));
    EXPECT_TRUE(openaiSwitch->property("interactive").toBool());
    // The imported entry has a key but no enabled flag, and a provider without the flag counts as
    // on.
    EXPECT_TRUE(openaiSwitch->property("value").toBool());
}

} // namespace
