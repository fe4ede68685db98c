/*
 * Defines the settings entries and the two language entries derived from them. The small templates
 * build most entries from a preference key: plain entries start at the key's default and then hold
 * what is set on them, while notifier entries fetch a store through the container when they are
 * built. The language entries watch plain ones, so a newly set value flows on to them. The objects
 * are constructed at namespace scope, but their builders run later, on first use.
 */
#include "providers/settings_providers.h"

#include "providers/store_providers.h"
#include "i18n/locale_utils.h"

#include <atomic>

namespace zolvi {

using namespace registry;

namespace {

// An entry that starts at the table's default of its key.
template<typename T, typename Stored>
StateProvider<T> setting(const char *name, const pref::Setting<T, Stored> &preference)
{
    // The default is copied when the entry object is created, so a rebuild after an invalidate
    // gives this default again and not the value last set.
    return StateProvider<T>(QString::fromLatin1(name), [fallback = preference.fallback()](Ref &) { return fallback; });
}

template<typename N, typename Store>
NotifierProvider<N> notifierOver(const char *name, const Store &store)
{
    // The store entry is captured by reference because the registry finds overrides by the address
    // of the definition: a copy would miss the override. It is read only at build time, so this
    // object may be initialised before the store entry is.
    return NotifierProvider<N>(QString::fromLatin1(name), [&store](Ref &ref) { return std::make_shared<N>(ref.read(store)); });
}

NotifierProvider<StoredFlagNotifier> switchOver(const char *name, const pref::Preference<bool> &preference)
{
    // The key is held by reference and used at each build, so it must live as long as the entry.
    return NotifierProvider<StoredFlagNotifier>(QString::fromLatin1(name), [&preference](Ref &ref) {
        return std::make_shared<StoredFlagNotifier>(ref.read(preferencesStorageProvider), preference);
    });
}

// Kept outside the registry, so a change rebuilds no entry and calls no listener. Being atomic, it
// can also be read off the UI thread, where entries cannot.
std::atomic<bool> g_creditsDisplayDisabled{pref::disableCreditsDisplay.fallback()};

} // namespace

bool creditsDisplayDisabled()
{
    return g_creditsDisplayDisabled.load();
}

void setCreditsDisplayDisabled(bool disabled)
{
    g_creditsDisplayDisabled.store(disabled);
}

const StateProvider<QString> localeProvider = setting("localeProvider", pref::appLocale);
const StateProvider<QString> alternateLanguageProvider = setting("alternateLanguageProvider", pref::alternateLanguage);
const StateProvider<bool> enableAlternateLanguageProvider =
    setting("enableAlternateLanguageProvider", pref::enableAlternateLanguage);
const StateProvider<bool> enableAlternateInterfaceProvider =
    setting("enableAlternateInterfaceProvider", pref::enableAlternateInterface);
const StateProvider<bool> useRtlProvider = setting("useRtlProvider", pref::useRtl);
const StateProvider<QString> appThemeIdProvider = setting("appThemeIdProvider", pref::appTheme);
const StateProvider<bool> animationsEnabledProvider = setting("animationsEnabledProvider", pref::enableAnimations);
const StateProvider<double> fontSizeAdjustmentProvider = setting("fontSizeAdjustmentProvider", pref::fontSizeAdjustment);
const StateProvider<bool> chatMarkdownDebugModeProvider =
    setting("chatMarkdownDebugModeProvider", pref::chatMarkdownDebugMode);
const StateProvider<bool> chatShowInternalMessagesDebugModeProvider =
    setting("chatShowInternalMessagesDebugModeProvider", pref::chatShowInternalMessagesDebugMode);
const StateProvider<bool> showModelNamesProvider = setting("showModelNamesProvider", pref::showModelNames);
const StateProvider<bool> showUsageStatsProvider = setting("showUsageStatsProvider", pref::showUsageStats);

const NotifierProvider<EditSettingsNotifier> editSettingsProvider =
    notifierOver<EditSettingsNotifier>("editSettingsProvider", preferencesStorageProvider);
const NotifierProvider<ReasoningEffortNotifier> reasoningEffortProvider =
    notifierOver<ReasoningEffortNotifier>("reasoningEffortProvider", preferencesStorageProvider);
const NotifierProvider<OutputLengthPresetSelectionNotifier> outputLengthPresetIdProvider =
    notifierOver<OutputLengthPresetSelectionNotifier>("outputLengthPresetIdProvider", preferencesStorageProvider);
const NotifierProvider<StoredFlagNotifier> webSearchEnabledProvider = switchOver("webSearchEnabledProvider", pref::webSearchEnabled);
const NotifierProvider<StoredFlagNotifier> enableCloudProvider = switchOver("enableCloudProvider", pref::enableCloud);
const NotifierProvider<StoredFlagNotifier> enableZolviCloudProvider = switchOver("enableZolviCloudProvider", pref::enableZolviCloud);
const NotifierProvider<StoredFlagNotifier> enableOpenClawProvider = switchOver("enableOpenClawProvider", pref::enableOpenClaw);

const NotifierProvider<ShowNavigationLabelsNotifier> showNavigationLabelsProvider =
    notifierOver<ShowNavigationLabelsNotifier>("showNavigationLabelsProvider", storageProvider);
const NotifierProvider<LastConversationTabIndexNotifier> lastConversationTabIndexProvider =
    notifierOver<LastConversationTabIndexNotifier>("lastConversationTabIndexProvider", storageProvider);
const NotifierProvider<FavoriteConversationsNotifier> favoriteConversationsProvider =
    notifierOver<FavoriteConversationsNotifier>("favoriteConversationsProvider", storageProvider);

// Both languages are watched before the switch is tested, so the entry depends on all three
// whichever one it returns. With locale "en" and alternate "de" it gives "en", and "de" once the
// alternate interface is on.
const Provider<QString> effectiveLocaleProvider(QStringLiteral("effectiveLocaleProvider"), [](Ref &ref) {
    const QString alternate = ref.watch(alternateLanguageProvider);
    const QString locale = ref.watch(localeProvider);
    return ref.watch(enableAlternateInterfaceProvider) ? alternate : locale;
});

// Has its own switch, so the two languages can differ: with locale "en", alternate "de" and only
// the alternate language switched on, the interface stays "en" while this one resolves "de".
const Provider<QString> communicationLanguageProvider(QStringLiteral("communicationLanguageProvider"), [](Ref &ref) {
    const QString alternate = ref.watch(alternateLanguageProvider);
    const QString locale = ref.watch(localeProvider);
    const QString setting = ref.watch(enableAlternateLanguageProvider) ? alternate : locale;
    return localeToTag(resolveLanguageSetting(setting));
});

} // namespace zolvi
