/*
 * Checks how FavoriteModelsNotifier loads, changes and saves a list of favourite model ids, one
 * list per scope, against a store held in memory. A test seeds the store, builds a notifier, acts
 * on it, then compares its state with the stored text and the keys that were touched. Notifiers in
 * one test share the store, so a second one shows what the first really saved. With the store's
 * delay off, a save has landed by the time a toggle or reorder returns; with it on, a test must
 * run the event loop before looking.
 */
#include "support/await.h"
#include "support/test_environment.h"

#include "providers/favorite_models_notifier.h"
#include "utils/exceptions.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

// A preferences store that records what it is asked, can fail, and can make every call wait a
// little like a store on disk.
class RecordingStore : public KeyValueStorage {
public:
    QHash<QString, QString> values;
    QStringList readKeys;
    // Goes up only after the delay, while readKeys grows as soon as a read is asked for, so the
    // gap between the two is the number of reads still waiting.
    int readsAnswered = 0;
    QStringList writtenKeys;
    QStringList deletedKeys;
    bool failReads = false;
    bool failWrites = false;
    // While this is false no method suspends, so a QCoro task runs to its end inside the call.
    // Tests that look at values straight after a toggle depend on that.
    bool slow = false;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        readKeys.append(key);
        if (slow)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        ++readsAnswered;
        if (failReads)
            throw FileSystemException(QStringLiteral("Cannot read the settings"), QStringLiteral("/nowhere"));
        // The lookup comes after the delay, so a slow read answers with what is stored when it
        // wakes, not with what was there when it was asked.
        const auto it = values.constFind(key);
        if (it == values.cend())
            co_return std::nullopt;
        co_return *it;
    }
    QCoro::Task<> write(QString key, std::optional<QString> value) override
    {
        writtenKeys.append(key);
        if (slow)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        // Thrown after the key is recorded but before values is touched: a failed write shows up
        // in writtenKeys and leaves the previous text in place.
        if (failWrites)
            throw FileSystemException(QStringLiteral("Cannot write the settings"), QStringLiteral("/nowhere"));
        if (value)
            values.insert(key, *value);
        else
            values.remove(key);
    }
    // Deletion ignores failWrites, so a notifier that removed the unscoped list after a failed
    // adoption would really lose it, and the failure test would notice.
    QCoro::Task<> deleteKey(QString key) override
    {
        deletedKeys.append(key);
        if (slow)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        values.remove(key);
    }
    QCoro::Task<> deleteAll() override
    {
        values.clear();
        co_return;
    }
};

class FavoriteModelsNotifierTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();

    std::unique_ptr<FavoriteModelsNotifier> loaded(const QString &scope)
    {
        auto notifier = std::make_unique<FavoriteModelsNotifier>(store, scope);
        // Runs the event loop until the load ends. This is an EXPECT, so after a load that never
        // ends the test is marked failed but still gets its notifier.
        EXPECT_TRUE(test::runUntil([&] { return notifier->isLoaded(); }));
        return notifier;
    }
};

TEST_F(FavoriteModelsNotifierTest, ScopeGivesTheStorageKey)
{
    struct Case {
        QString scope;
        QString key;
    };
    // A null, empty, blank or "default" scope shares the plain key; any other scope is trimmed and
    // appended, so " user-1 " gives "favorite_models:user-1".
    const std::vector<Case> cases = {
        {QString(), "favorite_models"},
        {QStringLiteral(""), "favorite_models"},
        {QStringLiteral("   "), "favorite_models"},
        {QStringLiteral("default"), "favorite_models"},
        {QStringLiteral(" user-1 "), "favorite_models:user-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scope.toStdString());
        // Cleared for each case so that front() is this notifier's first read. Only the first is
        // compared, because a scoped notifier without a list goes on to read the unscoped key.
        store->readKeys.clear();
        // Put back for each case, since a scoped notifier that adopts this list removes it from
        // the store.
        store->values.insert(QStringLiteral("favorite_models"), QStringLiteral(R"(["legacy"])"));
        const auto notifier = loaded(c.scope);
        EXPECT_EQ(notifier->storageKey(), c.key);
        EXPECT_EQ(store->readKeys.front(), c.key);
    }
}

TEST_F(FavoriteModelsNotifierTest, DefaultScopeReadsOnlyItsOwnKeyAndNeverMigrates)
{
    const auto notifier = loaded(QString());
    EXPECT_TRUE(notifier->state().isEmpty());
    EXPECT_EQ(store->readKeys, QStringList{"favorite_models"});
    EXPECT_TRUE(store->writtenKeys.isEmpty());
    EXPECT_TRUE(store->deletedKeys.isEmpty());
}

TEST_F(FavoriteModelsNotifierTest, StoredElementsBecomeText)
{
    store->values.insert(QStringLiteral("favorite_models:u1"), QStringLiteral(R"([1, "gpt-4o", null])"));
    EXPECT_EQ(loaded(QStringLiteral("u1"))->state(), (QStringList{"1", "gpt-4o", "null"}));
    // Turning 1 and null into "1" and "null" happens in memory only; loading must not write the
    // converted list back.
    EXPECT_TRUE(store->writtenKeys.isEmpty());
}

TEST_F(FavoriteModelsNotifierTest, TheFirstUserWithoutAListAdoptsTheUnscopedOneOnce)
{
    store->values.insert(QStringLiteral("favorite_models"), QStringLiteral(R"(["gpt-4o","claude"])"));
    const auto first = loaded(QStringLiteral("alice"));
    EXPECT_EQ(first->state(), (QStringList{"gpt-4o", "claude"}));
    EXPECT_EQ(store->values.value(QStringLiteral("favorite_models:alice")), R"(["gpt-4o","claude"])");
    EXPECT_FALSE(store->values.contains(QStringLiteral("favorite_models")));

    // Alice's adoption moved the list, so bob finds neither a list of his own nor an unscoped one.
    // His empty result is not stored either.
    const auto second = loaded(QStringLiteral("bob"));
    EXPECT_TRUE(second->state().isEmpty());
    EXPECT_FALSE(store->values.contains(QStringLiteral("favorite_models:bob")));
}

TEST_F(FavoriteModelsNotifierTest, UserWithAListOfTheirOwnLeavesTheUnscopedOne)
{
    store->values.insert(QStringLiteral("favorite_models"), QStringLiteral(R"(["old"])"));
    // An empty stored list still counts as a list: adoption depends on the key being absent, not
    // on the list having no elements.
    store->values.insert(QStringLiteral("favorite_models:alice"), QStringLiteral("[]"));
    EXPECT_TRUE(loaded(QStringLiteral("alice"))->state().isEmpty());
    EXPECT_EQ(store->values.value(QStringLiteral("favorite_models")), R"(["old"])");
}

TEST_F(FavoriteModelsNotifierTest, EachUserKeepsTheirOwnList)
{
    {
        const auto alice = loaded(QStringLiteral("alice"));
        const auto bob = loaded(QStringLiteral("bob"));
        alice->toggle(QStringLiteral("gpt-4o"));
        bob->toggle(QStringLiteral("claude"));
        EXPECT_EQ(alice->state(), QStringList{"gpt-4o"});
        EXPECT_EQ(bob->state(), QStringList{"claude"});
    }
    // Exactly two keys means one per user and no unscoped list. Both notifiers are gone by now, so
    // the lists read next can only come from the store.
    EXPECT_TRUE(test::runUntil([&] { return store->values.size() == 2; }));
    EXPECT_EQ(loaded(QStringLiteral("alice"))->state(), QStringList{"gpt-4o"});
    EXPECT_EQ(loaded(QStringLiteral("bob"))->state(), QStringList{"claude"});
}

TEST_F(FavoriteModelsNotifierTest, ToggleTwice)
{
    store->values.insert(QStringLiteral("favorite_models"), QStringLiteral(R"(["a","b","c"])"));
    const auto notifier = loaded(QString());
    // Attached after loading, so only the four toggles below are counted, one signal each.
    QSignalSpy changed(notifier.get(), &registry::NotifierBase::stateChanged);

    notifier->toggle(QStringLiteral("x"));
    EXPECT_EQ(store->values.value(QStringLiteral("favorite_models")), R"(["a","b","c","x"])");
    notifier->toggle(QStringLiteral("x"));
    EXPECT_EQ(notifier->state(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(store->values.value(QStringLiteral("favorite_models")), R"(["a","b","c"])");

    // Toggling off and on again does not restore the old position: a, b, c becomes b, c and then
    // b, c, a.
    notifier->toggle(QStringLiteral("a"));
    notifier->toggle(QStringLiteral("a"));
    EXPECT_EQ(notifier->state(), (QStringList{"b", "c", "a"}));
    EXPECT_EQ(store->values.value(QStringLiteral("favorite_models")), R"(["b","c","a"])");
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(FavoriteModelsNotifierTest, ReorderByVisibleIndices)
{
    struct Case {
        const char *name;
        int oldIndex;
        int newIndex;
        QStringList visible;
        QStringList expected;
    };
    const QStringList abc{"A", "B", "C"};
    // Both indices refer to the visible list, and newIndex is a gap counted before the moved item
    // is taken out. Moving 0 to 2 in A, B, C therefore puts A between B and C. With only A and C
    // visible, the same move puts A behind C, and the hidden B keeps its place before C.
    const std::vector<Case> cases = {
        {"first visible behind the last", 0, 2, {"A", "C"}, {"B", "C", "A"}},
        {"last visible to the front", 1, 0, {"A", "C"}, {"C", "A", "B"}},
        {"new index past the end is clamped", 0, 99, {"A", "C"}, {"B", "C", "A"}},
        {"negative new index is clamped", 2, -4, abc, {"C", "A", "B"}},
        {"unfiltered move down", 0, 2, abc, {"B", "A", "C"}},
        {"dropped on its own place", 1, 1, abc, abc},
        {"old index out of range", 3, 0, abc, abc},
        {"negative old index", -1, 0, abc, abc},
        {"id no longer a favourite", 0, 2, {"Z", "A"}, abc},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store->values.insert(QStringLiteral("favorite_models"), QStringLiteral(R"(["A","B","C"])"));
        const auto notifier = loaded(QString());
        notifier->reorderByVisibleIndices(c.oldIndex, c.newIndex, c.visible);
        EXPECT_EQ(notifier->state(), c.expected);
        // A fresh notifier reads the order back, which proves the reorder was saved and that a
        // rejected move left the stored list as it was.
        EXPECT_EQ(loaded(QString())->state(), c.expected);
    }
}

TEST_F(FavoriteModelsNotifierTest, StoreFailuresLeaveTheListInMemoryAndCrashNothing)
{
    store->failReads = true;
    store->failWrites = true;
    store->values.insert(QStringLiteral("favorite_models"), QStringLiteral(R"(["old"])"));
    test::LogCapture log;
    for (const QString &scope : {QString(), QStringLiteral("alice")}) {
        SCOPED_TRACE(scope.toStdString());
        const auto notifier = loaded(scope);
        // A failed read still ends the loading, with an empty list, so the user can go on
        // toggling.
        EXPECT_TRUE(notifier->state().isEmpty());
        notifier->toggle(QStringLiteral("gpt-4o"));
        EXPECT_EQ(notifier->state(), QStringList{"gpt-4o"});
        test::processEvents();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[FavoriteModelsNotifier] Could not save the favourite models: "
                                            "FileSystemException: Cannot write the settings")));
    // The unscoped list was neither adopted nor lost.
    EXPECT_EQ(store->values.value(QStringLiteral("favorite_models")), R"(["old"])");
}

TEST_F(FavoriteModelsNotifierTest, AStarTappedBeforeTheListArrivesIsAddedToTheStoredList)
{
    store->slow = true;
    store->values.insert(QStringLiteral("favorite_models:alice"), QStringLiteral(R"(["a","b"])"));
    FavoriteModelsNotifier notifier(store, QStringLiteral("alice"));
    notifier.toggle(QStringLiteral("c"));
    notifier.toggle(QStringLiteral("a"));
    // Nothing may be written before the stored list is known, or a list holding only the early
    // toggles would replace it.
    EXPECT_TRUE(store->writtenKeys.isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return notifier.isLoaded(); }));
    // The early toggles are replayed in order on the stored a, b: c is appended, giving a, b, c,
    // then a is removed, giving b, c.
    EXPECT_EQ(notifier.state(), (QStringList{"b", "c"}));
    EXPECT_TRUE(test::runUntil(
        [&] { return store->values.value(QStringLiteral("favorite_models:alice")) == R"(["b","c"])"; }));
}

TEST_F(FavoriteModelsNotifierTest, NotifierDestroyedWhileLoadingStillFinishesTheAdoption)
{
    store->slow = true;
    store->values.insert(QStringLiteral("favorite_models"), QStringLiteral(R"(["gpt-4o"])"));
    auto notifier = std::make_unique<FavoriteModelsNotifier>(store, QStringLiteral("alice"));
    // Let the first read finish, so the notifier dies during the adoption.
    ASSERT_TRUE(test::runUntil([&] { return store->readKeys.size() == 2; }));
    notifier.reset();
    // The scoped list has to be written before the unscoped one is deleted. As each step takes
    // time here, the check right after the deletion would also catch the opposite order.
    EXPECT_TRUE(test::runUntil([&] { return !store->values.contains(QStringLiteral("favorite_models")); }));
    EXPECT_EQ(store->values.value(QStringLiteral("favorite_models:alice")), R"(["gpt-4o"])");

    // And a notifier gone before its first read finished does nothing at all.
    auto early = std::make_unique<FavoriteModelsNotifier>(store, QStringLiteral("bob"));
    early.reset();
    // Waits on readsAnswered because readKeys already grew when the read was asked for. Three is
    // alice's two reads plus bob's first.
    ASSERT_TRUE(test::runUntil([&] { return store->readsAnswered == 3; }));
    test::processEvents();
    // Still three after the pending events ran: the abandoned load did not go on to ask for the
    // unscoped key.
    EXPECT_EQ(store->readKeys.size(), 3);
    EXPECT_FALSE(store->values.contains(QStringLiteral("favorite_models:bob")));
}

} // namespace
