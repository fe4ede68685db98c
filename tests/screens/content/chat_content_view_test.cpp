// ChatContentView in a window: rows for each kind of block, light and dark, user and
// assistant, the streaming tail updated without touching finished rows, links and images.
// PNGs go to screens_png in the build tree.

#include "screens/content/content_samples.h"

#include "support/await.h"
#include "support/loopback_http_server.h"
#include "screens/content/test_images.h"
#include "support/quick_items.h"
#include "support/test_environment.h"

#include "screens/bubble/message_display_context.h"
#include "screens/content/chat_image_provider.h"
#include "screens/content/streaming_content.h"
#include "theme/app_fonts.h"
#include "theme/theme_controller.h"
#include "widgets/ui_module.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// The QML modules are linked in as static plugins. These imports make the linker keep them and
// register them, so that "import Zolvi.Ui" and "import Zolvi.Screens" in the host's QML can be
// resolved.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace zolvi::content;

// Each test gets a fresh engine and window, then calls load() to build a host around one
// ChatContentView and settle() before it reads positions or sizes. The host is held by a raw
// pointer that the fixture owns: a test that loads more than once deletes it and sets it to null
// between rounds, otherwise the earlier host would leak and stay in the window.
class ChatContentViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::AppFonts::applyApplicationFont();
        engine = std::make_unique<QQmlEngine>();
        ui::addUiImportPath(*engine);
        // Each warning from the QML engine is collected and makes the test fail in TearDown, so a
        // broken binding is noticed even when the checked values happen to be right.
        QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [this](const QList<QQmlError> &list) {
            for (const QQmlError &error : list)
                warnings << error.toString();
        });
        // With animations off, a changed theme or layout takes its final values at once, and
        // colours can be read straight after loading.
        ui::ThemeController::of(engine.get())->setAnimationsEnabled(false);
        window = std::make_unique<QQuickWindow>();
        window->resize(640, 480);
        window->show();
    }
    void TearDown() override
    {
        // Checked before anything is destroyed, so that warnings caused by the teardown itself are
        // not counted.
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        // The host goes first, while the window it is shown in and the engine behind its bindings
        // still exist. It needs its own delete because setParentItem sets only the visual parent,
        // not the owner. Deleting null does nothing, which covers tests that have already removed
        // their host.
        delete host;
        window.reset();
        engine.reset();
        // Objects queued with deleteLater would otherwise live on into the next test, as no event
        // loop runs between them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A bubble-like host: the view on the bubble's background with 12 of padding.
    void load(const QString &content, const QString &format, const QString &role, bool dark, int width = 640)
    {
        // The theme is chosen before the host exists, so its colour bindings start out with the
        // right theme.
        ui::ThemeController::of(engine.get())->setThemeId(dark ? QStringLiteral("dark-graphite") : QStringLiteral("light-blue"));
        QQmlComponent component(engine.get());
        // The host adds 24 to the view's height and takes 24 off its width, 12 on each side: a
        // width of 640 leaves 616 for the content. The mirrored property switches LayoutMirroring
        // for the host and all items below it, which the right-to-left test uses.
        component.setData(QByteArrayLiteral(
                              "import QtQuick\nimport Zolvi.Ui\nimport Zolvi.Screens\n"
                              "Rectangle {\n"
                              "  property alias view: content\n"
                              "  property string role: 'assistant'\n"
                              "  property bool mirrored: false\n"
                              "  LayoutMirroring.enabled: mirrored\n"
                              "  LayoutMirroring.childrenInherit: true\n"
                              "  color: role === 'user' ? Theme.colors.userBubbleBackground : Theme.colors.assistantBubbleBackground\n"
                              "  height: content.height + 24\n"
                              "  ChatContentView { id: content; objectName: 'view'; role: parent.role; x: 12; y: 12; width: parent.width - 24; height: implicitHeight }\n"
                              "}\n"),
                          QUrl(QStringLiteral("qrc:/test/ContentHost.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // Role and width are given at creation, so the bindings are first evaluated with them and
        // not with the default role and no width.
        QVariantMap initial{{QStringLiteral("role"), role}, {QStringLiteral("width"), width}};
        QObject *object = component.createWithInitialProperties(initial);
        ASSERT_TRUE(object) << component.errorString().toStdString();
        host = qobject_cast<QQuickItem *>(object);
        ASSERT_TRUE(host);
        // This makes the host visible in the window; ownership stays with the fixture.
        host->setParentItem(window->contentItem());
        // The format goes in ahead of the content, so the text is never present under the wrong
        // format.
        view()->setProperty("contentFormat", format);
        view()->setProperty("content", content);
        // Only a first size, since the rows may not have been laid out yet; settle() keeps the
        // window in step with the host from here on.
        window->resize(width, int(host->height()));
    }

    // Needs a loaded host. The pointer is only good until that host is deleted, so it is looked up
    // on each use.
    QQuickItem *view() const { return host->property("view").value<QQuickItem *>(); }
    QList<QQuickItem *> rows() const { return findItems(host, QStringLiteral("contentRow")); }

    // Lets the scene lay itself out (positioners settle when the window polishes).
    void settle()
    {
        // No height equals -1, so at least two passes are needed before the layout can count as
        // settled.
        double last = -1;
        // A timeout here ends only settle() itself; the calling test is marked as failed but
        // carries on.
        ASSERT_TRUE(runUntil([&] {
            QCoreApplication::processEvents();
            const double height = host->height();
            const bool same = height == last;
            last = height;
            // Rounding up keeps a fractional last row inside the window, and the minimum of 1
            // avoids an empty window. The update request after it makes the window polish, which
            // is when positioners place their children.
            window->resize(int(host->width()), std::max(1, int(std::ceil(height))));
            window->requestUpdate();
            // Done when two passes in a row see the same height. A height of 24 is the padding
            // alone, meaning no rows yet, so calling this with empty content runs into the
            // timeout.
            return same && height > 24;
        }, std::chrono::seconds(20)));
    }

    void savePng(const QString &name)
    {
        // Without this the grab could catch a window that is still too small, or rows that have
        // not been placed.
        settle();
        QDir().mkpath(QStringLiteral(ZOLVI_SCREENS_PNG_OUT));
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QStringLiteral(ZOLVI_SCREENS_PNG_OUT "/") + name));
    }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *host = nullptr;
    QStringList warnings;
};

// The same sample is drawn three times, and the row, code block and table counts must hold for
// each theme and role. The counts depend on richMarkdownSample, so a block added there may need a
// new number here.
TEST_F(ChatContentViewTest, RendersEveryKindOfBlockInBothThemesAndRoles)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    // The size matters: the wait below recognises the loaded image by its height of 80.
    server.route("GET", "/square.png", ScriptedResponse::text(200, pngBytes(QColor(220, 40, 40), {120, 80}), "image/png"));
    const QString markdown = richMarkdownSample(server.url("/square.png").toString());

    struct Case {
        const char *name;
        const char *role;
        bool dark;
    };
    for (const Case &c : {Case{"content_assistant_light.png", "assistant", false}, Case{"content_assistant_dark.png", "assistant", true},
                          Case{"content_user_light.png", "user", false}}) {
        SCOPED_TRACE(c.name);
        load(markdown, QStringLiteral("markdown"), QString::fromLatin1(c.role), c.dark);
        // The image arrives over HTTP some time after load() returns. Waiting for its natural
        // height keeps the later layout and the PNG from depending on timing. At 120 wide it fits
        // the view's 616, so it is not scaled down.
        ASSERT_TRUE(runUntil([&] {
            const auto images = findItems(host, QStringLiteral("contentImage"));
            return !images.isEmpty() && images.first()->height() == 80;
        }, std::chrono::seconds(20)));
        const QList<QQuickItem *> all = rows();
        EXPECT_GT(all.size(), 20);
        // The sample has three fenced blocks, in Python, C++ and Bash.
        EXPECT_EQ(findItems(host, QStringLiteral("codeBlock")).size(), 3);
        EXPECT_EQ(findItems(host, QStringLiteral("contentTable")).size(), 1);
        EXPECT_EQ(findItems(host, QStringLiteral("taskBox")).size(), all.size()); // one per row, shown on task rows
        savePng(QString::fromLatin1(c.name));
        // The next round's load() overwrites the pointer, so the old host is removed first. Null
        // also keeps TearDown from deleting it twice.
        delete host;
        host = nullptr;
    }
}

TEST_F(ChatContentViewTest, StoredHtmlInBothThemes)
{
    // The HTML mixes what stored messages can hold: runs of spaces, checkbox items, a list
    // starting at 3, bullets nested three deep, and an image with a file address.
    const QString html = QStringLiteral(
        "<h2>Notes</h2><p>Plain text with   three spaces and <b>bold</b> and <code>code</code>.</p>"
        "<ul><li><input type=\"checkbox\" checked> <b>done</b> item</li><li><input type=\"checkbox\"> open item</li></ul>"
        "<ol start=\"3\"><li>three<ol><li>nested one</li></ol></li><li>four</li></ol>"
        "<ul><li>dot<ul><li>ring<ul><li>triangle</li></ul></li></ul></li></ul>"
        "<blockquote>quoted</blockquote><pre>pre  formatted\n  text</pre>"
        "<table><tr><th>h1</th><th>h2</th></tr><tr><td>a</td><td>b</td></tr></table>"
        "<p><img src=\"file:///etc/passwd\" alt=\"refused image\"></p><hr><p>end</p>");
    for (bool dark : {false, true}) {
        load(html, QStringLiteral("html"), QStringLiteral("user"), dark);
        settle();
        // The only image in the HTML points at a local file, so no image item may be created for
        // it.
        EXPECT_EQ(findItems(host, QStringLiteral("contentImage")).size(), 0);
        // The pre element shares the code block item with fenced markdown; the inline code element
        // does not count as one.
        EXPECT_EQ(findItems(host, QStringLiteral("codeBlock")).size(), 1);
        savePng(dark ? QStringLiteral("content_html_user_dark.png") : QStringLiteral("content_html_user_light.png"));
        delete host;
        host = nullptr;
    }
}

TEST_F(ChatContentViewTest, AlertQuoteBarsTakeTheAlertColour)
{
    load(QStringLiteral("> [!TIP]\n> Useful\n\n> plain quote\n"), QStringLiteral("markdown"), QStringLiteral("assistant"), false);
    settle();
    const QList<QQuickItem *> bars = findItems(host, QStringLiteral("quoteBar"));
    // Each row inside a quote has its own bar. The count is asserted because the three bars are
    // indexed directly below.
    ASSERT_EQ(bars.size(), 3); // the alert's title and text, then the plain quote
    EXPECT_EQ(bars[0]->property("color").value<QColor>(), QColor::fromRgba(0xFF1A7F37));
    EXPECT_EQ(bars[1]->property("color").value<QColor>(), QColor::fromRgba(0xFF1A7F37));
    // The plain quote must not inherit the alert's colour, and the alpha check that follows makes
    // sure it still has a visible bar instead of a transparent one.
    EXPECT_NE(bars[2]->property("color").value<QColor>(), QColor::fromRgba(0xFF1A7F37));
    EXPECT_GT(bars[2]->property("color").value<QColor>().alpha(), 0);
}

// An Arabic answer keeps its list markers, indents and quote bars on its right, in a window of
// either direction; its code block still reads left to right, language left and Copy right.
TEST_F(ChatContentViewTest, RightToLeftAnswerMirrorsMarkersIndentsAndQuotes)
{
    // The escapes spell Arabic text: a paragraph, a bullet with a nested one, a numbered item and
    // a quote, followed by Python code in Latin letters.
    const QString markdown = QStringLiteral(
        "\u0645\u0642\u062f\u0645\u0629 \u0642\u0635\u064a\u0631\u0629.\n\n"
        "- \u0627\u0644\u0628\u0646\u062f \u0627\u0644\u0623\u0648\u0644\n"
        "  - \u0628\u0646\u062f \u0645\u062a\u062f\u0627\u062e\u0644\n"
        "1. \u062e\u0637\u0648\u0629 \u0623\u0648\u0644\u0649\n\n"
        "> \u0627\u0642\u062a\u0628\u0627\u0633 \u0628\u0627\u0644\u0639\u0631\u0628\u064a\u0629\n\n"
        "```python\nprint('hello')\n```\n");
    // The answer's own script has to decide the side. If the window's direction were simply
    // applied on top, one of the two rounds would end up with its markers on the left.
    for (const bool mirroredWindow : {false, true}) {
        SCOPED_TRACE(mirroredWindow ? "right-to-left window" : "left-to-right window");
        load(markdown, QStringLiteral("markdown"), QStringLiteral("assistant"), false);
        host->setProperty("mirrored", mirroredWindow);
        settle();
        // Positions are compared in scene coordinates, where x grows to the right even when an
        // item is mirrored. With a width of 640 the view starts at 12, so its right edge is at 628
        // and its middle at 320.
        const double right = view()->mapToScene(QPointF(view()->width(), 0)).x();
        const double middle = view()->mapToScene(QPointF(view()->width() / 2, 0)).x();
        const QList<QQuickItem *> markers = findItems(host, QStringLiteral("listMarker"));
        ASSERT_GE(markers.size(), 3);
        for (QQuickItem *marker : markers) {
            // Marker items can exist without being shown, so only visible ones are held to a side.
            if (marker->isVisible())
                EXPECT_GT(marker->mapToScene(QPointF(0, 0)).x(), middle);
        }
        const QList<QQuickItem *> bars = findItems(host, QStringLiteral("quoteBar"));
        ASSERT_EQ(bars.size(), 1);
        // The bar's right edge must meet the view's right edge; half a pixel is allowed for
        // rounding.
        EXPECT_NEAR(bars.first()->mapToScene(QPointF(bars.first()->width(), 0)).x(), right, 0.5);
        QQuickItem *code = findItem(host, QStringLiteral("codeBlock"));
        ASSERT_NE(code, nullptr);
        QQuickItem *copy = findItem(code, QStringLiteral("copyCodeButton"));
        ASSERT_NE(copy, nullptr);
        // In a mirrored code header the Copy button would move to the left half, so its place
        // right of the middle shows that the block kept its own direction.
        EXPECT_GT(copy->mapToScene(QPointF(0, 0)).x(), code->mapToScene(QPointF(code->width() / 2, 0)).x());
        savePng(mirroredWindow ? QStringLiteral("content_rtl_answer_rtl_window.png")
                               : QStringLiteral("content_rtl_answer.png"));
        delete host;
        host = nullptr;
    }
}

TEST_F(ChatContentViewTest, StreamingKeepsTheRowsOfFinishedBlocks)
{
    QString text;
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("Paragraph %1 of the answer, long enough to wrap once or twice in the bubble.\n\n").arg(i);
    load(QString(), QStringLiteral("markdown"), QStringLiteral("assistant"), false);
    view()->setProperty("streaming", true);
    QList<QQuickItem *> firstRows;
    // Steps of 40 characters cut through words and paragraphs, so the last block is usually
    // unfinished. Each step sets the whole text so far, not only the new part, so the view itself
    // has to find out what has not changed.
    for (qsizetype end = 40; end < text.size(); end += 40) {
        view()->setProperty("content", text.left(end));
        QCoreApplication::processEvents();
        const QList<QQuickItem *> now = rows();
        // The first two rows are remembered once, when at least four exist. By then the streaming
        // tail has moved past them, and they belong to finished paragraphs.
        if (firstRows.isEmpty() && now.size() >= 4)
            firstRows = now.mid(0, 2);
    }
    ASSERT_EQ(firstRows.size(), 2);
    view()->setProperty("content", text);
    view()->setProperty("streaming", false);
    settle();
    const QList<QQuickItem *> final = rows();
    // Each paragraph makes one row, so twelve are expected. The comparisons after this are between
    // item pointers: equal pointers mean the delegates were kept, not just rebuilt with the same
    // text.
    ASSERT_EQ(final.size(), 12);
    // The delegates of the first paragraphs were made once and kept.
    EXPECT_EQ(final[0], firstRows[0]);
    EXPECT_EQ(final[1], firstRows[1]);
    // Rows are stacked without overlap.
    for (qsizetype i = 1; i < final.size(); ++i)
        EXPECT_GE(final[i]->y(), final[i - 1]->y() + final[i - 1]->height() - 0.5);
}

// The chat screen hands a streaming answer over through a StreamingContent and, when it ends,
// sets the content and clears the source in whichever order its bindings run.
TEST_F(ChatContentViewTest, AStreamingSourceHandsOverToTheContentWithoutRebuilding)
{
    QString text;
    for (int i = 0; i < 6; ++i)
        text += QStringLiteral("Paragraph %1 of the answer, long enough to wrap once or twice in the bubble.\n\n").arg(i);
    // Both orders are tried because the result may not depend on which binding happens to run
    // first.
    for (const bool sourceClearedFirst : {true, false}) {
        SCOPED_TRACE(sourceClearedFirst ? "source cleared first" : "content set first");
        load(QString(), QStringLiteral("markdown"), QStringLiteral("assistant"), false);
        // The view is handed a pointer to this local object, so the source has to be cleared
        // before the round ends. Both orders below do that.
        StreamingContent source;
        view()->setProperty("streaming", true);
        view()->setProperty("contentSource", QVariant::fromValue(&source));
        QCoreApplication::processEvents();
        // The view's own content is not drawn while a source is set.
        view()->setProperty("content", QStringLiteral("Not this"));
        for (qsizetype end = 40; end < text.size(); end += 40) {
            source.set(text.left(end), true);
            QCoreApplication::processEvents();
        }
        source.set(text, true);
        QCoreApplication::processEvents();
        const QList<QQuickItem *> streamed = rows();
        ASSERT_EQ(streamed.size(), 6);
        // The text must come from the source: "Not this" was set as the view's own content before
        // the streaming began.
        EXPECT_TRUE(findItems(host, QStringLiteral("contentText")).first()->property("text").toString().contains(QStringLiteral("Paragraph 0")));

        QList<int> counts;
        // The number of rows is noted at each height change, which would reveal a moment in which
        // the rows vanished and came back. The view is the connection's context, so it ends with
        // the host, while counts is still alive.
        QObject::connect(view(), &QQuickItem::implicitHeightChanged, view(), [&] { counts.append(int(rows().size())); });
        // The content passes through empty, and when the source is cleared first the view briefly
        // has nothing to draw at all. No events are processed until settle(), so the view has to
        // wait for the final state before it touches its rows.
        view()->setProperty("content", QString());
        if (sourceClearedFirst)
            view()->setProperty("contentSource", QVariant::fromValue<StreamingContent *>(nullptr));
        view()->setProperty("content", text);
        if (!sourceClearedFirst)
            view()->setProperty("contentSource", QVariant::fromValue<StreamingContent *>(nullptr));
        view()->setProperty("streaming", false);
        settle();
        // Nothing in between (the empty content) was drawn, and no row was made again.
        for (int count : counts)
            EXPECT_EQ(count, 6);
        // Compares the item pointers in order, so the same six delegates must still be there.
        EXPECT_EQ(rows(), streamed);
        delete host;
        host = nullptr;
    }
}

TEST_F(ChatContentViewTest, LinksAreReportedAndOnlySafeOnesOpened)
{
    auto launcher = std::make_shared<RecordingLauncher>();
    // The launcher is registered for this engine, which is the one the view looks up. The test
    // keeps its own shared pointer in order to read what was opened afterwards.
    MessageDisplayContext::of(engine.get())->setUrlLauncher(launcher);
    load(QStringLiteral("[web](https://example.com/a) and [file](file:///etc/passwd)"), QStringLiteral("markdown"),
         QStringLiteral("assistant"), false);
    settle();
    QQuickItem *text = findItem(host, QStringLiteral("contentText"));
    ASSERT_TRUE(text);
    // The view is known here only as a QQuickItem, so its signal is found by signature at run time
    // and passed to the spy as a meta method.
    const int index = view()->metaObject()->indexOfSignal("linkActivated(QString)");
    ASSERT_GE(index, 0);
    QSignalSpy spy(view(), view()->metaObject()->method(index));
    // Activating each link as the text item reports it.
    for (const char *url : {"https://example.com/a", "file:///etc/passwd"})
        QMetaObject::invokeMethod(text, "linkActivated", Q_ARG(QString, QString::fromLatin1(url)));
    // Both links are reported through the signal, whether or not they may be opened.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toString(), QStringLiteral("https://example.com/a"));
    EXPECT_EQ(spy[1][0].toString(), QStringLiteral("file:///etc/passwd"));
    // Only the https link reaches the launcher. The file link is dropped on the way, though it was
    // reported like the other one.
    ASSERT_EQ(launcher->opened.size(), 1);
    EXPECT_EQ(launcher->opened[0], QUrl(QStringLiteral("https://example.com/a")));
}

TEST_F(ChatContentViewTest, CopyButtonPutsTheCodeOnTheClipboard)
{
    // A known text goes in first, so a click that does nothing cannot pass on what was left in the
    // clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The angle brackets matter: for display they have to be escaped, so copying the displayed
    // markup would give &lt;done&gt;. The code also ends without a line break, although the fence
    // puts one after it.
    const QString code = QStringLiteral("int main() {\n    return 0; // <done>\n}");
    load(QStringLiteral("Text\n\n```cpp\n") + code + QStringLiteral("\n```\n"), QStringLiteral("markdown"),
         QStringLiteral("assistant"), false);
    settle();
    QQuickItem *button = findItem(host, QStringLiteral("copyCodeButton"));
    ASSERT_TRUE(button);
    // Scene coordinates match window coordinates here, so the centre can be clicked directly. The
    // position is final only after settle().
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    // The source as written: no markup, no colour spans, no entities.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
}

TEST_F(ChatContentViewTest, ImagesLoadOnlyOverHttpWithinTheSizeLimit)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    const QByteArray small = pngBytes(Qt::blue, {40, 30});
    server.route("GET", "/small.png", ScriptedResponse::text(200, small, "image/png"));
    // The zero bytes after the image push the size well over the limit of 4000, however well a
    // plain green picture compresses.
    server.route("GET", "/big.png", ScriptedResponse::text(200, pngBytes(Qt::green, {400, 400}) + QByteArray(20000, '\0'), "image/png"));
    server.route("GET", "/unsized.png", [&](const RecordedRequest &) {
        ScriptedResponse response = ScriptedResponse::text(200, QByteArray(5000, 'x'), "image/png");
        // 5000 bytes against a limit of 4000, with no length announced, so the limit can only be
        // noticed while reading. The bytes are no valid PNG, but the size error has to come before
        // any decoding.
        response.transfer = Transfer::Chunked; // no Content-Length: the limit holds on the bytes read
        return response;
    });
    server.route("GET", "/missing.png", ScriptedResponse::text(404, "no"));
    // The transport's redirect rules hold for images as for every request.
    server.route("GET", "/moved.png", ScriptedResponse::text(302, "").withHeader("Location", "/small.png"));

    ChatImageLimits limits;
    limits.maxBytes = 4000;
    ChatImageProvider provider(limits);
    struct Case {
        QString url;
        bool loads;
        const char *error;
    };
    const QList<Case> cases = {
        {server.url("/small.png").toString(), true, ""},
        {server.url("/big.png").toString(), false, "Image too large"},
        {server.url("/unsized.png").toString(), false, "Image too large"},
        {server.url("/missing.png").toString(), false, "Image request failed with status 404"},
        {server.url("/moved.png").toString(), true, ""},
        {QStringLiteral("file:///etc/hostname"), false, "Images load only from http and https addresses"},
        {QStringLiteral("data:image/png;base64,") + QString::fromLatin1(small.toBase64()), false,
         "Images load only from http and https addresses"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.left(60).toStdString());
        // Taken anew for each case, since the earlier ones have already added requests.
        const int requestsBefore = server.requestCount();
        // The image address travels as the id of an image provider, so it is percent-encoded and
        // the provider has to decode it. The empty QSize asks for the natural size. The caller
        // owns the response.
        std::unique_ptr<QQuickImageResponse> response(
            provider.requestImageResponse(QString::fromLatin1(QUrl::toPercentEncoding(c.url)), QSize()));
        bool finished = false;
        QObject::connect(response.get(), &QQuickImageResponse::finished, [&] { finished = true; });
        ASSERT_TRUE(runUntil([&] { return finished; }, std::chrono::seconds(20)));
        // An unchecked cast: it relies on the provider answering with a ChatImageResponse for
        // refused addresses as well.
        auto *chat = static_cast<ChatImageResponse *>(response.get());
        EXPECT_EQ(!chat->image().isNull(), c.loads);
        if (c.loads) {
            // Both cases that load end at the same 40 by 30 picture, one directly and one after
            // the redirect.
            EXPECT_EQ(chat->image().size(), QSize(40, 30));
            EXPECT_TRUE(chat->errorString().isEmpty());
        } else {
            EXPECT_FALSE(chat->errorString().isEmpty());
        }
        // An empty text in the table means that no particular message is expected.
        if (*c.error) {
            EXPECT_EQ(chat->errorString(), QString::fromLatin1(c.error));
        }
        // The prefix covers http and https. The file and data addresses must be turned down before
        // the server sees a request, even though the data address holds a valid small image.
        if (!c.url.startsWith(QLatin1String("http"))) {
            EXPECT_EQ(server.requestCount(), requestsBefore); // refused without asking anyone
        }
    }
}

TEST_F(ChatContentViewTest, OneSelectionAtATime)
{
    load(QStringLiteral("first paragraph\n\nsecond paragraph"), QStringLiteral("markdown"), QStringLiteral("assistant"), false);
    settle();
    const QList<QQuickItem *> texts = findItems(host, QStringLiteral("contentText"));
    ASSERT_EQ(texts.size(), 2);
    EXPECT_FALSE(view()->property("hasSelection").toBool());
    // The end position is exclusive: 0 to 5 covers the five letters of "first", and 0 to 6 below
    // covers "second".
    QMetaObject::invokeMethod(texts[0], "select", Q_ARG(int, 0), Q_ARG(int, 5));
    EXPECT_EQ(view()->property("selectedText").toString(), QStringLiteral("first"));
    EXPECT_TRUE(view()->property("hasSelection").toBool());
    // Selecting in another block clears the first selection.
    QMetaObject::invokeMethod(texts[1], "select", Q_ARG(int, 0), Q_ARG(int, 6));
    EXPECT_EQ(view()->property("selectedText").toString(), QStringLiteral("second"));
    EXPECT_TRUE(texts[0]->property("selectedText").toString().isEmpty());
    // Clearing the block that holds the selection must also clear the view's own state, not just
    // the text item's.
    QMetaObject::invokeMethod(texts[1], "deselect");
    EXPECT_FALSE(view()->property("hasSelection").toBool());
}

} // namespace
