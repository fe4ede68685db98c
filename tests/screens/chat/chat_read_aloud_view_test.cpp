// The read-aloud bar on the chat screen: Speak in a message's actions starts it, its buttons
// pause, resume and stop, its place above the input and the voice and dictation bars, its
// accessible names; PNGs go to screens_png/read_aloud in the build tree.
#include "screens/chat/read_aloud_test_support.h"

#include "screens/bubble/message_display_context.h"
#include "screens/chat_view/chat_screen_view.h"
#include "support/view_capture.h"

#include <QAccessible>

namespace zolvi::test {
namespace {

class ChatReadAloudView : public ChatScreenStateTest {
protected:
    void TearDown() override
    {
        if (view)
            closeTestView(view, warnings);
        screen.reset();
        ChatScreenStateTest::TearDown();
    }
    void open(const ViewLook &look = kViewLooks[0])
    {
        if (!state) {
            startState([this](ChatScreenDependencies &deps) { deps.readAloud = player; });
            sendFirstTurn(QStringLiteral("Ping"), wire::answer({"Pong, read me aloud."}));
        }
        screen = std::make_unique<ChatScreenView>(container, state.get());
        view = makeTestView(warnings, QString::fromLatin1(look.theme));
        MessageDisplayContext::of(view->engine())->setLanguage(QString::fromLatin1(look.language));
        showTestView(*view, QUrl::fromLocalFile(QStringLiteral(ZOLVI_SCREEN_TESTS_DIR "/chat/ChatScreenHarness.qml")),
                     {{QStringLiteral("view"), QVariant::fromValue(screen.get())},
                      {QStringLiteral("rightToLeft"), look.rtl}},
                     QSize(720, 700));
    }
    // The answer's Speak button, once the row shows it.
    QQuickItem *visibleSpeak() const
    {
        QQuickItem *speak = nullptr;
        (void)QTest::qWaitFor([&] {
            for (QQuickItem *candidate : findItems(view->contentItem(), QStringLiteral("actionSpeak"))) {
                if (candidate->isVisible())
                    speak = candidate;
            }
            return speak != nullptr;
        }, 10000);
        return speak;
    }
    QQuickItem *item(const char *name) const { return findItem(view->contentItem(), QString::fromLatin1(name)); }
    void click(QQuickItem *i)
    {
        ASSERT_TRUE(i);
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint());
    }
    void savePng(const QString &name) { saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT "/read_aloud"), name); }
    static QString accessibleName(QQuickItem *i)
    {
        QAccessibleInterface *a = i ? QAccessible::queryAccessibleInterface(i) : nullptr;
        return a ? a->text(QAccessible::Name) : QString();
    }
    // The object name of the item with the keyboard focus, or of its nearest named holder.
    QString focusedName() const
    {
        for (QQuickItem *i = view->activeFocusItem(); i; i = i->parentItem()) {
            if (!i->objectName().isEmpty())
                return i->objectName();
        }
        return {};
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(view.get(), k, modifiers); }
    static QRectF sceneRect(QQuickItem *i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); }
    double barBottom() const
    {
        QQuickItem *bar = item("speakPlaybackBar");
        return bar->mapToScene(QPointF(0, bar->height())).y();
    }

    std::shared_ptr<ScriptedReadAloud> player = std::make_shared<ScriptedReadAloud>();
    QStringList warnings;
    std::unique_ptr<QQuickView> view;
    std::unique_ptr<ChatScreenView> screen;
};

TEST_F(ChatReadAloudView, SpeakShowsTheBarWhoseButtonsPauseResumeAndStop)
{
    open();
    QQuickItem *speak = visibleSpeak();
    ASSERT_TRUE(speak);
    click(speak);
    ASSERT_EQ(player->requests.size(), 1);
    EXPECT_TRUE(player->requests.first().startsWith("Pong, read me aloud."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("speakPlaybackBar") && item("speakPlaybackBar")->isVisible(); }, 5000));
    QQuickItem *pause = item("speakPlaybackPauseButton");
    EXPECT_FALSE(pause->isEnabled()); // preparing
    savePng(QStringLiteral("preparing.png"));

    player->answer(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pause->isEnabled(); }, 5000));
    EXPECT_EQ(accessibleName(pause), "Pause reading aloud");
    EXPECT_EQ(accessibleName(item("speakPlaybackStopButton")), "Stop reading aloud");
    click(pause);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->speakPlaybackPaused(); }, 5000));
    EXPECT_TRUE(player->paused);
    EXPECT_EQ(accessibleName(pause), "Resume reading aloud");
    savePng(QStringLiteral("paused.png"));
    click(pause);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->speakPlaybackPaused(); }, 5000));
    savePng(QStringLiteral("playing.png"));

    // Above the voice chat mini bar and the dictation bar: 136 pixels higher.
    const double alone = barBottom();
    QQuickItem *chatScreen = item("chatScreen");
    chatScreen->setProperty("voiceChatMinimized", true);
    state->startDictation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("dictationBar") && item("dictationBar")->isVisible(); }, 5000));
    QTest::qWait(50);
    EXPECT_DOUBLE_EQ(alone - barBottom(), 136.0);
    savePng(QStringLiteral("above_voice_and_dictation_bars.png"));

    click(item("speakPlaybackStopButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !item("speakPlaybackBar")->isVisible(); }, 5000));
    EXPECT_EQ(player->stops, 1);
}

// The answer's actions with Speak, and the bar while it plays, light, dark and mirrored for
// Arabic: the bar stays at the right of the column, the stop button the last in reading order.
TEST_F(ChatReadAloudView, TheBarAndSpeakInEachLook)
{
    for (const ViewLook &look : kViewLooks) {
        SCOPED_TRACE(look.suffix);
        open(look);
        QQuickItem *speak = visibleSpeak();
        ASSERT_TRUE(speak);
        click(speak);
        player->answer(true);
        QQuickItem *bar = item("speakPlaybackBar");
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && item("speakPlaybackPauseButton")->isEnabled(); }, 5000));
        const QRectF barRect = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
        EXPECT_NEAR(barRect.right(), view->width() - 8, 1);
        const auto centreX = [](QQuickItem *i) { return i->mapToScene(QPointF(i->width() / 2, 0)).x(); };
        EXPECT_EQ(centreX(item("speakPlaybackStopButton")) < centreX(item("speakPlaybackPauseButton")), look.rtl);
        // The answer's actions stand under its bubble's start: at its right in Arabic.
        QQuickItem *actions = item("actionIcons");
        ASSERT_TRUE(actions);
        QQuickItem *answer = actions;
        while (answer && answer->objectName() != QLatin1String("messageBubble"))
            answer = answer->parentItem();
        ASSERT_TRUE(answer);
        const QRectF box = sceneRect(findItem(answer, QStringLiteral("bubbleBox")));
        if (look.rtl)
            EXPECT_NEAR(sceneRect(actions).right(), box.right() - 4, 1);
        else
            EXPECT_NEAR(sceneRect(actions).left(), box.left() + 4, 1);
        QTest::qWait(50);
        savePng(QStringLiteral("bar_and_speak_%1.png").arg(QLatin1String(look.suffix)));

        click(item("speakPlaybackStopButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 5000));
        closeTestView(view, warnings);
        screen.reset();
    }
}

// By keyboard: Speak in the answer's menu (the context-menu key in the message field) gives
// the focus back to the field, and Shift+Tab from there reaches the bar's stop and then pause
// button before anything above them; Tab goes back down to the field.
TEST_F(ChatReadAloudView, TheMenuGivesTheFocusBackAndTabReachesTheBarsButtons)
{
    open();
    ASSERT_TRUE(visibleSpeak());
    QQuickItem *field = item("messageField");
    click(field);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 5000));
    key(Qt::Key_Menu);
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedName() == QLatin1String("menuAction_speak"); }, 5000)) << focusedName().toStdString();
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("speakPlaybackBar")->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 5000)) << focusedName().toStdString();
    player->answer(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("speakPlaybackPauseButton")->isEnabled(); }, 5000));

    QStringList back;
    while (back.size() < 8 && !back.contains(QLatin1String("speakPlaybackPauseButton"))) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        back << focusedName();
    }
    SCOPED_TRACE(back.join(QLatin1Char(' ')).toStdString());
    const qsizetype stop = back.indexOf(QLatin1String("speakPlaybackStopButton"));
    ASSERT_GE(stop, 0);
    EXPECT_EQ(back.indexOf(QLatin1String("speakPlaybackPauseButton")), stop + 1);
    EXPECT_TRUE(item("speakPlaybackPauseButton")->property("visualFocus").toBool());
    savePng(QStringLiteral("pause_focused.png"));

    QStringList forward;
    while (forward.size() < 8 && !forward.contains(QLatin1String("messageField"))) {
        key(Qt::Key_Tab);
        forward << focusedName();
    }
    EXPECT_EQ(forward.first(), QLatin1String("speakPlaybackStopButton"));
    EXPECT_EQ(forward.size(), stop + 2) << forward.join(QLatin1Char(' ')).toStdString();

    // Back to stop, which Return presses.
    for (qsizetype i = 0; i <= stop; ++i)
        key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(focusedName(), QLatin1String("speakPlaybackStopButton"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !item("speakPlaybackBar")->isVisible(); }, 5000));
    EXPECT_EQ(player->stops, 1);
    // The bar took the focus with it: the field has it again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 5000)) << focusedName().toStdString();
}

} // namespace
} // namespace zolvi::test
