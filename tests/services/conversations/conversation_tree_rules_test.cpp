// The rules of the workspace's tree: which folder moves are allowed, what a delete takes away
// and in which order, a folder's descendants and where the folder tree places folders, looping
// parent links included (sync and imports can write them).

#include "services/conversations/conversation_tree_rules.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace zolvi::test {
namespace {

using namespace conversation_tree;

TreeRecord folder(const char *key, const char *parent)
{
    return {QString::fromLatin1(key), QString::fromLatin1(parent), true};
}
TreeRecord item(const char *key, const char *parent)
{
    return {QString::fromLatin1(key), QString::fromLatin1(parent), false};
}

// / > A > B > C, / > D, a conversation x in A, E <-> F looping, G whose parent is empty.
const QList<TreeRecord> kTree{folder("/", "/"),  folder("A", "/"), folder("B", "A"), folder("C", "B"),
                              folder("D", "/"),  item("x", "A"),   folder("E", "F"), folder("F", "E"),
                              folder("G", "")};

TEST(ConversationTreeRules, FolderMoves)
{
    struct Case {
        const char *name;
        const char *folder;
        const char *target;
        bool allowed;
    };
    const Case cases[] = {
        {"to another folder", "D", "A", true},
        {"to the root", "C", "/", true},
        {"into a folder whose parent is empty (the root)", "D", "G", true},
        {"into itself", "A", "A", false},
        {"into its child", "A", "B", false},
        {"into a deeper descendant", "A", "C", false},
        {"onto a conversation", "D", "x", false},
        {"onto an unknown key", "D", "nope", false},
        {"an empty target", "D", "", false},
        {"the root", "/", "A", false},
        {"a folder that is not there", "nope", "A", false},
        {"round a loop onto its own member", "E", "F", false},
        {"into a loop it is not part of", "D", "E", true},
        {"a loop's member out of the loop", "E", "/", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(folderMoveAllowed(kTree, QString::fromLatin1(c.folder), QString::fromLatin1(c.target)), c.allowed)
            << c.name;
}

QStringList keys(const QList<DeletedItem> &items)
{
    QStringList out;
    for (const auto &[key, isFolder] : items)
        out.append(key + (isFolder ? QStringLiteral("/") : QString()));
    return out;
}

TEST(ConversationTreeRules, ADeleteTakesEverythingBelowDepthFirstInTheStoresOrder)
{
    // f1 holds (in store order) c1, f2 (holding c3, f3 holding n1), c2; f3's c4 comes last.
    const QList<TreeRecord> records{folder("/", "/"), item("c1", "f1"), folder("f1", "/"), folder("f2", "f1"),
                                    item("c2", "f1"),  item("c3", "f2"), folder("f3", "f2"), item("n1", "f3"),
                                    item("c4", "f3"),  item("other", "/")};
    EXPECT_EQ(keys(deletionOrder(records, QStringLiteral("f1"))),
              (QStringList{"f1/", "c1", "f2/", "c3", "f3/", "n1", "c4", "c2"}));
    EXPECT_EQ(keys(deletionOrder(records, QStringLiteral("c2"))), QStringList{"c2"});
    // Looping links end: each key once.
    EXPECT_EQ(keys(deletionOrder(kTree, QStringLiteral("E"))), (QStringList{"E/", "F/"}));
    // A folder listing itself as its own parent is not taken twice.
    EXPECT_EQ(keys(deletionOrder({folder("S", "S"), item("s1", "S")}, QStringLiteral("S"))),
              (QStringList{"S/", "s1"}));
}

TEST(ConversationTreeRules, DescendantsEndOnLoops)
{
    EXPECT_EQ(folderDescendants(kTree, QStringLiteral("A")), (QSet<QString>{"B", "C", "x"}));
    EXPECT_EQ(folderDescendants(kTree, QStringLiteral("E")), QSet<QString>{"F"});
    EXPECT_TRUE(folderDescendants(kTree, QStringLiteral("D")).isEmpty());
}

TEST(ConversationTreeRules, FoldersArePlacedNewestFirstAndLoopsHangUnderTheRoot)
{
    const QList<FolderRecord> folders{
        {QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("2020-01-01T00:00:00"), QStringLiteral("Home")},
        {QStringLiteral("old"), QStringLiteral("/"), QStringLiteral("2024-01-01T00:00:00"), std::nullopt},
        {QStringLiteral("bad-time"), QStringLiteral("/"), QStringLiteral("yesterday"), std::nullopt},
        {QStringLiteral("new"), QStringLiteral("old"), QStringLiteral("2025-01-01T00:00:00"), std::nullopt},
        {QStringLiteral("orphan"), QStringLiteral("gone"), QStringLiteral("2023-01-01T00:00:00"), std::nullopt},
        // A three-folder loop: the newest of them is cut loose and hangs under the root.
        {QStringLiteral("L1"), QStringLiteral("L3"), QStringLiteral("2022-01-01T00:00:00"), std::nullopt},
        {QStringLiteral("L2"), QStringLiteral("L1"), QStringLiteral("2022-02-01T00:00:00"), std::nullopt},
        {QStringLiteral("L3"), QStringLiteral("L2"), QStringLiteral("2022-03-01T00:00:00"), std::nullopt},
    };
    QStringList placed;
    for (const PlacedFolder &p : placeFolders(folders))
        placed.append(p.key + QStringLiteral(" in ") + p.parent);
    EXPECT_EQ(placed, (QStringList{"new in old", "old in /", "orphan in /", "L3 in /", "L2 in L1", "L1 in L3",
                                   "bad-time in /"}));
}

} // namespace
} // namespace zolvi::test
