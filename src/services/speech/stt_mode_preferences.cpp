/*
 * Keeps the speech-to-text choices for normal and low-data mode in a key-value store and turns
 * provider keys into engine kinds. Loading starts from defaults, lays the stored values over them
 * and passes both providers through the platform rule, so the caller gets a complete selection
 * even when the store fails. Storage errors are logged and go no further. Nothing is cached
 * between calls: the store is handed in each time and read afresh.
 */
#include "services/speech/stt_mode_preferences.h"

#include "services/speech/stt_service_factory.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {
const QString kDefaultKey = pref::sttDefaultProvider.key();
const QString kLowDataKey = pref::sttLowDataProvider.key();
const QString kLowDataModeKey = QStringLiteral("voice_low_data_mode");
const QString kOpenRouter = QStringLiteral("openrouter");
} // namespace

// Matches case-sensitively, unlike providerToServiceType, so "System" would come back unchanged.
// Keys other than the two tested here pass through as they are, unknown ones included.
QString SttModePreferences::normalizeProviderForPlatform(const QString &provider, bool whisperSupported)
{
    if (provider == QLatin1String("system"))
        return kOpenRouter;
    if (provider == QLatin1String("whisper") && !whisperSupported)
        return kOpenRouter;
    return provider;
}

QCoro::Task<SttModeSelection> SttModePreferences::load(std::shared_ptr<KeyValueStorage> storage)
{
    const bool supported = co_await STTServiceFactory::isWhisperSupportedOnCurrentPlatform();
    const QString lowDataDefault = supported ? QStringLiteral("whisper") : kOpenRouter;
    // These values are the answer when a read below throws, so they must already suit the
    // platform.
    SttModeSelection selection{kOpenRouter, lowDataDefault, false};
    try {
        // All three reads come before the first assignment: if one throws, the whole selection
        // stays at its defaults instead of mixing stored and default values.
        const std::optional<QString> defaultProvider = co_await storage->read(kDefaultKey);
        const std::optional<QString> lowDataProvider = co_await storage->read(kLowDataKey);
        const std::optional<QString> flag = co_await storage->read(kLowDataModeKey);
        // A missing flag means off. Case is ignored, so "TRUE" turns the mode on, while "1" leaves
        // it off.
        selection.lowDataMode = flag && flag->toLower() == QLatin1String("true");
        selection.defaultProvider = normalizeProviderForPlatform(defaultProvider.value_or(kOpenRouter), supported);
        selection.lowDataProvider = normalizeProviderForPlatform(lowDataProvider.value_or(lowDataDefault), supported);
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[SttModePreferences] Error reading STT mode settings: ") + errorText(error));
    }
    // Eden AI no longer transcribes: choices saved by older versions move to the defaults.
    if (selection.defaultProvider == QLatin1String("edenai"))
        selection.defaultProvider = normalizeProviderForPlatform(kOpenRouter, supported);
    // Goes back to the low-data default, not straight to OpenRouter: "edenai" becomes "whisper"
    // where Whisper is supported and "openrouter" elsewhere.
    if (selection.lowDataProvider == QLatin1String("edenai"))
        selection.lowDataProvider = normalizeProviderForPlatform(lowDataDefault, supported);
    co_return selection;
}

// Reads the flag alone, by the same rule as load(); a missing or unreadable flag counts as off.
// The storage pointer is taken by value so that the store outlives the suspended read.
QCoro::Task<bool> SttModePreferences::loadLowDataMode(std::shared_ptr<KeyValueStorage> storage)
{
    try {
        const std::optional<QString> flag = co_await storage->read(kLowDataModeKey);
        co_return flag && flag->toLower() == QLatin1String("true");
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[SttModePreferences] Error reading low data mode: ") + errorText(error));
        co_return false;
    }
}

QCoro::Task<bool> SttModePreferences::setLowDataMode(std::shared_ptr<KeyValueStorage> storage, bool enabled)
{
    try {
        // Both readers compare against the word "true", so the text written here has to stay in
        // step with them.
        co_await storage->write(kLowDataModeKey, enabled ? QStringLiteral("true") : QStringLiteral("false"));
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[SttModePreferences] Error writing low data mode: ") + errorText(error));
    }
    co_return enabled;
}

STTServiceType providerToServiceType(const QString &providerKey)
{
    static const QList<std::pair<QString, STTServiceType>> table{
        {QStringLiteral("system"), STTServiceType::osNative},     {QStringLiteral("whisper"), STTServiceType::whisper},
        {QStringLiteral("whisperkit"), STTServiceType::whisper},  {QStringLiteral("openai"), STTServiceType::openai},
        {QStringLiteral("openrouter"), STTServiceType::openrouter}, {QStringLiteral("mistral"), STTServiceType::mistral},
        {QStringLiteral("deepinfra"), STTServiceType::deepinfra}, {QStringLiteral("edenai"), STTServiceType::osNative},
        {QStringLiteral("assemblyai"), STTServiceType::assemblyai}, {QStringLiteral("vovovuz"), STTServiceType::vovovuz}};
    // Only the lookup copy is lowered, so new table keys must be written in lower case or they
    // would never match. "OpenAI" finds openai this way.
    const QString lowered = providerKey.toLower();
    for (const auto &[key, type] : table) {
        if (key == lowered)
            return type;
    }
    return STTServiceType::openrouter;
}

QCoro::Task<std::optional<MicrophonePermission>> requestMicrophonePermission(QString logTag)
{
    logLine(logTag + QStringLiteral(" Skipping microphone permission request on Linux: audio capture needs no prompt"));
    co_return std::nullopt;
}

QCoro::Task<std::optional<MicrophonePermission>> getMicrophonePermissionStatus()
{
    logLine(QStringLiteral("[SileroVadService] Skipping microphone permission status on Linux: audio capture needs no prompt"));
    co_return std::nullopt;
}

} // namespace zolvi
