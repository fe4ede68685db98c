#pragma once

#include "config/device_info.h"
#include "screens/settings/language_picker_state.h"
#include "screens/settings/settings_section.h"
#include "screens/root_app_state.h"
#include "services/platform/storage_inspector.h"
#include "services/platform/update_channel_service.h"
#include "storage/preference_table.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zolvi {

namespace registry {
class Container;
template<typename T>
class StateProvider;
}
class FolderOpener;
class KeyValueStorage;
namespace ui {
class ThemeLoader;
}
// One key the settings screen's load reads (see settings_screen_load.cpp).
struct SettingsLoadedKey;

// What the settings screen takes from the platform; each has the platform's own by default.
struct SettingsScreenPlatform {
    // The application's version and build number (throws when unknown).
    std::function<platform::PackageInfo()> packageInfo;
    // Opens an address in the system browser.
    std::function<bool(const QUrl &)> openUrl;
    // The language tag of the platform's locale after supported-locale resolution.
    std::function<QString()> deviceLanguageTag;
    // Theme id -> display name in the theme list's order, dark themes already left out. By
    // default those of the root app's themes (none without a root app).
    std::function<QList<std::pair<QString, QString>>()> offeredThemes;
    // Shows a folder in the file manager; none: the storage section says it could not.
    std::shared_ptr<FolderOpener> folderOpener;
    // Ends the process with an exit code when the host cannot (the data wipe's last step).
    std::function<void(int)> exitProcess;
};

// The settings screen: the place shown, the settings every section of the screen shows, and
// the handlers of the sections' controls. Each handler changes its field first, then the
// registry entry the rest of the application follows, then the settings file under the key the
// preference table gives (a failed write is ignored: the new value holds while the
// application runs).
//
// The sections' views read this object (their `shell`) and call its invokables.
class SettingsScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Set by the view that creates the state: the registry comes from the root app.
    Q_PROPERTY(zolvi::RootAppState *app READ app WRITE setApp NOTIFY appChanged FINAL)

    // Navigation.
    Q_PROPERTY(QString currentSection READ currentSectionName NOTIFY sectionChanged FINAL)
    Q_PROPERTY(bool isOverview READ isOverview NOTIFY sectionChanged FINAL)
    Q_PROPERTY(bool isSubSection READ isSubSection NOTIFY sectionChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged FINAL)
    // The view of the place shown (see settingsSectionPage) and whether the footer goes under it.
    Q_PROPERTY(QString pageSource READ pageSource NOTIFY pageChanged FINAL)
    Q_PROPERTY(bool showsFooter READ showsFooter NOTIFY pageChanged FINAL)
    Q_PROPERTY(QString selectedProviderId READ selectedProviderId NOTIFY selectedProviderIdChanged FINAL)

    // Language and direction the whole screen follows.
    Q_PROPERTY(QString language READ language NOTIFY languageChanged FINAL)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY rightToLeftChanged FINAL)
    // The texts of the shell and of its overview, AI, appearance and interaction sections, by
    // message key, in the current language.
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY languageChanged FINAL)

    // Overview: [{ id, title, icon }] per group; footer.
    Q_PROPERTY(QVariantList primaryEntries READ primaryEntries NOTIFY entriesChanged FINAL)
    Q_PROPERTY(QVariantList secondaryEntries READ secondaryEntries NOTIFY entriesChanged FINAL)
    Q_PROPERTY(QString footerText READ footerText NOTIFY footerChanged FINAL)
    Q_PROPERTY(bool footerToggles READ footerToggles NOTIFY footerChanged FINAL)

    // Language section: the two choices by name, the switches, and the picker while one is open.
    Q_PROPERTY(QString interfaceLanguageLabel READ interfaceLanguageLabel NOTIFY settingsChanged FINAL)
    Q_PROPERTY(QString alternateLanguageLabel READ alternateLanguageLabel NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool useRtl READ rightToLeft WRITE setUseRtl NOTIFY rightToLeftChanged FINAL)
    Q_PROPERTY(bool enableAlternateLanguage READ enableAlternateLanguage WRITE setEnableAlternateLanguage NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool enableAlternateInterface READ enableAlternateInterface WRITE setEnableAlternateInterface NOTIFY settingsChanged FINAL)
    Q_PROPERTY(zolvi::LanguagePickerState *languagePicker READ languagePicker NOTIFY languagePickerChanged FINAL)

    // AI section.
    Q_PROPERTY(bool promptsAvailable READ promptsAvailable CONSTANT FINAL)
    Q_PROPERTY(bool allowLocationUsage READ allowLocationUsage WRITE setAllowLocationUsage NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool includeDateTimeInPrompt READ includeDateTimeInPrompt WRITE setIncludeDateTimeInPrompt NOTIFY settingsChanged FINAL)

    // Appearance section.
    Q_PROPERTY(bool usePopupMenus READ usePopupMenus WRITE setUsePopupMenus NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool showModelNames READ showModelNames WRITE setShowModelNames NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool showUsageStats READ showUsageStats WRITE setShowUsageStats NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool animationsEnabled READ animationsEnabled WRITE setAnimationsEnabled NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool showNavigationLabels READ showNavigationLabels WRITE setShowNavigationLabels NOTIFY settingsChanged FINAL)
    Q_PROPERTY(double fontSizeAdjustment READ fontSizeAdjustment WRITE setFontSizeAdjustment NOTIFY settingsChanged FINAL)
    Q_PROPERTY(QString appThemeId READ appThemeId NOTIFY settingsChanged FINAL)
    // The current theme's name (its id when the list has no name for it).
    Q_PROPERTY(QString themeName READ themeName NOTIFY settingsChanged FINAL)
    // [{ id, name }] in the list's order; empty hides the theme row.
    Q_PROPERTY(QVariantList themeOptions READ themeOptions NOTIFY settingsChanged FINAL)

    // Interaction section: the modes by name, and [{ value, label }] in their order.
    Q_PROPERTY(QString editModeConversations READ editModeConversations WRITE setEditModeConversations NOTIFY settingsChanged FINAL)
    Q_PROPERTY(QString editModeNotes READ editModeNotes WRITE setEditModeNotes NOTIFY settingsChanged FINAL)
    Q_PROPERTY(QVariantList editModeOptions READ editModeOptions NOTIFY languageChanged FINAL)

    // Developer section (settings_screen_developer.cpp).
    Q_PROPERTY(QString buildInfo READ buildInfo NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool cloudEnabled READ cloudEnabled WRITE setCloudEnabled NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool zolviCloudEnabled READ zolviCloudEnabled WRITE setZolviCloudEnabled NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool openClawEnabled READ openClawEnabled WRITE setOpenClawEnabled NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool voiceTestingMode READ voiceTestingMode WRITE setVoiceTestingMode NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool vadDiagnosticMode READ voiceVadDiagnostic WRITE setVoiceVadDiagnostic NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool displayVoiceChatStatus READ voiceDisplayStatus WRITE setVoiceDisplayStatus NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool chatMarkdownDebugMode READ chatMarkdownDebugMode WRITE setChatMarkdownDebugMode NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool showInternalMessages READ chatShowInternalMessagesDebugMode WRITE setChatShowInternalMessagesDebugMode NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool disableCreditsDisplay READ disableCreditsDisplay WRITE setDisableCreditsDisplay NOTIFY settingsChanged FINAL)

    // True once the load has run.
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged FINAL)

public:
    // For views: the registry comes with `app`.
    explicit SettingsScreenState(QObject *parent = nullptr);
    SettingsScreenState(std::shared_ptr<registry::Container> container, SettingsScreenPlatform platform,
                        QObject *parent = nullptr);
    ~SettingsScreenState() override;

    RootAppState *app() const { return m_app; }
    void setApp(RootAppState *app);
    // The registry the screen and its sections work with; null until it is set.
    std::shared_ptr<registry::Container> container() const { return m_container; }
    // What the screen and its sections take from the platform.
    const SettingsScreenPlatform &platform() const { return m_platform; }

    // ---- Navigation ----
    SettingsSection currentSection() const { return m_currentSection; }
    QString currentSectionName() const { return settingsSectionName(m_currentSection); }
    bool isOverview() const { return m_currentSection == SettingsSection::overview; }
    bool isSubSection() const { return isSettingsSubSection(m_currentSection); }
    SettingsSection gatewaysReturnSection() const { return m_gatewaysReturnSection; }
    QString title() const;
    QString pageSource() const;
    bool showsFooter() const;
    QString selectedProviderId() const { return m_selectedProviderId; }
    void setSelectedProviderId(const QString &providerId);

    void openSection(SettingsSection section);
    // By the section's name; false for an unknown name or a section without a view.
    Q_INVOKABLE bool openSection(const QString &name);
    // Opens a sub-section about one provider or engine (provider configuration, voice lists).
    Q_INVOKABLE bool openSectionFor(const QString &name, const QString &providerId);
    // Back and close: on the overview the sheet closes (closeRequested); elsewhere the place
    // named by the back mapping opens.
    Q_INVOKABLE void back();
    // Whether the sheet may be dismissed by the system (a tap outside, Escape): only on the
    // overview. Elsewhere the request goes back one level instead.
    Q_INVOKABLE bool requestDismiss();
    // Runs the overview entry with this id.
    Q_INVOKABLE void activateEntry(const QString &id);
    // The sign-in page in link mode (this local user gets the cloud account) or in connect mode
    // (a recovery phrase comes along); the page takes its mode when it opens.
    Q_INVOKABLE void openSignInToLink(const QString &localUserId);
    void openSignInToConnect(const QString &phrase);
    std::optional<QString> signInMapTo() const { return m_signInMapTo; }
    // Handed over once: the shell keeps no phrase after the sign-in page has it.
    std::optional<QString> takeSignInPhrase();
    // The OpenClaw user binding page, and from it the gateways page (which then goes back to it).
    Q_INVOKABLE void openUserBinding();
    Q_INVOKABLE void openGatewaysFromBinding();

    // ---- Language ----
    QString language() const { return m_language; }
    bool rightToLeft() const { return m_rightToLeft; }
    QVariantMap texts() const;
    Q_INVOKABLE QString text(const QString &key) const;

    // ---- Language section (settings_language.cpp) ----
    // The interface language setting ("system" or a tag), as the registry holds it.
    QString appLocale() const { return m_appLocale; }
    // "system" is named in the platform's language, a tag in its own.
    QString interfaceLanguageLabel() const;
    QString alternateLanguageLabel() const;
    void setUseRtl(bool on);
    QString alternateLanguage() const { return m_alternateLanguage; }
    bool enableAlternateLanguage() const { return m_enableAlternateLanguage; }
    void setEnableAlternateLanguage(bool on);
    bool enableAlternateInterface() const { return m_enableAlternateInterface; }
    void setEnableAlternateInterface(bool on);
    LanguagePickerState *languagePicker() const { return m_languagePicker; }
    // Opens the picker of the interface language (with the "system" card) or of the alternate
    // language; a picker already open is given up.
    Q_INVOKABLE void openLanguagePicker();
    Q_INVOKABLE void openAlternateLanguagePicker();
    // What the pickers' Save applies. The interface language also sets the direction: right
    // to left exactly for Arabic and Persian ("system": the platform's language), which undoes
    // a direction switched by hand.
    void choosePrimaryLanguage(const QString &value);
    void chooseAlternateLanguage(const QString &value);

    // ---- Overview ----
    QVariantList primaryEntries() const;
    QVariantList secondaryEntries() const;
    QString footerText() const;
    bool footerToggles() const { return !m_appVersion.isEmpty() && !m_buildNumber.isEmpty(); }
    Q_INVOKABLE void toggleFooter();
    // Whether a badge icon over `accent` is drawn near-black (a light accent) instead of white.
    Q_INVOKABLE bool badgeIconDark(const QColor &accent) const;

    // ---- AI ----
    bool promptsAvailable() const;
    bool allowLocationUsage() const { return m_allowLocationUsage; }
    void setAllowLocationUsage(bool allow);
    bool includeDateTimeInPrompt() const { return m_includeDateTimeInPrompt; }
    void setIncludeDateTimeInPrompt(bool include);

    // ---- Appearance ----
    bool usePopupMenus() const { return m_usePopupMenus; }
    void setUsePopupMenus(bool use);
    bool showModelNames() const { return m_showModelNames; }
    void setShowModelNames(bool show);
    bool showUsageStats() const { return m_showUsageStats; }
    void setShowUsageStats(bool show);
    bool animationsEnabled() const { return m_animationsEnabled; }
    void setAnimationsEnabled(bool enabled);
    bool showNavigationLabels() const;
    void setShowNavigationLabels(bool show);
    double fontSizeAdjustment() const { return m_fontSizeAdjustment; }
    void setFontSizeAdjustment(double points);
    // The slider's value label: "Default" at 0, else the signed whole number ("+2", "-3").
    Q_INVOKABLE QString fontSizeLabelFor(double points) const;
    QString appThemeId() const { return m_appThemeId; }
    QString themeName() const;
    QVariantList themeOptions() const;
    // The theme picker's choice: a different theme is applied and stored; the current one (or
    // an id the list does not offer) changes nothing.
    Q_INVOKABLE void chooseTheme(const QString &themeId);

    // ---- Interaction ----
    QString editModeConversations() const;
    void setEditModeConversations(const QString &mode);
    QString editModeNotes() const;
    void setEditModeNotes(const QString &mode);
    QVariantList editModeOptions() const;

    // ---- Providers and engines ----
    QString ttsServiceType() const { return m_ttsServiceType; }
    QString ttsServiceTypeLowData() const { return m_ttsServiceTypeLowData; }
    // Turns the product cloud's voice engines and provider off (they fall back to the system).
    QCoro::Task<> disableZolviCloudProviders();

    // ---- Other loaded values ----
    bool chatMarkdownDebugMode() const { return m_chatMarkdownDebugMode; }
    bool chatShowInternalMessagesDebugMode() const { return m_chatShowInternalMessagesDebugMode; }
    bool disableCreditsDisplay() const { return m_disableCreditsDisplay; }
    bool voiceTestingMode() const { return m_voiceTestingMode; }
    bool voiceVadDiagnostic() const { return m_voiceVadDiagnostic; }
    bool voiceDisplayStatus() const { return m_voiceDisplayStatus; }
    UpdateChannel updateChannel() const { return m_updateChannel; }
    QString buildInfo() const { return m_buildInfo; }
    QString appVersion() const { return m_appVersion; }
    QString buildNumber() const { return m_buildNumber; }

    bool isLoaded() const { return m_loaded; }

    // ---- Developer section (settings_screen_developer.cpp) ----
    // The switches: each changes what the screen shows, then the entry or notifier the
    // application follows, then its key in the settings file.
    bool cloudEnabled() const { return m_enableCloud; }
    void setCloudEnabled(bool enabled);
    bool zolviCloudEnabled() const { return m_enableZolviCloud; }
    // Off also turns the product cloud's provider and voice engines off.
    void setZolviCloudEnabled(bool enabled);
    bool openClawEnabled() const { return m_enableOpenClaw; }
    void setOpenClawEnabled(bool enabled);
    void setVoiceTestingMode(bool enabled);
    void setVoiceVadDiagnostic(bool enabled);
    void setVoiceDisplayStatus(bool enabled);
    void setChatMarkdownDebugMode(bool enabled);
    void setChatShowInternalMessagesDebugMode(bool enabled);
    void setDisableCreditsDisplay(bool disabled);

    // The storage inspector: the report of the application's folders, then
    // storageInspectorReady while the screen is still there.
    Q_INVOKABLE void inspectStorage();
    QCoro::Task<StorageReport> collectStorageInfo();
    // The view's form of a report: totalText, and directories [{ title, path, empty, files:
    // [{ name, size }] }], sizes formatted.
    QVariantMap storageReportForView(const StorageReport &report) const;
    // The data wipe, once the user has confirmed it: deletes everything the application keeps
    // and ends the process (wipeAllDataAndExit in services/platform/app_data_wipe.h).
    Q_INVOKABLE void wipeAllDataAndExit();
    QCoro::Task<> runWipeAllDataAndExit();

    // The address of a page of the product's web host ("/privacy.html", "/terms.html").
    static QUrl webPageUrl(const QString &path);
    // The platform's own, the offered themes apart (they come from the root app).
    static SettingsScreenPlatform defaultPlatform();
    // The theme list of `themes` as the picker offers it: dark themes left out while they are
    // hidden. Throws when the themes cannot be loaded.
    static QList<std::pair<QString, QString>> offeredThemesOf(ui::ThemeLoader &themes);

Q_SIGNALS:
    void appChanged();
    void sectionChanged();
    void titleChanged();
    void pageChanged();
    void selectedProviderIdChanged();
    void languageChanged();
    void rightToLeftChanged();
    void entriesChanged();
    void footerChanged();
    void settingsChanged();
    void loadedChanged();
    void languagePickerChanged();
    // The overview's close: the sheet should close.
    void closeRequested();
    // The storage inspector's report (see storageReportForView), to be shown.
    void storageInspectorReady(const QVariantMap &report);

private:
    void attach(std::shared_ptr<registry::Container> container);
    void followRegistry();
    void readWatched();
    bool hasPage(SettingsSection section) const;

    // The load (settings_screen_load.cpp): the keys it reads, in order, around its other steps.
    QCoro::Task<> load();
    std::vector<SettingsLoadedKey> promptAndVoiceKeys();
    std::vector<SettingsLoadedKey> appearanceAndLanguageKeys();
    // Reads `keys` in order; false once the screen has gone (the remaining keys are not read).
    static QCoro::Task<bool> loadKeys(QPointer<QObject> screen, std::shared_ptr<KeyValueStorage> preferences,
                                      std::vector<SettingsLoadedKey> keys);
    QString deviceLanguage() const;
    void showLanguagePicker(bool offerSystem, const QString &current, const QString &titleKey,
                            std::function<void(const QString &)> apply);
    // Writes the direction, with the log lines of the switch.
    static QCoro::Task<> writeRtl(std::shared_ptr<KeyValueStorage> preferences, bool on);

    // A control's change: the field, then the entry the application follows (when there is
    // one), then the key's text for `value` (a failed write is logged and otherwise ignored).
    template<typename T>
    void change(T &field, T value, const pref::Preference<T> &preference,
                const registry::StateProvider<T> *entry = nullptr);
    // Parameters by value: the write outlives any screen that started it.
    static QCoro::Task<> writeIgnoringFailure(std::shared_ptr<KeyValueStorage> preferences, QString key, QString value);
    // "[Settings] Loading <what> failed (non-fatal): <error>" and the same for saving a key.
    static void logLoadFailure(const QString &what);
    static void logSaveFailure(const QString &key);
    // In range, and 0 for what is no number.
    static double clampedFontSize(double points);
    // The system's voices: what a fresh install uses.
    static QString systemEngine() { return pref::ttsServiceType.fallback(); }

    RootAppState *m_app = nullptr;
    std::shared_ptr<registry::Container> m_container;
    std::shared_ptr<KeyValueStorage> m_preferences;
    SettingsScreenPlatform m_platform;

    SettingsSection m_currentSection = SettingsSection::overview;
    SettingsSection m_gatewaysReturnSection = SettingsSection::userManagement;
    QString m_selectedProviderId;
    std::optional<QString> m_signInMapTo;
    std::optional<QString> m_signInPhrase;

    // Watched registry entries.
    QString m_appLocale = pref::appLocale.fallback();
    // The effective interface language: the alternate one while it is switched on.
    QString m_language = pref::appLocale.fallback();
    bool m_rightToLeft = pref::useRtl.fallback();
    bool m_enableCloud = pref::enableCloud.fallback();
    bool m_enableZolviCloud = pref::enableZolviCloud.fallback();
    bool m_enableOpenClaw = pref::enableOpenClaw.fallback();
    bool m_showNavigationLabels = pref::showNavigationLabels.fallback();
    QString m_editConversations;
    QString m_editNotes;

    // Loaded fields, with their values before the load.
    QString m_appVersion;
    QString m_buildNumber;
    QString m_buildInfo = QStringLiteral("unknown");
    bool m_showBuildNumber = false;
    QString m_ttsServiceType = pref::ttsServiceType.fallback();
    QString m_ttsServiceTypeLowData = pref::ttsServiceTypeLowData.fallback();
    bool m_voiceTestingMode = pref::voiceTestingMode.fallback();
    bool m_voiceVadDiagnostic = pref::voiceVadDiagnostic.fallback();
    bool m_voiceDisplayStatus = pref::voiceDisplayStatus.fallback();
    bool m_usePopupMenus = pref::usePopupMenus.fallback();
    bool m_showModelNames = pref::showModelNames.fallback();
    bool m_showUsageStats = pref::showUsageStats.fallback();
    // On until the load, which applies what is stored or the build's default.
    bool m_animationsEnabled = true;
    double m_fontSizeAdjustment = pref::fontSizeAdjustment.fallback();
    bool m_chatMarkdownDebugMode = pref::chatMarkdownDebugMode.fallback();
    bool m_chatShowInternalMessagesDebugMode = pref::chatShowInternalMessagesDebugMode.fallback();
    bool m_disableCreditsDisplay = pref::disableCreditsDisplay.fallback();
    UpdateChannel m_updateChannel = UpdateChannel::Internal;
    QString m_appThemeId = pref::appTheme.fallback();
    QList<std::pair<QString, QString>> m_themeNames;
    bool m_allowLocationUsage = pref::allowLocationUsage.fallback();
    bool m_includeDateTimeInPrompt = pref::includeDateTimeInPrompt.fallback();
    QString m_alternateLanguage = pref::alternateLanguage.fallback();
    bool m_enableAlternateLanguage = pref::enableAlternateLanguage.fallback();
    bool m_enableAlternateInterface = pref::enableAlternateInterface.fallback();

    QPointer<LanguagePickerState> m_languagePicker;

    bool m_loadStarted = false;
    bool m_loaded = false;
};

} // namespace zolvi
