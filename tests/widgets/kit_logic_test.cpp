/*
 * Table-style checks of plain functions behind the widgets, run without a QML engine or a window.
 * The geometry tests follow a popup menu's two stages: prepareMenuPopup turns overlay size, insets
 * and anchor into bounds, direction and width, and placeMenuPanel then fits a measured panel into
 * those bounds. The others cover how a stored text picks popup or sheet, the glyph table, and how
 * a provider id becomes an asset path or a fallback letter. The tests share no state, so their
 * order does not matter.
 */
#include "support/qt_printers.h"

#include "widgets/kit_glyphs.h"
#include "widgets/popup_menu_layout.h"
#include "widgets/provider_icons.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace zolvi::ui;

namespace {

// ---------------------------------------------------------------------------------------
// Popup menu geometry

TEST(MenuGeometry, PanelWidthFollowsTheOverlayWithinItsLimits)
{
    // The width is the overlay less 8 on each side, held between 200 and 280: 250 gives 234, 1000
    // stops at 280, and 150 would give 134 but is raised to 200.
    const struct {
        double overlay;
        double width;
    } cases[] = {{1000, 280}, {296, 280}, {250, 234}, {216, 200}, {150, 200}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(menuPanelWidth(c.overlay), c.width) << c.overlay;

    // 150 wide: the panel asks for 200, the bounds (8 from each side) allow 134.
    const MenuPopupGeometry g = prepareMenuPopup(QSizeF(150, 600), QSizeF(), 0, 0, QPointF(20, 20), std::nullopt);
    EXPECT_DOUBLE_EQ(g.panelWidth, 200);
    EXPECT_DOUBLE_EQ(placeMenuPanel(g.anchor, g.bounds, g.openBelow, QSizeF(g.panelWidth, 100)).width(), 134);
}

TEST(MenuGeometry, BoundsAnchorAndFallbacks)
{
    // The overlay has a size of its own, so the 1920 x 1080 screen plays no part. Insets of 20 and
    // 30 plus the margin of 8 put the bounds from 28 to 600 - 30 - 8 = 562, which leaves 534 for
    // the panel.
    const MenuPopupGeometry g = prepareMenuPopup(QSizeF(800, 600), QSizeF(1920, 1080), 20, 30, std::nullopt,
                                                 QPointF(100, 50));
    EXPECT_EQ(g.anchor, QPointF(100, 50)); // the centre of the asking item
    EXPECT_EQ(g.bounds, QRectF(QPointF(8, 28), QPointF(792, 562)));
    EXPECT_DOUBLE_EQ(g.maxPanelHeight, 534);

    // No overlay size: the screen's; no position and no asking item: the origin.
    const MenuPopupGeometry screen = prepareMenuPopup(QSizeF(0, 600), QSizeF(1280, 720), 0, 0, std::nullopt,
                                                      std::nullopt);
    // One empty dimension is enough to drop the overlay size as a whole: the height becomes 720,
    // not the 600 that was passed.
    EXPECT_EQ(screen.overlaySize, QSizeF(1280, 720));
    EXPECT_EQ(screen.anchor, QPointF(0, 0));

    // A given position wins over the asking item.
    EXPECT_EQ(prepareMenuPopup(QSizeF(800, 600), QSizeF(), 0, 0, QPointF(5, 6), QPointF(1, 1)).anchor, QPointF(5, 6));

    // Bounds smaller than nothing: the maximum height stays 0.
    EXPECT_DOUBLE_EQ(prepareMenuPopup(QSizeF(100, 10), QSizeF(), 0, 0, std::nullopt, std::nullopt).maxPanelHeight, 0);
}

TEST(MenuGeometry, OpensTowardsTheLargerRoomAndBelowOnATie)
{
    const QSizeF overlay(800, 600);
    // Room below = 600 - 40 - y - 8, room above = y - 20 - 8: equal at y = 290, the middle between the insets.
    EXPECT_TRUE(prepareMenuPopup(overlay, {}, 20, 40, QPointF(10, 290), std::nullopt).openBelow);
    // One pixel past the tie: 261 below against 263 above.
    EXPECT_FALSE(prepareMenuPopup(overlay, {}, 20, 40, QPointF(10, 291), std::nullopt).openBelow);
    EXPECT_TRUE(prepareMenuPopup(overlay, {}, 20, 40, QPointF(10, 100), std::nullopt).openBelow);
    // Without insets, 142 below against 442 above.
    EXPECT_FALSE(prepareMenuPopup(overlay, {}, 0, 0, QPointF(10, 450), std::nullopt).openBelow);
}

TEST(MenuGeometry, TransitionOriginIsTheAnchorAsAnAlignment)
{
    const MenuPopupGeometry g = prepareMenuPopup(QSizeF(1000, 500), {}, 0, 0, QPointF(360, 125), std::nullopt);
    // The x origin is the middle of a 280 wide panel hanging at the anchor, mapped from 0..1000 to
    // -1..1.
    EXPECT_DOUBLE_EQ(g.transitionOrigin.x(), ((360 + 140) / 1000.0) * 2 - 1); // 0
    EXPECT_DOUBLE_EQ(g.transitionOrigin.y(), -0.5);
    const MenuPopupGeometry corner = prepareMenuPopup(QSizeF(1000, 500), {}, 0, 0, QPointF(990, 900), std::nullopt);
    // Both axes are clamped: 990 + 140 would give 1.26 and 900 of 500 would give 2.6.
    EXPECT_DOUBLE_EQ(corner.transitionOrigin.x(), 1);
    EXPECT_DOUBLE_EQ(corner.transitionOrigin.y(), 1);
}

TEST(MenuGeometry, PlacesThePanelInsideTheBounds)
{
    // The chosen direction stays fixed here; a panel that does not fit is shifted, not flipped. At
    // x = 980 it would end at 1260, so its left edge moves to 992 - 280 = 712.
    const QRectF bounds(QPointF(8, 8), QPointF(992, 592)); // a 1000 x 600 overlay
    const struct {
        const char *what;
        QPointF anchor;
        bool openBelow;
        QSizeF panel;
        QRectF expected;
    } cases[] = {
        {"below the anchor", {100, 100}, true, {280, 200}, {100, 100, 280, 200}},
        {"above the anchor", {100, 400}, false, {280, 200}, {100, 200, 280, 200}},
        {"20 from the right edge: pushed back to 8 from it", {980, 100}, true, {280, 200}, {712, 100, 280, 200}},
        {"left of the bounds", {2, 100}, true, {280, 200}, {8, 100, 280, 200}},
        {"too tall below: moved up", {100, 500}, true, {280, 200}, {100, 392, 280, 200}},
        {"too tall above: moved down", {100, 150}, false, {280, 200}, {100, 8, 280, 200}},
        {"taller than the bounds: cut to them, top edge wins", {100, 300}, true, {280, 900}, {100, 8, 280, 584}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(placeMenuPanel(c.anchor, bounds, c.openBelow, c.panel), c.expected) << c.what;
}

TEST(MenuForm, StoredValueChoosesPopupOrSheet)
{
    // Blanks are trimmed before the quotes are removed, and case is ignored. That order is why a
    // blank inside the quotes survives and makes the word unknown, and unknown, empty or absent
    // values all mean popup.
    const struct {
        std::optional<QString> value;
        bool popup;
    } cases[] = {
        {std::nullopt, true},
        {QStringLiteral("true"), true},
        {QStringLiteral("1"), true},
        {QStringLiteral("YES"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("0"), false},
        {QStringLiteral("no"), false},
        {QStringLiteral("  \"No\"  "), false},   // quotes and blanks around
        {QStringLiteral("\"fal\"se\""), false}, // quotes anywhere
        {QStringLiteral("\" no\""), true},       // a blank inside the quotes: unrecognised
        {QStringLiteral("maybe"), true},
        {QString(), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(usePopupMenusFromStoredValue(c.value), c.popup) << (c.value ? c.value->toStdString() : "none");
}

// ---------------------------------------------------------------------------------------
// Glyphs

// Every glyph answers to one name only (a second entry of a name would never be drawn) and
// has a drawing that starts with a move; any other name has none, so KitIcon takes it as an
// image.
TEST(KitGlyphs, EachNameOnceWithItsDrawing)
{
    const QStringList names = kitGlyphNames();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << names.join(u' ').toStdString();
    for (const QString &name : names) {
        EXPECT_FALSE(name.isEmpty());
        EXPECT_TRUE(kitGlyphPath(name).startsWith(u'M')) << name.toStdString();
    }
    for (const char *unknown : {"", "Search", "qrc:/zolvi/assets/icons/openai.svg"})
        EXPECT_TRUE(kitGlyphPath(QString::fromUtf8(unknown)).isEmpty()) << unknown;
}

// ---------------------------------------------------------------------------------------
// Provider logos

TEST(ProviderIcons, AssetPathFromTheNormalisedId)
{
    // Outer blanks and case are normalised away, while an underscore stays. An id with a slash or
    // an inner blank gives no path at all, so an id cannot lead out of the icon folder.
    const struct {
        const char *id;
        const char *asset;
    } cases[] = {
        {"openai", "assets/icons/openai.svg"},
        {"  OpenAI ", "assets/icons/openai.svg"},
        {"Pollinations", "assets/icons/pollinations.svg"},
        {"POLLINATIONS", "assets/icons/pollinations.svg"},
        {"local_llm", "assets/icons/local_llm.svg"},
        {"", ""},
        {"../secrets", ""},
        {"a/b", ""},
        {"two words", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(providerIconAsset(QString::fromUtf8(c.id)), QString::fromUtf8(c.asset)) << c.id;
}

TEST(ProviderIcons, FallbackLetter)
{
    // The display name comes before the id, but a blank one counts as absent. The first character
    // is taken after trimming and put in upper case.
    EXPECT_EQ(providerIconLetter(QStringLiteral("openai"), QStringLiteral("my provider")), QStringLiteral("M"));
    EXPECT_EQ(providerIconLetter(QStringLiteral("openai"), QString()), QStringLiteral("O"));
    EXPECT_EQ(providerIconLetter(QStringLiteral(" x"), QStringLiteral("  ")), QStringLiteral("X"));
    EXPECT_EQ(providerIconLetter(QString(), QString()), QStringLiteral("?"));
    // This character takes two UTF-16 units, so taking a single QChar would cut it in half.
    EXPECT_EQ(providerIconLetter(QString(), QStringLiteral("\U0001F600 smile")), QStringLiteral("\U0001F600"));
}

} // namespace
