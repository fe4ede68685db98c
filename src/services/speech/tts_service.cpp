/*
 * Maps engine kinds to their stored keys, log names and display names through one constant table,
 * and supplies the default behaviour of the engine base class. The forward lookups index the table
 * by enum value, while the reverse one searches it by key. dispose() marks the engine as disposed
 * and then hands over to the subclass's disposeEngine().
 */
#include "services/speech/tts_service.h"

#include <array>

namespace zolvi {

namespace {

struct TypeRow {
    TTSServiceType type;
    const char *key;
    const char *name;
    const char *display;
};

constexpr std::array<TypeRow, kTTSServiceTypeCount> kRows{{
    {TTSServiceType::osNative, "system", "osNative", "System"},
    {TTSServiceType::piper, "piper", "piper", "Piper"},
    {TTSServiceType::openai, "openai", "openai", "OpenAI"},
    {TTSServiceType::openrouter, "openrouter", "openrouter", "OpenRouter"},
    {TTSServiceType::deepinfra, "deepinfra", "deepinfra", "DeepInfra"},
    {TTSServiceType::edenai, "edenai", "edenai", "Eden AI"},
    {TTSServiceType::vovovuz, "vovovuz", "vovovuz", "Zolvi AI"},
}};

const TypeRow &row(TTSServiceType type)
{
    // No search is done, so the rows must stand in enum order: openrouter, value 3, reads the
    // fourth row.
    return kRows[static_cast<std::size_t>(type)];
}

} // namespace

QString ttsServiceTypeKey(TTSServiceType type)
{
    return QString::fromLatin1(row(type).key);
}

QString ttsServiceTypeName(TTSServiceType type)
{
    return QString::fromLatin1(row(type).name);
}

QString ttsServiceDisplayName(TTSServiceType type)
{
    return QString::fromLatin1(row(type).display);
}

TTSServiceType ttsServiceTypeFromKey(const QString &key)
{
    QString current = key;
    if (current.endsWith(QLatin1String("API"))) {
        // "openaiAPI" becomes "openai"; an unlisted stem, as in "piperAPI", leaves the key whole,
        // and it ends as osNative.
        const QString stem = current.chopped(3);
        for (const char *legacy : {"openai", "openrouter", "deepinfra", "edenai", "vovovuz"}) {
            if (stem == QLatin1String(legacy))
                current = stem;
        }
    }
    // Must come before the loop, because the table still has an edenai row that would match.
    if (current == QLatin1String("edenai"))
        return TTSServiceType::osNative;
    for (const TypeRow &r : kRows) {
        if (current == QLatin1String(r.key))
            return r.type;
    }
    return TTSServiceType::osNative;
}

QCoro::Task<> AbstractTTSService::dispose()
{
    // Set before the await, so the factory already replaces this engine while disposeEngine() is
    // suspended.
    m_disposed = true;
    co_await disposeEngine();
}

QCoro::Task<bool> AbstractTTSService::preloadVoice(std::optional<QString>)
{
    co_return true;
}

QCoro::Task<bool> AbstractTTSService::playVoicePreview(QString voiceId, QString text)
{
    const std::optional<QString> voice = voiceId;
    co_return co_await speak(text, voice);
}

} // namespace zolvi
