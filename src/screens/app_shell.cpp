/*
 * Fills one QQuickView with either the root app or the startup failure view and links the QML side
 * to C++. showRootApp builds the menus, the gate and the screen objects, passes them in as initial
 * properties and then loads the root. showFailure does the same with texts and listens to the
 * view's two buttons; askToGoOn builds on it and waits for the answer. Menu actions reach the
 * loaded root by function name through callRoot.
 */
#include "screens/app_shell.h"

#include "providers/registry.h"
#include "providers/store_providers.h"
#include "screens/settings/settings_screen_factory.h"
#include "screens/settings/settings_sheet_launcher.h"
#include "services/platform/update_channel_service.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QQuickItem>
#include <QQuickView>

namespace zolvi {

AppShell::AppShell(QQuickView &window, RootAppState *settings, QObject *parent)
    : QObject(parent)
    , m_window(&window)
    , m_settings(settings)
{
}

void AppShell::callRoot(const char *function, const QVariant &argument)
{
    // Without a root there is no place to show anything: the action does nothing.
    if (!m_window || !m_window->rootObject())
        return;
    // An invalid QVariant, the sign of no argument, selects the call without parameters. QML
    // functions with untyped parameters are invoked with QVariant, so the value is passed on as it
    // is, not converted.
    if (argument.isValid())
        QMetaObject::invokeMethod(m_window->rootObject(), function, Q_ARG(QVariant, argument));
    else
        QMetaObject::invokeMethod(m_window->rootObject(), function);
}

QCoro::Task<> AppShell::checkForUpdatesFromMenu()
{
    QPointer<AppShell> self(this);
    // The root app follows the registry from the start; without one nothing is stored.
    const std::shared_ptr<registry::Container> container = m_settings ? m_settings->container() : nullptr;
    const std::shared_ptr<KeyValueStorage> preferences =
        container ? container->read(preferencesStorageProvider) : std::shared_ptr<KeyValueStorage>();
    // The service is a local of the coroutine and lives in its frame, so it lasts through the wait
    // even if the shell is deleted; self guards just the message at the end.
    UpdateChannelService updates(preferences);
    const bool started = co_await updates.checkForUpdates();
    if (self)
        callRoot("showMessage", UpdateChannelService::checkResultMessage(started));
}

bool AppShell::showRootApp(Options options)
{
    if (!m_window)
        return false;
    // Copied into a local because the menu action outlives this call, while options does not.
    const std::function<void()> quit = options.quit ? options.quit : [] { QCoreApplication::quit(); };
    m_menuBar = new DesktopMenuBar(this);
    AppMenuActions actions;
    actions.showAbout = [this] {
        logLine(QStringLiteral("[AboutDialog] showZolviAboutDialog called"));
        callRoot("showAbout");
    };
    actions.checkForUpdates = [this] { checkForUpdatesFromMenu(); };
    actions.openSettings = [] { SettingsSheetLauncher::instance().open(); };
    actions.quit = quit;
    m_menuBar->setMenus(appMenus(actions));

    m_gate = new AuthGate(options.hostedAuth, options.sync, options.firstLaunchCheck, this);
    if (options.makeFirstLaunch)
        m_firstLaunch = options.makeFirstLaunch(this, m_settings->effectiveLanguage());
    if (options.makeChatScreen)
        m_chatScreen = options.makeChatScreen(this);
    auto *settingsScreens = new SettingsScreenFactory(m_settings, std::move(options.settingsPlatform), this);

    // Initial properties are applied when the root object is created, so they must be set before
    // setSource; set later they would miss the loading and its first bindings.
    m_window->setInitialProperties({
        {QStringLiteral("app"), QVariant::fromValue(m_settings)},
        {QStringLiteral("menuBar"), QVariant::fromValue(m_menuBar)},
        {QStringLiteral("gate"), QVariant::fromValue(m_gate)},
        {QStringLiteral("firstLaunch"), QVariant::fromValue(m_firstLaunch)},
        {QStringLiteral("chatScreen"), QVariant::fromValue(m_chatScreen)},
        {QStringLiteral("settingsScreens"), QVariant::fromValue(settingsScreens)},
    });
    m_window->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/Screens/screens/qml/AppRoot.qml")));
    // A qrc source loads synchronously, so the status is final here and an error in the QML shows
    // up as false to the caller.
    if (m_window->status() != QQuickView::Ready)
        return false;
    // The gate's first-launch check waits for the first frame of the root app, once.
    connect(m_window, &QQuickWindow::frameSwapped, m_gate, &AuthGate::afterFirstFrame, Qt::SingleShotConnection);
    return true;
}

bool AppShell::showFailure(const Failure &failure, std::function<void()> quit)
{
    if (!m_window)
        return false;
    m_window->setInitialProperties({
        {QStringLiteral("title"), failure.title},
        {QStringLiteral("detail"), failure.detail},
        {QStringLiteral("advice"), failure.advice},
        {QStringLiteral("quitText"), failure.quit.isEmpty() ? QStringLiteral("Quit") : failure.quit},
        {QStringLiteral("goOnText"), failure.goOn},
        {QStringLiteral("rightToLeft"), failure.rightToLeft},
    });
    m_window->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/Screens/screens/qml/StartupFailureView.qml")));
    QQuickItem *root = m_window->rootObject();
    // The root is null when the view could not be loaded. Leaving now keeps m_quit and the
    // connections untouched.
    if (!root)
        return false;
    m_quit = quit ? std::move(quit) : [] { QCoreApplication::quit(); };
    // The signals are declared in QML and have no C++ member pointer, so they are connected by
    // name; a renamed signal is noticed at run time, not by the compiler.
    connect(root, SIGNAL(quitRequested()), this, SLOT(onQuitRequested()));
    connect(root, SIGNAL(goOnRequested()), this, SLOT(onGoOnRequested()));
    return true;
}

QCoro::Task<bool> AppShell::askToGoOn(Failure notice, std::function<void()> quit)
{
    // The order matters: a notice without a go-on text returns false before the window is touched,
    // and a view that fails to load returns false without waiting for an answer that could not
    // come.
    if (notice.goOn.isEmpty() || !showFailure(notice, std::move(quit)))
        co_return false;
    m_asking = true;
    // Emitted once per question: the view's buttons answer only while it is asked.
    const bool goOn = co_await qCoro(this, &AppShell::goOnAnswered);
    co_return goOn;
}

void AppShell::onQuitRequested()
{
    // exchange lets the first button press answer and later ones pass by. The waiting askToGoOn
    // gets its false before the quit function runs; for a failure shown without a question the
    // flag is already false and just the quit function is called.
    if (std::exchange(m_asking, false))
        Q_EMIT goOnAnswered(false);
    if (m_quit)
        m_quit();
}

void AppShell::onGoOnRequested()
{
    // Outside a question, or on a second press, the flag is false and nothing is emitted.
    if (std::exchange(m_asking, false))
        Q_EMIT goOnAnswered(true);
}

} // namespace zolvi
