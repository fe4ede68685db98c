// The provider configuration page: what it reads from the provider list, the key test against
// a loopback server speaking the provider's API, and the save into the keychain.

#include "provider_screens_fixture.h"

#include "support/loopback_http_server.h"

#include "screens/settings_providers/provider_catalogue.h"
#include "i18n/tr.h"
#include "screens/settings_providers/provider_config_state.h"

#include <QSignalSpy>

namespace {

using namespace zolvi;
using namespace zolvi::test;

TEST(ProviderDetails, FieldsAreTakenInOrderUntilOneHasTheWrongType)
{
    struct Case {
        const char *name;
        const char *entry; // JSON of the provider's member; nullptr: not listed
        ProviderDetails expected;
    };
    const auto details = [](std::optional<QString> signup, std::optional<QString> description, QString name,
                            QString url, bool test) {
        return ProviderDetails{std::move(signup), std::move(description), std::move(name), std::move(url), test};
    };
    // The rows also pin the precedence of alternative names. A null signup_url hides a usable
    // signup_page_url, because being present is what counts, not having a value. For the flag, the
    // text "TRUE" counts as true, while the text "yes" and the number 1 both give false; only a
    // missing flag falls back to true.
    const Case cases[] = {
        {"not listed", nullptr, details({}, {}, "p", "", true)},
        {"everything", R"({"signup_url": "https://s", "description": "D", "display_name": "P",
                           "default_URL": "https://api", "supports_connection_test": false})",
         details("https://s", "D", "P", "https://api", false)},
        {"fallbacks", R"({"signup_page_url": "https://s2", "short_name": "Short", "name": "Named"})",
         details("https://s2", "Short", "Named", "", true)},
        {"the first present field wins, even as null",
         R"({"signup_url": null, "signup_page_url": "https://s2", "display_name": null, "name": "N"})",
         details({}, {}, "p", "", true)},
        {"test as text TRUE", R"({"supports_connection_test": "TRUE"})", details({}, {}, "p", "", true)},
        {"test as text yes", R"({"supports_connection_test": "yes"})", details({}, {}, "p", "", false)},
        {"test as 1", R"({"supports_connection_test": 1})", details({}, {}, "p", "", false)},
        {"an address that is not text is skipped", R"({"default_URL": 5, "supports_connection_test": false})",
         details({}, {}, "p", "", false)},
        {"a description of the wrong type ends the reading",
         R"({"signup_url": "https://s", "description": 3, "display_name": "P", "default_URL": "https://api"})",
         details("https://s", {}, "p", "", true)},
        {"not an object", R"("text")", details({}, {}, "p", "", true)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A null entry builds a list that holds a different provider, so the id is missing from a
        // well-formed list. That is a different path from the broken text checked after the loop.
        const QString list = c.entry ? QStringLiteral(R"({"p": %1})").arg(QString::fromUtf8(c.entry))
                                     : QStringLiteral(R"({"q": {"name": "Q"}})");
        EXPECT_EQ(readProviderDetails(QStringLiteral("p"), list), c.expected);
    }
    // Text that does not parse must give the same defaults as an unlisted provider, so the caller
    // needs no separate error path.
    EXPECT_EQ(readProviderDetails(QStringLiteral("p"), QStringLiteral("{broken")), details({}, {}, "p", "", true));
}

// Each test gets its own fixture and so its own listening server. The usual order is to list the
// provider with the server's address, fill the keychain, and then open the page, because the page
// takes its data from both while it loads.
class ProviderConfig : public ProviderScreensFixture {
protected:
    void SetUp() override
    {
        ProviderScreensFixture::SetUp();
        // A fatal failure here makes the test framework skip the test body, so no test runs
        // against an address where nothing listens.
        ASSERT_TRUE(server.listen());
    }
    // The arguments go into the JSON text unescaped, so none of them may bring a quote or
    // backslash of its own into a string. `extra` lands directly behind the address and has to
    // start with a comma, for example `, "needs_key": true`.
    void listProvider(const QString &id, const QString &baseUrl, const QString &extra = {})
    {
        setProviderList(OrderedJson::parse(QStringLiteral(R"({"%1": {"display_name": "Test Provider",
            "description": "A provider for tests.", "signup_url": "https://keys.example", "default_URL": "%2"%3}})")
                                               .arg(id, baseUrl, extra)
                                               .toStdString()));
    }
    // Returns only after loading has finished, so callers can check the fields at once. A signal
    // spy attached to the returned page sees nothing that was emitted during the load.
    std::unique_ptr<ProviderConfigState> openPage(const QString &id, const QString &language = QStringLiteral("en"))
    {
        auto page = std::make_unique<ProviderConfigState>(context(), id, language);
        await(page->loadProviderData());
        return page;
    }

    // Pages are locals of the test bodies, so they are destroyed before this server is.
    LoopbackHttpServer server;
};

TEST_F(ProviderConfig, LoadsTheStoredKeyWithoutLoggingIt)
{
    listProvider(QStringLiteral("openai"), server.url("/v1").toString());
    putStored(QStringLiteral("model_provider_settings"),
              OrderedJson::parse(R"({"providers": {"openai": {"apiKey": "sk-secret-123"}}})"));
    // The capture has to start before the page opens, because the line about the key is written
    // during the load.
    LogCapture log;
    auto page = openPage(QStringLiteral("openai"));
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->key(), QStringLiteral("sk-secret-123"));
    EXPECT_EQ(page->displayName(), QStringLiteral("Test Provider"));
    EXPECT_EQ(page->description(), QStringLiteral("A provider for tests."));
    EXPECT_EQ(page->signupUrl(), QStringLiteral("https://keys.example"));
    // The log may give the length but not the key: "sk-secret-123" has 13 characters. The check
    // after it looks for the start of the key, so a shortened key in the log would fail too.
    EXPECT_TRUE(log.contains(QStringLiteral("[ProviderConfig] API key length for openai: 13")));
    EXPECT_FALSE(log.joined().contains(QStringLiteral("sk-secret")));
}

// The view may go (settings closed) while the keychain is still being read.
TEST_F(ProviderConfig, APageClosedWhileItLoadsIsLeftAlone)
{
    listProvider(QStringLiteral("openai"), server.url("/v1").toString());
    putStored(QStringLiteral("model_provider_settings"),
              OrderedJson::parse(R"({"providers": {"openai": {"apiKey": "sk-secret-123"}}})"));
    auto page = std::make_unique<ProviderConfigState>(context(), QStringLiteral("openai"), QStringLiteral("en"));
    QCoro::Task<> loading = page->loadProviderData();
    // The load must still be waiting at this point. If it had already finished, destroying the
    // page next would test nothing.
    ASSERT_FALSE(loading.isReady());
    // The test owns the task, so the coroutine outlives the page it was started on.
    page.reset();
    // Runs the suspended load to its end with the page gone. There is no expectation to check: the
    // test passes if the resumed coroutine ends without touching the destroyed page.
    await(std::move(loading));
}

TEST_F(ProviderConfig, AnUnlistedProviderOpensUnderItsIdAndCannotBeTested)
{
    setProviderList(OrderedJson::parse(R"({"other": {"name": "Other"}})"));
    auto page = openPage(QStringLiteral("mystery"));
    EXPECT_EQ(page->displayName(), QStringLiteral("mystery"));
    EXPECT_TRUE(page->description().isEmpty());
    EXPECT_TRUE(page->signupUrl().isEmpty());
    EXPECT_TRUE(page->testSupported());
    QSignalSpy messages(page.get(), &ProviderConfigState::messageShown);
    // With a key in place, the missing address is the only thing left to complain about. The test
    // is still offered, since testSupported falls back to true, and it is refused only when it
    // runs.
    page->setKey(QStringLiteral("k"));
    await(page->runTest());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("No base URL configured"));
    EXPECT_EQ(server.requestCount(), 0);
}

// Each row ends in one of two ways: a result line on the page and no message, or a message and an
// empty result line. `expected` selects which of them is checked, so a row sets either it or
// `snackbar`.
TEST_F(ProviderConfig, TheKeyTestShowsEachOutcome)
{
    struct Case {
        const char *name;
        const char *provider;
        int status; // 0: nothing listens
        const char *key;
        const char *expected; // the result line; nullptr: a snackbar instead
        const char *snackbar;
        const char *sentAuthorization;
    };
    // The first key has blanks around it and the header must carry it trimmed: " sk-good " is sent
    // as "Bearer sk-good". A key of blanks alone counts as no key. The pollinations row has a
    // server ready to answer 200, yet no request may reach it, because the client is refused
    // before anything is sent.
    const Case cases[] = {
        {"success", "openai", 200, " sk-good ", "Test succeeded", nullptr, "Bearer sk-good"},
        {"refused key", "openai", 401, "sk-bad", "Test failed (401)", nullptr, "Bearer sk-bad"},
        {"server error", "groq", 503, "gsk", "Test failed (503)", nullptr, "Bearer gsk"},
        {"nothing listens", "openai", 0, "sk", "Test error: SocketException: Connection refused", nullptr, nullptr},
        {"the client cannot be made", "pollinations", 200, "k", "Test error: Unsupported operation: Pollinations provider is disabled",
         nullptr, nullptr},
        {"blank key", "openai", 200, "   ", nullptr, "No API key provided", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each row keeps the request counts apart, so a count of 1 belongs to this
        // row alone.
        auto local = std::make_unique<LoopbackHttpServer>();
        ASSERT_TRUE(local->listen());
        // Read while the server still exists, so that the row with status 0 has the address of a
        // port that was just closed.
        const QString base = local->url("/v1").toString();
        if (c.status == 0)
            local.reset(); // the port is closed again
        else
            local->route("GET", "/v1/models", ScriptedResponse::json(c.status, R"({"data": []})"));
        listProvider(QString::fromLatin1(c.provider), base);
        auto page = openPage(QString::fromLatin1(c.provider));
        QSignalSpy messages(page.get(), &ProviderConfigState::messageShown);
        page->setKey(QString::fromUtf8(c.key));
        page->testConnection();
        // testConnection hands back nothing to await, so the end is seen from the flag dropping.
        // This relies on the flag being up by the time the call returns; otherwise the wait could
        // end before the test had begun.
        ASSERT_TRUE(runUntil([&] { return !page->isTesting(); }, 15s));
        if (c.expected) {
            EXPECT_EQ(page->testResult(), QString::fromUtf8(c.expected));
            EXPECT_TRUE(messages.isEmpty());
        } else {
            EXPECT_TRUE(page->testResult().isEmpty());
            ASSERT_EQ(messages.size(), 1);
            EXPECT_EQ(messages.at(0).at(0).toString(), QString::fromUtf8(c.snackbar));
        }
        // A row without an expected header also claims that nothing was sent. Where the server was
        // taken down there is no count to ask for, hence the check of `local` in the other branch.
        if (c.sentAuthorization) {
            ASSERT_EQ(local->requestCount(), 1);
            EXPECT_EQ(local->lastRequest().path(), QByteArray("/v1/models"));
            EXPECT_EQ(local->lastRequest().header("authorization"), QByteArray(c.sentAuthorization));
        } else if (local) {
            EXPECT_EQ(local->requestCount(), 0);
        }
    }
}

// The stored baseUrl names another port, so only a request to the listed address can reach this
// server and give a success. No key is typed here: the one in use was loaded from the keychain.
TEST_F(ProviderConfig, TheTestUsesTheListedAddressNotAStoredOne)
{
    listProvider(QStringLiteral("openai"), server.url("/v1").toString());
    putStored(QStringLiteral("model_provider_settings"), OrderedJson::parse(R"({"providers": {"openai":
        {"apiKey": "sk", "baseUrl": "http://127.0.0.1:9/v1"}}})"));
    server.route("GET", "/v1/models", ScriptedResponse::json(200, "{}"));
    auto page = openPage(QStringLiteral("openai"));
    await(page->runTest());
    EXPECT_EQ(page->testResult(), QStringLiteral("Test succeeded"));
    EXPECT_EQ(server.requestCount(), 1);
    // The test stores nothing.
    EXPECT_EQ(stored(QStringLiteral("model_provider_settings"))["providers"]["openai"]["apiKey"], "sk");
}

TEST_F(ProviderConfig, ATestResultIsInThePageLanguage)
{
    listProvider(QStringLiteral("openai"), server.url("/v1").toString());
    server.route("GET", "/v1/models", ScriptedResponse::json(200, "{}"));
    auto page = openPage(QStringLiteral("openai"), QStringLiteral("de"));
    page->setKey(QStringLiteral("sk"));
    await(page->runTest());
    EXPECT_EQ(page->testResult(), i18n::tr(QStringLiteral("testSuccess"), QStringLiteral("de")));
    // Guards the comparison above: if the German text were missing and the lookup gave the English
    // one, both sides would still agree.
    EXPECT_NE(page->testResult(), QStringLiteral("Test succeeded"));
}

// A save with a key changes two members of one provider. "  sk-new \n" is stored as "sk-new", and
// "enabled" goes from false to true because a key was given. The provider's own baseUrl and the
// entry for anthropic must come through untouched.
TEST_F(ProviderConfig, SaveStoresTheTrimmedKeyAndKeepsTheRest)
{
    listProvider(QStringLiteral("openai"), server.url("/v1").toString());
    putStored(QStringLiteral("model_provider_settings"), OrderedJson::parse(R"({"providers": {
        "anthropic": {"apiKey": "sk-ant"},
        "openai": {"enabled": false, "apiKey": "old", "baseUrl": "https://mine.example/v1"}}})"));
    auto page = openPage(QStringLiteral("openai"));
    QSignalSpy saved(page.get(), &ProviderConfigState::saved);
    QSignalSpy back(page.get(), &ProviderConfigState::back);
    QSignalSpy messages(page.get(), &ProviderConfigState::messageShown);
    page->setKey(QStringLiteral("  sk-new \n"));
    ASSERT_TRUE(await(page->runSave()));
    EXPECT_EQ(stored(QStringLiteral("model_provider_settings")), OrderedJson::parse(R"({"providers": {
        "anthropic": {"apiKey": "sk-ant"},
        "openai": {"enabled": true, "apiKey": "sk-new", "baseUrl": "https://mine.example/v1"}}})"));
    // The signal carries the trimmed key and the enabled flag, so listeners get what was stored,
    // not what was typed.
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.at(0).at(0).toString(), QStringLiteral("sk-new"));
    EXPECT_TRUE(saved.at(0).at(1).toBool());
    EXPECT_EQ(back.size(), 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("Saved"));
}

// A blank field does not mean "delete the key". The save still succeeds and emits its signal, with
// an empty key and false, but the stored item stays as it was, including "enabled": false.
TEST_F(ProviderConfig, ABlankSaveKeepsTheStoredKeyAndFlag)
{
    listProvider(QStringLiteral("openai"), server.url("/v1").toString());
    const OrderedJson before =
        OrderedJson::parse(R"({"providers": {"openai": {"enabled": false, "apiKey": "old"}}})");
    putStored(QStringLiteral("model_provider_settings"), before);
    auto page = openPage(QStringLiteral("openai"));
    QSignalSpy saved(page.get(), &ProviderConfigState::saved);
    page->setKey(QStringLiteral("  "));
    ASSERT_TRUE(await(page->runSave()));
    EXPECT_EQ(stored(QStringLiteral("model_provider_settings")), before);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.at(0).at(0).toString(), QString());
    EXPECT_FALSE(saved.at(0).at(1).toBool());
}

TEST_F(ProviderConfig, FailuresOfTheKeychainAreShownAndNothingIsLost)
{
    listProvider(QStringLiteral("openai"), server.url("/v1").toString());
    putStored(QStringLiteral("model_provider_settings"),
              OrderedJson::parse(R"({"providers": {"openai": {"apiKey": "old"}}})"));

    // A failed read ends the loading with its reason instead of a spinner for ever.
    store->failReads = true;
    // The read failure has to be switched on before the page opens, because the keychain is read
    // during the load.
    auto locked = openPage(QStringLiteral("openai"));
    EXPECT_FALSE(locked->isLoading());
    EXPECT_EQ(locked->loadError(), QStringLiteral("Error: Keychain error: Cannot read from a locked collection"));
    store->failReads = false;

    // A failed save stays on the page with the typed key and says why.
    auto page = openPage(QStringLiteral("openai"));
    QSignalSpy saved(page.get(), &ProviderConfigState::saved);
    QSignalSpy back(page.get(), &ProviderConfigState::back);
    QSignalSpy messages(page.get(), &ProviderConfigState::messageShown);
    // Switched on only after the page has loaded, so the write is the step that fails.
    store->failWrites = true;
    page->setKey(QStringLiteral("sk-typed"));
    EXPECT_FALSE(await(page->runSave()));
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(back.isEmpty());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("Error: Keychain error: Cannot create an item in a locked collection"));
    // The second argument marks the message as an error.
    EXPECT_TRUE(messages.at(0).at(1).toBool());
    EXPECT_EQ(page->key(), QStringLiteral("sk-typed"));
    EXPECT_FALSE(page->isSaving());
    store->failWrites = false;
    // The old key must still be there. The write failure is lifted first, leaving the keychain in
    // its normal state for this read.
    EXPECT_EQ(stored(QStringLiteral("model_provider_settings"))["providers"]["openai"]["apiKey"], "old");
}

// Only http and https links are handed on for opening. The link comes from the provider list, so a
// script or file address in it must do nothing, and so must an empty one.
TEST_F(ProviderConfig, TheKeyPageLinkOpensOnlyWebAddresses)
{
    const std::pair<const char *, bool> cases[] = {
        {"https://keys.example/new", true},
        {"http://keys.example", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto &[link, opens] : cases) {
        setProviderList(OrderedJson::parse(QStringLiteral(R"({"p": {"signup_url": "%1"}})").arg(QLatin1String(link)).toStdString()));
        auto page = openPage(QStringLiteral("p"));
        // The record of opened addresses is shared by all rows, so it is emptied before each
        // click.
        openedUrls->clear();
        page->openSignupLink();
        EXPECT_EQ(openedUrls->size(), opens ? 1 : 0) << link;
        if (opens) {
            // value(0) gives an empty address when the list is empty, so a failed count above is
            // reported without an out-of-range access here.
            EXPECT_EQ(openedUrls->value(0), QUrl(QString::fromLatin1(link)));
        }
    }
}

// A clipboard without text (nullopt) and one with empty text are different cases: the first leaves
// the key alone, the second clears it.
TEST_F(ProviderConfig, PasteReplacesTheWholeKeyOnlyWhenTheClipboardHoldsText)
{
    listProvider(QStringLiteral("openai"), server.url("/v1").toString());
    auto page = openPage(QStringLiteral("openai"));
    QSignalSpy replaced(page.get(), &ProviderConfigState::keyReplaced);
    page->setKey(QStringLiteral("typed"));

    *clipboard = std::nullopt;
    page->paste();
    EXPECT_EQ(page->key(), QStringLiteral("typed"));
    EXPECT_TRUE(replaced.isEmpty());

    *clipboard = QStringLiteral("sk-pasted");
    page->paste();
    EXPECT_EQ(page->key(), QStringLiteral("sk-pasted"));

    *clipboard = QString();
    page->paste();
    EXPECT_EQ(page->key(), QString());
    // Two replacements, the pasted key and the empty text. Typing through setKey does not emit
    // this signal, as the empty spy above shows.
    EXPECT_EQ(replaced.size(), 2);
}

} // namespace
