#pragma once

#include "screens/settings/settings_screen_state.h"
#include "services/cloud/sync_service.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>

namespace zolvi {

namespace registry {
class Container;
}

// What Sync Now drives: a sync pass (not awaited) and the forced download of the model
// catalogue files, which gives how many files it updated. The registry's services outside tests.
struct CloudSyncActions {
    std::function<QCoro::Task<>()> syncNow;
    std::function<QCoro::Task<int>()> forceCatalogueSync;
    // After a catalogue download: the catalogue is built again.
    std::function<void()> catalogueChanged;

    static CloudSyncActions fromRegistry(registry::Container &container);
};

// The settings screen's cloud sync section: the sync state as an icon, a title and a detail
// line; Sync Now, which starts a pass and downloads the model catalogue again; and the button
// that shows the recovery phrase. Before the sync service's first state the section counts it
// as disabled. UI thread only.
class CloudSyncSectionState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zolvi::SettingsScreenState *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    // "idle", "syncing", "error", "offline" or "disabled".
    Q_PROPERTY(QString status READ status NOTIFY changed FINAL)
    Q_PROPERTY(QString title READ title NOTIFY changed FINAL)
    // Empty: no detail line.
    Q_PROPERTY(QString detail READ detail NOTIFY changed FINAL)
    Q_PROPERTY(bool showSyncNow READ showSyncNow NOTIFY changed FINAL)
    Q_PROPERTY(bool manualSyncRunning READ manualSyncRunning NOTIFY changed FINAL)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed FINAL)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed FINAL)

public:
    using Clock = std::function<QDateTime()>;

    explicit CloudSyncSectionState(QObject *parent = nullptr);
    // Tests: the settings screen, actions and a clock of their own.
    CloudSyncSectionState(SettingsScreenState *shell, CloudSyncActions actions, Clock clock, QObject *parent = nullptr);
    ~CloudSyncSectionState() override;

    SettingsScreenState *shell() const { return m_shell; }
    void setShell(SettingsScreenState *shell);

    const SyncState &state() const { return m_state; }
    QString status() const { return statusName(m_state.status); }
    QString title() const;
    QString detail() const;
    bool showSyncNow() const { return m_state.status != SyncStatus::disabled; }
    bool manualSyncRunning() const { return m_manualSyncRunning; }
    bool rightToLeft() const;
    QVariantMap texts() const;

    Q_INVOKABLE void syncNow();
    QCoro::Task<> syncNowTask();
    // Reads the clock again, so that "5m ago" is not stale.
    Q_INVOKABLE void refreshTime() { Q_EMIT changed(); }
    // "View Encryption Key": the recovery-phrase view dialog should open.
    Q_INVOKABLE void viewEncryptionKey() { Q_EMIT recoveryPhraseViewRequested(); }

Q_SIGNALS:
    void shellChanged();
    void changed();
    // A snackbar text; `isError` for a failure.
    void notify(const QString &text, bool isError);
    void recoveryPhraseViewRequested();

private:
    void readState();
    QString language() const;

    QPointer<SettingsScreenState> m_shell;
    std::shared_ptr<registry::Container> m_container;
    CloudSyncActions m_actions;
    bool m_actionsGiven = false;
    Clock m_clock;
    SyncState m_state{SyncStatus::disabled};
    bool m_manualSyncRunning = false;
};

} // namespace zolvi
