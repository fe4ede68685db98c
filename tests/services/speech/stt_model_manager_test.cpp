// The speech-to-text model catalogue over the bundled assets and over files a test writes.
#include "services/speech/stt_model_manager.h"

#include "utils/bundled_assets.h"

#include "support/test_environment.h"

#include <QHash>

#include <gtest/gtest.h>

namespace zolvi {
namespace {

// The bundled assets with some files replaced (a null text removes a file).
STTModelManager managerWith(const QHash<QString, std::optional<QString>> &overrides)
{
    // The lambda holds its own copy of the overrides, because callers pass temporaries that are
    // gone before initialize() reads through it. Testing contains() first separates a file mapped
    // to null, which must look missing, from a file not mentioned, which comes from the bundle.
    return STTModelManager([overrides](const QString &name) -> std::optional<QString> {
        if (overrides.contains(name))
            return overrides.value(name);
        return assets::readText(name);
    });
}

// The provider must not be null: it is dereferenced without a check, so pass one that has loaded.
QStringList ids(const STTProviderModels *provider)
{
    QStringList out;
    for (const STTModelMetadata &model : provider->models)
        out.append(model.id);
    return out;
}

TEST(STTModelManager, BundledCatalogue)
{
    // Has to exist before initialize(), which writes the messages checked below.
    test::LogCapture log;
    STTModelManager manager = managerWith({});
    manager.initialize();
    EXPECT_TRUE(manager.isInitialized());
    // The order of the keys is compared too. It is not alphabetical, and the aggregated list comes
    // last.
    EXPECT_EQ(manager.providerKeys(), (QStringList{"assemblyai", "deepinfra", "openai", "openrouter", "mistral", "vovovuz"}));
    EXPECT_TRUE(log.contains(QStringLiteral("[STTModelManager] Initialized with 6 providers")));
    // A provider that fails to load is logged and skipped without an exception, so a broken
    // bundled file would show up here.
    EXPECT_FALSE(log.contains(QStringLiteral("Error loading")));

    // The disabled OpenRouter entry is neither listed nor the default.
    const STTProviderModels *openrouter = manager.getProviderModels(QStringLiteral("openrouter"));
    ASSERT_NE(openrouter, nullptr);
    // A disabled id stays known to the manager and is merely kept out of the list, which is why
    // this check and the next one differ.
    EXPECT_TRUE(manager.isModelDisabled(QStringLiteral("gemini-2.0-flash")));
    EXPECT_FALSE(ids(openrouter).contains(QStringLiteral("gemini-2.0-flash")));
    EXPECT_NE(openrouter->defaultModelId(), QStringLiteral("gemini-2.0-flash"));
    EXPECT_EQ(openrouter->modelStorageKey(), QStringLiteral("stt_openrouter_model"));
    // The catalogue id and modelId are separate names: lookups use the id, while modelId carries
    // the vendor prefix.
    EXPECT_EQ(manager.findModelByIdInProvider(QStringLiteral("openrouter"), openrouter->defaultModelId())->modelId,
              QStringLiteral("google/gemini-2.5-flash"));

    // The product cloud's list: OpenAI's, then DeepInfra's, then Mistral's, each prefixed.
    const STTProviderModels *vovovuz = manager.getProviderModels(QStringLiteral("vovovuz"));
    ASSERT_NE(vovovuz, nullptr);
    // Built from the three loaded lists, so adding a model to an asset does not break the test.
    // What it fixes is the order of the sources and the prefix.
    QStringList expected;
    for (const char *source : {"openai", "deepinfra", "mistral"}) {
        for (const QString &id : ids(manager.getProviderModels(QString::fromLatin1(source))))
            expected.append(QStringLiteral("vovovuz-") + id);
    }
    EXPECT_EQ(ids(vovovuz), expected);
    EXPECT_EQ(vovovuz->modelStorageKey(), QStringLiteral("stt_vovovuz_model"));
    // The metadata compared below names no default, so the first entry is used, which is OpenAI's
    // first model.
    EXPECT_EQ(vovovuz->defaultModelId(), expected.first());
    const OrderedJson &first = *vovovuz->models.first().metadata;
    EXPECT_EQ(first["provider"], "openai");
    EXPECT_EQ(first["originalProvider"], "openai");
    // The comparison is on text, so it also fixes the order of the keys.
    EXPECT_EQ(json::dump(*vovovuz->metadata),
              QStringLiteral(R"({"apiRequired":false,"note":"Uses Zolvi AI proxy with server-side API keys",)"
                             R"("aggregatedProviders":["openai","deepinfra","mistral"]})"));
}

TEST(STTModelManager, EntryRules)
{
    // The replaced meta file names neither a default model nor a storage key, so both must come
    // from the fallbacks: the first listed model, and "stt_" + provider + "_model". In the model
    // file "b" stands before "a", and that order is kept.
    STTModelManager manager = managerWith({
        {QStringLiteral("assets/stt/openrouter.json"),
         QStringLiteral(R"({"b": {"disabled": "true", "modelId": "x/b"}, "a": {"disabled": true}, "c": {"disabled": false}})")},
        {QStringLiteral("assets/stt/openrouter_meta.json"),
         QStringLiteral(R"({"provider": "openrouter", "providerName": "OpenRouter"})")},
    });
    manager.initialize();
    const STTProviderModels *openrouter = manager.getProviderModels(QStringLiteral("openrouter"));
    ASSERT_NE(openrouter, nullptr);
    // "disabled" as the text "true" does not count; a missing name is the id.
    EXPECT_EQ(ids(openrouter), (QStringList{"b", "c"}));
    EXPECT_EQ(openrouter->models.first().name, QStringLiteral("b"));
    EXPECT_TRUE(manager.isModelDisabled(QStringLiteral("a")));
    EXPECT_FALSE(manager.isModelDisabled(QStringLiteral("b")));
    EXPECT_EQ(openrouter->defaultModelId(), QStringLiteral("b"));
    EXPECT_EQ(openrouter->modelStorageKey(), QStringLiteral("stt_openrouter_model"));
    // A disabled model and an unknown provider both give an empty result, not an exception.
    EXPECT_EQ(manager.findModelByIdInProvider(QStringLiteral("openrouter"), QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(manager.findModelByIdInProvider(QStringLiteral("nowhere"), QStringLiteral("b")), std::nullopt);
}

TEST(STTModelManager, MalformedProviderLeavesTheOthers)
{
    struct Case { QString file; std::optional<QString> text; };
    // Each row breaks one thing: a missing file, bad syntax, a name that is a number, a number
    // among the languages, an entry that is no object, and meta data without providerName. One bad
    // entry rejects the whole provider, not just that model.
    const QList<Case> cases = {
        {QStringLiteral("assets/stt/deepinfra.json"), std::nullopt},
        {QStringLiteral("assets/stt/deepinfra.json"), QStringLiteral("{not json")},
        {QStringLiteral("assets/stt/deepinfra.json"), QStringLiteral(R"({"m": {"name": 3}})")},
        {QStringLiteral("assets/stt/deepinfra.json"), QStringLiteral(R"({"m": {"languages": ["en", 1]}})")},
        {QStringLiteral("assets/stt/deepinfra.json"), QStringLiteral(R"({"m": "not an object"})")},
        {QStringLiteral("assets/stt/deepinfra_meta.json"), QStringLiteral(R"({"provider": "deepinfra"})")},
    };
    for (const Case &c : cases) {
        test::LogCapture log;
        STTModelManager manager = managerWith({{c.file, c.text}});
        manager.initialize();
        const std::string name = c.text.value_or(QStringLiteral("<missing>")).toStdString();
        EXPECT_EQ(manager.getProviderModels(QStringLiteral("deepinfra")), nullptr) << name;
        EXPECT_TRUE(log.contains(QStringLiteral("[STTModelManager] Error loading deepinfra models: "))) << name;
        // The aggregated provider survives the loss of one of its sources.
        EXPECT_EQ(manager.providerKeys(), (QStringList{"assemblyai", "openai", "openrouter", "mistral", "vovovuz"})) << name;
        EXPECT_TRUE(manager.isInitialized());
    }
}

TEST(STTModelManager, RecordJsonForms)
{
    // The id comes from the argument, not from the entry. The entry's keys are deliberately out of
    // order for the comparison below: toJson() writes id, name, modelId, speed and languages in
    // its own order and leaves out fields that were not given.
    const OrderedJson entry = OrderedJson::parse(R"({"speed": "fast", "name": "N", "languages": ["en"], "modelId": "m"})");
    const STTModelMetadata model = STTModelMetadata::fromJson(QStringLiteral("id1"), entry);
    EXPECT_EQ(json::dump(model.toJson()), QStringLiteral(R"({"id":"id1","name":"N","modelId":"m","speed":"fast","languages":["en"]})"));
    EXPECT_EQ(model.toString(), QStringLiteral("STTModelMetadata(id: id1, name: N)"));
    // The third field is unset and therefore does not appear in the JSON below.
    STTProviderModels provider{QStringLiteral("p"), QStringLiteral("P"), std::nullopt, {model},
                               OrderedJson::parse(R"({"defaultModel": 5})")};
    EXPECT_EQ(json::dump(provider.toJson()),
              QStringLiteral(R"({"provider":"p","providerName":"P","models":[{"id":"id1","name":"N","modelId":"m","speed":"fast","languages":["en"]}],"metadata":{"defaultModel":5}})"));
    // A default that is present but not text throws, while an absent one falls back to the first
    // model. toJson() still passes the number through unchanged.
    EXPECT_THROW(provider.defaultModelId(), std::exception);
    EXPECT_EQ(provider.modelStorageKey(), QStringLiteral("stt_p_model"));
}

} // namespace
} // namespace zolvi
