// The root app's window as the user meets it: the first-launch dialog, the menu bar and its
// shortcuts, the about dialog, right-to-left mirroring and the start-up failure view. Loaded
// offscreen; PNGs of what was checked go to screens_png in the build tree.

#include "screens/shell_test_support.h"
#include "support/await.h"
#include "support/qt_printers.h"
#include "support/quick_items.h"
#include "support/test_environment.h"

#include "app/startup/app_startup.h"
#include "screens/app_shell.h"
#include "screens/screen_hooks.h"
#include "storage/data_directory_service.h"
#include "services/cloud/hosted_auth_client.h"
#include "services/cloud/sync_service.h"
#include "storage/shared_preferences_storage.h"
#include "theme/app_fonts.h"
#include "theme/theme_controller.h"
#include "widgets/ui_module.h"
#include "theme/theme_loader.h"

#include <QAccessible>
#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// These stand outside the unnamed namespace because the macro declares a function defined
// elsewhere; inside, it would name a different one and fail to link.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;

// Returns the name a screen reader would announce. An item without an accessible interface gives
// an empty string, so the comparison fails instead of the test crashing.
QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->text(QAccessible::Name) : QString();
}

void savePng(QQuickView &view, const QString &name)
{
    saveWindowPng(view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), name);
}

// Offers two kinds of window. open() builds the whole app shell on the data directory service made
// in SetUp, and bareShell() builds a shell without a loaded app, for the start-up views. The view
// owns the settings and the shell made by open(), so those raw pointers are valid only as long as
// the view.
class AppRootView : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The preferences live in the test's own home directory, so the first-launch state does
        // not come from the user's real settings.
        prefs = std::make_shared<SharedPreferencesStorage>(testHome() + QStringLiteral("/prefs/defaults.ini"));
        service = await(DataDirectoryService::create(prefs));
        // The about dialog shows the application's version.
        previousVersion = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
        ui::AppFonts::applyApplicationFont();
    }
    void TearDown() override
    {
        // Checked before the view goes, so warnings raised while the window is torn down do not
        // count.
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        view.reset();
        // No event loop runs between tests, so objects waiting for deleteLater are deleted here,
        // before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The version is global to the process and would otherwise carry over into other tests.
        QCoreApplication::setApplicationVersion(previousVersion);
    }

    // The order matters: import path, warning handler, animations, language and direction are all
    // in place before showTestShell shows the shell, so the first layout is already the one under
    // test.
    void open(const QString &language, bool rtl, bool firstLaunch)
    {
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        ui::addUiImportPath(*view->engine());
        // The engine is also the context object, so the connection, whose lambda uses the fixture,
        // ends with the engine.
        QObject::connect(view->engine(), &QQmlEngine::warnings, view->engine(), [this](const QList<QQmlError> &list) {
            for (const QQmlError &w : list)
                warnings << w.toString();
        });
        ui::ThemeController::of(view->engine())->setAnimationsEnabled(false);
        // Parented to the view, as is the shell below; neither is deleted by hand.
        settings = new RootAppState(std::make_shared<ui::ThemeLoader>(), view.get());
        settings->setLocale(language);
        settings->setUseRtl(rtl);
        shell = new AppShell(*view, settings, view.get());
        AppShell::Options options = testShellOptions(firstLaunch);
        // The lambda keeps its own shared reference, so the service stays alive for as long as the
        // options do.
        auto svc = service;
        options.makeFirstLaunch = [svc](QObject *parent, QString lang) {
            return new FirstLaunchSetupState(svc, lang, {}, parent);
        };
        // Counts the request in place of ending the test process.
        options.quit = [this] { ++quits; };
        showTestShell(*view, *shell, std::move(options), QSize(1100, 760));
    }

    // A new window with nothing but a shell that can show the start-up failure view.
    std::unique_ptr<AppShell> bareShell(QSize size)
    {
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        ui::addUiImportPath(*view->engine());
        auto *state = new RootAppState(std::make_shared<ui::ThemeLoader>(), view.get());
        view->resize(size);
        return std::make_unique<AppShell>(*view, state);
    }

    QQuickItem *item(const char *name) const { return findItem(view->contentItem(), QLatin1String(name)); }
    QObject *firstLaunchDialog() const { return view->rootObject()->property("firstLaunchDialog").value<QObject *>(); }
    // A popup is visible as soon as it starts to open, so full opacity is required as well: it
    // shows that the opening has finished. A dialog that does not exist counts as not visible.
    bool dialogVisible() const
    {
        QObject *d = firstLaunchDialog();
        return d && d->property("visible").toBool() && d->property("opacity").toDouble() == 1.0;
    }
    QPoint centre(QQuickItem *i) const { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(view.get(), k, m); }
    QQuickItem *focused() const { return view->activeFocusItem(); }

    std::shared_ptr<SharedPreferencesStorage> prefs;
    std::shared_ptr<DataDirectoryService> service;
    QString previousVersion;
    std::unique_ptr<QQuickView> view;
    // Not owned, and null until open() has run.
    RootAppState *settings = nullptr;
    AppShell *shell = nullptr;
    QStringList warnings;
    int quits = 0;
};

// Walks the first-launch dialog with the keyboard alone: it cannot be dismissed, Tab stays inside
// it, and Enter on Get Started stores the choice.
TEST_F(AppRootView, FirstLaunchDialogKeyboardFocusAndNames)
{
    open(QStringLiteral("en"), false, true);
    ASSERT_TRUE(runUntil([&] { return dialogVisible(); }));
    QQuickItem *choose = item("chooseButton");
    QQuickItem *getStarted = item("getStartedButton");
    ASSERT_TRUE(choose && getStarted);
    EXPECT_EQ(accessibleName(choose), QStringLiteral("Choose Different Location"));
    EXPECT_EQ(accessibleName(getStarted), QStringLiteral("Get Started"));
    EXPECT_EQ(item("firstLaunchTitle")->property("text").toString(), QStringLiteral("Welcome to Zolvi AI"));
    EXPECT_EQ(item("selectedPath")->property("text").toString(), *service->defaultDirectory());
    EXPECT_EQ(item("locationKind")->property("text").toString(), QStringLiteral("Default location"));
    // The default folder is selected, so there is nothing to reset.
    EXPECT_FALSE(item("resetButton")->isVisible());
    savePng(*view, QStringLiteral("first_launch_en.png"));

    // Neither Escape nor a click outside closes it.
    key(Qt::Key_Escape);
    // The bottom left corner lies outside the dialog.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(8, view->height() - 8));
    processEvents();
    EXPECT_TRUE(dialogVisible());

    // Focus starts on Get Started; Tab reaches the folder button and comes back.
    ASSERT_TRUE(runUntil([&] { return focused() == getStarted; })) << (focused() ? focused()->objectName().toStdString() : "none");
    QList<QQuickItem *> visited;
    // Four presses are enough to go round the dialog and come back, which is why Get Started
    // itself must be among the visited items.
    for (int i = 0; i < 4; ++i) {
        key(Qt::Key_Tab);
        visited << focused();
    }
    EXPECT_TRUE(visited.contains(choose));
    EXPECT_TRUE(visited.contains(getStarted));
    // The menu bar behind the modal dialog takes no focus.
    EXPECT_FALSE(visited.contains(item("menuTitle_File")));

    // Enter on Get Started confirms and closes.
    ASSERT_TRUE(runUntil([&] {
        if (focused() != getStarted)
            key(Qt::Key_Tab);
        return focused() == getStarted;
    }));
    key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !firstLaunchDialog()->property("visible").toBool(); }));
    // The dialog's disappearance alone would not show that the choice was stored; the service has
    // to know it too.
    EXPECT_FALSE(service->isFirstLaunch());
}

// Positions are compared in scene coordinates and mostly relative to each other, so the test does
// not depend on the exact widths of the Arabic text.
TEST_F(AppRootView, ArabicMirrorsContentAndDialogButNotTheMenuBar)
{
    open(QStringLiteral("ar"), true, true);
    ASSERT_TRUE(runUntil([&] { return dialogVisible(); }));
    QQuickItem *icon = item("firstLaunchCheckIcon");
    QQuickItem *title = item("firstLaunchTitle");
    QQuickItem *getStarted = item("getStartedButton");
    // The middle of the location box stands in for the middle of the dialog.
    const qreal dialogMiddle = item("locationBox")->mapToScene(QPointF(item("locationBox")->width() / 2, 0)).x();
    // The header reads right to left: the icon sits right of the title.
    EXPECT_GT(icon->mapToScene(QPointF(0, 0)).x(), title->mapToScene(QPointF(0, 0)).x());
    // The action moves to the left edge.
    EXPECT_LT(centre(getStarted).x(), dialogMiddle);
    // The menu bar keeps its left-to-right order.
    EXPECT_LT(item("menuTitle_Zolvi AI")->mapToScene(QPointF(0, 0)).x(), 40);
    EXPECT_LT(item("menuTitle_Zolvi AI")->mapToScene(QPointF(0, 0)).x(), item("menuTitle_File")->mapToScene(QPointF(0, 0)).x());
    savePng(*view, QStringLiteral("first_launch_ar.png"));
}

// One long session in one window. Each popup is closed and waited for before the next step, since
// an open one would take the keys and clicks meant for what follows.
TEST_F(AppRootView, ShortcutsReachTheHooksAndTheMenuOpensItsDialogs)
{
    open(QStringLiteral("en"), false, false);
    processEvents();
    EXPECT_EQ(firstLaunchDialog(), nullptr); // storage set up: no dialog
    EXPECT_EQ(accessibleName(item("menuTitle_Zolvi AI")), QStringLiteral("Zolvi AI"));
    EXPECT_EQ(accessibleName(item("menuTitle_File")), QStringLiteral("File"));

    // Without a chat screen the hooks are unset and the shortcuts do nothing.
    key(Qt::Key_J, Qt::ControlModifier);
    key(Qt::Key_N, Qt::ControlModifier);
    QStringList calls;
    // Serves only as the owner under which the hooks are set and later cleared.
    QObject chatScreen;
    newConversationHook().set(&chatScreen, [&] { calls << "conversation"; });
    newNoteHook().set(&chatScreen, [&] { calls << "note"; });
    key(Qt::Key_J, Qt::ControlModifier);
    key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(calls, (QStringList{"conversation", "note"}));
    // The hooks outlive this test, while their lambdas refer to its locals, so they are cleared
    // before those go away.
    newConversationHook().clear(&chatScreen);
    newNoteHook().clear(&chatScreen);

    // Ctrl+comma: the settings sheet at 94 % of the window's height.
    key(Qt::Key_Comma, Qt::ControlModifier);
    // Found by object name through the QObject tree, because a popup is not itself a QQuickItem.
    QObject *sheet = view->rootObject()->findChild<QObject *>(QStringLiteral("settingsSheet"));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(runUntil([&] { return sheet->property("opened").toBool(); }));
    // In a window 760 high this is 714.4; the tolerance of one pixel allows for rounding.
    EXPECT_NEAR(sheet->property("height").toDouble(), view->height() * 0.94, 1.0);
    key(Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !sheet->property("visible").toBool(); }));

    // The app menu from a click: its items in groups.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(item("menuTitle_Zolvi AI")));
    QObject *menuPopup = view->rootObject()->findChild<QObject *>(QStringLiteral("menuPopup"));
    ASSERT_TRUE(menuPopup);
    ASSERT_TRUE(runUntil([&] { return menuPopup->property("opened").toBool(); }));
    QStringList entries;
    // Flattens the menu model into strings to compare: a divider becomes "--", and an entry with a
    // key becomes its label, a bar and the key, such as "Settings | Ctrl+,".
    for (const QVariant &e : menuPopup->property("entries").toList()) {
        const QVariantMap m = e.toMap();
        const QString shortcut = m.value(QStringLiteral("shortcut")).toString();
        entries << (m.value(QStringLiteral("divider")).toBool() ? QStringLiteral("--")
                    : m.value(QStringLiteral("label")).toString() + (shortcut.isEmpty() ? QString() : QStringLiteral(" | ") + shortcut));
    }
    // Each shortcut goes apart from its label, into the menu's column of keys.
    EXPECT_EQ(entries, (QStringList{"About Zolvi AI", "--", "Check for Updates...", "--", "Settings | Ctrl+,", "--",
                                    "Quit Zolvi AI | Ctrl+Q"}));
    QList<QQuickItem *> shortcuts;
    // Entries without a key can have a hidden shortcut item, so only visible ones are counted. Two
    // remain, for Settings and Quit. The wait covers the time until the menu's items exist.
    ASSERT_TRUE(runUntil([&] {
        shortcuts = findItems(view->contentItem(), QStringLiteral("menuShortcut"));
        shortcuts.erase(std::remove_if(shortcuts.begin(), shortcuts.end(), [](QQuickItem *i) { return !i->isVisible(); }),
                        shortcuts.end());
        return shortcuts.size() == 2;
    }));
    // Right-aligned: both end at the same x.
    EXPECT_NEAR(shortcuts[0]->mapToScene(QPointF(shortcuts[0]->width(), 0)).x(),
                shortcuts[1]->mapToScene(QPointF(shortcuts[1]->width(), 0)).x(), 0.5);
    key(Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !menuPopup->property("visible").toBool(); }));

    // About: the version pill; Escape closes it.
    LogCapture log;
    // The path is menu index, then entry index. Dividers count as entries: 0/0 is About, 0/1 the
    // first divider and 0/2 Check for Updates.
    ASSERT_TRUE(shell->menuBar()->trigger(QStringLiteral("0/0")));
    QObject *about = view->rootObject()->findChild<QObject *>(QStringLiteral("aboutDialog"));
    ASSERT_TRUE(runUntil([&] { return about->property("opened").toBool(); }));
    EXPECT_TRUE(log.contains(QStringLiteral("[AboutDialog] showZolviAboutDialog called")));
    ASSERT_TRUE(runUntil([&] { return item("versionPillText") != nullptr; }));
    // The number comes from the version set in SetUp, not from the build.
    EXPECT_EQ(item("versionPillText")->property("text").toString(), QStringLiteral("Version 1.4.0"));
    EXPECT_EQ(item("aboutTagline")->property("text").toString(),
              QStringLiteral("Your AI-powered chat companion.\nChat with the world's best AI models."));
    EXPECT_EQ(accessibleName(item("aboutClose")), QStringLiteral("Close"));
    savePng(*view, QStringLiteral("about_dialog.png"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !about->property("visible").toBool(); }));

    // Check for Updates: this platform has no updater, and says so.
    ASSERT_TRUE(shell->menuBar()->trigger(QStringLiteral("0/2")));
    QQuickItem *snackbar = item("appSnackbar");
    ASSERT_TRUE(runUntil([&] { return snackbar->isVisible(); }));
    EXPECT_EQ(snackbar->property("message").toString(), QStringLiteral("Unable to check for updates on this build."));

    // Quit.
    key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

// The failure view is shown by a shell that never loaded the app. The nested exception text has to
// lead to the keychain title, while its innermost reason stays readable in the detail.
TEST_F(AppRootView, StartupFailureViewSaysWhatFailedAndWhatToDo)
{
    const std::unique_ptr<AppShell> failureShell = bareShell(QSize(900, 600));
    const startup::FailureDescription d = startup::describeFailure(
        QStringLiteral("Exception: Keychain unavailable: Exception: Keychain error: Cannot read from a locked collection"), QString());
    int quitRequests = 0;
    // The view is filled before the window is shown; asserted, because the items read below exist
    // only if that worked.
    ASSERT_TRUE(failureShell->showFailure({d.title, d.detail, d.advice}, [&] { ++quitRequests; }));
    view->show();
    // Mouse events sent to a window not yet exposed may get lost.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    EXPECT_EQ(item("failureTitle")->property("text").toString(), QStringLiteral("Zolvi AI cannot reach the keychain"));
    EXPECT_TRUE(item("failureDetail")->property("text").toString().contains(QStringLiteral("locked collection")));
    EXPECT_EQ(accessibleName(item("quitButton")), QStringLiteral("Quit"));
    savePng(*view, QStringLiteral("startup_failure_keychain.png"));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(item("quitButton")));
    EXPECT_EQ(quitRequests, 1);
}

// The missing-key notice: what happened, both ways on, in the interface language (mirrored in
// Arabic); Quit has the focus, and each button answers the question once.
TEST_F(AppRootView, TheMissingKeyNoticeAsksAndAnswersOnce)
{
    // Each turn builds a new window, and the shell of the previous turn has already gone by then.
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        const std::unique_ptr<AppShell> noticeShell = bareShell(QSize(900, 640));
        const startup::FailureDescription d = startup::describeMissingKey(QString::fromLatin1(language));
        // A local count that hides the fixture's member of the same name; only the callback below
        // changes it.
        int quits = 0;
        // The call puts the notice up at once and then waits for a button. Its task is kept until
        // the click has been made, since awaiting it here would wait for an answer nobody gives.
        QCoro::Task<bool> asked = noticeShell->askToGoOn({d.title, d.detail, d.advice, d.quit, d.goOn, d.rightToLeft},
                                                 [&quits] { ++quits; });
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_EQ(item("failureTitle")->property("text").toString(), d.title);
        EXPECT_FALSE(item("failureAdvice")->property("text").toString().isEmpty());
        // With the focus on Quit, pressing Enter without reading does not go on with a new key.
        EXPECT_TRUE(item("quitButton")->hasActiveFocus());
        EXPECT_EQ(accessibleName(item("goOnButton")), d.goOn);
        EXPECT_EQ(view->rootObject()->property("rightToLeft").toBool(), QLatin1String(language) == QLatin1String("ar"));
        savePng(*view, QStringLiteral("startup_missing_key_%1.png").arg(QLatin1String(language)));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(item("goOnButton")));
        EXPECT_TRUE(await(std::move(asked)));
        // The notice is still on show after its answer, so the button can be hit again. The second
        // click must neither answer a finished task nor count as quitting.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(item("goOnButton")));
        EXPECT_EQ(quits, 0);
    }
    // The loop compares the button only with the description it was built from, so the English
    // wording is fixed here.
    EXPECT_EQ(startup::describeMissingKey(QStringLiteral("en")).goOn, QStringLiteral("Continue with a new key"));
}

// Quit has to do two things: run the quit callback once and also answer the question with false,
// so that the code awaiting the answer is not left suspended.
TEST_F(AppRootView, QuittingTheMissingKeyNoticeAnswersNoAndQuits)
{
    const std::unique_ptr<AppShell> noticeShell = bareShell(QSize(900, 640));
    const startup::FailureDescription d = startup::describeMissingKey(QStringLiteral("en"));
    int quits = 0;
    QCoro::Task<bool> asked = noticeShell->askToGoOn({d.title, d.detail, d.advice, d.quit, d.goOn, d.rightToLeft},
                                             [&quits] { ++quits; });
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QTest::keyClick(view.get(), Qt::Key_Return); // the focused button: Quit
    EXPECT_FALSE(await(std::move(asked)));
    EXPECT_EQ(quits, 1);
}

} // namespace
