#pragma once

#include <QString>

#include <optional>

namespace zolvi {

// The places of the settings screen, in this order: the back mapping and the sub-section test
// are written on the order, and section names cross into the views as text.
enum class SettingsSection {
    overview,
    userManagement,
    cloudSync,
    workspaceSettings,
    providerSettings,
    languageSettings,
    voiceSettings,
    aiSettings,
    appearanceSettings,
    interactionSettings,
    storageSettings,
    appUpdates,
    developer,
    // Sub-sections: screens that draw their own page inside the sheet.
    providerConfig,
    localLlmModels,
    customApiModels,
    openClawGateways,
    openClawUserBinding,
    ttsVoiceSelection,
    whisperModels,
    sstModelSelection,
    chatPrompts,
    voicePrompts,
    signIn,
};

inline constexpr int kSettingsSectionCount = int(SettingsSection::signIn) + 1;

// Sub-sections replace the whole page; the others sit in the settings page frame.
bool isSettingsSubSection(SettingsSection section);

// Where back (and the close button of a section page) goes from `section`. The overview has
// no place to go back to: it answers itself, and the caller closes the sheet instead.
SettingsSection settingsBackTarget(SettingsSection section, SettingsSection gatewaysReturn);

// The message key of the page title of the sections in the page frame; empty for sub-sections.
QString settingsSectionTitleKey(SettingsSection section);

// The enum value's name ("aiSettings"), and back.
QString settingsSectionName(SettingsSection section);
std::optional<SettingsSection> settingsSectionFromName(const QString &name);

// The view that shows a section: a QML file of Zolvi.Screens next to SettingsScreen.qml.
// Empty while no view for the section is built: such a section has no entry on the overview
// and no control opens it. A section page gets two properties from the shell: `shell` (the
// SettingsScreenState) and `language` (the interface language setting); a sub-section page
// goes back with `shell.back()`.
QString settingsSectionPage(SettingsSection section);

} // namespace zolvi
