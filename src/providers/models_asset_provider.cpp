/*
 * Gathers JSON records from several sources into one list, then groups them by model into the
 * entries offered to the user. The build waits for the stored switches, the machine's answers and
 * the provider settings, decides which provider ids to keep, and collects their records one
 * provider after another. An OpenClaw user skips the provider step and gets the gateway's records
 * when that switch is on. A list that stays empty is replaced by the bundled default models. A
 * record that cannot be read, or a provider that fails, costs only its own rows.
 */
#include "providers/models_asset_provider.h"

#include "models/local_llm_custom_model.h"
#include "models/provider_settings.h"
#include "providers/app_object_providers.h"
#include "providers/future_watch.h"
#include "providers/openclaw_providers.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "providers/user_providers.h"
#include "services/platform/device_memory_service.h"
#include "services/platform/local_llm_model_catalog_service.h"
#include "services/cloud/model_asset_sync_service.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QHash>
#include <QRegularExpression>

namespace zolvi {

using namespace registry;

namespace {

// Both ids leave the common path: local models have their own file name and a device check, custom
// endpoints have no catalogue file at all.
const QString kLocalLlm = QStringLiteral("local_llm");
const QString kCustomApi = QStringLiteral("custom_api");

// Used for the file name and for the provider field of each file-based record, so " OpenAI " and
// "openai" end up as the same id.
QString normalizedId(const QString &providerId)
{
    return providerId.toLower().trimmed();
}

// The file of a provider's catalogue; none for an id that cannot name a file.
std::optional<QString> catalogueFileName(const QString &providerId)
{
    // The id becomes part of a file name, so it has to start with a letter or digit and cannot
    // hold a slash. Single dots are allowed inside it, which is why ".." needs its own test below.
    static const QRegularExpression safeId(QStringLiteral("^[a-z0-9][a-z0-9_.-]*$"));
    const QString id = normalizedId(providerId);
    if (!safeId.match(id).hasMatch() || id.contains(QStringLiteral("..")))
        return std::nullopt;
    // The local catalogue's file is not named after its provider id.
    if (id == kLocalLlm)
        return QStringLiteral("models.mlx.json");
    // " OpenAI " gives "models.openai.json".
    return QStringLiteral("models.") + id + QStringLiteral(".json");
}

// Only the outer shape is tested. An empty array counts as usable, so a synced "[]" is taken as it
// is and does not bring back the bundled rows.
bool isUsableCatalogueText(const std::optional<QString> &text)
{
    if (!text)
        return false;
    const auto json = json::tryParse(*text);
    return json && json->is_array();
}

// The provider's catalogue text: the synced file, or the bundled copy when the synced one is
// not a JSON array.
QCoro::Task<std::optional<QString>> loadModelData(ModelFileReader reader, AssetReader assets, QString providerId)
{
    // The function objects and the id are taken by value, so they live in the coroutine's frame
    // across the wait for the reader.
    const std::optional<QString> fileName = catalogueFileName(providerId);
    if (!fileName)
        co_return std::nullopt;
    const std::optional<QString> synced = co_await reader(*fileName);
    // The bundled copy stands in only for a synced text that is unusable. When the reader has no
    // text, the provider contributes nothing from a catalogue file.
    if (!synced)
        co_return std::nullopt;
    if (isUsableCatalogueText(synced))
        co_return synced;
    std::optional<QString> bundled;
    // A bundled file that cannot be read is treated like an unusable one: `bundled` stays empty
    // and the synced text is returned below.
    try {
        bundled = assets(QStringLiteral("assets/models/") + *fileName);
    } catch (...) {
    }
    if (isUsableCatalogueText(bundled)) {
        logLine(QStringLiteral("[Providers] Falling back to bundled asset for ") + *fileName
                + QStringLiteral(" because the local synced file was not usable."));
        co_return bundled;
    }
    // Neither copy is an array here. The caller parses the text again and takes no catalogue rows
    // from a value that is not an array.
    co_return synced;
}

// Compares the lower-cased text form, so the letter case of a flag written as text does not
// matter.
bool isTrueText(const OrderedJson &value)
{
    return json::textForm(value).toLower() == QLatin1String("true");
}

// Shared by all the checks of one build. `providers` only points at the parsed list, which has to
// outlive this struct; the settings are a copy.
struct EnablingInputs {
    const OrderedJson *providers = nullptr; // the provider list, or none for the fallback list
    ProviderSettings settings;
    bool zolviCloudEnabled = false;
};

// An empty key counts as no key. The text is not trimmed, so a key of blanks would count as one.
bool hasKey(const ProviderConfig &config)
{
    return config.apiKey() && !config.apiKey()->isEmpty();
}

// The first rule that applies decides: excluded ids, then the cloud switch, then the user's own on
// or off choice, then the list's "needs_key", and last whether a key is stored. A provider with
// "needs_key": false and no stored choice is on, but a stored "off" still turns it off.
bool isProviderEnabled(const QString &providerId, const EnablingInputs &in)
{
    // An exception while reading one provider's settings turns that provider off instead of ending
    // the whole build.
    try {
        if (providerId == QLatin1String("puter") || providerId == QLatin1String("edenai")
            || providerId == QLatin1String("pollinations"))
            return false;
        if (providerId == QLatin1String("vovovuz") && !in.zolviCloudEnabled)
            return false;
        const ProviderConfig config = in.settings.configFor(providerId);
        if (config.enabled())
            return *config.enabled();
        if (in.providers) {
            const auto it = in.providers->find(providerId.toStdString());
            if (it != in.providers->end() && it->is_object()) {
                // An entry without "needs_key" is handled as one that needs a key; only a value
                // present and other than true lifts the requirement.
                const auto needsKey = it->find("needs_key");
                if (needsKey != it->end() && !isTrueText(*needsKey))
                    return true; // offered without a key
            }
        }
        return hasKey(config);
    } catch (...) {
        return false;
    }
}

// Without the provider list there is no "needs_key" to consult, so a provider counts only when the
// user switched it on or, with no such choice stored, when it has a key.
bool isFallbackProviderEnabled(const QString &providerId, const ProviderSettings &settings)
{
    if (providerId == QLatin1String("pollinations"))
        return false;
    const ProviderConfig config = settings.configFor(providerId);
    if (config.enabled())
        return *config.enabled();
    return hasKey(config);
}

// Gives a custom endpoint the shape of a catalogue record, so that it passes through the same
// grouping as the others. The id comes from the name, not from the model id: "My Model" becomes
// "custom_api_My Model", and two endpoints for one model keep different ids while their names
// differ.
OrderedJson customRecord(const CustomApiModel &model)
{
    OrderedJson record = OrderedJson::object();
    record["id"] = (QStringLiteral("custom_api_") + model.modelName()).toStdString();
    record["provider"] = kCustomApi.toStdString();
    record["display"] = model.modelName().toStdString();
    record["model"] = model.modelId().toStdString();
    return record;
}

// One instance lives in the build's coroutine frame and is passed by reference to each collecting
// step, which the build awaits before going on. The two machine answers start as none and are
// filled in before the first provider is collected.
struct CatalogueInputs {
    Ref ref;
    ModelFileReader reader;
    AssetReader assets;
    std::shared_ptr<LocalLLMModelCatalogService> localModels;
    std::optional<qint64> memory;
    std::optional<bool> appleSilicon;
};

// The catalogue records of the user's own local models, in their order.
QCoro::Task<std::vector<OrderedJson>> loadCustomLocalLlmModelData(std::shared_ptr<LocalLLMModelCatalogService> catalog)
{
    const QList<LocalLLMCustomModel> models = co_await catalog->loadCustomModels();
    std::vector<OrderedJson> records;
    for (const auto &model : models)
        records.push_back(model.toEndpointJson());
    co_return records;
}

// Adds the records of one provider to `records`. Throws on the first failure; what was added
// before it stays.
QCoro::Task<> collectProvider(CatalogueInputs &in, QString providerId, std::vector<OrderedJson> &records)
{
    if (providerId == kCustomApi) {
        const QList<CustomApiModel> custom = co_await awaitAndWatch(in.ref, customApiModelsProvider);
        for (const auto &model : custom) {
            // The record's id is made from the name, so an unnamed endpoint would get the bare
            // prefix as its id.
            if (!model.modelName().isEmpty())
                records.push_back(customRecord(model));
        }
        co_return;
    }
    const std::optional<QString> text = co_await loadModelData(in.reader, in.assets, providerId);
    if (!text)
        co_return;
    const bool isLocal = providerId == kLocalLlm;
    const OrderedJson json = json::parse(*text);
    if (json.is_array()) {
        for (const auto &candidate : json) {
            if (!candidate.is_object())
                continue;
            // Only rows of the local catalogue depend on the machine; rows of other providers run
            // elsewhere and skip this check.
            if (isLocal && !LocalLLMCustomModel::isEligibleForDevice(candidate, in.appleSilicon, in.memory))
                continue;
            OrderedJson record = candidate;
            // A row may name a provider of its own, which wins over the file's. With none, or with
            // null, a row read for "openai" gets "openai"; a row naming " DeepInfra " gets
            // "deepinfra".
            const auto own = record.find("provider");
            const QString provider =
                (own != record.end() && !own->is_null()) ? json::textForm(*own) : providerId;
            record["provider"] = normalizedId(provider).toStdString();
            records.push_back(std::move(record));
        }
    }
    if (isLocal) {
        // The user's own local models come with the local-model catalogue, whatever the machine.
        const std::vector<OrderedJson> own = co_await loadCustomLocalLlmModelData(in.localModels);
        // Placed after the catalogue's rows, so within a group for the same model the catalogue's
        // endpoint stays in front.
        records.insert(records.end(), own.begin(), own.end());
    }
}

} // namespace

// Works in one pass: the hash remembers which group a model went to, and later records of that
// model join it. Models a, b, a give two groups, the first holding both a records in their
// original order.
std::vector<ModelEntry> groupCatalogueRecords(const std::vector<OrderedJson> &records)
{
    // Holds positions, not pointers, because `groups` may move its elements as it grows.
    QHash<QString, std::size_t> indexOfModel;
    std::vector<std::vector<Endpoint>> groups;
    for (const auto &record : records) {
        // The try block encloses a single record, so the loop goes on with the next one after a
        // failure.
        try {
            Endpoint endpoint = Endpoint::fromMap(record);
            const auto it = indexOfModel.constFind(endpoint.model());
            if (it == indexOfModel.cend()) {
                // The size before the new group is added is the index that group will have.
                indexOfModel.insert(endpoint.model(), groups.size());
                groups.emplace_back();
                groups.back().push_back(std::move(endpoint));
            } else {
                groups[*it].push_back(std::move(endpoint));
            }
        } catch (const std::exception &e) {
            // The id is looked up only after it is known to exist, since reading an absent key of
            // a const JSON object is not allowed.
            const bool hasId = record.is_object() && record.contains("id");
            const QString name = hasId ? json::textForm(record["id"]) : QStringLiteral("without an id");
            logLine(QStringLiteral("[Providers] Skipping catalogue record ") + name + QStringLiteral(": ") + errorText(e));
        }
    }
    std::vector<ModelEntry> entries;
    entries.reserve(groups.size());
    // A group is created together with its first endpoint, so no entry is built from an empty
    // list.
    for (auto &group : groups)
        entries.emplace_back(std::move(group));
    return entries;
}

const Provider<ModelFileReader> modelFileReaderProvider(
    QStringLiteral("modelFileReaderProvider"), [](Ref &ref) -> ModelFileReader {
        const std::shared_ptr<ModelAssetSyncService> sync = ref.read(modelAssetSyncServiceProvider);
        // The function shares ownership of the service, which therefore lives as long as any copy
        // of the reader.
        return [sync](QString fileName) { return sync->readModelFile(std::move(fileName)); };
    });

const Provider<std::shared_ptr<LocalLLMModelCatalogService>> localLlmModelCatalogProvider(
    QStringLiteral("localLlmModelCatalogProvider"),
    [](Ref &ref) { return std::make_shared<LocalLLMModelCatalogService>(ref.read(preferencesStorageProvider)); });

const Provider<DeviceAnswers> deviceAnswersProvider(QStringLiteral("deviceAnswersProvider"), [](Ref &) {
    // Kept with the entry: the host is asked each question once for the life of the container.
    const auto device = std::make_shared<DeviceMemoryService>();
    // Both functions share the one service object and keep it alive.
    return DeviceAnswers{[device] { return device->getMacosPhysicalMemoryBytes(); },
                         [device] { return device->getIsAppleSiliconMac(); }};
});

const FutureProvider<std::vector<ModelEntry>> modelsAssetProvider(
    QStringLiteral("modelsAssetProvider"), [](Ref &ref) -> QCoro::Task<std::vector<ModelEntry>> {
        Ref r = ref; // the build's reference dies at the first suspension
        // The counter's value is not used; watching it lets a change of the counter rebuild the
        // catalogue.
        r.watch(modelsRefreshProvider);
        const std::optional<User> user = currentUserOf(r, true);
        const bool isOpenClawUser = user && user->isOpenClaw();

        // The switches are read once they hold their stored values, so a start-up build does
        // not first offer the catalogue of switched-off defaults.
        const auto zolviCloud = r.container().notifier(enableZolviCloudProvider);
        const auto openClaw = r.container().notifier(enableOpenClawProvider);
        CatalogueInputs in{r,
                           r.read(modelFileReaderProvider),
                           r.read(assetReaderProvider),
                           r.read(localLlmModelCatalogProvider),
                           std::nullopt,
                           std::nullopt};
        const DeviceAnswers device = r.read(deviceAnswersProvider);
        const auto settingsRepository = r.read(providerSettingsRepositoryProvider);
        const OpenClawEndpointsLoader openClawLoader = r.read(openClawEndpointsLoaderProvider);
        // Both waits come before the watches below. A notifier sets its stored value before it
        // reports itself loaded, so that first change is over by the time this build starts to
        // depend on the switch, and only later changes restart it.
        co_await zolviCloud->loadFuture();
        co_await openClaw->loadFuture();
        const bool zolviCloudEnabled = r.watch(enableZolviCloudProvider);
        const bool openClawEnabled = r.watch(enableOpenClawProvider);

        // Asked before any provider is collected, because the local catalogue's device check needs
        // both answers. Either may stay none, meaning unknown.
        in.memory = co_await device.physicalMemoryBytes();
        in.appleSilicon = co_await device.isAppleSilicon();

        std::vector<OrderedJson> records;
        // Outside the try blocks: an exception here fails the whole build instead of showing a
        // catalogue that ignores the user's settings.
        const ProviderSettings settings = co_await settingsRepository->loadModelProviderSettings();

        if (!isOpenClawUser) {
            // Stays none when the list cannot be read, cannot be parsed or is not an object; the
            // short built-in list of ids is then used.
            std::optional<OrderedJson> providers;
            try {
                OrderedJson parsed = json::parse(in.assets(QStringLiteral("assets/providers.json")));
                if (parsed.is_object())
                    providers = std::move(parsed);
            } catch (...) {
            }
            QStringList kept;
            if (providers) {
                const EnablingInputs enabling{&*providers, settings, zolviCloudEnabled};
                // Walks the list in its own order. That order carries through collecting and
                // grouping, so it decides which models come first.
                for (const auto &[id, value] : providers->items()) {
                    const QString providerId = QString::fromStdString(id);
                    if (isProviderEnabled(providerId, enabling))
                        kept.append(providerId);
                }
            } else {
                for (const char *id : {"openai", "openrouter", "pollinations", "deepinfra"}) {
                    const QString providerId = QString::fromLatin1(id);
                    if (isFallbackProviderEnabled(providerId, settings))
                        kept.append(providerId);
                }
            }
            for (const QString &providerId : std::as_const(kept)) {
                // A provider whose catalogue cannot be read contributes what it added so far.
                try {
                    co_await collectProvider(in, providerId, records);
                } catch (...) {
                }
                // Collecting may have suspended long enough for a newer build to start; testing
                // after each provider avoids reading the remaining files for nothing.
                if (!r.isCurrent())
                    co_return {}; // replaced by a newer build; this result is dropped
            }
        } else if (openClawEnabled) {
            records = co_await openClawLoader(user);
        }

        // Reached, for instance, when no provider is enabled, or for an OpenClaw user whose switch
        // is off or whose gateway gave no records. If the bundled defaults fail too, the result is
        // an empty list, not an error.
        if (records.empty()) {
            try {
                co_return ModelEntry::fromJsonString(in.assets(QStringLiteral("assets/models/models.json")));
            } catch (...) {
            }
            co_return {};
        }
        co_return groupCatalogueRecords(records);
    });

} // namespace zolvi
