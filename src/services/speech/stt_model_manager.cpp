/*
 * Builds an in-memory catalogue of speech-to-text models from JSON assets and answers lookups on
 * it. One pass loads each file-backed provider, then assembles the "vovovuz" list by reading three
 * of the model files again. Errors are caught per provider, and in the assembled list per source,
 * so one bad file does not stop the rest. Lookups never trigger loading: until initialize() has
 * run they find nothing.
 */
#include "services/speech/stt_model_manager.h"

#include "services/speech/speech_catalogue.h"

#include "models/json_readers.h"
#include "utils/bundled_assets.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

// The static local is built on the first call, once even if several threads arrive together.
// Building it only stores the reader; the catalogue still needs initialize().
STTModelManager &STTModelManager::instance()
{
    static STTModelManager manager([](const QString &name) { return assets::readText(name); });
    return manager;
}

STTModelManager::STTModelManager(AssetReader reader)
    : m_reader(std::move(reader))
{
}

const QStringList &STTModelManager::fileProviders()
{
    static const QStringList keys{QStringLiteral("assemblyai"), QStringLiteral("deepinfra"),
                                  QStringLiteral("openai"), QStringLiteral("openrouter"),
                                  QStringLiteral("mistral")};
    return keys;
}

// Both loaders catch their own errors, so the flag is set even if some providers failed, and those
// are not tried again. Only an exception that escapes them leaves the flag unset, and then the
// next call starts over.
void STTModelManager::initialize()
{
    if (m_isInitialized)
        return;
    try {
        for (const QString &key : fileProviders())
            loadProviderModels(key);
        loadVovovUZModels();
        m_isInitialized = true;
        logLine(QStringLiteral("[STTModelManager] Initialized with %1 providers").arg(m_providers.size()));
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[STTModelManager] Initialization error: ") + errorText(error));
    }
}

// Works on local objects and inserts them at the very end. An exception at any point, such as an
// entry that is not an object, therefore leaves the provider absent, never half filled.
void STTModelManager::loadProviderModels(const QString &key)
{
    try {
        const OrderedJson meta = speech::readCatalogueObject(m_reader, QStringLiteral("assets/stt/%1_meta.json").arg(key));
        const OrderedJson entries = speech::readCatalogueObject(m_reader, QStringLiteral("assets/stt/%1.json").arg(key));
        STTProviderModels provider;
        QSet<QString> disabled;
        for (const auto &[id, entry] : entries.items()) {
            requireObject(entry, json::toQ(id));
            // Only a JSON true disables an entry; a missing flag, a 1 or the string "true" leaves
            // it enabled. Disabled ids are kept apart from the models so that isModelDisabled()
            // can tell them from unknown ones.
            const OrderedJson &flag = memberOrNull(entry, "disabled");
            if (flag.is_boolean() && flag.get<bool>())
                disabled.insert(json::toQ(id));
            else
                provider.models.append(STTModelMetadata::fromJson(json::toQ(id), entry));
        }
        provider.provider = requiredStringMember(meta, "provider");
        provider.providerName = requiredStringMember(meta, "providerName");
        provider.description = optionalStringMember(meta, "description");
        const OrderedJson &metadata = memberOrNull(meta, "metadata");
        if (!metadata.is_null()) {
            requireObject(metadata, QStringLiteral("metadata"));
            provider.metadata = metadata;
        }
        // Taken before the insert, because the move may leave the local model list empty.
        const auto count = provider.models.size();
        m_providers.insert(key, std::move(provider));
        m_disabledModels.insert(key, disabled);
        logLine(QStringLiteral("[STTModelManager] Loaded %1 models for %2").arg(count).arg(key));
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[STTModelManager] Error loading %1 models: %2").arg(key, errorText(error)));
    }
}

// Reads the model files afresh instead of using m_providers, so a source whose meta file is broken
// still contributes its models.
void STTModelManager::loadVovovUZModels()
{
    try {
        QList<STTModelMetadata> models;
        for (const QString &source : {QStringLiteral("openai"), QStringLiteral("deepinfra"), QStringLiteral("mistral")}) {
            // Each source has its own catch, and models are appended as they are read. If a
            // source's third entry is malformed, its first two stay in the list and the next
            // source follows.
            try {
                const OrderedJson entries = speech::readCatalogueObject(m_reader, QStringLiteral("assets/stt/%1.json").arg(source));
                for (const auto &[id, entry] : entries.items()) {
                    requireObject(entry, json::toQ(id));
                    const OrderedJson &flag = memberOrNull(entry, "disabled");
                    if (flag.is_boolean() && flag.get<bool>())
                        continue;
                    const OrderedJson copy = speech::cloudCopyOfEntry(entry, json::toQ(id), source, true);
                    // The prefix sets these ids apart from the source's own: "abc" is listed as
                    // "vovovuz-abc", and lookups in this provider need the prefixed form.
                    models.append(STTModelMetadata::fromJson(QStringLiteral("vovovuz-") + json::toQ(id), copy));
                }
            } catch (const std::exception &error) {
                logLine(QStringLiteral("[STTModelManager] Error loading models from %1: %2").arg(source, errorText(error)));
            }
        }
        STTProviderModels provider;
        provider.provider = QStringLiteral("vovovuz");
        provider.providerName = QStringLiteral("Zolvi AI STT");
        provider.description = QStringLiteral("Aggregated speech-to-text models from multiple providers");
        provider.models = models;
        provider.metadata = OrderedJson{{"apiRequired", false},
                                        {"note", "Uses Zolvi AI proxy with server-side API keys"},
                                        {"aggregatedProviders", {"openai", "deepinfra", "mistral"}}};
        m_providers.insert(QStringLiteral("vovovuz"), std::move(provider));
        logLine(QStringLiteral("[STTModelManager] Loaded %1 aggregated models for zolviai").arg(models.size()));
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[STTModelManager] Error loading zolviai models: ") + errorText(error));
    }
}

// Hands out a pointer into the manager's own map, not a copy; it is null for a provider that was
// not loaded.
const STTProviderModels *STTModelManager::getProviderModels(const QString &provider) const
{
    return m_providers.find(provider);
}

// Compares ids exactly and returns a copy of the first match in file order. An unknown provider
// and an unknown id both give an empty result.
std::optional<STTModelMetadata> STTModelManager::findModelByIdInProvider(const QString &provider,
                                                                          const QString &id) const
{
    const STTProviderModels *models = m_providers.find(provider);
    if (!models)
        return std::nullopt;
    for (const STTModelMetadata &model : models->models) {
        if (model.id == id)
            return model;
    }
    return std::nullopt;
}

// If the OpenRouter files did not load, value() yields an empty set and every id counts as not
// disabled. Disabled ids of other providers are not consulted.
bool STTModelManager::isModelDisabled(const QString &id) const
{
    return m_disabledModels.value(QStringLiteral("openrouter")).contains(id);
}

QStringList STTModelManager::providerKeys() const
{
    QStringList keys;
    for (const auto &[key, models] : m_providers)
        keys.append(key);
    return keys;
}

} // namespace zolvi
