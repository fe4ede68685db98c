// Local users and workspaces in the store: each operation's rows, files, keys and snapshot
// signals, the ids that may name database files, and the user manager notifier.

#include "storage/sqlite_test_support.h"

#include "providers/user_manager_notifier.h"
#include "utils/ids.h"

#include <QFile>

using namespace zolvi;
using namespace zolvi::test;

namespace {

using SQLiteUsersTest = StoreTest;
using SQLiteWorkspacesTest = StoreTest;
using StorageIdTest = StoreTest;

// Keeps the order of the list, so comparing two results checks the sort order as well as which
// users are present.
QStringList idsOf(const QList<User> &users)
{
    QStringList ids;
    for (const User &u : users)
        ids.append(u.id());
    return ids;
}

// The same for workspaces; a list that holds the right ids in the wrong order fails the
// comparison.
QStringList idsOf(const QList<Workspace> &workspaces)
{
    QStringList ids;
    for (const Workspace &w : workspaces)
        ids.append(w.id());
    return ids;
}

// Makes a one-byte file so that a later check can tell whether it was removed. ASSERT_TRUE leaves
// only this function when the open fails, so the calling test carries on; that is also why the
// return type has to be void.
void touch(const QString &path)
{
    // The path is made absolute first, so the current directory that QDir() stands for plays no
    // part, and a missing parent folder does not make the open fail.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// ---- Users ------------------------------------------------------------------------------------

TEST_F(SQLiteUsersTest, CreateUserMakesAStandardUserWithAKeyWithoutMakingItCurrent)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString current = store.getCurrentUser()->id();
    // Attached after the store has opened and settled and just before the call under test, so the
    // exact comparison of events below covers createUser alone.
    StreamRecorder recorder(store);
    const User user = awaitStore(store.createUser(QStringLiteral("Grace")));
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("users")});
    EXPECT_EQ(user.username(), QStringLiteral("Grace"));
    EXPECT_EQ(user.userType(), QStringLiteral("standard"));
    EXPECT_FALSE(user.isOpenClaw());
    // Both times come from one reading of the clock. The test clock moves on by 1000 ms per
    // reading, so two readings would give two different values here.
    EXPECT_EQ(user.createdAt(), user.lastAccessedAt());
    EXPECT_EQ(user.passwordHash(), std::nullopt);
    EXPECT_NE(user.uuid(), user.id());
    EXPECT_TRUE(awaitStore(encryption->userHasKey(user.id())));
    EXPECT_EQ(store.getCurrentUser()->id(), current);
    // Last accessed first: the new user's time is the latest.
    EXPECT_EQ(idsOf(recorder.users), (QStringList{user.id(), current}));
    // The getter and the emitted snapshot must agree in order too, not just in content.
    EXPECT_EQ(idsOf(store.getAllUsers()), idsOf(recorder.users));
    // Asks the database file instead of the store's getters, so a value held only in memory would
    // not pass.
    const auto row = rawOpen(commonPath())->queryFirst(
        QStringLiteral("SELECT username, passwordHash, userType, createdAt, lastAccessedAt FROM users WHERE id = ?"),
        {user.id()});
    ASSERT_TRUE(row);
    // Comparing the dumped text checks names, column order, types and values in one step. The
    // creation time fills both %1 places, since arg() replaces each occurrence of the lowest
    // marker, and a missing password must be a real NULL, not an empty string.
    EXPECT_EQ(row->toJson().dump(),
              QStringLiteral(R"({"username":"Grace","passwordHash":null,"userType":"standard","createdAt":%1,"lastAccessedAt":%1})")
                  .arg(user.createdAt().toMSecsSinceEpoch())
                  .toStdString());
}

TEST_F(SQLiteUsersTest, AnOpenClawUserKeepsItsTypeWhenSwitchedTo)
{
    SQLiteStorage &store = openStore();
    settle();
    const User user = awaitStore(store.createUser(QStringLiteral("Claw"), QStringLiteral("openclaw")));
    StreamRecorder recorder(store);
    awaitStore(store.switchUser(user.id()));
    settle();
    // ASSERT, not EXPECT, because the next line dereferences it and must not run when no current
    // user was emitted.
    ASSERT_TRUE(recorder.currentUser);
    EXPECT_EQ(recorder.currentUser->userType(), QStringLiteral("openclaw"));
    EXPECT_TRUE(store.getCurrentUser()->isOpenClaw());
}

TEST_F(SQLiteUsersTest, AUserWhoseKeyCannotBeStoredIsNotKept)
{
    SQLiteStorage &store = openStore();
    settle();
    const QList<User> before = store.getAllUsers();
    // Set after openStore() so that the first user is already in place; only the write of the new
    // user's key fails.
    keychain->failWrites = true;
    StreamRecorder recorder(store);
    // The failed key write has to fail the whole creation: the caller gets the error, no users
    // snapshot goes out, and the table ends with as many rows as it had before.
    EXPECT_FALSE(failureOf(store.createUser(QStringLiteral("Nobody"))).isEmpty());
    EXPECT_TRUE(recorder.events.isEmpty());
    EXPECT_EQ(rawOpen(commonPath())->query(QStringLiteral("SELECT id FROM users")).size(), std::size_t(before.size()));
}

TEST_F(SQLiteUsersTest, UpdateUserEmitsTheCurrentUserFirstOnlyWhenItIsCurrent)
{
    SQLiteStorage &store = openStore();
    settle();
    // A copy, not a reference into the store, so it still holds the old name to compare with after
    // the first update.
    const User current = *store.getCurrentUser();
    const User other = awaitStore(store.createUser(QStringLiteral("Other")));
    StreamRecorder recorder(store);

    // Updating somebody else must leave the current user alone, so a single users event is
    // expected and no currentUser.
    awaitStore(store.updateUser(other.copyWith(QStringLiteral("Renamed"))));
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("users")});
    EXPECT_EQ(store.getCurrentUser()->username(), current.username());

    // Without this the users event of the first update would still head the list and the exact
    // comparison below would fail.
    recorder.clear();
    awaitStore(store.updateUser(current.copyWith(QStringLiteral("Me"))));
    // The order matters to listeners: by the time the new list arrives, the current user already
    // carries the new name.
    EXPECT_EQ(recorder.events, (QStringList{"currentUser", "users"}));
    EXPECT_EQ(recorder.currentUser->username(), QStringLiteral("Me"));
    EXPECT_EQ(store.getCurrentUser()->username(), QStringLiteral("Me"));
    QStringList names;
    for (const User &u : store.getAllUsers())
        names.append(u.username());
    // Sorted because this check is about the names that were stored; the order of the users is
    // covered by other tests.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Me", "Renamed"}));
}

TEST_F(SQLiteUsersTest, TheCurrentUserCannotBeDeleted)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString current = store.getCurrentUser()->id();
    StreamRecorder recorder(store);
    // The refusal has to come before any of the work. The checks that follow look at each thing a
    // deletion would touch: the signal, the database file, the key and the list.
    EXPECT_EQ(failureOf(store.deleteUser(current)),
              QStringLiteral("Exception: Cannot delete active user. Switch to another user first."));
    EXPECT_TRUE(recorder.events.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(userPath(current)));
    EXPECT_TRUE(awaitStore(encryption->userHasKey(current)));
    EXPECT_EQ(store.getAllUsers().size(), 1);
}

// Builds a user with three workspaces, one of them soft-deleted, then deletes that user while
// another is current. A deletion that takes too little leaves one of the listed files behind; one
// that takes too much removes the stray file or something of the keeper's.
TEST_F(SQLiteUsersTest, DeleteUserRemovesTheirFilesRowAndKeyOnly)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString keeper = store.getCurrentUser()->id();
    const QString keeperWorkspace = store.getCurrentWorkspace()->id();
    const User doomed = awaitStore(store.createUser(QStringLiteral("Doomed")));
    awaitStore(store.switchUser(doomed.id()));
    settle();
    const QString first = store.getCurrentWorkspace()->id();
    const Workspace second = awaitStore(store.createWorkspace(QStringLiteral("Second")));
    const Workspace deleted = awaitStore(store.createWorkspace(QStringLiteral("Deleted")));
    // A workspace's file is made when it is first opened, so each workspace is switched to once.
    // Creating them alone would leave nothing on disk to delete.
    awaitStore(store.switchWorkspace(second.id()));
    settle();
    awaitStore(store.switchWorkspace(deleted.id()));
    settle();
    // The active workspace cannot be deleted, so the store moves back to the first one before the
    // soft delete below.
    awaitStore(store.switchWorkspace(first));
    settle();
    awaitStore(store.deleteWorkspace(deleted.id()));
    // The same rule holds for users: the doomed user must stop being current before deleteUser
    // will accept the id.
    awaitStore(store.switchUser(keeper));
    settle();
    // A workspace file of this user that no profiles row names, and another user's files.
    const QString stray = workspacePath(doomed.id(), QStringLiteral("not-in-profiles"));
    touch(stray);
    // The soft-deleted workspace is in the list on purpose. Its profiles row still exists, so its
    // file has to go as well, and a deletion that read only the live workspaces would leave it
    // behind.
    const QStringList doomedFiles{userPath(doomed.id()), workspacePath(doomed.id(), first),
                                  workspacePath(doomed.id(), second.id()), workspacePath(doomed.id(), deleted.id())};
    // Guards the checks after the deletion: a file that was never there would also count as gone.
    for (const QString &path : doomedFiles)
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    // Stands in for SQLite's write-ahead log, which lies beside the database under the same name
    // plus "-wal" and has to be removed with it.
    touch(userPath(doomed.id()) + QStringLiteral("-wal"));

    StreamRecorder recorder(store);
    awaitStore(store.deleteUser(doomed.id()));
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("users")});
    for (const QString &path : doomedFiles) {
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal"))) << path.toStdString();
    }
    // The files to delete are taken from the profiles rows, not from a search of the folder by
    // name, so a file that no row names stays even though its name holds the user's id.
    EXPECT_TRUE(QFileInfo::exists(stray));
    EXPECT_TRUE(QFileInfo::exists(userPath(keeper)));
    EXPECT_TRUE(QFileInfo::exists(workspacePath(keeper, keeperWorkspace)));
    EXPECT_FALSE(awaitStore(encryption->userHasKey(doomed.id())));
    EXPECT_TRUE(awaitStore(encryption->userHasKey(keeper)));
    EXPECT_EQ(idsOf(recorder.users), QStringList{keeper});
    // queryFirst gives something that tests false when no row matches, so this passes once the row
    // is gone.
    EXPECT_FALSE(rawOpen(commonPath())->queryFirst(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {doomed.id()}));
}

// Goes to a user who has no database yet, then back to one who has. The first step covers creating
// the files and the order of the signals, the second covers restoring what was open before.
TEST_F(SQLiteUsersTest, SwitchUserOpensTheirDatabasesAndEmitsInOrder)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString firstUser = store.getCurrentUser()->id();
    // The first user is left in a workspace other than the one they started with. Otherwise the
    // return at the end could not tell a restored workspace from a default one.
    const Workspace firstUsersSecond = awaitStore(store.createWorkspace(QStringLiteral("Mine")));
    awaitStore(store.switchWorkspace(firstUsersSecond.id()));
    settle();
    const User other = awaitStore(store.createUser(QStringLiteral("Other")));
    // Creating a user adds a row and a key but no database file; the file comes with the first
    // switch to that user.
    ASSERT_FALSE(QFileInfo::exists(userPath(other.id())));

    StreamRecorder recorder(store);
    // Must stand directly before the switch: anything in between that read the clock would move it
    // on and make this expected value too low.
    const qint64 switchedAt = clock + 1000; // the next reading of the clock
    awaitStore(store.switchUser(other.id()));
    settle();
    // The messages event is left out of the ordered list and counted on its own below, so its
    // place among the others is not fixed by this test.
    EXPECT_EQ(recorder.withoutMessages(), (QStringList{"currentUser", "workspaces", "currentWorkspace", "conversations"}));
    EXPECT_EQ(recorder.count(QStringLiteral("messages")), 1);
    EXPECT_EQ(store.getCurrentUser()->id(), other.id());
    EXPECT_EQ(store.getCurrentUser()->lastAccessedAt().toMSecsSinceEpoch(), switchedAt);
    EXPECT_EQ(rawOpen(commonPath())
                  ->queryFirst(QStringLiteral("SELECT lastAccessedAt FROM users WHERE id = ?"), {other.id()})
                  ->integer(QStringLiteral("lastAccessedAt")),
              switchedAt);
    // A user seen for the first time gets a database with one unnamed workspace.
    ASSERT_EQ(recorder.workspaces.size(), 1);
    EXPECT_EQ(recorder.workspaces[0].name(), QString());
    EXPECT_EQ(recorder.currentWorkspace->id(), recorder.workspaces[0].id());
    EXPECT_TRUE(QFileInfo::exists(userPath(other.id())));
    EXPECT_TRUE(QFileInfo::exists(workspacePath(other.id(), recorder.workspaces[0].id())));
    EXPECT_TRUE(recorder.conversations->isEmpty());
    // The choice is also written to the settings, as a JSON string, so it is kept outside the
    // running store.
    EXPECT_EQ(awaitStore(store.getSetting(QStringLiteral("current_user_id"))), OrderedJson(json::toStd(other.id())));
    // The users list is not sent again: its order is still the old one.
    EXPECT_EQ(recorder.count(QStringLiteral("users")), 0);

    // Switching back restores that user's last workspace.
    awaitStore(store.switchUser(firstUser));
    settle();
    EXPECT_EQ(store.getCurrentWorkspace()->id(), firstUsersSecond.id());

    // An unknown id must fail without leaving the store between two users; the next line checks
    // that the current one is still in place.
    EXPECT_EQ(failureOf(store.switchUser(QStringLiteral("nobody"))), QStringLiteral("Exception: User not found: nobody"));
    EXPECT_EQ(store.getCurrentUser()->id(), firstUser);
}

TEST_F(SQLiteUsersTest, UserOperationsNeedTheCommonDatabase)
{
    SQLiteStorage &store = openStore();
    settle();
    // A user who exists and is not current, so that after the close neither an unknown id nor the
    // active-user rule can be the cause of a failure.
    const User other = awaitStore(store.createUser(QStringLiteral("Other")));
    awaitStore(store.close());
    const QString closed = QStringLiteral("Exception: Common database not open");
    EXPECT_EQ(failureOf(store.createUser(QStringLiteral("x"))), closed);
    EXPECT_EQ(failureOf(store.updateUser(other)), closed);
    EXPECT_EQ(failureOf(store.deleteUser(other.id())), closed);
    EXPECT_EQ(failureOf(store.switchUser(other.id())), closed);
}

// ---- Workspaces -------------------------------------------------------------------------------

TEST_F(SQLiteWorkspacesTest, TheForUserFormsRefuseAnotherUser)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString me = store.getCurrentUser()->id();
    const Workspace mine = *store.getCurrentWorkspace();
    // Belongs to "someone" and is not stored anywhere. The two update cases below need it to tell
    // the two ownership checks apart.
    const Workspace foreign(QStringLiteral("w"), QStringLiteral("n"), QStringLiteral("someone"), QDateTime::currentDateTime(),
                            QDateTime::currentDateTime());
    StreamRecorder recorder(store);
    struct Case {
        QString failure;
        QString expected;
    };
    // The operations run while this list is being built, in the order written. In the first update
    // case the supplied user is the current one, so only the workspace's own userId can fail; in
    // the second the workspace matches the supplied user, so only the check against the current
    // user is left.
    const std::vector<Case> cases{
        {failureOf(store.createWorkspaceForUser(QStringLiteral("someone"), QStringLiteral("x"))),
         QStringLiteral("Exception: createWorkspaceForUser: current user is not someone")},
        {failureOf(store.deleteWorkspaceForUser(QStringLiteral("someone"), mine.id())),
         QStringLiteral("Exception: deleteWorkspaceForUser: current user is not someone")},
        {failureOf(store.switchWorkspaceForUser(QStringLiteral("someone"), mine.id())),
         QStringLiteral("Exception: switchWorkspaceForUser: current user is not someone")},
        // The workspace's own user is compared first.
        {failureOf(store.updateWorkspaceForUser(me, foreign)),
         QStringLiteral("Exception: updateWorkspaceForUser: workspace.userId (someone) does not match supplied userId (%1)")
             .arg(me)},
        {failureOf(store.updateWorkspaceForUser(QStringLiteral("someone"), foreign)),
         QStringLiteral("Exception: updateWorkspaceForUser: current user is not someone")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.failure, c.expected);
    // This call returns its list directly and throws at once, so it needs a try block where the
    // others use failureOf. ADD_FAILURE reports the case in which nothing was thrown.
    try {
        store.getAllWorkspacesForUser(QStringLiteral("someone"));
        ADD_FAILURE() << "another user's workspaces were listed";
    } catch (const Error &e) {
        EXPECT_EQ(e.text(), QStringLiteral("Exception: getAllWorkspacesForUser: current user is not someone"));
    }
    // With the right user the same call works, so the refusals above do not come from a form that
    // always fails.
    EXPECT_EQ(idsOf(store.getAllWorkspacesForUser(me)), QStringList{mine.id()});
    EXPECT_TRUE(recorder.events.isEmpty());
}

TEST_F(SQLiteWorkspacesTest, CreateWorkspaceForUserAddsAnItemIdWorkspaceWithoutSwitching)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString me = store.getCurrentUser()->id();
    const QString current = store.getCurrentWorkspace()->id();
    StreamRecorder recorder(store);
    const Workspace created = awaitStore(store.createWorkspaceForUser(me, QStringLiteral("Work")));
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("workspaces")});
    EXPECT_TRUE(created.id().startsWith(me + QLatin1Char('_')));
    // The user's id, one underscore and 36 more characters. For a user id of 36 characters that
    // makes 73, well within the 128 that isValidStorageId accepts.
    EXPECT_EQ(created.id().size(), me.size() + 1 + 36);
    EXPECT_EQ(created.name(), QStringLiteral("Work"));
    EXPECT_EQ(created.userId(), me);
    EXPECT_EQ(created.createdAt(), created.lastAccessedAt());
    EXPECT_EQ(store.getCurrentWorkspace()->id(), current);
    // Last accessed first: the new workspace has the later time and leads the list although it is
    // not the current one.
    EXPECT_EQ(idsOf(recorder.workspaces), (QStringList{created.id(), current}));
    // Its database file is made when it is first opened, not before.
    EXPECT_FALSE(QFileInfo::exists(workspacePath(me, created.id())));
    // A new row starts out dirty with syncVersion 0, and its updatedAt is the same clock reading
    // as createdAt.
    EXPECT_EQ(rawOpen(userPath(me))
                  ->queryFirst(QStringLiteral("SELECT updatedAt, deletedAt, syncVersion, isDirty FROM profiles WHERE id = ?"),
                               {created.id()})
                  ->toJson()
                  .dump(),
              QStringLiteral(R"({"updatedAt":%1,"deletedAt":null,"syncVersion":0,"isDirty":1})")
                  .arg(created.createdAt().toMSecsSinceEpoch())
                  .toStdString());
}

TEST_F(SQLiteWorkspacesTest, UpdateWorkspaceEmitsTheCurrentWorkspaceFirstOnlyWhenItIsCurrent)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString me = store.getCurrentUser()->id();
    const Workspace current = *store.getCurrentWorkspace();
    const Workspace other = awaitStore(store.createWorkspace(QStringLiteral("Other")));
    // Kept open for the whole test: it resets the flag now and reads the row back at the end.
    auto raw = rawOpen(userPath(me));
    // Creating a workspace already sets isDirty to 1. Clearing it here is what lets the 1 at the
    // end show that the update set it.
    raw->execute(QStringLiteral("UPDATE profiles SET isDirty = 0"));
    StreamRecorder recorder(store);

    // 500 seconds after the clock's start, far from the readings this test uses up, so finding it
    // in the row shows that the caller's time was stored and not a new reading.
    const QDateTime renamedAt = QDateTime::fromMSecsSinceEpoch(kClockStart + 500'000);
    awaitStore(store.updateWorkspaceForUser(me, other.copyWith({.lastAccessedAt = renamedAt, .name = QStringLiteral("Renamed")})));
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("workspaces")});
    EXPECT_EQ(store.getCurrentWorkspace()->name(), current.name());

    recorder.clear();
    // Uses the plain form where the step above used the ForUser form, so the two entry points are
    // both covered. This time the workspace is the current one and its own signal comes first.
    awaitStore(store.updateWorkspace(current.copyWith({.name = QStringLiteral("Home")})));
    EXPECT_EQ(recorder.events, (QStringList{"currentWorkspace", "workspaces"}));
    EXPECT_EQ(recorder.currentWorkspace->name(), QStringLiteral("Home"));
    EXPECT_EQ(store.getCurrentWorkspace()->name(), QStringLiteral("Home"));

    const auto row = raw->queryFirst(QStringLiteral("SELECT name, lastAccessedAt, isDirty FROM profiles WHERE id = ?"),
                                     {other.id()});
    EXPECT_EQ(row->toJson().dump(),
              QStringLiteral(R"({"name":"Renamed","lastAccessedAt":%1,"isDirty":1})").arg(renamedAt.toMSecsSinceEpoch()).toStdString());
}

TEST_F(SQLiteWorkspacesTest, DeleteWorkspaceSoftDeletesAndKeepsTheFile)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString me = store.getCurrentUser()->id();
    const Workspace current = *store.getCurrentWorkspace();
    const Workspace other = awaitStore(store.createWorkspace(QStringLiteral("Other")));
    // Opens the other workspace once so that its file exists, then goes back so that it is no
    // longer active and may be deleted.
    awaitStore(store.switchWorkspace(other.id()));
    settle();
    awaitStore(store.switchWorkspace(current.id()));
    settle();
    ASSERT_TRUE(QFileInfo::exists(workspacePath(me, other.id())));

    StreamRecorder recorder(store);
    // The active workspace is refused before anything changes; the empty event list below confirms
    // that no snapshot went out.
    EXPECT_EQ(failureOf(store.deleteWorkspaceForUser(me, current.id())),
              QStringLiteral("Exception: Cannot delete active workspace. Switch to another workspace first."));
    EXPECT_TRUE(recorder.events.isEmpty());

    const qint64 deletedAt = clock + 1000; // the next reading of the clock
    awaitStore(store.deleteWorkspaceForUser(me, other.id()));
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("workspaces")});
    EXPECT_EQ(idsOf(recorder.workspaces), QStringList{current.id()});
    EXPECT_EQ(idsOf(store.getAllWorkspaces()), QStringList{current.id()});
    // Deleting a workspace marks its row and leaves the data on disk. The file goes when the whole
    // user is deleted.
    EXPECT_TRUE(QFileInfo::exists(workspacePath(me, other.id())));
    const auto row = rawOpen(userPath(me))->queryFirst(
        QStringLiteral("SELECT deletedAt, updatedAt, isDirty FROM profiles WHERE id = ?"), {other.id()});
    // One clock reading serves both deletedAt and updatedAt, and the row turns dirty, so the
    // deletion counts as a change just as a rename does.
    EXPECT_EQ(row->integer(QStringLiteral("deletedAt")), deletedAt);
    EXPECT_EQ(row->integer(QStringLiteral("updatedAt")), deletedAt);
    EXPECT_EQ(row->integer(QStringLiteral("isDirty")), 1);

    // Unknown ids change nothing and raise nothing.
    awaitStore(store.deleteWorkspace(QStringLiteral("unknown")));
}

TEST_F(SQLiteWorkspacesTest, SwitchWorkspaceLoadsItsRecordsAndLeavesTheRowClean)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString me = store.getCurrentUser()->id();
    const Workspace home = *store.getCurrentWorkspace();
    const Workspace other = awaitStore(store.createWorkspace(QStringLiteral("Other")));
    // Records and a message in the other workspace's file, written by hand before it is opened.
    awaitStore(store.switchWorkspace(other.id()));
    settle();
    // Leaves the other workspace again, so the rows written by hand below are picked up by the
    // switch under test and not by this first visit.
    awaitStore(store.switchWorkspace(home.id()));
    settle();
    {
        // The inner block lets go of this handle before the store opens the same file again.
        auto db = rawOpen(workspacePath(me, other.id()));
        db->execute(QStringLiteral("INSERT INTO conversations (key, value) VALUES ('/', ?)"),
                    {QStringLiteral(R"({"label":"Other","type":"folder","parent":"/"})")});
        db->execute(QStringLiteral("INSERT INTO messages (id, content, timestamp) VALUES ('m', 'plain', 1)"));
    }
    auto raw = rawOpen(userPath(me));
    // Known starting values: updatedAt 7 is nothing the clock would give, so finding 7 and 0 again
    // afterwards shows that the switch left both columns alone.
    raw->execute(QStringLiteral("UPDATE profiles SET isDirty = 0, updatedAt = 7 WHERE id = ?"), {other.id()});

    StreamRecorder recorder(store);
    const qint64 switchedAt = clock + 1000; // the next reading of the clock
    awaitStore(store.switchWorkspaceForUser(me, other.id()));
    // Taken before settle() on purpose. These two signals must already have been sent when the
    // switch reports that it is done, not at some later point.
    const QStringList atCompletion = recorder.withoutMessages();
    settle();
    // The records come before the workspace here, so a listener that reacts to currentWorkspace
    // already has the conversations that belong to it. In switchUser the order of these two is the
    // other way round.
    EXPECT_EQ(atCompletion, (QStringList{"conversations", "currentWorkspace"}));
    EXPECT_EQ(recorder.count(QStringLiteral("messages")), 1);
    EXPECT_EQ(recorder.count(QStringLiteral("workspaces")), 0);
    EXPECT_TRUE(recorder.messages.isEmpty()); // a change event: the screen reads what it shows
    // The signal carried no messages, so the row written by hand has to be read through the store
    // to show that the right file is open.
    const QList<Message> stored = awaitStore(store.readMessagesSnapshot());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].content, QStringLiteral("plain"));
    EXPECT_TRUE(recorder.conversations->contains(QStringLiteral("/")));
    EXPECT_EQ(recorder.currentWorkspace->id(), other.id());
    EXPECT_EQ(recorder.currentWorkspace->lastAccessedAt().toMSecsSinceEpoch(), switchedAt);
    const auto row = raw->queryFirst(QStringLiteral("SELECT lastAccessedAt, updatedAt, isDirty FROM profiles WHERE id = ?"),
                                     {other.id()});
    // Opening a workspace moves lastAccessedAt alone. It is not an edit, so unlike a rename or a
    // deletion it neither advances updatedAt nor marks the row dirty.
    EXPECT_EQ(row->toJson().dump(),
              QStringLiteral(R"({"lastAccessedAt":%1,"updatedAt":7,"isDirty":0})").arg(switchedAt).toStdString());
    // The last workspace is remembered in the user's own database, which is how each user can come
    // back to their own.
    EXPECT_EQ(raw->queryFirst(QStringLiteral("SELECT value FROM user_settings WHERE key = 'current_profile_id'"))
                  ->text(QStringLiteral("value")),
              other.id());

    // The failure leaves the store in the workspace it had, as the next line checks.
    EXPECT_EQ(failureOf(store.switchWorkspace(QStringLiteral("nowhere"))),
              QStringLiteral("Exception: Workspace not found: nowhere"));
    EXPECT_EQ(store.getCurrentWorkspace()->id(), other.id());
}

TEST_F(SQLiteWorkspacesTest, WorkspaceOperationsNeedTheUserDatabase)
{
    SQLiteStorage &store = openStore();
    settle();
    // Copied before the close, so the update and the switch below get a workspace that really
    // exists and can fail only because the database is closed.
    const Workspace current = *store.getCurrentWorkspace();
    awaitStore(store.close());
    const QString closed = QStringLiteral("Exception: User database not open");
    EXPECT_EQ(failureOf(store.createWorkspace(QStringLiteral("x"))), closed);
    EXPECT_EQ(failureOf(store.updateWorkspace(current)), closed);
    // With the database open an unknown id passes silently, so the error here has to come from the
    // closed database.
    EXPECT_EQ(failureOf(store.deleteWorkspace(QStringLiteral("other"))), closed);
    EXPECT_EQ(failureOf(store.switchWorkspace(current.id())), closed);
}

// ---- Ids that name files ----------------------------------------------------------------------

TEST(StorageIdPatternTest, OnlyPlainIdsMayNameADatabaseFile)
{
    const QString uuid = newUuidV4();
    struct Case {
        QString id;
        bool valid;
    };
    // The accepted ids hold ASCII letters, digits, hyphens and underscores, start with a letter or
    // digit, and have 1 to 128 characters; 128 and 129 sit on either side of the limit. "abc\n" is
    // listed because a regular expression ending in $ would also match before a final newline, and
    // the accented letter because a test for letters in general would let it through.
    const std::vector<Case> cases{
        {uuid, true},
        {newUniqueItemId(uuid), true},
        {QStringLiteral("default"), true},
        {QStringLiteral("A-b_9"), true},
        {QString(128, QLatin1Char('a')), true},
        {QString(129, QLatin1Char('a')), false},
        {QString(), false},
        {QStringLiteral("-leading"), false},
        {QStringLiteral("_leading"), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../x"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("a.b"), false},
        {QStringLiteral("a b"), false},
        {QStringLiteral("abc\n"), false},
        {QStringLiteral("ab\u00e9"), false},
        {QStringLiteral("a%2Fb"), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SQLiteStorage::isValidStorageId(c.id), c.valid) << c.id.toStdString();
        if (c.valid) {
            // A valid id goes into the file name unchanged, so the name can be worked out from the
            // id alone.
            EXPECT_EQ(SQLiteStorageTestPeer::userDbFileName(c.id), QStringLiteral("zolvi_chat_user_%1.db").arg(c.id));
            EXPECT_EQ(SQLiteStorageTestPeer::workspaceDbFileName(uuid, c.id),
                      QStringLiteral("zolvi_chat_workspace_%1_%2.db").arg(uuid, c.id));
        } else {
            // An invalid id raises instead of being cleaned up into some other name. The workspace
            // name takes two ids and each position is tried in turn; uuid is valid, so c.id must
            // be what raises.
            EXPECT_THROW(SQLiteStorageTestPeer::userDbFileName(c.id), StorageException) << c.id.toStdString();
            EXPECT_THROW(SQLiteStorageTestPeer::workspaceDbFileName(uuid, c.id), StorageException);
            EXPECT_THROW(SQLiteStorageTestPeer::workspaceDbFileName(c.id, uuid), StorageException);
        }
    }
}

TEST_F(StorageIdTest, DeleteUserRefusesAnIdThatWouldReachOutsideTheFolder)
{
    SQLiteStorage &store = openStore();
    settle();
    // A file the id would name if it went into the path unchecked.
    const QString outside = dataDirectory + QStringLiteral("/zolvi_chat_user_x.db");
    touch(outside);
    // Written straight into the table because createUser takes no id from its caller. The row has
    // to exist for the id to be a stored user's.
    rawOpen(commonPath())->execute(QStringLiteral("INSERT INTO users (id, username, uuid, createdAt, lastAccessedAt) "
                                                  "VALUES ('../zolvi_chat_user_x', 'evil', 'u-evil', 1, 1)"));
    // Just the start of the message is compared, so the rest of its wording may change without
    // breaking the test.
    const QString failure = failureOf(store.deleteUser(QStringLiteral("../zolvi_chat_user_x")));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Exception: Refusing user id"))) << failure.toStdString();
    EXPECT_TRUE(QFileInfo::exists(outside));
    // Nothing else was done either.
    EXPECT_TRUE(rawOpen(commonPath())->queryFirst(QStringLiteral("SELECT 1 FROM users WHERE id = '../zolvi_chat_user_x'")));
}

TEST_F(StorageIdTest, DeleteUserLeavesFilesThatAStoredWorkspaceIdWouldReachOutsideTheFolder)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString keeper = store.getCurrentUser()->id();
    const User other = awaitStore(store.createUser(QStringLiteral("Other")));
    // The first switch creates the user's database, which the insert below needs; the switch back
    // makes the user deletable.
    awaitStore(store.switchUser(other.id()));
    settle();
    awaitStore(store.switchUser(keeper));
    settle();
    // A profiles row (as a sync could bring) whose id climbs out of the folder.
    rawOpen(userPath(other.id()))
        ->execute(QStringLiteral("INSERT INTO profiles (id, name, userId, createdAt, lastAccessedAt) VALUES (?, 'x', ?, 1, 1)"),
                  {QStringLiteral("../../victim"), other.id()});
    const QString victim = dataDirectory + QStringLiteral("/victim.db");
    touch(victim);
    // Set up before the deletion so that the warning written during it is captured.
    LogCapture log;
    // Unlike a bad user id, which stops the deletion outright, a bad workspace id is logged and
    // passed over: the call succeeds and the user's own database is still removed.
    awaitStore(store.deleteUser(other.id()));
    EXPECT_TRUE(QFileInfo::exists(victim));
    EXPECT_FALSE(QFileInfo::exists(userPath(other.id())));
    EXPECT_TRUE(log.contains(QStringLiteral("not deleting the database of workspace id \"../../victim\"")));
}

TEST_F(StorageIdTest, SwitchingToAUserOrWorkspaceWithABadIdChangesNothing)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString me = store.getCurrentUser()->id();
    const QString home = store.getCurrentWorkspace()->id();
    // Both bad ids get real rows, so the switches below fail because the id is refused and not
    // because nothing was found.
    rawOpen(commonPath())->execute(QStringLiteral("INSERT INTO users (id, username, uuid, createdAt, lastAccessedAt) "
                                                  "VALUES ('../escape', 'evil', 'u-evil', 1, 1)"));
    rawOpen(userPath(me))->execute(QStringLiteral("INSERT INTO profiles (id, name, userId, createdAt, lastAccessedAt) "
                                                  "VALUES ('../../escape', 'evil', ?, 1, 1)"),
                                   {me});
    StreamRecorder recorder(store);
    EXPECT_TRUE(failureOf(store.switchUser(QStringLiteral("../escape"))).startsWith(QStringLiteral("Exception: Refusing user id")));
    EXPECT_TRUE(failureOf(store.switchWorkspace(QStringLiteral("../../escape")))
                    .startsWith(QStringLiteral("Exception: Refusing workspace id")));
    // The check comes before any state changes: no signal is sent, and the current user, the
    // current workspace and the stored current_user_id all stay as they were.
    EXPECT_TRUE(recorder.events.isEmpty());
    EXPECT_EQ(store.getCurrentUser()->id(), me);
    EXPECT_EQ(store.getCurrentWorkspace()->id(), home);
    EXPECT_EQ(awaitStore(store.getSetting(QStringLiteral("current_user_id"))), OrderedJson(json::toStd(me)));
    // No file appeared anywhere above the databases folder.
    const QStringList above = QDir(dataDirectory).entryList(QDir::Files | QDir::NoDotAndDotDot);
    EXPECT_TRUE(above.isEmpty()) << above.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QDir(testHome()).entryList({QStringLiteral("*.db")}, QDir::Files).isEmpty());
}

// ---- The user manager -------------------------------------------------------------------------

class UserManagerNotifierTest : public StoreTest {
protected:
    // The store lives in the fixture's list; the notifier shares it without owning it.
    std::shared_ptr<SQLiteStorage> shared(SQLiteStorage &store)
    {
        // The empty deleter keeps the last shared_ptr from destroying the store. In return the
        // pointer does not keep the store alive, so a notifier built on it must be gone before the
        // fixture drops its stores.
        return std::shared_ptr<SQLiteStorage>(&store, [](SQLiteStorage *) {});
    }
};

TEST_F(UserManagerNotifierTest, EachOperationGoesThroughLoadingToDone)
{
    SQLiteStorage &store = openStore();
    settle();
    UserManagerNotifier notifier(shared(store));
    EXPECT_TRUE(notifier.state().hasValue());
    QList<UserManagerState::Status> seen;
    // Connected after the constructor has run, so the initial state is not in the list and what is
    // collected comes from the operations alone.
    QObject::connect(&notifier, &registry::NotifierBase::stateChanged, &notifier,
                     [&] { seen.append(notifier.state().status()); });

    awaitStore(notifier.createUser(QStringLiteral("Kim"), QStringLiteral("openclaw")));
    // Exactly two changes: Loading when the work starts and Data when it is done. A repeated or
    // missing signal fails the comparison.
    EXPECT_EQ(seen, (QList<UserManagerState::Status>{UserManagerState::Status::Loading, UserManagerState::Status::Data}));
    ASSERT_EQ(store.getAllUsers().size(), 2);
    // Index 0 works because the list is sorted by last access and Kim has just been created.
    const User kim = store.getAllUsers()[0];
    EXPECT_EQ(kim.username(), QStringLiteral("Kim"));
    EXPECT_TRUE(kim.isOpenClaw());

    // Takes an id and a name, so the notifier has to fill in the rest of the user itself. The
    // checks below make sure that the type and uuid survive, and that Kim is still first, since a
    // rename is not an access.
    awaitStore(notifier.renameUser(kim.id(), QStringLiteral("Kimberly")));
    EXPECT_TRUE(notifier.state().hasValue());
    const User renamed = store.getAllUsers()[0];
    EXPECT_EQ(renamed.username(), QStringLiteral("Kimberly"));
    EXPECT_TRUE(renamed.isOpenClaw());
    EXPECT_EQ(renamed.uuid(), kim.uuid());

    awaitStore(notifier.switchUser(kim.id()));
    settle();
    EXPECT_EQ(store.getCurrentUser()->id(), kim.id());
    EXPECT_TRUE(notifier.state().hasValue());
}

TEST_F(UserManagerNotifierTest, FailuresAreRecordedAndThrownExceptFromRename)
{
    SQLiteStorage &store = openStore();
    settle();
    UserManagerNotifier notifier(shared(store));
    const QString current = store.getCurrentUser()->id();

    // The error reaches the caller with the store's text unchanged, and the same text is kept in
    // the state for whoever only watches that.
    EXPECT_EQ(failureOf(notifier.deleteUser(current)),
              QStringLiteral("Exception: Cannot delete active user. Switch to another user first."));
    EXPECT_TRUE(notifier.state().hasError());
    EXPECT_EQ(notifier.state().errorText(), QStringLiteral("Exception: Cannot delete active user. Switch to another user first."));
    EXPECT_EQ(store.getAllUsers().size(), 1);

    // An error left in the state does not block the next operation; this one gets as far as the
    // store and fails for its own reason.
    EXPECT_EQ(failureOf(notifier.switchUser(QStringLiteral("ghost"))), QStringLiteral("Exception: User not found: ghost"));
    EXPECT_TRUE(notifier.state().hasError());

    const QString namesBefore = store.getAllUsers()[0].username();
    // Rename differs from the others: awaiting it does not raise, so a caller learns of the
    // failure from the state alone.
    awaitStore(notifier.renameUser(QStringLiteral("ghost"), QStringLiteral("Boo"))); // completes normally
    EXPECT_TRUE(notifier.state().hasError());
    EXPECT_EQ(store.getAllUsers()[0].username(), namesBefore);

    // With the store closed underneath it, the notifier passes the database error on like any
    // other failure.
    awaitStore(store.close());
    EXPECT_EQ(failureOf(notifier.createUser(QStringLiteral("late"), QStringLiteral("standard"))),
              QStringLiteral("Exception: Common database not open"));
    EXPECT_TRUE(notifier.state().hasError());
}

} // namespace
