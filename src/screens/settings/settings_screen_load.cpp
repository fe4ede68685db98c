// The settings screen's load: the settings it shows are read once, key by key, from the
// settings file, in the order below; a failed read is logged and skips its key.

#include "screens/settings/settings_screen_state.h"

#include "i18n/locale_utils.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "storage/key_value_storage.h"
#include "theme/chat_text_metrics.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/log.h"

#include <QPointer>

#include <algorithm>

namespace zolvi {

namespace {

// The voice engine no longer offered; a stored choice of it falls back to the system's.
const QString kRetiredEngine = QStringLiteral("edenai");

// When a key's value is taken: only when something is stored, after any successful read (the
// default while absent), or in any case (the default while absent or unreadable).
enum class When { stored, read, always };

} // namespace

// One key the load reads and what the screen does with it. `apply` runs only while the screen
// exists; it gives the text to store back under the key when what was stored needs repair.
struct SettingsLoadedKey {
    // One read: `ok` is false when the read failed (logged), and `value` is then none.
    struct Read {
        bool ok = false;
        std::optional<QString> value;
    };
    using Repair = std::optional<QString>;

    QString key;
    std::function<Repair(const Read &read)> apply;
};

namespace {

using LoadedKey = SettingsLoadedKey;
using StepRead = SettingsLoadedKey::Read;
using Repair = SettingsLoadedKey::Repair;

template<typename T>
LoadedKey loaded(const pref::Preference<T> &preference, When when, std::function<void(T)> take)
{
    return {preference.key(), [preference, when, take](const StepRead &read) -> Repair {
                std::optional<T> value = preference.decode(read.value);
                if (!value && (when == When::always || (when == When::read && read.ok)))
                    value = preference.fallback();
                if (value)
                    take(*value);
                return std::nullopt;
            }};
}

// A field taken from what is stored; `publish` gets the field after every successful read.
LoadedKey publishedOnRead(const pref::Preference<bool> &preference, bool &field, std::function<void(bool)> publish)
{
    return {preference.key(), [preference, &field, publish](const StepRead &read) -> Repair {
                if (const std::optional<bool> value = preference.decode(read.value))
                    field = *value;
                if (read.ok)
                    publish(field);
                return std::nullopt;
            }};
}

template<typename T>
std::function<void(T)> into(T &field)
{
    return [&field](T value) { field = value; };
}

template<typename T>
std::function<void(T)> intoEntry(registry::Container *c, const registry::StateProvider<T> &entry)
{
    return [c, &entry](T value) { c->setState(entry, value); };
}

template<typename T>
std::function<void(T)> intoBoth(T &field, registry::Container *c, const registry::StateProvider<T> &entry)
{
    return [&field, c, &entry](T value) {
        field = value;
        c->setState(entry, value);
    };
}

} // namespace

QCoro::Task<bool> SettingsScreenState::loadKeys(QPointer<QObject> screen, std::shared_ptr<KeyValueStorage> preferences,
                                                std::vector<SettingsLoadedKey> keys)
{
    for (const LoadedKey &key : keys) {
        StepRead read;
        try {
            read.value = co_await preferences->read(key.key);
            read.ok = true;
        } catch (...) {
            logLoadFailure(key.key);
        }
        if (!screen)
            co_return false;
        const Repair repair = key.apply(read);
        if (!repair)
            continue;
        co_await writeIgnoringFailure(preferences, key.key, *repair);
        if (!screen)
            co_return false;
    }
    co_return true;
}

std::vector<SettingsLoadedKey> SettingsScreenState::promptAndVoiceKeys()
{
    registry::Container *c = m_container.get();
    // The retired engine falls back to the system's, for good.
    const auto outputEngine = [](const pref::Preference<QString> &preference, QString &field) -> LoadedKey {
        return {preference.key(), [preference, &field](const StepRead &read) -> Repair {
                    const std::optional<QString> engine = preference.decode(read.value);
                    if (!engine)
                        return std::nullopt;
                    field = *engine == kRetiredEngine ? systemEngine() : *engine;
                    return *engine == kRetiredEngine ? Repair(systemEngine()) : std::nullopt;
                }};
    };
    return {
        // The interface language.
        loaded(pref::appLocale, When::stored, intoEntry(c, localeProvider)),
        // Location sharing: on, and stored as on, until the user says otherwise.
        {pref::allowLocationUsage.key(),
         [this](const StepRead &read) -> Repair {
             if (!read.ok)
                 return std::nullopt;
             m_allowLocationUsage = pref::allowLocationUsage.valueOf(read.value);
             return read.value ? std::nullopt : Repair(pref::allowLocationUsage.encode(true));
         }},
        loaded(pref::includeDateTimeInPrompt, When::read, into(m_includeDateTimeInPrompt)),
        // Voice flags and output engines.
        loaded(pref::voiceTestingMode, When::stored, into(m_voiceTestingMode)),
        outputEngine(pref::ttsServiceType, m_ttsServiceType),
        outputEngine(pref::ttsServiceTypeLowData, m_ttsServiceTypeLowData),
        loaded(pref::voiceVadDiagnostic, When::stored, into(m_voiceVadDiagnostic)),
        loaded(pref::voiceDisplayStatus, When::stored, into(m_voiceDisplayStatus)),
    };
}

std::vector<SettingsLoadedKey> SettingsScreenState::appearanceAndLanguageKeys()
{
    registry::Container *c = m_container.get();
    const auto offered = [this](const QString &id) {
        return std::any_of(m_themeNames.cbegin(), m_themeNames.cend(), [&](const auto &t) { return t.first == id; });
    };
    return {
        // The stored theme when the list offers it.
        loaded(pref::appTheme, When::stored, std::function<void(QString)>([this, c, offered](QString id) {
                   if (!offered(id))
                       return;
                   m_appThemeId = id;
                   c->setState(appThemeIdProvider, id);
               })),
        // Popup menus: shown off while absent (the menus themselves then use popups).
        loaded(pref::usePopupMenus, When::stored, into(m_usePopupMenus)),
        // Display options; their entries get the value in any case.
        publishedOnRead(pref::showModelNames, m_showModelNames, intoEntry(c, showModelNamesProvider)),
        publishedOnRead(pref::showUsageStats, m_showUsageStats, intoEntry(c, showUsageStatsProvider)),
        // Animations: the build's default while absent or unreadable.
        loaded(pref::enableAnimations, When::always, intoBoth(m_animationsEnabled, c, animationsEnabledProvider)),
        // Right-to-left layout: the screen's own direction follows the entry (rightToLeft).
        loaded(pref::useRtl, When::stored, intoEntry(c, useRtlProvider)),
        // Font size offset, clamped.
        loaded(pref::fontSizeAdjustment, When::stored, std::function<void(double)>([this, c](double points) {
                   m_fontSizeAdjustment = clampedFontSize(points);
                   c->setState(fontSizeAdjustmentProvider, m_fontSizeAdjustment);
                   ui::ChatTextMetrics::setGlobalFontSizeAdjustment(m_fontSizeAdjustment);
               })),
        // Chat debug modes; the credits display (the process-wide switch in any case).
        loaded(pref::chatMarkdownDebugMode, When::stored, intoBoth(m_chatMarkdownDebugMode, c, chatMarkdownDebugModeProvider)),
        loaded(pref::chatShowInternalMessagesDebugMode, When::stored,
               intoBoth(m_chatShowInternalMessagesDebugMode, c, chatShowInternalMessagesDebugModeProvider)),
        publishedOnRead(pref::disableCreditsDisplay, m_disableCreditsDisplay, &setCreditsDisplayDisabled),
        // Alternate language; "system" is replaced by the platform's language for good.
        {pref::alternateLanguage.key(),
         [this, c](const StepRead &read) -> Repair {
             const std::optional<QString> language = pref::alternateLanguage.decode(read.value);
             if (!language)
                 return std::nullopt;
             const bool system = *language == kSystemLanguage;
             m_alternateLanguage = system ? deviceLanguage() : *language;
             c->setState(alternateLanguageProvider, m_alternateLanguage);
             return system ? Repair(m_alternateLanguage) : std::nullopt;
         }},
        loaded(pref::enableAlternateLanguage, When::stored,
               intoBoth(m_enableAlternateLanguage, c, enableAlternateLanguageProvider)),
        loaded(pref::enableAlternateInterface, When::stored,
               intoBoth(m_enableAlternateInterface, c, enableAlternateInterfaceProvider)),
    };
}

QString SettingsScreenState::deviceLanguage() const
{
    QString tag;
    try {
        tag = m_platform.deviceLanguageTag();
    } catch (...) {
    }
    return tag.isEmpty() ? pref::alternateLanguage.fallback() : tag;
}

QCoro::Task<> SettingsScreenState::load()
{
    QPointer<SettingsScreenState> self(this);
    const std::shared_ptr<registry::Container> c = m_container;
    const std::shared_ptr<KeyValueStorage> prefs = m_preferences;

    // The cloud switches.
    bool zolviCloud = false;
    try {
        const auto cloud = c->notifier(enableCloudProvider);
        const auto zolvi = c->notifier(enableZolviCloudProvider);
        const auto openClaw = c->notifier(enableOpenClawProvider);
        co_await cloud->loadFuture();
        co_await zolvi->loadFuture();
        co_await openClaw->loadFuture();
        zolviCloud = zolvi->state();
    } catch (...) {
        logLoadFailure(QStringLiteral("the cloud switches"));
    }
    if (!self)
        co_return;

    // The provider settings and rows are the providers section's own (it loads them when it is
    // shown).
    if (!prefs)
        co_return;

    if (!co_await loadKeys(QPointer<QObject>(this), prefs, promptAndVoiceKeys()))
        co_return;

    // The product cloud's providers while its switch is off.
    if (!zolviCloud) {
        try {
            co_await disableZolviCloudProviders();
        } catch (...) {
            logLoadFailure(QStringLiteral("the product cloud's providers"));
        }
        if (!self)
            co_return;
    }

    // Themes: the offered list, before the stored theme is looked up in it.
    try {
        m_themeNames = m_platform.offeredThemes();
    } catch (...) {
        logLoadFailure(QStringLiteral("the themes"));
    }
    if (!co_await loadKeys(QPointer<QObject>(this), prefs, appearanceAndLanguageKeys()))
        co_return;

    try {
        const UpdateChannel channel = co_await UpdateChannelService::getActiveChannel(prefs);
        if (self)
            m_updateChannel = channel;
    } catch (...) {
        logLoadFailure(QStringLiteral("the update channel"));
    }
    if (!self)
        co_return;

    // Redraw.
    m_loaded = true;
    Q_EMIT settingsChanged();
    Q_EMIT loadedChanged();

    // Build description.
    try {
        const AssetReader reader = c->read(assetReaderProvider);
        const OrderedJson info = json::parse(reader(QStringLiteral("assets/build_info.json")));
        if (info.is_object() && info.contains("build_info")) {
            const OrderedJson &value = info.at("build_info");
            m_buildInfo = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                            : QString::fromStdString(value.dump());
        }
    } catch (...) {
        m_buildInfo = QStringLiteral("unknown");
    }
    Q_EMIT settingsChanged(); // the developer section shows it
}

} // namespace zolvi
