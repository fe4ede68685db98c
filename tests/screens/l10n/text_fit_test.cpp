// The cut finder of the language tests on a page of known cases: each text either fits or is
// cut in one known way.

#include "screens/l10n/text_fit.h"
#include "support/await.h"
#include "support/view_capture.h"

#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// Runs findCutTexts over a small QML page and compares what it reports with a table of known
// results. The page is written to a temporary file, loaded in a test view and shown, so the finder
// works on items that have real geometry. Each text on the page is also its key in the table, so
// the texts in both places must match exactly and stay unique. A separate check covers KeyFinder,
// which leads from a translated text back to its catalogue key.
const char *kCases = R"(
import QtQuick
import QtQuick.Templates as T

Item {
    width: 600
    height: 400
    component Long: Text { font.pixelSize: 14 }

    Column {
        Long { width: 300; text: "fits in its width" }
        Long { width: 40; elide: Text.ElideRight; text: "elided at its end" }
        Long { width: 60; wrapMode: Text.Wrap; text: "wraps onto more lines" }
        Long { width: 60; wrapMode: Text.Wrap; maximumLineCount: 1; text: "wraps but keeps one line" }
        Long { width: 40; clip: true; text: "clipped by itself" }
        Rectangle {
            width: 40; height: 20; clip: true
            Long { text: "clipped by its parent" }
        }
        Long { width: 40; text: "overflows its own width" }
        T.AbstractButton {
            width: 60; height: 30
            contentItem: Item {
                Row { anchors.centerIn: parent; Long { text: "overflows its button" } }
            }
        }
        T.AbstractButton {
            width: 300; height: 30
            contentItem: Item {
                Row { anchors.centerIn: parent; Long { text: "fits its button" } }
            }
        }
        Item {
            visible: false
            width: 10; height: 10
            Long { width: 10; text: "hidden, not looked at" }
        }
        Flickable {
            width: 200; height: 40; clip: true
            contentHeight: 400
            Long { y: 300; text: "scrolled out of sight" }
        }
    }
}
)";

TEST(TextFit, FindsEachWayATextIsCut)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Cases.qml"));
    {
        // The inner block closes the file at its end, so everything is written out before the view
        // loads it.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(kCases);
    }
    QStringList warnings;
    auto view = makeTestView(warnings);
    view->resize(600, 400);
    view->setSource(QUrl::fromLocalFile(file));
    ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
    view->show();
    // A Column places its children when the scene is polished, so the sizes and positions are
    // settled only once the window is exposed and the pending events have run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    processEvents();

    using Kind = CutText::Kind;
    // No value means the text must not be reported. The line limit of 1 counts as Elided although
    // that text sets no elide, and a text scrolled out of a Flickable does not count as cut.
    const std::map<QString, std::optional<Kind>> expected = {
        {QStringLiteral("fits in its width"), std::nullopt},
        {QStringLiteral("elided at its end"), Kind::Elided},
        {QStringLiteral("wraps onto more lines"), std::nullopt},
        {QStringLiteral("wraps but keeps one line"), Kind::Elided},
        {QStringLiteral("clipped by itself"), Kind::Clipped},
        {QStringLiteral("clipped by its parent"), Kind::Clipped},
        {QStringLiteral("overflows its own width"), Kind::Overflowing},
        {QStringLiteral("overflows its button"), Kind::Overflowing},
        {QStringLiteral("fits its button"), std::nullopt},
        {QStringLiteral("hidden, not looked at"), std::nullopt},
        {QStringLiteral("scrolled out of sight"), std::nullopt},
    };
    // Every expected text starts as not cut. One the finder leaves out therefore still takes part
    // in the comparison below, and fails there if it should have been cut.
    std::map<QString, std::optional<Kind>> found;
    for (const auto &[text, kind] : expected)
        found[text] = std::nullopt;
    for (const CutText &cut : findCutTexts(view->contentItem())) {
        // A reported text that is not in the table stops the test, since it could not be compared
        // with anything.
        ASSERT_TRUE(expected.count(cut.text)) << cut.text.toStdString();
        found[cut.text] = cut.kind;
        EXPECT_GT(cut.drawn.width(), 0) << cut.text.toStdString();
    }
    for (const auto &[text, kind] : expected) {
        // Whether there is a cut is compared first; the kinds are read only when both sides have
        // one.
        EXPECT_EQ(found[text].has_value(), kind.has_value()) << text.toStdString();
        if (kind && found[text]) {
            EXPECT_EQ(static_cast<int>(*found[text]), static_cast<int>(*kind)) << text.toStdString();
        }
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

TEST(TextFit, NamesTheKeyOfATranslatedText)
{
    const KeyFinder german(QStringLiteral("de"));
    EXPECT_EQ(german.keyOf(i18n::tr(QStringLiteral("selectModel"), QStringLiteral("de"))), QStringLiteral("selectModel"));
    // A text without a key gives "-", which also fills the key column of the cut list in the
    // screen tests.
    EXPECT_EQ(german.keyOf(QStringLiteral("not a catalogue text")), QStringLiteral("-"));
}

} // namespace
