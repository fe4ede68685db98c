// The model selector button, the model selection sheet with each tab, a search and the
// information dialog, and the sync indicator, drawn offscreen in light, dark and right-to-left
// Arabic. PNGs go to screens_png in the build tree.

#include "screens/models/models_test_support.h"

#include "support/view_capture.h"

#include "providers/model_resolution.h"
#include "screens/models/model_selection_sheet_state.h"
#include "screens/models/model_selector_button_state.h"
#include "screens/models/sync_indicator_state.h"
#include "theme/app_fonts.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Drives the QML components with synthetic mouse and key events, then checks item geometry and the
// state objects behind them. Both tests begin with show(), which seeds the settings file, builds a
// registry container with overrides, and loads a small harness page into a window. The
// SheetTabsSearchAndInfo steps share that window and start from whatever the step before left
// behind: the search needs the open sheet, the dialog needs the filtered rows, and the long name
// needs the sheet closed again. Results that arrive through the event loop are polled with
// runUntil, while layout is left to settle before an image is saved.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;

// A stand-in for the chat screen's input row and app bar.
const char *kHarness = R"(
import QtQuick
import Zolvi.Ui
import Zolvi.Screens

Rectangle {
    id: page
    required property ModelSelectorButtonState selector
    required property SyncIndicatorState sync
    required property bool rtl
    width: 900
    height: 760
    color: Theme.colors.scaffoldBackground
    LayoutMirroring.enabled: rtl
    LayoutMirroring.childrenInherit: true

    Rectangle {
        objectName: "appBar"
        width: parent.width
        height: 52
        color: Theme.colors.surfaceColor
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Zolvi AI"
            color: Theme.colors.appBarForeground
            font.pixelSize: 18
        }
        SyncIndicator {
            objectName: "syncIndicator"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            syncState: page.sync
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        height: 56
        radius: 16
        color: Theme.colors.surfaceColor
        ModelSelectorButton {
            id: button
            objectName: "selectorButton"
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 220)
            selector: page.selector
            rightToLeft: page.rtl
        }
    }
}
)";

// A sync service that stays idle and finishes initialize() at once. It emits nothing by itself, so
// show() has to emit stateChanged for it.
class SyncStub : public SyncService {
public:
    QCoro::Task<> initialize() override { co_return; }
    SyncState state() const override { return SyncState{SyncStatus::idle}; }
};

void savePng(QQuickView &view, const QString &name)
{
    // The macro has to expand to a string literal, since QStringLiteral builds its data at compile
    // time. The output directory is therefore fixed by the build.
    saveWindowPng(view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), name);
}

// One run of the suite. The suffix ends up in the test name as well as in each PNG name, so two
// looks must not share one, and it may hold only characters that GoogleTest accepts in a test
// name.
struct Look {
    const char *language;
    const char *theme;
    bool rtl;
    const char *suffix;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Look.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const Look &look, std::ostream *os) { *os << look.suffix; }

class ModelViews : public ModelsFixture, public ::testing::WithParamInterface<Look> {
protected:
    void SetUp() override
    {
        // The base creates the preferences that show() writes to, so it runs first. The font is
        // applied here because show() makes the window later, from the test body.
        ModelsFixture::SetUp();
        ui::AppFonts::applyApplicationFont();
    }
    void TearDown() override
    {
        // The window closes before the base teardown runs the pending events, so those events no
        // longer meet a live page.
        closeTestView(view, warnings);
        ModelsFixture::TearDown();
    }

    void show(const Look &look)
    {
        // Both preferences are written before the container exists, so whatever its providers read
        // at first use is already the seeded value.
        await(prefs->write(u8("enable_cloud"), u8("true")));
        // The key ends in the user id that overrides() gives to FavoriteModelsNotifier; another id
        // would leave the list empty. The array order is the display order, which the drag test
        // relies on: claude, llama, o3-mini.
        await(prefs->write(u8("favorite_models:user-1"), u8(R"(["anthropic/claude","groq/llama","openai/o3-mini"])")));
        auto o = overrides(testCatalogue(), u8(look.language));
        syncStub = std::make_shared<SyncStub>();
        o.push_back(syncServiceProvider.overrideWithValue(std::static_pointer_cast<SyncService>(syncStub)));
        container = std::make_shared<registry::Container>(o);
        container->setState(selectedEndpointIdProvider, std::optional<QString>(u8("anthropic/claude")));

        view = makeTestView(warnings, u8(look.theme));
        // This local hides the fixture member of the same name, the FakeModelHost that took its
        // place on the channel when the fixture was constructed.
        const LocalModelHost host = LocalModelHost::channel(container->read(localLLMHostClientProvider));
        selector = new ModelSelectorButtonState(container, host, view.get());
        sync = new SyncIndicatorState(container, view.get());
        // The indicator shows from the service's first state event on.
        Q_EMIT syncStub->stateChanged(syncStub->state());
        // The view loads its page from a URL, so the harness text goes to a file first. Closing
        // the file flushes it before the load begins.
        const QString file = dir.filePath(u8("Harness.qml"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(kHarness);
        out.close();
        // The three names must match the required properties of the harness page, which have to be
        // set while the page is being created.
        showTestView(*view, QUrl::fromLocalFile(file), {{u8("selector"), QVariant::fromValue(selector)},
                                                         {u8("sync"), QVariant::fromValue(sync)},
                                                         {u8("rtl"), look.rtl}},
                     QSize(900, 760));
    }

    QQuickItem *item(const char *name) const { return findItem(view->contentItem(), QLatin1String(name)); }
    // Mapping to the scene takes scrolling and mirroring into account, so a click lands where the
    // item is drawn in either reading direction.
    QPoint centre(QQuickItem *i) const { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    // The event goes to the window and not to the item, so normal hit testing applies: anything
    // lying over the item would receive the click instead.
    void click(QQuickItem *i) { QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(i)); }
    // The visible item of that name nearest the top of the window.
    QQuickItem *topmostVisible(const QString &name) const
    {
        QQuickItem *top = nullptr;
        for (QQuickItem *i : findItems(view->contentItem(), name)) {
            // isVisible() is also false when a parent is hidden, so rows in a hidden tab do not
            // count. Of two buttons at y 200 and y 260 the first wins; on a tie the one found
            // earlier stays. With no visible match the result is null.
            if (i->isVisible() && (!top || i->mapToScene(QPointF(0, 0)).y() < top->mapToScene(QPointF(0, 0)).y()))
                top = i;
        }
        return top;
    }
    // Looked up in the QObject tree and read by property name, because a Qt Quick popup is a
    // QObject but not an item, so a search through the visual items would not return it.
    QObject *sheet() const { return view->rootObject()->findChild<QObject *>(u8("modelSelectionSheet")); }
    ModelSelectionSheetState *sheetState() const
    {
        // Needs an existing sheet, since sheet() is dereferenced unchecked. The result is null
        // until the property holds a state object, which is why callers wait for it after opening
        // the sheet.
        return qobject_cast<ModelSelectionSheetState *>(sheet()->property("sheetState").value<QObject *>());
    }
    // Lets list delegates, images and the sheet's slide settle before a grab.
    void settle()
    {
        // One pass over the event loop can queue work for the next, so the loop is run several
        // times, without a fixed delay.
        processEvents();
        QTest::qWait(0);
        processEvents();
    }

    // The steps of SheetTabsSearchAndInfo, in order.
    void openSheetAndVisitTheTabs(const Look &look);
    void searchTheAdvancedTab(const Look &look);
    void openTheInfoDialogAndSelectARow(const Look &look);
    void showALongModelName(const Look &look);

    // Members are destroyed in reverse order, so the view goes before the container it reads from,
    // and this directory goes last.
    QTemporaryDir dir;
    std::shared_ptr<registry::Container> container;
    std::unique_ptr<QQuickView> view;
    ModelSelectorButtonState *selector = nullptr;
    SyncIndicatorState *sync = nullptr;
    std::shared_ptr<SyncService> syncStub;
    QStringList warnings;
    FakeModelHost host;
};

// The sheet's three tabs, opened from the selector button.
void ModelViews::openSheetAndVisitTheTabs(const Look &look)
{
    const QString suffix = QString::fromLatin1(look.suffix);
    QQuickItem *button = item("selectorButton");
    ASSERT_TRUE(button);
    // The label is polled because the name may not be resolved when the page first appears. The
    // expected text is the display name of the endpoint selected in show().
    ASSERT_TRUE(runUntil([&] { return item("selectorLabel")->property("text").toString() == u8("Claude Sonnet"); }));
    EXPECT_TRUE(item("selectorProviderIcon")->isVisible());
    EXPECT_TRUE(item("syncIndicator")->isVisible());
    savePng(*view, u8("model_button_") + suffix + u8(".png"));

    click(button);
    ASSERT_TRUE(runUntil([&] { return sheet()->property("opened").toBool() && sheetState() != nullptr; }));
    // The list may not exist yet when the sheet reports itself open, hence the null check before
    // its count. Three is the number of favorites seeded in show().
    ASSERT_TRUE(runUntil([&] { return item("favoritesList") && item("favoritesList")->property("count").toInt() == 3; }));
    // The height is measured next and needs the final layout: for a window 760 high the expected
    // value is 699.2, with one pixel of tolerance.
    settle();
    // The sheet takes 92 % of the window and opens on Favorites with its filters disabled.
    EXPECT_NEAR(sheet()->property("height").toDouble(), view->height() * 0.92, 1.0);
    EXPECT_FALSE(item("sortDropDown")->isEnabled());
    QQuickItem *tab0 = item("tab0");
    QQuickItem *tab2 = item("tab2");
    if (look.rtl)
        EXPECT_GT(centre(tab0).x(), centre(tab2).x()); // Favorites on the right
    else
        EXPECT_LT(centre(tab0).x(), centre(tab2).x());
    savePng(*view, u8("model_sheet_favorites_") + suffix + u8(".png"));

    click(item("tab1"));
    ASSERT_TRUE(runUntil([&] { return sheetState()->currentTab() == 1; }));
    EXPECT_TRUE(item("sortDropDown")->isEnabled());
    settle();
    savePng(*view, u8("model_sheet_advanced_") + suffix + u8(".png"));

    click(tab2);
    ASSERT_TRUE(runUntil([&] { return sheetState()->currentTab() == 2; }));
    settle();
    // The on-device row: this platform cannot run it.
    QQuickItem *status = nullptr;
    // Other tabs may hold an item of the same name, so a plain lookup could return a hidden one.
    // If several are visible, the last one found is used.
    for (QQuickItem *s : findItems(view->contentItem(), u8("localStatus"))) {
        if (s->isVisible())
            status = s;
    }
    ASSERT_TRUE(status);
    // Comparing with the sheet's own translation keeps the check valid in English and Arabic
    // alike.
    EXPECT_EQ(status->property("text").toString(), sheetState()->tr(u8("localRuntimeUnavailable")));
    savePng(*view, u8("model_sheet_basic_") + suffix + u8(".png"));

}

// A search on the Advanced tab, its icon leading in the reading direction.
void ModelViews::searchTheAdvancedTab(const Look &look)
{
    const QString suffix = QString::fromLatin1(look.suffix);
    // The previous step ended on the Basic tab, so the search has to switch back first.
    click(item("tab1"));
    QQuickItem *search = item("modelSearch");
    // The search icon leads in the reading direction, clear of the hint.
    QQuickItem *searchIcon = findItem(search, u8("inputPrefixIcon"));
    QQuickItem *searchHint = findItem(search, u8("inputHint"));
    ASSERT_TRUE(searchIcon && searchHint);
    // Both boxes are taken in scene coordinates, because the icon and the hint may have different
    // parents. Touching edges pass; an overlap fails.
    const QRectF iconBox = searchIcon->mapRectToScene(QRectF(0, 0, searchIcon->width(), searchIcon->height()));
    const QRectF hintBox = searchHint->mapRectToScene(QRectF(0, 0, searchHint->width(), searchHint->height()));
    if (look.rtl)
        EXPECT_GE(iconBox.left(), hintBox.right());
    else
        EXPECT_LE(iconBox.right(), hintBox.left());
    // Key events are sent to the window, which hands them to the item with active focus. Without
    // this line the typed letters would not reach the field.
    search->forceActiveFocus();
    for (const char c : std::string("claude"))
        QTest::keyClick(view.get(), c);
    // Three endpoints of the test catalogue carry the word: anthropic/claude, openrouter/claude
    // and anthropic/haiku. The first two belong to one ModelEntry, so the tab counts endpoints and
    // not entries.
    ASSERT_TRUE(runUntil([&] { return sheetState()->advanced()->count() == 3; }));
    settle();
    savePng(*view, u8("model_sheet_search_") + suffix + u8(".png"));

}

// The information dialog of the first row, then a tap on a row that selects it.
void ModelViews::openTheInfoDialogAndSelectARow(const Look &look)
{
    const QString suffix = QString::fromLatin1(look.suffix);
    QQuickItem *info = topmostVisible(u8("infoButton"));
    ASSERT_TRUE(info);
    click(info);
    QObject *dialog = view->rootObject()->findChild<QObject *>(u8("modelInfoDialog"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(runUntil([&] { return dialog->property("opened").toBool(); }));
    settle();
    // Both checks fit either Claude Sonnet endpoint, with input costs of 3.0 and 3.3, so they do
    // not depend on which of the two is listed first.
    EXPECT_TRUE(dialog->property("title").toString().startsWith(u8("Claude Sonnet")));
    ASSERT_TRUE(item("modelInfoPrice"));
    EXPECT_TRUE(item("modelInfoPrice")->property("text").toString().contains(u8(": $3.")));
    // The dialog holds its title, prices and button inside its own box, in that order.
    const QRectF box(dialog->property("x").toDouble(), dialog->property("y").toDouble(),
                     dialog->property("width").toDouble(), dialog->property("height").toDouble());
    // The button centre is in scene coordinates while the box uses the dialog's own x and y. They
    // compare correctly only while the dialog's parent sits at the window's origin.
    const QPoint closeAt = centre(item("modelInfoClose"));
    EXPECT_TRUE(box.contains(closeAt)) << box.height();
    EXPECT_GT(closeAt.y(), centre(item("modelInfoPrice")).y());
    // Its action sits at the end of the reading direction.
    if (look.rtl)
        EXPECT_LT(closeAt.x(), box.center().x());
    else
        EXPECT_GT(closeAt.x(), box.center().x());
    savePng(*view, u8("model_info_") + suffix + u8(".png"));
    click(item("modelInfoClose"));
    // A dialog still on screen could take the click meant for the row below, so its disappearance
    // is awaited first.
    ASSERT_TRUE(runUntil([&] { return !dialog->property("visible").toBool(); }));


    // A tap on a row selects it and closes the sheet.
    QQuickItem *row = topmostVisible(u8("modelRowMain"));
    ASSERT_TRUE(row);
    click(row);
    ASSERT_TRUE(runUntil([&] { return !sheet()->property("visible").toBool(); }));
    // The row may be either Claude endpoint, so only the shared part of the id is checked. An
    // empty selection becomes an empty string and fails.
    EXPECT_TRUE(container->read(selectedEndpointIdProvider).value_or(QString()).contains(u8("claude")));

}

// A name longer than the room the input row gives the button.
void ModelViews::showALongModelName(const Look &look)
{
    const QString suffix = QString::fromLatin1(look.suffix);
    QQuickItem *button = item("selectorButton");
    container->setState(selectedEndpointIdProvider, std::optional<QString>(u8("openrouter/claude")));
    // The ellipsis is part of the text itself; a Text item that elides leaves its text property
    // unchanged. The name is cut at the front, so the provider in brackets at the end survives.
    ASSERT_TRUE(runUntil([&] { return item("selectorLabel")->property("text").toString().startsWith(QChar(0x2026)); }))
        << item("selectorLabel")->property("text").toString().toStdString();
    EXPECT_TRUE(item("selectorLabel")->property("text").toString().endsWith(u8("(OpenRouter)")));
    // The limit is the cap the harness puts on the button's implicit width.
    EXPECT_LE(button->width(), 220);
    // The icon comes first in the reading direction.
    QQuickItem *icon = item("selectorProviderIcon");
    if (look.rtl)
        EXPECT_GT(centre(icon).x(), centre(item("selectorLabel")).x());
    else
        EXPECT_LT(centre(icon).x(), centre(item("selectorLabel")).x());
    ASSERT_TRUE(runUntil([&] { return !icon->property("loading").toBool(); }));
    settle();
    savePng(*view, u8("model_button_long_") + suffix + u8(".png"));
}

TEST_P(ModelViews, SheetTabsSearchAndInfo)
{
    const Look look = GetParam();
    show(look);
    // A fatal assertion inside a helper returns from that helper alone. The wrapper ends the test
    // too, so later steps do not run on a half-prepared window.
    ASSERT_NO_FATAL_FAILURE(openSheetAndVisitTheTabs(look));
    ASSERT_NO_FATAL_FAILURE(searchTheAdvancedTab(look));
    ASSERT_NO_FATAL_FAILURE(openTheInfoDialogAndSelectARow(look));
    ASSERT_NO_FATAL_FAILURE(showALongModelName(look));
}

TEST_P(ModelViews, FavouritesReorderByLongPressAndDrag)
{
    const Look look = GetParam();
    show(look);
    click(item("selectorButton"));
    ASSERT_TRUE(runUntil([&] { return sheet()->property("opened").toBool() && sheetState() != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return item("favoritesList") && item("favoritesList")->property("count").toInt() == 3; }));
    settle();
    QList<QQuickItem *> rows;
    for (QQuickItem *m : findItems(item("favoritesList"), u8("modelRowMain")))
        if (m->isVisible())
            rows << m;
    // The lookup order need not be the order on screen, so rows are sorted by their top edge.
    // Index 0 is then the first favorite and index 2 the last.
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene(QPointF(0, 0)).y() < b->mapToScene(QPointF(0, 0)).y();
    });
    ASSERT_EQ(rows.size(), 3);

    // Press and hold the last row, then drag it above the first and let go.
    QQuickItem *dragged = rows[2];
    const QPoint start = centre(dragged);
    // There is no release yet: the hold time passes while runUntil runs the event loop, and the
    // row's parent then reports the drag.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, start);
    ASSERT_TRUE(runUntil([&] { return dragged->parentItem()->property("dragging").toBool(); }));
    // A quarter of the way down the first row lies in its upper half, so the drop falls before it.
    // For a row 60 high at y 100 that is y 115, above the middle at 130.
    const QPoint target(start.x(), static_cast<int>(rows[0]->mapToScene(QPointF(0, rows[0]->height() / 4)).y()));
    // Several small moves imitate a real drag. Multiplying before dividing makes the sixth step
    // land exactly on the target: a distance of -120 gives -20, -40 and so on to -120.
    for (int step = 1; step <= 6; ++step)
        QTest::mouseMove(view.get(), start + (target - start) * step / 6);
    ASSERT_TRUE(runUntil([&] { return item("dropIndicator")->isVisible(); }));
    EXPECT_NEAR(item("dropIndicator")->mapToScene(QPointF(0, 0)).y(), rows[0]->mapToScene(QPointF(0, 0)).y(), 3);
    savePng(*view, u8("model_sheet_favorites_drag_") + QString::fromLatin1(look.suffix) + u8(".png"));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, target);

    // The last of three favorites moves to the front and the other two keep their relative order.
    ASSERT_TRUE(runUntil([&] {
        return sheetState()->favorites()->ids() == QStringList{"openai/o3-mini", "anthropic/claude", "groq/llama"};
    })) << sheetState()->favorites()->ids().join(u8(",")).toStdString();
    EXPECT_FALSE(item("dropIndicator")->isVisible());
    // The press was a drag, not a choice: the sheet stays open with the old selection.
    EXPECT_TRUE(sheet()->property("visible").toBool());
    EXPECT_EQ(container->read(selectedEndpointIdProvider), std::optional<QString>(u8("anthropic/claude")));
    // The new order in memory can precede the write to disk, so the file is polled. The comparison
    // is on exact JSON text, without spaces.
    EXPECT_TRUE(runUntil([&] {
        return storedPreference(u8("favorite_models:user-1")) == u8(R"(["openai/o3-mini","anthropic/claude","groq/llama"])");
    }));
}

// The last argument names each instance after its suffix, so a run reads as light, dark or ar
// instead of a number.
INSTANTIATE_TEST_SUITE_P(Looks, ModelViews,
                         ::testing::Values(Look{"en", "light-blue", false, "light"},
                                           Look{"en", "dark-graphite", false, "dark"},
                                           Look{"ar", "light-blue", true, "ar"}),
                         [](const ::testing::TestParamInfo<Look> &info) { return std::string(info.param.suffix); });

} // namespace
