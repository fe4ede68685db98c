#pragma once

#include "screens/app_shell.h"
#include "screens/bubble/message_display_context.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/chat_view/chat_screen_view.h"
#include "services/cloud/hosted_auth_client.h"
#include "services/cloud/sync_service.h"
#include "support/stub_sync_service.h"

#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zolvi::test {

// The shell's options as the view tests run it: signed out, sync disabled, and a first-launch
// check that answers `firstLaunch`. Tests add the first-launch dialog, quit and chat screen
// they need.
inline AppShell::Options testShellOptions(bool firstLaunch = false)
{
    AppShell::Options options;
    options.hostedAuth = std::make_shared<SignedOutAuthClient>();
    auto sync = std::make_shared<StubSyncService>();
    options.sync = [sync] { return std::static_pointer_cast<SyncService>(sync); };
    options.firstLaunchCheck = [firstLaunch] { return firstLaunch; };
    return options;
}

// The chat screen as the application makes it, over `container`, in `window`.
inline std::function<ChatScreenView *(QObject *)> testChatScreen(std::shared_ptr<registry::Container> container, QQuickView *window)
{
    return [container, window](QObject *parent) -> ChatScreenView * {
        MessageDisplayContext::of(window->engine())->follow(container);
        auto *chat = new ChatScreenState(container, {}, parent);
        auto *screen = new ChatScreenView(container, chat, parent);
        chat->start();
        return screen;
    };
}

// Fills the window with the root app at `size` and shows it.
inline void showTestShell(QQuickView &view, AppShell &shell, AppShell::Options options, QSize size)
{
    view.resize(size);
    ASSERT_TRUE(shell.showRootApp(std::move(options))) << view.errors().value(0).toString().toStdString();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
}

} // namespace zolvi::test
