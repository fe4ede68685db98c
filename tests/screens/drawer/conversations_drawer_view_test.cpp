// The conversations drawer in the real window (the root app with its chat screen): opened from
// the app bar, each tab, a search, the folder picker, its move prompt and the workspace sheet,
// drawn offscreen in light, dark and right-to-left Arabic (PNGs in screens_png of the build
// tree); and the drawer used from the keyboard.

#include "screens/chat_window_test_support.h"
#include "support/quick_items.h"
#include "support/view_capture.h"

#include "models/conversation_record.h"
#include "models/message.h"
#include "screens/app_shell.h"
#include "screens/bubble/message_display_context.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/chat_view/chat_screen_view.h"
#include "screens/root_app_state.h"
#include "services/conversations/conversation_list_model.h"
#include "services/cloud/sync_service.h"
#include "theme/app_fonts.h"
#include "theme/theme_loader.h"
#include "utils/ids.h"
#include "utils/json_utils.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Drives the drawer through real clicks and key presses in the app's window, then checks the
// outcome in the chat state, in the list models and in the database. A test first calls prepare,
// which stores the settings, restarts the app and fills the workspace, and then openWindow, which
// shows the newest conversation. The expected row counts all follow from the records that prepare
// writes, so a change there has to be carried into the tests. Popups open and close over time, so
// each step waits for its popup before touching what lies inside or beneath it.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;
using conversation_record::Kind;

// One appearance to test in. The suffix names both the test instance and its pictures, so it must
// be unique among the looks.
struct Look {
    const char *language;
    const char *theme;
    bool rtl;
    const char *suffix;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of Look. Without it a
// failure would print the raw bytes of the struct, pointers included.
void PrintTo(const Look &look, std::ostream *os) { *os << look.suffix; }

// Builds on the chat window fixture and adds the drawer's sample data along with helpers for
// reading lists, trees and accessible names.
class DrawerViewTest : public ChatWindowTest {
protected:
    // The interface as the user set it, then the workspace's records: folders Projects (with
    // Archive inside) and Journal; conversations and notes in them and at the top.
    void prepare(const Look &look)
    {
        ui::AppFonts::applyApplicationFont();
        // The settings are stored before the restart so that the app starts with them already in
        // place.
        store(QStringLiteral("app_locale"), QString::fromLatin1(look.language));
        store(QStringLiteral("use_rtl"), look.rtl ? QStringLiteral("true") : QStringLiteral("false"));
        store(QStringLiteral("app_theme"), QString::fromLatin1(look.theme));
        store(QStringLiteral("allow_location_usage"), QStringLiteral("false"));
        restart();
        // Fetched after the restart, so that the records go into the storage of the app now
        // running.
        db = container->read(storageProvider);
        const QDateTime day = QDateTime::fromString(QStringLiteral("2025-03-01T09:00:00"), Qt::ISODate);
        // The last argument is a number of days after 1 March 2025, and every record gets a
        // different one. That makes the newest-first order definite: c-recipes with 7 is the
        // newest, dated 8 March, and c-planb with 3 is the oldest entry that is not a folder.
        auto put = [&](const char *key, const QString &label, Kind kind, const char *parent, int days) {
            awaitStore(db->putConversation(QString::fromLatin1(key),
                                           conversation_record::make(label, kind, QString::fromLatin1(parent), day.addDays(days))));
        };
        const bool arabic = look.rtl;
        put("f-projects", arabic ? QStringLiteral("مشاريع") : QStringLiteral("Projects"), Kind::Folder, "/", 0);
        put("f-archive", arabic ? QStringLiteral("أرشيف") : QStringLiteral("Archive"), Kind::Folder, "f-projects", 1);
        put("f-journal", arabic ? QStringLiteral("يوميات") : QStringLiteral("Journal"), Kind::Folder, "/", 2);
        put("c-planb", arabic ? QStringLiteral("الخطة ب") : QStringLiteral("Plan B"), Kind::Conversation, "f-projects", 3);
        put("n-planning", arabic ? QStringLiteral("تخطيط الرحلة") : QStringLiteral("Planning the trip"), Kind::Note, "/", 4);
        put("c-plain", arabic ? QStringLiteral("نص عادي") : QStringLiteral("Plain text questions"), Kind::Conversation, "/", 5);
        // Stored without a label on purpose: in English the list must show it as "New
        // Conversation".
        put("c-empty", QString(), Kind::Conversation, "/", 6);
        put("c-recipes", arabic ? QStringLiteral("وصفات الطبخ") : QStringLiteral("Recipes for a long weekend with friends and family"),
            Kind::Conversation, "f-journal", 7);
        // Gives the conversation that openWindow opens one message to show.
        Message m(newUniqueItemId(), QStringLiteral("user"), QStringLiteral("Hello"), QStringLiteral("c-recipes"), day.addDays(7));
        awaitStore(db->addMessage(m));
        // These two ids are the rows expected on the Favorites tab.
        awaitStore(db->setSetting(QStringLiteral("favorite_conversations"),
                                  OrderedJson{{"favorites", {"c-planb", "c-recipes"}}, {"type", "_internal"}}));
    }

    void openWindow(QSize size)
    {
        // A fatal assertion leaves only the function it stands in. The macro makes this helper
        // stop as well, and callers wrap openWindow in the same way so that the test does not go
        // on without a window.
        ASSERT_NO_FATAL_FAILURE(openChatWindow(size, QStringLiteral("c-recipes"), 1));
    }

    // A popup of the menu `menu` (its sheet form, "menuSheet").
    QObject *menuSheet(const char *menu) const
    {
        // Several menus have a child called menuSheet, so the search starts from the named menu.
        // The result is null when that menu does not exist.
        QObject *owner = popup(menu);
        return owner ? owner->findChild<QObject *>(QStringLiteral("menuSheet")) : nullptr;
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(view.get(), k, modifiers);
        settle();
    }
    // Types `text` into the item with the focus, one key a character.
    void type(const QString &text)
    {
        // The character travels as the text of the event, with no key code, which lets Arabic be
        // typed the same way as Latin. The loop goes by UTF-16 unit, so a character outside the
        // basic plane would arrive as two halves.
        for (QChar c : text)
            QTest::sendKeyEvent(QTest::Click, view.get(), Qt::Key_unknown, QString(c), {});
        settle();
    }
    static QString accessibleName(QQuickItem *i)
    {
        // A missing item yields an empty name, so a check for a non-empty name fails cleanly
        // instead of crashing.
        QAccessibleInterface *a = i ? QAccessible::queryAccessibleInterface(i) : nullptr;
        return a ? a->text(QAccessible::Name) : QString();
    }
    // The titles of a list's rows, as its model gives them to the view.
    QStringList rowTitles(const char *list) const
    {
        QQuickItem *l = item(QString::fromLatin1(list));
        // Reads the model and not the drawn rows, so entries scrolled out of view are counted too.
        // A missing list or a model of another type gives an empty result.
        auto *model = l ? l->property("model").value<ConversationListModel *>() : nullptr;
        QStringList out;
        for (int row = 0; model && row < model->rowCount(); ++row)
            out.append(model->titleAt(row));
        return out;
    }
    // Reads the visible rows of a folder tree from top to bottom, with two spaces of indent per
    // level: a row of depth 1 labelled Projects becomes "  Projects".
    QStringList treeLabels(const char *tree) const
    {
        QQuickItem *t = item(QString::fromLatin1(tree));
        if (!t)
            return {};
        QList<QQuickItem *> rows = findItems(t, QStringLiteral("folderTreeRow"));
        // The order in which items are found need not be their order on screen, so the rows are
        // sorted by their vertical position.
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        QStringList out;
        for (QQuickItem *row : rows)
            if (row->isVisible())
                out.append(QString(row->property("depth").toInt() * 2, QLatin1Char(' ')) + row->property("label").toString());
        return out;
    }
    // Finds a row by its record key, because the labels differ between the English and Arabic
    // looks. Returns null when no row has the key.
    QQuickItem *treeRow(const char *tree, const QString &key) const
    {
        for (QQuickItem *row : findItems(item(QString::fromLatin1(tree)), QStringLiteral("folderTreeRow")))
            if (row->property("nodeKey").toString() == key)
                return row;
        return nullptr;
    }
    void savePng(const QString &name) { saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT) + QStringLiteral("/drawer"), name); }

    // Null until prepare has run.
    std::shared_ptr<SQLiteStorage> db;
};

// Adds the Look parameter to the fixture. Tests that need just one look use DrawerViewTest
// directly, so they do not run once per look.
class DrawerViews : public DrawerViewTest, public ::testing::WithParamInterface<Look> {};

// Walks through the drawer in one long session per look. The steps build on each other: the folder
// chosen in the first visit to the picker is why Archive shows in the second, and the move relies
// on that row.
TEST_P(DrawerViews, TabsPickerMovePromptAndWorkspaces)
{
    const Look look = GetParam();
    const QString suffix = QString::fromLatin1(look.suffix);
    ASSERT_NO_FATAL_FAILURE(prepare(look));
    ASSERT_NO_FATAL_FAILURE(openWindow(QSize(1000, 720)));

    // The app bar's leading button opens the drawer, over the whole window, from the start side.
    QQuickItem *button = item(QStringLiteral("drawerButton"));
    ASSERT_TRUE(button);
    const qreal buttonX = button->mapToScene(QPointF(0, 0)).x();
    // The start side is the left half of the window for English and the right half for Arabic, so
    // with a width of 1000 the button must lie beyond 500 exactly when the look is right-to-left.
    EXPECT_EQ(look.rtl, buttonX > view->width() / 2) << buttonX;
    click(button);
    ASSERT_NO_FATAL_FAILURE(waitOpened("conversationsDrawer"));
    EXPECT_TRUE(chat->drawerOpen());
    QQuickItem *settingsButton = item(QStringLiteral("drawerSettingsButton"));
    ASSERT_TRUE(settingsButton);
    EXPECT_EQ(look.rtl, settingsButton->mapToScene(QPointF(0, 0)).x() > view->width() / 2);

    // Recent: every conversation and note, newest first, the open one marked.
    QStringList recent = rowTitles("recentList");
    ASSERT_EQ(recent.size(), 5) << recent.join(QLatin1Char('|')).toStdString();
    // The exact titles are compared for English only. The Arabic look is held to the count of
    // five.
    if (!look.rtl) {
        EXPECT_EQ(recent, (QStringList{"Recipes for a long weekend with friends and family", "New Conversation",
                                       "Plain text questions", "Planning the trip", "Plan B"}));
    }
    savePng(QStringLiteral("drawer_recent_%1.png").arg(suffix));

    click(item(QStringLiteral("drawerTab1")));
    EXPECT_EQ(rowTitles("favoritesList").size(), 2);
    savePng(QStringLiteral("drawer_favorites_%1.png").arg(suffix));

    click(item(QStringLiteral("drawerTab2")));
    QQuickItem *field = item(QStringLiteral("drawerSearchField"));
    ASSERT_TRUE(field);
    // The text goes to whatever has the focus, and the field is not clicked first, so opening the
    // tab must already have put the focus there. The blanks and capitals in " PLAN " must not
    // matter.
    type(look.rtl ? QStringLiteral("الخطة") : QStringLiteral(" PLAN "));
    // In English "Plan B" and "Planning the trip" match, while "Plain text questions" does not,
    // which makes two. The Arabic word occurs only in the title of c-planb.
    EXPECT_EQ(rowTitles("searchList").size(), look.rtl ? 1 : 2) << rowTitles("searchList").join(QLatin1Char('|')).toStdString();
    savePng(QStringLiteral("drawer_search_%1.png").arg(suffix));

    click(item(QStringLiteral("drawerTab3")));
    // With the top folder selected, the list holds the note and the two conversations stored
    // directly under it. Entries inside Projects and Journal are left out.
    EXPECT_EQ(rowTitles("folderList").size(), 3);
    savePng(QStringLiteral("drawer_folders_%1.png").arg(suffix));

    // The folder picker: the workspace's folders under the top folder.
    click(item(QStringLiteral("selectFolderButton")));
    ASSERT_NO_FATAL_FAILURE(waitOpened("folderPickerSheet"));
    // Three rows are the top folder, Projects and Journal. Archive stays out of sight until
    // Projects is opened.
    ASSERT_TRUE(runUntil([&] { return treeLabels("folderPickerTree").size() == 3; }, 10s));
    savePng(QStringLiteral("folder_picker_%1.png").arg(suffix));
    // Projects opens (and is chosen): the sheet closes and the Folders tab shows it.
    click(treeRow("folderPickerTree", QStringLiteral("f-projects")));
    ASSERT_NO_FATAL_FAILURE(waitClosed("folderPickerSheet"));
    ASSERT_TRUE(runUntil([&] { return chat->selectedFolderId() == QStringLiteral("f-projects"); }, 10s));
    // Only c-planb lies directly in Projects. The folder Archive beside it is not a row of this
    // list.
    EXPECT_EQ(rowTitles("folderList").size(), 1);

    // Again: Projects now shows Archive; its menu moves it.
    click(item(QStringLiteral("selectFolderButton")));
    ASSERT_NO_FATAL_FAILURE(waitOpened("folderPickerSheet"));
    // Archive is the fourth row, now that Projects is open.
    ASSERT_TRUE(runUntil([&] { return treeLabels("folderPickerTree").size() == 4; }, 10s));
    QQuickItem *archive = treeRow("folderPickerTree", QStringLiteral("f-archive"));
    ASSERT_TRUE(archive);
    // Every folder row has a button of this name, so the search is limited to the Archive row.
    click(findItem(archive, QStringLiteral("folderMoreButton")));
    ASSERT_NO_FATAL_FAILURE(waitOpened(menuSheet("folderMenu"), "folder menu"));
    savePng(QStringLiteral("folder_menu_%1.png").arg(suffix));
    click(item(QStringLiteral("sheetAction_move_folder")));
    ASSERT_NO_FATAL_FAILURE(waitOpened("folderMovePrompt"));
    // The parent is chosen and "Move here" waits for another choice.
    QQuickItem *moveHere = item(QStringLiteral("moveHereButton"));
    ASSERT_TRUE(moveHere);
    EXPECT_FALSE(moveHere->isEnabled());
    savePng(QStringLiteral("folder_move_prompt_%1.png").arg(suffix));
    // The picker is still open beneath the prompt and has a row for the same folder, so the tree
    // has to be named to click the right one.
    click(treeRow("movePromptTree", QStringLiteral("f-journal")));
    EXPECT_TRUE(moveHere->isEnabled());
    click(moveHere);
    ASSERT_NO_FATAL_FAILURE(waitClosed("folderMovePrompt"));
    // The prompt may close before the move has been written, so the test waits for the new parent
    // in the database rather than reading it once.
    ASSERT_TRUE(runUntil([&] {
        const OrderedJson *stored = db->conversations()->find(QStringLiteral("f-archive"));
        return stored && conversation_record::parentOf(*stored) == QStringLiteral("f-journal");
    }, 30s));
    // Deleting a folder asks first, naming what goes with it.
    click(findItem(treeRow("folderPickerTree", QStringLiteral("f-journal")), QStringLiteral("folderMoreButton")));
    ASSERT_NO_FATAL_FAILURE(waitOpened(menuSheet("folderMenu"), "folder menu"));
    click(item(QStringLiteral("sheetAction_delete")));
    ASSERT_NO_FATAL_FAILURE(waitOpened("deleteDialog"));
    savePng(QStringLiteral("folder_delete_%1.png").arg(suffix));
    key(Qt::Key_Escape);
    ASSERT_NO_FATAL_FAILURE(waitClosed("deleteDialog"));
    // Escape must count as a refusal: the folder is still stored after the dialog has gone.
    EXPECT_NE(db->conversations()->find(QStringLiteral("f-journal")), nullptr);
    // The picker is still open from the move and would cover the drawer's title, which is clicked
    // next.
    QMetaObject::invokeMethod(popup("folderPickerSheet"), "close");
    ASSERT_NO_FATAL_FAILURE(waitClosed("folderPickerSheet"));

    // The workspace sheet from the drawer's title.
    click(item(QStringLiteral("workspaceTitleButton")));
    ASSERT_NO_FATAL_FAILURE(waitOpened("workspaceSheet"));
    ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("workspaceCard")) != nullptr; }, 10s));
    savePng(QStringLiteral("workspace_sheet_%1.png").arg(suffix));
    click(item(QStringLiteral("addWorkspaceButton")));
    ASSERT_NO_FATAL_FAILURE(waitOpened("createWorkspaceDialog"));
    savePng(QStringLiteral("workspace_create_%1.png").arg(suffix));
    key(Qt::Key_Escape);
    ASSERT_NO_FATAL_FAILURE(waitClosed("createWorkspaceDialog"));
    click(item(QStringLiteral("closeWorkspacesButton")));
    ASSERT_NO_FATAL_FAILURE(waitClosed("workspaceSheet"));

    // A row's menu and its rename dialog.
    click(item(QStringLiteral("drawerTab0")));
    QQuickItem *row = findItem(item(QStringLiteral("recentList")), QStringLiteral("conversationRow"));
    ASSERT_TRUE(row);
    // The row's menu is opened with the right button here, not through a button on the row.
    QTest::mouseClick(view.get(), Qt::RightButton, {}, centre(row));
    settle();
    ASSERT_NO_FATAL_FAILURE(waitOpened(menuSheet("conversationRowMenu"), "row menu"));
    savePng(QStringLiteral("drawer_row_menu_%1.png").arg(suffix));
    click(item(QStringLiteral("sheetAction_rename")));
    ASSERT_NO_FATAL_FAILURE(waitOpened("renameDialog"));
    savePng(QStringLiteral("drawer_rename_%1.png").arg(suffix));
    key(Qt::Key_Escape);
    ASSERT_NO_FATAL_FAILURE(waitClosed("renameDialog"));
}

// The suffix becomes the last part of the test's name, as in
// Looks/DrawerViews.TabsPickerMovePromptAndWorkspaces/dark. GoogleTest accepts only letters,
// digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Looks, DrawerViews,
                         ::testing::Values(Look{"en", "light-blue", false, "light"}, Look{"en", "dark-graphite", false, "dark"},
                                           Look{"ar", "light-blue", true, "ar"}),
                         [](const auto &info) { return std::string(info.param.suffix); });

TEST_F(DrawerViewTest, TheDrawerIsUsedFromTheKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(prepare(Look{"en", "light-blue", false, "light"}));
    ASSERT_NO_FATAL_FAILURE(openWindow(QSize(1000, 720)));
    QQuickItem *button = item(QStringLiteral("drawerButton"));
    ASSERT_TRUE(button);
    EXPECT_EQ(accessibleName(button), QStringLiteral("Conversations"));

    // Tab reaches the drawer button; Space opens the drawer.
    for (int i = 0; i < 30 && !button->hasActiveFocus(); ++i)
        key(Qt::Key_Tab);
    // The loop above stops after 30 presses, so a button that Tab cannot reach fails here instead
    // of hanging the test.
    ASSERT_TRUE(button->hasActiveFocus());
    key(Qt::Key_Space);
    ASSERT_NO_FATAL_FAILURE(waitOpened("conversationsDrawer"));
    for (const char *name : {"drawerSettingsButton", "workspaceTitleButton", "drawerCloseButton", "drawerTab0",
                             "drawerTab3"})
        EXPECT_FALSE(accessibleName(item(QString::fromLatin1(name))).isEmpty()) << name;
    EXPECT_EQ(accessibleName(item(QStringLiteral("drawerTab3"))), QStringLiteral("Folders"));

    // Into the Recent list: Down moves, Return opens the conversation and closes the drawer.
    QQuickItem *list = item(QStringLiteral("recentList"));
    ASSERT_TRUE(list);
    // Focus may rest on the list itself or on its current row, and either ends the search. Going
    // on would carry the focus past the list.
    for (int i = 0; i < 30 && !list->hasActiveFocus() && !(list->property("currentItem").value<QQuickItem *>()
                                                              && list->property("currentItem").value<QQuickItem *>()->hasActiveFocus());
         ++i)
        key(Qt::Key_Tab);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    QQuickItem *current = list->property("currentItem").value<QQuickItem *>();
    ASSERT_TRUE(current);
    // Read before Return is pressed, because the row may no longer exist once the drawer has
    // closed.
    const QString chosen = current->property("recordId").toString();
    EXPECT_EQ(accessibleName(current), current->property("title").toString());
    key(Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(waitClosed("conversationsDrawer"));
    EXPECT_EQ(chat->currentConversationId(), chosen);

    // Escape closes a drawer opened again.
    chat->setDrawerOpen(false);
    click(button);
    ASSERT_NO_FATAL_FAILURE(waitOpened("conversationsDrawer"));
    key(Qt::Key_Escape);
    ASSERT_NO_FATAL_FAILURE(waitClosed("conversationsDrawer"));

    // A menu-bar command closes the drawer and everything over it.
    click(button);
    ASSERT_NO_FATAL_FAILURE(waitOpened("conversationsDrawer"));
    click(item(QStringLiteral("drawerTab3")));
    click(item(QStringLiteral("selectFolderButton")));
    ASSERT_NO_FATAL_FAILURE(waitOpened("folderPickerSheet"));
    // Called directly on the chat state, as a command from outside the drawer, while the picker
    // lies over it. Both popups must go without any further input.
    chat->createNewConversation();
    ASSERT_NO_FATAL_FAILURE(waitClosed("folderPickerSheet"));
    ASSERT_NO_FATAL_FAILURE(waitClosed("conversationsDrawer"));
    EXPECT_FALSE(chat->drawerOpen());
}

// Makes two drags that start 300 pixels from the left edge, so neither is an edge drag. What
// separates them is how fast the pointer moves just before the release.
TEST_F(DrawerViewTest, AFastSwipeAwayFromTheEdgeOpensTheDrawerAndASlowOneDoesNot)
{
    ASSERT_NO_FATAL_FAILURE(prepare(Look{"en", "light-blue", false, "light"}));
    ASSERT_NO_FATAL_FAILURE(openWindow(QSize(1000, 720)));
    // The popup object exists while the drawer is closed, so its visible property can be read
    // after the slow drag.
    QObject *drawer = popup("conversationsDrawer");
    ASSERT_TRUE(drawer);

    // Slow at its end: the last stretch crawls.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(view.get(), QPoint(360, 305));
    QTest::mouseMove(view.get(), QPoint(420, 310));
    // The pause falls before the last 5 pixels, from 420 to 425. Over at least 0.8 seconds that is
    // about 6 pixels a second, although the whole drag covers 125.
    QTest::qWait(800);
    QTest::mouseMove(view.get(), QPoint(425, 310));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(425, 310));
    settle();
    EXPECT_FALSE(drawer->property("visible").toBool());

    // Fast: a long last stretch at once.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(view.get(), QPoint(330, 302));
    // 370 pixels in one step with no wait before it, so the speed at release is high.
    QTest::mouseMove(view.get(), QPoint(700, 310));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(700, 310));
    ASSERT_NO_FATAL_FAILURE(waitOpened("conversationsDrawer"));
}

} // namespace
