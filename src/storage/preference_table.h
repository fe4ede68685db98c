#pragma once

// Every setting the application keeps, declared once: its key, its value while nothing usable
// is stored, and what its stored form means. Start-up seeds the registry from these entries,
// the settings screen loads and writes through them, the notifiers and services read their keys
// here. A new setting is one line below.
//
// Names here are stored in users' files: never rename one.

#include "config/environment_config.h"
#include "models/edit_mode.h"
#include "models/reasoning_effort.h"
#include "utils/json_utils.h"
#include "utils/ordered_map.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

namespace zolvi::pref {

// How a default is written in the table: text as a literal, a list as nothing (empty).
template<typename T>
struct Literal {
    using Type = T;
    static constexpr T value(T v) { return v; }
};
template<>
struct Literal<QString> {
    using Type = const char *;
    static QString value(const char *v) { return QString::fromUtf8(v); }
};
template<>
struct Literal<QStringList> {
    using Type = std::nullptr_t;
    static QStringList value(std::nullptr_t) { return {}; }
};

// Which folders of the folder tree are open: node key -> open, in the order the keys came.
using ExpansionFlags = OrderedMap<QString, bool>;
template<>
struct Literal<ExpansionFlags> {
    using Type = std::nullptr_t;
    static ExpansionFlags value(std::nullptr_t) { return {}; }
};

// One setting: its key, its default and its decoding. `Stored` is the stored form: text in
// the settings file, a JSON value in the database's settings table.
template<typename T, typename Stored>
struct Setting {
    using Value = T;

    const char *name;
    typename Literal<T>::Type initial;
    // The value a stored form stands for; none when it says nothing, so that whatever is
    // current (at first the default) stays.
    std::optional<T> (*decodeStored)(const Stored &stored, const T &fallback);
    Stored (*encodeValue)(const T &value);

    QString key() const { return QString::fromLatin1(name); }
    constexpr T fallback() const { return Literal<T>::value(initial); }
    // None while nothing is stored.
    std::optional<T> decode(const std::optional<Stored> &stored) const
    {
        if (!stored)
            return std::nullopt;
        return decodeStored(*stored, fallback());
    }
    // What is stored, or the default when that says nothing.
    T valueOf(const std::optional<Stored> &stored) const { return decode(stored).value_or(fallback()); }
    Stored encode(const T &value) const { return encodeValue(value); }
};

// A key of the settings file (<data directory>/settings/app_preferences.json).
template<typename T>
using Preference = Setting<T, QString>;
// A key of the database's settings table, stored as a JSON object marked {"type": "_internal"}.
template<typename T>
using DatabaseSetting = Setting<T, OrderedJson>;

namespace codec {
// On exactly when the lower-cased text is "true".
std::optional<bool> flag(const QString &text, const bool &);
// On for "true" in any case or "1", off for anything else.
std::optional<bool> onUnlessTurnedOff(const QString &text, const bool &);
QString flagText(const bool &on);
// Non-empty text; empty text says nothing.
std::optional<QString> text(const QString &text, const QString &);
// Trimmed text; blank text says nothing.
std::optional<QString> trimmed(const QString &text, const QString &);
// The text as stored, empty or not; its reader makes sense of it.
std::optional<QString> verbatim(const QString &text, const QString &);
QString sameText(const QString &text);
// A finite decimal after trimming; other text reads as the default.
std::optional<double> number(const QString &text, const double &fallback);
// "2.0", "-3.0", "2.5": the number as the settings file has always held it.
QString decimalText(const double &value);
// A mode by its exact name; empty or other text reads as the default.
std::optional<EditMode> editMode(const QString &text, const EditMode &fallback);
QString editModeText(const EditMode &mode);
// An effort by its exact name; empty text says nothing, other text reads as the default.
std::optional<ReasoningEffort> effort(const QString &text, const ReasoningEffort &fallback);
QString effortText(const ReasoningEffort &effort);

// {"value": <flag>, "type": "_internal"}; an older bare value also counts: a boolean, an
// integer (non-zero is on) or the text "true"/"false" in any case.
std::optional<bool> internalFlag(const OrderedJson &stored, const bool &);
OrderedJson internalFlagValue(const bool &on);
// {"value": 0..3, "type": "_internal"}.
std::optional<int> tabIndex(const OrderedJson &stored, const int &);
OrderedJson internalIntValue(const int &value);
// {"favorites": [ids...], "type": "_internal"}, each id once, in order.
std::optional<QStringList> idSet(const OrderedJson &stored, const QStringList &);
OrderedJson idSetValue(const QStringList &ids);
// {"value": "<JSON text of an object of key -> flag>", "type": "_internal"}: "/" always open, any
// other key open when its member is true or the text "true". Says nothing unless "value" is a
// non-empty text holding a JSON object. Written with "/" open.
std::optional<ExpansionFlags> expansionFlags(const OrderedJson &stored, const ExpansionFlags &);
OrderedJson expansionFlagsValue(const ExpansionFlags &flags);
} // namespace codec

constexpr Preference<bool> flag(const char *name, bool fallback = false)
{
    return {name, fallback, &codec::flag, &codec::flagText};
}
// A switch that stays on until the user turns it off.
constexpr Preference<bool> onUnlessTurnedOff(const char *name)
{
    return {name, true, &codec::onUnlessTurnedOff, &codec::flagText};
}
constexpr Preference<QString> text(const char *name, const char *fallback = "")
{
    return {name, fallback, &codec::text, &codec::sameText};
}
constexpr Preference<QString> trimmedText(const char *name, const char *fallback)
{
    return {name, fallback, &codec::trimmed, &codec::sameText};
}
constexpr Preference<QString> verbatim(const char *name, const char *fallback = "")
{
    return {name, fallback, &codec::verbatim, &codec::sameText};
}
constexpr Preference<double> number(const char *name, double fallback)
{
    return {name, fallback, &codec::number, &codec::decimalText};
}
constexpr Preference<EditMode> editMode(const char *name, EditMode fallback)
{
    return {name, fallback, &codec::editMode, &codec::editModeText};
}
constexpr Preference<ReasoningEffort> effort(const char *name, ReasoningEffort fallback)
{
    return {name, fallback, &codec::effort, &codec::effortText};
}

// ---- The settings file --------------------------------------------------------------------------

// Language and direction.
inline constexpr auto appLocale = text("app_locale", "system");
inline constexpr auto useRtl = flag("use_rtl");
// "system" stands for the platform's language.
inline constexpr auto alternateLanguage = text("alternate_language", "en");
inline constexpr auto enableAlternateLanguage = flag("enable_alternate_language");
inline constexpr auto enableAlternateInterface = flag("enable_alternate_interface");

// Appearance.
inline constexpr auto appTheme = text("app_theme", "light-blue");
inline constexpr auto enableAnimations = flag("enable_animations", !EnvironmentConfig::disableAnimations());
inline constexpr auto fontSizeAdjustment = number("font_size_adjustment", 0.0);
inline constexpr auto usePopupMenus = flag("use_popup_menus");
inline constexpr auto showModelNames = flag("show_model_names", true);
inline constexpr auto showUsageStats = flag("show_usage_stats", true);
inline constexpr auto disableCreditsDisplay = flag("disable_credits_display");

// Interaction.
inline constexpr auto editModeConversations = editMode("edit_mode_conversations", EditMode::doubleTap);
inline constexpr auto editModeNotes = editMode("edit_mode_notes", EditMode::singleTap);

// Models and the chat.
inline constexpr auto selectedEndpointId = text("selected_endpoint_id");
// A JSON list of endpoint ids; a user's own list is under "<key>:<scope>".
inline constexpr auto favoriteModels = verbatim("favorite_models");
inline constexpr auto reasoningEffort = effort("reasoning_effort", ReasoningEffort::none);
inline constexpr auto outputLengthPresetId = trimmedText("output_length_preset_id", "medium");
inline constexpr auto webSearchEnabled = flag("web_search_enabled");
inline constexpr auto allowLocationUsage = onUnlessTurnedOff("allow_location_usage");
inline constexpr auto includeDateTimeInPrompt = onUnlessTurnedOff("include_datetime_in_prompt");
inline constexpr auto chatPromptPresetId = verbatim("chat_prompt_preset_id");
inline constexpr auto voicePromptPresetId = verbatim("voice_prompt_preset_id");
// JSON lists of the user's own presets.
inline constexpr auto chatCustomPrompts = verbatim("chat_custom_prompts");
inline constexpr auto voiceCustomPrompts = verbatim("voice_custom_prompts");

// Voice.
inline constexpr auto ttsServiceType = verbatim("tts_service_type", "system");
inline constexpr auto ttsServiceTypeLowData = verbatim("tts_service_type_low_data", "system");
inline constexpr auto voiceTestingMode = flag("voice_testing_mode");
inline constexpr auto voiceVadDiagnostic = flag("voice_vad_diagnostic");
inline constexpr auto voiceDisplayStatus = flag("voice_display_status");
inline constexpr auto ttsRate = verbatim("tts_rate");
inline constexpr auto ttsVolume = verbatim("tts_volume");
inline constexpr auto ttsVoice = verbatim("tts_voice");
inline constexpr auto sttDefaultProvider = verbatim("stt_default_provider");
inline constexpr auto sttLowDataProvider = verbatim("stt_lowdata_provider");
inline constexpr auto voiceWhisperModel = verbatim("voice_whisper_model");
// The voice-activity settings, as decimal texts.
inline constexpr auto vadPositiveThreshold = verbatim("vad_positive_threshold");
inline constexpr auto vadNegativeThreshold = verbatim("vad_negative_threshold");
inline constexpr auto vadMinSpeechFrames = verbatim("vad_min_speech_frames");
inline constexpr auto vadNoiseFloorBoost = verbatim("vad_noise_floor_boost");
inline constexpr auto voiceVadSilenceTimeoutMs = verbatim("voice_vad_silence_timeout_ms");
inline constexpr auto voiceAutoloop = flag("voice_autoloop", true);
inline constexpr auto voiceProgressiveTts = flag("voice_progressive_tts", true);
inline constexpr auto voiceDebugParagraphMode = flag("voice_debug_paragraph_mode");
inline constexpr auto voiceTranscriptEnabled = flag("voice_transcript_enabled");
inline constexpr auto voiceMinimized = flag("voice_minimized");

// Features and developer switches.
inline constexpr auto enableCloud = flag("enable_cloud");
inline constexpr auto enableZolviCloud = flag("enable_zolvi_cloud");
inline constexpr auto enableOpenClaw = flag("enable_openclaw");
inline constexpr auto chatMarkdownDebugMode = flag("chat_markdown_debug_mode");
inline constexpr auto chatShowInternalMessagesDebugMode = flag("chat_show_internal_messages_debug_mode");

// Kept by services in forms of their own.
inline constexpr auto updateChannel = verbatim("update_channel_preference");
inline constexpr auto versionPolicyCache = verbatim("version_policy_cache");
inline constexpr auto modelAssetLastSyncTime = verbatim("model_asset_last_sync_time");
inline constexpr auto localLlmDownloadedModels = verbatim("local_llm_downloaded_models");
inline constexpr auto localLlmCustomModels = verbatim("local_llm_custom_models");
// Usage reporting's lifecycle flags (once kept in the keychain).
inline constexpr auto lastAppVersion = verbatim("last_app_version");
inline constexpr auto installReported = verbatim("install_reported");

// ---- The database's settings table ---------------------------------------------------------------

inline constexpr DatabaseSetting<bool> showNavigationLabels{"show_navigation_labels", true, &codec::internalFlag,
                                                            &codec::internalFlagValue};
// The drawer's last tab: 0 recent, 1 favourites, 2 search, 3 folders.
inline constexpr DatabaseSetting<int> lastConversationTabIndex{"last_conversation_tab_index", 0, &codec::tabIndex,
                                                               &codec::internalIntValue};
inline constexpr DatabaseSetting<QStringList> favoriteConversations{"favorite_conversations", nullptr, &codec::idSet,
                                                                    &codec::idSetValue};
// The folder tree's open folders, one row per workspace: the key is this prefix followed by the
// workspace's id ("global" without one).
inline constexpr DatabaseSetting<ExpansionFlags> folderExpansionState{"expansion_state:", nullptr,
                                                                      &codec::expansionFlags,
                                                                      &codec::expansionFlagsValue};

} // namespace zolvi::pref
