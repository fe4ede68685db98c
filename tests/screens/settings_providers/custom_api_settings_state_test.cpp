// The custom endpoints page: the address its connection test asks, the test's outcomes against
// a loopback server, and adding, editing and deleting endpoints in the keychain.

#include "provider_screens_fixture.h"

#include "support/loopback_http_server.h"

#include "i18n/tr.h"
#include "screens/settings_providers/custom_api_settings_state.h"

#include <QSignalSpy>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// The table fixes one rule. Surrounding blanks and trailing slashes go first, so "/v1///" is read
// as "/v1". A path that already ends in /v1/models is kept, a path with a version segment gets
// "/models", and a path without one gets "/v1/models". The version may stand in the middle
// (/api/v1/openai) and may be longer than "v1" (v1beta, v10).
TEST(CustomEndpointAddress, TheTestAsksForTheModelList)
{
    const std::pair<const char *, const char *> cases[] = {
        {"http://localhost:11434", "http://localhost:11434/v1/models"},
        {"http://localhost:11434/", "http://localhost:11434/v1/models"},
        {"http://localhost:11434/v1/", "http://localhost:11434/v1/models"},
        {"http://localhost:11434/v1///", "http://localhost:11434/v1/models"},
        {"http://host/v1/models", "http://host/v1/models"},
        {"http://host/v1/models/", "http://host/v1/models"},
        {"http://host/api/v1/openai", "http://host/api/v1/openai/models"},
        {"https://host/v1beta", "https://host/v1beta/models"},
        {"https://host/v10/x", "https://host/v10/x/models"},
        {"https://host/openai", "https://host/openai/v1/models"},
        {"  http://padded:1234  ", "http://padded:1234/v1/models"},
    };
    for (const auto &[base, expected] : cases)
        EXPECT_EQ(customEndpointModelsUrl(QString::fromLatin1(base)), QString::fromLatin1(expected)) << base;
}

// A field of blanks or a tab counts as empty. The address needs some text, but its form is not
// judged at this point: "not checked here" can be saved. No key is set in these cases, so a
// missing key does not block saving.
TEST(CustomEndpointDialog, SaveNeedsANameAModelIdAndABaseAddress)
{
    struct Case {
        const char *name;
        const char *modelId;
        const char *baseUrl;
        bool canSave;
    };
    const Case cases[] = {
        {"Mine", "local", "http://localhost:11434", true},
        {"  ", "local", "http://localhost:11434", false},
        {"Mine", " ", "http://localhost:11434", false},
        {"Mine", "local", "\t", false},
        {"Mine", "local", "not checked here", true},
    };
    for (const Case &c : cases) {
        // The nullopt stands for a new endpoint, with no existing one to edit. A dialog per case
        // keeps one case's fields out of the next.
        CustomEndpointDialogState dialog(QStringLiteral("en"), std::nullopt);
        EXPECT_EQ(dialog.modelId(), QStringLiteral("local")); // a new endpoint starts with "local"
        dialog.setName(QString::fromUtf8(c.name));
        dialog.setModelId(QString::fromUtf8(c.modelId));
        dialog.setBaseUrl(QString::fromUtf8(c.baseUrl));
        EXPECT_EQ(dialog.canSave(), c.canSave) << c.name << "|" << c.modelId << "|" << c.baseUrl;
    }
}

// Each case runs a new dialog against one shared server, then compares the text shown, the success
// flag and the request the server recorded. A case without a request must leave the server's count
// unchanged.
TEST(CustomEndpointDialog, TheTestShowsEachOutcome)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("GET", "/v1/models", ScriptedResponse::json(200, R"({"data": []})"));
    server.route("GET", "/locked/v1/models", ScriptedResponse::json(401, R"({"error": "no"})"));
    server.route("GET", "/broken/v1/models", ScriptedResponse::text(500, "oops"));
    // This route leaves the request open, so the dialog's own time limit has to end the test.
    server.route("GET", "/slow/v1/models", ScriptedResponse::hanging());
    quint16 closedPort = 0;
    {
        // The inner server exists to obtain a port number. It is destroyed at the end of the
        // block, so nothing listens on that port afterwards and a connection to it is refused.
        LoopbackHttpServer gone;
        ASSERT_TRUE(gone.listen());
        closedPort = gone.port();
    }
    const QString base = server.baseUrl().toString();

    struct Case {
        QString baseUrl;
        QString key;
        QString language;
        QString result;
        bool success;
        QByteArray requestedPath; // empty: no request
        // Empty means that the header must be missing altogether, not sent with an empty value.
        QByteArray authorization;
    };
    // The key is trimmed like the address: " sk-1 " is sent as "Bearer sk-1". A blank address and
    // one that is not http or https end with their message before a request is made. The Arabic
    // text comes from the translation table, as the result follows the dialog's language.
    const QList<Case> cases{
        {base, {}, "en", "Connection successful", true, "/v1/models", {}},
        {base + "/v1/", " sk-1 ", "en", "Connection successful", true, "/v1/models", "Bearer sk-1"},
        {base, "sk", "ar", i18n::tr(QStringLiteral("connectionSuccessful"), QStringLiteral("ar")), true, "/v1/models", "Bearer sk"},
        {base + "/locked", "sk-wrong", "en", "Error: HTTP 401", false, "/locked/v1/models", "Bearer sk-wrong"},
        {base + "/broken", {}, "en", "Error: HTTP 500", false, "/broken/v1/models", {}},
        {"   ", "sk", "en", "Enter a base URL first", false, {}, {}},
        {"not a url", {}, "en", "Error: Invalid argument(s): The request address is not a valid http or https URL", false, {}, {}},
        {"ftp://127.0.0.1/files", {}, "en", "Error: Invalid argument(s): The request address is not a valid http or https URL", false, {}, {}},
        {QStringLiteral("http://127.0.0.1:%1").arg(closedPort), {}, "en", "Error: SocketException: Connection refused", false, {}, {}},
        {base + "/slow", {}, "en", "Error: TimeoutException: The request did not complete within 0.3 s", false, "/slow/v1/models", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baseUrl.toStdString());
        // The server counts requests over the whole loop, so each case is measured against the
        // count at its own start.
        const int before = server.requestCount();
        CustomEndpointDialogState dialog(c.language, std::nullopt);
        // The limit appears in the expected text of the slow case: 300 ms is told as "0.3 s".
        // Change both together.
        dialog.setTestTimeout(std::chrono::milliseconds(300));
        dialog.setBaseUrl(c.baseUrl);
        dialog.setApiKey(c.key);
        // The 15 s are the test's own limit, far above the dialog's 300 ms, so the dialog's
        // timeout comes first.
        await(dialog.runTest(), 15s);
        EXPECT_FALSE(dialog.isTesting());
        EXPECT_EQ(dialog.testResult(), c.result);
        EXPECT_EQ(dialog.testSucceeded(), c.success);
        // Without a request of its own, the case must stop here: the last recorded request would
        // belong to an earlier case.
        if (c.requestedPath.isEmpty()) {
            EXPECT_EQ(server.requestCount(), before);
            continue;
        }
        ASSERT_EQ(server.requestCount(), before + 1);
        const RecordedRequest request = server.lastRequest();
        EXPECT_EQ(request.method, QByteArray("GET"));
        EXPECT_EQ(request.path(), c.requestedPath);
        // Presence is checked apart from the value, because comparing values alone would not tell
        // a missing header from an empty one.
        EXPECT_EQ(request.hasHeader("authorization"), !c.authorization.isEmpty());
        EXPECT_EQ(request.header("authorization"), c.authorization);
    }
}

TEST(CustomEndpointDialog, ClosingDuringATestStopsItSilently)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("GET", "/v1/models", ScriptedResponse::hanging());
    CustomEndpointDialogState dialog(QStringLiteral("en"), std::nullopt);
    dialog.setBaseUrl(server.baseUrl().toString());
    // This starts the test without waiting for it, so the request is still running when the dialog
    // is closed below.
    dialog.testConnection();
    EXPECT_TRUE(dialog.isTesting());
    // The request must have reached the server before the dialog closes. Otherwise there might be
    // no open connection whose end the server could notice.
    ASSERT_TRUE(server.waitForRequests(1));
    dialog.close();
    EXPECT_TRUE(server.waitForClientAbort(0));
    // A result delivered late would arrive here, and the check below would then find its text.
    processEvents();
    EXPECT_TRUE(dialog.testResult().isEmpty());
}

class CustomEndpoints : public ProviderScreensFixture {
protected:
    // The returned page has finished its first load. Pages opened in one test share the fixture's
    // context, so a second page reads what the first one wrote.
    std::unique_ptr<CustomApiSettingsState> openPage()
    {
        auto page = std::make_unique<CustomApiSettingsState>(context(), QStringLiteral("en"));
        await(page->refresh());
        return page;
    }
    static QStringList names(CustomApiSettingsState &page)
    {
        QStringList out;
        for (const CustomApiModel &m : page.endpoints()->endpoints())
            out << m.modelName();
        return out;
    }
    // The texts go in untrimmed, which leaves the trimming to the code under test.
    void fill(CustomEndpointDialogState *dialog, const QString &name, const QString &model, const QString &url,
              const QString &key)
    {
        dialog->setName(name);
        dialog->setModelId(model);
        dialog->setBaseUrl(url);
        dialog->setApiKey(key);
    }
};

TEST_F(CustomEndpoints, AddEditAndDeleteReachTheKeychainAndTheCatalogue)
{
    auto page = openPage();
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->endpoints()->rowCount(), 0);
    // Both counts are taken after the page has loaded. The checks below look at the increase, so
    // refreshes made while opening do not matter.
    const int models = modelsRefreshCount();
    const int customs = customApiRefreshCount();

    page->addModel();
    ASSERT_TRUE(page->dialog());
    EXPECT_FALSE(page->dialog()->isEditing());
    // Blanks surround each value here. What is stored must be trimmed, and the key of two blanks
    // must become an empty string.
    fill(page->dialog(), QStringLiteral(" Home server "), QStringLiteral(" llama3 "),
         QStringLiteral(" http://localhost:11434 "), QStringLiteral("  "));
    ASSERT_TRUE(await(page->saveDialog()));
    EXPECT_EQ(page->dialog(), nullptr);
    page->addModel();
    fill(page->dialog(), QStringLiteral("Work"), QStringLiteral("gpt-4o"), QStringLiteral("https://llm.work/v1"),
         QStringLiteral(" sk-work "));
    ASSERT_TRUE(await(page->saveDialog()));
    EXPECT_EQ(stored(QStringLiteral("custom_api_models")), OrderedJson::parse(R"([
        {"modelName": "Home server", "modelId": "llama3", "baseUrl": "http://localhost:11434", "apiKey": ""},
        {"modelName": "Work", "modelId": "gpt-4o", "baseUrl": "https://llm.work/v1", "apiKey": "sk-work"}])"));
    EXPECT_EQ(names(*page), (QStringList{"Home server", "Work"}));
    // Two endpoints were saved, and each save refreshes the models and the custom endpoints once.
    EXPECT_EQ(modelsRefreshCount(), models + 2);
    EXPECT_EQ(customApiRefreshCount(), customs + 2);

    // Editing fills the dialog with the stored values, key included (for its masked field).
    page->editModel(1);
    ASSERT_TRUE(page->dialog());
    EXPECT_TRUE(page->dialog()->isEditing());
    EXPECT_EQ(page->dialog()->name(), QStringLiteral("Work"));
    EXPECT_EQ(page->dialog()->apiKey(), QStringLiteral("sk-work"));
    // Only the model id changes. The key must survive the edit, since the dialog holds the stored
    // key and writes it back.
    page->dialog()->setModelId(QStringLiteral("gpt-4.1"));
    ASSERT_TRUE(await(page->saveDialog()));
    EXPECT_EQ(stored(QStringLiteral("custom_api_models"))[1]["modelId"], "gpt-4.1");
    EXPECT_EQ(stored(QStringLiteral("custom_api_models"))[1]["apiKey"], "sk-work");

    EXPECT_EQ(page->deleteQuestion(0), QStringLiteral("Remove \"Home server\" from your custom models?"));
    ASSERT_TRUE(await(page->runDelete(0)));
    EXPECT_EQ(names(*page), (QStringList{"Work"}));
    EXPECT_EQ(stored(QStringLiteral("custom_api_models")).size(), 1u);
    // Two additions, one edit and one deletion make four refreshes.
    EXPECT_EQ(modelsRefreshCount(), models + 4);
    EXPECT_EQ(customApiRefreshCount(), customs + 4);

    // The list is read from the keychain when the page opens again.
    auto reopened = openPage();
    EXPECT_EQ(names(*reopened), (QStringList{"Work"}));
}

TEST_F(CustomEndpoints, CancellingKeepsEverythingAsItWas)
{
    putStored(QStringLiteral("custom_api_models"), OrderedJson::parse(R"([
        {"modelName": "A", "modelId": "a", "baseUrl": "http://a", "apiKey": ""}])"));
    auto page = openPage();
    const int models = modelsRefreshCount();
    page->editModel(0);
    // The new name lives in the dialog alone until it is saved, so closing the dialog must leave
    // both the stored entry and the refresh count untouched.
    page->dialog()->setName(QStringLiteral("Changed"));
    page->closeDialog();
    EXPECT_EQ(page->dialog(), nullptr);
    page->editModel(7); // not in the list: no dialog
    EXPECT_EQ(page->dialog(), nullptr);
    EXPECT_EQ(stored(QStringLiteral("custom_api_models"))[0]["modelName"], "A");
    EXPECT_EQ(modelsRefreshCount(), models);
}

TEST_F(CustomEndpoints, AFailedWriteIsShownAndWhatWasEnteredStays)
{
    auto page = openPage();
    const int models = modelsRefreshCount();
    page->addModel();
    fill(page->dialog(), QStringLiteral("Home"), QStringLiteral("llama3"), QStringLiteral("http://localhost:11434"),
         QStringLiteral("k"));
    // Writes fail from here on, after the page has loaded and the dialog has been filled.
    store->failWrites = true;
    EXPECT_FALSE(await(page->saveDialog()));
    // A successful save removes the dialog, a failed one must keep it. The checks below
    // dereference it, so the test stops if it is gone.
    ASSERT_TRUE(page->dialog());
    EXPECT_EQ(page->dialog()->saveError(), QStringLiteral("Error: Keychain error: Cannot create an item in a locked collection"));
    EXPECT_EQ(page->dialog()->name(), QStringLiteral("Home"));
    EXPECT_FALSE(page->dialog()->isSaving());
    EXPECT_EQ(modelsRefreshCount(), models);

    store->failWrites = false;
    // The same dialog is saved again without entering anything anew, which shows that a failed
    // save can simply be repeated.
    ASSERT_TRUE(await(page->saveDialog()));
    EXPECT_EQ(names(*page), (QStringList{"Home"}));

    // The spy starts after the successful save, so the single message counted below belongs to the
    // deletion. A deletion has no dialog to show its error in and reports it through this signal.
    QSignalSpy messages(page.get(), &CustomApiSettingsState::messageShown);
    store->failWrites = true;
    EXPECT_FALSE(await(page->runDelete(0)));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("Error: Keychain error: Cannot create an item in a locked collection"));
    EXPECT_EQ(names(*page), (QStringList{"Home"}));
}

TEST_F(CustomEndpoints, UnreadableStoredEndpointsAreToldAndKeptAside)
{
    // The text is valid JSON, but the name is a number where a string is needed. It is written
    // straight to the keychain because the dialog could not produce it.
    await(keychain->write(QStringLiteral("custom_api_models"), QStringLiteral("[{\"modelName\": 5}]")));
    auto page = openPage();
    EXPECT_EQ(page->endpoints()->rowCount(), 0);
    EXPECT_FALSE(page->notice().isEmpty());
    const auto problem = container->read(customApiRepositoryProvider)->lastLoadProblem();
    ASSERT_TRUE(problem && problem->keptAside());
    // The copy must be the exact original text, so that nothing the user had stored is lost when
    // the list is written again.
    EXPECT_EQ(await(keychain->read(problem->backupKey)), QStringLiteral("[{\"modelName\": 5}]"));

    page->addModel();
    // The model id is not set: a new endpoint's "local" is enough for saving.
    page->dialog()->setName(QStringLiteral("New"));
    page->dialog()->setBaseUrl(QStringLiteral("http://localhost:1"));
    ASSERT_TRUE(await(page->saveDialog()));
    // A successful save ends the notice, but the copy under the backup key stays.
    EXPECT_TRUE(page->notice().isEmpty());
    EXPECT_EQ(await(keychain->read(problem->backupKey)), QStringLiteral("[{\"modelName\": 5}]"));
}

TEST_F(CustomEndpoints, AFailedLoadIsShownAndTheListStays)
{
    putStored(QStringLiteral("custom_api_models"), OrderedJson::parse(R"([
        {"modelName": "A", "modelId": "a", "baseUrl": "http://a", "apiKey": ""}])"));
    auto page = openPage();
    // Reads fail only after a first good load, so there is a list to keep. The failed refresh must
    // leave "A" in place and end the loading state; the next good one clears the error.
    store->failReads = true;
    await(page->refresh());
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->loadError(), QStringLiteral("Error: Keychain error: Cannot read from a locked collection"));
    EXPECT_EQ(names(*page), (QStringList{"A"}));
    store->failReads = false;
    await(page->refresh());
    EXPECT_TRUE(page->loadError().isEmpty());
}

} // namespace
