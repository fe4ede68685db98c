/*
 * Gives speech-to-text engines their common ground: names looked up by engine kind, a default
 * availability rule, and the handling of an API key taken from a provider's settings. Key and
 * address reads go through one config cache per engine, and the probes build on the key read. The
 * wording of the probe lines matters, because the default availability rule decides by searching
 * that text. The diagnostic report strings these parts together and keeps what it has gathered
 * when a later step fails.
 */
#include "services/speech/stt_service.h"

#include "services/speech/stt_engine_support.h"
#include "storage/provider_settings_repository.h"
#include "utils/log.h"
#include "utils/exceptions.h"

#include <array>

namespace zolvi {

QString sttServiceTypeName(STTServiceType type)
{
    // Indexed by the enum's value, so a new kind needs its entry at the same position here and in
    // the display names. An initialiser list shorter than the count still compiles and leaves null
    // pointers at the end, while at() throws for an index past the count.
    static const std::array<const char *, kSTTServiceTypeCount> names{
        "whisper", "osNative", "openai", "openrouter", "mistral", "deepinfra", "edenai", "assemblyai", "vovovuz"};
    return QString::fromLatin1(names.at(static_cast<size_t>(type)));
}

QString sttServiceDisplayName(STTServiceType type)
{
    static const std::array<const char *, kSTTServiceTypeCount> names{
        "Whisper", "System", "OpenAI", "OpenRouter", "Mistral", "DeepInfra", "Eden AI", "AssemblyAI", "Zolvi AI"};
    return QString::fromLatin1(names.at(static_cast<size_t>(type)));
}

bool AbstractSTTService::probeLineSaysAvailable(const QString &line)
{
    const QString lowered = line.toLower();
    // Matches anywhere in the line: "OpenRouter API: No API key configured" holds "no api key" and
    // gives false, while "OpenRouter API: Available (API key configured)" holds none of the words
    // and gives true.
    for (const char *word : {"not configured", "not available", "not initialized", "failed", "error", "no api key"}) {
        if (lowered.contains(QLatin1String(word)))
            return false;
    }
    return true;
}

QCoro::Task<bool> AbstractSTTService::isAvailable()
{
    try {
        const QString line = co_await probeAvailability();
        co_return probeLineSaysAvailable(line);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> AbstractSTTService::preloadModel([[maybe_unused]] std::optional<QString> modelId)
{
    co_return true;
}

ProviderBackedSTTService::ProviderBackedSTTService(std::shared_ptr<ProviderSettingsRepository> repository,
                                                   QString providerKey)
    : m_config(std::move(repository), std::move(providerKey))
{
}

QCoro::Task<std::optional<QString>> ProviderBackedSTTService::getApiKey()
{
    // Keeps the engine, and with it m_config, alive while the read is suspended. It requires that
    // a shared pointer already owns the engine; otherwise shared_from_this throws.
    auto self = shared_from_this();
    co_return co_await m_config.apiKey();
}

QCoro::Task<QString> ProviderBackedSTTService::getBaseUrl(QString defaultBaseUrl)
{
    auto self = shared_from_this();
    co_return co_await m_config.baseUrl(std::move(defaultBaseUrl));
}

QCoro::Task<QString> ProviderBackedSTTService::probeApiKey(QString label)
{
    try {
        const std::optional<QString> key = co_await getApiKey();
        if (key && !key->isEmpty())
            co_return label + QStringLiteral(": Available (API key configured)");
        co_return label + QStringLiteral(": No API key configured");
    } catch (const std::exception &error) {
        co_return label + QStringLiteral(": Error - ") + errorText(error);
    }
}

QCoro::Task<bool> ProviderBackedSTTService::hasApiKey()
{
    try {
        const std::optional<QString> key = co_await getApiKey();
        co_return key && !key->isEmpty();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> ProviderBackedSTTService::keyForTranscription(QString tag, QString audioPath,
                                                                                 QString missingFileSuffix)
{
    // The file is checked before the key, so a missing recording is what gets logged even when no
    // key is set either.
    auto self = shared_from_this();
    // Awaited outside the condition: GCC 12 destroys the argument's copy twice inside one.
    const bool exists = co_await stt::fileExists(audioPath);
    if (!exists) {
        logLine(tag + QStringLiteral(" Audio file not found") + missingFileSuffix);
        co_return std::nullopt;
    }
    const std::optional<QString> key = co_await getApiKey();
    if (!key || key->isEmpty()) {
        logLine(tag + QStringLiteral(" No API key configured"));
        co_return std::nullopt;
    }
    co_return key;
}

QCoro::Task<QString> ProviderBackedSTTService::diagnosticReport(QStringList head, QString audioPath)
{
    auto self = shared_from_this();
    QStringList lines = head;
    lines.append(QString());
    try {
        // The append runs after the await has finished, so a failed key read leaves no
        // half-written line. If the setting lines fail instead, the report keeps the head and the
        // key line and then ends with the error lines.
        lines.append(QStringLiteral("API Key: ") + stt::apiKeyState(co_await getApiKey()));
        lines += co_await diagnosticSettingLines();
        lines.append(QString());
        lines.append(QStringLiteral("Audio File: ") + audioPath);
        lines += co_await stt::fileLines(audioPath);
        lines.append(QString());
        lines.append(QStringLiteral("Status: ") + co_await probeAvailability());
    } catch (const std::exception &error) {
        lines += stt::diagnosticErrorLines(error);
    }
    co_return lines.join(QLatin1Char('\n'));
}

} // namespace zolvi
