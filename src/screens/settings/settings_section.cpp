/*
 * Answers questions about settings sections from one constant table: name, title key and page are
 * found by using the enum value as the row index, and a name is turned back into a section by
 * searching the same rows. Back navigation is a separate switch, and the sub-section test compares
 * positions in the enum. Adding or moving a section therefore means keeping the enum order, the
 * table rows and the switch in step.
 */
#include "screens/settings/settings_section.h"

#include <array>

namespace zolvi {

namespace {

struct SectionInfo {
    const char *name;
    const char *titleKey; // empty for sub-sections
    const char *page;     // empty while not built
};

// Indexed by the enum's value.
constexpr std::array<SectionInfo, kSettingsSectionCount> kSections{{
    {"overview", "settingsTitle", "SettingsOverviewSection.qml"},
    {"userManagement", "userManagement", "UsersSettingsSection.qml"},
    {"cloudSync", "cloudSyncTitle", "CloudSyncSettingsSection.qml"},
    {"workspaceSettings", "workspaces", "WorkspaceSettingsSection.qml"},
    {"providerSettings", "providerSettings", "ProvidersSettingsSection.qml"},
    {"languageSettings", "languageSettings", "LanguageSettingsSection.qml"},
    {"voiceSettings", "voiceSettings", "VoiceSettingsSection.qml"},
    {"aiSettings", "aiSettingsTitle", "AiSettingsSection.qml"},
    {"appearanceSettings", "appearanceSettings", "AppearanceSettingsSection.qml"},
    {"interactionSettings", "interactionSettings", "InteractionSettingsSection.qml"},
    {"storageSettings", "storageTitle", "StorageSettingsSection.qml"},
    {"appUpdates", "appUpdates", "DeveloperSettingsSection.qml"},
    {"developer", "developerSettingsTitle", "DeveloperSettingsSection.qml"},
    {"providerConfig", "", "ProviderConfigurationScreen.qml"},
    {"localLlmModels", "", "LocalLlmModelsScreen.qml"},
    {"customApiModels", "", "CustomEndpointsScreen.qml"},
    {"openClawGateways", "", "OpenClawGatewaysScreen.qml"},
    {"openClawUserBinding", "", "OpenClawUserBindingScreen.qml"},
    {"ttsVoiceSelection", "", "TtsVoiceSelectionScreen.qml"},
    {"whisperModels", "", "WhisperModelsScreen.qml"},
    {"sstModelSelection", "", "SttModelSelectionScreen.qml"},
    {"chatPrompts", "", "PromptSettingsScreen.qml"},
    {"voicePrompts", "", "PromptSettingsScreen.qml"},
    {"signIn", "", "SignInScreen.qml"},
}};

// The index is not range checked, so `section` must be a declared enum value. A table with too few
// rows would still compile and leave null pointers in its last entries.
const SectionInfo &info(SettingsSection section)
{
    return kSections[std::size_t(section)];
}

} // namespace

bool isSettingsSubSection(SettingsSection section)
{
    // providerConfig has the value 13, so developer (12) is not a sub-section and chatPrompts (21)
    // is. A value added after providerConfig counts as one automatically.
    return int(section) >= int(SettingsSection::providerConfig);
}

SettingsSection settingsBackTarget(SettingsSection section, SettingsSection gatewaysReturn)
{
    using S = SettingsSection;
    switch (section) {
    case S::overview:
        return S::overview;
    case S::providerConfig:
    case S::localLlmModels:
    case S::customApiModels:
        return S::providerSettings;
    // The one section whose way back is not fixed: the caller supplies the target, and
    // `gatewaysReturn` is ignored in the other cases.
    case S::openClawGateways:
        return gatewaysReturn;
    case S::openClawUserBinding:
    case S::signIn:
        return S::userManagement;
    case S::ttsVoiceSelection:
    case S::whisperModels:
    case S::sstModelSelection:
        return S::voiceSettings;
    case S::chatPrompts:
    case S::voicePrompts:
        return S::aiSettings;
    // Top-level sections such as cloudSync go back to the overview. A new sub-section without its
    // own case would land here too.
    default:
        return S::overview;
    }
}

QString settingsSectionTitleKey(SettingsSection section)
{
    return QString::fromLatin1(info(section).titleKey);
}

QString settingsSectionName(SettingsSection section)
{
    return QString::fromLatin1(info(section).name);
}

std::optional<SettingsSection> settingsSectionFromName(const QString &name)
{
    // The match is exact and case-sensitive: "aiSettings" stops at row 7 and gives that section,
    // while "AiSettings" runs through the table and gives nullopt.
    for (int i = 0; i < kSettingsSectionCount; ++i) {
        if (name == QLatin1String(kSections[std::size_t(i)].name))
            return SettingsSection(i);
    }
    return std::nullopt;
}

QString settingsSectionPage(SettingsSection section)
{
    // Pages are not unique: appUpdates and developer share one, as do chatPrompts and
    // voicePrompts, so a page cannot be mapped back to its section.
    return QString::fromLatin1(info(section).page);
}

} // namespace zolvi
