#include "providers/settings_providers.h"

#include "config/environment_config.h"
#include "providers/store_providers.h"
#include "i18n/locale_utils.h"

#include <atomic>

namespace zolvi {

using namespace registry;

namespace {

template<typename T>
StateProvider<T> setting(const char *name, T fallback)
{
    return StateProvider<T>(QString::fromLatin1(name), [fallback](Ref &) { return fallback; });
}

template<typename N, typename Store>
NotifierProvider<N> notifierOver(const char *name, const Store &store)
{
    return NotifierProvider<N>(QString::fromLatin1(name), [&store](Ref &ref) { return std::make_shared<N>(ref.read(store)); });
}

std::atomic<bool> g_creditsDisplayDisabled{false};

} // namespace

bool creditsDisplayDisabled()
{
    return g_creditsDisplayDisabled.load();
}

void setCreditsDisplayDisabled(bool disabled)
{
    g_creditsDisplayDisabled.store(disabled);
}

const StateProvider<QString> localeProvider = setting("localeProvider", QStringLiteral("system"));
const StateProvider<QString> alternateLanguageProvider = setting("alternateLanguageProvider", QStringLiteral("en"));
const StateProvider<bool> enableAlternateLanguageProvider = setting("enableAlternateLanguageProvider", false);
const StateProvider<bool> enableAlternateInterfaceProvider = setting("enableAlternateInterfaceProvider", false);
const StateProvider<bool> useRtlProvider = setting("useRtlProvider", false);
const StateProvider<QString> appThemeIdProvider = setting("appThemeIdProvider", QStringLiteral("light-blue"));
const StateProvider<bool> animationsEnabledProvider =
    setting("animationsEnabledProvider", !EnvironmentConfig::disableAnimations());
const StateProvider<double> fontSizeAdjustmentProvider = setting("fontSizeAdjustmentProvider", 0.0);
const StateProvider<bool> chatMarkdownDebugModeProvider = setting("chatMarkdownDebugModeProvider", false);
const StateProvider<bool> chatShowInternalMessagesDebugModeProvider =
    setting("chatShowInternalMessagesDebugModeProvider", false);
const StateProvider<bool> showModelNamesProvider = setting("showModelNamesProvider", true);
const StateProvider<bool> showUsageStatsProvider = setting("showUsageStatsProvider", true);

const NotifierProvider<EditSettingsNotifier> editSettingsProvider =
    notifierOver<EditSettingsNotifier>("editSettingsProvider", preferencesStorageProvider);
const NotifierProvider<ReasoningEffortNotifier> reasoningEffortProvider =
    notifierOver<ReasoningEffortNotifier>("reasoningEffortProvider", preferencesStorageProvider);
const NotifierProvider<OutputLengthPresetSelectionNotifier> outputLengthPresetIdProvider =
    notifierOver<OutputLengthPresetSelectionNotifier>("outputLengthPresetIdProvider", preferencesStorageProvider);
const NotifierProvider<WebSearchEnabledNotifier> webSearchEnabledProvider =
    notifierOver<WebSearchEnabledNotifier>("webSearchEnabledProvider", preferencesStorageProvider);
const NotifierProvider<EnableCloudNotifier> enableCloudProvider =
    notifierOver<EnableCloudNotifier>("enableCloudProvider", preferencesStorageProvider);
const NotifierProvider<EnableZolviCloudNotifier> enableZolviCloudProvider =
    notifierOver<EnableZolviCloudNotifier>("enableZolviCloudProvider", preferencesStorageProvider);
const NotifierProvider<EnableOpenClawNotifier> enableOpenClawProvider =
    notifierOver<EnableOpenClawNotifier>("enableOpenClawProvider", preferencesStorageProvider);

const NotifierProvider<ShowNavigationLabelsNotifier> showNavigationLabelsProvider =
    notifierOver<ShowNavigationLabelsNotifier>("showNavigationLabelsProvider", storageProvider);
const NotifierProvider<LastConversationTabIndexNotifier> lastConversationTabIndexProvider =
    notifierOver<LastConversationTabIndexNotifier>("lastConversationTabIndexProvider", storageProvider);
const NotifierProvider<FavoriteConversationsNotifier> favoriteConversationsProvider =
    notifierOver<FavoriteConversationsNotifier>("favoriteConversationsProvider", storageProvider);

const Provider<QString> effectiveLocaleProvider(QStringLiteral("effectiveLocaleProvider"), [](Ref &ref) {
    const QString alternate = ref.watch(alternateLanguageProvider);
    const QString locale = ref.watch(localeProvider);
    return ref.watch(enableAlternateInterfaceProvider) ? alternate : locale;
});

const Provider<QString> communicationLanguageProvider(QStringLiteral("communicationLanguageProvider"), [](Ref &ref) {
    const QString alternate = ref.watch(alternateLanguageProvider);
    const QString locale = ref.watch(localeProvider);
    const QString setting = ref.watch(enableAlternateLanguageProvider) ? alternate : locale;
    return localeToTag(resolveLanguageSetting(setting));
});

} // namespace zolvi
