// The message menu as the chat screen opens it: its entries, what each runs (the turn
// operations go to the screen, copy and info are carried out here), the selection menu and
// the information dialog. Offscreen; the dialog's PNG goes to screens_png.

#include "support/await.h"
#include "support/quick_items.h"
#include "support/test_environment.h"
#include "support/test_files.h"
#include "screens/bubble/scene_view.h"

#include "app/rich_clipboard_service_qt.h"
#include "providers/settings_providers.h"
#include "screens/bubble/message_display_context.h"
#include "screens/menu_form_preference.h"
#include "storage/in_memory_key_value_storage.h"
#include "theme/app_fonts.h"
#include "theme/theme_controller.h"
#include "widgets/ui_module.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// The fixture loads a small QML scene with a MessageActionsMenu and drives it like a user: it
// opens a menu for a message row, then clicks an entry at its place in the window. Entries are
// found by object name in the item tree, popups and the dialog among the menu's child objects.
// Menus open and close over time, so the tests wait for a state before acting on it. Edit,
// regenerate and delete come out as signals with the message id; copying is seen on the clipboard
// and info in its dialog. Any QML warning collected on the way fails the test at teardown.
class MessageMenuView : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::AppFonts::applyApplicationFont();
        QGuiApplication::clipboard()->clear();
        const QString path = testHome() + QStringLiteral("/Scene.qml");
        writeBytes(path, "import QtQuick\nimport Zolvi.Ui\nimport Zolvi.Screens\n"
                         "Rectangle {\n color: Theme.colors.scaffoldBackground\n"
                         " MessageActionsMenu { id: menu; objectName: \"menu\"; anchors.fill: parent }\n}\n");
        view = makeSceneView(warnings);
        display = MessageDisplayContext::of(view->engine());
        display->setClipboard(std::make_shared<QtRichClipboardService>());
        view->resize(700, 700);
        view->setSource(QUrl::fromLocalFile(path));
        // A fatal failure in SetUp skips the test body, but TearDown still runs. It therefore
        // relies on the view, which exists by now, and not on the menu pointer.
        ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->show();
        // Mouse clicks and the window grab need a window that is really shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        menu = findItem(view->contentItem(), QStringLiteral("menu"));
        ASSERT_NE(menu, nullptr);
    }
    void TearDown() override
    {
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        // Takes out the store that a test may have set, while the engine used to look up the
        // preference still exists.
        MenuFormPreference::of(view->engine())->setStore(nullptr);
        // Destroyed here and not with the fixture: warnings is declared after view, so it would be
        // gone before the view. The menu pointer is invalid from this line on.
        view.reset();
        QGuiApplication::clipboard()->clear();
        // Objects released with deleteLater wait for an event loop, and none runs between tests,
        // so their deletion is carried out here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static QVariantMap row(const char *role)
    {
        // Only the assistant's content is marked as markdown; the same text counts as HTML for
        // other roles. The invalid totalTokens stands for a count that was not stored.
        return {
            {"messageId", "u_7"}, {"role", role}, {"content", "**Hello** there"},
            {"contentFormat", QString::fromLatin1(role) == "assistant" ? "markdown" : "html"},
            {"conversationId", "c1"},
            {"timestamp", QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9, 10), Qt::LocalTime)},
            {"modelName", "anthropic/claude-sonnet-4"}, {"provider", "openrouter"},
            {"promptTokens", 1000}, {"completionTokens", 2000}, {"totalTokens", QVariant()},
            {"actualTotalCost", 0.0345},
        };
    }

    void openMenu(const QVariantMap &message, const QVariantMap &options = {})
    {
        // The QML function is found by name at run time and takes its arguments as variants, so a
        // renamed function or changed argument list shows up here only when the test runs.
        QMetaObject::invokeMethod(menu, "showMessageMenu", Q_ARG(QVariant, message),
                                  Q_ARG(QVariant, QVariant::fromValue(QPointF(100, 100))), Q_ARG(QVariant, options));
    }
    bool menuOpen() const
    {
        // The popup object can exist while closed, so finding its name is not enough; it counts
        // only once opened is true.
        for (QObject *o : menu->findChildren<QObject *>()) {
            if (o->objectName() == QLatin1String("menuPopup") && o->property("opened").toBool())
                return true;
        }
        return false;
    }
    // The entries of the open menu, once it has opened.
    QStringList actionsShown()
    {
        // The result of the wait is not checked: after a timeout the caller gets whatever entries
        // are there, and its comparison fails.
        runUntil([&] { return menuOpen() && !entryNames().isEmpty(); });
        return entryNames();
    }
    QStringList entryNames() const
    {
        QStringList out;
        // A std::function, because the lambda has to call itself. Parents are visited before their
        // children, so the names come out in tree order, which the tests compare.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *i) {
            for (QQuickItem *c : i->childItems()) {
                // The prefix is 11 characters long, so menuAction_copy yields copy. Hidden entries
                // are left out, though their children are still walked.
                if (c->objectName().startsWith(QLatin1String("menuAction_")) && c->isVisible())
                    out << c->objectName().mid(11);
                walk(c);
            }
        };
        walk(view->contentItem());
        return out;
    }
    void choose(const QString &value)
    {
        // A fatal assertion in a helper leaves only the helper; the test goes on and then fails at
        // its next wait.
        QQuickItem *entry = findItem(view->contentItem(), QStringLiteral("menuAction_") + value);
        ASSERT_NE(entry, nullptr) << value.toStdString();
        // The centre of the entry, turned into scene coordinates, which are what a click on the
        // window expects.
        const QPoint at = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint();
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, at);
    }
    QObject *infoDialog() const
    {
        // Stays null until a dialog object exists, so callers test the pointer before reading a
        // property.
        QObject *d = nullptr;
        for (QObject *o : menu->findChildren<QObject *>()) {
            if (o->objectName() == QLatin1String("messageInfoDialog"))
                d = o;
        }
        return d;
    }

    std::unique_ptr<QQuickView> view;
    MessageDisplayContext *display = nullptr;
    QQuickItem *menu = nullptr;
    QStringList warnings;
};

TEST_F(MessageMenuView, EntriesPerMessageAndTheScreensOperations)
{
    // The signals are connected by their text signature, as there is no C++ member to point to.
    // The spies must exist before the click that triggers them.
    QSignalSpy regenerate(menu, SIGNAL(regenerateRequested(QString)));
    QSignalSpy deleteFollowing(menu, SIGNAL(deleteFollowingRequested(QString)));
    QSignalSpy edit(menu, SIGNAL(editRequested(QString)));

    openMenu(row("assistant"));
    EXPECT_EQ(actionsShown(), (QStringList{"copy", "edit", "regenerate", "info", "share", "delete_following"}));
    choose(QStringLiteral("regenerate"));
    ASSERT_TRUE(runUntil([&] { return regenerate.count() == 1; }));
    EXPECT_EQ(regenerate[0][0].toString(), QStringLiteral("u_7"));

    // A note never offers Regenerate; a locked message keeps only the safe entries.
    ASSERT_TRUE(runUntil([&] { return !menuOpen() && entryNames().isEmpty(); }));
    openMenu(row("note"));
    EXPECT_EQ(actionsShown(), (QStringList{"copy", "edit", "info", "share", "delete_following"}));
    choose(QStringLiteral("delete_following"));
    ASSERT_TRUE(runUntil([&] { return deleteFollowing.count() == 1; }));

    // The old menu must be gone first; otherwise its entries could be read, or clicked, as those
    // of the next one.
    ASSERT_TRUE(runUntil([&] { return !menuOpen() && entryNames().isEmpty(); }));
    openMenu(row("note"));
    // Called only for its wait: the entry must be on screen before it can be clicked.
    actionsShown();
    choose(QStringLiteral("edit"));
    ASSERT_TRUE(runUntil([&] { return edit.count() == 1; }));

    ASSERT_TRUE(runUntil([&] { return !menuOpen() && entryNames().isEmpty(); }));
    openMenu(row("user"), {{"locked", true}});
    EXPECT_EQ(actionsShown(), (QStringList{"copy", "info", "share"}));
    choose(QStringLiteral("copy"));
    // SetUp emptied the clipboard, so HTML on it can only come from this copy, which may finish
    // after the click returns.
    ASSERT_TRUE(runUntil([&] {
        const QMimeData *held = QGuiApplication::clipboard()->mimeData();
        return held && held->hasHtml();
    }));
    // The user row is marked as HTML, so the asterisks are ordinary characters and stay in the
    // plain text.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->text(), QStringLiteral("**Hello** there"));
}

TEST_F(MessageMenuView, SelectionMenuCopiesTheSelectedText)
{
    QMetaObject::invokeMethod(menu, "showSelectionMenu", Q_ARG(QVariant, QVariant::fromValue(QPointF(50, 50))),
                              Q_ARG(QVariant, QStringLiteral("just this")));
    EXPECT_EQ(actionsShown(), QStringList{"copy"});
    choose(QStringLiteral("copy"));
    ASSERT_TRUE(runUntil([&] { return QGuiApplication::clipboard()->text() == QLatin1String("just this"); }));
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasHtml());
}

TEST_F(MessageMenuView, InfoOpensTheDialogWithTheMessagesFigures)
{
    openMenu(row("assistant"));
    actionsShown();
    choose(QStringLiteral("info"));
    ASSERT_TRUE(runUntil([&] { return infoDialog() && infoDialog()->property("opened").toBool(); }));
    EXPECT_EQ(infoDialog()->property("title").toString(), QStringLiteral("Message Information"));
    QStringList texts;
    for (QQuickItem *label : findItems(view->contentItem(), QStringLiteral("infoLabel")))
        texts << label->property("text").toString();
    // The row holds only the model id; the display name, like the calculated cost below, has to
    // come from the catalogue.
    EXPECT_TRUE(texts.contains(QStringLiteral("Model: Claude Sonnet 4"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Calculated Total Cost")));
    // Saving does not create folders, so the output folder is made first.
    QDir().mkpath(QStringLiteral(ZOLVI_SCREENS_PNG_OUT));
    EXPECT_TRUE(view->grabWindow().save(QStringLiteral(ZOLVI_SCREENS_PNG_OUT "/message_info_dialog.png")));

    QQuickItem *close = findItem(view->contentItem(), QStringLiteral("messageInfoClose"));
    ASSERT_NE(close, nullptr);
    // Laid out as a dialog: the lines inside it, Close under the last of them.
    const QList<QQuickItem *> lines = findItems(view->contentItem(), QStringLiteral("infoLine"));
    ASSERT_FALSE(lines.isEmpty());
    const QQuickItem *last = lines.last();
    // Both edges are mapped to the scene, since the items may have different parents and their own
    // y values would not compare.
    EXPECT_LE(last->mapToScene(QPointF(0, last->height())).y(), close->mapToScene(QPointF(0, 0)).y());
    EXPECT_GT(close->mapToScene(QPointF(0, 0)).y(), lines.first()->mapToScene(QPointF(0, 0)).y());
    QTest::mouseClick(view.get(), Qt::LeftButton, {},
                      close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint());
    ASSERT_TRUE(runUntil([&] { return !infoDialog()->property("visible").toBool(); }));
}

// "Enable Popup Menus": the stored setting is read each time a menu opens, so a change on the
// settings screen applies to the next menu; without a value, or one the menus do not know,
// they open as popups.
TEST_F(MessageMenuView, TheStoredSettingChoosesTheFormAtEachOpening)
{
    auto preferences = std::make_shared<InMemoryKeyValueStorage>();
    MenuFormPreference *form = MenuFormPreference::of(view->engine());
    ASSERT_NE(form, nullptr);
    form->setStore(preferences);
    struct Case {
        std::optional<QString> stored;
        bool popup;
    };
    // The third value shows that surrounding spaces, quotes and letter case do not matter: it
    // reads as no and selects the sheet. An unknown word such as maybe falls back to the popup.
    const QList<Case> cases = {{std::nullopt, true},          {QStringLiteral("false"), false},
                               {QStringLiteral(" \"NO\" "), false}, {QStringLiteral("0"), false},
                               {QStringLiteral("true"), true}, {QStringLiteral("maybe"), true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
        await(preferences->write(QStringLiteral("use_popup_menus"), c.stored));
        // Checks how the stored text is read, apart from which form the menu then opens.
        EXPECT_EQ(await(form->usePopupMenus()), c.popup);
        openMenu(row("assistant"));
        const QString opened = c.popup ? QStringLiteral("menuPopup") : QStringLiteral("menuSheet");
        auto isOpen = [&](const QString &name) {
            for (QObject *o : menu->findChildren<QObject *>()) {
                if (o->objectName() == name && o->property("opened").toBool())
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(runUntil([&] { return isOpen(opened); }));
        EXPECT_FALSE(isOpen(c.popup ? QStringLiteral("menuSheet") : QStringLiteral("menuPopup")));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        // The form must be closed before the next case, or a leftover popup could pass for the
        // newly opened one.
        ASSERT_TRUE(runUntil([&] { return !isOpen(opened); }));
    }
}

} // namespace
