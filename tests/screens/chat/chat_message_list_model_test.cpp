/*
 * Checks the list model behind the chat by watching its signals as well as its data. Helpers build
 * messages from bare ids and read the ids back through the model; the tests then apply sync,
 * setContent, replace, append and remove. They require that a change touches no more rows than
 * needed, since views keep the untouched ones. The last test follows the separate streaming text
 * object, which mirrors whichever row carries the streaming id.
 */
#include "screens/chat/chat_message_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zolvi {
namespace {

// Everything but id and content is fixed, so rows built from the same id carry the same data and
// sync has no reason to see a difference. Empty content falls back to the id.
Message row(const QString &id, const QString &content = QString())
{
    return Message(id, QStringLiteral("assistant"), content.isEmpty() ? id : content, QStringLiteral("c"),
                   QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));
}

QList<Message> rows(const QStringList &ids)
{
    QList<Message> out;
    for (const QString &id : ids)
        out.append(row(id));
    return out;
}

// Reads through index and IdRole, the way a view does, so the check covers rowCount and data
// together and not just the stored list.
QStringList idsOf(const ChatMessageListModel &model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out.append(model.index(i).data(ChatMessageListModel::IdRole).toString());
    return out;
}

TEST(ChatMessageListModel, ARereadConversationChangesOnlyTheRowsThatDiffer)
{
    // The last three numbers count signals, not affected rows in a batch. Replacing a, b by x, y
    // therefore expects two removals and two insertions, one signal for each row.
    struct Case {
        const char *what;
        QStringList before;
        QStringList after;
        int inserts;
        int removes;
        int moves;
    };
    // The moves must be minimal. For a, b, c to c, a, b it is enough to lift c to the front. For
    // a, b, c to b, c, a, pulling b and then c forward would take two moves, while sending a to
    // the end takes one. A repeated id loses only its surplus copy.
    const QList<Case> cases = {
        {"one appended", {"a", "b"}, {"a", "b", "c"}, 1, 0, 0},
        {"one removed in the middle", {"a", "b", "c"}, {"a", "c"}, 0, 1, 0},
        {"the same list", {"a", "b"}, {"a", "b"}, 0, 0, 0},
        {"all replaced", {"a", "b"}, {"x", "y"}, 2, 2, 0},
        {"order changed", {"a", "b", "c"}, {"c", "a", "b"}, 0, 0, 1},
        {"emptied", {"a", "b"}, {}, 0, 2, 0},
        {"from empty", {}, {"a"}, 1, 0, 0},
        {"a duplicated id read once", {"a", "a", "b"}, {"a", "b"}, 0, 1, 0},
        {"the first moved to the end", {"a", "b", "c"}, {"b", "c", "a"}, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChatMessageListModel model;
        // Attached before the first change, the tester verifies Qt's model contract on each signal
        // and aborts the run on a breach, such as a row count that does not fit the announced
        // insertion.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.reset(rows(c.before));
        // The spies come after the initial reset; otherwise filling the model would count towards
        // the expected numbers.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.sync(rows(c.after));
        EXPECT_EQ(idsOf(model), c.after);
        EXPECT_EQ(inserted.count(), c.inserts);
        EXPECT_EQ(removed.count(), c.removes);
        EXPECT_EQ(moved.count(), c.moves);
        // A reset would give the right ids too, but would make views rebuild all their rows, so it
        // has to be ruled out separately.
        EXPECT_EQ(reset.count(), 0);
        EXPECT_EQ(model.count(), c.after.size());
    }
}

TEST(ChatMessageListModel, AStreamingAnswerChangesOnlyItsOwnRow)
{
    ChatMessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.reset(rows({"q", "a"}));
    // Records each dataChanged as its row and roles. The handler also insists that first and last
    // row are equal, so a range covering neighbours fails.
    QList<std::pair<int, QList<int>>> changes;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                     [&](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                         EXPECT_EQ(from.row(), to.row());
                         changes.append({from.row(), roles});
                     });
    model.setStreamingId(QStringLiteral("a"));
    ASSERT_TRUE(model.setContent(QStringLiteral("a"), QStringLiteral("Hel"), QStringLiteral("markdown")));
    // An id that is not in the list is reported by false and emits nothing, which is why it adds
    // no entry to changes.
    EXPECT_FALSE(model.setContent(QStringLiteral("gone"), QStringLiteral("x"), QStringLiteral("markdown")));
    model.setStreamingId(QString());

    // The three signals are streaming on, the new content, and streaming off. The size is asserted
    // because the content change is then read at index 1.
    ASSERT_EQ(changes.size(), 3);
    for (const auto &[r, roles] : changes)
        EXPECT_EQ(r, 1);
    EXPECT_EQ(changes.at(1).second, (QList<int>{ChatMessageListModel::ContentRole, ChatMessageListModel::ContentFormatRole}));
    EXPECT_EQ(model.index(1).data(ChatMessageListModel::ContentRole).toString(), QStringLiteral("Hel"));
    EXPECT_FALSE(model.index(1).data(ChatMessageListModel::IsStreamingRole).toBool());

    // Unknown usage reads as undefined, known as its number.
    Message withUsage = row(QStringLiteral("a"));
    // Only the total is set: that alone makes HasUsageRole true, while the prompt count stays
    // unknown.
    withUsage.totalTokens = 42;
    model.replace(withUsage);
    EXPECT_EQ(model.index(1).data(ChatMessageListModel::TotalTokensRole).toInt(), 42);
    EXPECT_TRUE(model.index(1).data(ChatMessageListModel::HasUsageRole).toBool());
    EXPECT_FALSE(model.index(1).data(ChatMessageListModel::PromptTokensRole).isValid());
    EXPECT_FALSE(model.index(0).data(ChatMessageListModel::HasUsageRole).toBool());
}

TEST(ChatMessageListModel, StreamingContentHoldsTheStreamingRowsText)
{
    ChatMessageListModel model;
    // Fetched once and used to the end, so the model has to keep this same object through resets,
    // replacements and changes of the streaming id.
    content::StreamingContent *source = model.streamingContent();
    QSignalSpy emptied(source, &content::StreamingContent::emptyChanged);
    Message answer = row(QStringLiteral("a"), QStringLiteral("Earlier part."));
    answer.contentFormat = QStringLiteral("markdown");
    model.reset({row(QStringLiteral("q")), answer});
    EXPECT_TRUE(source->empty());

    // Continuing an answer starts from its text.
    model.setStreamingId(QStringLiteral("a"));
    EXPECT_EQ(source->text(), QStringLiteral("Earlier part."));
    EXPECT_TRUE(source->markdown());
    model.setContent(QStringLiteral("a"), QStringLiteral("Earlier part. More"), QStringLiteral("markdown"));
    EXPECT_EQ(source->text(), QStringLiteral("Earlier part. More"));
    // Other rows leave it alone.
    model.setContent(QStringLiteral("q"), QStringLiteral("<p>edited</p>"), QStringLiteral("html"));
    EXPECT_EQ(source->text(), QStringLiteral("Earlier part. More"));
    Message replaced = answer;
    replaced.content = QStringLiteral("<p>Stored</p>");
    replaced.contentFormat = QStringLiteral("html");
    model.replace(replaced);
    EXPECT_EQ(source->text(), QStringLiteral("<p>Stored</p>"));
    EXPECT_FALSE(source->markdown());

    // A streaming row that comes later is followed from its insertion; a removed one empties it.
    model.setStreamingId(QStringLiteral("b"));
    EXPECT_TRUE(source->empty());
    model.append(row(QStringLiteral("b"), QStringLiteral("Fresh")));
    EXPECT_EQ(source->text(), QStringLiteral("Fresh"));
    model.remove(QStringLiteral("b"));
    EXPECT_TRUE(source->empty());
    model.setStreamingId(QStringLiteral("a"));
    model.setStreamingId(QString());
    EXPECT_TRUE(source->empty());
    // The signal fires in both directions, but not when one text replaces another. The six changes
    // are: a filled, emptied by the absent b, filled by its append, emptied by its removal, filled
    // by a again, emptied by clearing the id.
    EXPECT_EQ(emptied.count(), 6);
}

} // namespace
} // namespace zolvi
