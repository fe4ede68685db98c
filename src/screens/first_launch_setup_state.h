#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>

namespace zolvi {

class DataDirectoryService;

// The first-launch dialog: keep the default data directory or pick another folder, then
// confirm, which records that setup is complete. The view runs the folder picker and shows
// `errorShown` messages in a red snackbar; it closes on `finished`.
class FirstLaunchSetupState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString selectedPath READ selectedPath NOTIFY changed FINAL)
    Q_PROPERTY(bool custom READ isCustom NOTIFY changed FINAL)
    Q_PROPERTY(bool validating READ isValidating NOTIFY changed FINAL)
    // Where the folder picker opens: the selected folder, or its nearest existing parent while
    // it does not exist yet (the default one before the first start).
    Q_PROPERTY(QUrl pickerFolder READ pickerFolder NOTIFY changed FINAL)

public:
    // Called after a custom folder was stored, so that the settings file and the model
    // catalogue follow it.
    using RefreshHook = std::function<QCoro::Task<>()>;

    FirstLaunchSetupState(std::shared_ptr<DataDirectoryService> service, QString language,
                          RefreshHook refreshModelAssets = {}, QObject *parent = nullptr);

    // Whether the dialog is to be offered: the data directory has not been set up yet. Throws
    // StateError without a data directory service.
    static bool isNeeded(const std::shared_ptr<DataDirectoryService> &service);

    QString selectedPath() const { return m_selectedPath; }
    bool isCustom() const { return m_custom; }
    bool isValidating() const { return m_validating; }
    QUrl pickerFolder() const;

    // The dialog's text for a message key, in its language.
    Q_INVOKABLE QString text(const QString &key) const;
    // The folder the picker returned (a file URL or a path); checked before it is taken.
    Q_INVOKABLE void directoryPicked(const QUrl &folder);
    // The picker itself failed.
    Q_INVOKABLE void pickerFailed(const QString &error);
    Q_INVOKABLE void resetToDefault();
    Q_INVOKABLE void confirm();

    // The same as tasks, for callers that wait.
    QCoro::Task<> pickDirectory(QString path);
    QCoro::Task<bool> confirmSetup();

Q_SIGNALS:
    void changed();
    void errorShown(const QString &message);
    void finished(bool result);

private:
    std::shared_ptr<DataDirectoryService> m_service;
    QString m_language;
    RefreshHook m_refreshModelAssets;
    QString m_selectedPath;
    bool m_custom = false;
    bool m_validating = false;
};

} // namespace zolvi
