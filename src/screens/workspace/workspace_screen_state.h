#pragma once

#include "screens/settings/settings_screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>

namespace zolvi {

namespace registry {
class Container;
}

// The workspace manager's screen: the current user's workspaces (most recently used first)
// with the current one marked, and switching, creating, renaming and deleting them through the
// registry's WorkspaceManagerNotifier. Shown as the drawer title's sheet and as the settings
// screen's workspaces section. Failures come back as `notify` texts; the screen keeps no data
// of its own beyond what the registry announces. UI thread only.
class WorkspaceScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // For the settings section: the registry and the language come with the settings screen.
    Q_PROPERTY(zolvi::SettingsScreenState *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    // [{ id, name, displayName, isCurrent }] in the list's order.
    Q_PROPERTY(QVariantList workspaces READ workspaces NOTIFY changed FINAL)
    // The list has not come yet; or it failed ("Error: ..." in `loadError`).
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed FINAL)
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed FINAL)
    Q_PROPERTY(QString language READ language NOTIFY changed FINAL)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed FINAL)

public:
    // For views: everything comes with `shell`.
    explicit WorkspaceScreenState(QObject *parent = nullptr);
    explicit WorkspaceScreenState(std::shared_ptr<registry::Container> container, QObject *parent = nullptr);
    ~WorkspaceScreenState() override;

    SettingsScreenState *shell() const { return m_shell; }
    void setShell(SettingsScreenState *shell);

    QVariantList workspaces() const;
    bool isLoading() const;
    QString loadError() const;
    QString language() const;
    QVariantMap texts() const;

    // A card was tapped: another workspace becomes current (and closeRequested follows); the
    // current one changes nothing.
    Q_INVOKABLE void select(const QString &workspaceId);
    // The create dialog's text: a blank one creates nothing.
    Q_INVOKABLE void create(const QString &name);
    // The rename dialog's hint for a workspace with this stored name.
    Q_INVOKABLE QString renameHint(const QString &storedName) const;
    // The rename dialog's text: stored only when it is not blank and differs from the stored
    // name once trimmed.
    Q_INVOKABLE void rename(const QString &workspaceId, const QString &storedName, const QString &name);
    // A card's delete button: false (and the refusal shown) when it is the last workspace;
    // otherwise the view asks with deleteQuestion().
    Q_INVOKABLE bool canAskToDelete();
    Q_INVOKABLE QString deleteQuestion(const QString &displayName) const;
    // Confirmed: the current workspace gives way to the most recently used other one first.
    Q_INVOKABLE void confirmDelete(const QString &workspaceId);

    QCoro::Task<> selectTask(QString workspaceId);
    QCoro::Task<> createTask(QString name);
    QCoro::Task<> renameTask(QString workspaceId, QString storedName, QString name);
    QCoro::Task<> deleteTask(QString workspaceId);

Q_SIGNALS:
    void shellChanged();
    void changed();
    // A snackbar text.
    void notify(const QString &text);
    // A switch succeeded: a sheet closes.
    void closeRequested();

private:
    void attach(std::shared_ptr<registry::Container> container);
    QString text(const QString &key) const;
    QString currentWorkspaceId() const;
    void report(const QString &key, const QString &failure);

    std::shared_ptr<registry::Container> m_container;
    QPointer<SettingsScreenState> m_shell;
};

} // namespace zolvi
