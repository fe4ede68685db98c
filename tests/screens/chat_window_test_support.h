#pragma once

// The root app with its chat screen in an offscreen window, for the view tests that drive it
// with the mouse: the window opened on a conversation, the visible items and popups found by
// name, clicks, and waits for popups to open or close.

#include "screens/settings/settings_test_support.h"
#include "screens/shell_test_support.h"
#include "support/quick_items.h"
#include "support/view_capture.h"

#include "screens/app_shell.h"
#include "screens/bubble/message_display_context.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/chat_view/chat_screen_view.h"
#include "screens/root_app_state.h"
#include "services/platform/rich_clipboard_service.h"
#include "theme/theme_loader.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace zolvi::test {

class ChatWindowTest : public SettingsScreenTest {
protected:
    void TearDown() override
    {
        closeTestView(view, warnings);
        SettingsScreenTest::TearDown();
    }

    // Shows the root app at `size` and waits until its chat screen shows `conversationId` with
    // `messages` rows; the message menus copy to `clipboard` when one is given.
    void openChatWindow(QSize size, const QString &conversationId, int messages,
                        std::shared_ptr<RichClipboardService> clipboard = nullptr)
    {
        using namespace std::chrono_literals;
        view = makeTestView(warnings);
        auto *root = new RootAppState(std::make_shared<ui::ThemeLoader>(), view.get());
        root->follow(container);
        auto *shell = new AppShell(*view, root, view.get());
        AppShell::Options options = testShellOptions(false);
        QQuickView *window = view.get();
        std::shared_ptr<registry::Container> c = container;
        options.makeChatScreen = [c, window, clipboard, this](QObject *parent) -> ChatScreenView * {
            MessageDisplayContext::of(window->engine())->follow(c);
            if (clipboard)
                MessageDisplayContext::of(window->engine())->setClipboard(clipboard);
            chat = new ChatScreenState(c, {}, parent);
            screen = new ChatScreenView(c, chat, parent);
            chat->start();
            return screen;
        };
        ASSERT_NO_FATAL_FAILURE(showTestShell(*view, *shell, std::move(options), size));
        ASSERT_TRUE(runUntil([&] {
            QQuickItem *list = item(QStringLiteral("messageList"));
            return chat && chat->currentConversationId() == conversationId && list
                && list->property("count").toInt() == messages;
        }, 30s));
        settle();
    }

    // The first visible item of that name (closed menus keep theirs).
    QQuickItem *item(const QString &name) const
    {
        for (QQuickItem *found : findItems(view->contentItem(), name))
            if (found->isVisible())
                return found;
        return nullptr;
    }
    QQuickItem *item(const char *name) const { return item(QString::fromLatin1(name)); }
    QObject *popup(const char *name) const { return view->rootObject()->findChild<QObject *>(QLatin1String(name)); }
    QPoint centre(QQuickItem *i) const { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    void click(QQuickItem *i)
    {
        ASSERT_TRUE(i);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(i));
        settle();
    }
    void settle()
    {
        processEvents();
        QTest::qWait(0);
        processEvents();
    }
    void waitOpened(const char *name) { waitOpened(popup(name), name); }
    void waitOpened(QObject *p, const char *name)
    {
        using namespace std::chrono_literals;
        ASSERT_TRUE(p) << name;
        ASSERT_TRUE(runUntil([&] { return p->property("opened").toBool(); }, 10s)) << name;
        settle();
    }
    void waitClosed(const char *name) { waitClosed(popup(name), name); }
    void waitClosed(QObject *p, const char *name)
    {
        using namespace std::chrono_literals;
        ASSERT_TRUE(p) << name;
        ASSERT_TRUE(runUntil([&] { return !p->property("visible").toBool(); }, 10s)) << name;
        settle();
    }

    QStringList warnings;
    std::unique_ptr<QQuickView> view;
    QPointer<ChatScreenState> chat;
    QPointer<ChatScreenView> screen;
};

} // namespace zolvi::test
