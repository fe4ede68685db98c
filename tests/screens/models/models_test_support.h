/*
 * Supplies a registry whose storage, sign-in, assets, language and catalogue are replaced, plus a
 * scripted partner for the local-model channel. ModelsFixture opens the storage chain in SetUp,
 * and overrides() puts those same objects into a list that a test can extend before building a
 * container, or that makeContainer() uses directly. FakeModelHost registers itself when
 * constructed, logs each call and answers from its public fields, so a test steers it by setting
 * them before the call arrives. storedPreference() reads the file on disk, which shows what was
 * persisted and not merely held in memory.
 */
#pragma once

// What the model selection tests share: a registry over a real settings file, a catalogue with
// paid, free, code and on-device models, and the host's end of the local-model channel.

#include "support/await.h"
#include "support/fake_auth_service.h"
#include "support/test_environment.h"

#include "channels/method_channel.h"
#include "models/model_entry.h"
#include "providers/app_object_providers.h"
#include "providers/favorite_models_notifier.h"
#include "providers/models_asset_provider.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "providers/user_providers.h"
#include "storage/data_directory_service.h"
#include "services/chat/local_llm_chat_service.h"
#include "storage/app_preferences_storage.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/shared_preferences_storage.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"

#include <QFile>
#include <QHash>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zolvi::test {

// An ordinary function despite its name: the parenthesis after it keeps the compiler from reading
// it as the prefix of a UTF-8 literal.
inline QString u8(const char *text) { return QString::fromUtf8(text); }

// Serves as the model name of the local/qwen endpoint below, and so is the matching key for
// FakeModelHost::storage.
inline const char *kLocalSpec = "mlx-community/Qwen3-0.6B-4bit";

// The catalogue of the tests, entry by entry.
inline std::vector<ModelEntry> testCatalogue()
{
    // Details left out of the braces keep the defaults of EndpointDetails. Those given must follow
    // the declaration order of its fields, as designated initializers require.
    const auto e = [](const char *id, const char *provider, const char *display, const char *model, EndpointDetails d) {
        return Endpoint(u8(id), u8(provider), u8(display), u8(model), d);
    };
    // The order here follows neither cost, tokens nor created, so a sort shows up in the result.
    // Edge cases are built in: one entry has two endpoints, the mystery model has no details at
    // all, and the free type is spelled both "Free" and "free".
    return {
        ModelEntry({e("openai/gpt-4o", "openai", "GPT-4o", "gpt-4o",
                      {.inputCost = 2.5, .outputCost = 10.0, .description = u8("Fast, capable, multimodal."),
                       .tokens = 3'400'000'000, .created = 300})}),
        ModelEntry({e("openai/o3-mini", "openai", "o3 mini", "o3-mini",
                      {.inputCost = 1.1, .outputCost = 4.4, .tokens = 50'000'000, .created = 400})}),
        ModelEntry({e("openai/codex", "openai", "Codex", "codex-mini",
                      {.inputCost = 1.5, .outputCost = 6.0, .tokens = 2'000'000'000, .isCodeModel = true, .created = 100})}),
        ModelEntry({e("anthropic/claude", "anthropic", "Claude Sonnet", "claude-sonnet",
                      {.inputCost = 3.0, .outputCost = 15.0, .tokens = 125'000'000'000, .created = 200}),
                    e("openrouter/claude", "openrouter", "Claude Sonnet (OpenRouter)", "anthropic/claude-sonnet",
                      {.originalProvider = u8("anthropic"), .inputCost = 3.3, .outputCost = 16.5, .created = 200})}),
        ModelEntry({e("anthropic/haiku", "anthropic", "Claude Haiku", "claude-haiku", {.inputCost = 0.8, .outputCost = 4.0})}),
        ModelEntry({e("openrouter/mystery", "openrouter", "Mystery Model", "mystery", {})}),
        ModelEntry({e("groq/llama", "groq", "Llama 3 70B", "llama-3-70b", {.type = u8("Free"), .tokens = 900'000'000, .created = 250})}),
        ModelEntry({e("groq/gemma", "groq", "Gemma Coder", "gemma-code", {.type = u8("free"), .isCodeModel = true})}),
        ModelEntry({e("local/qwen", "local_llm", "Qwen3 0.6B", kLocalSpec,
                      {.type = u8("free"), .description = u8("Runs on this computer."), .tokens = 80'000'000'000})}),
    };
}

// The keys cover each provider id used in the catalogue. Groq has a short_name and no name, which
// exercises the other field.
inline const char *kProvidersJson = R"({
  "openai": {"name": "OpenAI"},
  "anthropic": {"name": "Anthropic"},
  "groq": {"short_name": "Groq"},
  "openrouter": {"name": "OpenRouter"},
  "local_llm": {"name": "On-device"}
})";

// The host's end of the local-model channel. It answers like this platform's host unless the
// test says otherwise: the runtime is unavailable and downloads are refused. Storage
// inspections answer from `storage` (spec -> {hasLocalData, isLikelyUsable}); downloads are
// held until the test answers them.
class FakeModelHost {
public:
    FakeModelHost()
    {
        // The handler captures this object, so it must be unregistered before the object dies. The
        // registration outlasts the temporary MethodChannel, which is why the destructor can clear
        // it through another one.
        channels::MethodChannel(channel(), channels::Side::Host)
            .setMethodCallHandler([this](const channels::MethodCall &call, const channels::MethodResult &r) {
                const QVariantMap args = call.arguments.toMap();
                const QString model = args.value(u8("model")).toString();
                // Logged before an answer is chosen, so refused, held and unknown calls appear
                // too. A call without a model is logged as "isAvailable", one with a model as
                // "deleteModel:" followed by the spec.
                calls << call.method + (model.isEmpty() ? QString() : u8(":") + model);
                channels::MethodReply reply = channels::MethodReply::notImplemented();
                if (call.method == QLatin1String("isAvailable")) {
                    reply = channels::MethodReply::success(available);
                } else if (call.method == QLatin1String("inspectModelStorage")) {
                    // A spec that the test did not set counts as having no data. With data, the
                    // size and file count are fixed at 1024 and 3, whatever the usable flag says.
                    const auto status = storage.value(model, {false, false});
                    reply = channels::MethodReply::success(QVariantMap{{u8("hasLocalData"), status.first},
                                                                       {u8("isLikelyUsable"), status.second},
                                                                       {u8("bytes"), status.first ? 1024 : 0},
                                                                       {u8("fileCount"), status.first ? 3 : 0}});
                } else if (call.method == QLatin1String("downloadModel")) {
                    if (!available)
                        reply = channels::MethodReply::error(u8("LOCAL_LLM_UNAVAILABLE"), u8("Local LLM runtime is unavailable."));
                    else {
                        // Returning here skips the timer below, so the download stays pending
                        // until answerDownload() replies.
                        held << r;
                        return;
                    }
                } else if (call.method == QLatin1String("deleteModel")) {
                    // A failed deletion leaves the storage entry in place. A successful one
                    // removes it, so the next inspection reports no local data.
                    reply = deleteFailure.isEmpty() ? channels::MethodReply::success()
                                                    : channels::MethodReply::error(u8("LOCAL_LLM_ERROR"), deleteFailure);
                    if (deleteFailure.isEmpty())
                        storage.remove(model);
                }
                // The reply goes out on a later turn of the event loop, so the caller does not get
                // it while still inside its own call. Tying the timer to the context drops the
                // reply if this object is gone by then.
                QTimer::singleShot(0, &context, [r, reply] { r.reply(reply); });
            });
    }
    ~FakeModelHost() { channels::MethodChannel(channel(), channels::Side::Host).setMethodCallHandler({}); }

    static QString channel() { return QString::fromLatin1(kLocalLLMChannelName); }

    void progress(const QString &spec, double value)
    {
        // Travels the other way, from host to app, and ignores the app's reply. The value is
        // passed on without a range check.
        channels::MethodChannel(channel(), channels::Side::Host)
            .invokeMethod(u8("onDownloadProgress"), QVariantMap{{u8("model"), spec}, {u8("progress"), value}}, &context,
                          [](const channels::MethodReply &) {});
    }
    void answerDownload(const channels::MethodReply &reply)
    {
        // Replies go out in the order the downloads came in: with A and B held, the first call
        // answers A. With nothing held, the test fails here instead of taking from an empty list.
        ASSERT_FALSE(held.isEmpty());
        held.takeFirst().reply(reply);
    }

    bool available = false;
    // The first flag means local data exists, the second that it is likely usable.
    QHash<QString, std::pair<bool, bool>> storage;
    // Empty means that deletion succeeds; other text becomes the error message.
    QString deleteFailure;
    QStringList calls;
    QList<channels::MethodResult> held;
    QObject context;
};

// A registry over a real settings file in the test's data directory.
class ModelsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each step needs the one before: the directory service is created from the legacy store,
        // and the preferences from both.
        legacy = std::make_shared<SharedPreferencesStorage>(testHome() + u8("/prefs/defaults.ini"));
        directories = await(DataDirectoryService::create(legacy));
        prefs = await(AppPreferencesStorage::create(legacy, directories));
    }
    void TearDown() override
    {
        // Queued work runs while the storages are still alive. The credits switch is then reset so
        // that a test which turned it on does not affect the next.
        processEvents();
        setCreditsDisplayDisabled(false);
    }

    std::vector<registry::Override> overrides(std::vector<ModelEntry> catalogue, const QString &language = u8("en"))
    {
        std::shared_ptr<KeyValueStorage> store = prefs;
        // Only the provider list exists as an asset; any other path throws, as an unreadable asset
        // would.
        AssetReader reader = [](const QString &path) -> QString {
            if (path == QLatin1String("assets/providers.json"))
                return QString::fromUtf8(kProvidersJson);
            throw FileSystemException(u8("Cannot open the asset"), path);
        };
        // Preferences use the real file, while encrypted values stay in memory. The favorites
        // notifier is tied to user-1, which is why tests find its list under
        // "favorite_models:user-1".
        return {preferencesStorageProvider.overrideWithValue(store),
                dataDirectoryProvider.overrideWithValue(directories),
                encryptedStorageProvider.overrideWithValue(std::make_shared<InMemoryKeyValueStorage>()),
                authServiceProvider.overrideWithValue(std::make_shared<FakeAuthService>()),
                assetReaderProvider.overrideWithValue(reader),
                localeProvider.overrideWithValue(language),
                modelsAssetProvider.overrideWithValue(std::move(catalogue)),
                favoriteModelsProvider.overrideWith([store](registry::Ref &) {
                    return std::make_shared<FavoriteModelsNotifier>(store, u8("user-1"));
                })};
    }
    std::shared_ptr<registry::Container> makeContainer(std::vector<ModelEntry> catalogue = testCatalogue(),
                                                       const QString &language = u8("en"))
    {
        return std::make_shared<registry::Container>(overrides(std::move(catalogue), language));
    }

    // A preference as the settings file on disk holds it.
    std::optional<QString> storedPreference(const QString &key)
    {
        // An unknown path, an unreadable file, content that is not a JSON object and an absent key
        // all give nullopt, so a test can keep polling until the write arrives.
        const std::optional<QString> path = prefs->currentFilePath();
        if (!path)
            return std::nullopt;
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const std::optional<OrderedJson> doc = json::tryParse(QString::fromUtf8(file.readAll()));
        if (!doc || !doc->is_object() || !doc->contains(key.toStdString()))
            return std::nullopt;
        // The value has to be a JSON string, since get<std::string>() throws for other types. A
        // list such as the favorites is stored as JSON text inside that string and is returned as
        // text.
        return QString::fromStdString((*doc)[key.toStdString()].get<std::string>());
    }

    std::shared_ptr<SharedPreferencesStorage> legacy;
    std::shared_ptr<DataDirectoryService> directories;
    std::shared_ptr<AppPreferencesStorage> prefs;
};

} // namespace zolvi::test
