#pragma once

// The user's interface and behaviour settings as registry entries. Plain state entries hold the
// value only: start-up seeds them from the settings file and the settings screen sets the entry
// and writes the key. Notifier entries load their key when first read and write it themselves.

#include "providers/global_setting_notifiers.h"
#include "providers/preference_notifiers.h"
#include "providers/registry.h"

#include <QString>

namespace zolvi {

// ---- Plain state entries (each starts at its key's default in the preference table) ------------

extern const registry::StateProvider<QString> localeProvider;                      // pref::appLocale
extern const registry::StateProvider<QString> alternateLanguageProvider;           // pref::alternateLanguage
extern const registry::StateProvider<bool> enableAlternateLanguageProvider;        // pref::enableAlternateLanguage
extern const registry::StateProvider<bool> enableAlternateInterfaceProvider;       // pref::enableAlternateInterface
extern const registry::StateProvider<bool> useRtlProvider;                         // pref::useRtl
extern const registry::StateProvider<QString> appThemeIdProvider;                  // pref::appTheme
extern const registry::StateProvider<bool> animationsEnabledProvider;              // pref::enableAnimations
extern const registry::StateProvider<double> fontSizeAdjustmentProvider;           // pref::fontSizeAdjustment
extern const registry::StateProvider<bool> chatMarkdownDebugModeProvider;          // pref::chatMarkdownDebugMode
extern const registry::StateProvider<bool> chatShowInternalMessagesDebugModeProvider; // pref::chatShowInternalMessagesDebugMode
extern const registry::StateProvider<bool> showModelNamesProvider;                 // pref::showModelNames
extern const registry::StateProvider<bool> showUsageStatsProvider;                 // pref::showUsageStats

// Process-wide switch that hides the credit and cost displays of the chat screen: start-up
// seeds it from pref::disableCreditsDisplay and the settings screen sets it.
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
