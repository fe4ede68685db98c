// The language section, its picker, the prompt presets page with its edit sheet and the
// generation options sheet, in the real window: drawn in English, Arabic and Japanese, light
// and dark (PNGs in screens_png of the build tree), and used with the mouse and the keyboard.

#include "screens/settings/settings_test_support.h"
#include "screens/shell_test_support.h"
#include "support/quick_items.h"
#include "support/view_capture.h"

#include "providers/models_asset_provider.h"
#include "screens/app_shell.h"
#include "screens/root_app_state.h"
#include "screens/settings/settings_sheet_launcher.h"
#include "screens/settings_prompts/prompt_settings_state.h"
#include "theme/app_fonts.h"
#include "theme/theme_loader.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Builds the application shell in a real window and drives it as a user would, with mouse clicks
// and key presses on items found by name, then checks QML properties, the state objects behind the
// pages and the stored preferences. openWindow has to run first, since item, click, key and the
// wait helpers all go through the view it creates. A step that opens or closes a sheet is followed
// by a wait, because the sheets are animated and a click is aimed at scene coordinates. The QML
// modules are imported as static plugins here, so the engine can resolve them without plugin files
// on disk.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;

constexpr QSize kWindow(900, 720);

class LanguagePromptsOptionsViews : public SettingsScreenTest {
protected:
    // The override is assigned before the base SetUp, so it is already in place for whatever that
    // call builds. The preference is stored after it, once the stores exist.
    void SetUp() override
    {
        // No catalogue to load: the model sheet and the options have nothing to wait for.
        extraOverrides = {modelsAssetProvider.overrideWithValue(std::vector<ModelEntry>{})};
        SettingsScreenTest::SetUp();
        ui::AppFonts::applyApplicationFont();
        // With nothing stored for this key, loading the settings screen turns location sharing on
        // and writes "true" itself. A stored "false" keeps that default out of these tests.
        store(QStringLiteral("allow_location_usage"), QStringLiteral("false"));
    }
    void TearDown() override
    {
        // A test that stopped early can leave the sheet marked as open. The launcher is one
        // instance for the whole process, so that mark would carry over into the next test unless
        // it is cleared here, while the window still exists.
        if (SettingsSheetLauncher::instance().isOpen() && view)
            SettingsSheetLauncher::instance().sheetClosed();
        // The window goes before the base TearDown, because its root state follows the fixture's
        // container.
        closeTestView(view, warnings);
        SettingsScreenTest::TearDown();
    }

    // The window as the application builds it, in a language, direction and theme.
    void openWindow(const QString &language, bool rtl, const QString &theme)
    {
        // Language and direction are written to the store first and restart comes next, so the
        // window starts from stored values as it does after a launch. root->follow has to come
        // after restart, to follow the container that started with them.
        store(QStringLiteral("app_locale"), language);
        store(QStringLiteral("use_rtl"), rtl ? QStringLiteral("true") : QStringLiteral("false"));
        restart();
        view = makeTestView(warnings, theme);
        auto *root = new RootAppState(std::make_shared<ui::ThemeLoader>(), view.get());
        root->follow(container);
        auto *shell = new AppShell(*view, root, view.get());
        AppShell::Options options = testShellOptions();
        options.makeChatScreen = testChatScreen(container, view.get());
        // An ASSERT inside a helper only returns from that helper. The macro carries the stop on
        // to this method, which would otherwise go on with a window that never appeared.
        ASSERT_NO_FATAL_FAILURE(showTestShell(*view, *shell, std::move(options), kWindow));
        ui::ThemeController::of(view->engine())->setThemeId(theme);
        // The button sits on the chat screen, so finding it means that the shell has loaded that
        // far. The first load gets up to 30 seconds instead of the default wait.
        ASSERT_TRUE(runUntil([&] { return item("generationOptionsButton") != nullptr; }, std::chrono::seconds(30)));
        settle();
    }

    // Searches afresh on each call and gives nullptr when there is no such item. shown depends on
    // that, and so do the tests that check that a card is absent.
    QQuickItem *item(const QString &name) const { return findItem(view->contentItem(), name); }
    // A Qt Quick popup is a QObject and not an item, so a search through the visual items would
    // not find it. The object tree under the root is searched instead.
    QObject *popup(const char *name) const { return view->rootObject()->findChild<QObject *>(QLatin1String(name)); }
    // The middle of the item in scene coordinates, which is what the mouse events of the view
    // expect. An unscaled item of 100 by 40 at scene position (20, 300) gives (70, 320).
    QPoint centre(QQuickItem *i) const { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    // Checks that the item exists but not that it is visible or has stopped moving. Call waitFor
    // or waitOpened first when the item has only just been asked for.
    void click(const QString &name)
    {
        QQuickItem *i = item(name);
        ASSERT_TRUE(i) << name.toStdString();
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(i));
    }
    // The key goes to the window, so the item with the active focus receives it.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(view.get(), key, modifiers); }
    // Sends one key click per character through toLatin1, which gives 0 for a character outside
    // Latin-1. Keep the text to plain ASCII letters, spaces and punctuation.
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    // Two rounds with a wait of zero length between them, so that work posted while the first
    // round runs is handled before the caller looks at the items.
    void settle()
    {
        processEvents();
        QTest::qWait(0);
        processEvents();
    }
    // The width counts as well: an item that is visible but not laid out yet has no width, and a
    // click on its centre would land on its edge.
    bool shown(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i && i->isVisible() && i->width() > 0;
    }
    // On a timeout the failure is recorded and only this helper returns. The test goes on unless
    // the call is wrapped in ASSERT_NO_FATAL_FAILURE.
    void waitFor(const QString &name) { ASSERT_TRUE(runUntil([&] { return shown(name); })) << name.toStdString(); }
    // A sheet has slid in, or has gone: clicks land where its controls are drawn.
    void waitOpened(const char *sheet)
    {
        QObject *p = popup(sheet);
        ASSERT_TRUE(p) << sheet;
        // "opened" turns true only when the enter transition has ended, while "visible" is already
        // true during it. Waiting for "visible" would let a click miss a control that is still
        // sliding.
        ASSERT_TRUE(runUntil([&] { return p->property("opened").toBool(); })) << sheet;
        settle();
    }
    void waitClosed(const char *sheet)
    {
        QObject *p = popup(sheet);
        ASSERT_TRUE(p) << sheet;
        // A popup stays visible until its exit transition has ended, so this also waits for the
        // closing animation.
        ASSERT_TRUE(runUntil([&] { return !p->property("visible").toBool(); })) << sheet;
        settle();
    }
    // Settles first, so that the picture shows the last change and not the frame before it.
    void png(const QString &name)
    {
        settle();
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), name);
    }
    // Goes from the chat screen to one section: sheet, overview, entry. The entry is the section's
    // name as the overview uses it, and shows names an item that exists only once the wanted page
    // is up.
    void openSettingsSection(const char *entry, const QString &shows)
    {
        // open gives false when no presenter can show the sheet, so a missing shell stops the
        // helper here and not at a later timeout.
        ASSERT_TRUE(SettingsSheetLauncher::instance().open());
        waitOpened("settingsSheet");
        waitFor(QStringLiteral("settings-overview"));
        click(QStringLiteral("settingsEntry_") + QLatin1String(entry));
        waitFor(shows);
    }
    std::unique_ptr<QQuickView> view;
    // Handed to makeTestView and to closeTestView. A test that opens several windows clears it
    // between them, so that messages of one window do not carry over to the next.
    QStringList warnings;
};

// One appearance of the window. The suffix names the case in a failure message and ends the
// picture's file name, so it has to be unique in the table.
struct Look {
    const char *language;
    bool rtl;
    const char *theme;
    const char *suffix;
};

TEST_F(LanguagePromptsOptionsViews, InEnglishArabicAndJapaneseLightAndDark)
{
    // The direction is given next to the language because openWindow stores both and derives
    // neither. For the "ar" rows the chip for no effort has to lie to the right of the one for the
    // highest effort, for the other rows to its left.
    const Look looks[] = {{"en", false, "light-blue", "en_light"}, {"en", false, "dark-graphite", "en_dark"},
                          {"ar", true, "light-blue", "ar_light"},  {"ar", true, "dark-graphite", "ar_dark"},
                          {"ja", false, "light-blue", "ja_light"}, {"ja", false, "dark-graphite", "ja_dark"}};
    for (const Look &look : looks) {
        SCOPED_TRACE(look.suffix);
        const QString suffix = QString::fromLatin1(look.suffix);
        ASSERT_NO_FATAL_FAILURE(openWindow(QString::fromLatin1(look.language), look.rtl, QString::fromLatin1(look.theme)));

        // The options sheet over the chat screen.
        click(QStringLiteral("generationOptionsButton"));
        waitOpened("generationOptionsSheet");
        waitFor(QStringLiteral("lengthChip_medium"));
        // The chips start at the reading direction's side.
        EXPECT_EQ(centre(item(QStringLiteral("effortChip_none"))).x() > centre(item(QStringLiteral("effortChip_xhigh"))).x(),
                  look.rtl);
        png(QStringLiteral("generation_options_%1.png").arg(suffix));
        click(QStringLiteral("generationOptionsClose"));
        waitClosed("generationOptionsSheet");

        // The language section and its picker.
        ASSERT_NO_FATAL_FAILURE(openSettingsSection("languageSettings", QStringLiteral("settings-language")));
        png(QStringLiteral("settings_language_%1.png").arg(suffix));
        click(QStringLiteral("languageTile"));
        waitOpened("languagePickerSheet");
        // The picker marks the language that openWindow stored, without a click on any card.
        EXPECT_TRUE(item(QStringLiteral("languageCard_") + QLatin1String(look.language))->property("isSelected").toBool());
        png(QStringLiteral("language_picker_%1.png").arg(suffix));
        click(QStringLiteral("languagePickerCancel"));
        waitClosed("languagePickerSheet");

        // The prompt presets and the edit sheet, with a custom preset in the list.
        click(QStringLiteral("settingsBackButton"));
        click(QStringLiteral("settingsEntry_aiSettings"));
        waitFor(QStringLiteral("chatPromptsTile"));
        click(QStringLiteral("chatPromptsTile"));
        waitFor(QStringLiteral("addPromptButton"));
        // The page exposes its state object as a property. The test uses it to add a preset
        // directly, without typing in each of the six windows.
        auto *prompts = item(QStringLiteral("promptSettingsPage"))->property("prompts").value<PromptSettingsState *>();
        ASSERT_TRUE(prompts);
        // The stores outlive restart, so a preset saved in an earlier pass can still be there. The
        // check keeps the list from growing by one with each look.
        if (prompts->customPrompts().isEmpty()) {
            prompts->addCustomPrompt();
            prompts->saveEditor(QStringLiteral("Haiku"), QStringLiteral("Answer in the form of a haiku: three short "
                                                                       "lines of five, seven and five syllables."));
            // addCustomPrompt brings up the edit sheet and saveEditor closes it. Without the wait
            // the next clicks could hit the sheet while it slides out.
            waitClosed("promptEditSheet");
        }
        waitFor(QStringLiteral("editPromptButton"));
        png(QStringLiteral("settings_prompts_%1.png").arg(suffix));
        click(QStringLiteral("addPromptButton"));
        waitOpened("promptEditSheet");
        png(QStringLiteral("prompt_edit_%1.png").arg(suffix));
        click(QStringLiteral("promptCancelButton"));
        waitClosed("promptEditSheet");
        // This button leaves the prompts page for the AI section. The settings sheet itself stays
        // open until its own close button is clicked on the overview.
        click(QStringLiteral("closeButton"));
        waitFor(QStringLiteral("settings-ai"));
        click(QStringLiteral("settingsBackButton"));
        waitFor(QStringLiteral("settings-overview"));
        click(QStringLiteral("settingsCloseButton"));
        ASSERT_TRUE(runUntil([&] { return !SettingsSheetLauncher::instance().isOpen(); }));
        // Each look gets a window of its own, so this one is closed before openWindow builds the
        // next.
        closeTestView(view, warnings);
        warnings.clear();
    }
}

// The direction is read from the chat screen behind the sheet, which shows that the whole window
// follows the choice and not just the settings page.
TEST_F(LanguagePromptsOptionsViews, ChoosingArabicMirrorsTheWindowAndGermanTurnsItBack)
{
    ASSERT_NO_FATAL_FAILURE(openWindow(QStringLiteral("en"), false, QStringLiteral("light-blue")));
    QQuickItem *chat = item(QStringLiteral("chatScreen"));
    ASSERT_TRUE(chat);
    ASSERT_NO_FATAL_FAILURE(openSettingsSection("languageSettings", QStringLiteral("settings-language")));

    click(QStringLiteral("languageTile"));
    waitOpened("languagePickerSheet");
    click(QStringLiteral("languageCard_ar"));
    // Marked only: nothing changes before Save.
    EXPECT_FALSE(chat->property("rightToLeft").toBool());
    click(QStringLiteral("languagePickerSave"));
    ASSERT_TRUE(runUntil([&] { return chat->property("rightToLeft").toBool(); }));
    waitClosed("languagePickerSheet");
    // The section redrew in Arabic, its switch on.
    EXPECT_TRUE(item(QStringLiteral("rightToLeftTile"))->property("value").toBool());
    EXPECT_EQ(item(QStringLiteral("languageTile"))->property("value").toString(), QStringLiteral("العربية (Arabic)"));

    // With the keyboard: the picker's cards take the focus with Tab and Return marks one.
    click(QStringLiteral("languageTile"));
    waitOpened("languagePickerSheet");
    QQuickItem *german = item(QStringLiteral("languageCard_de"));
    // The focus is given with the reason Tab has, so the card reacts as if it had been reached
    // from the keyboard. Return then goes to it as the item with the active focus.
    german->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    EXPECT_TRUE(german->property("isSelected").toBool());
    click(QStringLiteral("languagePickerSave"));
    ASSERT_TRUE(runUntil([&] { return !chat->property("rightToLeft").toBool(); }));
    waitClosed("languagePickerSheet");
    EXPECT_FALSE(item(QStringLiteral("rightToLeftTile"))->property("value").toBool());
    // Choosing German after Arabic has to write the direction too. With only the language stored,
    // the next start would open German from right to left.
    EXPECT_EQ(stored(QStringLiteral("app_locale")), QStringLiteral("de"));
    EXPECT_EQ(stored(QStringLiteral("use_rtl")), QStringLiteral("false"));
}

// One path through the AI section and the options sheet. The presets are checked in the page's
// state and in the store, the options by their chips and then in the store.
TEST_F(LanguagePromptsOptionsViews, APresetIsAddedWithTheKeyboardAndAnEffortChosenWithTheMouse)
{
    ASSERT_NO_FATAL_FAILURE(openWindow(QStringLiteral("en"), false, QStringLiteral("light-blue")));
    ASSERT_NO_FATAL_FAILURE(openSettingsSection("aiSettings", QStringLiteral("chatPromptsTile")));
    click(QStringLiteral("chatPromptsTile"));
    waitFor(QStringLiteral("promptCard_basic"));
    click(QStringLiteral("addPromptButton"));
    waitOpened("promptEditSheet");
    // The name field has the focus; Tab moves on to the prompt.
    type(QStringLiteral("Terse"));
    key(Qt::Key_Tab);
    type(QStringLiteral("Use few words."));
    // Ctrl+Return in the prompt saves.
    key(Qt::Key_Return, Qt::ControlModifier);
    waitClosed("promptEditSheet");
    auto *prompts = item(QStringLiteral("promptSettingsPage"))->property("prompts").value<PromptSettingsState *>();
    ASSERT_EQ(prompts->customPrompts().size(), 1);
    // The preset's id is known only after saving, so the card's name is put together from the
    // state.
    waitFor(QStringLiteral("promptCard_") + prompts->customPrompts().first().id);
    EXPECT_EQ(prompts->customPrompts().first().name, QStringLiteral("Terse"));
    EXPECT_EQ(prompts->customPrompts().first().prompt, QStringLiteral("Use few words."));
    // A preset that was just added is also the selected one, which is why the click on a built-in
    // afterwards is a real change.
    EXPECT_EQ(prompts->selectedPromptId(), prompts->customPrompts().first().id);
    // A click on a built-in selects it.
    click(QStringLiteral("promptCard_creative_writer"));
    EXPECT_EQ(prompts->selectedPromptId(), QStringLiteral("creative_writer"));
    EXPECT_EQ(stored(QStringLiteral("chat_prompt_preset_id")), QStringLiteral("creative_writer"));
    // Back to the AI section; the voice prompts are a page of their own.
    click(QStringLiteral("backButton"));
    waitFor(QStringLiteral("settings-ai"));
    click(QStringLiteral("voicePromptsTile"));
    waitFor(QStringLiteral("promptCard_voice_conversational"));
    EXPECT_TRUE(item(QStringLiteral("promptCard_voice_conversational"))->property("isSelected").toBool());
    EXPECT_EQ(item(QStringLiteral("promptSettingsPage"))->property("title").toString(), QStringLiteral("Voice Prompts"));
    // Both kinds of prompts use the same page item, so this checks that the chat presets are not
    // listed among the voice ones.
    EXPECT_EQ(item(QStringLiteral("promptCard_basic")), nullptr);
    click(QStringLiteral("closeButton"));
    waitFor(QStringLiteral("settings-ai"));
    // Two clicks on purpose: on a section the button goes back to the overview, and only on the
    // overview does it close the sheet.
    click(QStringLiteral("settingsCloseButton"));
    click(QStringLiteral("settingsCloseButton"));
    ASSERT_TRUE(runUntil([&] { return !SettingsSheetLauncher::instance().isOpen(); }));

    click(QStringLiteral("generationOptionsButton"));
    waitOpened("generationOptionsSheet");
    click(QStringLiteral("effortChip_high"));
    EXPECT_TRUE(item(QStringLiteral("effortChip_high"))->property("selected").toBool());
    click(QStringLiteral("lengthChip_short"));
    EXPECT_TRUE(item(QStringLiteral("lengthChip_short"))->property("selected").toBool());
    // The sheet stays open after a choice; Escape closes it.
    EXPECT_TRUE(shown(QStringLiteral("effortChip_high")));
    key(Qt::Key_Escape);
    waitClosed("generationOptionsSheet");
    EXPECT_EQ(stored(QStringLiteral("reasoning_effort")), QStringLiteral("high"));
    EXPECT_EQ(stored(QStringLiteral("output_length_preset_id")), QStringLiteral("short"));
}

} // namespace
