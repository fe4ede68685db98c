#pragma once

#include "screens/auth_gate.h"
#include "screens/chat_view/chat_screen_view.h"
#include "screens/desktop_menu.h"
#include "screens/first_launch_setup_state.h"
#include "screens/root_app_state.h"
#include "screens/settings/settings_screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QQuickView;

namespace zolvi {

// What the window shows: the root app with its menu bar, auth gate and first-launch dialog, or
// the start-up failure view. Owns the state objects behind them; lives as long as the window.
class AppShell : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<HostedAuthClient> hostedAuth;
        AuthGate::SyncSource sync;
        // Empty: the first-launch dialog is never asked for.
        AuthGate::FirstLaunchCheck firstLaunchCheck;
        // Null: no first-launch dialog can be offered.
        std::function<FirstLaunchSetupState *(QObject *parent, QString language)> makeFirstLaunch;
        // Empty: quit the application.
        std::function<void()> quit;
        // The chat screen the frame shows as its home; null: an empty frame (views tested
        // without an application around them).
        std::function<ChatScreenView *(QObject *parent)> makeChatScreen;
        // What the settings screen takes from the platform; what is left out is the platform's own.
        SettingsScreenPlatform settingsPlatform;
    };

    AppShell(QQuickView &window, RootAppState *settings, QObject *parent = nullptr);

    RootAppState *settings() const { return m_settings; }
    DesktopMenuBar *menuBar() const { return m_menuBar; }
    AuthGate *gate() const { return m_gate; }
    ChatScreenView *chatScreen() const { return m_chatScreen; }

    // Fills the window with the root app. Returns false when its view did not load.
    bool showRootApp(Options options);
    // What the failure view says: a title, what went wrong and what the user can do, and the
    // labels of its buttons: quitting ("Quit" when empty) and going on (no such button when empty).
    struct Failure {
        QString title;
        QString detail;
        QString advice;
        QString quit;
        QString goOn;
        bool rightToLeft = false;
    };
    // Fills the window with the failure view.
    bool showFailure(const Failure &failure, std::function<void()> quit = {});
    // Fills the window with the failure view and waits for the user's choice: true when they
    // go on; false when they quit (then `quit`, by default the application's, has run).
    QCoro::Task<bool> askToGoOn(Failure notice, std::function<void()> quit = {});

    // The menu's "Check for Updates...": asks, then shows the answer in the window.
    QCoro::Task<> checkForUpdatesFromMenu();

Q_SIGNALS:
    // The failure view's answer while askToGoOn waits.
    void goOnAnswered(bool goOn);

private Q_SLOTS:
    void onQuitRequested();
    void onGoOnRequested();

private:
    void callRoot(const char *function, const QVariant &argument = {});

    QPointer<QQuickView> m_window;
    RootAppState *m_settings;
    DesktopMenuBar *m_menuBar = nullptr;
    AuthGate *m_gate = nullptr;
    FirstLaunchSetupState *m_firstLaunch = nullptr;
    ChatScreenView *m_chatScreen = nullptr;
    std::function<void()> m_quit;
    bool m_asking = false;
};

} // namespace zolvi
