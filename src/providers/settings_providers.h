#pragma once

// The user's interface and behaviour settings as registry entries. Plain state entries hold the
// value only: start-up seeds them from the settings file and the settings screen sets the entry
// and writes the key. Notifier entries load their key when first read and write it themselves.

#include "providers/global_setting_notifiers.h"
#include "providers/preference_notifiers.h"
#include "providers/registry.h"

#include <QString>

namespace zolvi {

// ---- Plain state entries (key in the settings file) ---------------------------------------------

extern const registry::StateProvider<QString> localeProvider;                      // "app_locale", "system"
extern const registry::StateProvider<QString> alternateLanguageProvider;           // "alternate_language", "en"
extern const registry::StateProvider<bool> enableAlternateLanguageProvider;        // "enable_alternate_language"
extern const registry::StateProvider<bool> enableAlternateInterfaceProvider;       // "enable_alternate_interface"
extern const registry::StateProvider<bool> useRtlProvider;                         // "use_rtl"
extern const registry::StateProvider<QString> appThemeIdProvider;                  // "app_theme", "light-blue"
extern const registry::StateProvider<bool> animationsEnabledProvider;              // "enable_animations"
extern const registry::StateProvider<double> fontSizeAdjustmentProvider;           // "font_size_adjustment", 0
extern const registry::StateProvider<bool> chatMarkdownDebugModeProvider;          // "chat_markdown_debug_mode"
extern const registry::StateProvider<bool> chatShowInternalMessagesDebugModeProvider; // "chat_show_internal_messages_debug_mode"
extern const registry::StateProvider<bool> showModelNamesProvider;                 // "show_model_names", true
extern const registry::StateProvider<bool> showUsageStatsProvider;                 // "show_usage_stats", true

// Process-wide switch that hides the credit and cost displays of the chat screen: start-up
// seeds it from "disable_credits_display" and the settings screen sets it.
bool creditsDisplayDisabled();
void setCreditsDisplayDisabled(bool disabled);

// ---- Notifier entries over the settings file -----------------------------------------------------

extern const registry::NotifierProvider<EditSettingsNotifier> editSettingsProvider;
extern const registry::NotifierProvider<ReasoningEffortNotifier> reasoningEffortProvider;
extern const registry::NotifierProvider<OutputLengthPresetSelectionNotifier> outputLengthPresetIdProvider;
extern const registry::NotifierProvider<WebSearchEnabledNotifier> webSearchEnabledProvider;
extern const registry::NotifierProvider<EnableCloudNotifier> enableCloudProvider;
extern const registry::NotifierProvider<EnableZolviCloudNotifier> enableZolviCloudProvider;
extern const registry::NotifierProvider<EnableOpenClawNotifier> enableOpenClawProvider;

// ---- Notifier entries over the SQLite global settings -------------------------------------------

extern const registry::NotifierProvider<ShowNavigationLabelsNotifier> showNavigationLabelsProvider;
extern const registry::NotifierProvider<LastConversationTabIndexNotifier> lastConversationTabIndexProvider;
extern const registry::NotifierProvider<FavoriteConversationsNotifier> favoriteConversationsProvider;

// ---- Derived entries ------------------------------------------------------------------------------

// The interface language setting: the alternate language while the alternate interface is on,
// else the app locale; may be "system".
extern const registry::Provider<QString> effectiveLocaleProvider;
// The language tag the assistant is asked to answer in: the alternate language while the
// alternate language is on, else the app locale, resolved to a supported locale ("system"
// follows the platform, English when it states none).
extern const registry::Provider<QString> communicationLanguageProvider;

} // namespace zolvi
