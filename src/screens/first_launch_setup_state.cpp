/*
 * Keeps the directory path shown by a first-launch dialog and takes a picked folder only after the
 * directory service has accepted it. A picked URL passes through directoryPicked to pickDirectory,
 * while confirmSetup hands the shown choice to the service and ends in finished. Both tasks copy
 * what they need from the object before their co_await and check a QPointer after it, because the
 * object may be deleted while they are suspended. Standard exceptions thrown in between become
 * errorShown messages instead of reaching the caller.
 */
#include "screens/first_launch_setup_state.h"

#include "i18n/tr.h"
#include "storage/data_directory_service.h"
#include "utils/exceptions.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace zolvi {

FirstLaunchSetupState::FirstLaunchSetupState(std::shared_ptr<DataDirectoryService> service, QString language,
                                             RefreshHook refreshModelAssets, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_language(std::move(language))
    , m_refreshModelAssets(std::move(refreshModelAssets))
{
    // Without a service or a default directory the path stays empty, and pickerFolder then falls
    // back to the home folder.
    m_selectedPath = m_service ? m_service->defaultDirectory().value_or(QString()) : QString();
}

bool FirstLaunchSetupState::isNeeded(const std::shared_ptr<DataDirectoryService> &service)
{
    if (!service)
        throw StateError(QStringLiteral("DataDirectoryService not initialized. Call initialize() first."));
    return service->isFirstLaunch();
}

QUrl FirstLaunchSetupState::pickerFolder() const
{
    QString folder = QDir::cleanPath(m_selectedPath);
    // Climbs one level at a time: for /home/a/x/y where only /home/a exists, two steps end at
    // /home/a.
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        // A root is its own parent, so without this stop a root that is not there would loop
        // forever.
        if (parent == folder)
            break;
        folder = parent;
    }
    return QUrl::fromLocalFile(folder.isEmpty() ? QDir::homePath() : folder);
}

QString FirstLaunchSetupState::text(const QString &key) const
{
    return i18n::tr(key, m_language);
}

void FirstLaunchSetupState::directoryPicked(const QUrl &folder)
{
    // A plain path without a scheme is not a local-file URL to QUrl; toString gives it back as it
    // stands.
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    if (path.isEmpty())
        return; // cancelled
    pickDirectory(path);
}

void FirstLaunchSetupState::pickerFailed(const QString &error)
{
    Q_EMIT errorShown(text(QStringLiteral("firstLaunchDirError")) + QStringLiteral(": ") + error);
}

QCoro::Task<> FirstLaunchSetupState::pickDirectory(QString path)
{
    QPointer<FirstLaunchSetupState> self(this);
    // This copy keeps the service alive for the awaited call even if the object goes away.
    std::shared_ptr<DataDirectoryService> service = m_service;
    m_validating = true;
    Q_EMIT changed();
    bool valid = false;
    QString failure;
    try {
        if (!service)
            throw std::runtime_error("DataDirectoryService not initialized. Call initialize() first.");
        valid = co_await service->validateDirectory(path);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_validating = false;
    // Null means that nothing was thrown; an exception with an empty message still gives a
    // non-null string, so isEmpty would miss it.
    if (!failure.isNull()) {
        Q_EMIT changed();
        pickerFailed(failure);
        co_return;
    }
    if (!valid) {
        Q_EMIT changed();
        Q_EMIT errorShown(text(QStringLiteral("firstLaunchDirNotWritable")));
        co_return;
    }
    m_selectedPath = path;
    m_custom = true;
    Q_EMIT changed();
}

void FirstLaunchSetupState::resetToDefault()
{
    m_selectedPath = m_service ? m_service->defaultDirectory().value_or(QString()) : QString();
    m_custom = false;
    Q_EMIT changed();
}

void FirstLaunchSetupState::confirm()
{
    // A QCoro task starts at once and runs on when its handle is dropped; the outcome arrives
    // through finished or errorShown.
    confirmSetup();
}

QCoro::Task<bool> FirstLaunchSetupState::confirmSetup()
{
    QPointer<FirstLaunchSetupState> self(this);
    std::shared_ptr<DataDirectoryService> service = m_service;
    RefreshHook refresh = m_refreshModelAssets;
    // What the dialog shows now is what gets confirmed, even while a picked folder is checked.
    const bool custom = m_custom;
    const QString path = m_selectedPath;
    QString failure;
    try {
        if (!service)
            throw std::runtime_error("DataDirectoryService not initialized. Call initialize() first.");
        if (custom) {
            // The folder is stored before the hook runs, and completion is marked last, so a
            // failure in either step leaves markSetupComplete uncalled. The default folder skips
            // both steps.
            co_await service->setCustomDirectory(path);
            if (refresh)
                co_await refresh();
        }
        co_await service->markSetupComplete();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The service's work is done by now, so a waiting caller still gets the result, but no signal
    // can be sent.
    if (!self)
        co_return failure.isNull();
    if (!failure.isNull()) {
        Q_EMIT errorShown(text(QStringLiteral("firstLaunchSaveError")) + QStringLiteral(": ") + failure);
        co_return false;
    }
    Q_EMIT finished(true);
    co_return true;
}

} // namespace zolvi
