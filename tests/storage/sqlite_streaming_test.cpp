// Answers while they stream: the text so far is stored in the row marked as streaming, one write
// per row waits on the worker at a time, a late write never undoes the finished answer or a
// deletion, and a row the application never finished reads back cut off.

#include "storage/sqlite_test_support.h"

using namespace zolvi;
using namespace zolvi::test;

namespace {

class StreamingAnswers : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store = &openStore();
        settle();
    }

    static Message answer(const QString &content)
    {
        Message m(QStringLiteral("a1"), QStringLiteral("assistant"), content, QStringLiteral("c1"));
        m.contentFormat = QStringLiteral("markdown");
        return m;
    }
    // The row as a restarted application reads it: through another store over the same files.
    Message readBack()
    {
        restartEncryption();
        auto other = makeStore();
        awaitStore(other->init());
        const QList<Message> rows = awaitStore(other->getMessagesForConversation(QStringLiteral("c1")));
        awaitStore(other->close());
        EXPECT_EQ(rows.size(), 1);
        return rows.value(0, answer(QString()));
    }

    SQLiteStorage *store = nullptr;
};

TEST_F(StreamingAnswers, TheTextSoFarIsKeptAndAnUnfinishedRowReadsBackCutOff)
{
    awaitStore(store->addMessage(answer(QString()), true));
    Message partial = answer(QStringLiteral("The first half"));
    partial.reasoningContent = QStringLiteral("thinking");
    awaitStore(store->saveStreamingProgress(partial));

    const Message unfinished = readBack();
    EXPECT_EQ(unfinished.content, QStringLiteral("The first half"));
    EXPECT_EQ(unfinished.reasoningContent, QStringLiteral("thinking"));
    EXPECT_TRUE(unfinished.isTruncated);

    awaitStore(store->updateMessage(answer(QStringLiteral("The first half and the rest."))));
    const Message finished = readBack();
    EXPECT_EQ(finished.content, QStringLiteral("The first half and the rest."));
    EXPECT_FALSE(finished.isTruncated);
}

TEST_F(StreamingAnswers, WritesOfOneRowWaitingOnTheWorkerBecomeOne)
{
    awaitStore(store->addMessage(answer(QString()), true));
    auto release = std::make_shared<QSemaphore>();
    SQLiteStorageTestPeer::holdWorker(*store, release);
    LogCapture log;
    std::vector<QCoro::Task<>> saves;
    for (const char *text : {"A", "A b", "A b c", "A b c d"})
        saves.push_back(store->saveStreamingProgress(answer(QString::fromLatin1(text))));
    release->release();
    for (QCoro::Task<> &save : saves)
        awaitStore(std::move(save));

    EXPECT_EQ(log.lines().filter(QStringLiteral("[SQLiteStorage] Saved the streaming answer a1 so far")),
              QStringList{QStringLiteral("[SQLiteStorage] Saved the streaming answer a1 so far (7 characters)")});
    EXPECT_EQ(readBack().content, QStringLiteral("A b c d"));
}

TEST_F(StreamingAnswers, ALateWriteChangesNeitherAFinishedNorADeletedAnswer)
{
    awaitStore(store->addMessage(answer(QString()), true));
    awaitStore(store->updateMessage(answer(QStringLiteral("Finished."))));
    awaitStore(store->saveStreamingProgress(answer(QStringLiteral("Finish"))));
    EXPECT_EQ(readBack().content, QStringLiteral("Finished."));
    EXPECT_FALSE(readBack().isTruncated);

    // A continue marks it again; a deletion meanwhile wins over its text.
    awaitStore(store->markAnswerStreaming(QStringLiteral("a1")));
    awaitStore(store->saveStreamingProgress(answer(QStringLiteral("Finished. And more"))));
    EXPECT_EQ(readBack().content, QStringLiteral("Finished. And more"));
    awaitStore(store->softDeleteMessage(QStringLiteral("a1")));
    awaitStore(store->saveStreamingProgress(answer(QStringLiteral("Finished. And more still"))));
    auto raw = rawOpen(workspacePath(store->getCurrentUser()->id(), store->getCurrentWorkspace()->id()));
    const auto row = raw->queryFirst(QStringLiteral("SELECT deletedAt, content FROM messages WHERE id = 'a1'"));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->integer(QStringLiteral("deletedAt")).has_value());
    const ContentKey key = *awaitStore(encryption->existingUserKey(store->getCurrentUser()->id()));
    EXPECT_EQ(content_cipher::decrypt(*key, *row->text(QStringLiteral("content"))).text, QStringLiteral("Finished. And more"));
}

TEST_F(StreamingAnswers, AnOlderWorkspaceFileGainsTheColumnWhenItOpens)
{
    const QString path = workspacePath(store->getCurrentUser()->id(), store->getCurrentWorkspace()->id());
    awaitStore(store->close());
    // As an earlier version made it: the same schema version, without the column.
    auto raw = rawOpen(path);
    raw->executeScript(QStringLiteral("ALTER TABLE messages DROP COLUMN inProgress"));
    ASSERT_FALSE(raw->columnNames(QStringLiteral("messages")).contains(QStringLiteral("inProgress")));
    raw.reset();

    SQLiteStorage &again = openStore();
    settle();
    awaitStore(again.addMessage(answer(QString()), true));
    awaitStore(again.saveStreamingProgress(answer(QStringLiteral("kept"))));
    EXPECT_TRUE(readBack().isTruncated);
}

} // namespace
