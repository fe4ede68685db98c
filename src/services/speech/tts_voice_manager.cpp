/*
 * Builds the voice catalogue from JSON assets and answers lookups by provider or voice id.
 * initialize() runs one loader per provider and then the cloud loader; both turn each JSON entry
 * into a shared voice record through parseVoice and put the finished list into m_providers.
 * Lookups read that map, so they find nothing until initialize() has run. Loaders catch their own
 * errors, which keeps a bad asset of one provider from stopping the next. syncInstalledVoices
 * later changes the installed flag in the same shared records.
 */
#include "services/speech/tts_voice_manager.h"

#include "services/speech/speech_catalogue.h"

#include "config/environment_config.h"
#include "models/json_readers.h"
#include "utils/bundled_assets.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

// The provider whose voices run on the device: parseVoice gives them no download or preview
// address, and syncInstalledVoices touches only this list.
const QString kOnDevice = QStringLiteral("piper");

// A member that is absent or null gives none; one of another type than string throws.
std::optional<QString> stringOf(const OrderedJson &object, std::string_view key)
{
    return optionalStringMember(object, key);
}

bool hasNonNull(const OrderedJson &object, std::string_view key)
{
    const auto found = object.find(key);
    return found != object.end() && !found->is_null();
}

} // namespace

TTSVoiceManager &TTSVoiceManager::instance()
{
    // Built on the first call and kept for the life of the process. Construction reads no asset;
    // the caller still has to run initialize().
    static TTSVoiceManager manager([](const QString &name) { return assets::readText(name); },
                                   EnvironmentConfig::voiceAssetsBaseUrl(), EnvironmentConfig::ttsProxyUrl());
    return manager;
}

TTSVoiceManager::TTSVoiceManager(AssetReader reader, QString assetsBaseUrl, QString ttsProxyUrl)
    : m_reader(std::move(reader))
    , m_assetsBaseUrl(std::move(assetsBaseUrl))
    , m_ttsProxyUrl(std::move(ttsProxyUrl))
{
}

// The flag is set after the loaders, but they swallow their own std::exception, so a provider that
// failed to load is not tried again by a later call.
void TTSVoiceManager::initialize()
{
    if (m_isInitialized)
        return;
    try {
        for (const char *id : {"openai", "openrouter", "piper", "deepinfra", "os_native"})
            loadProviderVoices(QString::fromLatin1(id));
        // Reads the OpenAI and DeepInfra entry files again instead of using m_providers, so the
        // cloud list does not depend on those providers having loaded, for example when only a
        // meta file is bad.
        loadVovovUZVoices();
        m_isInitialized = true;
        logLine(QStringLiteral("[TTSVoiceManager] Initialized with %1 providers").arg(m_providers.size()));
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[TTSVoiceManager] Initialization error: ") + errorText(error));
    }
}

void TTSVoiceManager::loadProviderVoices(const QString &id)
{
    // All parsing is done on a local object and the insert comes last. One entry that throws
    // therefore drops the whole provider, and no half-filled list can be seen through
    // getProviderVoices.
    try {
        const OrderedJson meta = speech::readCatalogueObject(m_reader, QStringLiteral("assets/voices/%1_meta.json").arg(id));
        const OrderedJson entries = speech::readCatalogueObject(m_reader, QStringLiteral("assets/voices/%1.json").arg(id));
        TTSProviderVoices provider;
        for (const auto &[key, entry] : entries.items())
            provider.voices.append(parseVoice(id, json::toQ(key), entry));
        provider.provider = requiredStringMember(meta, "provider");
        provider.providerName = requiredStringMember(meta, "providerName");
        provider.hasVoiceDownloads = optionalBoolMember(meta, "hasVoiceDownloads").value_or(false);
        const OrderedJson &metadata = memberOrNull(meta, "metadata");
        if (!metadata.is_null()) {
            requireObject(metadata, QStringLiteral("metadata"));
            provider.metadata = metadata;
        }
        // Taken before the move below, after which the list's size can no longer be relied on for
        // the log line.
        const auto count = provider.voices.size();
        m_providers.insert(id, std::move(provider));
        logLine(QStringLiteral("[TTSVoiceManager] Loaded %1 voices for %2").arg(count).arg(id));
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[TTSVoiceManager] Error loading %1 voices: %2").arg(id, errorText(error)));
    }
}

void TTSVoiceManager::loadVovovUZVoices()
{
    try {
        QList<TTSVoiceRef> voices;
        for (const QString source : {QStringLiteral("openai"), QStringLiteral("deepinfra")}) {
            // An inner try per source: if an OpenAI entry throws, the voices appended before it
            // stay in the list and the loop goes on with DeepInfra. This is more lenient than
            // loadProviderVoices, which is all or nothing.
            try {
                const OrderedJson entries = speech::readCatalogueObject(m_reader, QStringLiteral("assets/voices/%1.json").arg(source));
                for (const auto &[key, entry] : entries.items()) {
                    const OrderedJson copy = speech::cloudCopyOfEntry(entry, json::toQ(key), source, false);
                    // Called for its check only, the result is dropped. Without it parseVoice
                    // would accept an entry with no name and show the voice id instead.
                    requiredStringMember(copy, "name");
                    // The prefix keeps cloud ids apart from the source's own: key "alloy" becomes
                    // "vovovuz-alloy", so findVoiceById can tell the two records apart.
                    voices.append(parseVoice(QStringLiteral("vovovuz"), QStringLiteral("vovovuz-") + json::toQ(key), copy));
                }
            } catch (const std::exception &error) {
                logLine(QStringLiteral("[TTSVoiceManager] Error loading voices from %1: %2").arg(source, errorText(error)));
            }
        }
        TTSProviderVoices provider;
        provider.provider = QStringLiteral("vovovuz");
        provider.providerName = QStringLiteral("Zolvi AI TTS");
        provider.voices = voices;
        provider.metadata = OrderedJson{{"apiEndpoint", json::toStd(m_ttsProxyUrl + QStringLiteral("/v1/audio/speech"))},
                                        {"supportedFormats", {"mp3"}},
                                        {"aggregatedProviders", {"openai", "deepinfra"}}};
        // Inserted even if both sources failed, so users of this provider must expect an empty
        // voice list as well as a null pointer.
        m_providers.insert(QStringLiteral("vovovuz"), std::move(provider));
        logLine(QStringLiteral("[TTSVoiceManager] Loaded %1 aggregated voices for zolviai").arg(voices.size()));
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[TTSVoiceManager] Error loading zolviai voices: ") + errorText(error));
    }
}

// Turns one catalogue entry into a voice record, with a fallback for each absent field. A language
// of name "English" and country "United States" shows as "English (United States)"; without a
// language object the code is "unknown". A member of the wrong type throws, and the calling loader
// decides how much is lost.
TTSVoiceRef TTSVoiceManager::parseVoice(const QString &providerId, const QString &voiceId, const OrderedJson &entry) const
{
    requireObject(entry, voiceId);
    const bool onDevice = providerId == kOnDevice;
    auto voice = std::make_shared<TTSVoiceMetadata>();
    voice->id = voiceId;
    const OrderedJson &language = memberOrNull(entry, "language");
    if (!language.is_null())
        requireObject(language, QStringLiteral("language"));
    const OrderedJson none;
    const OrderedJson &lang = language.is_null() ? none : language;
    voice->language = lang.is_null() ? QStringLiteral("unknown") : stringOf(lang, "code").value_or(QStringLiteral("unknown"));
    voice->languageDisplay = lang.is_null() ? QStringLiteral("Unknown")
                                            : stringOf(lang, "name_english").value_or(QStringLiteral("Unknown"));
    if (!lang.is_null()) {
        const auto country = stringOf(lang, "country_english");
        if (country && !country->isEmpty())
            voice->languageDisplay += QStringLiteral(" (") + *country + QLatin1Char(')');
    }
    const auto description = stringOf(entry, "description");
    const OrderedJson &qualityValue = memberOrNull(entry, "quality");
    // A lambda, so that "quality" is read as a string only when there is no description. Quality
    // "high" then gives "high quality", and an absent one "standard quality".
    const auto quality = [&] { return stringOf(entry, "quality").value_or(QStringLiteral("standard")); };
    voice->description = description && !description->isEmpty() ? *description : quality() + QStringLiteral(" quality");
    const QString download = onDevice ? QString() : stringOf(entry, "archive_url").value_or(QString());

    OrderedJson metadata = OrderedJson::object();
    // The raw JSON value is kept here, whatever its type; only the description text above needs a
    // string.
    metadata["quality"] = qualityValue.is_null() ? OrderedJson("standard") : qualityValue;
    const OrderedJson &speakers = memberOrNull(entry, "num_speakers");
    metadata["numSpeakers"] = speakers.is_null() ? OrderedJson(1) : speakers;
    if (entry.contains("sherpa_format"))
        metadata["sherpaFormat"] = entry.at("sherpa_format");
    if (hasNonNull(entry, "key"))
        metadata["apiVoiceId"] = entry.at("key");
    for (const char *key : {"modelId", "provider", "languageCode", "supportedLanguages"}) {
        if (hasNonNull(entry, key))
            metadata[key] = entry.at(key);
    }
    const OrderedJson &extra = memberOrNull(entry, "metadata");
    if (!extra.is_null()) {
        requireObject(extra, QStringLiteral("metadata"));
        // Merged last, so a key in the entry's own metadata, such as "apiVoiceId", replaces the
        // value derived above.
        for (const auto &[key, value] : extra.items())
            metadata[key] = value;
    }

    QString preview;
    if (!onDevice) {
        preview = stringOf(entry, "preview").value_or(QString());
        // An address given in the entry wins; one is built only when it is absent or empty.
        if (preview.isEmpty())
            preview = buildApiPreviewUrl(providerId, voiceId, entry).value_or(QString());
    }
    voice->name = stringOf(entry, "name").value_or(voiceId);
    voice->model = stringOf(entry, "model");
    // On-device voices need a download even though no downloadUrl is set for them; other voices
    // need one only if the entry names an archive.
    voice->requiresDownload = onDevice || !download.isEmpty();
    if (!download.isEmpty())
        voice->downloadUrl = download;
    if (!preview.isEmpty())
        voice->previewUrl = preview;
    voice->metadata = metadata;
    return voice;
}

// Hyphens become underscores first, so one search finds the cut: "pt-BR" becomes "pt_br", then
// "pt". The check comes after the cut, so "_US" (nothing before the cut) and "unknown-x" give none
// too.
std::optional<QString> TTSVoiceManager::normalizeLanguageSegment(const QString &code)
{
    QString text = code;
    text.replace(QLatin1Char('-'), QLatin1Char('_'));
    text = text.toLower();
    const qsizetype cut = text.indexOf(QLatin1Char('_'));
    if (cut >= 0)
        text.truncate(cut);
    if (text.isEmpty() || text == QLatin1String("unknown"))
        return std::nullopt;
    return text;
}

// Composes base, provider, model, language and voice into a path. For openai with model "tts-1",
// code "en-US" and key "alloy" it ends in "/voices/openai/tts-1/en/alloy/preview.mp3". Without a
// model or a usable language there is no address, as the path would lack a segment.
std::optional<QString> TTSVoiceManager::buildApiPreviewUrl(const QString &providerId, const QString &voiceId,
                                                           const OrderedJson &entry) const
{
    if (providerId != QLatin1String("openai") && providerId != QLatin1String("deepinfra"))
        return std::nullopt;
    const auto model = stringOf(entry, "model");
    if (!model || model->isEmpty())
        return std::nullopt;
    std::optional<QString> segment;
    const OrderedJson &language = memberOrNull(entry, "language");
    if (language.is_object()) {
        // The first value that normalises wins, so a code of "unknown" falls through to the
        // family. The supportedLanguages list is tried only if both fail: ["unknown", "de-DE"]
        // gives "de".
        for (const char *key : {"code", "family"}) {
            if (const auto value = stringOf(language, key); value && !segment)
                segment = normalizeLanguageSegment(*value);
        }
    }
    const OrderedJson &languages = memberOrNull(entry, "supportedLanguages");
    if (!segment && languages.is_array()) {
        for (const OrderedJson &value : languages) {
            if (value.is_string() && !segment)
                segment = normalizeLanguageSegment(json::toQ(value.get<std::string>()));
        }
    }
    if (!segment)
        return std::nullopt;
    QString voiceSegment = voiceId;
    if (providerId == QLatin1String("openai"))
        voiceSegment = stringOf(entry, "key").value_or(voiceId);
    return m_assetsBaseUrl + QStringLiteral("/voices/") + providerId + QLatin1Char('/') + *model + QLatin1Char('/')
        + *segment + QLatin1Char('/') + voiceSegment + QStringLiteral("/preview.mp3");
}

// The pointer leads into m_providers and is null for a provider that did not load.
const TTSProviderVoices *TTSVoiceManager::getProviderVoices(const QString &provider) const
{
    return m_providers.find(provider);
}

TTSVoiceRef TTSVoiceManager::findVoiceInProvider(const QString &provider, const QString &voiceId) const
{
    const TTSProviderVoices *voices = m_providers.find(provider);
    if (!voices)
        return nullptr;
    for (const TTSVoiceRef &voice : voices->voices) {
        if (voice->id == voiceId)
            return voice;
    }
    return nullptr;
}

TTSVoiceRef TTSVoiceManager::findVoiceById(const QString &voiceId) const
{
    for (const auto &[key, voices] : m_providers) {
        for (const TTSVoiceRef &voice : voices.voices) {
            if (voice->id == voiceId)
                return voice;
        }
    }
    return nullptr;
}

// Sets the flag on every on-device voice, so the caller must pass the full list of installed ids:
// a voice left out is marked as not installed. Ids that match no voice change nothing, yet they
// count in the log line.
void TTSVoiceManager::syncInstalledVoices(const QStringList &installedIds)
{
    const TTSProviderVoices *voices = m_providers.find(kOnDevice);
    if (!voices)
        return;
    for (const TTSVoiceRef &voice : voices->voices)
        voice->isInstalled = installedIds.contains(voice->id);
    logLine(QStringLiteral("[TTSVoiceManager] Synced piper: %1 installed voices").arg(installedIds.size()));
}

QStringList TTSVoiceManager::providerKeys() const
{
    QStringList keys;
    for (const auto &[key, voices] : m_providers)
        keys.append(key);
    return keys;
}

} // namespace zolvi
