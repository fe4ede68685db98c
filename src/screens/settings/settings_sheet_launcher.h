#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQmlIntegration/qqmlintegration.h>

class QQmlEngine;
class QJSEngine;

namespace zolvi {

// The one way to open the settings sheet, for every caller: the menu bar's settings command
// and the chat screen's settings button. The window's root registers itself as the presenter
// while it is shown (an object with an invokable `openSettings()`) and reports the sheet's
// closing; without a presenter an open request does nothing. A presenter may also offer
// `closeSettings()`. One process-wide instance, also
// the QML singleton `SettingsSheetLauncher` of Zolvi.Screens. UI thread only.
class SettingsSheetLauncher : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged FINAL)

public:
    static SettingsSheetLauncher &instance();
    static SettingsSheetLauncher *create(QQmlEngine *, QJSEngine *);

    bool isOpen() const { return m_open; }

    // The presenter is dropped when it is destroyed; clear() by another object leaves it.
    Q_INVOKABLE void setPresenter(QObject *presenter);
    Q_INVOKABLE void clearPresenter(QObject *presenter);
    bool hasPresenter() const { return !m_presenter.isNull(); }

    // Shows the sheet. False when there is no presenter; true, and nothing more, while the
    // sheet is already open.
    Q_INVOKABLE bool open();
    // Shows the sheet and completes when it has closed; false at once when nothing could open.
    // (For a caller that acts after the sheet, such as the chat screen reopening its drawer.)
    QCoro::Task<bool> openAndWait();

    // Closes the sheet when it is open (the presenter's `closeSettings()`); the chat screen's
    // menu-bar commands close whatever covers the screen.
    Q_INVOKABLE void close();

    // The presenter's report that the sheet has closed.
    Q_INVOKABLE void sheetClosed();

Q_SIGNALS:
    void isOpenChanged();
    void closed();

private:
    explicit SettingsSheetLauncher(QObject *parent = nullptr);
    void setOpen(bool open);

    QPointer<QObject> m_presenter;
    bool m_open = false;
};

} // namespace zolvi
