/*
 * Derives the effort and preset chips purely from the inputs, keeping no state between calls.
 * generationOptionsLook gets the allowed efforts, brings the stored effort within them and marks
 * each chip from both; preset chips are added only once the presets are ready. An absent allowed
 * set means no limit, which differs from an empty set, where every chip is disabled.
 */
#include "screens/generation_options/generation_options_rules.h"

#include "i18n/locale_utils.h"
#include "services/chat/chat_request_options.h"

#include <QLocale>

#include <algorithm>

namespace zolvi {

namespace {

struct EffortLabel {
    ReasoningEffort effort;
    const char *key;
};
// The chips come out in this order, one for each row.
constexpr EffortLabel kEfforts[] = {
    {ReasoningEffort::none, "reasoningOff"},    {ReasoningEffort::minimal, "reasoningMin"},
    {ReasoningEffort::low, "reasoningLow"},     {ReasoningEffort::medium, "reasoningMed"},
    {ReasoningEffort::high, "reasoningHigh"},   {ReasoningEffort::xhigh, "reasoningMax"},
};

// What the selected model takes; none (no limit) without a catalogue or a selected endpoint.
std::optional<ReasoningEffortSet> allowedEfforts(const GenerationOptionsInputs &in)
{
    if (!in.catalogue || !in.selectedEndpointId || in.selectedEndpointId->trimmed().isEmpty())
        return std::nullopt;
    return _allowedReasoningEffortsForEndpoint(_findEndpointById(*in.catalogue, *in.selectedEndpointId));
}

} // namespace

GenerationOptionsLook generationOptionsLook(const GenerationOptionsInputs &in)
{
    GenerationOptionsLook look;
    const std::optional<ReasoningEffortSet> allowed = allowedEfforts(in);
    look.reasoningSupported = !allowed || std::any_of(allowed->cbegin(), allowed->cend(), [](ReasoningEffort e) {
        return e != ReasoningEffort::none;
    });
    const ReasoningEffort shown = allowed ? _coerceReasoningEffortForAllowed(in.storedEffort, *allowed) : in.storedEffort;
    for (const EffortLabel &e : kEfforts) {
        // With {none, low} allowed, those two chips are enabled and the rest are not. With {none}
        // alone reasoningSupported is false, so even the none chip is disabled.
        const bool enabled = look.reasoningSupported && (!allowed || allowed->count(e.effort) > 0);
        look.efforts.push_back({e.effort, QString::fromLatin1(e.key), e.effort == shown, enabled});
    }

    look.presetsStatus = in.presetsStatus;
    if (in.presetsStatus == PresetsStatus::ready) {
        const std::optional<OutputLengthPreset> stored = in.presets.presetById(in.storedPresetId);
        // A stored id that matches no preset falls back to the default preset's id, so the
        // comparison below still has something to select.
        const QString shownId = stored ? stored->id : in.presets.defaultPreset().id;
        for (const OutputLengthPreset &preset : in.presets.presets)
            look.presets.push_back({preset.id, localizedOutputLengthCountLabel(in.language, preset), preset.id == shownId});
    }
    return look;
}

QString formatWordCount(int count, const QString &language)
{
    // Qt's locale data is CLDR's: its own digits, separator and minimum grouping. The
    // underscore form names a script ("zh_Hant") the way QLocale reads it.
    return QLocale(localeName(resolveLanguageSetting(language))).toString(count);
}

QString localizedOutputLengthCountLabel(const QString &languageTag, const OutputLengthPreset &preset)
{
    try {
        // The setting is resolved once, so that the scaling and the digits follow the same locale
        // even for "system".
        const Locale &locale = resolveLanguageSetting(languageTag);
        return formatWordCount(preset.approxWordsForLanguage(localeToTag(locale)), localeToTag(locale));
    } catch (...) {
        return QString::number(preset.approxWords);
    }
}

} // namespace zolvi
