// The grey and search text-field decorations: fill colour, no outline in any state, the hint
// that keeps its size, and the search icon.

#include "support/quick_items.h"
#include "support/test_environment.h"
#include "support/test_files.h"
#include "support/view_capture.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using zolvi::test::findItem;

// Each test writes a scene to a file, shows it in a window and reads items and pixels back. show()
// must come first, because item() and pixel() use the view it makes. A QML warning gathered along
// the way fails the test in TearDown.
class InputDecoration : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Read before the view is destroyed, so it covers the warnings up to this point.
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        view.reset();
    }

    // Pastes the body into a Column and waits until its window is exposed. The assertions return
    // from this method alone, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    // Each call overwrites the same Scene.qml.
    void show(const QByteArray &body)
    {
        const QString path = QDir(zolvi::test::testHome()).filePath(QStringLiteral("Scene.qml"));
        zolvi::test::writeBytes(path, "import QtQuick\nimport Zolvi.Ui\nColumn {\n width: 400\n spacing: 8\n" + body + "\n}\n");
        view = zolvi::test::makeTestView(warnings);
        view->setSource(QUrl::fromLocalFile(path));
        ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->resize(400, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Passing a field as from limits the search to it, which matters for inner names such as
    // inputBackground that occur in each field.
    QQuickItem *item(const char *name, QQuickItem *from = nullptr) const
    {
        return findItem(from ? from : view->contentItem(), QLatin1String(name));
    }
    // The position is in the field's own coordinates. Scene coordinates index the grabbed image
    // directly, which fits a scale factor of 1. Each call grabs again, so a change such as new
    // focus is seen.
    QColor pixel(QQuickItem *field, QPointF at) const
    {
        const QImage image = view->grabWindow();
        return image.pixelColor(field->mapToScene(at).toPoint());
    }

    // Before the view, which reports into it until it goes.
    QStringList warnings;
    std::unique_ptr<QQuickView> view;
};

TEST_F(InputDecoration, FilledWithTheDefaultOrTheGivenColourAndNeverOutlined)
{
    ASSERT_NO_FATAL_FAILURE(show(R"(
        GreyInputDecoration { objectName: "plain"; width: 300; hintText: "Folder name" }
        GreyInputDecoration { objectName: "tinted"; width: 300; hintText: "Name"; fillColor: "#FFE6EC" }
    )"));
    QQuickItem *plain = item("plain");
    QQuickItem *tinted = item("tinted");
    ASSERT_TRUE(plain && tinted);
    // Sampled on the edge, where an outline would be drawn, and inside.
    const QPointF edge(plain->width() / 2, 0.5);
    // Near the right end and at half height, away from the hint, which starts at the left.
    const QPointF inside(plain->width() - 6, plain->height() / 2);
    EXPECT_EQ(pixel(plain, inside), QColor(0xEB, 0xF1, 0xFA));
    EXPECT_EQ(pixel(tinted, inside), QColor(0xFF, 0xE6, 0xEC));
    EXPECT_EQ(pixel(plain, edge), QColor(0xEB, 0xF1, 0xFA));

    plain->forceActiveFocus();
    // Without active focus the next samples would only repeat the unfocused state.
    ASSERT_TRUE(plain->hasActiveFocus());
    EXPECT_EQ(pixel(plain, edge), QColor(0xEB, 0xF1, 0xFA));
    EXPECT_EQ(pixel(plain, inside), QColor(0xEB, 0xF1, 0xFA));
    // The pixels could not show an outline in the fill's own colour, so the border width is read
    // too.
    QObject *border = item("inputBackground", plain)->property("border").value<QObject *>();
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(border->property("width").toDouble(), 0.0);
}

TEST_F(InputDecoration, HintKeepsItsSizeAndHidesWithText)
{
    ASSERT_NO_FATAL_FAILURE(show(R"(
        GreyInputDecoration { objectName: "f"; width: 300; hintText: "Name"; hintStyle: ({ fontSize: 13 }) }
    )"));
    QQuickItem *f = item("f");
    ASSERT_TRUE(f);
    QQuickItem *hint = item("inputHint", f);
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->isVisible());
    // pixelSize() is -1 for a font sized in points, so 13 also shows that the unit is pixels.
    const qreal size = hint->property("font").value<QFont>().pixelSize();
    EXPECT_EQ(size, 13);
    const qreal height = f->height();
    // Key clicks go to the window, which hands them to the item with active focus.
    f->forceActiveFocus();
    for (char c : {'a', 'b', 'c'})
        QTest::keyClick(view.get(), c);
    EXPECT_EQ(f->property("text").toString(), QStringLiteral("abc"));
    EXPECT_FALSE(hint->isVisible());
    // No floating label: the field keeps its height.
    EXPECT_EQ(f->height(), height);
}

// The icon leads in the reading direction, also when the field itself is the item mirrored,
// and the hint starts after it on the same side.
TEST_F(InputDecoration, SearchFieldLeadsWithItsIconInTheGivenColour)
{
    for (const bool rightToLeft : {false, true}) {
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        ASSERT_NO_FATAL_FAILURE(show(QByteArray(R"(
            SearchInputDecoration {
                objectName: "s"; width: 300; hintText: "Search models"; iconColor: "#FF0000"
                LayoutMirroring.enabled: )") + (rightToLeft ? "true" : "false") + R"(
            }
        )"));
        QQuickItem *s = item("s");
        QQuickItem *icon = item("inputPrefixIcon", s);
        QQuickItem *hint = item("inputHint", s);
        ASSERT_TRUE(icon && icon->isVisible());
        ASSERT_TRUE(hint);
        EXPECT_EQ(icon->property("color").value<QColor>(), QColor(Qt::red));
        // The field's coordinates run from left to right even when it is mirrored, so right to
        // left puts the icon at the larger x.
        const qreal iconLeft = icon->mapToItem(s, QPointF(0, 0)).x();
        const qreal iconRight = iconLeft + icon->width();
        const qreal hintLeft = hint->mapToItem(s, QPointF(0, 0)).x();
        const qreal hintRight = hintLeft + hint->width();
        if (rightToLeft) {
            EXPECT_GT(iconLeft, hintRight);
            // The effective alignment is the one after mirroring; horizontalAlignment would still
            // give the value that was set.
            EXPECT_EQ(hint->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignRight));
        } else {
            EXPECT_LT(iconRight, hintLeft);
            EXPECT_EQ(hint->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft));
        }
        // The fill at the far end from the icon.
        const qreal farEnd = rightToLeft ? 6 : s->width() - 6;
        EXPECT_EQ(pixel(s, QPointF(farEnd, s->height() / 2)), QColor(0xEB, 0xF1, 0xFA));
        // Closes this window before the next round; otherwise the old view would live on until the
        // new one is assigned.
        view.reset();
    }
}

} // namespace
