// The folder picker's move prompt: the places it offers a folder, the first choice, and when
// "Move here" may be pressed.

#include "screens/drawer/folder_move_prompt_state.h"
#include "services/conversations/folder_expansion_state.h"

#include <gtest/gtest.h>

namespace zolvi::test {
namespace {

using conversation_tree::FolderRecord;

FolderRecord folder(const char *key, const char *parent, const char *label)
{
    return {QString::fromLatin1(key), QString::fromLatin1(parent), QStringLiteral("2025-01-01T00:00:00"),
            QString::fromLatin1(label)};
}

// The keys of the prompt's tree, every folder open.
QStringList offered(FolderMovePromptState &prompt, FolderExpansionState &expansion)
{
    for (int row = 0; row < prompt.tree()->rowCount(); ++row)
        expansion.setExpanded(prompt.tree()->keyAt(row), true, FolderExpansionState::Save::Later);
    QStringList keys;
    for (int row = 0; row < prompt.tree()->rowCount(); ++row)
        keys.append(prompt.tree()->keyAt(row));
    keys.sort();
    return keys;
}

TEST(FolderMovePrompt, OffersEverythingOutsideTheFolderAndStartsAtItsParent)
{
    // / > A > (B > C), D; E's parent is gone.
    const QList<FolderRecord> folders{folder("/", "/", "Home"), folder("A", "/", "A"), folder("B", "A", "B"),
                                      folder("C", "B", "C"),     folder("D", "/", "D"), folder("E", "gone", "E")};
    FolderExpansionState expansion(nullptr);
    FolderMovePromptState prompt(&expansion, nullptr);

    // The root is never moved.
    EXPECT_FALSE(prompt.begin(QStringLiteral("/"), folders));

    ASSERT_TRUE(prompt.begin(QStringLiteral("B"), folders));
    EXPECT_EQ(offered(prompt, expansion), (QStringList{"/", "A", "D", "E"}));
    EXPECT_EQ(prompt.choice(), QStringLiteral("A"));
    EXPECT_EQ(prompt.tree()->highlightedKey(), QStringLiteral("A"));
    EXPECT_FALSE(prompt.canConfirm());
    // Another folder tapped becomes the choice.
    prompt.tree()->activate(QStringLiteral("D"));
    EXPECT_EQ(prompt.choice(), QStringLiteral("D"));
    EXPECT_TRUE(prompt.canConfirm());

    // A folder whose parent is gone starts at the root, where "Move here" may go.
    ASSERT_TRUE(prompt.begin(QStringLiteral("E"), folders));
    EXPECT_EQ(prompt.choice(), QStringLiteral("/"));
    EXPECT_TRUE(prompt.canConfirm());
    EXPECT_EQ(offered(prompt, expansion), (QStringList{"/", "A", "B", "C", "D"}));

    // A folder at the top starts at the root, and cannot be moved there again.
    ASSERT_TRUE(prompt.begin(QStringLiteral("A"), folders));
    EXPECT_EQ(prompt.choice(), QStringLiteral("/"));
    EXPECT_FALSE(prompt.canConfirm());
    EXPECT_EQ(offered(prompt, expansion), (QStringList{"/", "D", "E"}));
}

} // namespace
} // namespace zolvi::test
