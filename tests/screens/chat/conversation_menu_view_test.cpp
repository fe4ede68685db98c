// The app bar's conversation menu in the real window: its entries and title, the two copies on
// the real clipboard, the information dialog, the delete confirmation, the HTML export's file;
// and the folder tree's ZIP commands with their progress dialog (finished, closed by the user
// or by itself, a refused archive). PNGs in screens_png/conversation_menu, light and Arabic.

#include "screens/chat_window_test_support.h"
#include "support/quick_items.h"
#include "support/test_files.h"
#include "support/view_capture.h"
#include "support/zip_bytes.h"

#include "app/rich_clipboard_service_qt.h"
#include "models/conversation_record.h"
#include "models/message.h"
#include "screens/app_shell.h"
#include "screens/bubble/message_actions.h"
#include "screens/bubble/message_display_context.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/chat_view/chat_screen_view.h"
#include "screens/root_app_state.h"
#include "theme/app_fonts.h"
#include "theme/theme_loader.h"
#include "utils/ids.h"

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QSignalSpy>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Runs the chat window over a real store and drives it as a user would, with clicks and keys, then
// checks what comes out: clipboard, dialogs, files, snackbar and store. The fixture's prepare()
// must come first, since it writes the settings and stores the conversation that openWindow() then
// shows. Menu tests go through openMenu() and choose(), which wait for the popup to open and
// close, so a step does not start on a half-open menu. ZIP tests call the screen's
// ZipCommandsState directly and follow it through its finished signal. Results arrive
// asynchronously, so the tests poll with runUntil() before they compare.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;
using conversation_record::Kind;

// Holds the steps the tests share. Helpers with ASSERT macros return void and are called inside
// ASSERT_NO_FATAL_FAILURE, because a fatal failure only leaves the helper itself and the test
// would otherwise run on.
class ConversationMenuView : public ChatWindowTest {
protected:
    void TearDown() override
    {
        // The clipboard belongs to the application and outlives the fixture. Without the clear,
        // text copied by one test could satisfy the clipboard wait of the next.
        ChatWindowTest::TearDown();
        QGuiApplication::clipboard()->clear();
    }

    // The settings are stored before restart(), and db is read from the container only after it.
    // Each write is awaited, so the records are in place before a window opens.
    void prepare(bool arabic)
    {
        ui::AppFonts::applyApplicationFont();
        store(QStringLiteral("app_locale"), arabic ? QStringLiteral("ar") : QStringLiteral("en"));
        store(QStringLiteral("use_rtl"), arabic ? QStringLiteral("true") : QStringLiteral("false"));
        store(QStringLiteral("allow_location_usage"), QStringLiteral("false"));
        restart();
        db = container->read(storageProvider);
        const QDateTime day = QDateTime::fromString(QStringLiteral("2025-03-01T09:00:00"), Qt::ISODate);
        awaitStore(db->putConversation(QStringLiteral("f-projects"),
                                       conversation_record::make(QStringLiteral("Projects"), Kind::Folder,
                                                                 QStringLiteral("/"), day)));
        // The title holds angle brackets, an ampersand and quotes on purpose: the menu must show
        // them as they are, while suggested file names must drop those a file system may refuse.
        awaitStore(db->putConversation(QStringLiteral("c-plan"),
                                       conversation_record::make(QStringLiteral("Plan <A> & \"B\""), Kind::Conversation,
                                                                 QStringLiteral("/"), day.addDays(1))));
        Message question(newUniqueItemId(), QStringLiteral("user"), QStringLiteral("<p>Hello</p>"),
                         QStringLiteral("c-plan"), day.addDays(1));
        // The two messages use different formats, so a copy has to convert both: the HTML
        // paragraph becomes "Hello" in the plain text, and the Markdown "**Hi**" becomes "Hi"
        // there and a strong element in the HTML.
        question.contentFormat = QStringLiteral("html");
        awaitStore(db->addMessage(question));
        Message answer(newUniqueItemId(), QStringLiteral("assistant"), QStringLiteral("**Hi**"), QStringLiteral("c-plan"),
                       day.addDays(1).addSecs(5));
        answer.contentFormat = QStringLiteral("markdown");
        // Only the answer carries tokens, so the dialog's totals must be exactly 12 and 34.
        answer.promptTokens = 12;
        answer.completionTokens = 34;
        awaitStore(db->addMessage(answer));
    }

    void openWindow()
    {
        // The real clipboard service is passed in so that the copies can be read back from
        // QGuiApplication::clipboard().
        ASSERT_NO_FATAL_FAILURE(openChatWindow(QSize(900, 700), QStringLiteral("c-plan"), 2,
                                               std::make_shared<QtRichClipboardService>()));
    }

    // The popup that opens and closes is a child of the menu object, so it is looked up by name
    // inside it. The result is null when the menu object is not found.
    QObject *menuSheet() const
    {
        QObject *owner = popup("conversationMenu");
        return owner ? owner->findChild<QObject *>(QStringLiteral("menuPopup")) : nullptr;
    }
    void openMenu()
    {
        click(item("conversationMenuButton"));
        ASSERT_NO_FATAL_FAILURE(waitOpened(menuSheet(), "conversation menu"));
    }
    // Takes the part of the entry's object name after "menuAction_", so "info" clicks
    // "menuAction_info". It returns once the menu has closed again, but the chosen action may
    // still be running, so callers wait for its result themselves.
    void choose(const QString &value)
    {
        ASSERT_NO_FATAL_FAILURE(openMenu());
        const QByteArray name = "menuAction_" + value.toLatin1();
        ASSERT_TRUE(runUntil([&] { return item(name.constData()) != nullptr; }, 10s)) << name.constData();
        // An entry can be found as soon as it exists. The short wait lets the event loop run
        // before the click is aimed at its position.
        QTest::qWait(50);
        click(item(name.constData()));
        ASSERT_NO_FATAL_FAILURE(waitClosed(menuSheet(), "conversation menu"));
    }
    // Gives an empty string when there is no snackbar, so a comparison fails with a readable
    // message instead of a null access.
    QString snackbar() const
    {
        QQuickItem *bar = item("appSnackbar");
        return bar ? bar->property("message").toString() : QString();
    }
    void savePng(const QString &name)
    {
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT) + QStringLiteral("/conversation_menu"), name);
    }

    std::shared_ptr<SQLiteStorage> db;
};

TEST_F(ConversationMenuView, EntriesCopiesInfoAndDelete)
{
    ASSERT_NO_FATAL_FAILURE(prepare(false));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    QQuickItem *button = item("conversationMenuButton");
    ASSERT_TRUE(button);
    // The button's name is checked as assistive technology reads it. A missing interface yields an
    // empty name and fails the comparison.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(button);
    EXPECT_EQ(a ? a->text(QAccessible::Name) : QString(), QStringLiteral("Conversation menu"));

    ASSERT_NO_FATAL_FAILURE(openMenu());
    QStringList values;
    // Walks the visual tree depth first, so the values come out in the order of the items. It is a
    // std::function because the lambda has to call itself by name.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *i) {
        for (QQuickItem *c : i->childItems()) {
            // Hidden entries are left out. The prefix "menuAction_" is 11 characters long, so
            // mid(11) turns "menuAction_share_text" into "share_text".
            if (c->objectName().startsWith(QLatin1String("menuAction_")) && c->isVisible())
                values << c->objectName().mid(11);
            walk(c);
        }
    };
    // The list is rebuilt at each poll, so the order compared below comes from one single walk.
    ASSERT_TRUE(runUntil([&] {
        values.clear();
        walk(view->contentItem());
        return !values.isEmpty();
    }, 10s));
    EXPECT_EQ(values, (QStringList{"settings", "info", "share_text", "share_file", "copy_text", "copy_html", "delete"}));
    QQuickItem *title = item("menuTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("Plan <A> & \"B\""));
    savePng(QStringLiteral("conversation_menu_light.png"));
    // The menu has to be closed before choose(), which opens it again through the button.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_NO_FATAL_FAILURE(waitClosed(menuSheet(), "conversation menu"));

    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("copy_text")));
    ASSERT_TRUE(runUntil([&] { return QGuiApplication::clipboard()->text().startsWith(QLatin1String("Plan")); }));
    // The line under the title is as long as the title: 14 characters, 14 equals signs.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Plan <A> & \"B\"\n==============\n\n"
                                                                   "--- USER ---\nHello\n\n--- ASSISTANT ---\nHi"));
    EXPECT_EQ(snackbar(), QStringLiteral("Conversation copied to clipboard"));

    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("copy_html")));
    // The clipboard still holds the earlier text copy, so waiting for just any content would end
    // too soon. The wait is for an HTML part.
    ASSERT_TRUE(runUntil([&] {
        const QMimeData *held = QGuiApplication::clipboard()->mimeData();
        return held && held->hasHtml();
    }));
    const QString html = QGuiApplication::clipboard()->mimeData()->html();
    EXPECT_TRUE(html.contains(QLatin1String("<strong>Hi</strong>"))) << html.toStdString();
    EXPECT_EQ(snackbar(), QStringLiteral("HTML copied to clipboard"));

    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("info")));
    QObject *info = popup("conversationInfoDialog");
    ASSERT_NO_FATAL_FAILURE(waitOpened(info, "info"));
    QStringList lines;
    // Joins each visible label with its value, as in "Messages=2", so one lookup checks that the
    // two stand on the same line.
    for (QQuickItem *line : findItems(view->contentItem(), QStringLiteral("infoLine")))
        if (line->isVisible())
            lines.append(findItem(line, QStringLiteral("infoLabel"))->property("text").toString() + QLatin1Char('=')
                         + findItem(line, QStringLiteral("infoValue"))->property("text").toString());
    EXPECT_TRUE(lines.contains(QStringLiteral("Messages=2"))) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Total Input Tokens=12")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Total Output Tokens=34")));
    savePng(QStringLiteral("conversation_info_light.png"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_NO_FATAL_FAILURE(waitClosed(info, "info"));

    // Escape keeps the conversation; Delete removes it.
    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("delete")));
    // The same dialog object serves both openings below, so the pointer is fetched once.
    QObject *confirm = popup("deleteConversationDialog");
    ASSERT_NO_FATAL_FAILURE(waitOpened(confirm, "delete"));
    savePng(QStringLiteral("conversation_delete_light.png"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_NO_FATAL_FAILURE(waitClosed(confirm, "delete"));
    EXPECT_NE(db->conversations()->find(QStringLiteral("c-plan")), nullptr);
    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("delete")));
    ASSERT_NO_FATAL_FAILURE(waitOpened(confirm, "delete"));
    click(item("confirmDeleteConversation"));
    // The deletion reaches the store some time after the click, so the record is polled for until
    // it is gone.
    ASSERT_TRUE(runUntil([&] { return db->conversations()->find(QStringLiteral("c-plan")) == nullptr; }, 30s));
}

TEST_F(ConversationMenuView, HtmlExportWritesThePage)
{
    ASSERT_NO_FATAL_FAILURE(prepare(false));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    // Angle brackets and quotes are dropped from the title and the ampersand stays: Plan <A> & "B"
    // becomes Plan A & B.
    EXPECT_EQ(screen->suggestedHtmlFileName(), QStringLiteral("Plan A & B.html"));
    auto *actions = view->rootObject()->findChild<MessageActions *>(QStringLiteral("conversationActions"));
    ASSERT_TRUE(actions);
    // Connected before the export starts, so the signal is counted even if it is emitted during
    // the call.
    QSignalSpy done(actions, &MessageActions::finished);
    // The name ends in ".htm" to show what happens to another extension: ".html" is appended, not
    // swapped in, and the file is page.htm.html. The snackbar must name that final path, not the
    // chosen one.
    const QString chosen = testHome() + QStringLiteral("/page.htm");
    actions->exportHtmlToFile(QUrl::fromLocalFile(chosen), screen->conversationHtml());
    ASSERT_TRUE(runUntil([&] { return done.count() == 1; }, 10s));
    QFile written(chosen + QStringLiteral(".html"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), screen->conversationHtml());
    settle();
    EXPECT_EQ(snackbar(), QStringLiteral("Export saved to ") + chosen + QStringLiteral(".html"));
}

TEST_F(ConversationMenuView, ZipImportShowsProgressAndItsSummary)
{
    ASSERT_NO_FATAL_FAILURE(prepare(false));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ZipCommandsState *zip = screen->zip();
    ASSERT_TRUE(zip);
    const QString archive = testHome() + QStringLiteral("/notes.zip");
    // Two notes, one of them inside a folder. The progress counts the notes, giving "2 / 2", while
    // the summary also reports the one folder.
    writeBytes(archive, buildZip({zipFile("Ideas/one.md", "# one\ntext"), zipFile("two.md", "more")}));

    // Finished: the dialog says so and offers Close; the summary follows the close.
    zip->setCloseDelay(10min);
    // This spy is not cleared between the three imports, so the count waited for rises from 1 to 2
    // to 3.
    QSignalSpy finished(zip, &ZipCommandsState::finished);
    zip->importFrom(QStringLiteral("f-projects"), QUrl::fromLocalFile(archive));
    QObject *dialog = popup("zipProgressDialog");
    ASSERT_NO_FATAL_FAILURE(waitOpened(dialog, "progress"));
    // The work is done but the dialog stays up, because the ten-minute delay will not run out
    // during the test. That leaves time to read its text and take the picture.
    ASSERT_TRUE(runUntil([&] { return zip->done(); }, 30s));
    settle();
    EXPECT_EQ(zip->message(), QStringLiteral("Finished"));
    EXPECT_EQ(zip->countText(), QStringLiteral("2 / 2"));
    EXPECT_EQ(item("zipProgressButton")->property("text").toString(), QStringLiteral("Close"));
    savePng(QStringLiteral("zip_progress_finished_light.png"));
    click(item("zipProgressButton"));
    EXPECT_FALSE(zip->dialogOpen());
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 10s));
    ASSERT_NO_FATAL_FAILURE(waitClosed(dialog, "progress"));
    EXPECT_EQ(snackbar(), QStringLiteral("Imported 1 folders, 2 conversations, 2 notes. Skipped 0."));

    // Closed by itself after the delay.
    zip->setCloseDelay(100ms);
    // Nobody presses the button this time: finished can only follow from the 100 ms delay running
    // out.
    zip->importFrom(QStringLiteral("/"), QUrl::fromLocalFile(archive));
    ASSERT_TRUE(runUntil([&] { return finished.count() == 2; }, 10s));
    EXPECT_FALSE(zip->dialogOpen());

    // A refused archive closes the dialog and says why.
    const QString broken = testHome() + QStringLiteral("/broken.zip");
    writeBytes(broken, QByteArray("not a zip at all"));
    zip->importFrom(QStringLiteral("/"), QUrl::fromLocalFile(broken));
    ASSERT_TRUE(runUntil([&] { return finished.count() == 3; }, 10s));
    settle();
    EXPECT_FALSE(zip->dialogOpen());
    // Only the start is compared, since the rest of the message is the reason for the failure.
    EXPECT_TRUE(snackbar().startsWith(QLatin1String("Import failed: "))) << snackbar().toStdString();
}

TEST_F(ConversationMenuView, ZipExportWritesTheChosenFile)
{
    ASSERT_NO_FATAL_FAILURE(prepare(false));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ZipCommandsState *zip = screen->zip();
    QSignalSpy finished(zip, &ZipCommandsState::finished);
    const QString path = testHome() + QStringLiteral("/out.zip");
    zip->exportTo(QStringLiteral("/"), QUrl::fromLocalFile(path));
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 30s));
    settle();
    EXPECT_EQ(snackbar(), QStringLiteral("Export saved to ") + path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // ZIP archives store entry names uncompressed in their headers, so the name can be found in
    // the raw bytes without unpacking. The Markdown entry follows the same naming as the HTML
    // file: no brackets or quotes.
    EXPECT_TRUE(file.readAll().contains("Plan A & B.md"));
    EXPECT_TRUE(zip->suggestedExportName().startsWith(QLatin1String("zolvi_export_")));
}

TEST_F(ConversationMenuView, ArabicMenuAndProgressDialog)
{
    // Sets both the Arabic locale and the right-to-left setting, which are stored separately.
    ASSERT_NO_FATAL_FAILURE(prepare(true));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(openMenu());
    savePng(QStringLiteral("conversation_menu_ar.png"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_NO_FATAL_FAILURE(waitClosed(menuSheet(), "conversation menu"));

    ZipCommandsState *zip = screen->zip();
    zip->setCloseDelay(10min);
    const QString archive = testHome() + QStringLiteral("/notes.zip");
    writeBytes(archive, buildZip({zipFile("one.md", "x")}));
    zip->importFrom(QStringLiteral("/"), QUrl::fromLocalFile(archive));
    ASSERT_TRUE(runUntil([&] { return zip->done(); }, 30s));
    settle();
    savePng(QStringLiteral("zip_progress_finished_ar.png"));
    // The long delay keeps the finished dialog up for the picture, so it is dismissed here before
    // the test ends.
    zip->pressButton();
    settle();
}

// Closing the menu, dismissed or with a chosen action that opens nothing, gives the keyboard
// focus back to where it was: the button reached by Tab (its focus ring shows again), the
// message field.
TEST_F(ConversationMenuView, ClosingTheMenuGivesTheFocusBack)
{
    ASSERT_NO_FATAL_FAILURE(prepare(false));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    QQuickItem *button = item("conversationMenuButton");
    ASSERT_TRUE(button);
    // The focus reason matters: Qt Quick Controls set visualFocus only when focus arrives by
    // keyboard, such as by Tab. The menu is then opened with Space, so the mouse is not involved.
    button->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(view.get(), Qt::Key_Space);
    ASSERT_NO_FATAL_FAILURE(waitOpened(menuSheet(), "conversation menu"));
    // Makes sure the focus really left the button. Otherwise the check after Escape would pass
    // although nothing had been given back.
    ASSERT_TRUE(runUntil([&] { return !button->hasActiveFocus(); }));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_NO_FATAL_FAILURE(waitClosed(menuSheet(), "conversation menu"));
    EXPECT_TRUE(runUntil([&] { return button->hasActiveFocus(); }));
    // Active focus alone is not enough: the focus must come back with a keyboard reason for the
    // ring to show.
    EXPECT_TRUE(button->property("visualFocus").toBool());

    QQuickItem *field = item("messageField");
    ASSERT_TRUE(field);
    field->forceActiveFocus();
    QObject *host = item("conversationMenuHost");
    ASSERT_TRUE(host);
    // Opened through the host's own function, since a click on the button could take the focus
    // from the field first. QML functions receive their arguments as QVariant, hence the wrapping.
    QMetaObject::invokeMethod(host, "open", Q_ARG(QVariant, QVariant::fromValue(button)));
    ASSERT_NO_FATAL_FAILURE(waitOpened(menuSheet(), "conversation menu"));
    ASSERT_TRUE(runUntil([&] { return item("menuAction_copy_text") != nullptr; }, 10s));
    QTest::qWait(50);
    // Copying opens no dialog of its own, so the focus has to return to the field once the menu
    // has closed.
    click(item("menuAction_copy_text"));
    ASSERT_NO_FATAL_FAILURE(waitClosed(menuSheet(), "conversation menu"));
    EXPECT_TRUE(runUntil([&] { return field->hasActiveFocus(); }));
}

} // namespace
