/*
 * Turns voice records and provider voice lists into JSON and log text, and looks up single text
 * members of their free-form metadata. A list's JSON is made by calling each voice's own
 * conversion, so it shows the shared records as they are at that moment, including whether a voice
 * is installed. Nothing here changes a record.
 */
#include "models/tts_voice_metadata.h"

namespace zolvi {

namespace {

// An unset value leaves its key out instead of writing a JSON null; a set but empty text is still
// written.
void putOptional(OrderedJson &out, const char *key, const std::optional<QString> &value)
{
    if (value)
        out[key] = json::toStd(*value);
}

QString orNull(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

} // namespace

std::optional<QString> TTSVoiceMetadata::metadataText(std::string_view key) const
{
    if (!metadata)
        return std::nullopt;
    // Searching a JSON value that is not an object finds nothing, so odd metadata ends as "no
    // value".
    const auto found = metadata->find(key);
    // The type test must come before get_ref, which throws on a value that is not a string.
    if (found == metadata->end() || !found->is_string() || found->get_ref<const std::string &>().empty())
        return std::nullopt;
    return json::toQ(found->get<std::string>());
}

OrderedJson TTSVoiceMetadata::toJson() const
{
    OrderedJson out = OrderedJson::object();
    out["id"] = json::toStd(id);
    out["name"] = json::toStd(name);
    out["language"] = json::toStd(language);
    out["languageDisplay"] = json::toStd(languageDisplay);
    putOptional(out, "model", model);
    putOptional(out, "previewUrl", previewUrl);
    putOptional(out, "description", description);
    out["requiresDownload"] = requiresDownload;
    putOptional(out, "downloadUrl", downloadUrl);
    out["isInstalled"] = isInstalled;
    if (metadata)
        out["metadata"] = *metadata;
    return out;
}

QString TTSVoiceMetadata::toString() const
{
    return QStringLiteral("TTSVoiceMetadata(id: %1, name: %2, language: %3, model: %4, speaker: %5)")
        .arg(id, name, language, orNull(model), orNull(speaker));
}

QString TTSProviderVoices::metadataKey(std::string_view key, const QString &fallback) const
{
    if (!metadata)
        return fallback;
    // Unlike metadataText, an empty string counts as an answer here and does not give way to the
    // fallback.
    const auto found = metadata->find(key);
    if (found == metadata->end() || !found->is_string())
        return fallback;
    return json::toQ(found->get<std::string>());
}

OrderedJson TTSProviderVoices::toJson() const
{
    OrderedJson out = OrderedJson::object();
    out["provider"] = json::toStd(provider);
    out["providerName"] = json::toStd(providerName);
    out["hasVoiceDownloads"] = hasVoiceDownloads;
    OrderedJson list = OrderedJson::array();
    // The pointers are followed without a test, so the list must hold no null entry.
    for (const TTSVoiceRef &voice : voices)
        list.push_back(voice->toJson());
    out["voices"] = list;
    if (metadata)
        out["metadata"] = *metadata;
    return out;
}

} // namespace zolvi
