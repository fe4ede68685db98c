// The settings screen's developer section: its switches, the storage inspector and the data
// wipe. No control of the screen opens the section; it is the only writer of the flags it
// switches.

#include "screens/settings/settings_screen_state.h"

#include "i18n/tr.h"
#include "providers/app_object_providers.h"
#include "providers/chat_service_wiring.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "services/platform/app_data_wipe.h"
#include "services/platform/temp_file_manager.h"
#include "storage/data_directory_service.h"
#include "storage/key_value_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>

namespace zolvi {

namespace {

// Sets one of the three feature switches; the notifier writes its key and the registry watch
// redraws the screen.
void switchFeature(registry::Container *container, const registry::NotifierProvider<StoredFlagNotifier> &entry,
                   const pref::Preference<bool> &preference, bool enabled)
{
    // Without a registry there is no notifier to switch, so nothing changes and nothing is logged.
    if (!container)
        return;
    try {
        // The lookup and the call share the try, so an exception from either ends in the log and
        // does not reach the setter.
        container->notifier(entry)->setEnabled(enabled);
    } catch (...) {
        logLine(QStringLiteral("[Settings] Saving %1 failed (non-fatal): %2").arg(preference.key(), currentErrorText()));
    }
}

// Gives null for a missing registry or for a provider that throws, so one service that cannot be
// built does not keep the inspector or the wipe from getting the others. T must be constructible
// from nullptr, as shared pointers are.
template<typename T>
T readOrNull(registry::Container *container, const registry::Provider<T> &entry)
{
    if (!container)
        return nullptr;
    try {
        return container->read(entry);
    } catch (...) {
        return nullptr;
    }
}

QCoro::Task<> disableZolviCloud(QPointer<SettingsScreenState> screen)
{
    // A null string stands for success. The text is taken inside the catch, while the exception is
    // still the current one.
    QString failure;
    try {
        // The task starts running at once, so the screen that passed itself in still exists at
        // this call. Nothing after the wait uses the pointer.
        co_await screen->disableZolviCloudProviders();
    } catch (...) {
        failure = currentErrorText();
    }
    if (!failure.isNull())
        logLine(QStringLiteral("[Settings] Turning the product cloud's providers off failed (non-fatal): ") + failure);
}

// Markdown debug mode: the entry follows only a successful write.
QCoro::Task<> storeMarkdownDebugMode(std::shared_ptr<KeyValueStorage> preferences,
                                     std::shared_ptr<registry::Container> container, bool enabled)
{
    const QString key = pref::chatMarkdownDebugMode.key();
    bool written = false;
    try {
        // A missing store throws into the same handler as a failed write, so both are logged and
        // neither moves the entry.
        if (!preferences)
            throw StateError(QStringLiteral("no preferences store"));
        co_await preferences->write(key, pref::chatMarkdownDebugMode.encode(enabled));
        written = true;
    } catch (...) {
        logLine(QStringLiteral("[Settings] Saving %1 failed (non-fatal): %2").arg(key, currentErrorText()));
    }
    if (written && container)
        container->setState(chatMarkdownDebugModeProvider, enabled);
}

QCoro::Task<> showStorageInspector(QPointer<SettingsScreenState> screen)
{
    // The screen may close while the report is gathered, so the pointer is tested again before the
    // report is formatted and sent.
    const StorageReport report = co_await screen->collectStorageInfo();
    if (screen)
        Q_EMIT screen->storageInspectorReady(screen->storageReportForView(report));
}

} // namespace

// ---- Switches ------------------------------------------------------------------------------------------

void SettingsScreenState::setCloudEnabled(bool enabled)
{
    switchFeature(m_container.get(), enableCloudProvider, pref::enableCloud, enabled);
}

void SettingsScreenState::setZolviCloudEnabled(bool enabled)
{
    switchFeature(m_container.get(), enableZolviCloudProvider, pref::enableZolviCloud, enabled);
    // Switching off also turns the cloud's providers off, after the flag. Switching on leaves the
    // providers as they are; this setter does not turn them back on.
    if (!enabled)
        disableZolviCloud(QPointer<SettingsScreenState>(this));
}

void SettingsScreenState::setOpenClawEnabled(bool enabled)
{
    // The model catalogue watches this switch itself: raising its refresh count as well would
    // build it twice for one change.
    switchFeature(m_container.get(), enableOpenClawProvider, pref::enableOpenClaw, enabled);
}

void SettingsScreenState::setVoiceTestingMode(bool enabled)
{
    // The voice chat screen reads the voice flags when it starts.
    change(m_voiceTestingMode, enabled, pref::voiceTestingMode);
}

void SettingsScreenState::setVoiceVadDiagnostic(bool enabled)
{
    change(m_voiceVadDiagnostic, enabled, pref::voiceVadDiagnostic);
}

void SettingsScreenState::setVoiceDisplayStatus(bool enabled)
{
    change(m_voiceDisplayStatus, enabled, pref::voiceDisplayStatus);
}

void SettingsScreenState::setChatMarkdownDebugMode(bool enabled)
{
    // The field and the signal come first, so the switch moves at once. The registry entry waits
    // for the write and keeps its old value if that fails.
    m_chatMarkdownDebugMode = enabled;
    Q_EMIT settingsChanged();
    // The task gets shared pointers to the store and the registry rather than the screen, so it
    // can finish after the screen has closed.
    storeMarkdownDebugMode(m_preferences, m_container, enabled);
}

void SettingsScreenState::setChatShowInternalMessagesDebugMode(bool enabled)
{
    change(m_chatShowInternalMessagesDebugMode, enabled, pref::chatShowInternalMessagesDebugMode,
           &chatShowInternalMessagesDebugModeProvider);
}

void SettingsScreenState::setDisableCreditsDisplay(bool disabled)
{
    // The process-wide switch the chat screen and the bubbles read.
    setCreditsDisplayDisabled(disabled);
    change(m_disableCreditsDisplay, disabled, pref::disableCreditsDisplay);
}

// ---- Storage inspector -----------------------------------------------------------------------------------

void SettingsScreenState::inspectStorage()
{
    // Starts the task and returns; the report arrives later through storageInspectorReady.
    showStorageInspector(QPointer<SettingsScreenState>(this));
}

QCoro::Task<StorageReport> SettingsScreenState::collectStorageInfo()
{
    // The raw registry pointer is used only before the first wait. Across the waits the two
    // services are held by shared pointers.
    registry::Container *c = m_container.get();
    const std::shared_ptr<DataDirectoryService> dataDirectory = readOrNull(c, dataDirectoryProvider);
    const std::shared_ptr<TempFileManager> tempFiles = readOrNull(c, tempFileManagerProvider);
    const platform::AppFolderInputs inputs = co_await appFolderInputs(dataDirectory, tempFiles);
    // The namespace prefix picks the free function; the bare name would find this member and call
    // it with the wrong arguments.
    co_return co_await zolvi::collectStorageInfo(inputs);
}

QVariantMap SettingsScreenState::storageReportForView(const StorageReport &report) const
{
    // Files, folders and the total share this formatter, so their sizes read alike.
    const auto size = [](qint64 bytes) { return DataDirectoryService::formatBytes(bytes); };
    QVariantList directories;
    // Turns the report into plain lists and maps that QML can read, keeping the order of folders
    // and files. A folder without files still gets its entry, with "empty" true and an empty file
    // list.
    for (const StoredFolder &folder : report.directories) {
        QVariantList files;
        for (const StoredFile &file : folder.files)
            files.append(QVariantMap{{QStringLiteral("name"), file.name}, {QStringLiteral("size"), size(file.size)}});
        directories.append(QVariantMap{{QStringLiteral("title"), folder.name + QStringLiteral(": ") + size(folder.size)},
                                       {QStringLiteral("path"), folder.path},
                                       {QStringLiteral("empty"), folder.files.empty()},
                                       {QStringLiteral("files"), files}});
    }
    // The total is worded in the screen's current language, with the formatted size filled in for
    // the "size" placeholder.
    const QString total =
        i18n::tr(QStringLiteral("storageInspectorTotal"), m_language, {{QStringLiteral("size"), size(report.totalSize)}});
    return {{QStringLiteral("totalText"), total}, {QStringLiteral("directories"), directories}};
}

// ---- Data wipe -------------------------------------------------------------------------------------------

void SettingsScreenState::wipeAllDataAndExit()
{
    // Returns at the task's first wait; the wipe then carries on by itself.
    runWipeAllDataAndExit();
}

QCoro::Task<> SettingsScreenState::runWipeAllDataAndExit()
{
    registry::Container *c = m_container.get();
    // Everything the wipe needs is gathered here, before the first wait, while the screen and its
    // registry are sure to exist. A part whose lookup fails is handed over as null, and the
    // remaining lookups still run.
    AppDataWipeParts parts;
    parts.storage = readOrNull(c, storageProvider);
    parts.dataDirectory = readOrNull(c, dataDirectoryProvider);
    parts.tempFiles = readOrNull(c, tempFileManagerProvider);
    parts.keychain = readOrNull(c, encryptedStorageProvider);
    parts.preferences = m_preferences;
    parts.conversationMemory = readOrNull(c, conversationMemoryProvider);
    // The process exit and the pause are handed over as functions, so the wipe need not come back
    // to the screen for either.
    parts.exitProcess = m_platform.exitProcess;
    // The lambda captures nothing, so it stays valid however long the wipe keeps it.
    parts.sleep = [](std::chrono::milliseconds delay) { return QCoro::sleepFor(delay); };
    // From here on the screen may go: the wipe holds what it needs.
    co_await zolvi::wipeAllDataAndExit(std::move(parts));
}

} // namespace zolvi
