// Behaviour of the kit's QML controls, loaded in-process under the offscreen platform.

#include "support/qt_printers.h"
#include "support/quick_items.h"
#include "support/test_environment.h"
#include "support/view_capture.h"

#include "theme/theme_controller.h"
#include "widgets/kit_helpers.h"

#include <QAccessible>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// A statically linked QML plugin has to be referenced from the program; without this the scenes'
// "import Zolvi.Ui" would not resolve.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)

namespace {

using zolvi::test::findItem;
using zolvi::test::findItems;
using zolvi::ui::ThemeController;

// Polls the condition while qWait runs the event loop, so animations, timers and deferred loading
// go on between two looks. The condition is tested before the deadline, so one that already holds
// returns at once, and it is tried at least once even with ms = 0. A timeout is just a false
// result: the caller has to assert on it.
bool waitUntil(const std::function<bool()> &done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Depth first, with an item ahead of its own descendants and the starting item left out. It walks
// visual children, which can differ from the QObject children that findChild searches.
QList<QQuickItem *> allItems(QQuickItem *from)
{
    QList<QQuickItem *> out;
    for (QQuickItem *child : from->childItems())
        out << child << allItems(child);
    return out;
}

// One QML scene in its own window and engine. Every QML warning it raises fails the test.
class Scene {
public:
    // The body is the root object alone; the imports are put in front of it here. The warning list
    // is handed to the view before anything is loaded, so problems met while loading the scene are
    // collected as well.
    explicit Scene(const QByteArray &body, QSize size = QSize(600, 800), double textScale = 1)
        : m_owned(zolvi::test::makeTestView(m_warnings))
        , m_view(*m_owned)
    {
        // Set before the source is loaded, so that the first layout is already made at this scale
        // and tests can read sizes without waiting for a change to settle.
        ThemeController::of(m_view.engine())->setTextScale(textScale);
        // The same file name serves each scene; Truncate replaces what the scene before it wrote.
        const QString path = QDir(zolvi::test::testHome()).filePath(QStringLiteral("Scene.qml"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write("import QtQuick\nimport Zolvi.Ui\n" + body);
        file.close();
        m_view.resize(size);
        m_view.setSource(QUrl::fromLocalFile(path));
        m_view.show();
        // The outcome is kept for ok() instead of being asserted here, because a constructor
        // cannot end the test.
        m_exposed = QTest::qWaitForWindowExposed(&m_view);
    }
    ~Scene()
    {
        // EXPECT does not return early, so the view is torn down below even when warnings were
        // found.
        EXPECT_TRUE(m_warnings.isEmpty()) << m_warnings.join(QLatin1Char('\n')).toStdString();
        m_owned.reset();
        // The scene graph hands some of its textures to deleteLater: let them go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Tests assert this first: root() is null when the QML failed to load, and prop() would then
    // dereference it.
    bool ok() const { return m_exposed && m_view.status() == QQuickView::Ready && m_view.rootObject(); }
    QQuickView &view() { return m_view; }
    QQuickItem *root() { return m_view.rootObject(); }
    ThemeController *theme() { return ThemeController::of(m_view.engine()); }
    // Starts at the window's content item and not at the root, because open popups and their
    // contents live in an overlay beside the scene's root.
    QQuickItem *item(const char *name) { return findItem(m_view.contentItem(), QLatin1String(name)); }
    QVariant prop(const char *name) { return root()->property(name); }

    // Scene coordinates are the window's coordinates, which is what the mouse functions of QTest
    // expect. The result is rounded to a whole pixel.
    QPoint centre(QQuickItem *item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // The click goes to the window at that point, not to the item itself, so the usual delivery
    // applies: an item lying on top, such as an open popup, gets it first.
    void click(QQuickItem *item) { QTest::mouseClick(&m_view, Qt::LeftButton, {}, centre(item)); }
    void clickAt(QPoint p) { QTest::mouseClick(&m_view, Qt::LeftButton, {}, p); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(&m_view, k, m); }
    // For QML functions without parameters. One with parameters has to be invoked directly, with
    // its arguments wrapped as QVariant.
    void call(const char *function) { QMetaObject::invokeMethod(root(), function); }

private:
    // Before the view, which reports into it until it goes.
    QStringList m_warnings;
    // Must stay ahead of m_view, which is bound to the object it owns. The destructor resets it by
    // hand, and from then on m_view must not be used.
    std::unique_ptr<QQuickView> m_owned;
    QQuickView &m_view;
    bool m_exposed = false;
};

// An item without an accessible interface gives an empty name, so a comparison fails with a
// readable message instead of a null dereference.
QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// ---------------------------------------------------------------------------------------
// Switch and toggles

TEST(KitSwitch, GeometryFollowsTheTextScale)
{
    // The second pass doubles each measure, which shows that none of them is a fixed pixel size.
    for (const double scale : {1.0, 2.0}) {
        Scene s(R"(Item {
            property int reports: 0
            property bool reported
            PlatformSwitch { objectName: "sw"; value: false; Accessible.name: "Sw"
                             onChanged: (v) => { parent.reports++; parent.reported = v } }
        })", QSize(400, 300), scale);
        ASSERT_TRUE(s.ok());
        QQuickItem *sw = s.item("sw");
        QQuickItem *thumb = s.item("switchThumb");
        EXPECT_DOUBLE_EQ(sw->width(), 44 * scale);
        EXPECT_DOUBLE_EQ(sw->height(), 20 * scale);
        // The thumb covers 0.6 of the track less a margin of half a unit at both ends: 43 * 0.6 =
        // 25.8 at scale 1 and 86 * 0.6 = 51.6 at scale 2. The product is not exact in binary,
        // hence the tolerance.
        EXPECT_NEAR(thumb->width(), (44 * scale - scale) * 0.6, 1e-9);
        EXPECT_DOUBLE_EQ(thumb->height(), 19 * scale);
        EXPECT_DOUBLE_EQ(thumb->x(), 0.5 * scale);

        // A tap reports the negated value and leaves the value to the owner.
        s.click(sw);
        EXPECT_EQ(s.prop("reports").toInt(), 1);
        EXPECT_TRUE(s.prop("reported").toBool());
        EXPECT_FALSE(sw->property("value").toBool());

        // The owner's side of the contract: once it sets the value, the thumb goes to the far end,
        // at 44 - 0.5 - 25.8 = 17.7 for scale 1. The position is polled because it need not be
        // reached in the same instant.
        sw->setProperty("value", true);
        EXPECT_TRUE(waitUntil([&] { return thumb->x() == 44 * scale - 0.5 * scale - thumb->width(); }));
    }
}

TEST(KitSwitch, ToggleButtonKeepsNaturalWidthUnlessGivenOne)
{
    Scene s(R"(Column {
        PlatformToggleButton { objectName: "free"; label: "Short" }
        PlatformToggleButton { objectName: "wide"; width: 400; label: "Short" }
    })");
    ASSERT_TRUE(s.ok());
    QQuickItem *free = s.item("free");
    QQuickItem *wide = s.item("wide");
    // The search is limited to one toggle, since both contain a switch of the same name.
    const auto switchOf = [](QQuickItem *toggle) { return findItem(toggle, QStringLiteral("toggleSwitch")); };
    EXPECT_DOUBLE_EQ(free->width(), free->implicitWidth());
    // A loose ceiling, since the natural width depends on the font: it shows that the button did
    // not stretch to the column or the window.
    EXPECT_LT(free->width(), 200);
    EXPECT_DOUBLE_EQ(switchOf(free)->x(), free->width() - 44); // right after the label and the gap
    EXPECT_DOUBLE_EQ(switchOf(wide)->x(), 400 - 44);            // at the far end
}

// A raised button is as wide as its icon and label need, never cuts a label it has room
// for, and keeps the label in the middle when stretched, in either direction.
TEST(KitButtons, RaisedButtonFitsItsLabelAndCentresItWhenStretched)
{
    // childrenInherit carries the mirroring into the buttons' own inner items; without it the flag
    // would stop at the column.
    for (const bool rightToLeft : {false, true}) {
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        Scene s(QByteArray(R"(Column {
            LayoutMirroring.enabled: )") + (rightToLeft ? "true" : "false") + R"(
            LayoutMirroring.childrenInherit: true
            PlatformElevatedButton { objectName: "free"; iconName: "folder"; text: "Choose Different Location" }
            PlatformElevatedButton { objectName: "wide"; width: 400; text: "Close" }
        })");
        ASSERT_TRUE(s.ok());
        for (const char *name : {"free", "wide"}) {
            SCOPED_TRACE(name);
            QQuickItem *button = s.item(name);
            QQuickItem *label = findItem(button, QStringLiteral("buttonLabel"));
            ASSERT_TRUE(label);
            // Text reports truncated when it had to elide, so this catches a cut label even where
            // the widths look right.
            EXPECT_FALSE(label->property("truncated").toBool());
            EXPECT_GE(button->width(), label->implicitWidth() + 48);
            // Mapped into the button because the label may sit inside nested items, where its own
            // x would say little.
            const QPointF labelLeft = label->mapToItem(button, QPointF(0, 0));
            // Only the stretched button is held to the middle: the other one also has an icon,
            // which shares the row and moves the label off centre.
            if (QByteArray(name) == "wide") {
                EXPECT_NEAR(labelLeft.x() + label->width() / 2, button->width() / 2, 1.0);
            }
            EXPECT_GE(labelLeft.x(), 0);
            EXPECT_LE(labelLeft.x() + label->width(), button->width());
        }
    }
}

// ---------------------------------------------------------------------------------------
// Choices and cards

TEST(KitChoices, SegmentedSelectRowsDividersAndRepeatedTaps)
{
    Scene s(R"(Column {
        width: 400
        property var picked: []
        PlatformSegmentedSelect { objectName: "one"; width: 400; options: [{ value: "a", label: "A" }]; value: "a" }
        PlatformSegmentedSelect {
            objectName: "three"; width: 400; value: "b"
            options: [{ value: "a", label: "A" }, { value: "b", label: "B" }, { value: "c", label: "C" }]
            onChanged: (v) => parent.picked = parent.picked.concat([v])
        }
    })");
    ASSERT_TRUE(s.ok());
    // Counts visible items only, because one that exists but is hidden is found by name too and
    // would spoil the count of dividers.
    const auto visibleNamed = [](QQuickItem *root, const QString &name) {
        int n = 0;
        for (QQuickItem *i : findItems(root, name))
            n += i->isVisible() ? 1 : 0;
        return n;
    };
    EXPECT_EQ(visibleNamed(s.item("one"), QStringLiteral("segmentRow")), 1);
    EXPECT_EQ(visibleNamed(s.item("one"), QStringLiteral("segmentDivider")), 0);
    EXPECT_EQ(visibleNamed(s.item("three"), QStringLiteral("segmentRow")), 3);
    EXPECT_EQ(visibleNamed(s.item("three"), QStringLiteral("segmentDivider")), 2);

    // The search promises no order from top to bottom, so the rows are sorted by their place in
    // the window; rows[1] is then option "b".
    QList<QQuickItem *> rows = findItems(s.item("three"), QStringLiteral("segmentRow"));
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
    // The handler records the choice without writing value back, so "b" stays selected throughout.
    // Tapping the selected row still reports it, twice here, and the control leaves it to the
    // owner to ignore repeats.
    s.click(rows[1]); // already selected
    s.click(rows[1]);
    s.click(rows[2]);
    EXPECT_EQ(s.prop("picked").toStringList(), (QStringList{"b", "b", "c"}));
}

TEST(KitChoices, SelectableCardTapsAndTrailingGap)
{
    Scene s(R"(Column {
        width: 400
        property int taps: 0
        PlatformSelectableCard { objectName: "plain"; width: 400; accessibleName: "Plain"; onClicked: parent.taps++
                                 Text { text: "Plain" } }
        PlatformSelectableCard { objectName: "trailing"; width: 400; isSelected: true; accessibleName: "T"
                                 trailing: Rectangle { width: 30; height: 30 }
                                 Text { text: "With trailing" } }
    })");
    ASSERT_TRUE(s.ok());
    s.click(s.item("plain"));
    EXPECT_EQ(s.prop("taps").toInt(), 1);
    const auto contentWidth = [](QQuickItem *card) {
        return findItem(card, QStringLiteral("cardContent"))->width();
    };
    // Without a trailing item no room is held back: 400 - 32 - 36 = 332. With one, its width of 30
    // and a gap of 12 come off as well, which leaves 290.
    EXPECT_DOUBLE_EQ(contentWidth(s.item("plain")), 400 - 32 - 36);
    EXPECT_DOUBLE_EQ(contentWidth(s.item("trailing")), 400 - 32 - 36 - 12 - 30);
}

TEST(KitChoices, SelectableCardLeadsWithItsCircleInEitherDirection)
{
    for (const bool rtl : {false, true}) {
        SCOPED_TRACE(rtl ? "right to left" : "left to right");
        Scene s(QStringLiteral(R"(Column {
            width: 400
            LayoutMirroring.enabled: %1
            LayoutMirroring.childrenInherit: true
            PlatformSelectableCard { objectName: "card"; width: 400; accessibleName: "Card"
                                     trailing: Rectangle { objectName: "end"; width: 30; height: 30 }
                                     Text { text: "Card" } }
        })").arg(rtl ? "true" : "false").toUtf8());
        ASSERT_TRUE(s.ok());
        // Centres are compared in scene coordinates, since the three parts need not share a
        // parent.
        const auto centreX = [&](const char *name) {
            QQuickItem *i = findItem(s.item("card"), QString::fromLatin1(name));
            return i->mapToScene(QPointF(i->width() / 2, 0)).x();
        };
        // One comparison serves both directions. Left to right the circle lies before the content,
        // so "greater" is false and equals rtl; mirrored, both sides are true. The next line does
        // the same for content and trailing item.
        EXPECT_EQ(centreX("cardCircle") > centreX("cardContent"), rtl);
        EXPECT_EQ(centreX("cardContent") > centreX("end"), rtl);
    }
}

TEST(KitChoices, ProviderIconLoadsTheNormalisedAssetOrShowsTheLetter)
{
    Scene s(R"(Row {
        ProviderIcon { objectName: "spaced"; providerId: "  OpenAI "; size: 32 }
        ProviderIcon { objectName: "upper"; providerId: "POLLINATIONS"; size: 32 }
        ProviderIcon { objectName: "missing"; providerId: "no_such_provider"; displayName: "nameless"; size: 32 }
        ProviderIcon { objectName: "empty"; providerId: ""; size: 14 }
    })");
    ASSERT_TRUE(s.ok());
    const auto image = [](QQuickItem *icon) { return findItem(icon, QStringLiteral("providerImage")); };
    const auto letter = [](QQuickItem *icon) {
        return findItem(icon, QStringLiteral("providerLetter"))->property("text").toString();
    };
    // Loading can finish after the window is shown, and until then the source and the fallback
    // flag are not final. All four icons have to settle before any is judged.
    ASSERT_TRUE(waitUntil([&] {
        for (const char *n : {"spaced", "upper", "missing", "empty"})
            if (s.item(n)->property("loading").toBool())
                return false;
        return true;
    }));
    EXPECT_EQ(image(s.item("spaced"))->property("source").toUrl(), QUrl(QStringLiteral("qrc:/zolvi/assets/icons/openai.svg")));
    EXPECT_FALSE(s.item("spaced")->property("showsFallback").toBool());
    EXPECT_EQ(image(s.item("upper"))->property("source").toUrl(),
              QUrl(QStringLiteral("qrc:/zolvi/assets/icons/pollinations.svg")));
    EXPECT_FALSE(s.item("upper")->property("showsFallback").toBool());
    EXPECT_TRUE(s.item("missing")->property("showsFallback").toBool());
    // The letter comes from displayName, "nameless", and not from the id; it would be N for this
    // id too. The icon below has neither an id nor a name, which leaves the question mark.
    EXPECT_EQ(letter(s.item("missing")), QStringLiteral("N"));
    EXPECT_TRUE(s.item("empty")->property("showsFallback").toBool());
    EXPECT_EQ(letter(s.item("empty")), QStringLiteral("?"));
}

// Every provider of the catalogue has a bundled logo of one style, none a stand-in letter.
TEST(KitChoices, EveryCatalogueProviderHasItsLogo)
{
    for (const char *id : {"aimlapi", "anthropic", "custom_api", "deepinfra", "edenai", "google_gemini", "groq",
                           "local_llm", "mistral", "mlx", "openai", "openclaw", "openrouter", "pollinations", "puter",
                           "vovovuz", "xai"}) {
        // Looks at the address alone and loads no image. A new provider has to be added to this
        // list by hand to be covered.
        const QUrl source = zolvi::ui::KitHelpers().providerIconSource(QString::fromLatin1(id));
        EXPECT_TRUE(source.toString().endsWith(QStringLiteral(".svg"))) << id;
    }
}

// ---------------------------------------------------------------------------------------
// Settings rows

TEST(KitSettingsRows, HeightsFollowSubtitleAndDensity)
{
    Scene s(R"(Column {
        width: 400
        PlatformListRow { objectName: "sub"; width: 400; title: "T"; subtitle: "S" }
        PlatformListRow { objectName: "plain"; width: 400; title: "T" }
        PlatformListRow { objectName: "denseSub"; width: 400; title: "T"; subtitle: "S"; dense: true }
        PlatformListRow { objectName: "densePlain"; width: 400; title: "T"; dense: true }
    })");
    ASSERT_TRUE(s.ok());
    // Rows with a subtitle, and the plain one, are checked against a minimum, as the text's height
    // depends on the font. The dense row with a subtitle must land from 70 up to but not including
    // 74, below the smallest height of its roomy twin.
    EXPECT_GE(s.item("sub")->height(), 74);
    EXPECT_GE(s.item("plain")->height(), 58);
    EXPECT_GE(s.item("denseSub")->height(), 70);
    EXPECT_LT(s.item("denseSub")->height(), 74);
    // Exact, unlike the others: a single title line has to fit within the dense minimum without
    // stretching it.
    EXPECT_DOUBLE_EQ(s.item("densePlain")->height(), 54);
}

TEST(KitSettingsRows, OnlyInteractiveRowsGiveFeedbackAndEnabledOnlyChangesColours)
{
    Scene s(R"(Column {
        width: 400
        property int taps: 0
        PlatformListRow { objectName: "muted"; width: 400; title: "Muted"; leadingIcon: "info"; rowEnabled: false }
        PlatformListRow { objectName: "shown"; width: 400; title: "Shown"; leadingIcon: "info"; rowEnabled: true }
        PlatformListRow { objectName: "tappable"; width: 400; title: "Tap"; rowEnabled: false; tapAction: function() { parent.taps++ } }
    })");
    ASSERT_TRUE(s.ok());
    const auto titleColour = [](QQuickItem *row) {
        return findItem(row, QStringLiteral("rowTitle"))->property("color").value<QColor>();
    };
    const auto background = [](QQuickItem *row) {
        return findItem(row, QStringLiteral("rowBackground"))->property("color").value<QColor>();
    };
    // Neither of these two rows has a tapAction, so rowEnabled alone makes the difference. The
    // third row has rowEnabled false but can be tapped, and its action is enough to give it the
    // active colour.
    EXPECT_NE(titleColour(s.item("muted")), titleColour(s.item("shown")));
    EXPECT_EQ(titleColour(s.item("shown")), titleColour(s.item("tappable"))); // interactive rows are active

    for (const char *name : {"muted", "shown"}) {
        QQuickItem *row = s.item(name);
        EXPECT_FALSE(row->activeFocusOnTab()) << name;
        // Press and release are sent apart so that the background can be read while the button is
        // down. The release has to follow before the next row, or the window would still count the
        // button as held.
        QTest::mousePress(&s.view(), Qt::LeftButton, {}, s.centre(row));
        EXPECT_EQ(background(row).alpha(), 0) << name;
        QTest::mouseRelease(&s.view(), Qt::LeftButton, {}, s.centre(row));
    }
    QQuickItem *tappable = s.item("tappable");
    EXPECT_TRUE(tappable->activeFocusOnTab());
    QTest::mousePress(&s.view(), Qt::LeftButton, {}, s.centre(tappable));
    // Polled, since the tint may come in over a few frames. The release on the same spot then
    // completes the gesture, which must count as one tap.
    EXPECT_TRUE(waitUntil([&] { return background(tappable).alpha() > 0; }));
    QTest::mouseRelease(&s.view(), Qt::LeftButton, {}, s.centre(tappable));
    EXPECT_EQ(s.prop("taps").toInt(), 1);
}

TEST(KitSettingsRows, TilesComposeTheRow)
{
    Scene s(R"(Column {
        width: 400
        property var toggles: []
        property real slid: -1
        PlatformSettingsNavTile { objectName: "nav"; width: 400; title: "Nav"; tapAction: function() {} }
        PlatformSettingsNavTile { objectName: "navTrailing"; width: 400; title: "Nav"; tapAction: function() {}
                                  trailing: Rectangle { objectName: "own"; implicitWidth: 20; implicitHeight: 20 } }
        PlatformSettingsSelectTile { objectName: "blank"; width: 400; title: "Theme"; value: "   "; tapAction: function() {} }
        PlatformSettingsSelectTile { objectName: "chosen"; width: 400; title: "Theme"; value: "Light"; tapAction: function() {} }
        PlatformSettingsToggleTile { objectName: "toggle"; width: 400; title: "Wi-Fi"; value: false
                                     onChanged: (v) => parent.toggles = parent.toggles.concat([v]) }
        PlatformSettingsSliderTile { objectName: "slider"; width: 400; title: "Rate"; value: 5; min: 0; max: 1
                                     divisions: 10; valueLabel: function(v) { return "v=" + v } }
    })");
    ASSERT_TRUE(s.ok());
    // The chevron is looked up in the navigation tiles, one of which brings its own trailing item.
    // That item replaces the badge, so the badge has to be hidden while "own" is shown.
    const auto badgeShown = [](QQuickItem *row) {
        return findItem(row, QStringLiteral("chevronBadge"))->isVisible();
    };
    EXPECT_TRUE(badgeShown(s.item("nav")));
    EXPECT_FALSE(badgeShown(s.item("navTrailing")));
    EXPECT_TRUE(s.item("own")->isVisible());
    // A value of blanks counts as no value, so the tile keeps the look of a row without a
    // subtitle.
    EXPECT_FALSE(s.item("blank")->property("hasSubtitle").toBool());
    EXPECT_TRUE(s.item("chosen")->property("hasSubtitle").toBool());

    // A tap on the row and a tap on its switch each report the negated value once.
    QQuickItem *toggle = s.item("toggle");
    // The point 40 from the left edge lies on the row, well away from the switch at the other end.
    // The second tap goes to the switch itself and must not reach the row as well, which would add
    // a third entry. The owner never writes value back, so both taps negate false and report true.
    s.clickAt(toggle->mapToScene(QPointF(40, toggle->height() / 2)).toPoint());
    s.click(findItem(toggle, QStringLiteral("tileSwitch")));
    EXPECT_EQ(s.prop("toggles").toList(), (QVariantList{true, true}));

    // The slider shows the value clamped; its label shows the value as given.
    QQuickItem *slider = s.item("slider");
    // With min 0 and max 1 the given 5 is drawn at 1.0, while valueLabel still receives 5.
    // Clamping is a matter of display and does not change what the owner passed in.
    EXPECT_DOUBLE_EQ(findItem(slider, QStringLiteral("slider"))->property("value").toDouble(), 1.0);
    EXPECT_EQ(findItem(slider, QStringLiteral("sliderValueLabel"))->property("text").toString(),
              QStringLiteral("v=5"));
}

TEST(KitSettingsRows, GroupDrawsDividersBetweenRowsOnly)
{
    Scene s(R"(Column {
        width: 400
        PlatformSettingsGroup { objectName: "three"; header: "HEAD"
            PlatformListRow { title: "A" } PlatformListRow { title: "B" } PlatformListRow { title: "C" } }
        PlatformSettingsGroup { objectName: "plain"; showDividers: false
            PlatformListRow { title: "A" } PlatformListRow { title: "B" } }
    })");
    ASSERT_TRUE(s.ok());
    // One divider fewer than rows, so none follows the last one: three rows give two. With
    // showDividers off they are not there at all, not merely hidden, as findItems does not look at
    // visibility.
    EXPECT_EQ(findItems(s.item("three"), QStringLiteral("groupDivider")).size(), 2);
    EXPECT_EQ(findItems(s.item("plain"), QStringLiteral("groupDivider")).size(), 0);
}

// ---------------------------------------------------------------------------------------
// Navigation and sheets

TEST(KitNavigation, BackButtonPopsButKeepsTheFirstPage)
{
    Scene s(R"(PlatformNavigator {
        id: nav
        initialItem: PlatformScaffold {
            appBar: PlatformAppBar { title: "First"; leading: NavBackButton { objectName: "firstBack" } }
        }
        function openSecond() { push(second) }
        Component {
            id: second
            PlatformSettingsPageScaffold { objectName: "secondPage"; title: "Second" }
        }
    })");
    ASSERT_TRUE(s.ok());
    // With a single page on the stack the button still takes the tap, but the depth must stay at
    // 1; popping here would leave the navigator empty.
    s.click(s.item("firstBack"));
    EXPECT_EQ(s.root()->property("depth").toInt(), 1);

    s.call("openSecond");
    ASSERT_EQ(s.root()->property("depth").toInt(), 2);
    QQuickItem *page = s.item("secondPage");
    ASSERT_TRUE(page);
    // The second page's bar implies a back button.
    QQuickItem *back = nullptr;
    // The scaffold makes this button itself, so there is no objectName to look for. It is
    // recognised by its type, its visibility and the name a screen reader would speak.
    for (QQuickItem *i : allItems(page)) {
        if (i->inherits("QQuickAbstractButton") && i->isVisible() && accessibleName(i) == QLatin1String("Back"))
            back = i;
    }
    ASSERT_TRUE(back);
    // The navigator is busy while a page slides in, and a click sent during the transition may not
    // reach the button or may miss its moving place.
    ASSERT_TRUE(waitUntil([&] { return !s.root()->property("busy").toBool(); }));
    s.click(back);
    EXPECT_TRUE(waitUntil([&] { return s.root()->property("depth").toInt() == 1; }));
}

TEST(KitNavigation, SettingsSheetCompletesWithItsValueOrNothing)
{
    Scene s(R"(Item {
        id: root
        property var results: []
        property int finishes: 0
        function openSheet() { sheet.open() }
        PlatformSettingsSheet {
            id: sheet
            objectName: "sheet"
            heightFactor: 0.5
            contentComponent: Item {
                property var sheet
                implicitHeight: 200
                PlatformElevatedButton { objectName: "doneButton"; text: "Done"; onClicked: sheet.done("picked") }
            }
            onFinished: (result) => { root.results = root.results.concat([result === undefined ? "nothing" : result]); root.finishes++ }
        }
    })");
    ASSERT_TRUE(s.ok());
    // A popup is a QObject but not an item, so the item search cannot find it; only its contents
    // appear in the item tree.
    QObject *popup = s.root()->findChild<QObject *>(QStringLiteral("sheet"));
    ASSERT_TRUE(popup);

    // opened turns true once the enter transition is over, so the sheet has stopped moving when
    // the test aims at a fixed point.
    const auto openAndWait = [&] {
        s.call("openSheet");
        return waitUntil([&] { return popup->property("opened").toBool(); });
    };
    // A tap outside dismisses it.
    ASSERT_TRUE(openAndWait());
    // heightFactor 0.5 of the 800 high window. The sheet covers y from 400 down, so the tap at y =
    // 100 lands on the dimmed area above it.
    EXPECT_DOUBLE_EQ(popup->property("height").toDouble(), 400);
    s.clickAt(QPoint(300, 100));
    // finishes is raised after results has been extended, so once the count is seen the matching
    // entry is there. The scene stores "nothing" for an undefined result to keep the dismissals
    // visible in the final list.
    ASSERT_TRUE(waitUntil([&] { return s.prop("finishes").toInt() == 1; }));

    // Closing through the sheet hands back the value.
    ASSERT_TRUE(openAndWait());
    QQuickItem *done = nullptr;
    // The content comes from a component, so the button is looked up after opening and polled
    // until it exists. The content reaches done() through its own "sheet" property, which the
    // sheet has to fill in.
    ASSERT_TRUE(waitUntil([&] { return (done = s.item("doneButton")) != nullptr; }));
    s.click(done);
    ASSERT_TRUE(waitUntil([&] { return s.prop("finishes").toInt() == 2; }));

    // Dragging it down by its top strip dismisses it.
    ASSERT_TRUE(openAndWait());
    // y = 420, which is 20 below the sheet's upper edge. The pointer then travels 200, half the
    // sheet's height, in steps of 10, so that the drag is seen as a movement under way and not as
    // one jump.
    const QPoint top(300, 800 - 400 + 20);
    QTest::mousePress(&s.view(), Qt::LeftButton, {}, top);
    for (int dy = 10; dy <= 200; dy += 10)
        QTest::mouseMove(&s.view(), top + QPoint(0, dy));
    QTest::mouseRelease(&s.view(), Qt::LeftButton, {}, top + QPoint(0, 200));
    ASSERT_TRUE(waitUntil([&] { return s.prop("finishes").toInt() == 3; }));

    // The order proves that the value picked in the second round did not linger: the third closing
    // reports nothing again.
    EXPECT_EQ(s.prop("results").toStringList(), (QStringList{"nothing", "picked", "nothing"}));
}

TEST(KitNavigation, AppFrameHandsItsSettingsToTheTheme)
{
    Scene s(R"(PlatformApp {
        themeId: "dark-graphite"
        fontSizeAdjustment: 2
        home: Component { PlatformScaffold { objectName: "home" } }
    })");
    ASSERT_TRUE(s.ok());
    // The home page is made from a component, so its arrival shows that the frame did build its
    // first page.
    EXPECT_TRUE(waitUntil([&] { return s.item("home") != nullptr; }));
    EXPECT_TRUE(s.theme()->isDark());
    EXPECT_DOUBLE_EQ(s.theme()->chatBodyFontSize(), 17.5);
    // An unknown id is accepted without a QML warning, which would fail the scene, and leads to a
    // theme that is not dark.
    s.root()->setProperty("themeId", QStringLiteral("no-such-theme"));
    EXPECT_TRUE(waitUntil([&] { return !s.theme()->isDark(); })); // fades back to the default theme
    s.root()->setProperty("fontSizeAdjustment", 0);
}

TEST(KitNavigation, AlertDialogShowsItsActionsAndClosesOnEscape)
{
    Scene s(R"(Item {
        property int confirmed: 0
        function ask() { dialog.open() }
        PlatformAlertDialog {
            id: dialog
            objectName: "dialog"
            title: "Delete everything?"
            text: "This cannot be undone."
            actions: [
                DialogOutlinedButton { text: "Cancel"; onClicked: dialog.close() },
                PlatformAlertButton { objectName: "confirm"; text: "Delete"; onClicked: { confirmed++; dialog.close() } }
            ]
        }
    })");
    ASSERT_TRUE(s.ok());
    // Found as a QObject, like the sheet, because the dialog is a popup and not an item.
    QObject *dialog = s.root()->findChild<QObject *>(QStringLiteral("dialog"));
    s.call("ask");
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    // This pointer is used again after the dialog was closed and reopened, so the dialog must keep
    // its action items alive between two openings.
    QQuickItem *confirm = s.item("confirm");
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(confirm->isVisible());
    s.key(Qt::Key_Escape);
    // visible stays true until the exit transition has ended, so waiting for it keeps the next
    // opening from starting on a dialog that is still closing.
    ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    s.call("ask");
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    s.click(confirm);
    ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    // One and not two: closing by Escape must not run the Delete action, while the click after
    // reopening does.
    EXPECT_EQ(s.prop("confirmed").toInt(), 1);
}

// ---------------------------------------------------------------------------------------
// The menu

const QByteArray kMenuScene = R"(Item {
    property var results: []
    property int finishes: 0
    property bool popups: true
    readonly property var actions: [
        { value: "copy", label: "Copy", icon: "copy" },
        { divider: true },
        { value: "speak", label: "Read aloud", icon: "speaker" },
        { value: "delete", label: "Delete", icon: "delete", isDestructive: true }
    ]
    function showAt(x, y, title) { menu.show(actions, { position: Qt.point(x, y), title: title }) }
    function showSheet() { menu.show(actions, { title: "Sheet", usePopupOverride: false }) }
    function showPlain() { menu.show(actions, {}) }
    function showDividers() { menu.show([{ divider: true }, { divider: true }], { position: Qt.point(100, 100) }) }
    function showUnder() { menu.showAt(anchorButton, actions, "") }
    PlatformElevatedButton { id: anchorButton; objectName: "anchorButton"; x: 300; y: 40; text: "Menu" }
    PlatformMenu {
        id: menu
        objectName: "menu"
        anchors.fill: parent
        usePopupMenus: parent.popups
        onFinished: (value) => { parent.results = parent.results.concat([value === null ? "null" : value]); parent.finishes++ }
    }
})";

// Every test gets a fresh fixture, and with it a new scene, so results and finishes start from
// nothing. Within a test they add up, and the number given to waitFinishes is the total so far.
// The helpers assume that the scene loaded.
class KitMenu : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test touches a scene that
    // did not load.
    void SetUp() override { ASSERT_TRUE(scene.ok()); }

    // Takes "menuPopup" or "menuSheet", the two shapes the menu can have. Both are looked up as
    // QObjects beneath the scene's root, and the callers use the result without a null check, so
    // the name has to be right.
    QObject *form(const char *name) { return scene.root()->findChild<QObject *>(QLatin1String(name)); }
    bool waitOpened(const char *name)
    {
        return waitUntil([&] { return form(name)->property("opened").toBool(); });
    }
    // Waits for the item to appear, as the menu's contents may be created late. After the timeout
    // the result is null.
    QQuickItem *named(const QString &name)
    {
        QQuickItem *found = nullptr;
        waitUntil([&] { return (found = findItem(scene.view().contentItem(), name)) != nullptr; });
        return found;
    }
    // Compares for equality, so a menu that finishes twice for one showing does not slip through:
    // a count that has passed n never matches again, and the wait runs out.
    bool waitFinishes(int n)
    {
        return waitUntil([&] { return scene.prop("finishes").toInt() == n; });
    }
    // The panel's rectangle in window coordinates, any scaling included. Read it after waitOpened,
    // since an opening transition may still change it before that.
    QRectF panel()
    {
        QQuickItem *p = named(QStringLiteral("menuPanel"));
        return p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
    }

    Scene scene{kMenuScene, QSize(800, 600)};
};

TEST_F(KitMenu, PopupReturnsTheChosenValueOrNothing)
{
    // Shown without a position or a title. The entries carry the value of their action in their
    // name, so "menuAction_speak" is the one that returns "speak".
    scene.call("showPlain");
    ASSERT_TRUE(waitOpened("menuPopup"));
    scene.click(named(QStringLiteral("menuAction_speak")));
    ASSERT_TRUE(waitFinishes(1));

    // A tap outside the panel, on its title, or Escape: nothing.
    QMetaObject::invokeMethod(scene.root(), "showAt", Q_ARG(QVariant, 100), Q_ARG(QVariant, 100),
                              Q_ARG(QVariant, QStringLiteral("Title")));
    ASSERT_TRUE(waitOpened("menuPopup"));
    // The panel starts at x = 100 and is 280 wide, so it ends at 380 and this point is clear of
    // it.
    scene.clickAt(QPoint(700, 500));
    ASSERT_TRUE(waitFinishes(2));

    QMetaObject::invokeMethod(scene.root(), "showAt", Q_ARG(QVariant, 100), Q_ARG(QVariant, 100),
                              Q_ARG(QVariant, QStringLiteral("Title")));
    ASSERT_TRUE(waitOpened("menuPopup"));
    scene.click(named(QStringLiteral("menuTitle")));
    ASSERT_TRUE(waitFinishes(3));

    // A menu of two dividers has nothing to choose, yet it opens and must still give the keyboard
    // a way out.
    scene.call("showDividers");
    ASSERT_TRUE(waitOpened("menuPopup"));
    scene.key(Qt::Key_Escape);
    ASSERT_TRUE(waitFinishes(4));

    // The scene writes "null" for a null value; each dismissal therefore leaves an entry of its
    // own and can be told apart from a finish that never came.
    EXPECT_EQ(scene.prop("results").toStringList(), (QStringList{"speak", "null", "null", "null"}));
}

TEST_F(KitMenu, PopupPanelHangsAtTheAnchorInsideTheWindow)
{
    // Upper half: the panel's top-left corner at the anchor, 280 wide.
    QMetaObject::invokeMethod(scene.root(), "showAt", Q_ARG(QVariant, 100), Q_ARG(QVariant, 120), Q_ARG(QVariant, QString()));
    ASSERT_TRUE(waitOpened("menuPopup"));
    // At y = 120 there is more room below than above, so the panel hangs down from the point. An
    // 800 wide window leaves 784 between the margins, so the width stops at its limit of 280.
    EXPECT_EQ(panel().topLeft(), QPointF(100, 120));
    EXPECT_DOUBLE_EQ(panel().width(), 280);
    scene.key(Qt::Key_Escape);
    ASSERT_TRUE(waitFinishes(1));

    // Lower half, near the right edge: above the anchor, pushed 8 inside the right edge.
    QMetaObject::invokeMethod(scene.root(), "showAt", Q_ARG(QVariant, 780), Q_ARG(QVariant, 500), Q_ARG(QVariant, QString()));
    ASSERT_TRUE(waitOpened("menuPopup"));
    // Room below is 600 - 500 - 8 = 92 against 492 above, so the panel's lower edge sits on the
    // anchor. From x = 780 it would run out of the window; its right edge stops at 800 - 8 = 792.
    EXPECT_DOUBLE_EQ(panel().bottom(), 500);
    EXPECT_DOUBLE_EQ(panel().right(), 792);
    scene.key(Qt::Key_Escape);
    ASSERT_TRUE(waitFinishes(2));

    // Under a button: the bottom centre of the button.
    scene.call("showUnder");
    ASSERT_TRUE(waitOpened("menuPopup"));
    QQuickItem *button = scene.item("anchorButton");
    // The corner of the panel, not its middle, hangs at the button's bottom centre. The expected
    // point is computed from the button, whose width depends on the font.
    EXPECT_EQ(panel().topLeft(), button->mapToScene(QPointF(button->width() / 2, button->height())));
}

TEST_F(KitMenu, KeyboardMovesThroughTheActions)
{
    scene.call("showPlain");
    ASSERT_TRUE(waitOpened("menuPopup"));
    // The first action has the keyboard as soon as the menu is open; no Tab or click is needed. A
    // divider is not a stop, so two steps lead from the first entry to the last one.
    scene.key(Qt::Key_Down); // from Copy past the divider to Read aloud
    scene.key(Qt::Key_Down);
    scene.key(Qt::Key_Return);
    ASSERT_TRUE(waitFinishes(1));
    EXPECT_EQ(scene.prop("results").toStringList(), (QStringList{"delete"}));
}

TEST_F(KitMenu, SheetFormFollowsTheOverrideAndTheSetting)
{
    // The scene's setting still allows popups here, so the sheet shows that usePopupOverride takes
    // precedence over it.
    scene.call("showSheet");
    ASSERT_TRUE(waitOpened("menuSheet"));
    // Both forms exist the whole time, so the unused one has to stay hidden instead of being
    // absent.
    EXPECT_FALSE(form("menuPopup")->property("visible").toBool());
    scene.click(named(QStringLiteral("sheetAction_copy")));
    ASSERT_TRUE(waitFinishes(1));

    // With popups turned off, a menu under a button becomes a sheet, and a tap outside
    // dismisses it.
    scene.root()->setProperty("popups", false);
    // No override is passed this time, so the setting decides. The anchor button has no say in a
    // sheet, which is placed by the window.
    scene.call("showUnder");
    ASSERT_TRUE(waitOpened("menuSheet"));
    scene.clickAt(QPoint(400, 10));
    ASSERT_TRUE(waitFinishes(2));

    EXPECT_EQ(scene.prop("results").toStringList(), (QStringList{"copy", "null"}));
}

TEST_F(KitMenu, ANewMenuDismissesTheOpenOne)
{
    scene.call("showPlain");
    ASSERT_TRUE(waitOpened("menuPopup"));
    // Asked for while the popup is still open. The popup has to finish with null first, so that
    // each show gets exactly one answer and the caller of the first is not left waiting.
    scene.call("showSheet");
    ASSERT_TRUE(waitOpened("menuSheet"));
    scene.click(named(QStringLiteral("sheetAction_delete")));
    // Two finishes for two menus, in the order they were shown: the dismissal comes before the
    // choice made in the sheet.
    ASSERT_TRUE(waitFinishes(2));
    EXPECT_EQ(scene.prop("results").toStringList(), (QStringList{"null", "delete"}));
}

// ---------------------------------------------------------------------------------------
// Text fields

// A masked line field draws dots and hands nothing to the clipboard, by copy or by cut, and
// keeps its text; an unmasked one copies (so the clipboard itself works in the test).
TEST(KitFields, MaskedLineFieldShowsDotsAndKeepsItsTextOffTheClipboard)
{
    Scene s(R"(Column {
        width: 400
        PlatformLineField { objectName: "plain"; width: 400; text: "sk-plain" }
        PlatformLineField { objectName: "masked"; width: 400; masked: true; text: "sk-secret" }
    })");
    ASSERT_TRUE(s.ok());
    QClipboard *clipboard = QGuiApplication::clipboard();
    const struct {
        const char *name;
        const char *text;
        bool copies;
    } cases[] = {{"plain", "sk-plain", true}, {"masked", "sk-secret", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem *field = s.item(c.name);
        ASSERT_TRUE(field);
        // A marker, put back for both fields: if copying hands over nothing it is still there
        // afterwards, which an empty clipboard could not show as clearly.
        clipboard->setText(QStringLiteral("before"));
        field->forceActiveFocus();
        ASSERT_TRUE(field->hasActiveFocus());
        s.key(Qt::Key_A, Qt::ControlModifier);
        // The selection is asserted because copying without one would leave the marker in place
        // and let the masked case pass for the wrong reason.
        ASSERT_EQ(field->property("selectedText").toString(), QLatin1String(c.text));
        s.key(Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(clipboard->text(), c.copies ? QLatin1String(c.text) : QLatin1String("before"));
        if (!c.copies) {
            // Tried on the masked field alone. Cut could fail in two ways, by filling the
            // clipboard or by deleting the text, so both are checked.
            s.key(Qt::Key_X, Qt::ControlModifier);
            EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
            EXPECT_EQ(field->property("text").toString(), QLatin1String(c.text));
            EXPECT_FALSE(field->property("displayText").toString().contains(QStringLiteral("secret")));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Keyboard and assistive technology

TEST(KitKeyboard, TabOrderAndActivation)
{
    Scene s(R"(Column {
        width: 400
        spacing: 4
        property int clicks: 0
        property int taps: 0
        property var switched: []
        property var chosen: []
        PlatformElevatedButton { objectName: "button"; text: "Button"; onClicked: parent.clicks++ }
        PlatformSwitch { objectName: "switch"; Accessible.name: "Switch"; onChanged: (v) => parent.switched = parent.switched.concat([v]) }
        PlatformTextField { objectName: "field"; width: 400; decorated: true; placeholderText: "Field" }
        PlatformSettingsNavTile { objectName: "row"; width: 400; title: "Row"; tapAction: function() { parent.taps++ } }
        PlatformListRow { objectName: "still"; width: 400; title: "Not focusable" }
        PlatformSegmentedSelect { objectName: "seg"; width: 400; value: "a"
                                  options: [{ value: "a", label: "A" }, { value: "b", label: "B" }]
                                  onChanged: (v) => parent.chosen = parent.chosen.concat([v]) }
        PlatformSelectableCard { objectName: "card"; width: 400; accessibleName: "Card"; Text { text: "Card" } }
    })");
    ASSERT_TRUE(s.ok());
    // The reason tells the control that focus came from the keyboard, which is how the Tab presses
    // below will bring it to the others.
    s.item("button")->forceActiveFocus(Qt::TabFocusReason);

    QStringList order;
    // The focused item is noted before Tab is pressed, so six rounds give six names and end on a
    // seventh stop, the card. The row without a tapAction lies between "Row" and "A" and must not
    // show up.
    for (int i = 0; i < 6; ++i) {
        QQuickItem *focused = s.view().activeFocusItem();
        order << (focused ? accessibleName(focused) : QString());
        s.key(Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"Button", "Switch", "Field", "Row", "A", "B"}));
    EXPECT_EQ(s.view().activeFocusItem(), s.item("card"));

    s.item("button")->forceActiveFocus(Qt::TabFocusReason);
    // Space and Return each activate the button once, hence two clicks.
    s.key(Qt::Key_Space);
    s.key(Qt::Key_Return);
    s.item("switch")->forceActiveFocus(Qt::TabFocusReason);
    // Space and the keypad's Enter both work on the switch. Its value is not written back, so it
    // reports true both times.
    s.key(Qt::Key_Space);
    s.key(Qt::Key_Enter);
    s.item("row")->forceActiveFocus(Qt::TabFocusReason);
    s.key(Qt::Key_Return);
    // From the row the first Tab lands on option A and the second on B, so Space picks "b". Moving
    // the focus alone must not choose anything, or "a" would be in the list as well.
    s.key(Qt::Key_Tab);
    s.key(Qt::Key_Tab);
    s.key(Qt::Key_Space); // option B
    EXPECT_EQ(s.prop("clicks").toInt(), 2);
    EXPECT_EQ(s.prop("switched").toList(), (QVariantList{true, true}));
    EXPECT_EQ(s.prop("taps").toInt(), 1);
    EXPECT_EQ(s.prop("chosen").toStringList(), (QStringList{"b"}));
}

TEST(KitAccessibility, EveryFocusableControlOfTheGalleryHasAName)
{
    // The macro is a string literal joined to its neighbours at compile time, so it has to hold an
    // absolute path for the file address to be valid.
    Scene s("Loader { source: \"file://" ZOLVI_KIT_GALLERY_QML "\" }", QSize(960, 1180));
    ASSERT_TRUE(s.ok());
    QQuickItem *gallery = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (gallery = s.root()->property("item").value<QQuickItem *>()) != nullptr; }));
    // The gallery says itself when it is complete. Walking the tree earlier could miss controls
    // that are still being created.
    ASSERT_TRUE(waitUntil([&] { return gallery->property("ready").toBool(); }));

    int focusable = 0;
    for (QQuickItem *item : allItems(gallery)) {
        // Only what a keyboard user can reach just now is checked; hidden items and those outside
        // the Tab order are skipped.
        if (!item->activeFocusOnTab() || !item->isVisible())
            continue;
        ++focusable;
        // A name made of blanks counts as missing. The class and the window position go into the
        // message, as an item without an accessible name may have no other name to find it by.
        EXPECT_FALSE(accessibleName(item).trimmed().isEmpty())
            << item->metaObject()->className() << " at " << item->mapToScene({}).x() << "," << item->mapToScene({}).y();
    }
    // Guards the loop itself: with an empty or half-loaded gallery it would find nothing to
    // complain about and pass.
    EXPECT_GT(focusable, 20);
}

} // namespace
