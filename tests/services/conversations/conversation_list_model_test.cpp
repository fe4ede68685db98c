// The conversations drawer's lists over a real store: which records each tab lists, with and
// without a search, in which order; a folder's direct children; and how changes reach a list
// (a rename is one row's change, not a new list).

#include "storage/sqlite_test_support.h"

#include "services/conversations/conversation_list_index.h"
#include "services/conversations/conversation_list_model.h"
#include "services/conversations/conversation_records_model.h"
#include "utils/json_utils.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;
using Filter = ConversationListModel::Filter;

// A record as another writer may have stored it: members only when given.
OrderedJson record(const char *label, const char *type, const char *parent, const char *createdAt)
{
    OrderedJson r = OrderedJson::object();
    // A null pointer leaves the member out, while an empty string stores an empty one. The tests
    // use both for labels: n-empty has an empty label, c-odd has none, and both are listed under a
    // default title.
    if (label)
        r["label"] = label;
    if (createdAt)
        r["createdAt"] = createdAt;
    if (type)
        r["type"] = type;
    if (parent)
        r["parent"] = parent;
    return r;
}

// Builds the drawer's chain on a real store: put() writes records, start() creates the records
// model and the index over it, and list() adds a list model on that index. A test calls them in
// that order, since list() needs the index that start() makes. Later put() calls travel the same
// chain as change signals.
class ConversationListModelTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store = makeStore();
        awaitStore(store->init());
        settle();
    }

    void TearDown() override
    {
        // Taken down from the far end: the lists were given a bare pointer to the index, and the
        // index one to the records, so each goes before what it points to. The events still queued
        // are then run while the store exists.
        lists.clear();
        index.reset();
        records.reset();
        processEvents();
        store.reset();
        StoreTest::TearDown();
    }

    // Waits for the write to end, so records put before start() are there for the model's first
    // read.
    void put(const QString &key, const OrderedJson &value) { awaitStore(store->putConversation(key, value)); }

    void start()
    {
        ConversationRecordsOptions options;
        // Stands still, so a record without a creation time gets the same, predictable place in
        // the order on each run.
        options.clock = [] { return kClockStart; };
        options.debounce = 0ms;
        records = std::make_unique<ConversationRecordsModel>(store, options);
        records->start(store->getCurrentWorkspace());
        // The records store the root record without waiting: let that write end here, so that
        // nothing runs on when the test lets go of the store.
        ASSERT_TRUE(runUntil([&] { return store->conversations()->contains(QStringLiteral("/")); }, 30s));
        // Lets notifications left over from the root's write be handled before the index is built.
        processEvents();
        index = std::make_unique<ConversationListIndex>(records.get());
    }

    ConversationListModel &list(Filter filter)
    {
        // Held through unique_ptr, so references returned earlier stay valid when the vector
        // grows; tests keep several lists at once.
        lists.push_back(std::make_unique<ConversationListModel>(index.get(), filter));
        ConversationListModel &model = *lists.back();
        // Owned by the model it watches, so it needs no delete here. In Fatal mode a breach of the
        // item model rules, such as a row count that disagrees with the signals, aborts the run.
        new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal, &model);
        model.setDefaultTitles(QStringLiteral("New Note"), QStringLiteral("New Conversation"));
        return model;
    }

    static QStringList titles(const ConversationListModel &model)
    {
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row)
            out.append(model.titleAt(row));
        return out;
    }

    // Declared from the bottom of the chain up. Members are destroyed in reverse, which matches
    // the order in TearDown.
    std::shared_ptr<SQLiteStorage> store;
    std::unique_ptr<ConversationRecordsModel> records;
    std::unique_ptr<ConversationListIndex> index;
    std::vector<std::unique_ptr<ConversationListModel>> lists;
};

TEST_F(ConversationListModelTest, EachTabListsItsRecordsNewestFirst)
{
    // The newest date of them all, yet no case expects it: folders are not rows.
    put(QStringLiteral("f"), record("Plans", "folder", "/", "2026-01-01T00:00:00"));
    put(QStringLiteral("c-planb"), record("Plan B", nullptr, "/", "2025-03-01T00:00:00"));
    put(QStringLiteral("n-planning"), record("Planning", "note", "f", "2025-05-01T00:00:00"));
    put(QStringLiteral("c-plain"), record("Plain", "conversation", "f", "2025-04-01T00:00:00"));
    put(QStringLiteral("c-myplan"), record("my plan", "conversation", nullptr, "2025-02-01T00:00:00"));
    // An unreadable time lists after every dated record. A missing one is read as the time the
    // screen first reads the record (its clock stands at 2023-11-14 here).
    put(QStringLiteral("c-badtime"), record("Plan badly", "conversation", "/", "next Tuesday"));
    put(QStringLiteral("n-empty"), record("", "note", "f", nullptr));
    // Neither a label nor a known type: it is listed as a conversation and titled New
    // Conversation.
    put(QStringLiteral("c-odd"), record(nullptr, "something else", "/", "2024-01-01T00:00:00"));
    start();

    struct Case {
        const char *name;
        Filter filter;
        const char *query;
        // Without a value the folder filter shows the top folder, the same rows as for the key
        // "/".
        std::optional<QString> folder;
        QStringList favorites;
        QStringList titles;
    };
    // By creation time: May, April, March and February 2025, January 2024, then n-empty at the
    // clock's November 2023, and the unreadable time last.
    const QStringList all{"Planning", "Plain", "Plan B", "my plan", "New Conversation", "New Note", "Plan badly"};
    // A query is trimmed and matched anywhere in the label regardless of case: " PLAN " finds "my
    // plan" but not "Plain". Favourites skip keys that have no record and keys of folders. A
    // record without a parent, c-myplan, belongs to the top folder, and Plain and Planning do not
    // appear there because they sit in f.
    const Case cases[] = {
        {"recent", Filter::Recent, "", std::nullopt, {}, all},
        {"recent, blank search", Filter::Recent, "   ", std::nullopt, {}, all},
        {"search ' PLAN '", Filter::Recent, " PLAN ", std::nullopt, {}, {"Planning", "Plan B", "my plan", "Plan badly"}},
        // Default titles are not searched.
        {"search 'new'", Filter::Recent, "new", std::nullopt, {}, {}},
        {"favourites", Filter::Favorites, "", std::nullopt, {"c-plain", "gone", "c-badtime", "f"}, {"Plain", "Plan badly"}},
        {"favourites, searched", Filter::Favorites, "plan", std::nullopt, {"c-plain", "c-badtime"}, {"Plan badly"}},
        {"top folder", Filter::Folder, "", std::nullopt, {}, {"Plan B", "my plan", "New Conversation", "Plan badly"}},
        {"top folder by key", Filter::Folder, "", QStringLiteral("/"), {}, {"Plan B", "my plan", "New Conversation", "Plan badly"}},
        {"a folder's direct children", Filter::Folder, "", QStringLiteral("f"), {}, {"Planning", "Plain", "New Note"}},
        {"a folder that is not there", Filter::Folder, "", QStringLiteral("gone"), {}, {}},
    };
    for (const Case &c : cases) {
        // A new list for each case, so no query, folder or favourite carries over from the one
        // before.
        ConversationListModel &model = list(c.filter);
        model.setFavorites(c.favorites);
        model.setFolderKey(c.folder);
        model.setQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(titles(model), c.titles) << c.name;
    }

    // Rows tell what they are: a note, a conversation (no type, or an unknown one), a favourite.
    ConversationListModel &recent = list(Filter::Recent);
    recent.setFavorites({QStringLiteral("c-plain")});
    auto role = [&](int row, int r) { return recent.index(row).data(r); };
    EXPECT_TRUE(role(0, ConversationListModel::IsNoteRole).toBool());
    EXPECT_FALSE(role(1, ConversationListModel::IsNoteRole).toBool());
    EXPECT_TRUE(role(1, ConversationListModel::IsFavoriteRole).toBool());
    EXPECT_FALSE(role(4, ConversationListModel::IsNoteRole).toBool());
    // Row 4 is c-odd. The label role gives what is stored, here nothing, although titleAt shows
    // New Conversation for the same row.
    EXPECT_EQ(role(4, ConversationListModel::LabelRole).toString(), QString());
}

TEST_F(ConversationListModelTest, AWorkspaceWithOnlyFoldersListsNothing)
{
    // The root that start() waits for is a folder too, so the store holds two records and still no
    // list has a row.
    put(QStringLiteral("f"), record("Plans", "folder", "/", "2026-01-01T00:00:00"));
    start();
    for (Filter filter : {Filter::Recent, Filter::Favorites, Filter::Folder})
        EXPECT_EQ(list(filter).rowCount(), 0);
}

TEST_F(ConversationListModelTest, ChangesReachTheListRowByRow)
{
    // Chat 0 to Chat 19 are dated 1 to 20 January, so newest first puts c-NN at row 19 - NN. The
    // padding keeps the day a valid ISO date.
    for (int i = 0; i < 20; ++i)
        put(QStringLiteral("c-%1").arg(i, 2, 10, QLatin1Char('0')),
            record(qPrintable(QStringLiteral("Chat %1").arg(i)), "conversation", "/",
                   qPrintable(QStringLiteral("2025-01-%1T00:00:00").arg(i + 1, 2, 10, QLatin1Char('0')))));
    start();
    ConversationListModel &recent = list(Filter::Recent);
    ConversationListModel &search = list(Filter::Recent);
    search.setQuery(QStringLiteral("chat 1"));
    ASSERT_EQ(recent.rowCount(), 20);
    ASSERT_EQ(titles(search).size(), 11); // Chat 1, Chat 10 .. Chat 19

    // Attached once the list is filled, so the counts cover just the changes made below.
    QSignalSpy reset(&recent, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&recent, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&recent, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&recent, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&recent, &QAbstractItemModel::rowsMoved);

    // A rename (stored: the record moves to the end of the store's order) changes one row.
    const int row = recent.rowCount() - 1 - 7;
    // Row 20 - 1 - 7 = 12. Asserted first, because the checks below would otherwise watch the
    // wrong record.
    ASSERT_EQ(recent.idAt(row), QStringLiteral("c-07"));
    // The label changes in the model first; the next line stores the model's own JSON, so the
    // snapshot that comes back agrees with the row already shown.
    records->applyLabel(QStringLiteral("c-07"), QStringLiteral("Renamed"));
    put(QStringLiteral("c-07"), *records->recordJson(QStringLiteral("c-07")));
    ASSERT_TRUE(runUntil([&] { return recent.titleAt(row) == QStringLiteral("Renamed"); }, 30s));
    // Handles what is still queued, so that a late reset or move would be counted by the checks
    // that follow.
    processEvents();
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(inserted.count() + removed.count() + moved.count(), 0);
    // At least one, not exactly one: the number of signals is left open, but each must span row 12
    // alone.
    ASSERT_GE(changed.count(), 1);
    for (const auto &signal : changed) {
        EXPECT_EQ(signal.at(0).toModelIndex().row(), row);
        EXPECT_EQ(signal.at(1).toModelIndex().row(), row);
    }

    // A new record is one inserted row; the search list takes it only when it matches.
    changed.clear();
    // The 2026 date makes it the newest, and its label contains "chat 1", so it becomes row 0 in
    // both lists.
    put(QStringLiteral("c-new"), record("Chat 1 again", "conversation", "/", "2026-01-01T00:00:00"));
    ASSERT_TRUE(runUntil([&] { return recent.rowCount() == 21; }, 30s));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(recent.idAt(0), QStringLiteral("c-new"));
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(search.idAt(0), QStringLiteral("c-new"));

    // A delete is one removed row.
    awaitStore(store->softDeleteConversation(QStringLiteral("c-03")));
    ASSERT_TRUE(runUntil([&] { return recent.rowCount() == 20; }, 30s));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(ConversationListModelTest, ASearchKeystrokeRemovesOnlyTheRowsThatStopMatching)
{
    // Every third label has "beta": i = 0, 3 to 27, ten of thirty. With row = 29 - i these sit at
    // rows 2, 5 to 29, each with two non-matching rows above it.
    for (int i = 0; i < 30; ++i)
        put(QStringLiteral("c-%1").arg(i), record(i % 3 == 0 ? "alpha beta" : "alpha", "conversation", "/",
                                                  qPrintable(QStringLiteral("2025-01-%1T00:00:00").arg(i + 1, 2, 10, QLatin1Char('0')))));
    start();
    ConversationListModel &search = list(Filter::Recent);
    search.setQuery(QStringLiteral("alpha"));
    ASSERT_EQ(search.rowCount(), 30);
    QSignalSpy reset(&search, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&search, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&search, &QAbstractItemModel::rowsInserted);
    search.setQuery(QStringLiteral("alpha b"));
    EXPECT_EQ(search.rowCount(), 10);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    // The 20 rows that go form ten runs of two (0-1, 3-4 to 27-28), and each run is one signal.
    EXPECT_EQ(removed.count(), 10); // one range per run of rows between matches
    // Clearing the query brings the 20 rows back into the existing list, again without a reset.
    search.setQuery(QString());
    EXPECT_EQ(search.rowCount(), 30);
    EXPECT_EQ(reset.count(), 0);
}

} // namespace
} // namespace zolvi::test
