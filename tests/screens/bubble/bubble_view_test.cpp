// The message bubble as drawn: placement per role, what a streaming answer shows, the usage
// line, the reasoning panel, the action icons and the content taps. Offscreen; PNGs of every
// role in a light and a dark theme go to screens_png in the build tree.

#include "support/await.h"
#include "support/quick_items.h"
#include "support/test_environment.h"
#include "support/test_files.h"
#include "screens/bubble/scene_view.h"

#include "providers/settings_providers.h"
#include "screens/bubble/message_display_context.h"
#include "theme/app_fonts.h"
#include "theme/theme_controller.h"
#include "widgets/ui_module.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Loads small QML scenes into a real QQuickView and checks the bubble's items by object name,
// geometry and signals. A test passes its bubbles to show(), which builds the view, then looks
// items up with item() and bubble() and compares them in scene coordinates. Layout and input may
// need the event loop, so such results are awaited with runUntil. QML warnings gather over the
// whole test and fail it in TearDown. The two imports link the statically built QML modules that
// the scenes import.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;

// Holds one view at a time. The credits switch is set through a free function and outlives the
// view, so TearDown has to put it back.
class BubbleView : public ::testing::Test {
protected:
    // The font must be in place before a scene is laid out, because the tests measure widths,
    // heights and line counts of text.
    void SetUp() override { ui::AppFonts::applyApplicationFont(); }
    void TearDown() override
    {
        // One test switches credits off; left that way, the figures expected by later tests in the
        // same process would be missing.
        setCreditsDisplayDisabled(false);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        // Members are destroyed in reverse order, so without this reset the warnings list given to
        // makeSceneView would go before the view.
        view.reset();
        // No event loop runs between tests, so objects released with deleteLater are deleted here
        // instead of lingering into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Shows `body` (QML items) in a column 600 wide.
    void show(const QString &body, const QString &themeId = QStringLiteral("light-blue"), int width = 600,
              int height = 700)
    {
        // The scene goes through a file on disk because the view loads it by URL, which also gives
        // QML errors a file and line.
        const QString path = testHome() + QStringLiteral("/Scene.qml");
        // The column keeps 8 pixels free on both sides: a root 600 wide leaves 584 for a bubble
        // with width: parent.width, and four fifths of that are 467.2.
        writeBytes(path, (QStringLiteral("import QtQuick\nimport Zolvi.Ui\nimport Zolvi.Screens\n"
                                         "Rectangle {\n color: Theme.colors.scaffoldBackground\n"
                                         " Column {\n  id: column\n  objectName: \"column\"\n  x: 8\n  y: 8\n"
                                         "  width: parent.width - 16\n")
                          + body + QStringLiteral("\n }\n}\n"))
                             .toUtf8());
        // A second call in the same test replaces the view, so item pointers taken from the
        // earlier scene are dead afterwards.
        view = makeSceneView(warnings, themeId);
        // Belongs to the engine of the view just made, so it has to be fetched again after each
        // replacement.
        display = MessageDisplayContext::of(view->engine());
        ASSERT_NE(display, nullptr);
        view->resize(width, height);
        view->setSource(QUrl::fromLocalFile(path));
        // An ASSERT here leaves only show(), not the test. Callers therefore wrap the call in
        // ASSERT_NO_FATAL_FAILURE, or they would go on with a scene that did not load.
        ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Names such as bubbleBox occur once per bubble, so pass the bubble as `from` when a scene has
    // several; without it the search covers the whole window. The result can be null.
    QQuickItem *item(const char *name, QQuickItem *from = nullptr) const
    {
        return findItem(from ? from : view->contentItem(), QLatin1String(name));
    }
    QQuickItem *bubble(const char *name) const { return item(name); }
    // Shown on screen: visible itself and with a size.
    static bool shown(QQuickItem *i) { return i && i->isVisible() && i->width() > 0 && i->height() > 0; }
    // Scene coordinates make items with different parents comparable and also serve as click
    // positions in the window. The item must not be null.
    QRectF sceneRect(QQuickItem *i) const { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); }

    // A failed grab ends only this helper. The test is marked as failed but continues with its
    // next check.
    void savePng(const QString &name)
    {
        QDir().mkpath(QStringLiteral(ZOLVI_SCREENS_PNG_OUT));
        const QImage image = view->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QStringLiteral(ZOLVI_SCREENS_PNG_OUT "/") + name));
    }

    std::unique_ptr<QQuickView> view;
    // Not owned here; valid only as long as the current view's engine.
    MessageDisplayContext *display = nullptr;
    // Not cleared by show(), so warnings of every scene in a test count.
    QStringList warnings;
};

// The long bubble gets a full set of usage inputs on purpose: the line must stay hidden because of
// the role, not for lack of data.
TEST_F(BubbleView, UserBubbleSitsRightWithinFourFifthsAndNeverShowsUsage)
{
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral(R"(
        ChatMessageBubble { objectName: "long"; width: parent.width; role: "user"
            content: "A long question that wraps over several lines because it is much wider than the bubble may grow in this column, by design."
            modelName: "anthropic/claude-sonnet-4"; showUsage: true; promptTokens: 10; completionTokens: 20
            costCredits: 3; conversationCostCredits: 9; canMore: true; canCopy: true }
        ChatMessageBubble { objectName: "short"; width: parent.width; role: "user"; content: "Hi" }
    )")));
    QQuickItem *longBubble = bubble("long");
    QQuickItem *box = item("bubbleBox", longBubble);
    const QRectF r = sceneRect(box);
    // Half a pixel of tolerance absorbs fractional layout positions, here and in the other
    // geometry checks.
    EXPECT_LE(r.width(), longBubble->width() * 0.8 + 0.5);
    EXPECT_NEAR(r.right(), sceneRect(longBubble).right(), 0.5);
    EXPECT_FALSE(shown(item("usageLine", longBubble)));
    // The more icon sits left of the bubble; no row of icons under a user message.
    QQuickItem *more = item("userMoreButton", longBubble);
    // Stops the test if the icon is missing, since sceneRect would dereference a null pointer.
    ASSERT_TRUE(shown(more));
    EXPECT_LT(sceneRect(more).right(), r.left());
    EXPECT_FALSE(shown(item("actionIcons", longBubble)));

    QQuickItem *shortBubble = bubble("short");
    // The box shrinks to its text: "Hi" must stay far below the four-fifths limit, which is over
    // 460 in this window.
    EXPECT_LT(item("bubbleBox", shortBubble)->width(), 100);
    EXPECT_FALSE(shown(item("userMoreButton", shortBubble)));
}

// Content the key cannot open shows a short notice in its bubble, never a blank one, and the
// bubble is as wide as the notice needs.
TEST_F(BubbleView, UnreadableContentShowsANoticeInsteadOfABlankBubble)
{
    // Covers both sides of the conversation, a column too narrow for the notice on one line, and a
    // readable bubble as the counterexample.
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral(R"(
        ChatMessageBubble { objectName: "user"; width: parent.width; role: "user"; content: ""; unreadable: true }
        ChatMessageBubble { objectName: "answer"; width: parent.width; role: "assistant"; content: ""
            unreadable: true; modelName: "openai/gpt-test"; showUsage: true }
        ChatMessageBubble { objectName: "narrow"; width: 120; role: "assistant"; content: ""; unreadable: true }
        ChatMessageBubble { objectName: "readable"; width: parent.width; role: "assistant"; content: "Plain" }
    )")));
    for (const char *name : {"user", "answer", "narrow"}) {
        SCOPED_TRACE(name);
        QQuickItem *b = bubble(name);
        QQuickItem *notice = item("unreadableNotice", b);
        ASSERT_TRUE(shown(notice));
        EXPECT_EQ(notice->property("text").toString(), QStringLiteral("This message can't be read on this device"));
        // The notice must end inside its box, which matters most in the narrow bubble, where it
        // has to wrap.
        EXPECT_LE(sceneRect(notice).right(), sceneRect(item("bubbleBox", b)).right() + 0.5);
        EXPECT_GT(item("bubbleBox", b)->height(), 30);
    }
    // Wide enough for the notice on one line, no wider than it needs.
    EXPECT_EQ(item("unreadableNotice", bubble("answer"))->property("lineCount").toInt(), 1);
    EXPECT_EQ(item("unreadableNotice", bubble("user"))->property("lineCount").toInt(), 1);
    // Staying below the 0.8 limit shows that the notice's own width sets the box, not the maximum.
    EXPECT_LT(item("bubbleBox", bubble("answer"))->width(), bubble("answer")->width() * 0.8);
    // At 120 wide the notice wraps, so it must be taller than the one-line notice.
    EXPECT_GT(item("unreadableNotice", bubble("narrow"))->height(), item("unreadableNotice", bubble("answer"))->height());
    // Expects null rather than a hidden item: the notice is not created at all for readable
    // content.
    EXPECT_EQ(item("unreadableNotice", bubble("readable")), nullptr);
    savePng(QStringLiteral("bubble_unreadable.png"));
}

TEST_F(BubbleView, UsageLineFollowsInputsAndSettings)
{
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral(R"(
        ChatMessageBubble { objectName: "full"; width: parent.width; role: "assistant"; content: "Answer"
            modelName: "anthropic/claude-sonnet-4"; showUsage: true; promptTokens: 1000
            inputPricePerMillion: 3; conversationCostCredits: 12.34; canCopy: true }
        ChatMessageBubble { objectName: "modelOnly"; width: parent.width; role: "assistant"; content: "Answer"
            modelName: "vendor/unknown-model"; promptTokens: 1000; canCopy: true }
        ChatMessageBubble { objectName: "dashes"; width: parent.width; role: "assistant"; content: "Answer"
            showUsage: true; promptTokens: 1000; canCopy: true }
    )")));
    QQuickItem *full = bubble("full");
    // 1000 tokens at 3 dollars per million are 0.003 dollars = 3 credits; the conversation's 12.34
    // rounds to 12.
    EXPECT_EQ(item("usageFigures", full)->property("text").toString(), QStringLiteral("3 / 12"));
    // A model with a known display name shows that name; the unknown one further down falls back
    // to the part after the slash.
    EXPECT_EQ(item("usageModel", full)->property("text").toString(), QStringLiteral("Claude Sonnet 4"));
    // Figures at the right edge of the bubble's content, the model left of them.
    EXPECT_LT(sceneRect(item("usageModel", full)).right(), sceneRect(item("usageFigures", full)).left());
    // The 12 is the gap between the box's edge and its content.
    EXPECT_NEAR(sceneRect(item("usageFigures", full)).right(), sceneRect(item("bubbleBox", full)).right() - 12, 1);

    QQuickItem *modelOnly = bubble("modelOnly");
    // showUsage is not set on this bubble, so its prompt tokens alone bring up no figures.
    EXPECT_FALSE(item("usageFigures", modelOnly)->isVisible());
    EXPECT_EQ(item("usageModel", modelOnly)->property("text").toString(), QStringLiteral("unknown-model"));
    EXPECT_EQ(item("usageFigures", bubble("dashes"))->property("text").toString(), QStringLiteral("— / —"));
    savePng(QStringLiteral("bubble_usage_lines.png"));

    // With model names off as well, a line without figures takes no space at all.
    const qreal before = item("bubbleBox", modelOnly)->height();
    // Applies to every bubble in the view, so the full one loses its model name too; the last
    // check of this test relies on that.
    display->setShowModelNames(false);
    EXPECT_FALSE(shown(item("usageLine", modelOnly)));
    // The column lays out again at the next polish.
    EXPECT_TRUE(runUntil([&] { return item("bubbleBox", modelOnly)->height() < before; }));
    // Hidden credit amounts are read when the line is computed again.
    setCreditsDisplayDisabled(true);
    // Off and on again forces the line to be computed anew. It ends switched on, so the figures
    // are missing because of the hidden credits and not because of this setting.
    display->setShowUsageStats(false);
    display->setShowUsageStats(true);
    EXPECT_FALSE(shown(item("usageLine", full)));
}

TEST_F(BubbleView, StreamingShowsDotsAndHoldsBackPanelAndIcons)
{
    // The first two bubbles have actions and open reasoning like the third, so only streaming can
    // be what holds back their icons and panel.
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral(R"(
        ChatMessageBubble { objectName: "empty"; width: parent.width; role: "assistant"; content: ""
            isStreaming: true; canCopy: true; canMore: true; reasoningContent: "thinking"; reasoningExpanded: true }
        ChatMessageBubble { objectName: "partial"; width: parent.width; role: "assistant"; content: "First words"
            isStreaming: true; canCopy: true; canMore: true; reasoningContent: "thinking"; reasoningExpanded: true }
        ChatMessageBubble { objectName: "done"; width: parent.width; role: "assistant"; content: "First words"
            canCopy: true; canMore: true; canToggleReasoning: true; reasoningContent: "thinking"; reasoningExpanded: true }
    )")));
    QQuickItem *empty = bubble("empty");
    EXPECT_TRUE(shown(item("streamingIndicator", empty)));
    // Without any text yet, the dots replace the content view; once words arrive, the dots move
    // below them, as the next bubble shows.
    EXPECT_FALSE(shown(item("chatContentView", empty)));
    EXPECT_FALSE(shown(item("actionIcons", empty)));
    EXPECT_FALSE(shown(item("reasoningPanel", empty)));

    QQuickItem *partial = bubble("partial");
    EXPECT_TRUE(shown(item("chatContentView", partial)));
    ASSERT_TRUE(shown(item("streamingIndicatorBelow", partial)));
    EXPECT_GE(sceneRect(item("streamingIndicatorBelow", partial)).top(),
              sceneRect(item("chatContentView", partial)).bottom());
    EXPECT_FALSE(shown(item("actionIcons", partial)));
    EXPECT_FALSE(shown(item("reasoningPanel", partial)));

    QQuickItem *done = bubble("done");
    EXPECT_FALSE(shown(item("streamingIndicatorBelow", done)));
    EXPECT_TRUE(shown(item("reasoningPanel", done)));
    EXPECT_TRUE(shown(item("actionIcons", done)));
    // The reasoning icon is highlighted while its panel is open.
    QQuickItem *reasoning = item("actionReasoning", done);
    EXPECT_TRUE(reasoning->property("highlighted").toBool());
    EXPECT_EQ(reasoning->property("tooltip").toString(), QStringLiteral("Hide reasoning"));
    // Set from outside, the property must update highlight, tooltip and panel together.
    done->setProperty("reasoningExpanded", false);
    EXPECT_FALSE(reasoning->property("highlighted").toBool());
    EXPECT_EQ(reasoning->property("tooltip").toString(), QStringLiteral("Show reasoning"));
    EXPECT_FALSE(shown(item("reasoningPanel", done)));

    // Once its stream ends, the answer stands exactly as tall as the same answer read back.
    partial->setProperty("reasoningExpanded", false);
    done->setProperty("reasoningExpanded", false);
    // The finished bubble offers the reasoning icon, so this one must as well, or the two would
    // differ in more than how they got their text.
    partial->setProperty("canToggleReasoning", true);
    partial->setProperty("isStreaming", false);
    // Height follows at a later layout pass, so the comparison waits instead of reading it at
    // once.
    EXPECT_TRUE(runUntil([&] { return qAbs(partial->height() - done->height()) < 0.5; }))
        << partial->height() << " " << done->height();
}

TEST_F(BubbleView, ReasoningPanelNeedsTextAndActions)
{
    // Each bubble lacks one thing: the first has only spaces as reasoning, the second has
    // reasoning but no action, the third has no action and no reasoning.
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral(R"(
        ChatMessageBubble { objectName: "blank"; width: parent.width; role: "assistant"; content: "A"
            canCopy: true; reasoningContent: "   "; reasoningExpanded: true }
        ChatMessageBubble { objectName: "noActions"; width: parent.width; role: "assistant"; content: "A"
            reasoningContent: "thought"; reasoningExpanded: true }
        ChatMessageBubble { objectName: "noIcons"; width: parent.width; role: "assistant"; content: "A" }
    )")));
    EXPECT_FALSE(shown(item("reasoningPanel", bubble("blank"))));
    EXPECT_FALSE(shown(item("reasoningPanel", bubble("noActions"))));
    EXPECT_FALSE(shown(item("actionIcons", bubble("noIcons"))));
}

TEST_F(BubbleView, ActionIconsFollowTheOfferedActionsInOrder)
{
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral(R"(
        ChatMessageBubble { objectName: "a"; width: parent.width; role: "assistant"; content: "A"
            canShare: true; canCopy: true; canMore: true }
    )")));
    QQuickItem *a = bubble("a");
    QList<QQuickItem *> visibleIcons;
    // Listed in the expected order from left to right. Icons that were not offered may be missing
    // or hidden; shown() treats both alike.
    for (const char *name : {"actionShare", "actionCopy", "actionSpeak", "actionEdit", "actionReasoning", "actionMore"}) {
        if (shown(item(name, a)))
            visibleIcons << item(name, a);
    }
    // Guards the indexing below, which needs exactly share, copy and more.
    ASSERT_EQ(visibleIcons.size(), 3);
    EXPECT_EQ(visibleIcons[0]->objectName(), QStringLiteral("actionShare"));
    EXPECT_EQ(visibleIcons[2]->objectName(), QStringLiteral("actionMore"));
    EXPECT_LT(sceneRect(visibleIcons[0]).right(), sceneRect(visibleIcons[1]).left() + 0.5);
    EXPECT_EQ(visibleIcons[1]->property("tooltip").toString(), QStringLiteral("Copy"));

    // The spies must exist before the clicks, and the signature text must match the QML signal's
    // parameter types.
    QSignalSpy more(a, SIGNAL(moreRequested(QPointF)));
    QSignalSpy copy(a, SIGNAL(copyRequested()));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, sceneRect(visibleIcons[1]).center().toPoint());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, sceneRect(visibleIcons[2]).center().toPoint());
    // Requiring one signal of each kind also shows that neither click set off the other icon.
    ASSERT_TRUE(runUntil([&] { return copy.count() == 1 && more.count() == 1; }));
    // The menu opens at the message's bottom-left corner.
    const QPointF at = more[0][0].toPointF();
    EXPECT_NEAR(at.x(), sceneRect(a).left(), 0.5);
    // The reported point lies 6 above the lower edge of the whole message item, not of its box.
    EXPECT_NEAR(at.y(), sceneRect(a).bottom() - 6, 0.5);
}

TEST_F(BubbleView, ContentReportsTapsAndSecondaryClicks)
{
    // Tap reporting and double-tap editing are both switched on, so a double click has to pass
    // through both.
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral(R"(
        ChatMessageBubble { objectName: "a"; width: parent.width; role: "assistant"
            content: "Some words to click on"; canContentTap: true; canCopy: true; doubleTapToEdit: true }
    )")));
    QQuickItem *a = bubble("a");
    QSignalSpy taps(a, SIGNAL(contentTapped(bool)));
    QSignalSpy doubles(a, SIGNAL(contentDoubleTapped(bool)));
    QSignalSpy secondary(a, SIGNAL(secondaryTapped(QPointF, QVariant)));
    const QPoint inside = sceneRect(item("chatContentView", a)).center().toPoint();

    QTest::mouseClick(view.get(), Qt::RightButton, {}, inside);
    ASSERT_TRUE(runUntil([&] { return secondary.count() == 1; }));
    // The position arrives in scene coordinates, equal to the point clicked in the window.
    EXPECT_EQ(secondary[0][0].toPointF().toPoint(), inside);
    // Nothing special lies under plain words, and the second argument may then arrive as a null or
    // as an invalid QVariant.
    EXPECT_TRUE(secondary[0][1].isNull() || !secondary[0][1].isValid());

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, inside);
    ASSERT_TRUE(runUntil([&] { return taps.count() == 1; }));
    EXPECT_FALSE(taps[0][0].toBool());

    // A press that moves 20 or more is no tap.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, inside);
    QTest::mouseMove(view.get(), inside + QPoint(25, 0));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, inside + QPoint(25, 0));
    // A double tap: two taps and one double tap.
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, inside);
    ASSERT_TRUE(runUntil([&] { return doubles.count() == 1; }));
    // Runs events still queued, so that a late secondary signal would be counted before the next
    // check.
    processEvents();
    // Still the one right click from the start: left presses, drags and double clicks must not
    // report a secondary tap.
    EXPECT_EQ(secondary.count(), 1);
    EXPECT_GE(taps.count(), 2);
}

// Every role, markdown and HTML content, reasoning and usage, in a light and a dark theme.
TEST_F(BubbleView, GalleryOfRolesLightAndDark)
{
    // In a raw string the \n stays as two characters; the QML parser turns it into a line break,
    // which the markdown table, list and code block need.
    const QString scene = QStringLiteral(R"(
        ChatMessageBubble { width: parent.width; role: "user"; contentFormat: "html"
            content: "<p>Can you compare <b>merge sort</b> and quick sort, with code?</p>"; canMore: true }
        ChatMessageBubble { width: parent.width; role: "assistant"; contentFormat: "markdown"
            content: "## Comparison\n\n| Sort | Average | Stable |\n|---|---|---|\n| Merge | n log n | yes |\n| Quick | n log n | no |\n\n- [x] explained\n- [ ] benchmarked\n\n```python\ndef merge(a, b):\n    return sorted(a + b)\n```"
            modelName: "anthropic/claude-sonnet-4"; showUsage: true; promptTokens: 1200; completionTokens: 800
            costCredits: 15.6; conversationCostCredits: 48.2
            reasoningContent: "The user wants a comparison. A table fits; add a short code sample."
            reasoningExpanded: true; canShare: true; canCopy: true; canToggleReasoning: true; canMore: true }
        ChatMessageBubble { width: parent.width; role: "system"; contentFormat: "html"
            content: "<p>Imported system message.</p>"; canCopy: true; canMore: true }
        ChatMessageBubble { width: parent.width; role: "usage"; contentFormat: "html"
            content: "Internal: title generation"; showUsage: true; promptTokens: 40; completionTokens: 8
            costCredits: 0.0345; modelName: "anthropic/claude-sonnet-4"; canMore: true }
        ChatMessageBubble { width: parent.width; role: "assistant"; contentFormat: "markdown"
            content: "Streaming the first words"; isStreaming: true; canCopy: true }
        ChatMessageBubble { width: parent.width; role: "assistant"; content: ""; isStreaming: true }
    )");
    // Larger than the default window, to give the six bubbles more room in the picture.
    ASSERT_NO_FATAL_FAILURE(show(scene, QStringLiteral("light-blue"), 640, 1100));
    savePng(QStringLiteral("bubble_roles_light.png"));
    // Replaces the first view, so the light picture has to be saved before this call. The looks
    // are not compared; the test fails on load errors, an empty grab, a failed save or QML
    // warnings.
    ASSERT_NO_FATAL_FAILURE(show(scene, QStringLiteral("dark-graphite"), 640, 1100));
    savePng(QStringLiteral("bubble_roles_dark.png"));
}

} // namespace
