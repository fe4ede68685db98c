// The folder tree's rows and the process-wide map of open folders over a real store: the
// sort, the labels of nodes without records, what a tap does, and how the stored map loads
// (one row per stored form) and is stored.

#include "storage/sqlite_test_support.h"

#include "services/conversations/folder_expansion_state.h"
#include "services/conversations/folder_tree_model.h"
#include "storage/preference_table.h"
#include "utils/json_utils.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;

FolderTreeNode node(const char *key, const char *parent, std::optional<QString> label, bool isFolder = true,
                    bool hasRecord = true)
{
    return {QString::fromLatin1(key), QString::fromLatin1(parent), hasRecord, std::move(label), isFolder};
}

class FolderTreeModelTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store = makeStore();
        awaitStore(store->init());
        settle();
        FolderExpansionOptions options;
        options.saveDelay = 20ms;
        expansion = std::make_unique<FolderExpansionState>(store, options);
        await(expansion->load());
        tree = std::make_unique<FolderTreeModel>(expansion.get());
        new QAbstractItemModelTester(tree.get(), QAbstractItemModelTester::FailureReportingMode::Fatal, tree.get());
    }

    void TearDown() override
    {
        tree.reset();
        expansion.reset();
        processEvents();
        store.reset();
        StoreTest::TearDown();
    }

    // "label" per row, indented by two spaces a level, "+" on an open folder with children.
    QStringList rows() const
    {
        QStringList out;
        for (int row = 0; row < tree->rowCount(); ++row) {
            const QModelIndex i = tree->index(row);
            const bool open = i.data(FolderTreeModel::ExpandedRole).toBool()
                              && i.data(FolderTreeModel::HasChildrenRole).toBool();
            out.append(QString(i.data(FolderTreeModel::DepthRole).toInt() * 2, QLatin1Char(' '))
                       + i.data(FolderTreeModel::LabelRole).toString() + (open ? QStringLiteral(" +") : QString()));
        }
        return out;
    }

    QString settingKey() const { return pref::folderExpansionState.key() + store->getCurrentWorkspace()->id(); }
    std::optional<OrderedJson> stored() { return awaitStore(store->getSetting(settingKey())); }

    std::shared_ptr<SQLiteStorage> store;
    std::unique_ptr<FolderExpansionState> expansion;
    std::unique_ptr<FolderTreeModel> tree;
};

TEST_F(FolderTreeModelTest, ChildrenSortByLabelAndNodesWithoutRecordsReadNew)
{
    tree->setNodes({node("kb", "/", QStringLiteral("b")), node("ka", "/", QStringLiteral("A")),
                    node("kc", "/", QStringLiteral("c")), node("zz-key", "/", std::nullopt, false, false),
                    node("aa-key", "/", std::nullopt, false, false), node("inner", "kb", QStringLiteral("Inner")),
                    // A node keyed "/" is the root itself: no second top row.
                    node("/", "/", QStringLiteral("Doubled"))});
    EXPECT_EQ(rows(), (QStringList{"Top Folder +", "  A", "  New", "  b", "  c", "  New"}));
    // The nodes without a record sort by their keys and are no folders.
    EXPECT_EQ(tree->keyAt(2), QStringLiteral("aa-key"));
    EXPECT_EQ(tree->keyAt(5), QStringLiteral("zz-key"));
    EXPECT_FALSE(tree->index(2).data(FolderTreeModel::IsFolderRole).toBool());
    EXPECT_TRUE(tree->index(0).data(FolderTreeModel::IsFolderRole).toBool());
    EXPECT_TRUE(tree->index(3).data(FolderTreeModel::HasChildrenRole).toBool());

    // A tap on a node that is no folder selects it and changes nothing.
    QSignalSpy selected(tree.get(), &FolderTreeModel::itemSelected);
    QSignalSpy tapped(tree.get(), &FolderTreeModel::folderTapped);
    tree->activate(QStringLiteral("aa-key"));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toString(), QStringLiteral("aa-key"));
    EXPECT_EQ(tapped.count(), 0);

    // A tap on a folder opens it, stores that at once and reports the folder.
    tree->activate(QStringLiteral("kb"));
    EXPECT_EQ(rows(), (QStringList{"Top Folder +", "  A", "  New", "  b +", "    Inner", "  c", "  New"}));
    ASSERT_EQ(tapped.count(), 1);
    EXPECT_EQ(tapped.at(0).at(0).toString(), QStringLiteral("kb"));
    ASSERT_TRUE(runUntil([&] { return stored().has_value(); }, 30s));
    const OrderedJson value = *stored();
    EXPECT_EQ(value.dump(), R"({"value":"{\"/\":true,\"kb\":true}","type":"_internal"})");

    // The root cannot close; the highlighted row is marked.
    tree->activate(QStringLiteral("/"));
    EXPECT_EQ(rows().value(0), QStringLiteral("Top Folder +"));
    tree->setHighlightedKey(QStringLiteral("kc"));
    EXPECT_TRUE(tree->index(tree->rowOf(QStringLiteral("kc"))).data(FolderTreeModel::HighlightedRole).toBool());
    EXPECT_EQ(tree->lastRowUnder(tree->rowOf(QStringLiteral("kb"))), tree->rowOf(QStringLiteral("kb")) + 1);
}

TEST_F(FolderTreeModelTest, AChangeInOneTreeReachesAnotherAndIsStoredAfterTheQuietTime)
{
    tree->setNodes({node("f", "/", QStringLiteral("F")), node("g", "f", QStringLiteral("G"))});
    FolderTreeModel second(expansion.get());
    second.setNodes({node("f", "/", QStringLiteral("F")), node("g", "f", QStringLiteral("G"))});
    QSignalSpy inserted(&second, &QAbstractItemModel::rowsInserted);
    tree->setExpanded(QStringLiteral("f"), true);
    EXPECT_EQ(second.rowCount(), 3);
    EXPECT_EQ(inserted.count(), 1);
    ASSERT_TRUE(runUntil([&] { return stored().has_value(); }, 30s));
    EXPECT_EQ(json::toQ(stored()->at("value").get<std::string>()), QStringLiteral(R"({"/":true,"f":true})"));
}

TEST_F(FolderTreeModelTest, TheStoredMapLoadsByItsRules)
{
    struct Case {
        const char *name;
        std::optional<OrderedJson> stored;
        // The flags after the load, "key=0/1", in map order; the map held {"/":1,"before":1}.
        QStringList flags;
    };
    auto wrapped = [](const char *text) {
        return OrderedJson{{"value", text}, {"type", "_internal"}};
    };
    const QStringList unchanged{"/=1", "before=1"};
    const Case cases[] = {
        {"'/' false still loads open", wrapped(R"({"/":false,"a":true})"), {"/=1", "a=1"}},
        {"the text true counts", wrapped(R"({"a":"true","b":true})"), {"/=1", "a=1", "b=1"}},
        {"other values are closed", wrapped(R"({"n":1,"s":"yes","z":null,"f":false,"o":{}})"),
         {"/=1", "n=0", "s=0", "z=0", "f=0", "o=0"}},
        {"an empty object", wrapped("{}"), {"/=1"}},
        {"an empty value", wrapped(""), unchanged},
        {"a value that is no JSON", wrapped("{not json"), unchanged},
        {"a value that is no object", wrapped("[true]"), unchanged},
        {"a value that is no text", OrderedJson{{"value", OrderedJson{{"a", true}}}}, unchanged},
        {"no value member", OrderedJson{{"type", "_internal"}}, unchanged},
        {"nothing stored", std::nullopt, unchanged},
    };
    for (const Case &c : cases) {
        FolderExpansionState state(store);
        // Its own write goes first: the store takes calls in order.
        state.setExpanded(QStringLiteral("before"), true, FolderExpansionState::Save::Now);
        // JSON null reads as nothing stored.
        awaitStore(store->setSetting(settingKey(), c.stored.value_or(OrderedJson(nullptr))));
        await(state.load());
        QStringList flags;
        for (const auto &[key, open] : state.flags())
            flags.append(key + (open ? QStringLiteral("=1") : QStringLiteral("=0")));
        EXPECT_EQ(flags, c.flags) << c.name;
        EXPECT_EQ(state.workspaceId(), store->getCurrentWorkspace()->id()) << c.name;
    }
}

TEST_F(FolderTreeModelTest, WithoutAStoreTheMapWorksInMemoryUnderGlobal)
{
    FolderExpansionState state(nullptr);
    await(state.load());
    EXPECT_EQ(state.workspaceId(), QStringLiteral("global"));
    state.setExpanded(QStringLiteral("x"), true, FolderExpansionState::Save::Now);
    EXPECT_TRUE(state.isExpanded(QStringLiteral("x")));
    EXPECT_TRUE(state.isExpanded(QStringLiteral("/")));
    EXPECT_FALSE(state.isExpanded(QStringLiteral("unknown")));
}

} // namespace
} // namespace zolvi::test
