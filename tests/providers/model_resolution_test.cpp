/*
 * Checks how a selected endpoint id becomes an ApiConfig, the provider, address, key and model a
 * request will use. A test sets selectedEndpointIdProvider in a container and awaits
 * resolvedApiConfigProvider, which combines the catalogue with provider settings, custom endpoints
 * and gateways from the keychain and default addresses from an asset. The fixture fills these
 * sources, and its overrides replace the catalogue with a counted one that can fail. Tests that
 * change an asset or an override build a new container, while the refresh tests keep one container
 * and bump a counter to make it resolve again.
 */
#include "providers/registry_fixture.h"

#include "models/model_entry.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "providers/openclaw_providers.h"
#include "services/cloud/openclaw_gateway_repository.h"

#include <QCoro/QCoroTimer>

using namespace zolvi;
using namespace zolvi::registry;
using zolvi::test::await;

namespace {

// The original_provider member is left out altogether when no value is given, so such a record
// differs from one holding a null.
OrderedJson record(const char *id, const char *provider, const char *model, const char *originalProvider = nullptr)
{
    OrderedJson r = {{"id", id}, {"provider", provider}, {"display", id}, {"model", model}};
    if (originalProvider)
        r["original_provider"] = originalProvider;
    return r;
}

// The catalogue the resolution searches, in catalogue order.
std::vector<ModelEntry> catalogue()
{
    // Several records are there to go wrong. The two "dup" entries share an id, custom_api_Gone
    // has no stored endpoint, and the last openclaw ids lack a model, lack a gateway, name an
    // unknown gateway or name one with a blank address.
    const OrderedJson records = OrderedJson::array({
        record("openai/gpt-4o", "openai", "gpt-4o"),
        record("openrouter/gpt-4o", "openrouter", "openai/gpt-4o", "openai"),
        record("dup", "groq", "first"),
        record("dup", "groq", "second"),
        record("mistral/small", "mistral", "mistral-small"),
        record("xai/grok", "xai", "grok-4"),
        record("deepinfra/llama", "deepinfra", "llama"),
        record("custom_api_Home", "custom_api", "llama3"),
        record("custom_api_Work", "custom_api", "llama3"),
        record("custom_api_Gone", "custom_api", "ghost"),
        record("custom_api_NoAddress", "custom_api", "quiet"),
        record("openclaw:gw1:org/model:tag", "openclaw", "org/model:tag"),
        record("openclaw:gw1:", "openclaw", "x"),
        record("openclaw::m", "openclaw", "m"),
        record("openclaw:missing:m", "openclaw", "m"),
        record("openclaw:blank:m", "openclaw", "m"),
    });
    // Goes through JSON text so that the entries come out of ModelEntry's own parser instead of
    // being built by hand.
    return ModelEntry::fromJsonString(QString::fromStdString(records.dump()));
}

class ModelResolutionTest : public test::RegistryFixture {
protected:
    // Seeds the sources with deliberate gaps. Openai has an empty address and mistral a single
    // space, deepinfra is disabled and has no key, and groq, xai and openrouter have no settings.
    // In the asset, xai's default address is a number and groq has no entry.
    void SetUp() override
    {
        putKeychain(QStringLiteral("model_provider_settings"),
                    {{"providers",
                      {{"openai", {{"apiKey", "sk-openai"}, {"baseUrl", ""}}},
                       {"mistral", {{"apiKey", "sk-mistral"}, {"baseUrl", " "}}},
                       {"deepinfra", {{"enabled", false}}}}}});
        // Home and Work serve the same model id on different servers, so a lookup by model id
        // alone would send one of them to the wrong address with the wrong key.
        putKeychain(QStringLiteral("custom_api_models"),
                    OrderedJson::array({
                        {{"modelName", "Home"}, {"modelId", "llama3"}, {"baseUrl", "http://home.lan:8080/v1"}, {"apiKey", "home-key"}},
                        {{"modelName", "Work"}, {"modelId", "llama3"}, {"baseUrl", "http://work.lan:9090/v1"}, {"apiKey", "work-key"}},
                        {{"modelName", "NoAddress"}, {"modelId", "quiet"}, {"baseUrl", "  "}, {"apiKey", "k"}},
                    }));
        putKeychain(QStringLiteral("openclaw_gateways"),
                    OrderedJson::array({
                        {{"id", "gw1"}, {"label", "Lab"}, {"baseUrl", "http://gw.lan:18789"}, {"apiKey", "gw-key"}},
                        {{"id", "blank"}, {"label", "Blank"}, {"baseUrl", "   "}, {"apiKey", "b"}},
                    }));
        (*assets)[QStringLiteral("assets/providers.json")] = QStringLiteral(
            R"({"openai": {"default_URL": "https://openai.default/v1"},
                "openrouter": {"default_URL": "https://openrouter.default/api"},
                "mistral": {"default_URL": "https://mistral.default/v1"},
                "xai": {"default_URL": 42},
                "deepinfra": {"default_URL": "https://deepinfra.default/v1/openai"},
                "pollinations": {"default_URL": "https://pollinations.default"}})");
    }

    std::vector<Override> overrides()
    {
        auto o = baseOverrides();
        o.push_back(modelsAssetProvider.overrideWith([this](Ref &ref) -> QCoro::Task<std::vector<ModelEntry>> {
            // Watching the counter ties the catalogue to it: a bump makes this coroutine run
            // again.
            ref.watch(modelsRefreshProvider);
            // Counted before the failure check, so a build that fails is counted too.
            ++catalogueBuilds;
            if (failCatalogue)
                throw Exception(QStringLiteral("catalogue unavailable"));
            // Makes the catalogue arrive later, so the resolution has to wait for it. The lambda's
            // captures are used only before this point, because they live in the lambda object and
            // not in the coroutine frame.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            co_return catalogue();
        }));
        return o;
    }

    // Changes the selection first and then waits for the result that belongs to it. An exception
    // from the resolution comes out of await.
    ApiConfig resolve(Container &c, std::optional<QString> selected)
    {
        c.setState(selectedEndpointIdProvider, std::move(selected));
        return await(c.future(resolvedApiConfigProvider));
    }

    int catalogueBuilds = 0;
    bool failCatalogue = false;
};

TEST_F(ModelResolutionTest, SelectedEndpointsResolveToTheirTargets)
{
    struct Case {
        std::optional<QString> selected;
        ApiConfig expected;
    };
    const ApiConfig none = ApiConfig::empty();
    // The model sent is the entry's own, not its id: "openrouter/gpt-4o" sends "openai/gpt-4o" and
    // carries "openai" as the original provider. For "dup" the first entry in catalogue order
    // wins. An openclaw id holds the gateway between its first two colons and the model after
    // them, so "openclaw:gw1:org/model:tag" keeps the colon inside the model. If either part is
    // empty, nothing is resolved, even though the catalogue entry has a model.
    const std::vector<Case> cases{
        {std::nullopt, none},
        {QStringLiteral("   "), none},
        {QStringLiteral(" openai/gpt-4o"), none}, // ids are matched exactly, untrimmed
        {QStringLiteral("unknown"), none},
        {QStringLiteral("openai/gpt-4o"), {"openai", "https://openai.default/v1", "sk-openai", "gpt-4o", std::nullopt, std::nullopt}},
        {QStringLiteral("openrouter/gpt-4o"),
         {"openrouter", "https://openrouter.default/api", "", "openai/gpt-4o", QStringLiteral("openai")}},
        {QStringLiteral("dup"), {"groq", "", "", "first", std::nullopt, std::nullopt}},
        // Only an empty configured address falls back to the default one.
        {QStringLiteral("mistral/small"), {"mistral", " ", "sk-mistral", "mistral-small", std::nullopt, std::nullopt}},
        {QStringLiteral("xai/grok"), {"xai", "", "", "grok-4", std::nullopt, std::nullopt}},
        // The enabled flag is not consulted here.
        {QStringLiteral("deepinfra/llama"), {"deepinfra", "https://deepinfra.default/v1/openai", "", "llama", std::nullopt, std::nullopt}},
        // Two endpoints serving the same model id: each reaches its own server.
        {QStringLiteral("custom_api_Home"), {"custom_api", "http://home.lan:8080/v1", "home-key", "llama3", std::nullopt, std::nullopt}},
        {QStringLiteral("custom_api_Work"), {"custom_api", "http://work.lan:9090/v1", "work-key", "llama3", std::nullopt, std::nullopt}},
        // No stored model, or one without an address: never sent to a default address.
        {QStringLiteral("custom_api_Gone"), none},
        {QStringLiteral("custom_api_NoAddress"), none},
        {QStringLiteral("openclaw:gw1:org/model:tag"), {"openclaw", "http://gw.lan:18789", "gw-key", "org/model:tag", std::nullopt, std::nullopt}},
        {QStringLiteral("openclaw:gw1:"), none},
        {QStringLiteral("openclaw::m"), none},
        {QStringLiteral("openclaw:missing:m"), none},
        {QStringLiteral("openclaw:blank:m"), none},
    };
    // One container serves all the cases, so each new selection must replace the result of the one
    // before.
    Container c(overrides());
    for (const auto &tc : cases) {
        const ApiConfig got = resolve(c, tc.selected);
        EXPECT_EQ(got, tc.expected) << "selected: " << tc.selected.value_or(QStringLiteral("<none>")).toStdString()
                                    << " got " << got.provider.toStdString() << " / " << got.baseUrl.toStdString()
                                    << " / " << got.model.toStdString();
        // A config counts as usable once it names a provider. The groq case is usable with neither
        // an address nor a key.
        EXPECT_EQ(got.isUsable(), !tc.expected.provider.isEmpty());
    }
}

// The user's binding picks the gateway agent; a binding that cannot be read leaves the gateway's
// default agent to answer, and says so in the log.
TEST_F(ModelResolutionTest, TheOpenClawBindingPicksTheAgent)
{
    struct Case {
        const char *name;
        // A function rather than a finished task, so that the coroutine starts only when the
        // container builds the provider.
        std::function<QCoro::Task<std::optional<OpenClawUserBinding>>()> binding;
        std::optional<QString> agent;
        bool logged;
    };
    const std::vector<Case> cases{
        {"bound", []() -> QCoro::Task<std::optional<OpenClawUserBinding>> {
             // The spaces around the agent's name are trimmed, so "  research " becomes
             // "research".
             co_return OpenClawUserBinding{QStringLiteral("gw1"), QStringLiteral("  research ")};
         }, QStringLiteral("research"), false},
        {"unbound", []() -> QCoro::Task<std::optional<OpenClawUserBinding>> { co_return std::nullopt; },
         std::nullopt, false},
        {"unreadable", []() -> QCoro::Task<std::optional<OpenClawUserBinding>> {
             throw Exception(QStringLiteral("keychain is locked"));
             // Never reached, but the co_return is what makes this lambda a coroutine: the
             // exception is kept in the task and appears when it is awaited, instead of escaping
             // from the call.
             co_return std::nullopt;
         }, std::nullopt, true},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        test::LogCapture log;
        auto o = overrides();
        o.push_back(openClawUserBindingProvider.overrideWith(
            [&tc](Ref &) -> QCoro::Task<std::optional<OpenClawUserBinding>> { return tc.binding(); }));
        Container c(o);
        const ApiConfig got = resolve(c, QStringLiteral("openclaw:gw1:org/model:tag"));
        EXPECT_EQ(got, (ApiConfig{"openclaw", "http://gw.lan:18789", "gw-key", "org/model:tag", std::nullopt, tc.agent}));
        // Compared with tc.logged, so the bound and unbound cases also prove that the message
        // stays away when nothing failed.
        EXPECT_EQ(log.contains(QStringLiteral("[resolvedApiConfig] The OpenClaw binding could not be read; the gateway's "
                                              "default agent answers: Exception: keychain is locked")),
                  tc.logged)
            << log.joined().toStdString();
        // The gateway's key must not end up in the log, whichever way the binding turned out.
        EXPECT_FALSE(log.contains(QStringLiteral("gw-key")));
    }
}

// A built-in provider's run-time address wins over the catalogue's default; an address the
// user configured wins over both.
TEST_F(ModelResolutionTest, RunTimeProviderAddressesWinOverTheCatalogue)
{
    // An empty optional means the variable was not set, which differs from set but empty, so the
    // old environment can be restored exactly.
    struct Variable {
        const char *name;
        std::optional<QByteArray> saved;
    };
    std::vector<Variable> variables{{"ZOLVI_OPENROUTER_BASE_URL", {}}, {"ZOLVI_MISTRAL_BASE_URL", {}},
                                    {"ZOLVI_OPENAI_BASE_URL", {}}};
    // The environment belongs to the whole process. Values left behind would change the default
    // addresses that other tests in the same program expect.
    for (Variable &v : variables) {
        if (qEnvironmentVariableIsSet(v.name))
            v.saved = qgetenv(v.name);
    }
    qputenv("ZOLVI_OPENROUTER_BASE_URL", "http://127.0.0.1:9/openrouter");
    qputenv("ZOLVI_MISTRAL_BASE_URL", "http://127.0.0.1:9/mistral");
    qputenv("ZOLVI_OPENAI_BASE_URL", "");
    Container c(overrides());
    // Openrouter has no stored address, so the variable replaces the asset's default.
    EXPECT_EQ(resolve(c, QStringLiteral("openrouter/gpt-4o")).baseUrl, QStringLiteral("http://127.0.0.1:9/openrouter"));
    // Mistral's stored address is " ": the user's, not empty.
    EXPECT_EQ(resolve(c, QStringLiteral("mistral/small")).baseUrl, QStringLiteral(" "));
    // An empty variable counts as unset.
    EXPECT_EQ(resolve(c, QStringLiteral("openai/gpt-4o")).baseUrl, QStringLiteral("https://openai.default/v1"));
    // The checks above are EXPECTs, so a failed one still lets the test run on to this restoring
    // loop.
    for (const Variable &v : variables) {
        if (v.saved)
            qputenv(v.name, *v.saved);
        else
            qunsetenv(v.name);
    }
}

TEST_F(ModelResolutionTest, ProvidersAssetProblemsLeaveTheDefaultAddressEmpty)
{
    // One text that does not parse and one that parses but is not an object. Both put the provider
    // in error, yet the resolution goes on with an empty address.
    for (const QString &asset : {QStringLiteral("not json"), QStringLiteral("[1, 2]")}) {
        (*assets)[QStringLiteral("assets/providers.json")] = asset;
        // A new container for each asset, since one that had already read the asset would keep its
        // earlier result.
        Container c(overrides());
        EXPECT_EQ(resolve(c, QStringLiteral("openai/gpt-4o")).baseUrl, QString()) << asset.toStdString();
        EXPECT_TRUE(c.read(providersAssetProvider).hasError());
    }
    assets->remove(QStringLiteral("assets/providers.json"));
    Container c(overrides());
    // With the asset missing, the stored key and the catalogue's model are still used; only the
    // address is empty.
    EXPECT_EQ(resolve(c, QStringLiteral("openai/gpt-4o")),
              (ApiConfig{"openai", "", "sk-openai", "gpt-4o", std::nullopt, std::nullopt}));
}

TEST_F(ModelResolutionTest, AnUnavailableCatalogueIsLoggedAndResolvesToNothing)
{
    test::LogCapture log;
    failCatalogue = true;
    Container c(overrides());
    // A failing catalogue is turned into an empty config and a log line, unlike a failing
    // keychain, whose exception reaches the caller.
    EXPECT_EQ(resolve(c, QStringLiteral("openai/gpt-4o")), ApiConfig::empty());
    EXPECT_TRUE(log.contains(QStringLiteral("[resolvedApiConfig] Error finding endpoint: Exception: catalogue unavailable")))
        << log.joined().toStdString();
}

TEST_F(ModelResolutionTest, AFailingKeychainFailsTheResolution)
{
    // A keychain that cannot be read is not "no key": the caller must learn of it.
    class LockedKeychain : public InMemoryKeyValueStorage {
    public:
        QCoro::Task<std::optional<QString>> read(QString) override
        {
            // There is no co_ keyword in this body, so it is an ordinary function and throws at
            // the call itself, before any task exists.
            throw Exception(QStringLiteral("keychain is locked"));
        }
    };
    auto o = overrides();
    o.push_back(encryptedStorageProvider.overrideWithValue(std::make_shared<LockedKeychain>()));
    Container c(o);
    c.setState(selectedEndpointIdProvider, std::optional<QString>(QStringLiteral("openai/gpt-4o")));
    EXPECT_THROW(await(c.future(resolvedApiConfigProvider)), Exception);
}

TEST_F(ModelResolutionTest, BumpingTheCounterRebuildsCatalogueAndResolution)
{
    Container c(overrides());
    QObject context;
    int resolutions = 0;
    c.listen(resolvedApiConfigProvider, &context, [&] {
        // Counts only states that hold a value, so changes to loading or to an error do not pass
        // for a resolution.
        if (c.read(resolvedApiConfigProvider).hasValue())
            ++resolutions;
    });
    EXPECT_EQ(resolve(c, QStringLiteral("openai/gpt-4o")).apiKey, QStringLiteral("sk-openai"));
    // Taken after the first resolution, so the checks below measure only what the counter sets
    // off.
    const int buildsBefore = catalogueBuilds;
    const int resolutionsBefore = resolutions;

    // A key saved by the settings screen reaches the resolution through the counter.
    auto repository = c.read(providerSettingsRepositoryProvider);
    auto settings = await(repository->loadModelProviderSettings());
    auto changed = settings.copyWithProvider(QStringLiteral("openai"), ProviderConfig(std::nullopt, QStringLiteral("sk-new"), std::nullopt));
    await(repository->saveModelProviderSettings(changed));
    // The catalogue watches this counter, so raising it rebuilds the catalogue, and the resolution
    // that depends on it runs again and reads the new key.
    c.setState(modelsRefreshProvider, c.read(modelsRefreshProvider) + 1);

    EXPECT_EQ(await(c.future(resolvedApiConfigProvider)).apiKey, QStringLiteral("sk-new"));
    // Waits for the listener as well, because it need not have run at the moment the awaited
    // future finishes.
    EXPECT_TRUE(test::runUntil([&] { return resolutions > resolutionsBefore; }));
    // Exactly one more build: a single bump must not load the catalogue twice.
    EXPECT_EQ(catalogueBuilds, buildsBefore + 1);
}

TEST_F(ModelResolutionTest, ACustomSelectionFollowsTheCustomEndpointList)
{
    Container c(overrides());
    // This first resolution has to come before the change, because it is what takes the custom
    // branch and starts watching the endpoint list.
    EXPECT_EQ(resolve(c, QStringLiteral("custom_api_Home")).baseUrl, QStringLiteral("http://home.lan:8080/v1"));

    // The custom endpoint screen saves a new address and bumps its counter: the resolution,
    // which watched the list in its custom branch, follows without a catalogue rebuild.
    const int buildsBefore = catalogueBuilds;
    auto repository = c.read(customApiRepositoryProvider);
    // Index 0 is Home, the first entry stored in SetUp. Only the port changes, from 8080 to 8081.
    await(repository->updateModel(0, CustomApiModel(QStringLiteral("Home"), QStringLiteral("llama3"),
                                                    QStringLiteral("http://home.lan:8081/v1"), QStringLiteral("home-key"))));
    c.setState(customApiModelsRefreshProvider, 1);
    EXPECT_EQ(await(c.future(resolvedApiConfigProvider)).baseUrl, QStringLiteral("http://home.lan:8081/v1"));
    EXPECT_EQ(catalogueBuilds, buildsBefore);
}

TEST_F(ModelResolutionTest, TitleModelsAreReadByLowerCasedProvider)
{
    struct Case {
        QString asset;
        QMap<QString, QString> expected;
    };
    // "OpenAI" and "openai" fold to the same key, and the second entry's value is kept, trimmed to
    // "gpt-b". Blank titles, numbers and entries that are not objects are dropped. An asset that
    // is an array or does not parse gives an empty map, not an error.
    const std::vector<Case> cases{
        {QStringLiteral(R"({"OpenAI": {"title_model": "gpt-a"}, "openai": {"title_model": " gpt-b "},
                            "groq": {"title_model": "  "}, "xai": {"title_model": 3}, "mistral": "m",
                            "deepinfra": {"title_model": "llama-small"}})"),
         {{QStringLiteral("openai"), QStringLiteral("gpt-b")}, {QStringLiteral("deepinfra"), QStringLiteral("llama-small")}}},
        {QStringLiteral("[]"), {}},
        {QStringLiteral("{broken"), {}},
    };
    for (const auto &tc : cases) {
        (*assets)[QStringLiteral("assets/models/providers-data.json")] = tc.asset;
        Container c(overrides());
        EXPECT_EQ(await(c.future(providerTitleModelsProvider)), tc.expected) << tc.asset.toStdString();
    }
}

} // namespace
