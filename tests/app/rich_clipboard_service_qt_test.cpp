// The rich clipboard on the application's QClipboard (offscreen platform in tests).

#include "support/await.h"

#include "app/rich_clipboard_service_qt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

// The service puts this in front of the HTML it copies, so expectations after copyHtml carry it.
// HTML that another application placed on the clipboard comes back without it.
const QString kMeta = QStringLiteral("<meta charset='utf-8'>");

class QtRichClipboard : public ::testing::Test {
protected:
    // The clipboard belongs to the application and outlives the fixture. Without clearing it on
    // both sides, a test that starts by expecting no content would see the item of the test
    // before.
    void SetUp() override { QGuiApplication::clipboard()->clear(); }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }

    QtRichClipboardService service;
};

TEST_F(QtRichClipboard, CopyPutsOneItemWithHtmlFirstThenPlainText)
{
    EXPECT_FALSE(test::await(service.hasClipboardContent()));
    EXPECT_EQ(test::await(service.getHtmlText()), std::nullopt);

    const QString html = QStringLiteral("<p>Caf\u00e9 <strong>\u2615</strong></p>");
    test::await(service.copyHtml(html, QStringLiteral("Caf\u00e9 \u2615")));

    const QMimeData *item = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(item, nullptr);
    // The lists are compared with their order, so HTML has to be offered before plain text.
    // Setting the two the other way round would fail here even though both formats are present.
    EXPECT_EQ(item->formats(), (QStringList{"text/html", "text/plain"}));
    EXPECT_EQ(item->data(QStringLiteral("text/html")), (kMeta + html).toUtf8());
    EXPECT_EQ(item->text(), QStringLiteral("Caf\u00e9 \u2615"));

    EXPECT_TRUE(test::await(service.hasClipboardContent()));
    EXPECT_EQ(test::await(service.getHtmlText()), std::optional<QString>(kMeta + html));
    EXPECT_EQ(test::await(service.getHtmlFile()), std::nullopt);

    // A later copy replaces the item; an empty plain text still counts as content.
    test::await(service.copyHtml(QStringLiteral("<p>b</p>"), QString()));
    EXPECT_EQ(test::await(service.getHtmlText()), std::optional<QString>(kMeta + QStringLiteral("<p>b</p>")));
    EXPECT_TRUE(test::await(service.hasClipboardContent()));
}

// The clipboard hands HTML to browsers and other applications.
TEST_F(QtRichClipboard, CopiedHtmlCarriesNothingThatRuns)
{
    test::await(service.copyHtml(
        QStringLiteral("<p onclick=\"x()\">a</p><script>alert(1)</script><a href=\"javascript:alert(1)\">l</a>"),
        QStringLiteral("a l")));
    // The event attribute, the script element together with its text, and the javascript: address
    // are gone, while the link's own text "l" stays.
    EXPECT_EQ(test::await(service.getHtmlText()), std::optional<QString>(kMeta + QStringLiteral("<p>a</p><a>l</a>")));
}

TEST_F(QtRichClipboard, ReadsHtmlOthersCopiedAndOnlyHtml)
{
    // The clipboard takes ownership of the item in setMimeData, so the test must not delete it.
    auto *item = new QMimeData;
    item->setData(QStringLiteral("text/html"), QByteArray("<b>ok</b> \xff bad byte"));
    QGuiApplication::clipboard()->setMimeData(item);
    // The byte 0xff is not valid UTF-8. It is read as one U+FFFD character and the text around it
    // survives, and no meta prefix is added on reading.
    EXPECT_EQ(test::await(service.getHtmlText()), std::optional<QString>(QStringLiteral("<b>ok</b> \ufffd bad byte")));
    // No plain text offered.
    EXPECT_FALSE(test::await(service.hasClipboardContent()));

    QGuiApplication::clipboard()->setText(QStringLiteral("<b>looks like html</b>"));
    EXPECT_TRUE(test::await(service.hasClipboardContent()));
    // What counts is the format on offer, not the look of the text: markup copied as text/plain is
    // not reported as HTML.
    EXPECT_EQ(test::await(service.getHtmlText()), std::nullopt);
}

// Plain text replaces a rich item whole: no HTML of the earlier copy stays behind.
TEST_F(QtRichClipboard, PlainTextCopyReplacesTheRichItem)
{
    test::await(service.copyHtml(QStringLiteral("<p>old</p>"), QStringLiteral("old")));
    test::await(service.copyPlainText(QStringLiteral("<b>new</b> text")));
    const QMimeData *item = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->formats(), QStringList{"text/plain"});
    EXPECT_EQ(item->text(), QStringLiteral("<b>new</b> text"));
    EXPECT_EQ(test::await(service.getHtmlText()), std::nullopt);
}

} // namespace

// A secret goes on as plain text with the hint that keeps it out of clipboard managers'
// history; a later ordinary copy carries no hint.
TEST_F(QtRichClipboard, SecretTextCarriesThePasswordManagerHint)
{
    // Relies on the cleared clipboard of SetUp: with no text offered the result is nullopt.
    EXPECT_EQ(test::await(service.getPlainText()), std::nullopt);
    const QString phrase = QStringLiteral("abandon ability able");
    test::await(service.copySecretText(phrase));

    const QMimeData *item = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), phrase);
    // The hint travels as a format of its own beside the text, so the phrase can still be pasted
    // unchanged.
    EXPECT_EQ(item->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    EXPECT_FALSE(item->hasHtml());
    EXPECT_EQ(test::await(service.getPlainText()), std::optional<QString>(phrase));

    test::await(service.copyPlainText(QStringLiteral("plain")));
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
    EXPECT_EQ(test::await(service.getPlainText()), std::optional<QString>(QStringLiteral("plain")));
}
