// The chat list of a conversation longer than the rows it builds, in the real window: it opens
// at its end and stays there while the rows near it lay out, and it lets the user drag it away
// from the end (the jump button then takes it back).

#include "screens/chat_window_test_support.h"
#include "support/await.h"

#include "models/conversation_record.h"
#include "models/message.h"
#include "utils/ids.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

constexpr int kMessages = 60;

class ChatListEndView : public ChatWindowTest {
protected:
    void prepare()
    {
        store(QStringLiteral("app_locale"), QStringLiteral("en"));
        store(QStringLiteral("allow_location_usage"), QStringLiteral("false"));
        restart();
        auto db = container->read(storageProvider);
        const QDateTime day = QDateTime::fromString(QStringLiteral("2025-03-01T09:00:00"), Qt::ISODate);
        awaitStore(db->putConversation(QStringLiteral("c-long"),
                                       conversation_record::make(QStringLiteral("Long"), conversation_record::Kind::Conversation,
                                                                 QStringLiteral("/"), day)));
        // Answers of different lengths, so the heights of rows never built are poor estimates.
        for (int i = 0; i < kMessages; ++i) {
            const bool user = i % 2 == 0;
            QString text = QStringLiteral("Message %1.").arg(i);
            for (int p = 0; !user && p < 1 + i % 5; ++p)
                text += QStringLiteral("\n\nA paragraph of the answer that wraps over more than one line in a window "
                                       "of this width, so that the answer grows with its paragraphs (%1).").arg(p);
            Message message(newUniqueItemId(), user ? QStringLiteral("user") : QStringLiteral("assistant"), text,
                            QStringLiteral("c-long"), day.addSecs(i));
            message.contentFormat = QStringLiteral("markdown");
            awaitStore(db->addMessage(message));
        }
    }

    // The last bubble ends above the message input.
    bool lastBubbleAboveInput() const
    {
        QList<QQuickItem *> bubbles = findItems(view->contentItem(), QStringLiteral("messageBubble"));
        QQuickItem *input = item("messageInput");
        if (bubbles.isEmpty() || !input)
            return false;
        qreal lowest = 0;
        for (QQuickItem *b : bubbles)
            if (b->isVisible())
                lowest = std::max(lowest, b->mapToScene(QPointF(0, b->height())).y());
        return lowest > 0 && lowest <= input->mapToScene(QPointF(0, 0)).y();
    }
    bool atEnd() const { return item("messageList")->property("atYEnd").toBool() && lastBubbleAboveInput(); }
};

TEST_F(ChatListEndView, OpensAtTheEndAndADragTakesItAway)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(openChatWindow(QSize(900, 700), QStringLiteral("c-long"), kMessages));
    QQuickItem *list = item("messageList");
    ASSERT_TRUE(list);
    ASSERT_TRUE(runUntil([&] { return atEnd(); }, 30s));
    // Still there once the rows near the end have laid out.
    QTest::qWait(1500);
    EXPECT_TRUE(atEnd());
    EXPECT_FALSE(item("scrollToBottomButton"));

    // The user drags the list down (towards the conversation's start): it leaves the end and
    // stays where the user put it, though rows above keep laying out.
    const QPoint from = centre(list) - QPoint(0, 200);
    QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 20; ++step)
        QTest::mouseMove(view.get(), from + QPoint(0, step * 25), 20);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + QPoint(0, 500), 20);
    settle();
    ASSERT_TRUE(runUntil([&] { return !list->property("moving").toBool(); }, 10s));
    QTest::qWait(1500);
    EXPECT_FALSE(list->property("atYEnd").toBool());
    ASSERT_TRUE(runUntil([&] { return item("scrollToBottomButton") != nullptr; }, 10s));

    // The jump button takes it back to the end.
    click(item("scrollToBottomButton"));
    EXPECT_TRUE(runUntil([&] { return atEnd(); }, 30s));
}

} // namespace
