/*
 * Tracks whether the settings sheet is open and forwards requests, by method name, to the
 * registered presenter. Opening sets the flag as soon as the presenter's method was invoked, but
 * closing only asks: the flag drops when the presenter reports back, is replaced or is destroyed.
 * Flag changes go through setOpen(), whose `closed` signal also wakes coroutines suspended in
 * openAndWait().
 */
#include "screens/settings/settings_sheet_launcher.h"

#include <QCoreApplication>
#include <QQmlEngine>

#include <coroutine>
#include <memory>

namespace zolvi {

SettingsSheetLauncher::SettingsSheetLauncher(QObject *parent)
    : QObject(parent)
{
}

SettingsSheetLauncher &SettingsSheetLauncher::instance()
{
    // Created on first use with the application object as parent, so the application must exist
    // before the first call.
    static SettingsSheetLauncher *launcher = new SettingsSheetLauncher(QCoreApplication::instance());
    return *launcher;
}

SettingsSheetLauncher *SettingsSheetLauncher::create(QQmlEngine *, QJSEngine *)
{
    SettingsSheetLauncher *launcher = &instance();
    // Shared by every engine of the process: no engine may delete it.
    QJSEngine::setObjectOwnership(launcher, QJSEngine::CppOwnership);
    return launcher;
}

void SettingsSheetLauncher::setPresenter(QObject *presenter)
{
    if (m_presenter == presenter)
        return;
    // Without this, the destruction of a former presenter would mark the new presenter's sheet as
    // closed.
    if (m_presenter)
        disconnect(m_presenter, nullptr, this, nullptr);
    m_presenter = presenter;
    // A sheet shown by the former presenter counts as closed, which also releases callers waiting
    // for it.
    setOpen(false);
    if (presenter) {
        // A presenter that goes away closes its sheet with it.
        connect(presenter, &QObject::destroyed, this, [this] { setOpen(false); });
    }
}

void SettingsSheetLauncher::clearPresenter(QObject *presenter)
{
    if (m_presenter != presenter)
        return;
    setPresenter(nullptr);
}

bool SettingsSheetLauncher::open()
{
    if (!m_presenter)
        return false;
    if (m_open)
        return true;
    // Fails when the presenter has no invokable openSettings(); the flag then stays false.
    if (!QMetaObject::invokeMethod(m_presenter, "openSettings"))
        return false;
    setOpen(true);
    return true;
}

void SettingsSheetLauncher::close()
{
    // closeSettings() is optional, so it is looked up first. The flag is left alone here until
    // sheetClosed() arrives.
    if (!m_presenter || !m_open || m_presenter->metaObject()->indexOfMethod("closeSettings()") < 0)
        return;
    QMetaObject::invokeMethod(m_presenter, "closeSettings");
}

void SettingsSheetLauncher::sheetClosed()
{
    setOpen(false);
}

void SettingsSheetLauncher::setOpen(bool open)
{
    if (m_open == open)
        return;
    // Stored before the signals so that handlers reading isOpen() see the new value.
    m_open = open;
    Q_EMIT isOpenChanged();
    if (!open)
        Q_EMIT closed();
}

namespace {

// Resumes on a later turn of the loop once the launcher reports the sheet closed. (QCoro's
// signal awaiter is not used: `closed` can be emitted again before a queued resume runs.)
class SheetClosed {
public:
    explicit SheetClosed(SettingsSheetLauncher *launcher) : m_launcher(launcher) {}
    bool await_ready() const noexcept { return !m_launcher || !m_launcher->isOpen(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // The lambda needs its own connection to disconnect itself, but that exists only after
        // connect() returns, hence the shared holder.
        auto connection = std::make_shared<QMetaObject::Connection>();
        auto fired = std::make_shared<bool>(false);
        *connection = QObject::connect(m_launcher, &SettingsSheetLauncher::closed, m_launcher,
                                       [awaiting, connection, fired] {
                                           // Close, reopen and close within one turn queues two
                                           // calls, and disconnecting does not withdraw the
                                           // second. Resuming the coroutine twice would be
                                           // undefined behaviour.
                                           if (*fired)
                                               return;
                                           *fired = true;
                                           // Disconnect first: resuming may finish the coroutine
                                           // and destroy this awaiter.
                                           QObject::disconnect(*connection);
                                           awaiting.resume();
                                       },
                                       Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    QPointer<SettingsSheetLauncher> m_launcher;
};

} // namespace

QCoro::Task<bool> SettingsSheetLauncher::openAndWait()
{
    // Also true for a sheet someone else opened, in which case this waits for that one to close.
    if (!open())
        co_return false;
    SheetClosed closedAwaiter(this);
    co_await closedAwaiter;
    co_return true;
}

} // namespace zolvi
