/*
 * Reads where the data directory is and how large it is, and drives its change or reset. load()
 * fills the displayed values and emits changed() at its start and end. A picked folder goes
 * through pickDirectory(), which checks it and parks it as pending; answerConfirmation() then
 * hands it to applyDirectory(), which stores it, reports the outcome and loads again. The tasks
 * guard themselves with a QPointer, since the section can be destroyed while they are suspended.
 */
#include "screens/settings_storage/storage_settings_state.h"

#include "screens/settings_providers/provider_screens_context.h"

#include "i18n/tr.h"
#include "providers/app_object_providers.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "services/platform/folder_opener.h"
#include "storage/app_preferences_storage.h"
#include "storage/data_directory_service.h"
#include "utils/exceptions.h"

#include <QDir>

namespace zolvi {

namespace {

const QStringList kTextKeys{"settingsAndDataLocation", "storageSettingsTitle", "secureSettingsTitle", "dataSize",
                            "refresh", "changeDataDirectory", "openInFileManager", "resetToDefault",
                            "changeDataDirWarning", "newLocationPrefix", "cancel", "confirm", "ok",
                            "resetDataDirectory", "resetDataDirConfirm", "resetButton"};

// These two values are also what the view reads in pendingConfirmation, so they are part of its
// contract and not just internal tags.
const QString kChange = QStringLiteral("change");
const QString kReset = QStringLiteral("reset");

} // namespace

StorageSettingsState::StorageSettingsState(QObject *parent)
    : QObject(parent)
{
}

StorageSettingsState::StorageSettingsState(std::shared_ptr<registry::Container> container,
                                           std::shared_ptr<FolderOpener> opener, QString language, QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
    , m_opener(std::move(opener))
    , m_language(std::move(language))
{
    load();
}

StorageSettingsState::~StorageSettingsState() = default;

void StorageSettingsState::setShell(SettingsScreenState *shell)
{
    if (m_shell || !shell || !shell->container())
        return;
    // The container and the language must be in place before load() starts: without a container
    // dataDirectory() throws, and the first load would end in the error text.
    m_shell = shell;
    m_container = shell->container();
    m_opener = shell->platform().folderOpener;
    setLanguage(shell->language());
    connect(shell, &SettingsScreenState::languageChanged, this, [this] { setLanguage(m_shell->language()); });
    Q_EMIT shellChanged();
    load();
}

void StorageSettingsState::setLanguage(const QString &language)
{
    if (language == m_language)
        return;
    m_language = language;
    Q_EMIT languageChanged();
    Q_EMIT changed(); // the default label
}

QString StorageSettingsState::text(const QString &key) const
{
    return i18n::tr(key, m_language);
}

QVariantMap StorageSettingsState::texts() const
{
    return screenTexts(kTextKeys, m_language);
}

QString StorageSettingsState::dataLocationText() const
{
    const QString defaultLabel = text(QStringLiteral("defaultLabel"));
    // The path is empty until a first load has ended, and then the default label stands alone.
    // Afterwards a custom folder shows as it is, while a default one gets the label behind it, as
    // in "/data/app (Default)" if that is the label's translation.
    if (m_dataPath.isEmpty())
        return defaultLabel;
    // A failed load's text is no default directory.
    if (m_isCustomDirectory || m_loadFailed)
        return m_dataPath;
    // Both values go into a single arg() call, which replaces the markers in one pass, so a path
    // that itself contains "%2" is left as it is.
    return QStringLiteral("%1 (%2)").arg(m_dataPath, defaultLabel);
}

QString StorageSettingsState::preferencesLocationText() const
{
    // The fallback is translated on reading and not stored, so it follows a language change
    // without a new load.
    return m_preferencesLocation.value_or(text(QStringLiteral("unavailableLabel")));
}

QString StorageSettingsState::secretsLocationText() const
{
    return m_secretsLocation.value_or(text(QStringLiteral("unavailableLabel")));
}

QString StorageSettingsState::dataSizeText() const
{
    // Loading hides the previous size, so an old figure is not taken for the new one during a
    // refresh. The flag starts as true, so this text also shows before the first load has begun.
    if (m_loading)
        return text(QStringLiteral("calculating"));
    return m_dataSize.value_or(QString());
}

std::shared_ptr<DataDirectoryService> StorageSettingsState::dataDirectory() const
{
    // A missing container and a missing service end in the same exception. Callers make this call
    // inside their try blocks, so the failure reaches the user as text and does not escape.
    std::shared_ptr<DataDirectoryService> service = m_container ? m_container->read(dataDirectoryProvider) : nullptr;
    if (!service)
        throw StateError(QStringLiteral("DataDirectoryService not initialized. Call initialize() first."));
    return service;
}

// ---- Load ------------------------------------------------------------------------------------------------

void StorageSettingsState::refresh()
{
    load();
}

QCoro::Task<> StorageSettingsState::load()
{
    // A QCoro task starts running when it is called, so the loading state is set and announced
    // before load() first suspends. Everything after the wait goes into locals, because the object
    // may be gone by then; members are written only once self has been checked.
    QPointer<StorageSettingsState> self(this);
    m_loading = true;
    Q_EMIT changed();
    QString path;
    bool custom = false;
    qint64 size = 0;
    bool failed = false;
    try {
        const std::shared_ptr<DataDirectoryService> service = dataDirectory();
        size = co_await service->calculateDataSize();
        path = service->dataDirectory();
        custom = service->hasCustomDirectory();
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    m_loading = false;
    m_loadFailed = failed;
    if (failed) {
        // Whether a chosen folder is in force stays as last known.
        m_dataPath = QStringLiteral("Error loading path");
        m_dataSize = QStringLiteral("Unknown");
        m_preferencesLocation.reset();
        m_secretsLocation.reset();
    } else {
        // Path, custom flag and size are stored together after the wait, so the view does not see
        // a new path beside an old size.
        m_dataPath = path;
        m_isCustomDirectory = custom;
        m_dataSize = DataDirectoryService::formatBytes(size);
        m_preferencesLocation = AppPreferencesStorage::bootstrapLocationDescription();
        m_secretsLocation = QString::fromLatin1(kSecretsLocation);
    }
    Q_EMIT changed();
}

// ---- Change and reset --------------------------------------------------------------------------------------

void StorageSettingsState::setPending(const QString &kind, const QString &path)
{
    m_pendingConfirmation = kind;
    m_pendingPath = path;
    Q_EMIT pendingChanged();
}

void StorageSettingsState::directoryPicked(const QUrl &folder)
{
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    if (!path.isEmpty())
        pickDirectory(path);
}

QCoro::Task<> StorageSettingsState::pickDirectory(QString path)
{
    QPointer<StorageSettingsState> self(this);
    bool valid = false;
    QString failure;
    try {
        const std::shared_ptr<DataDirectoryService> service = dataDirectory();
        valid = co_await service->validateDirectory(path);
    } catch (...) {
        failure = currentErrorText();
    }
    // A section that has closed meanwhile drops the choice: nothing is changed unconfirmed.
    if (!self)
        co_return;
    // The text stays null unless something was thrown, which separates a check that broke from a
    // check that ran and refused the folder. The two get different messages, and neither leaves
    // anything pending.
    if (!failure.isNull()) {
        Q_EMIT messageShown(errorWithDetails(failure, m_language), true);
        co_return;
    }
    if (!valid) {
        Q_EMIT messageShown(text(QStringLiteral("dirNotWritable")), true);
        co_return;
    }
    setPending(kChange, path);
}

void StorageSettingsState::requestReset()
{
    setPending(kReset, QString());
}

void StorageSettingsState::answerConfirmation(bool confirmed)
{
    // Both values are copied first because setPending() clears them. Clearing before the work
    // starts means a second answer finds an empty kind, matches neither branch and does nothing.
    const QString kind = m_pendingConfirmation;
    const QString path = m_pendingPath;
    setPending(QString(), QString());
    if (!confirmed)
        return;
    if (kind == kChange)
        changeDirectory(path);
    else if (kind == kReset)
        resetToDefault();
}

QCoro::Task<> StorageSettingsState::changeDirectory(QString path)
{
    co_await applyDirectory(path, QStringLiteral("dataDirectoryChanged"), QStringLiteral("restartForDataDir"));
}

QCoro::Task<> StorageSettingsState::resetToDefault()
{
    // No path stands for the default directory; an empty string would be a path like any other to
    // applyDirectory().
    co_await applyDirectory(std::nullopt, QStringLiteral("dataDirResetDefault"), QStringLiteral("restartForChange"));
}

QCoro::Task<> StorageSettingsState::applyDirectory(std::optional<QString> path, QString doneKey, QString adviceKey)
{
    QPointer<StorageSettingsState> self(this);
    QString failure;
    try {
        const std::shared_ptr<DataDirectoryService> service = dataDirectory();
        // dataDirectory() has already thrown if the container is missing, so it can be used here
        // without a check. The services are fetched before the first wait because members must not
        // be touched after it until self has been checked.
        const std::shared_ptr<KeyValueStorage> preferences = m_container->read(preferencesStorageProvider);
        const std::shared_ptr<ModelAssetSyncService> catalogue = m_container->read(modelAssetSyncServiceProvider);
        co_await service->setCustomDirectory(path);
        // Runs only after the folder has been stored. If this step fails, the new folder remains
        // set although the user sees an error.
        co_await followDataDirectoryChange(preferences, catalogue);
    } catch (...) {
        failure = currentErrorText();
    }
    if (!self)
        co_return;
    if (failure.isNull()) {
        Q_EMIT messageShown(text(doneKey), false);
        Q_EMIT adviceShown(text(QStringLiteral("restartRecommended")), text(adviceKey));
    } else {
        // What was done stays done: a stored folder is not taken back.
        Q_EMIT messageShown(errorWithDetails(failure, m_language), true);
    }
    // Loads after a failure as well, so the rows show the directory that is really in force.
    co_await load();
}

// ---- File manager ----------------------------------------------------------------------------------------

void StorageSettingsState::openInFileManager()
{
    try {
        const QString directory = dataDirectory()->dataDirectory();
        if (directory.isEmpty())
            return;
        // mkpath() also succeeds when the directory already exists, so this throws only if it is
        // missing and cannot be created.
        if (!QDir().mkpath(directory))
            throw FileSystemException(QStringLiteral("Creation failed"), directory);
        if (!m_opener)
            throw UnsupportedError(QStringLiteral("no file manager is available"));
        m_opener->openFolder(directory);
    } catch (...) {
        Q_EMIT messageShown(text(QStringLiteral("couldNotOpenFileManager")) + QStringLiteral(": ") + currentErrorText(),
                            true);
    }
}

} // namespace zolvi
