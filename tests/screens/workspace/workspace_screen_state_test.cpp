// The workspace manager's screen state over a real store and the registry's workspace
// manager: switching, creating, renaming and deleting, with the edge cases of each.

#include "screens/chat/chat_screen_test_support.h"

#include "screens/workspace/workspace_screen_state.h"
#include "utils/json_utils.h"

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;

class WorkspaceScreenStateTest : public ChatScreenStateTest {
protected:
    void TearDown() override
    {
        screen.reset();
        ChatScreenStateTest::TearDown();
    }

    // The chat screen (which keeps the root record) and the workspace screen over one registry.
    WorkspaceScreenState &open()
    {
        startState([](ChatScreenDependencies &deps) { deps.workspaceSwitchDelay = 0ms; });
        screen = std::make_unique<WorkspaceScreenState>(container);
        EXPECT_TRUE(runUntil([&] { return !screen->isLoading() && !screen->workspaces().isEmpty(); }, 30s));
        notices = std::make_unique<QSignalSpy>(screen.get(), &WorkspaceScreenState::notify);
        return *screen;
    }

    // "name*" per card, "*" on the current one.
    QStringList cards() const
    {
        QStringList out;
        for (const QVariant &item : screen->workspaces()) {
            const QVariantMap card = item.toMap();
            out.append(card.value(QStringLiteral("displayName")).toString()
                       + (card.value(QStringLiteral("isCurrent")).toBool() ? QStringLiteral("*") : QString()));
        }
        return out;
    }
    QString idOf(const QString &displayName) const
    {
        for (const QVariant &item : screen->workspaces())
            if (item.toMap().value(QStringLiteral("displayName")).toString() == displayName)
                return item.toMap().value(QStringLiteral("id")).toString();
        return QString();
    }
    QString rootLabel() const
    {
        const OrderedJson *root = store->conversations()->find(QStringLiteral("/"));
        return root ? conversation_record::labelOf(*root) : QString();
    }
    QDateTime accessedOf(const QString &id) const
    {
        for (const Workspace &w : store->getAllWorkspaces())
            if (w.id() == id)
                return w.lastAccessedAt();
        return {};
    }
    QString currentName() const { return store->getCurrentWorkspace()->name(); }

    std::unique_ptr<WorkspaceScreenState> screen;
    std::unique_ptr<QSignalSpy> notices;
};

TEST_F(WorkspaceScreenStateTest, CreatingDoesNotSwitchAndSelectingClosesTheSheet)
{
    WorkspaceScreenState &s = open();
    const QString first = currentName();
    ASSERT_EQ(cards(), QStringList{s.workspaces().value(0).toMap().value(QStringLiteral("displayName")).toString() + "*"});

    await(s.createTask(QStringLiteral("   ")));
    await(s.createTask(QStringLiteral("  Travel  ")));
    ASSERT_TRUE(runUntil([&] { return s.workspaces().size() == 2; }, 30s));
    // The new one is listed first (accessed last) and not current.
    EXPECT_EQ(cards().value(0), QStringLiteral("Travel"));
    EXPECT_EQ(currentName(), first);

    QSignalSpy closes(&s, &WorkspaceScreenState::closeRequested);
    const QString current = store->getCurrentWorkspace()->id();
    await(s.selectTask(current));
    EXPECT_EQ(closes.count(), 0);
    await(s.selectTask(idOf(QStringLiteral("Travel"))));
    EXPECT_EQ(closes.count(), 1);
    EXPECT_EQ(currentName(), QStringLiteral("Travel"));
    ASSERT_TRUE(runUntil([&] { return cards().contains(QStringLiteral("Travel*")); }, 30s));
    EXPECT_EQ(notices->count(), 0);
}

TEST_F(WorkspaceScreenStateTest, DeleteRules)
{
    WorkspaceScreenState &s = open();
    // The last workspace: refused before any dialog.
    EXPECT_FALSE(s.canAskToDelete());
    ASSERT_EQ(notices->count(), 1);
    EXPECT_EQ(notices->at(0).at(0).toString(), QStringLiteral("Cannot delete the last workspace"));

    await(s.createTask(QStringLiteral("Other")));
    ASSERT_TRUE(runUntil([&] { return s.workspaces().size() == 2; }, 30s));
    EXPECT_TRUE(s.canAskToDelete());
    EXPECT_EQ(s.deleteQuestion(QStringLiteral("Other")),
              QStringLiteral("Are you sure you want to delete workspace \"Other\"?"));

    // Deleting the current one switches to the other first.
    const QString current = store->getCurrentWorkspace()->id();
    await(s.deleteTask(current));
    EXPECT_EQ(currentName(), QStringLiteral("Other"));
    ASSERT_TRUE(runUntil([&] { return cards() == QStringList{QStringLiteral("Other*")}; }, 30s));
    EXPECT_EQ(notices->count(), 1);
}

TEST_F(WorkspaceScreenStateTest, RenameRules)
{
    WorkspaceScreenState &s = open();
    const Workspace current = *store->getCurrentWorkspace();
    ASSERT_TRUE(runUntil([&] { return rootLabel() == current.name().trimmed(); }, 30s));
    await(s.createTask(QStringLiteral("Other")));
    ASSERT_TRUE(runUntil([&] { return s.workspaces().size() == 2; }, 30s));
    const QString other = idOf(QStringLiteral("Other"));

    // Blank, or the stored name with blanks around it: nothing is stored.
    const QDateTime accessed = accessedOf(current.id());
    await(s.renameTask(current.id(), current.name(), QStringLiteral("  ") + current.name() + QStringLiteral(" ")));
    await(s.renameTask(current.id(), current.name(), QStringLiteral("   ")));
    processEvents();
    EXPECT_EQ(cards().value(0), QStringLiteral("Other"));
    EXPECT_EQ(accessedOf(current.id()), accessed);

    // Another workspace renamed: the current root folder keeps its label.
    await(s.renameTask(other, QStringLiteral("Other"), QStringLiteral("Elsewhere")));
    ASSERT_TRUE(runUntil([&] { return cards().value(0) == QStringLiteral("Elsewhere"); }, 30s));
    EXPECT_EQ(rootLabel(), current.name().trimmed());

    // The current one renamed: "/" carries the new name.
    await(s.renameTask(current.id(), current.name(), QStringLiteral(" Home ")));
    ASSERT_TRUE(runUntil([&] { return rootLabel() == QStringLiteral("Home"); }, 30s));
    EXPECT_EQ(currentName(), QStringLiteral("Home"));
    EXPECT_EQ(notices->count(), 0);

    // A blank stored name shows the default name and hints it.
    EXPECT_EQ(s.renameHint(QStringLiteral("  ")), QStringLiteral("Main Workspace"));
    EXPECT_EQ(s.renameHint(QStringLiteral("Home")), QStringLiteral("Workspace Name"));
}

} // namespace
} // namespace zolvi::test
