/*
 * Exercises the assembly of the model catalogue from the provider list, synced model files,
 * bundled assets, saved settings, device facts and the signed-in user. The fixture replaces these
 * sources with in-memory values, builds the catalogue in a provider container and flattens it to
 * one string, so a single comparison covers which endpoints appear, how they are grouped and in
 * what order. Most overrides read fixture fields when they are called, so a test sets the fields
 * first and builds afterwards. The rebuild test instead keeps one container alive and changes its
 * inputs in place.
 */
#include "providers/registry_fixture.h"

#include "models/local_llm_custom_model.h"
#include "providers/models_asset_provider.h"
#include "providers/openclaw_providers.h"
#include "providers/settings_providers.h"
#include "providers/user_providers.h"

using namespace zolvi;
using namespace zolvi::registry;
using zolvi::test::await;

namespace {

// The 64-bit type matters to the users of this constant: 16 * kGiB is 17179869184, beyond a 32-bit
// int.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// needs_key comes as a boolean, a string or a number on purpose. In the expectations "FALSE" and 0
// count as no key needed, so groq and mistral appear on a fresh install, while xai with "True"
// does not.
const char *const kProviders = R"({
  "vovovuz": {"needs_key": false},
  "openai": {"needs_key": true},
  "groq": {"needs_key": "FALSE"},
  "mistral": {"needs_key": 0},
  "xai": {"needs_key": "True"},
  "deepinfra": {"needs_key": true},
  "local_llm": {"needs_key": false},
  "custom_api": {"needs_key": false},
  "puter": {"needs_key": false},
  "edenai": {"needs_key": false},
  "pollinations": {"needs_key": false}
})";

// The synced catalogue files.
QHash<QString, QString> catalogueFiles()
{
    // Several records are irregular on purpose. One OpenAI entry is a bare string and one has no
    // display, and neither reaches the catalogue; "  OpenAI " is still matched to openai. The
    // mistral and xai records name no provider, yet are expected under their own. "shared" and
    // "gpt-5-mini" each occur at two providers to show that endpoints with the same model merge
    // into one entry. The openrouter file has no counterpart in the provider list, and its record
    // is never expected.
    return {
        {QStringLiteral("models.vovovuz.json"),
         QStringLiteral(R"([{"id": "vovovuz/mini", "provider": "vovovuz", "display": "Mini", "model": "gpt-5-mini"}])")},
        {QStringLiteral("models.openai.json"), QStringLiteral(R"([
            {"id": "openai/gpt-4o", "provider": "openai", "display": "GPT-4o", "model": "gpt-4o"},
            "not a record",
            {"id": "openai/broken", "provider": "openai", "model": "gpt-broken"},
            {"id": "openai/mini", "provider": "  OpenAI ", "display": "Mini", "model": "gpt-5-mini"}])")},
        {QStringLiteral("models.groq.json"),
         QStringLiteral(R"([{"id": "groq/llama", "provider": "groq", "display": "Llama", "model": "shared"}])")},
        {QStringLiteral("models.mistral.json"), QStringLiteral(R"([{"id": "mistral/m", "display": "M", "model": "shared"}])")},
        {QStringLiteral("models.xai.json"), QStringLiteral(R"([{"id": "xai/grok", "display": "Grok", "model": "grok"}])")},
        {QStringLiteral("models.deepinfra.json"),
         QStringLiteral(R"([{"id": "deepinfra/ds", "provider": "deepinfra", "display": "DS", "model": "ds"}])")},
        {QStringLiteral("models.openrouter.json"),
         QStringLiteral(R"([{"id": "openrouter/x", "provider": "openrouter", "display": "X", "model": "x"}])")},
        {QStringLiteral("models.puter.json"),
         QStringLiteral(R"([{"id": "puter/p", "provider": "puter", "display": "P", "model": "p"}])")},
        {QStringLiteral("models.mlx.json"), QStringLiteral(R"([
            {"id": "mlx/small", "provider": "local_llm", "display": "Small", "model": "mlx-small", "estimated_memory_gb": 4.5},
            {"id": "mlx/large", "provider": "local_llm", "display": "Large", "model": "mlx-large", "estimated_memory_gb": 9}])")},
    };
}

// Rows are initialised by position with a run of adjacent bools, so reordering or inserting a
// member would silently change the meaning of the rows below.
struct Case {
    const char *name;
    OrderedJson providerSettings; // the "providers" object
    bool zolviCloud = false;
    bool openClaw = false;
    bool openClawUser = false;
    // An empty value stands for a machine that gave no answer, which is a different input from
    // false.
    std::optional<bool> appleSilicon = false;
    bool brokenProviderList = false;
    QString expected; // "model=id,id | model=id"
};

// The override lambdas hold `this`, so the fixture has to outlive each container made from them,
// and changed fields are seen by later calls without rebuilding the override list.
class CatalogueAssemblyTest : public test::RegistryFixture {
protected:
    QHash<QString, QString> files = catalogueFiles();
    User user = User(QStringLiteral("u1"), QStringLiteral("Me"), QDateTime::currentDateTime(),
                     QDateTime::currentDateTime(), QStringLiteral("uuid-1"));
    std::optional<bool> appleSilicon = false;
    qint64 memory = 16 * kGiB;
    int builds = 0;

    void SetUp() override
    {
        (*assets)[QStringLiteral("assets/providers.json")] = QString::fromLatin1(kProviders);
        (*assets)[QStringLiteral("assets/models/models.json")] =
            QStringLiteral(R"([{"id": "fallback/1", "provider": "openai", "display": "Fallback", "model": "fallback"}])");
        // The second entry has an empty name and is missing from each expected catalogue; the
        // first turns up as custom_api_Home.
        putKeychain(QStringLiteral("custom_api_models"),
                    OrderedJson::array({{{"modelName", "Home"}, {"modelId", "llama3"}, {"baseUrl", "http://h"}, {"apiKey", ""}},
                                        {{"modelName", ""}, {"modelId", "nameless"}, {"baseUrl", "http://n"}, {"apiKey", ""}}}));
        putPreference(QStringLiteral("local_llm_custom_models"),
                      QStringLiteral(R"([{"model": "org/My.Model", "display": "Mine", "description": "d"}])"));
    }

    // Replaces the sources that would otherwise reach files, the device, the account and the
    // gateway. The list is added on top of the base overrides of the registry fixture.
    std::vector<Override> overrides()
    {
        auto o = baseOverrides();
        o.push_back(modelFileReaderProvider.overrideWithValue([this](QString name) -> QCoro::Task<std::optional<QString>> {
            // No entry means there is no synced file of that name, which is distinct from a file
            // whose content cannot be parsed.
            const auto it = files.constFind(name);
            co_return it == files.cend() ? std::nullopt : std::optional<QString>(*it);
        }));
        o.push_back(deviceAnswersProvider.overrideWithValue(DeviceAnswers{
            [this]() -> QCoro::Task<std::optional<qint64>> { co_return memory; },
            [this]() -> QCoro::Task<std::optional<bool>> { co_return appleSilicon; }}));
        o.push_back(currentUserProvider.overrideWith([this](Ref &, const StreamSink<std::optional<User>> &sink) {
            sink.add(user);
        }));
        // The endpoint is returned whoever the user is, so whether it shows up in the catalogue is
        // decided by the code under test and not by this stub.
        o.push_back(openClawEndpointsLoaderProvider.overrideWithValue(
            [](std::optional<User>) -> QCoro::Task<std::vector<OrderedJson>> {
                co_return std::vector<OrderedJson>{{{"id", "openclaw:gw:m1"}, {"provider", "openclaw"},
                                                    {"display", "Lab · m1"}, {"model", "m1"}, {"type", "private"}}};
            }));
        return o;
    }

    // Two endpoints of one model become "shared=groq/llama@groq,mistral/m@mistral", and entries
    // are joined by " | ". The model name is taken from the first endpoint, so an entry must have
    // at least one. Order is kept as delivered, which makes it part of each expectation.
    static QString describe(const std::vector<ModelEntry> &catalogue)
    {
        QStringList parts;
        for (const auto &entry : catalogue) {
            QStringList ids;
            for (const auto &e : entry.endpoints())
                ids << e.id() + QLatin1Char('@') + e.provider();
            parts << entry.endpoints().front().model() + QLatin1Char('=') + ids.join(QLatin1Char(','));
        }
        return parts.join(QStringLiteral(" | "));
    }

    // Writes the inputs of the row to storage first and only then creates a container, so nothing
    // cached by an earlier row can leak in. The synced files and the memory size are not part of a
    // row: they keep whatever the test last put into the fields.
    QString build(const Case &tc)
    {
        putKeychain(QStringLiteral("model_provider_settings"), OrderedJson{{"providers", tc.providerSettings}});
        putPreference(QStringLiteral("enable_zolvi_cloud"), tc.zolviCloud ? QStringLiteral("true") : QStringLiteral("false"));
        // The on value is written in capitals and the off value is not the word "false", so the
        // gateway rows also check how loosely the stored text is read.
        putPreference(QStringLiteral("enable_openclaw"), tc.openClaw ? QStringLiteral("TRUE") : QStringLiteral("no"));
        user = User(QStringLiteral("u1"), QStringLiteral("Me"), QDateTime::currentDateTime(), QDateTime::currentDateTime(),
                    QStringLiteral("uuid-1"), std::nullopt,
                    QString::fromLatin1(tc.openClawUser ? User::kOpenClawType : User::kStandardType));
        // The broken provider list set up next is valid JSON of the wrong shape, an array where an
        // object is expected.
        appleSilicon = tc.appleSilicon;
        (*assets)[QStringLiteral("assets/providers.json")] =
            tc.brokenProviderList ? QStringLiteral("[\"openai\"]") : QString::fromLatin1(kProviders);
        Container c(overrides());
        return describe(await(c.future(modelsAssetProvider)));
    }
};

TEST_F(CatalogueAssemblyTest, ProvidersRecordsAndFallbacks)
{
    // The endpoint id of the user's own local model is computed by the model class, so these
    // expectations do not depend on its format.
    const QString ownLocal = LocalLLMCustomModel::endpointIdForModel(QStringLiteral("org/My.Model"));
    const QString local = QStringLiteral("org/My.Model=") + ownLocal + QStringLiteral("@local_llm");
    const QString custom = QStringLiteral("llama3=custom_api_Home@custom_api");
    const QString fallback = QStringLiteral("fallback=fallback/1@openai");
    // In the second row deepinfra is off despite its key, xai is on without one, and puter stays
    // out although enabled with a key. mlx-small (4.5) fits the 16 GiB machine and mlx-large (9)
    // does not. In the third row a cloud key alone does not offer the cloud. With the broken list,
    // the keyless groq and mistral and both local sources disappear, leaving providers with a key
    // or an explicit enabled flag. A gateway user gets the gateway models or, with the switch off,
    // the bundled fallback, never the ordinary providers.
    const std::vector<Case> cases{
        {"fresh install: providers without keys only", OrderedJson::object(), false, false, false, false, false,
         QStringLiteral("shared=groq/llama@groq,mistral/m@mistral | ") + local + " | " + custom},
        {"keys, flags and the cloud switch",
         {{"vovovuz", {{"apiKey", "z"}}},
          {"openai", {{"apiKey", "k"}}},
          {"deepinfra", {{"enabled", false}, {"apiKey", "k"}}},
          {"xai", {{"enabled", true}}},
          {"groq", {{"enabled", false}}},
          {"puter", {{"enabled", true}, {"apiKey", "k"}}},
          {"pollinations", {{"enabled", true}}}},
         true, false, false, true, false,
         QStringLiteral("gpt-5-mini=vovovuz/mini@vovovuz,openai/mini@openai | gpt-4o=openai/gpt-4o@openai | "
                        "shared=mistral/m@mistral | grok=xai/grok@xai | mlx-small=mlx/small@local_llm | ")
             + local + " | " + custom},
        {"the cloud with a key but the switch off", {{"vovovuz", {{"apiKey", "z"}}}, {"local_llm", {{"enabled", false}}},
                                                    {"custom_api", {{"enabled", false}}}},
         false, false, false, false, false, QStringLiteral("shared=groq/llama@groq,mistral/m@mistral")},
        {"broken provider list: the reduced rule",
         {{"openai", {{"apiKey", "k"}}}, {"deepinfra", {{"enabled", true}}}, {"pollinations", {{"enabled", true}}}},
         false, false, false, false, true,
         QStringLiteral("gpt-4o=openai/gpt-4o@openai | gpt-5-mini=openai/mini@openai | ds=deepinfra/ds@deepinfra")},
        {"nothing offered: the bundled fallback catalogue",
         {{"groq", {{"enabled", false}}}, {"mistral", {{"enabled", false}}}, {"local_llm", {{"enabled", false}}},
          {"custom_api", {{"enabled", false}}}},
         false, false, false, false, false, fallback},
        {"gateway user with the switch off", OrderedJson::object(), false, false, true, false, false, fallback},
        {"gateway user with the switch on", OrderedJson::object(), false, true, true, false, false,
         QStringLiteral("m1=openclaw:gw:m1@openclaw")},
    };
    for (const auto &tc : cases) {
        test::LogCapture log;
        EXPECT_EQ(build(tc), tc.expected) << tc.name;
    }
}

TEST_F(CatalogueAssemblyTest, ARejectedRecordIsSkippedAndLogged)
{
    // The capture has to exist before the build, since the message is logged while the catalogue
    // is assembled.
    test::LogCapture log;
    const QString got = build({"", {{"openai", {{"apiKey", "k"}}}}, false, false, false, false, false, QString()});
    EXPECT_TRUE(got.contains(QStringLiteral("gpt-4o=openai/gpt-4o@openai"))) << got.toStdString();
    EXPECT_FALSE(got.contains(QStringLiteral("broken")));
    // The message is checked up to the colon, so the reason after it may change freely.
    EXPECT_TRUE(log.contains(QStringLiteral("[Providers] Skipping catalogue record openai/broken: "))) << log.joined().toStdString();
}

TEST_F(CatalogueAssemblyTest, AnUnusableSyncedFileFallsBackToTheBundledCopy)
{
    // The file exists but is cut off in the middle of an object, so the reader succeeds and the
    // parse is what fails. The bundled record has another id, which shows the source that was
    // used.
    files[QStringLiteral("models.groq.json")] = QStringLiteral("{\"truncated\":");
    (*assets)[QStringLiteral("assets/models/models.groq.json")] =
        QStringLiteral(R"([{"id": "groq/bundled", "provider": "groq", "display": "B", "model": "bundled"}])");
    test::LogCapture log;
    // The other sources that need no key are turned off, leaving groq as the only contributor to
    // the result.
    const QString got = build({"", {{"mistral", {{"enabled", false}}}, {"local_llm", {{"enabled", false}}},
                                   {"custom_api", {{"enabled", false}}}},
                               false, false, false, false, false, QString()});
    EXPECT_EQ(got, QStringLiteral("bundled=groq/bundled@groq"));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[Providers] Falling back to bundled asset for models.groq.json because the local synced file was not usable.")));
}

TEST_F(CatalogueAssemblyTest, WatchedInputsRebuildTheCatalogue)
{
    // Stored before the container exists, so the first build already sees both local sources
    // disabled.
    putKeychain(QStringLiteral("model_provider_settings"),
                OrderedJson{{"providers", {{"local_llm", {{"enabled", false}}}, {"custom_api", {{"enabled", false}}}}}});
    Container c(overrides());
    QObject context;
    c.listen(modelsAssetProvider, &context, [] {});
    // Asks the same container again each time. A changed answer therefore means the provider was
    // rebuilt, unlike in build(), which starts from a new container.
    const auto current = [&] { return describe(await(c.future(modelsAssetProvider))); };
    EXPECT_EQ(current(), QStringLiteral("shared=groq/llama@groq,mistral/m@mistral"));

    // A key saved in the settings reaches the catalogue with the next bump of the counter.
    auto repository = c.read(providerSettingsRepositoryProvider);
    // The loaded settings are extended and saved as a whole, so the two disabled flags survive and
    // no local or custom rows appear later.
    const auto settings = await(repository->loadModelProviderSettings());
    await(repository->saveModelProviderSettings(
        settings.copyWithProvider(QStringLiteral("xai"), ProviderConfig(std::nullopt, QStringLiteral("k"), std::nullopt))));
    // Saving alone leaves the catalogue as it was; only the counter below makes it read the
    // settings again.
    EXPECT_EQ(current(), QStringLiteral("shared=groq/llama@groq,mistral/m@mistral"));
    c.setState(modelsRefreshProvider, 1);
    EXPECT_EQ(current(), QStringLiteral("shared=groq/llama@groq,mistral/m@mistral | grok=xai/grok@xai"));

    // The cloud switch rebuilds it at once.
    await(c.notifier(enableZolviCloudProvider)->setEnabled(true));
    // No vovovuz key was saved here, so the switch alone is enough to offer the cloud, and its
    // model comes first. The rest of the string is not compared.
    EXPECT_TRUE(current().startsWith(QStringLiteral("gpt-5-mini=vovovuz/mini@vovovuz")));
}

TEST_F(CatalogueAssemblyTest, LocalModelRowsFollowTheMachine)
{
    // Turning off groq, mistral and the custom endpoints leaves only local rows to compare.
    const OrderedJson onlyLocal{{"groq", {{"enabled", false}}}, {"mistral", {{"enabled", false}}},
                                {"custom_api", {{"enabled", false}}}};
    const QString own = QStringLiteral("org/My.Model=") + LocalLLMCustomModel::endpointIdForModel(QStringLiteral("org/My.Model"))
        + QStringLiteral("@local_llm");
    struct Machine {
        std::optional<bool> appleSilicon;
        qint64 memory;
        QString expected;
    };
    // At 16 GiB the model estimated at 4.5 is offered and the one at 9 is not; at 32 GiB both are.
    // An unknown chip gets neither even with 64 GiB, while the user's own model stays in all three
    // rows.
    for (const auto &m : std::vector<Machine>{
             {true, 16 * kGiB, QStringLiteral("mlx-small=mlx/small@local_llm | ") + own},
             {true, 32 * kGiB, QStringLiteral("mlx-small=mlx/small@local_llm | mlx-large=mlx/large@local_llm | ") + own},
             {std::nullopt, 64 * kGiB, own},
         }) {
        // Memory is set on the fixture because build() does not touch it.
        memory = m.memory;
        Case tc{"", onlyLocal, false, false, false, m.appleSilicon, false, QString()};
        EXPECT_EQ(build(tc), m.expected);
    }
    // Without the local-model catalogue file, the user's own local models are not offered either.
    files.remove(QStringLiteral("models.mlx.json"));
    // Memory is still 64 GiB from the last row and the chip is reported as Apple silicon, so the
    // missing file is the only cause. With nothing left to offer, the bundled fallback takes over.
    EXPECT_EQ(build({"", onlyLocal, false, false, false, true, false, QString()}),
              QStringLiteral("fallback=fallback/1@openai"));
}

} // namespace
