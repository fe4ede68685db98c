/*
 * Builds the system messages and the output token limit that accompany a chat or voice request.
 * build() first settles the language, the assistant prompt and the limit, then appends the
 * messages in a fixed order: time, location, assistant prompt, output length, answer language.
 * Reading preferences, the limit and the location each have their own catch, so a failure is
 * logged and costs only that part or gives its default. The coroutines are static and take their
 * dependencies by value, so a running one does not refer to the service object.
 */
#include "services/chat/chat_request_context_service.h"

#include "i18n/app_localizations.h"
#include "models/chat_prompt_preset.h"
#include "services/cloud/usage_tracking_service.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "i18n/locale_utils.h"
#include "utils/log.h"

#include <cstdlib>

namespace zolvi {

namespace {

const QString kPrefix = QStringLiteral("[ChatRequestContextService] ");
const QString kSystem = QStringLiteral("system");

// The user's preset in its stored JSON form (ChatPromptPreset's rules; TypeError otherwise).
PromptPresetChoice presetFromJson(const OrderedJson &object)
{
    const ChatPromptPreset preset = ChatPromptPreset::fromJson(object);
    return {preset.id, preset.prompt, preset.isDefault};
}

// The first preset marked as default wins, then the first of the list; null for an empty list. The
// pointer leads into the given list, which must outlive it.
const PromptPresetChoice *defaultPreset(const QList<PromptPresetChoice> &builtIns)
{
    for (const PromptPresetChoice &preset : builtIns) {
        if (preset.isDefault)
            return &preset;
    }
    return builtIns.isEmpty() ? nullptr : &builtIns.first();
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

ChatRequestContextService::ChatRequestContextService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    // build() calls the clock without testing it, and calling an empty std::function throws.
    if (!m_deps.clock)
        m_deps.clock = [] { return QDateTime::currentDateTime(); };
}

QList<PromptPresetChoice> ChatRequestContextService::decodeCustomPromptPresets(const std::optional<QString> &text)
{
    if (!text || text->trimmed().isEmpty())
        return {};
    // The try surrounds the whole loop: elements that are not objects are skipped, but one object
    // that ChatPromptPreset refuses drops the entire list, including presets already read.
    try {
        const OrderedJson decoded = json::parse(*text);
        if (!decoded.is_array())
            return {};
        QList<PromptPresetChoice> presets;
        for (const OrderedJson &element : decoded) {
            if (element.is_object())
                presets.append(presetFromJson(element));
        }
        return presets;
    } catch (const std::exception &e) {
        logLine(kPrefix + QStringLiteral("Failed to decode custom prompt presets: ") + errorText(e));
    }
    return {};
}

QCoro::Task<QString> ChatRequestContextService::_resolveConfiguredAssistantPrompt(Dependencies deps, bool voice)
{
    // This reference and the fallback pointer stay valid across the awaits below because deps is a
    // copy kept in the coroutine's frame.
    const QList<PromptPresetChoice> &builtIns = voice ? deps.voicePresets : deps.chatPresets;
    const PromptPresetChoice *fallback = defaultPreset(builtIns);
    const QString fallbackPrompt = fallback ? fallback->prompt.trimmed() : QString();
    try {
        auto preferences = deps.preferences;
        const std::optional<QString> selected =
            co_await preferences->read((voice ? pref::voicePromptPresetId : pref::chatPromptPresetId).key());
        const std::optional<QString> customText =
            co_await preferences->read((voice ? pref::voiceCustomPrompts : pref::chatCustomPrompts).key());
        // Built-ins first, so a user's preset that reuses a built-in id never wins.
        QList<PromptPresetChoice> candidates = builtIns;
        candidates.append(decodeCustomPromptPresets(customText));
        // The id is compared exactly, without trimming. An id that matches no preset, such as one
        // whose preset was removed, ends at the fallback prompt.
        if (selected && !selected->trimmed().isEmpty()) {
            for (const PromptPresetChoice &candidate : candidates) {
                if (candidate.id == *selected)
                    co_return candidate.prompt.trimmed();
            }
        }
    } catch (const std::exception &e) {
        logLine(kPrefix + QStringLiteral("Failed to load configured assistant prompt: ") + errorText(e));
    }
    co_return fallbackPrompt;
}

// Two defaults apply here: a value that was read, even an absent one, is judged by the
// preference's own valueOf(), while a failed read counts as true.
QCoro::Task<bool> ChatRequestContextService::_shouldIncludeDateTimeInPrompt(std::shared_ptr<KeyValueStorage> preferences)
{
    try {
        const std::optional<QString> value = co_await preferences->read(pref::includeDateTimeInPrompt.key());
        co_return pref::includeDateTimeInPrompt.valueOf(value);
    } catch (const std::exception &e) {
        logLine(kPrefix + QStringLiteral("Failed to load datetime prompt preference: ") + errorText(e));
    }
    co_return true;
}

// When the lookup throws, the tag itself stands in for the name, so "xx" gives "XX" and the
// language instruction can still be written.
QString ChatRequestContextService::resolveLanguageName(const QString &tag)
{
    try {
        return i18n::lookupAppLocalizations(resolveSupportedLocaleTag(tag)).llmLanguageName();
    } catch (const std::exception &) {
        return tag.toUpper();
    }
}

// Writes an ISO-like local time with its offset and, if known, the zone's short name, as in
// "T09:07:02+05:30 (IST)" after the date.
QString ChatRequestContextService::formatLocalTimeWithTimezone(const QDateTime &time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6")
                       .arg(date.year(), 4, 10, QLatin1Char('0'))
                       .arg(twoDigits(date.month()), twoDigits(date.day()), twoDigits(clock.hour()),
                            twoDigits(clock.minute()), twoDigits(clock.second()));
    const int offsetSeconds = time.offsetFromUtc();
    // The sign is written separately, so the parts are taken from the absolute value. An offset of
    // -12600 seconds is 210 minutes, which gives "-03:30"; dividing the negative number would put
    // a sign into both parts.
    const int offsetMinutes = std::abs(offsetSeconds) / 60;
    text += (offsetSeconds >= 0 ? QLatin1Char('+') : QLatin1Char('-')) + twoDigits(offsetMinutes / 60)
        + QLatin1Char(':') + twoDigits(offsetMinutes % 60);
    const QString zone = time.timeZoneAbbreviation().trimmed();
    // The abbreviation can be empty, and then no empty brackets are added.
    if (!zone.isEmpty())
        text += QStringLiteral(" (") + zone + QLatin1Char(')');
    return text;
}

QCoro::Task<ChatRequestContext> ChatRequestContextService::buildRequestContext(bool voice, bool includeDateTime,
                                                                               bool includeLocation) const
{
    // The dependencies are copied into the coroutine here, so the returned task may outlive this
    // service.
    return build(m_deps, voice, includeDateTime, includeLocation);
}

QCoro::Task<ChatRequestContext> ChatRequestContextService::build(Dependencies deps, bool voice, bool includeDateTime,
                                                                 bool includeLocation)
{
    const QString languageTag = deps.communicationLanguage ? deps.communicationLanguage() : QStringLiteral("en");
    const QString assistantPrompt = co_await _resolveConfiguredAssistantPrompt(deps, voice);
    const QString languageName = resolveLanguageName(languageTag);

    std::optional<int> maxTokens;
    QString outputLengthInstruction;
    try {
        // A missing function is thrown into the same catch as a failing one: both are logged, and
        // the request goes on without a limit.
        if (!deps.maxOutputTokens)
            throw StateError(QStringLiteral("No output-length configuration"));
        const int limit = co_await deps.maxOutputTokens();
        // Set only after the await has succeeded, so the limit and its instruction are both
        // present or both missing. A limit of 500 gives "Keep your response under 500 tokens."
        maxTokens = limit;
        outputLengthInstruction = QStringLiteral("Keep your response under %1 tokens.").arg(limit);
    } catch (const std::exception &e) {
        logLine(kPrefix + QStringLiteral("Output-length presets unavailable: ") + errorText(e));
    }

    ChatRequestContext context;
    context.maxTokens = maxTokens;
    // The caller and the user's preference must both agree; the preference is not read when the
    // caller says no. The clock is read after that wait, not before it.
    if (includeDateTime && co_await _shouldIncludeDateTimeInPrompt(deps.preferences)) {
        context.messages.append(
            {kSystem, QStringLiteral("Current local time: ") + formatLocalTimeWithTimezone(deps.clock())});
    }
    // Without a tracking service, or with a blank place, the message is left out, as it is after a
    // failure.
    if (includeLocation && deps.usageTracking) {
        try {
            auto tracking = deps.usageTracking;
            const std::optional<QString> place = co_await tracking->getLocationDescription();
            if (place && !place->trimmed().isEmpty())
                context.messages.append({kSystem, QStringLiteral("User's approximate location: ") + place->trimmed()});
        } catch (const std::exception &e) {
            logLine(kPrefix + QStringLiteral("Failed to resolve location description: ") + errorText(e));
        }
    }
    // Empty when the chosen or default prompt is blank, or when there is no preset to fall back
    // on.
    if (!assistantPrompt.isEmpty())
        context.messages.append({kSystem, assistantPrompt});
    if (!outputLengthInstruction.isEmpty())
        context.messages.append({kSystem, outputLengthInstruction});
    // Added without a condition, so the context holds at least this message, and it is the last
    // one.
    context.messages.append({kSystem, QStringLiteral("Please respond in ") + languageName + QLatin1Char('.')});
    co_return context;
}

} // namespace zolvi
