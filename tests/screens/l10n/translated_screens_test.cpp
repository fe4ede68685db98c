// The window in every interface language, chosen the way the user chooses it (the stored
// "app_locale" and "use_rtl" settings, read at start): the chat screen, the model selection
// sheet and the settings sheet with each section, at the window's minimum size. Lists every
// text a control cuts; fails on cuts that lose meaning. Arabic, Persian, Japanese, Hindi and
// German are also drawn at a common size (PNGs in screens_png of the build tree), with checks
// of direction and of the fonts that draw their scripts.

#include "screens/l10n/text_fit.h"
#include "screens/models/models_test_support.h"
#include "screens/settings/settings_test_support.h"
#include "screens/shell_test_support.h"
#include "support/quick_items.h"
#include "support/view_capture.h"

#include "i18n/app_localizations.h"
#include "models/conversation_record.h"
#include "models/message.h"
#include "providers/models_asset_provider.h"
#include "screens/app_shell.h"
#include "screens/bubble/message_display_context.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/chat_view/chat_screen_view.h"
#include "screens/models/model_selector_button_state.h"
#include "screens/settings/settings_sheet_launcher.h"
#include "storage/data_directory_service.h"
#include "services/cloud/hosted_auth_client.h"
#include "services/cloud/sync_service.h"
#include "theme/app_fonts.h"
#include "theme/theme_controller.h"
#include "utils/ids.h"
#include "i18n/locale_utils.h"
#include "widgets/ui_module.h"
#include "theme/theme_loader.h"

#include <QFontDatabase>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRawFont>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <iostream>

// Starts the window once per language and drives it with real mouse clicks through the chat
// screen, the model sheet and the settings. One suite collects the cut texts of each place it
// visits and judges them together at the end, so a single run lists them all. The other runs only
// for the pictured languages, checks positions and glyphs and saves pictures. Both share one
// fixture, which stores the language settings, restarts and seeds a conversation before a test
// opens the window. Steps that open something wait for it to be ready before the next click.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;

// The window's minimum size (the host's main window), where controls have the least room.
constexpr QSize kMinimumWindow(720, 480);
// The size of the pictures.
constexpr QSize kPictureWindow(1000, 720);

// The languages drawn to PNGs, with the script their texts are checked in.
struct Pictured {
    // Compared with the whole locale tag, so an entry matches only that exact tag and no regional
    // form of it.
    const char *tag;
    QList<QChar::Script> scripts;
    // Selects the font that checkGlyphs asks for glyphs, so it has to belong to the same script as
    // the list above.
    QFontDatabase::WritingSystem writingSystem;
};
const Pictured kPictured[] = {
    {"ar", {QChar::Script_Arabic}, QFontDatabase::Arabic},
    {"fa", {QChar::Script_Arabic}, QFontDatabase::Arabic},
    {"ja", {QChar::Script_Hiragana, QChar::Script_Katakana, QChar::Script_Han}, QFontDatabase::Japanese},
    {"hi", {QChar::Script_Devanagari}, QFontDatabase::Devanagari},
    {"de", {QChar::Script_Latin}, QFontDatabase::Latin},
};

// Returns a pointer into the static table, or nullptr for a language that is not pictured. The
// picture test asserts on it before use.
const Pictured *pictured(const QString &tag)
{
    for (const Pictured &p : kPictured) {
        if (tag == QLatin1String(p.tag))
            return &p;
    }
    return nullptr;
}

// The sections the settings overview opens.
const char *const kSections[] = {"userManagement",      "providerSettings",    "languageSettings", "aiSettings",
                                 "appearanceSettings",  "interactionSettings", "storageSettings"};

// Matches the exact tags only. It decides both the stored "use_rtl" value and the side on which
// the picture test expects things, so a new right-to-left language has to be added here.
bool isRightToLeft(const QString &tag) { return tag == QLatin1String("ar") || tag == QLatin1String("fa"); }

// Supplies the parameters of the suite. It runs while the tests are being registered, before any
// fixture exists, so it can rely on static data only.
QStringList languageTags()
{
    QStringList tags;
    for (const Locale &locale : i18n::AppLocalizations::supportedLocales())
        tags << localeToTag(locale);
    return tags;
}

// One cut, where it was seen.
struct SeenCut {
    // Names the screen or sheet that was open during the scan; it becomes the second column of the
    // printed list.
    QString place;
    CutText cut;
    QString key;
};

class TranslatedScreens : public SettingsScreenTest, public ::testing::WithParamInterface<QString> {
protected:
    // The order matters: the overrides are in place before the base class sets up, and the
    // settings are stored before restart() because they are read at start. The conversation is
    // added last, before the test opens its window.
    void SetUp() override
    {
        // The catalogue of the model tests (nothing selected), and no sync.
        extraOverrides = {modelsAssetProvider.overrideWithValue(testCatalogue()),
                          syncServiceProvider.overrideWithValue(
                              std::static_pointer_cast<SyncService>(std::make_shared<StubSyncService>()))};
        SettingsScreenTest::SetUp();
        ui::AppFonts::applyApplicationFont();
        // The interface language and direction as the settings screen stores them.
        store(QStringLiteral("app_locale"), GetParam());
        store(QStringLiteral("use_rtl"), isRightToLeft(GetParam()) ? QStringLiteral("true") : QStringLiteral("false"));
        store(QStringLiteral("allow_location_usage"), QStringLiteral("false"));
        restart();
        seedConversation();
    }
    void TearDown() override
    {
        // The view goes first, while the container that its root state follows is still there; the
        // base class is torn down after it.
        closeTestView(view, warnings);
        SettingsScreenTest::TearDown();
    }

    // A conversation in the language, the newest, so the chat screen opens it: a question
    // and its answer.
    void seedConversation()
    {
        const std::shared_ptr<SQLiteStorage> db = container->read(storageProvider);
        const QString language = GetParam();
        const QString id = QStringLiteral("c-languages");
        // One time serves the whole conversation. The answer is stamped five seconds later than
        // the question, which gives the two a definite order.
        const QDateTime now = QDateTime::currentDateTime();
        awaitStore(db->putConversation(id, conversation_record::make(i18n::tr(QStringLiteral("newConversation"), language),
                                                                     conversation_record::Kind::Conversation,
                                                                     conversation_record::kRootKey, now)));
        Message question(newUniqueItemId(), QStringLiteral("user"),
                         i18n::tr(QStringLiteral("advancedModelsEmptyConnectProvider"), language), id, now);
        awaitStore(db->addMessage(question));
        // The three texts go into one arg() call, which replaces all places in a single pass. A
        // "%2" inside a translated text would therefore stay as it is and not be filled in.
        Message answer(newUniqueItemId(), QStringLiteral("assistant"),
                       QStringLiteral("**%1**\n\n- %2\n- %3")
                           .arg(i18n::tr(QStringLiteral("aiSettingsTitle"), language),
                                i18n::tr(QStringLiteral("advancedModelsEmptyDescription"), language),
                                i18n::tr(QStringLiteral("localRuntimeUnavailable"), language)),
                       id, now.addSecs(5));
        // The text above uses bold and list marks, so the answer is labelled as markdown. The
        // answer also carries a model name and token counts, which the question does not.
        answer.contentFormat = QStringLiteral("markdown");
        answer.modelName = QStringLiteral("Claude Sonnet");
        answer.promptTokens = 1200;
        answer.completionTokens = 340;
        awaitStore(db->addMessage(answer));
    }

    // The window as the application builds it, with its chat screen; on a first launch the
    // first-launch dialog is left open over it.
    void openWindow(bool firstLaunch = false)
    {
        view = makeTestView(warnings);
        auto *root = new RootAppState(std::make_shared<ui::ThemeLoader>(), view.get());
        root->follow(container);
        auto *shell = new AppShell(*view, root, view.get());
        AppShell::Options options = testShellOptions(firstLaunch);
        // Captures its own copy of directories, so the factory does not depend on the fixture when
        // it is called.
        options.makeFirstLaunch = [dir = directories](QObject *parent, QString language) {
            return new FirstLaunchSetupState(dir, language, {}, parent);
        };
        options.makeChatScreen = testChatScreen(container, view.get());
        ASSERT_NO_FATAL_FAILURE(showTestShell(*view, *shell, std::move(options), kMinimumWindow));
        // Ready means that the pill has a selector that can open and that the list holds both
        // seeded messages. The 2 has to follow seedConversation() if that adds more messages.
        ASSERT_TRUE(runUntil([&] {
            QQuickItem *pill = item("modelSelectorButton");
            QQuickItem *list = item("messageList");
            return pill && pill->property("selector").value<ModelSelectorButtonState *>()
                && pill->property("selector").value<ModelSelectorButtonState *>()->canOpen() && list
                && list->property("count").toInt() == 2;
        }, std::chrono::seconds(30)));
        settle();
    }

    QQuickItem *item(const QByteArray &name) const { return findItem(view->contentItem(), QString::fromLatin1(name)); }
    // Scene coordinates are the window's coordinates here, so the point can go straight to
    // mouseClick and be compared with the view's width.
    QPoint centre(QQuickItem *i) const { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    void click(QQuickItem *i)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on with its next
        // statement. The same holds for the other helpers that assert.
        ASSERT_TRUE(i);
        bringIntoView(i);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(i));
    }
    // A row below the fold of a scrolling page is scrolled to first, as a user would.
    void bringIntoView(QQuickItem *i)
    {
        // Climbs from the item to its nearest Flickable; inherits() also accepts derived types
        // such as ListView. Only that one page is scrolled, and an item without such a parent is
        // left where it is.
        for (QQuickItem *page = i->parentItem(); page; page = page->parentItem()) {
            if (!page->inherits("QQuickFlickable"))
                continue;
            // The part of the page that can be clicked: its own area cut down to the window, since
            // a page may reach past the window's edge.
            const QRectF shown = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()))
                                     .intersected(QRectF(0, 0, view->width(), view->height()));
            const qreal y = centre(i).y();
            if (y >= shown.top() && y < shown.bottom())
                return;
            const qreal originY = page->property("originY").toDouble();
            // The furthest contentY that still fills the page. Content 900 high in a page 400 high
            // with originY 0 gives 500; content shorter than the page gives originY, so nothing
            // scrolls.
            const qreal lowest = originY + qMax(0.0, page->property("contentHeight").toDouble() - page->height());
            // Brings the item's centre to the middle of the visible part. With contentY 0, the
            // centre at 650 and a page shown from 100 to 500, the target is 0 + 650 - 300 = 350;
            // the bounds below then keep it within the content.
            const qreal to = page->property("contentY").toDouble() + y - shown.center().y();
            page->setProperty("contentY", qBound(originY, to, lowest));
            settle();
            return;
        }
    }
    // Searches depth first in child order and returns the first text item, or nullptr if there is
    // none. The item passed in is not tested itself.
    static QQuickItem *firstText(QQuickItem *from)
    {
        for (QQuickItem *child : from->childItems()) {
            if (child->inherits("QQuickText"))
                return child;
            if (QQuickItem *found = firstText(child))
                return found;
        }
        return nullptr;
    }
    void settle()
    {
        // Handling one event can post others, such as a layout after a changed binding, so several
        // rounds run before anything is measured.
        processEvents();
        QTest::qWait(0);
        processEvents();
    }
    void resize(QSize size)
    {
        view->resize(size);
        // The window's new size reaches the QML root through events, so this waits until the root
        // has taken the new width.
        ASSERT_TRUE(runUntil([&] { return view->rootObject()->width() == size.width(); }));
        settle();
    }
    // Popups are QObjects and not items, so item() cannot find them by walking the item tree. This
    // searches the object tree below the root instead and gives nullptr if the name is not there.
    QObject *popup(const char *name) const { return view->rootObject()->findChild<QObject *>(QLatin1String(name)); }

    // Adds to the list without judging. The same text may appear once for each place in which it
    // is cut.
    void scan(const QString &place)
    {
        const KeyFinder keys(GetParam());
        for (const CutText &cut : findCutTexts(view->contentItem()))
            cuts.append({place, cut, keys.keyOf(cut.text)});
    }

    void openModelSheet()
    {
        click(item("modelSelectorButton"));
        QObject *sheet = popup("modelSelectionSheet");
        ASSERT_TRUE(sheet);
        // "opened" turns true only when the opening transition has ended, so the sheet no longer
        // moves when it is measured or clicked. Waiting for the last tab makes sure that the
        // content exists too.
        ASSERT_TRUE(runUntil([&] { return sheet->property("opened").toBool() && item("tab2") != nullptr; }));
        settle();
    }
    void closeModelSheet()
    {
        // Expects the sheet that openModelSheet() opened. close() returns before the closing
        // transition ends, so the wait is for "visible" to turn false; until then the sheet still
        // lies over the window.
        QObject *sheet = popup("modelSelectionSheet");
        QMetaObject::invokeMethod(sheet, "close");
        ASSERT_TRUE(runUntil([&] { return !sheet->property("visible").toBool(); }));
    }
    // Opens a sheet with its button, lists its cuts and dismisses it.
    void scanSheet(const char *button, const char *sheetName, const QString &place)
    {
        click(item(button));
        QObject *sheet = popup(sheetName);
        ASSERT_TRUE(sheet) << sheetName;
        ASSERT_TRUE(runUntil([&] { return sheet->property("opened").toBool(); })) << sheetName;
        settle();
        // Scans between the end of opening and the call to close, so that the sheet's texts are
        // measured at their final place.
        scan(place);
        QMetaObject::invokeMethod(sheet, "close");
        ASSERT_TRUE(runUntil([&] { return !sheet->property("visible").toBool(); })) << sheetName;
    }
    // The chat prompts page and its edit sheet, from the AI section and back.
    void scanPromptPages()
    {
        click(item("chatPromptsTile"));
        // The button is looked up again in each round, because the page that holds it appears only
        // after the click.
        ASSERT_TRUE(runUntil([&] { return item("addPromptButton") != nullptr && item("addPromptButton")->isVisible(); }));
        settle();
        scan(QStringLiteral("chat prompts"));
        scanSheet("addPromptButton", "promptEditSheet", QStringLiteral("prompt edit sheet"));
        click(item("backButton"));
        ASSERT_TRUE(runUntil([&] { return item("settings-ai") != nullptr; }));
    }
    void openSettings()
    {
        // Opens through the launcher and not by a click, so it does not depend on where the window
        // offers the settings.
        ASSERT_TRUE(SettingsSheetLauncher::instance().open());
        QObject *sheet = popup("settingsSheet");
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(runUntil([&] { return sheet->property("opened").toBool() && item("settings-overview") != nullptr; }));
        settle();
    }
    void closeSettings()
    {
        click(item("settingsCloseButton"));
        // The launcher's own state is what counts here, as it was the launcher that opened the
        // sheet.
        ASSERT_TRUE(runUntil([&] { return !SettingsSheetLauncher::instance().isOpen(); }));
    }

    // The texts the pill shows without a model, against the room the input row gives it.
    void checkPillTexts()
    {
        // Only one of these texts can be on screen at a time, so the others are measured by
        // calculation with the pill's own font and room.
        QQuickItem *pill = item("modelSelectorButton");
        QQuickItem *slot = item("modelSelectorSlot");
        QQuickItem *label = item("selectorLabel");
        ASSERT_TRUE(pill && slot && label);
        // What it shows now is the whole label.
        const auto *selector = pill->property("selector").value<ModelSelectorButtonState *>();
        EXPECT_EQ(label->property("text").toString(), selector->label());
        // The width left for the label: the free width of the slot less both paddings. With 200
        // free and 12 on each side that is 176.
        const qreal room = slot->property("free").toReal() - pill->property("leftPadding").toReal()
            - pill->property("rightPadding").toReal();
        const QFont font = label->property("font").value<QFont>();
        for (const char *key : {"selectModel", "noModel", "loadingLabel"}) {
            const QString text = i18n::tr(QLatin1String(key), GetParam());
            // Only sets the width that is reported for the text; the decision whether it fits is
            // left to fitLabel.
            const qreal need = QFontMetricsF(font).horizontalAdvance(text) + 2;
            // The pill draws what this gives for its room.
            if (ModelSelectorButtonState::fitLabel(text, font, room).value(QStringLiteral("text")).toString() != text) {
                const QRectF at = label->mapRectToScene(QRectF(0, 0, need, label->height()));
                // Recorded as Elided, so a text that is too long for the pill appears in the list
                // but does not fail the test.
                cuts.append({QStringLiteral("chat window"),
                             {CutText::Kind::Elided, QStringLiteral("modelSelectorButton/selectorLabel"), text, at,
                              QRectF(at.topLeft(), QSizeF(room, at.height()))},
                             QLatin1String(key)});
            }
        }
    }

    // Tabs whose labels read the same once shortened.
    void checkTabsStayDistinct()
    {
        QStringList shown;
        for (const char *name : {"tab0", "tab1", "tab2"}) {
            QQuickItem *tab = item(name);
            ASSERT_TRUE(tab);
            QQuickItem *label = firstText(tab);
            ASSERT_TRUE(label) << name;
            const QString text = label->property("text").toString();
            if (!label->property("truncated").toBool()) {
                shown << text;
                continue;
            }
            // The "text" property keeps the full string even when the item draws it shortened, so
            // the shortening is repeated here with the item's font and width. Two labels that
            // differ only in their cut-off ends then become equal, and the set below has fewer
            // than three members.
            const QFont font = label->property("font").value<QFont>();
            shown << QFontMetricsF(font).elidedText(text, Qt::ElideRight, label->width());
        }
        EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), 3) << shown.join(QStringLiteral(" | ")).toStdString();
    }

    // Every character of the language's script in the texts on screen has a glyph in the font
    // that draws that script.
    void checkGlyphs(const Pictured &language)
    {
        QSet<char32_t> missing;
        QString family;
        int checked = 0;
        // A std::function, because the lambda has to call itself for the children.
        const std::function<void(QQuickItem *)> visit = [&](QQuickItem *i) {
            if (!i->isVisible())
                return;
            if (i->inherits("QQuickText")) {
                const QString text = i->property("text").toString();
                const QRawFont raw = QRawFont::fromFont(i->property("font").value<QFont>(), language.writingSystem);
                // Goes by code points, so a character stored as a surrogate pair is looked up once
                // and as a whole.
                for (const char32_t c : text.toUcs4()) {
                    // Digits, punctuation and names in another script are skipped; they may be
                    // drawn by a different font.
                    if (!language.scripts.contains(QChar::script(c)))
                        continue;
                    ++checked;
                    family = raw.familyName();
                    if (!raw.isValid() || !raw.supportsCharacter(c))
                        missing.insert(c);
                }
            }
            for (QQuickItem *child : i->childItems())
                visit(child);
        };
        visit(view->contentItem());
        std::cout << "[ fonts    ] " << GetParam().toStdString() << ": " << family.toStdString() << '\n';
        // Without this, a screen with no text in the script would pass with nothing checked.
        EXPECT_GT(checked, 0) << "no text in the language's script on screen";
        EXPECT_TRUE(missing.isEmpty()) << missing.size() << " characters without a glyph in " << family.toStdString();
    }

    // The font size slider's filled part runs from the slider's start in the reading direction
    // (its smaller end) to the handle.
    void checkSliderFillsFromItsStart(bool rtl)
    {
        QQuickItem *tile = item("fontSizeTile");
        ASSERT_TRUE(tile);
        QQuickItem *fill = findItem(tile, QStringLiteral("sliderFill"));
        QQuickItem *handle = findItem(tile, QStringLiteral("sliderHandle"));
        ASSERT_TRUE(fill && handle);
        const auto sceneRect = [](QQuickItem *i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
        const QRectF filled = sceneRect(fill);
        // The fill's parent serves as the track, and all edges are taken in scene coordinates so
        // that they can be compared.
        const QRectF track = sceneRect(fill->parentItem());
        const qreal handleCentre = sceneRect(handle).center().x();
        ASSERT_GT(filled.width(), 0);
        // Start and end swap sides with the direction. On a track from 100 to 300, a fill of 100
        // to 180 starts at 100 and ends at 180 from the left; a fill of 220 to 300 starts at 300
        // and ends at 220 from the right.
        const qreal start = rtl ? track.right() : track.left();
        const qreal fillStart = rtl ? filled.right() : filled.left();
        const qreal fillEnd = rtl ? filled.left() : filled.right();
        EXPECT_NEAR(fillStart, start, 1.0);
        // The fill may end anywhere under the handle, give or take a pixel: a handle 20 wide
        // allows 11 on either side of its centre.
        EXPECT_NEAR(fillEnd, handleCentre, handle->width() / 2 + 1);
    }

    // All languages write into one folder, so callers put the tag in the name to keep the pictures
    // apart.
    void savePng(const QString &name)
    {
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT) + QStringLiteral("/languages"), name);
        std::cout << "[ png      ] " << ZOLVI_SCREENS_PNG_OUT << "/languages/" << name.toStdString() << '\n';
    }

    std::unique_ptr<QQuickView> view;
    QStringList warnings;
    QList<SeenCut> cuts;
    FakeModelHost host;
};

TEST_P(TranslatedScreens, ControlsKeepTheirTextsWhole)
{
    const QString tag = GetParam();
    openWindow(true);
    QObject *firstLaunch = nullptr;
    // The dialog property is read again in each round, since it may still be empty when the window
    // first appears.
    ASSERT_TRUE(runUntil([&] {
        firstLaunch = view->rootObject()->property("firstLaunchDialog").value<QObject *>();
        return firstLaunch && firstLaunch->property("opened").toBool();
    }));
    settle();
    scan(QStringLiteral("first-launch dialog"));
    // Closed before the next scan, so that the dialog's texts are not counted again under the chat
    // window.
    QMetaObject::invokeMethod(firstLaunch, "close");
    ASSERT_TRUE(runUntil([&] { return !firstLaunch->property("visible").toBool(); }));

    settle();
    scan(QStringLiteral("chat window"));
    checkPillTexts();

    openModelSheet();
    checkTabsStayDistinct();
    for (const char *tab : {"tab0", "tab1", "tab2"}) {
        click(item(tab));
        settle();
        scan(QStringLiteral("model sheet ") + QLatin1String(tab));
    }
    closeModelSheet();

    scanSheet("generationOptionsButton", "generationOptionsSheet", QStringLiteral("generation options"));

    openSettings();
    scan(QStringLiteral("settings overview"));
    for (const char *section : kSections) {
        QQuickItem *row = item(QByteArray("settingsEntry_") + section);
        ASSERT_TRUE(row) << section;
        click(row);
        // The back button shows that the section has replaced the overview. The way back at the
        // end of the loop is needed because the next entry is on the overview.
        ASSERT_TRUE(runUntil([&] { return item("settingsBackButton")->isVisible(); })) << section;
        settle();
        scan(QStringLiteral("settings ") + QLatin1String(section));
        if (QByteArray(section) == "languageSettings")
            scanSheet("languageTile", "languagePickerSheet", QStringLiteral("language picker"));
        if (QByteArray(section) == "aiSettings")
            scanPromptPages();
        click(item("settingsBackButton"));
        ASSERT_TRUE(runUntil([&] { return item("settings-overview") != nullptr; }));
    }
    closeSettings();

    // The list, for whoever adjusts a catalogue or a control.
    QStringList faults;
    for (const SeenCut &seen : cuts) {
        // The last two numbers are the width the text is drawn with and the width it has, rounded
        // to whole pixels.
        const QString line = QStringLiteral("%1 | %2 | %3 | %4 | %5 | \"%6\" | %7 px wide in %8 px")
                                 .arg(tag, seen.place, seen.cut.control, seen.cut.kindName(), seen.key, seen.cut.text)
                                 .arg(qRound(seen.cut.drawn.width()))
                                 .arg(qRound(seen.cut.room.width()));
        std::cout << "[ cut      ] " << line.toStdString() << '\n';
        // Shortened behind "…" still says what it is; cut off or drawn over a neighbour, it
        // does not.
        if (seen.cut.kind != CutText::Kind::Elided)
            faults << line;
    }
    if (cuts.isEmpty())
        std::cout << "[ cut      ] " << tag.toStdString() << " | none\n";
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

using PicturedScreens = TranslatedScreens;

// PicturedScreens is an alias of the same fixture, but GoogleTest takes the suite's name from the
// macro, so this test gets its own parameters and does not run for every language.
TEST_P(PicturedScreens, ReadInTheLanguagesDirection)
{
    const QString tag = GetParam();
    const Pictured *language = pictured(tag);
    ASSERT_TRUE(language);
    const bool rtl = isRightToLeft(tag);
    openWindow();
    resize(kPictureWindow);

    // The chat screen: the model pill starts the input row in the reading direction.
    QQuickItem *pill = item("modelSelectorButton");
    ASSERT_TRUE(pill);
    // One comparison covers both directions: right of the middle must be true for right-to-left
    // languages and false for the others. The position checks below work the same way.
    EXPECT_EQ(centre(pill).x() > view->width() / 2, rtl);
    checkGlyphs(*language);
    savePng(QStringLiteral("chat_%1.png").arg(tag));

    openModelSheet();
    // Favorites comes first in the reading direction.
    EXPECT_EQ(centre(item("tab0")).x() > centre(item("tab2")).x(), rtl);
    savePng(QStringLiteral("model_sheet_%1.png").arg(tag));
    closeModelSheet();

    openSettings();
    // The close button at the end of the title bar: on the left when reading from the right.
    EXPECT_EQ(centre(item("settingsCloseButton")).x() < view->width() / 2, rtl);
    QQuickItem *title = findItem(item("settingsEntry_aiSettings"), QStringLiteral("rowTitle"));
    ASSERT_TRUE(title);
    // Compares the title with the middle of its own row, so the result does not depend on where
    // the sheet lies in the window.
    EXPECT_EQ(title->mapRectToScene(title->boundingRect()).center().x() > centre(item("settingsEntry_aiSettings")).x(), rtl);
    checkGlyphs(*language);
    savePng(QStringLiteral("settings_%1.png").arg(tag));
    for (const char *section : kSections) {
        click(item(QByteArray("settingsEntry_") + section));
        ASSERT_TRUE(runUntil([&] { return item("settingsBackButton")->isVisible(); })) << section;
        settle();
        if (QByteArray(section) == "appearanceSettings")
            checkSliderFillsFromItsStart(rtl);
        savePng(QStringLiteral("settings_%1_%2.png").arg(QLatin1String(section), tag));
        click(item("settingsBackButton"));
        ASSERT_TRUE(runUntil([&] { return item("settings-overview") != nullptr; }));
    }
}

// GoogleTest allows only letters, digits and underscores in these names, so the hyphens are
// dropped: "pt-BR" becomes "ptBR". Names must stay unique within a suite.
std::string testName(const ::testing::TestParamInfo<QString> &info)
{
    QString name = info.param;
    return name.remove(QLatin1Char('-')).toStdString();
}

// Taken from the table itself, so each parameter has an entry that pictured() can find.
QStringList picturedTags()
{
    QStringList tags;
    for (const Pictured &p : kPictured)
        tags << QString::fromLatin1(p.tag);
    return tags;
}

// The prefix can be the same for both, because the suite name follows it in the full test name.
INSTANTIATE_TEST_SUITE_P(Languages, TranslatedScreens, ::testing::ValuesIn(languageTags()), testName);
INSTANTIATE_TEST_SUITE_P(Languages, PicturedScreens, ::testing::ValuesIn(picturedTags()), testName);

} // namespace
