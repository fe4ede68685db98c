// The settings screen's views over a real state: each section drawn in light, dark and
// right-to-left Arabic (PNGs in screens_png of the build tree), and the controls driven with
// the mouse and the keyboard.

#include "screens/settings/settings_test_support.h"
#include "screens/shell_test_support.h"
#include "support/quick_items.h"
#include "support/view_capture.h"

#include "screens/app_shell.h"
#include "screens/settings/settings_sheet_launcher.h"
#include "screens/settings_storage/storage_settings_state.h"
#include "services/cloud/hosted_auth_client.h"
#include "services/cloud/sync_service.h"
#include "theme/app_fonts.h"
#include "theme/theme_loader.h"

#include <QFileInfo>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// The tests load QML into a QQuickView, find items by object name, send them real mouse and key
// events, and compare what the items show with the state object, the registry and the settings
// file. The fixture holds one view and one screen at a time, and the view's QML points into the
// screen, so the view has to go first. Many changes arrive only after events have run, which is
// why steps are joined by runUntil waits. The looping tests repeat their steps for several looks
// and save pictures on the way. The imports link the static QML plugins, which a static build
// would otherwise leave out.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;

// The pointer is parked two pixels inside the bottom right corner: (558, 798) in a window of 560
// by 800.
void savePng(QQuickWindow &window, const QString &name)
{
    // The pointer away from every control: no hover or tooltip in the picture.
    QTest::mouseMove(&window, QPoint(window.width() - 2, window.height() - 2));
    // Delivers the move, and the hover changes it causes, before the window is captured.
    processEvents();
    // QStringLiteral needs a string literal, so the build has to define this macro with its
    // quotes.
    saveWindowPng(window, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), name);
}

// Adds a QML view to the fixture with the real stores. The base class owns the screen and the
// registry; this class owns only what is drawn over them.
class SettingsView : public SettingsScreenTest {
protected:
    void SetUp() override
    {
        SettingsScreenTest::SetUp();
        // Applied before a test makes its view, so its text is laid out with this font from the
        // start.
        ui::AppFonts::applyApplicationFont();
    }
    void TearDown() override
    {
        // The view goes before the base class resets the screen its QML points to. After a looping
        // test the view is already null here, because each pass has reset it.
        closeTestView(view, warnings);
        SettingsScreenTest::TearDown();
    }

    // Opens a new screen and draws it. openScreen() replaces the previous screen, so a test that
    // calls this more than once has to reset the view first, or the old QML would point to a
    // deleted object.
    void show(const QString &themeId, QSize size = QSize(560, 800))
    {
        openScreen();
        view = makeTestView(warnings, themeId);
        // The QML gets a plain pointer under the name "shell"; the fixture's unique_ptr keeps the
        // ownership.
        showTestView(*view, QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/Screens/screens/qml/SettingsScreen.qml")),
                     {{QStringLiteral("shell"), QVariant::fromValue(screen.get())}}, size);
    }

    // Searches from the window's content item down, so it also reaches the contents of an open
    // popup, such as the theme rows. Tests rely on null for a name that is not there.
    QQuickItem *item(const QString &name) const { return findItem(view->contentItem(), name); }
    // The middle of the item in scene coordinates, which the mouse events use. An unscaled item of
    // 200 by 40 placed at (10, 100) gives (110, 120). The item must not be null.
    QPoint centre(QQuickItem *i) const { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    void click(QQuickItem *i)
    {
        // A fatal assertion leaves only this helper: for a missing item the failure is recorded,
        // no click is sent, and the test goes on with its next line.
        ASSERT_TRUE(i);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(i));
    }
    void click(const QString &name) { click(item(name)); }
    QString text(const QString &name) const
    {
        QQuickItem *i = item(name);
        // The marker keeps a missing item apart from one with an empty text, and a failed
        // comparison shows which it was.
        return i ? i->property("text").toString() : QStringLiteral("<none>");
    }

    std::unique_ptr<QQuickView> view;
    QStringList warnings;
};

// One pass of a looping test. The suffix ends up in picture names and failure traces, the theme is
// the id given to show(), and rtl is both the direction set and the one expected.
struct Look {
    const char *suffix;
    const char *theme;
    const char *language;
    bool rtl;
};

// Three looks times six sections make eighteen pictures.
TEST_F(SettingsView, EverySectionInLightDarkAndArabic)
{
    const Look looks[] = {{"light", "light-blue", "en", false},
                          {"dark", "dark-graphite", "en", false},
                          {"ar", "light-blue", "ar", true}};
    const char *sections[] = {"overview", "providerSettings", "languageSettings", "aiSettings", "appearanceSettings",
                              "interactionSettings"};
    for (const Look &look : looks) {
        SCOPED_TRACE(look.suffix);
        container->setState(localeProvider, QString::fromLatin1(look.language));
        container->setState(useRtlProvider, look.rtl);
        // setState changes only the registry, in memory. Writing the flag as well makes the file
        // agree with it when show() opens the screen.
        store(QStringLiteral("use_rtl"), look.rtl ? QStringLiteral("true") : QStringLiteral("false"));
        show(QString::fromLatin1(look.theme));
        for (const char *section : sections) {
            SCOPED_TRACE(section);
            // The overview needs no opening: a new screen starts there.
            if (QLatin1String(section) != QLatin1String("overview")) {
                ASSERT_TRUE(screen->openSection(QString::fromLatin1(section)));
            }
            processEvents();
            QQuickItem *close = item(QStringLiteral("settingsCloseButton"));
            QQuickItem *back = item(QStringLiteral("settingsBackButton"));
            ASSERT_TRUE(close && back);
            // The back button stays in the item tree on the overview and is only hidden, so the
            // test asks for its visibility, not its existence.
            EXPECT_EQ(back->isVisible(), QLatin1String(section) != QLatin1String("overview"));
            // Right to left: the close button moves to the left edge, back to the right.
            const bool closeOnLeft = centre(close).x() < view->width() / 2;
            // The view is 560 wide, so a centre left of 280 counts as the left side.
            EXPECT_EQ(closeOnLeft, look.rtl);
            savePng(*view, QStringLiteral("settings_%1_%2.png").arg(QLatin1String(section), QLatin1String(look.suffix)));
            // Returns to the overview, so the next section is opened from there and not from
            // within another one.
            screen->back();
        }
        if (look.rtl) {
            // Titles and captions read from the right.
            ASSERT_TRUE(screen->openSection(QStringLiteral("aiSettings")));
            QQuickItem *tile = item(QStringLiteral("includeDateTimeTile"));
            // Searched for inside the tile, because other tiles have a switch of the same name.
            QQuickItem *toggle = findItem(tile, QStringLiteral("tileSwitch"));
            ASSERT_TRUE(toggle);
            EXPECT_LT(centre(toggle).x(), centre(tile).x());
            screen->back();
        }
        // The next pass replaces the screen, so the view over the old one has to be gone by then.
        view.reset();
    }
}

TEST_F(SettingsView, OverviewEntriesOpenTheirSectionsAndTheCloseButtonGoesBack)
{
    show(QStringLiteral("light-blue"));
    // Both footer texts come from the fixture's package information: version 2.3.0 and, after the
    // double click, build 41.
    EXPECT_EQ(text(QStringLiteral("settingsFooterText")), QStringLiteral("Version 2.3.0"));
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, centre(item(QStringLiteral("settingsFooterText"))));
    EXPECT_TRUE(runUntil([&] { return text(QStringLiteral("settingsFooterText")) == QStringLiteral("Build 41"); }));

    click(QStringLiteral("settingsEntry_aiSettings"));
    // The section's items need not exist right after the click, so the test waits for the name
    // before it looks inside.
    ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("settings-ai")) != nullptr; }));
    EXPECT_TRUE(item(QStringLiteral("settings-ai-prompts"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("settingsFooter"))->isVisible());

    // The switch row: a click turns it off, and the file says so.
    click(QStringLiteral("includeDateTimeTile"));
    EXPECT_FALSE(screen->includeDateTimeInPrompt());
    // stored() waits for the queued writes first, so it reads what the click wrote and not the
    // value before it.
    EXPECT_EQ(stored(QStringLiteral("include_datetime_in_prompt")), QStringLiteral("false"));
    // This click lands on the switch itself and not on the row: either has to change the setting.
    click(findItem(item(QStringLiteral("shareLocationTile")), QStringLiteral("tileSwitch")));
    EXPECT_FALSE(screen->allowLocationUsage());

    // Escape goes back one level on a section.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(screen->isOverview());

    click(QStringLiteral("settingsEntry_interactionSettings"));
    ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("conversationsEditMode")) != nullptr; }));
    const QList<QQuickItem *> rows = findItems(item(QStringLiteral("conversationsEditMode")), QStringLiteral("segmentRow"));
    // Checked before the second row is taken by index; a shorter list would be read past its end.
    ASSERT_EQ(rows.size(), 3);
    click(rows[1]);
    ASSERT_TRUE(runUntil([&] { return screen->editModeConversations() == QStringLiteral("singleTap"); }));
    EXPECT_EQ(stored(QStringLiteral("edit_mode_conversations")), QStringLiteral("singleTap"));

    // On a section the close button leads back to the overview, as Escape does.
    click(QStringLiteral("settingsCloseButton"));
    EXPECT_TRUE(screen->isOverview());
}

TEST_F(SettingsView, ThemePickerAppliesAnotherThemeAndTheSliderLabelsItsValue)
{
    show(QStringLiteral("light-blue"));
    ASSERT_TRUE(screen->openSection(QStringLiteral("appearanceSettings")));
    processEvents();
    EXPECT_EQ(findItem(item(QStringLiteral("fontSizeTile")), QStringLiteral("sliderValueLabel"))->property("text").toString(),
              QStringLiteral("Default"));
    // Set on the state and not by dragging, so the label has to follow the state by itself. A
    // value of 2 is shown with its sign, as "+2".
    screen->setFontSizeAdjustment(2);
    EXPECT_EQ(findItem(item(QStringLiteral("fontSizeTile")), QStringLiteral("sliderValueLabel"))->property("text").toString(),
              QStringLiteral("+2"));

    click(QStringLiteral("themeTile"));
    QObject *picker = view->rootObject()->findChild<QObject *>(QStringLiteral("themePicker"));
    ASSERT_TRUE(picker);
    // A popup counts as opened only once its enter transition has ended; a click on a row still in
    // motion could miss.
    ASSERT_TRUE(runUntil([&] { return picker->property("opened").toBool(); }));
    // Only light themes; the current one carries the check mark.
    EXPECT_EQ(item(QStringLiteral("themeRow_dark-graphite")), nullptr);
    QQuickItem *current = item(QStringLiteral("themeRow_light-blue"));
    ASSERT_TRUE(current);
    EXPECT_TRUE(findItem(current, QStringLiteral("themeCheck"))->isVisible());
    savePng(*view, QStringLiteral("settings_theme_picker_light.png"));
    click(QStringLiteral("themeRow_light-rose"));
    ASSERT_TRUE(runUntil([&] { return !picker->property("visible").toBool(); }));
    // The choice has to reach four places: the state, the registry, the settings file and the
    // tile, which shows the theme's name and not its id.
    EXPECT_EQ(screen->appThemeId(), QStringLiteral("light-rose"));
    EXPECT_EQ(container->read(appThemeIdProvider), QStringLiteral("light-rose"));
    EXPECT_EQ(stored(QStringLiteral("app_theme")), QStringLiteral("light-rose"));
    EXPECT_EQ(findItem(item(QStringLiteral("themeTile")), QStringLiteral("rowSubtitle"))->property("text").toString(),
              QStringLiteral("Light Rose"));
}

// The sheet as the window opens it: from the menu's Ctrl+comma, over the application's registry.
TEST_F(SettingsView, TheMenuOpensTheSheetAndTheLauncherHearsItClose)
{
    // This test does not call show(), so the fixture's screen stays null; checks go through the
    // items and the launcher instead.
    view = makeTestView(warnings);
    auto *settings = new RootAppState(std::make_shared<ui::ThemeLoader>(), view.get());
    settings->follow(container);
    auto *shell = new AppShell(*view, settings, view.get());
    // A fatal failure inside a helper would end only the helper. The macro ends the test too, so
    // nothing runs against a half-shown shell.
    ASSERT_NO_FATAL_FAILURE(showTestShell(*view, *shell, testShellOptions(), QSize(900, 760)));

    // One launcher serves the whole process, so the test closes the sheet again after each of its
    // two openings.
    SettingsSheetLauncher &launcher = SettingsSheetLauncher::instance();
    QTest::keyClick(view.get(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("settings-overview")) != nullptr; }));
    EXPECT_TRUE(launcher.isOpen());
    QObject *sheet = view->rootObject()->findChild<QObject *>(QStringLiteral("settingsSheet"));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(runUntil([&] { return sheet->property("opened").toBool(); }));
    savePng(*view, QStringLiteral("settings_sheet_in_window.png"));

    // On a section Escape goes back; on the overview it closes the sheet.
    click(QStringLiteral("settingsEntry_appearanceSettings"));
    ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("settings-appearance")) != nullptr; }));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("settings-overview")) != nullptr; }));
    EXPECT_TRUE(launcher.isOpen());
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !launcher.isOpen(); }));

    // The chat screen's way in: open, then learn when it has closed.
    bool closed = false;
    // The launcher and the flag are parameters and not captures: a coroutine keeps its parameters
    // in its own frame, while captures live in the lambda object. Both referenced objects have to
    // outlive the task, which is awaited below.
    auto waiting = [](SettingsSheetLauncher &l, bool &done) -> QCoro::Task<> {
        const bool opened = co_await l.openAndWait();
        done = opened;
    };
    // A QCoro task starts at once: the call runs up to the co_await, which opens the sheet, and
    // returns while it waits. Awaiting it here would leave no chance to click the close button.
    QCoro::Task<> task = waiting(launcher, closed);
    ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("settings-overview")) != nullptr; }));
    click(QStringLiteral("settingsCloseButton"));
    await(std::move(task));
    // The flag takes openAndWait's result, so true needs both the end of the wait and a call that
    // reported success.
    EXPECT_TRUE(closed);
}

// Popups (the dialogs) are objects of the scene, not items of its tree.
QObject *popup(QQuickView &view, const QString &name)
{
    // Follows QObject parentage, so a dialog can be fetched while it is still closed.
    return view.rootObject()->findChild<QObject *>(name);
}

// A null popup counts as not open, so waiting for a missing dialog ends in a timeout and not in a
// crash.
bool isOpen(QObject *popup)
{
    return popup && popup->property("opened").toBool();
}

// Each pass ends with the default directory restored, because the next one begins by expecting the
// reset tile to be hidden.
TEST_F(SettingsView, StorageSectionAndItsDialogsInLightDarkAndArabic)
{
    // The default data directory, as on a fresh machine.
    awaitStore(directories->setCustomDirectory(std::nullopt));
    const QString chosen = testHome() + QStringLiteral("/Documents/Zolvi data folder");
    const Look looks[] = {{"light", "light-blue", "en", false},
                          {"dark", "dark-graphite", "en", false},
                          {"ar", "light-blue", "ar", true}};
    for (const Look &look : looks) {
        SCOPED_TRACE(look.suffix);
        container->setState(localeProvider, QString::fromLatin1(look.language));
        container->setState(useRtlProvider, look.rtl);
        show(QString::fromLatin1(look.theme));
        ASSERT_TRUE(screen->openSection(QStringLiteral("storageSettings")));
        ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("settings-storage-section")) != nullptr; }));
        // The section's own state, taken from its QML property, lets the test hand over a folder
        // without a picker window.
        auto *storage = item(QStringLiteral("settings-storage-section"))->property("storage").value<StorageSettingsState *>();
        ASSERT_TRUE(storage);
        ASSERT_TRUE(runUntil([&] { return !storage->isLoading(); }));
        EXPECT_FALSE(item(QStringLiteral("resetDirectoryTile"))->isVisible());
        EXPECT_FALSE(item(QStringLiteral("refreshButton"))->property("tooltip").toString().isEmpty());
        savePng(*view, QStringLiteral("settings_storage_%1.png").arg(QLatin1String(look.suffix)));

        // The picker's folder waits for the confirmation, which a click accepts.
        QObject *confirmation = popup(*view, QStringLiteral("storageConfirmation"));
        storage->directoryPicked(QUrl::fromLocalFile(chosen));
        ASSERT_TRUE(runUntil([&] { return isOpen(confirmation); }));
        EXPECT_EQ(text(QStringLiteral("newLocationPath")), chosen);
        savePng(*view, QStringLiteral("settings_storage_change_%1.png").arg(QLatin1String(look.suffix)));
        click(QStringLiteral("acceptConfirmation"));
        QObject *advice = popup(*view, QStringLiteral("restartAdvice"));
        // The advice can be open while the state is still loading, so both are awaited before the
        // snackbar and the new path are checked.
        ASSERT_TRUE(runUntil([&] { return isOpen(advice) && !storage->isLoading(); }));
        EXPECT_TRUE(item(QStringLiteral("storageSnackbar"))->isVisible());
        savePng(*view, QStringLiteral("settings_storage_advice_%1.png").arg(QLatin1String(look.suffix)));
        click(QStringLiteral("adviceOk"));
        ASSERT_TRUE(runUntil([&] { return !advice->property("visible").toBool(); }));
        EXPECT_EQ(findItem(item(QStringLiteral("dataLocationRow")), QStringLiteral("rowSubtitle"))->property("text").toString(),
                  chosen);

        // Back to the default: asked first; Escape answers no, the button yes.
        ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("resetDirectoryTile"))->isVisible(); }));
        click(QStringLiteral("resetDirectoryTile"));
        ASSERT_TRUE(runUntil([&] { return isOpen(confirmation); }));
        savePng(*view, QStringLiteral("settings_storage_reset_%1.png").arg(QLatin1String(look.suffix)));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return !confirmation->property("visible").toBool(); }));
        EXPECT_TRUE(storage->isCustomDirectory());
        // Escape also goes back from a section. Here the dialog has to use up the key, so the
        // storage section stays open behind it.
        EXPECT_TRUE(screen->currentSection() == SettingsSection::storageSettings);
        click(QStringLiteral("resetDirectoryTile"));
        ASSERT_TRUE(runUntil([&] { return isOpen(confirmation); }));
        click(QStringLiteral("acceptConfirmation"));
        // Waits for the directory itself as well as the dialog, so the next pass starts from the
        // default one.
        ASSERT_TRUE(runUntil([&] { return isOpen(advice) && !storage->isCustomDirectory(); }));
        click(QStringLiteral("adviceOk"));
        ASSERT_TRUE(runUntil([&] { return !advice->property("visible").toBool(); }));
        view.reset();
    }
}

TEST_F(SettingsView, DeveloperSectionSwitchesInspectorAndWipeConfirmation)
{
    const Look looks[] = {{"light", "light-blue", "en", false}, {"dark", "dark-graphite", "en", false}};
    for (const Look &look : looks) {
        SCOPED_TRACE(look.suffix);
        show(QString::fromLatin1(look.theme), QSize(560, 900));
        ASSERT_TRUE(screen->openSection(QStringLiteral("developer")));
        ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("developerSwitches")) != nullptr; }));
        EXPECT_EQ(screen->title(), QStringLiteral("Developer Settings"));
        savePng(*view, QStringLiteral("settings_developer_%1.png").arg(QLatin1String(look.suffix)));

        click(QStringLiteral("voiceTestingModeTile"));
        EXPECT_TRUE(screen->voiceTestingMode());
        EXPECT_EQ(stored(QStringLiteral("voice_testing_mode")), QStringLiteral("true"));
        click(QStringLiteral("voiceTestingModeTile"));
        // Off again, so the first click of the next look turns it on once more.
        EXPECT_EQ(stored(QStringLiteral("voice_testing_mode")), QStringLiteral("false"));

        click(QStringLiteral("inspectStorageButton"));
        QObject *inspector = popup(*view, QStringLiteral("storageInspector"));
        ASSERT_TRUE(runUntil([&] { return isOpen(inspector); }));
        // Only the start is compared, since the amount depends on the files present.
        EXPECT_TRUE(text(QStringLiteral("inspectorTotal")).startsWith(QStringLiteral("Total: ")));
        const QList<QQuickItem *> folders = findItems(view->contentItem(), QStringLiteral("inspectorFolderRow"));
        // With an empty list the loop below would click nothing.
        ASSERT_FALSE(folders.isEmpty());
        // click() works out the centre anew each time, so a row that has moved since the list was
        // made is looked up at its current place.
        for (QQuickItem *folder : folders)
            click(folder);
        ASSERT_TRUE(runUntil([&] { return !findItems(view->contentItem(), QStringLiteral("inspectorFile")).isEmpty(); }));
        savePng(*view, QStringLiteral("settings_inspector_%1.png").arg(QLatin1String(look.suffix)));
        click(QStringLiteral("dismissInspector"));
        ASSERT_TRUE(runUntil([&] { return !inspector->property("visible").toBool(); }));

        // The wipe asks first; Cancel leaves everything.
        click(QStringLiteral("wipeAllDataButton"));
        QObject *wipe = popup(*view, QStringLiteral("wipeConfirmation"));
        ASSERT_TRUE(runUntil([&] { return isOpen(wipe); }));
        savePng(*view, QStringLiteral("settings_wipe_confirmation_%1.png").arg(QLatin1String(look.suffix)));
        click(QStringLiteral("cancelWipe"));
        ASSERT_TRUE(runUntil([&] { return !wipe->property("visible").toBool(); }));
        // The voice switch above wrote to this file, so it existed before the dialog opened and
        // has to be there after Cancel.
        EXPECT_TRUE(QFileInfo::exists(dataDirectory + QStringLiteral("/settings/app_preferences.json")));

        // The app updates section is the same view, empty.
        screen->back();
        ASSERT_TRUE(screen->openSection(QStringLiteral("appUpdates")));
        processEvents();
        // The items remain in the tree of the shared view, so they are checked for being hidden
        // and not for being absent.
        EXPECT_FALSE(item(QStringLiteral("developerSwitches"))->isVisible());
        EXPECT_FALSE(item(QStringLiteral("wipeAllDataButton"))->isVisible());
        view.reset();
    }
}

} // namespace
