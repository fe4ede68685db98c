// The voice section of the settings and its three pickers in the real window, in English and
// Arabic (PNGs in screens_png of the build tree), used with the mouse and the keyboard; and the
// voice settings as a page of their own, as voice chat pushes them.

#include "screens/settings/settings_test_support.h"
#include "screens/shell_test_support.h"
#include "support/quick_items.h"
#include "support/view_capture.h"

#include "providers/models_asset_provider.h"
#include "screens/app_shell.h"
#include "screens/root_app_state.h"
#include "screens/settings/settings_sheet_launcher.h"
#include "screens/voice_settings/voice_settings_state.h"
#include "i18n/tr.h"
#include "theme/app_fonts.h"
#include "theme/theme_controller.h"
#include "theme/theme_loader.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Static QML plugins are linked in only if something refers to them. Without these two lines the
// QML imports of the app's modules could fail at run time.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;

constexpr QSize kWindow(900, 760);

// Drives the app's real shell in a window. A test stores its preferences, calls openWindow(),
// opens the settings sheet and then finds items by object name. Conditions are polled with
// runUntil() instead of fixed delays, since loading, page changes and store writes finish later
// than the click that starts them.
class VoiceSettingsViews : public SettingsScreenTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp so that the override is in place when that runs. The tests
        // thus start with an empty model list from this provider.
        extraOverrides = {modelsAssetProvider.overrideWithValue(std::vector<ModelEntry>{})};
        SettingsScreenTest::SetUp();
        ui::AppFonts::applyApplicationFont();
    }
    void TearDown() override
    {
        // The launcher is one shared instance. A fatal assertion can leave a test with the sheet
        // still open, and the next test would then find it marked as open.
        if (SettingsSheetLauncher::instance().isOpen() && view)
            SettingsSheetLauncher::instance().sheetClosed();
        closeTestView(view, warnings);
        SettingsScreenTest::TearDown();
    }

    // Contains fatal assertions, which leave only this function. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so that they do not go on with a window that never came up.
    void openWindow(const QString &language, bool rtl)
    {
        // Language and direction are stored before restart(), and the window is built after it, so
        // it comes up in that language from the start.
        store(QStringLiteral("app_locale"), language);
        store(QStringLiteral("use_rtl"), rtl ? QStringLiteral("true") : QStringLiteral("false"));
        restart();
        view = makeTestView(warnings, QStringLiteral("light-blue"));
        // The view is passed as the last argument, Qt's usual place for a parent, and nothing here
        // deletes root or shell. root belongs to the current window and is replaced by each call.
        root = new RootAppState(std::make_shared<ui::ThemeLoader>(), view.get());
        root->follow(container);
        auto *shell = new AppShell(*view, root, view.get());
        AppShell::Options options = testShellOptions();
        options.makeChatScreen = testChatScreen(container, view.get());
        ASSERT_NO_FATAL_FAILURE(showTestShell(*view, *shell, std::move(options), kWindow));
        // The chat screen's button marks the shell as ready for use. Starting the whole window
        // gets its own limit of 30 seconds.
        ASSERT_TRUE(runUntil([&] { return item("generationOptionsButton") != nullptr; }, std::chrono::seconds(30)));
        settle();
    }

    QQuickItem *item(const QString &name) const { return findItem(view->contentItem(), name); }
    // Popups are plain QObjects, not items, so the search through the item tree in item() cannot
    // find them; this one goes through object children.
    QObject *popup(const char *name) const { return view->rootObject()->findChild<QObject *>(QLatin1String(name)); }
    // Scene coordinates are what a mouse click on the view expects. Aiming at the middle also
    // works when the layout is mirrored for Arabic.
    QPoint centre(QQuickItem *i) const { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    void click(QQuickItem *i) { QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(i)); }
    void click(const QString &name)
    {
        QQuickItem *i = item(name);
        ASSERT_TRUE(i) << name.toStdString();
        click(i);
    }
    void settle()
    {
        // Several rounds, because handling one event can post others, such as layout after a
        // property change.
        processEvents();
        QTest::qWait(0);
        processEvents();
    }
    bool shown(const QString &name) const
    {
        // An item can exist and count as visible before it has been laid out; the width check
        // keeps a test from clicking an item without size.
        QQuickItem *i = item(name);
        return i && i->isVisible() && i->width() > 0;
    }
    void waitFor(const QString &name) { ASSERT_TRUE(runUntil([&] { return shown(name); })) << name.toStdString(); }
    void waitOpened(QObject *p)
    {
        ASSERT_TRUE(p);
        // A popup's "opened" turns true only when its opening transition is over, so later clicks
        // meet items in their final place. waitClosed() looks at "visible" instead, which stays
        // true until the closing transition ends.
        ASSERT_TRUE(runUntil([&] { return p->property("opened").toBool(); }));
        settle();
    }
    void waitClosed(QObject *p)
    {
        ASSERT_TRUE(runUntil([&] { return !p->property("visible").toBool(); }));
        settle();
    }
    void png(const QString &name)
    {
        settle();
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), name);
    }
    // The configuration button of a mode card's row.
    QQuickItem *configButton(const QString &row) { return findItem(item(row), QStringLiteral("configButton")); }
    static QString accessibleName(QQuickItem *i)
    {
        // A missing item or one without accessibility support gives an empty name, so the
        // comparison fails with a message instead of a crash.
        QAccessibleInterface *a = i ? QAccessible::queryAccessibleInterface(i) : nullptr;
        return a ? a->text(QAccessible::Name) : QString();
    }
    VoiceSettingsState *voice() const
    {
        // Null until the voice section has been created, so waits test the pointer before
        // isLoaded(). The state is looked up anew on each call, since it goes away with its page.
        QQuickItem *section = item(QStringLiteral("settings-voice-section"));
        return section ? section->property("voice").value<VoiceSettingsState *>() : nullptr;
    }

    std::unique_ptr<QQuickView> view;
    RootAppState *root = nullptr;
    QStringList warnings;
};

TEST_F(VoiceSettingsViews, TheSectionAndItsPickersInEnglishAndArabic)
{
    for (const auto &[language, rtl] : {std::pair{"en", false}, std::pair{"ar", true}}) {
        SCOPED_TRACE(language);
        const QString suffix = QString::fromLatin1(language);
        // Stored again in each pass: the English pass switches the normal input to OpenRouter
        // further down, and without this the Arabic pass would open the model list where the
        // information sheet is expected.
        store(QStringLiteral("stt_default_provider"), QStringLiteral("mistral"));
        store(QStringLiteral("stt_lowdata_provider"), QStringLiteral("whisper"));
        store(QStringLiteral("tts_service_type"), QStringLiteral("openai"));
        ASSERT_NO_FATAL_FAILURE(openWindow(QString::fromLatin1(language), rtl));
        ASSERT_TRUE(SettingsSheetLauncher::instance().open());
        waitOpened(popup("settingsSheet"));
        waitFor(QStringLiteral("settings-overview"));
        click(QStringLiteral("settingsEntry_voiceSettings"));
        waitFor(QStringLiteral("normalModeCard"));
        // The card can be on screen before its providers are read. A click at that point would act
        // on the defaults, not on the choices stored above.
        ASSERT_TRUE(runUntil([&] { return voice() && voice()->isLoaded(); }));
        settle();
        // The cards lead from the reading direction's side.
        QQuickItem *rate = item(QStringLiteral("rateTile"));
        // The same text is expected in both passes, so the value keeps its Latin digits in Arabic.
        EXPECT_EQ(findItem(rate, QStringLiteral("sliderValueLabel"))->property("text").toString(), QStringLiteral("1.00x"));
        png(QStringLiteral("voice_settings_%1.png").arg(suffix));

        // Mistral has no screen of its own: the information sheet.
        click(configButton(QStringLiteral("normalInputRow")));
        waitOpened(popup("voiceInfoSheet"));
        // The expected title is built with the translation function in the pass's own language, so
        // one check serves both.
        EXPECT_EQ(item(QStringLiteral("voiceInfoTitle"))->property("text").toString(),
                  i18n::tr(QStringLiteral("sttConfigTitle"), suffix, {{QStringLiteral("provider"), QStringLiteral("mistral")}}));
        png(QStringLiteral("voice_info_sheet_%1.png").arg(suffix));
        click(QStringLiteral("voiceInfoOk"));
        waitClosed(popup("voiceInfoSheet"));

        // Whisper: the models sub-section, and back.
        click(configButton(QStringLiteral("lowDataInputRow")));
        waitFor(QStringLiteral("whisperModelsPage"));
        waitFor(QStringLiteral("whisperModelCard_openai_whisper-small"));
        png(QStringLiteral("whisper_models_%1.png").arg(suffix));
        click(QStringLiteral("backButton"));
        waitFor(QStringLiteral("normalModeCard"));

        // The model list of OpenRouter, chosen in the normal card.
        voice()->setSttProvider(QStringLiteral("openrouter"), false);
        settle();
        // The choice was made directly on the state; this click shows that the row's button
        // follows it and now leads to another page.
        click(configButton(QStringLiteral("normalInputRow")));
        waitFor(QStringLiteral("sttModelSelectionPage"));
        // The page appears before its list is filled; waiting for a first badge keeps an empty
        // list out of the picture.
        ASSERT_TRUE(runUntil([&] { return findItems(view->contentItem(), QStringLiteral("sttModelBadge")).size() > 0; }));
        png(QStringLiteral("stt_models_%1.png").arg(suffix));
        click(QStringLiteral("closeButton"));
        waitFor(QStringLiteral("normalModeCard"));

        // The OpenAI voices.
        click(configButton(QStringLiteral("normalOutputRow")));
        waitFor(QStringLiteral("ttsVoiceSelectionPage"));
        // Waits for either outcome, and the next line decides which is right: the voice list in
        // English, the empty notice in Arabic. Waiting for the list alone would time out in the
        // second pass.
        ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("voiceList")) || shown(QStringLiteral("noVoices")); }));
        EXPECT_EQ(shown(QStringLiteral("voiceList")), !rtl) << "the catalogue's OpenAI voices speak English only";
        png(QStringLiteral("tts_voices_%1.png").arg(suffix));
        click(QStringLiteral("backButton"));
        waitFor(QStringLiteral("normalModeCard"));

        // The launcher is told first, so the next pass can open the sheet again. The collected
        // warnings are emptied only after closeTestView() has received them.
        SettingsSheetLauncher::instance().sheetClosed();
        closeTestView(view, warnings);
        warnings.clear();
    }
}

// Nothing is stored beforehand, so the names expected below follow from the default providers.
TEST_F(VoiceSettingsViews, TheKeyboardChoosesAModeAndEveryControlIsNamed)
{
    ASSERT_NO_FATAL_FAILURE(openWindow(QStringLiteral("en"), false));
    ASSERT_TRUE(SettingsSheetLauncher::instance().open());
    waitOpened(popup("settingsSheet"));
    waitFor(QStringLiteral("settings-overview"));
    click(QStringLiteral("settingsEntry_voiceSettings"));
    waitFor(QStringLiteral("lowDataModeCard"));
    ASSERT_TRUE(runUntil([&] { return voice() && voice()->isLoaded(); }));

    QQuickItem *lowData = item(QStringLiteral("lowDataModeCard"));
    EXPECT_FALSE(lowData->property("isSelected").toBool());
    // Key events go to the item with active focus; the Tab reason makes the card behave as if
    // reached by keyboard.
    lowData->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(view.get(), Qt::Key_Space);
    ASSERT_TRUE(runUntil([&] { return lowData->property("isSelected").toBool(); }));
    EXPECT_FALSE(item(QStringLiteral("normalModeCard"))->property("isSelected").toBool());
    // The card is selected before the write has finished, so the store is polled rather than read
    // once.
    EXPECT_TRUE(runUntil([&] { return awaitStore(preferences->read(QStringLiteral("voice_low_data_mode"))) == QStringLiteral("true"); }));

    // Every control of the cards says what it is for: the drop-downs and configuration buttons
    // name their row and the provider chosen there.
    struct Expected {
        const char *row;
        const char *control;
        QString name;
    };
    // The drop-down's name has a colon between row and provider, the button's has none. "Whisper
    // (Local)" as the low-data input relies on whisper being supported in this setup.
    const std::vector<Expected> expected{
        {"normalInputRow", "providerDropDown", QStringLiteral("Voice Input: OpenRouter")},
        {"normalInputRow", "configButton", QStringLiteral("Voice Input OpenRouter")},
        {"lowDataOutputRow", "providerDropDown", QStringLiteral("Voice Output: System (OS Native)")},
        {"lowDataInputRow", "providerDropDown", QStringLiteral("Voice Input: Whisper (Local)")},
    };
    for (const Expected &e : expected) {
        // Each row uses the same object names for its controls, so the search has to start at the
        // row; from the window it could return another row's control.
        QQuickItem *i = findItem(item(QLatin1String(e.row)), QLatin1String(e.control));
        ASSERT_TRUE(i) << e.row << e.control;
        EXPECT_EQ(accessibleName(i), e.name) << e.row << e.control;
    }
    EXPECT_EQ(accessibleName(lowData), QStringLiteral("Low Data Mode"));
    for (const char *slider : {"rateTile", "volumeTile", "silenceTile", "noiseFloorTile"})
        EXPECT_FALSE(accessibleName(findItem(item(QLatin1String(slider)), QStringLiteral("slider"))).isEmpty()) << slider;
    EXPECT_EQ(accessibleName(item(QStringLiteral("resetVadButton"))), QStringLiteral("Reset Voice Detection Settings"));

    // The drop-down opens with the keyboard and a choice lands in the card's mode only.
    QQuickItem *drop = findItem(item(QStringLiteral("lowDataOutputRow")), QStringLiteral("providerDropDown"));
    drop->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(view.get(), Qt::Key_Space);
    // The menu may not exist until the key press creates it, so the pointer is checked on each
    // poll.
    ASSERT_TRUE(runUntil([&] { return popup("voiceProviderMenu") && popup("voiceProviderMenu")->property("isOpen").toBool(); }));
    settle();
    png(QStringLiteral("voice_settings_menu_en.png"));
    // The menu is a pop-up or a bottom sheet, by the menu setting.
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("menuAction_piper")) || shown(QStringLiteral("sheetAction_piper")); }));
    settle();
    // Both forms carry the same action under different names; the click goes to the one on screen.
    click(shown(QStringLiteral("menuAction_piper")) ? QStringLiteral("menuAction_piper") : QStringLiteral("sheetAction_piper"));
    ASSERT_TRUE(runUntil([&] { return voice()->lowDataTtsProvider() == QStringLiteral("piper"); }));
    EXPECT_EQ(accessibleName(drop), QStringLiteral("Voice Output: Piper (Local)"));
    // The normal mode keeps its default, which shows that the menu was bound to the low-data card.
    EXPECT_EQ(voice()->normalTtsProvider(), QStringLiteral("openrouter"));
    EXPECT_TRUE(runUntil([&] {
        return awaitStore(preferences->read(QStringLiteral("tts_service_type_low_data"))) == QStringLiteral("piper");
    }));
}

} // namespace
