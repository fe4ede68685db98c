#pragma once

#include "screens/settings/settings_screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>
#include <optional>

namespace zolvi {

class DataDirectoryService;
class FolderOpener;

// The settings screen's storage section: where the data directory, the bootstrap settings and
// the secrets are kept and how much the data directory holds; choosing another data directory,
// showing it in the file manager and going back to the default. A new directory takes full
// effect at the next start: only the settings file and the model catalogue files follow it now.
//
// The view runs the folder picker and the dialogs: a checked folder (or the reset) waits in
// `pendingConfirmation` until the view answers; `messageShown` goes to a snackbar and
// `adviceShown` to a dialog with one button.
class StorageSettingsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Set by the view: the registry, the file-manager opener and the language come from it.
    Q_PROPERTY(zolvi::SettingsScreenState *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY languageChanged FINAL)
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed FINAL)
    Q_PROPERTY(bool customDirectory READ isCustomDirectory NOTIFY changed FINAL)
    // The rows' values.
    Q_PROPERTY(QString dataLocationText READ dataLocationText NOTIFY changed FINAL)
    Q_PROPERTY(QString preferencesLocationText READ preferencesLocationText NOTIFY changed FINAL)
    Q_PROPERTY(QString secretsLocationText READ secretsLocationText NOTIFY changed FINAL)
    Q_PROPERTY(QString dataSizeText READ dataSizeText NOTIFY changed FINAL)
    // "" while nothing waits, "change" (for `pendingPath`) or "reset".
    Q_PROPERTY(QString pendingConfirmation READ pendingConfirmation NOTIFY pendingChanged FINAL)
    Q_PROPERTY(QString pendingPath READ pendingPath NOTIFY pendingChanged FINAL)

public:
    // Where secrets are kept, as the section says it (not translated).
    static constexpr const char *kSecretsLocation = "Saved in your system keyring (Secret Service)";

    explicit StorageSettingsState(QObject *parent = nullptr);
    // For tests: the registry and the opener given; loads at once.
    StorageSettingsState(std::shared_ptr<registry::Container> container, std::shared_ptr<FolderOpener> opener,
                         QString language, QObject *parent = nullptr);
    ~StorageSettingsState() override;

    SettingsScreenState *shell() const { return m_shell; }
    // The first screen that has its registry is taken; later calls change nothing.
    void setShell(SettingsScreenState *shell);

    QVariantMap texts() const;
    bool isLoading() const { return m_loading; }
    bool isCustomDirectory() const { return m_isCustomDirectory; }
    QString dataLocationText() const;
    QString preferencesLocationText() const;
    QString secretsLocationText() const;
    QString dataSizeText() const;
    QString pendingConfirmation() const { return m_pendingConfirmation; }
    QString pendingPath() const { return m_pendingPath; }

    // The refresh button.
    Q_INVOKABLE void refresh();
    // The folder the picker returned (a file URL); it is checked, then waits for confirmation.
    // A cancelled picker calls nothing.
    Q_INVOKABLE void directoryPicked(const QUrl &folder);
    // The reset row: the reset waits for confirmation.
    Q_INVOKABLE void requestReset();
    // The view's answer to the pending confirmation; no answers it and changes nothing.
    Q_INVOKABLE void answerConfirmation(bool confirmed);
    // Creates the data directory when missing and shows it in the file manager.
    Q_INVOKABLE void openInFileManager();

    // The same as tasks, for callers that wait.
    QCoro::Task<> load();
    QCoro::Task<> pickDirectory(QString path);
    QCoro::Task<> changeDirectory(QString path);
    QCoro::Task<> resetToDefault();

Q_SIGNALS:
    void shellChanged();
    void languageChanged();
    void changed();
    void pendingChanged();
    void messageShown(const QString &message, bool isError);
    void adviceShown(const QString &title, const QString &text);

private:
    QString text(const QString &key) const;
    void setLanguage(const QString &language);
    void setPending(const QString &kind, const QString &path);
    // A new directory, or none for the default, stored and followed; then the messages and a
    // new load.
    QCoro::Task<> applyDirectory(std::optional<QString> path, QString doneKey, QString adviceKey);
    std::shared_ptr<DataDirectoryService> dataDirectory() const;

    QPointer<SettingsScreenState> m_shell;
    std::shared_ptr<registry::Container> m_container;
    std::shared_ptr<FolderOpener> m_opener;
    QString m_language;

    QString m_dataPath;
    std::optional<QString> m_dataSize;
    std::optional<QString> m_preferencesLocation;
    std::optional<QString> m_secretsLocation;
    bool m_isCustomDirectory = false;
    bool m_loading = true;
    bool m_loadFailed = false;
    QString m_pendingConfirmation;
    QString m_pendingPath;
};

} // namespace zolvi
