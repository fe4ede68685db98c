// The records model over a real store: the store's order with the root and the unsaved
// records after it, newest-first ids, storing an unsaved record, and a first read that an
// unreadable record ends. How the rows reach a list view: tests/screens/chat.

#include "storage/sqlite_test_support.h"

#include "services/conversations/conversation_records_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;
using conversation_record::Kind;

class ConversationRecordsModelTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store = makeStore();
        store->setClockForTests([this] { return clock += 1000; });
        awaitStore(store->init());
        settle();
    }

    void TearDown() override
    {
        processEvents();
        store.reset();
        StoreTest::TearDown();
    }

    void put(const QString &key, Kind kind, const QString &createdAt)
    {
        const QDateTime created = QDateTime::fromString(createdAt, Qt::ISODate);
        awaitStore(store->putConversation(key, conversation_record::make(QStringLiteral("Label ") + key, kind,
                                                                         conversation_record::kRootKey, created)));
    }

    // The new model, started on the store's workspace; its clock stands still at the test's start.
    std::unique_ptr<ConversationRecordsModel> startModel()
    {
        ConversationRecordsOptions options;
        options.clock = [] { return kClockStart; };
        options.debounce = 0ms;
        auto model = std::make_unique<ConversationRecordsModel>(store, options);
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal, model.get());
        model->start(store->getCurrentWorkspace());
        return model;
    }

    static QStringList keysOf(const ConversationRecordsModel &model)
    {
        QStringList out;
        for (int i = 0; i < model.rowCount(); ++i)
            out.append(model.index(i).data(ConversationRecordsModel::IdRole).toString());
        return out;
    }

    std::shared_ptr<SQLiteStorage> store;
};

TEST_F(ConversationRecordsModelTest, RowsKeepTheStoresOrderWithTheRootAndTheUnsavedRecordsAfterIt)
{
    put(QStringLiteral("c-b"), Kind::Conversation, QStringLiteral("2025-01-01T10:00:00"));
    put(QStringLiteral("c-a"), Kind::Conversation, QStringLiteral("2024-01-01T10:00:00"));
    put(QStringLiteral("f-1"), Kind::Folder, QStringLiteral("2026-01-01T10:00:00"));
    const auto model = startModel();
    EXPECT_EQ(keysOf(*model), (QStringList{QStringLiteral("c-b"), QStringLiteral("c-a"), QStringLiteral("f-1"),
                                           QStringLiteral("/")}));
    EXPECT_EQ(model->conversationIds(), (QStringList{QStringLiteral("c-b"), QStringLiteral("c-a")}));
    // The root is stored, labelled with the workspace's name, and found in the next snapshot.
    ASSERT_TRUE(runUntil([&] { return store->conversations()->contains(QStringLiteral("/")); }, 30s));
    EXPECT_EQ(model->recordMap(QStringLiteral("/")).value(QStringLiteral("type")), QStringLiteral("folder"));
    EXPECT_EQ(model->recordMap(QStringLiteral("/")).value(QStringLiteral("label")),
              store->getCurrentWorkspace()->name().trimmed());

    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    model->addUnsaved(QStringLiteral("n-1"), QStringLiteral("note"));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_TRUE(model->isUnsaved(QStringLiteral("n-1")));
    EXPECT_TRUE(model->index(4).data(ConversationRecordsModel::IsUnsavedRole).toBool());
    EXPECT_FALSE(model->conversationIds().contains(QStringLiteral("n-1")));

    // Stored, the same row counts as stored; ids go by creation time, not by row.
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    const QString unsaved = QStringLiteral("n-1");
    EXPECT_EQ(await(model->storeUnsaved(unsaved)), std::nullopt);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 4);
    EXPECT_FALSE(model->isUnsaved(QStringLiteral("n-1")));
    EXPECT_EQ(model->conversationIds(),
              (QStringList{QStringLiteral("c-b"), QStringLiteral("c-a"), QStringLiteral("n-1")}));
    ASSERT_TRUE(runUntil([&] { return store->conversations()->contains(QStringLiteral("n-1")); }, 30s));
    processEvents();
    EXPECT_EQ(keysOf(*model), (QStringList{QStringLiteral("c-b"), QStringLiteral("c-a"), QStringLiteral("f-1"),
                                           QStringLiteral("/"), QStringLiteral("n-1")}));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(ConversationRecordsModelTest, ARecordThatIsNotARecordEndsOnlyTheFirstRead)
{
    put(QStringLiteral("c-1"), Kind::Conversation, QStringLiteral("2025-01-01T10:00:00"));
    // Bare text, as an older or foreign writer left it.
    awaitStore(store->putConversation(QStringLiteral("raw"), OrderedJson("not a record")));
    put(QStringLiteral("c-2"), Kind::Conversation, QStringLiteral("2025-02-01T10:00:00"));
    const auto model = startModel();
    EXPECT_EQ(keysOf(*model), (QStringList{QStringLiteral("c-1"), QStringLiteral("/")}));

    // Later snapshots skip it and keep following the store.
    put(QStringLiteral("c-3"), Kind::Conversation, QStringLiteral("2025-03-01T10:00:00"));
    ASSERT_TRUE(runUntil([&] { return model->find(QStringLiteral("c-3")) != nullptr; }, 30s));
    EXPECT_TRUE(model->find(QStringLiteral("c-2")));
    EXPECT_FALSE(model->find(QStringLiteral("raw")));
    EXPECT_EQ(model->conversationIds(),
              (QStringList{QStringLiteral("c-3"), QStringLiteral("c-2"), QStringLiteral("c-1")}));
}

} // namespace
} // namespace zolvi::test
