/*
 * Keeps the state behind the settings screen: which place is open, which texts and entries it
 * shows, and what each control changes. Once a registry container is known, attach() takes the
 * preferences store, follows a set of providers and queues the load for the next turn of the event
 * loop. Values come back in two ways: readWatched() compares followed providers with the fields
 * and signals differences, while change() sets a field, signals, updates the registry entry and
 * starts a write. Navigation goes through openSection(), which signals after the section has been
 * stored, so whatever the new page needs must be set before that call.
 */
#include "screens/settings/settings_screen_state.h"

#include "screens/settings_providers/provider_screens_context.h"
#include "screens/settings_providers/providers_section_state.h"

#include "config/environment_config.h"
#include "i18n/locale_utils.h"
#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "storage/key_value_storage.h"
#include "theme/chat_text_metrics.h"
#include "theme/theme_loader.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zolvi {

namespace {

// Bounds of the font size adjustment, which is an offset from the default size (0) and not a size,
// so the range has to include 0.
constexpr double kFontSizeMin = -6;
constexpr double kFontSizeMax = 8;
const QString kZolviCloudProviderId = QString::fromLatin1(ProvidersSectionState::kZolviCloudId);

// The id travels back from the view to activateEntry(), so it must be a section name or one of the
// literals tested there.
QVariantMap entry(const QString &id, const QString &title, const QString &icon)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("title"), title}, {QStringLiteral("icon"), icon}};
}

// The texts the shell and its own sections show.
const QStringList kTextKeys{
    "settingsTitle", "backTooltip", "closeTooltip",
    // Language
    "language", "displayLayout", "enableRightToLeft", "alternateLanguage", "enableInChat", "enableInUserInterface",
    // AI
    "chatPrompts", "chatPromptsDescription", "voicePrompts", "voicePromptsDescription", "includeDateTimeInPrompt",
    "shareApproximateLocation",
    // Appearance
    "themeSelection", "enablePopupMenus", "showModelNamesInChats", "showCreditUsageInChats", "enableAnimations",
    "showNavigationLabels", "fontSize", "smaller", "larger", "defaultLabel",
    // Interaction
    "editConversationsUsing", "editNotesUsing", "editModeButtonsOnly", "editModeSingleTap", "editModeDoubleTap",
    // Overview
    "privacyPolicy", "termsOfService", "openClawGateways",
    // Developer
    "enableCloudLabel", "enableZolviCloudServices", "enableOpenClaw", "voiceTestingModeLabel", "vadDiagnosticModeLabel",
    "displayVoiceChatStatusLabel", "chatMarkdownDebugModeLabel", "showInternalMessagesLabel", "disableCreditsDisplayLabel",
    "devInspectStorage", "devWipeAllData", "devWipeAllDataTitle", "devWipeAllDataMessage", "wipeEverything", "cancel",
    "appStorageInspectorTitle", "emptyLabel", "dismiss"};

} // namespace

// Fills in neither offeredThemes, which needs a screen object to reach the root app, nor
// folderOpener, which stays null.
SettingsScreenPlatform SettingsScreenState::defaultPlatform()
{
    SettingsScreenPlatform p;
    p.packageInfo = &platform::packageInfo;
    p.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    p.deviceLanguageTag = &deviceLanguageTag;
    // QCoreApplication::exit() makes the main event loop return with the code; it does not stop
    // the process on the spot, so statements after the call still run.
    p.exitProcess = [](int code) { QCoreApplication::exit(code); };
    return p;
}

// Keeps the order of the loader's entries. Dark themes are skipped only while kDisableDarkThemes
// is set. The result is pairs of id first, name second, and themeName() and chooseTheme() rely on
// that order.
QList<std::pair<QString, QString>> SettingsScreenState::offeredThemesOf(ui::ThemeLoader &themes)
{
    QList<std::pair<QString, QString>> out;
    for (const ui::ThemeEntry &theme : themes.loadThemes().entries()) {
        if (ui::kDisableDarkThemes && theme.colors.isDark())
            continue;
        out.append({theme.id, theme.name});
    }
    return out;
}

// The two parts are joined as plain text and no separator is added, so the path brings its own
// leading slash.
QUrl SettingsScreenState::webPageUrl(const QString &path)
{
    return QUrl(EnvironmentConfig::baseDomain() + path);
}

// Delegates with a null container, so nothing is read or loaded until setApp() supplies a root app
// that has one.
SettingsScreenState::SettingsScreenState(QObject *parent)
    : SettingsScreenState(nullptr, defaultPlatform(), parent)
{
}

SettingsScreenState::SettingsScreenState(std::shared_ptr<registry::Container> container, SettingsScreenPlatform platform,
                                         QObject *parent)
    : QObject(parent)
    , m_platform(std::move(platform))
{
    // Each empty function is replaced on its own, so a caller can supply only those it wants to
    // differ. After this block the functions below are called without testing them for null;
    // folderOpener is the one member that may still be null.
    const SettingsScreenPlatform defaults = defaultPlatform();
    if (!m_platform.packageInfo)
        m_platform.packageInfo = defaults.packageInfo;
    if (!m_platform.openUrl)
        m_platform.openUrl = defaults.openUrl;
    if (!m_platform.deviceLanguageTag)
        m_platform.deviceLanguageTag = defaults.deviceLanguageTag;
    // The lambda reads m_app when it is called, not now: the root app is normally set after
    // construction. Until then the list is empty.
    if (!m_platform.offeredThemes) {
        m_platform.offeredThemes = [this] {
            return m_app ? offeredThemesOf(*m_app->themes()) : QList<std::pair<QString, QString>>{};
        };
    }
    if (!m_platform.exitProcess)
        m_platform.exitProcess = defaults.exitProcess;

    // A failure here must not keep the screen from opening. Version and build number then stay
    // empty, which makes footerText() empty and footerToggles() false.
    try {
        const platform::PackageInfo info = m_platform.packageInfo();
        m_appVersion = info.version;
        m_buildNumber = info.buildNumber;
    } catch (...) {
        logLine(QStringLiteral("[Settings] Package information unavailable: ") + currentErrorText());
    }
    // This comes last because attach() reads the registry at once and needs the platform functions
    // in place. Signals sent during that read reach nobody, since no one can have connected to
    // this object yet.
    if (container)
        attach(std::move(container));
}

SettingsScreenState::~SettingsScreenState() = default;

// The app can be exchanged, but the container is taken only once: one given to the constructor or
// by an earlier app stays, and setting null does not drop it. appChanged goes out before attach(),
// so its listeners may still find container() null.
void SettingsScreenState::setApp(RootAppState *app)
{
    if (m_app == app)
        return;
    m_app = app;
    Q_EMIT appChanged();
    if (app && !m_container && app->container())
        attach(app->container());
}

void SettingsScreenState::attach(std::shared_ptr<registry::Container> container)
{
    // Stored first, because followRegistry() and readWatched() use m_container without a null
    // check.
    m_container = std::move(container);
    try {
        // If this throws, m_preferences stays null and the screen goes on without a file: controls
        // still change fields and registry entries, and writeIgnoringFailure() returns early.
        m_preferences = m_container->read(preferencesStorageProvider);
    } catch (...) {
        logLoadFailure(QStringLiteral("the preferences store"));
    }
    // Runs before the queued load, so the language, direction and switches are already right when
    // the page is first drawn.
    followRegistry();
    // The load starts once the current build pass is over.
    QTimer::singleShot(0, this, [this] {
        // Passing this object as the timer's context drops the call if the screen is destroyed
        // first. The flag keeps load() from running a second time should another timer have been
        // queued.
        if (m_loadStarted)
            return;
        m_loadStarted = true;
        load();
    });
}

// All the providers share one callback that reads everything again, which is affordable because
// readWatched() signals only real differences. Each listen has its own try, so one provider that
// cannot be built does not stop the rest from being followed.
void SettingsScreenState::followRegistry()
{
    registry::Container *c = m_container.get();
    const auto reread = [this] { readWatched(); };
    const auto follow = [&](const auto &provider, const char *what) {
        try {
            c->listen(provider, this, reread);
        } catch (...) {
            logLoadFailure(QLatin1String(what));
        }
    };
    follow(effectiveLocaleProvider, "the language");
    follow(localeProvider, "the interface language setting");
    follow(useRtlProvider, "the layout direction");
    follow(enableCloudProvider, "the cloud switch");
    follow(enableZolviCloudProvider, "the product cloud switch");
    follow(enableOpenClawProvider, "the OpenClaw switch");
    follow(showNavigationLabelsProvider, "the navigation labels");
    follow(editSettingsProvider, "the edit modes");
    // The first values come from this direct read, so nothing here rests on listen() calling back
    // at registration.
    readWatched();
}

// Reads the followed values into locals first, then compares them group by group with the fields.
// A field is always stored before its signal goes out, because listeners call the getters straight
// away. Adding a provider means adding it both here and in followRegistry().
void SettingsScreenState::readWatched()
{
    registry::Container &c = *m_container;
    // A provider that throws yields the value already held, so the comparison below sees no change
    // and the screen keeps what it showed. Both returns must have the same type, which ties the
    // field's type to the provider's.
    const auto get = [](auto read, auto fallback) {
        try {
            return read();
        } catch (...) {
            return fallback;
        }
    };
    const QString language = get([&] { return c.read(effectiveLocaleProvider); }, m_language);
    const QString appLocale = get([&] { return c.read(localeProvider); }, m_appLocale);
    const bool rtl = get([&] { return c.read(useRtlProvider); }, m_rightToLeft);
    const bool cloud = get([&] { return c.read(enableCloudProvider); }, m_enableCloud);
    const bool zolviCloud = get([&] { return c.read(enableZolviCloudProvider); }, m_enableZolviCloud);
    const bool openClaw = get([&] { return c.read(enableOpenClawProvider); }, m_enableOpenClaw);
    const bool labels = get([&] { return c.read(showNavigationLabelsProvider); }, m_showNavigationLabels);
    const EditSettings edit = get([&] { return c.read(editSettingsProvider); }, EditSettings{});

    if (language != m_language) {
        m_language = language;
        Q_EMIT languageChanged();
        Q_EMIT titleChanged();
        Q_EMIT entriesChanged();
        Q_EMIT settingsChanged(); // the theme and slider labels
    }
    // Checked apart from the effective language because one can change without the other: while
    // the alternate language is used for the interface, a new interface language setting leaves
    // m_language as it is, yet its row must be redrawn.
    if (appLocale != m_appLocale) {
        m_appLocale = appLocale;
        Q_EMIT settingsChanged(); // the language row
    }
    if (rtl != m_rightToLeft) {
        m_rightToLeft = rtl;
        Q_EMIT rightToLeftChanged();
    }
    // Both switches are stored before any signal, since primaryEntries() tests both. For a user
    // standing on cloudSync, pageSource() depends on the cloud switch too: turning it off swaps
    // the page for the overview's entries without a change of section, hence the extra
    // pageChanged.
    if (cloud != m_enableCloud || openClaw != m_enableOpenClaw) {
        const bool cloudChanged = cloud != m_enableCloud;
        m_enableCloud = cloud;
        m_enableOpenClaw = openClaw;
        Q_EMIT entriesChanged();
        if (cloudChanged && m_currentSection == SettingsSection::cloudSync)
            Q_EMIT pageChanged();
        Q_EMIT settingsChanged(); // the developer switches
    }
    if (zolviCloud != m_enableZolviCloud) {
        m_enableZolviCloud = zolviCloud;
        Q_EMIT settingsChanged();
    }
    // The modes are kept as names, the form the views exchange. The fields start empty, so the
    // first read normally fills them and signals.
    const QString conversations = editModeName(edit.conversations);
    const QString notes = editModeName(edit.notes);
    if (labels != m_showNavigationLabels || conversations != m_editConversations || notes != m_editNotes) {
        m_showNavigationLabels = labels;
        m_editConversations = conversations;
        m_editNotes = notes;
        Q_EMIT settingsChanged();
    }
}

// ---- Navigation ------------------------------------------------------------------------------------

QString SettingsScreenState::title() const
{
    const QString key = settingsSectionTitleKey(m_currentSection);
    return key.isEmpty() ? QString() : i18n::tr(key, m_language);
}

// An empty page address marks a section that has no view. This is the test the by-name functions,
// the overview list and the OpenClaw functions use before they offer or open a place.
bool SettingsScreenState::hasPage(SettingsSection section) const
{
    return !settingsSectionPage(section).isEmpty();
}

QString SettingsScreenState::pageSource() const
{
    // Without the cloud switch the cloud sync place shows the overview's entries.
    if (m_currentSection == SettingsSection::cloudSync && !m_enableCloud)
        return settingsSectionPage(SettingsSection::overview);
    return settingsSectionPage(m_currentSection);
}

bool SettingsScreenState::showsFooter() const
{
    return m_currentSection == SettingsSection::overview;
}

void SettingsScreenState::setSelectedProviderId(const QString &providerId)
{
    if (m_selectedProviderId == providerId)
        return;
    m_selectedProviderId = providerId;
    Q_EMIT selectedProviderIdChanged();
}

// Does not test hasPage(), unlike the overload by name, so callers with a section value decide
// that themselves. Opening the current section again does nothing, not even a signal, so a page
// already shown is not rebuilt.
void SettingsScreenState::openSection(SettingsSection section)
{
    if (m_currentSection == section)
        return;
    m_currentSection = section;
    Q_EMIT sectionChanged();
    Q_EMIT titleChanged();
    Q_EMIT pageChanged();
}

bool SettingsScreenState::openSection(const QString &name)
{
    const std::optional<SettingsSection> section = settingsSectionFromName(name);
    if (!section || !hasPage(*section))
        return false;
    openSection(*section);
    return true;
}

// The name is checked first, so a refused call leaves the selected provider alone. The id is set
// before the section opens because the new page may read it as soon as pageChanged arrives. If the
// section is already open, only the id changes.
bool SettingsScreenState::openSectionFor(const QString &name, const QString &providerId)
{
    const std::optional<SettingsSection> section = settingsSectionFromName(name);
    if (!section || !hasPage(*section))
        return false;
    setSelectedProviderId(providerId);
    openSection(*section);
    return true;
}

void SettingsScreenState::back()
{
    if (m_currentSection == SettingsSection::overview) {
        Q_EMIT closeRequested();
        return;
    }
    // The gateways page can be entered from the overview or from the user binding page, so the
    // mapping needs the remembered return section as well as the current one.
    openSection(settingsBackTarget(m_currentSection, m_gatewaysReturnSection));
}

// A true result emits no closeRequested: the caller closes the sheet itself. On a false result the
// step back has already been taken and the caller must keep the sheet open.
bool SettingsScreenState::requestDismiss()
{
    if (m_currentSection == SettingsSection::overview)
        return true;
    back();
    return false;
}

void SettingsScreenState::activateEntry(const QString &id)
{
    if (id == QLatin1String("privacyPolicy")) {
        m_platform.openUrl(webPageUrl(QStringLiteral("/privacy.html")));
        return;
    }
    if (id == QLatin1String("termsOfService")) {
        m_platform.openUrl(webPageUrl(QStringLiteral("/terms.html")));
        return;
    }
    // Handled before the general case because this entry also depends on the OpenClaw switch and
    // has to reset the return section; otherwise a target left by openGatewaysFromBinding() would
    // send the user back to the binding page.
    if (id == settingsSectionName(SettingsSection::openClawGateways)) {
        if (!m_enableOpenClaw || !hasPage(SettingsSection::openClawGateways))
            return;
        m_gatewaysReturnSection = SettingsSection::overview;
        openSection(SettingsSection::openClawGateways);
        return;
    }
    // The remaining ids are section names. An unknown one is refused by the overload and nothing
    // happens.
    openSection(id);
}

// Link and connect mode exclude each other: each function clears the other's value, so an
// abandoned attempt cannot leak into the next. Both values are set before the section opens, since
// the page takes its mode at that moment.
void SettingsScreenState::openSignInToLink(const QString &localUserId)
{
    m_signInMapTo = localUserId;
    m_signInPhrase.reset();
    openSection(SettingsSection::signIn);
}

void SettingsScreenState::openSignInToConnect(const QString &phrase)
{
    m_signInMapTo.reset();
    m_signInPhrase = phrase;
    openSection(SettingsSection::signIn);
}

// Empties the member while returning its value, so a second call gives nullopt. A page that needs
// the phrase again has to keep its own copy.
std::optional<QString> SettingsScreenState::takeSignInPhrase()
{
    return std::exchange(m_signInPhrase, std::nullopt);
}

void SettingsScreenState::openUserBinding()
{
    if (hasPage(SettingsSection::openClawUserBinding))
        openSection(SettingsSection::openClawUserBinding);
}

void SettingsScreenState::openGatewaysFromBinding()
{
    if (!hasPage(SettingsSection::openClawGateways))
        return;
    // Set only after the page check, so a call that opens nothing leaves the earlier return target
    // in place.
    m_gatewaysReturnSection = SettingsSection::openClawUserBinding;
    openSection(SettingsSection::openClawGateways);
}

// ---- Language ----------------------------------------------------------------------------------------

QString SettingsScreenState::text(const QString &key) const
{
    return i18n::tr(key, m_language);
}

QVariantMap SettingsScreenState::texts() const
{
    return screenTexts(kTextKeys, m_language);
}

// ---- Overview ----------------------------------------------------------------------------------------

QVariantList SettingsScreenState::primaryEntries() const
{
    using S = SettingsSection;
    struct Row {
        S section;
        const char *icon;
    };
    // In the order of the list; the gateways entry goes after the providers.
    const Row rows[] = {{S::userManagement, "users"},     {S::cloudSync, "cloud"},
                        {S::workspaceSettings, "workspaces"}, {S::providerSettings, "api"},
                        {S::openClawGateways, "hub"},    {S::languageSettings, "globe"},
                        {S::voiceSettings, "microphone"}, {S::aiSettings, "sparkle"},
                        {S::appearanceSettings, "palette"}, {S::interactionSettings, "touch"},
                        {S::storageSettings, "folder"}};
    QVariantList out;
    // Table order is display order, and rows drop out without leaving gaps. With both switches
    // off, the 11 rows give at most 9 entries.
    for (const Row &row : rows) {
        if (!hasPage(row.section))
            continue;
        if (row.section == S::cloudSync && !m_enableCloud)
            continue;
        if (row.section == S::openClawGateways && !m_enableOpenClaw)
            continue;
        // The gateways entry is labelled by a text key of its own; the other rows share the title
        // of the page they open.
        const QString key = row.section == S::openClawGateways ? QStringLiteral("openClawGateways")
                                                                : settingsSectionTitleKey(row.section);
        out.append(entry(settingsSectionName(row.section), text(key), QLatin1String(row.icon)));
    }
    return out;
}

QVariantList SettingsScreenState::secondaryEntries() const
{
    return {entry(QStringLiteral("privacyPolicy"), text(QStringLiteral("privacyPolicy")), QStringLiteral("privacy")),
            entry(QStringLiteral("termsOfService"), text(QStringLiteral("termsOfService")), QStringLiteral("document"))};
}

// The version decides whether there is a footer at all. With version 1.2.0 and build 45 it reads
// "Version 1.2.0", and after one toggle "Build 45"; with no build number it stays on the version.
QString SettingsScreenState::footerText() const
{
    if (m_appVersion.isEmpty())
        return {};
    if (m_showBuildNumber && !m_buildNumber.isEmpty())
        return QStringLiteral("Build ") + m_buildNumber;
    return QStringLiteral("Version ") + m_appVersion;
}

void SettingsScreenState::toggleFooter()
{
    if (!footerToggles())
        return;
    m_showBuildNumber = !m_showBuildNumber;
    Q_EMIT footerChanged();
}

// The channels are made linear before weighting, so the result differs from a plain average: white
// gives 1.0 and pure green 0.7152, both a dark icon, while pure red gives 0.2126 and middle grey
// about 0.21, both a white icon.
bool SettingsScreenState::badgeIconDark(const QColor &accent) const
{
    // Relative luminance of sRGB.
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double luminance = 0.2126 * linear(accent.redF()) + 0.7152 * linear(accent.greenF())
        + 0.0722 * linear(accent.blueF());
    return luminance > 0.5;
}

// ---- Writes ------------------------------------------------------------------------------------------

template<typename T>
void SettingsScreenState::change(T &field, T value, const pref::Preference<T> &preference,
                                 const registry::StateProvider<T> *entry)
{
    // There is no test for an unchanged value, so setting the same value signals and writes again.
    // The write is started and not awaited; the call returns without knowing whether it succeeded.
    // Callers pass no entry when nothing in the registry follows the setting.
    field = value;
    Q_EMIT settingsChanged();
    if (entry && m_container)
        m_container->setState(*entry, value);
    writeIgnoringFailure(m_preferences, preference.key(), preference.encode(value));
}

// The kinds the sections' handlers use (the developer switches and settings_language.cpp among them).
template void SettingsScreenState::change<bool>(bool &, bool, const pref::Preference<bool> &,
                                                const registry::StateProvider<bool> *);
// The template's body is visible in this file only, so a handler in another source file that
// changes a field of a further type needs its own instantiation here, or linking fails.
template void SettingsScreenState::change<QString>(QString &, QString, const pref::Preference<QString> &,
                                                   const registry::StateProvider<QString> *);

QCoro::Task<> SettingsScreenState::writeIgnoringFailure(std::shared_ptr<KeyValueStorage> preferences, QString key,
                                                       QString value)
{
    if (!preferences)
        co_return;
    // Nothing awaits this task when a control starts it, so a failure has to end here, in the log,
    // instead of leaving as an exception.
    try {
        co_await preferences->write(key, value);
    } catch (...) {
        logSaveFailure(key);
    }
}

// Takes the text of the error being handled, so call it from inside a catch block, as the callers
// here do. Both texts go into one arg() call, so a "%2" that happens to occur in the first is not
// replaced.
void SettingsScreenState::logLoadFailure(const QString &what)
{
    logLine(QStringLiteral("[Settings] Loading %1 failed (non-fatal): %2").arg(what, currentErrorText()));
}

void SettingsScreenState::logSaveFailure(const QString &key)
{
    logLine(QStringLiteral("[Settings] Saving %1 failed (non-fatal): %2").arg(key, currentErrorText()));
}

double SettingsScreenState::clampedFontSize(double points)
{
    // The finite test is needed because std::clamp passes NaN through. Infinity also becomes 0 and
    // not a bound, while an ordinary 12 becomes 8 and -10 becomes -6.
    return std::clamp(std::isfinite(points) ? points : 0.0, kFontSizeMin, kFontSizeMax);
}

// ---- AI ----------------------------------------------------------------------------------------------

bool SettingsScreenState::promptsAvailable() const
{
    return hasPage(SettingsSection::chatPrompts) && hasPage(SettingsSection::voicePrompts);
}

void SettingsScreenState::setAllowLocationUsage(bool allow)
{
    // The chat engine reads the key for every request: nothing else is told.
    change(m_allowLocationUsage, allow, pref::allowLocationUsage);
}

void SettingsScreenState::setIncludeDateTimeInPrompt(bool include)
{
    change(m_includeDateTimeInPrompt, include, pref::includeDateTimeInPrompt);
}

// ---- Appearance ------------------------------------------------------------------------------------------

void SettingsScreenState::setUsePopupMenus(bool use)
{
    // The menus read the key each time one opens.
    change(m_usePopupMenus, use, pref::usePopupMenus);
}

void SettingsScreenState::setShowModelNames(bool show)
{
    change(m_showModelNames, show, pref::showModelNames, &showModelNamesProvider);
}

void SettingsScreenState::setShowUsageStats(bool show)
{
    change(m_showUsageStats, show, pref::showUsageStats, &showUsageStatsProvider);
}

void SettingsScreenState::setAnimationsEnabled(bool enabled)
{
    change(m_animationsEnabled, enabled, pref::enableAnimations, &animationsEnabledProvider);
}

bool SettingsScreenState::showNavigationLabels() const
{
    return m_showNavigationLabels;
}

// Unlike its neighbours this sets no field and sends no signal itself. The new value returns
// through the followed provider and readWatched(), so without a container the call has no effect.
void SettingsScreenState::setShowNavigationLabels(bool show)
{
    if (!m_container)
        return;
    try {
        // The notifier keeps it in the database's settings table; the watch redraws.
        m_container->notifier(showNavigationLabelsProvider)->set(show);
    } catch (...) {
        logSaveFailure(pref::showNavigationLabels.key());
    }
}

// Follows the steps of change() with one more between them: the global text metrics are set before
// the registry entry, so whoever reacts to the entry already finds the new adjustment. The clamped
// value is used throughout, so an out-of-range request is never stored.
void SettingsScreenState::setFontSizeAdjustment(double points)
{
    const double value = clampedFontSize(points);
    m_fontSizeAdjustment = value;
    Q_EMIT settingsChanged();
    ui::ChatTextMetrics::setGlobalFontSizeAdjustment(value);
    if (m_container)
        m_container->setState(fontSizeAdjustmentProvider, value);
    writeIgnoringFailure(m_preferences, pref::fontSizeAdjustment.key(), pref::fontSizeAdjustment.encode(value));
}

QString SettingsScreenState::fontSizeLabelFor(double points) const
{
    // Rounds halves away from zero: 2.5 shows as "+3", and -0.4 rounds to 0 and shows the default
    // label. Only the plus sign is added by hand, since a negative number brings its own.
    const long whole = std::lround(points);
    if (whole == 0)
        return text(QStringLiteral("defaultLabel"));
    return whole > 0 ? QStringLiteral("+%1").arg(whole) : QString::number(whole);
}

QString SettingsScreenState::themeName() const
{
    for (const auto &[id, name] : m_themeNames) {
        if (id == m_appThemeId)
            return name;
    }
    return m_appThemeId;
}

QVariantList SettingsScreenState::themeOptions() const
{
    QVariantList out;
    for (const auto &[id, name] : m_themeNames)
        out.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}});
    return out;
}

// The id must be in m_themeNames, so while that list is empty no other theme can be chosen. This
// keeps ids that the picker does not offer, such as a hidden dark theme, out of the file.
void SettingsScreenState::chooseTheme(const QString &themeId)
{
    if (themeId == m_appThemeId)
        return;
    const bool offered = std::any_of(m_themeNames.cbegin(), m_themeNames.cend(),
                                     [&](const auto &theme) { return theme.first == themeId; });
    if (!offered)
        return;
    change(m_appThemeId, themeId, pref::appTheme, &appThemeIdProvider);
}

// ---- Interaction ---------------------------------------------------------------------------------------

QString SettingsScreenState::editModeConversations() const
{
    return m_editConversations;
}

QString SettingsScreenState::editModeNotes() const
{
    return m_editNotes;
}

// A name that does not parse, or a missing container, leaves everything as it was. The field is
// not touched here; it follows when the provider reports the change.
void SettingsScreenState::setEditModeConversations(const QString &mode)
{
    const std::optional<EditMode> parsed = editModeFromName(mode);
    if (!parsed || !m_container)
        return;
    // The notifier replaces this mode, keeps the other and writes the name; the watch redraws.
    m_container->notifier(editSettingsProvider)->setConversations(*parsed);
}

void SettingsScreenState::setEditModeNotes(const QString &mode)
{
    const std::optional<EditMode> parsed = editModeFromName(mode);
    if (!parsed || !m_container)
        return;
    m_container->notifier(editSettingsProvider)->setNotes(*parsed);
}

// The values are the names editModeFromName() is given when the view hands a choice back to the
// setters.
QVariantList SettingsScreenState::editModeOptions() const
{
    const auto option = [this](EditMode mode, const char *key) {
        return QVariantMap{{QStringLiteral("value"), editModeName(mode)}, {QStringLiteral("label"), text(QLatin1String(key))}};
    };
    return {option(EditMode::buttonsOnly, "editModeButtonsOnly"), option(EditMode::singleTap, "editModeSingleTap"),
            option(EditMode::doubleTap, "editModeDoubleTap")};
}

// ---- Providers -------------------------------------------------------------------------------------------

QCoro::Task<> SettingsScreenState::disableZolviCloudProviders()
{
    QPointer<SettingsScreenState> self(this);
    // Both comparisons are made before any field is overwritten, because the results also decide
    // which keys are written below. If only the low data engine is the product cloud's, only its
    // key is written.
    const bool ttsChanged = m_ttsServiceType == kZolviCloudProviderId;
    const bool lowDataChanged = m_ttsServiceTypeLowData == kZolviCloudProviderId;
    if (ttsChanged)
        m_ttsServiceType = systemEngine();
    if (lowDataChanged)
        m_ttsServiceTypeLowData = systemEngine();
    // A copy of the pointer, since the screen may be destroyed during the first write and the
    // second one must still go through. The fields have already changed by then, so the getters
    // give the system engine while the writes are running.
    const std::shared_ptr<KeyValueStorage> preferences = m_preferences;
    if (ttsChanged)
        co_await writeIgnoringFailure(preferences, pref::ttsServiceType.key(), systemEngine());
    if (lowDataChanged)
        co_await writeIgnoringFailure(preferences, pref::ttsServiceTypeLowData.key(), systemEngine());
    // First use of a member after a suspension, so the screen must be checked for first. The next
    // statement takes what it needs from the members, and nothing after it touches them, so no
    // further check follows.
    if (!self || !m_container)
        co_return;
    // The providers section's rule over the settings stored now: the flag goes off, unless it
    // is off already, and the keys stay.
    ProvidersSectionState providers(ProviderScreensContext::fromRegistry(*m_container), m_language, false);
    // The section state starts without the stored settings, so it has to load them before the
    // provider can be switched off. It lives in this coroutine's frame and therefore lasts through
    // both awaits, even if the screen closes.
    co_await providers.load();
    co_await providers.disableZolviCloudProvider();
}

} // namespace zolvi
