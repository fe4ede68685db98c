// What the sync service reads and writes through the store: dirty rows, push confirmations that
// keep rows changed meanwhile dirty, remote rows applied last-writer-wins, pull cursors, and
// remote workspace ids that must never reach a file outside the databases folder.

#include "storage/sqlite_test_support.h"

#include <QFile>

#include <functional>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// Fixture with two views of the same data: the store under test, and raw connections to the user's
// and the workspace's database file. The raw side plants rows with exact stamps and dirty flags,
// and reads back what the store wrote without going through the store's own read methods.
class SQLiteSyncTest : public StoreTest {
protected:
    // Opens the store and fills all four members, so a test calls it before touching userDb or
    // workspaceDb; until then both pointers are null. The ids are read after settle() because both
    // raw paths are built from them.
    SQLiteStorage &openSyncStore()
    {
        SQLiteStorage &store = openStore();
        settle();
        userId = store.getCurrentUser()->id();
        workspaceId = store.getCurrentWorkspace()->id();
        userDb = rawOpen(userPath(userId));
        workspaceDb = rawOpen(workspacePath(userId, workspaceId));
        return store;
    }

    QString userId;
    QString workspaceId;
    // Holds profiles and user_settings. Messages and conversations live in workspaceDb, so a test
    // has to pick the connection by the kind of row it checks.
    std::shared_ptr<SqliteDatabase> userDb;
    std::shared_ptr<SqliteDatabase> workspaceDb;
};

OrderedJson parseJson(const char *text)
{
    return json::parse(QString::fromUtf8(text));
}

// One line per row, in the order the store returned them. Comparing this text pins the row order,
// the key order, null values and the form of a number, such as 2.0 for a cost stored as a real.
QString dumpRows(const QList<OrderedJson> &rows)
{
    QStringList out;
    for (const OrderedJson &row : rows)
        out.append(json::dump(row));
    return out.join(QLatin1Char('\n'));
}

// Follows the iteration order of the cursors, so an expected text also fixes the order in which
// the store reports the kinds.
QString cursorsText(const SyncCursors &cursors)
{
    QStringList out;
    for (const auto &[kind, cursor] : cursors)
        out.append(kind + QLatin1Char('=') + QString::number(cursor));
    return out.join(QLatin1Char(','));
}

// Makes the missing parent folders first, since ids such as "a/b" lead to a path whose folder need
// not exist. An existing file is truncated. The ASSERT needs a void function and ends only this
// helper, not the calling test.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
}

// Plants a row behind the store's back, so updatedAt and isDirty are exactly what the caller
// passes. REPLACE drops any earlier row with the same id, and syncVersion starts at 0, which lets
// a test tell an untouched row from an applied one.
void insertMessage(SqliteDatabase &db, const QString &id, const QString &content, qint64 updatedAt, bool dirty)
{
    db.execute(QStringLiteral("INSERT OR REPLACE INTO messages (id, role, content, timestamp, conversationId, updatedAt, "
                              "deletedAt, syncVersion, isDirty) VALUES (?, 'user', ?, 1, 'c', ?, NULL, 0, ?)"),
               {id, content, updatedAt, dirty});
}

// Same signature as insertMessage, so both fit Kind::insert; here the key column is "key", not
// "id". The value is stored as given: the last-writer-wins cases pass plain words, not JSON.
void insertConversation(SqliteDatabase &db, const QString &key, const QString &value, qint64 updatedAt, bool dirty)
{
    db.execute(QStringLiteral("INSERT OR REPLACE INTO conversations (key, value, updatedAt, deletedAt, syncVersion, "
                              "isDirty) VALUES (?, ?, ?, NULL, 0, ?)"),
               {key, value, updatedAt, dirty});
}

// The owner 'u' and the times of 1 only fill columns. Tests that plant profiles this way look at
// the name and the sync columns.
void insertProfile(SqliteDatabase &db, const QString &id, const QString &name, qint64 updatedAt, bool dirty)
{
    db.execute(QStringLiteral("INSERT OR REPLACE INTO profiles (id, name, userId, createdAt, lastAccessedAt, updatedAt, "
                              "deletedAt, syncVersion, isDirty) VALUES (?, ?, 'u', 1, 1, ?, NULL, 0, ?)"),
               {id, name, updatedAt, dirty});
}

// ---- Last writer wins ----------------------------------------------------------------------------

// One kind of synced row, seen the same way: a key, a payload column, the sync columns.
struct Kind {
    const char *name;
    // Selects the raw connection: true for workspaces, whose rows are profiles in the user's
    // database, false for messages and conversations.
    bool inUserDb;
    QString table;
    QString keyColumn;
    QString payloadColumn;
    // Writes the local row straight into the table, while apply sends the remote row through the
    // store. Keeping the two apart means the starting state does not depend on the code under
    // test.
    std::function<void(SqliteDatabase &, const QString &id, const QString &payload, qint64 updatedAt, bool dirty)> insert;
    std::function<QCoro::Task<>(SQLiteStorage &, OrderedJson)> apply;
    // The event the store sends after an applied upsert, and whether a delete sends it too.
    QString event;
    // Concerns deletes that were not skipped as older. Messages stay silent on a delete;
    // conversations and workspaces send their event.
    bool eventOnDelete;
    // False for workspaces: their remote rows are built without a syncVersion, and the test does
    // not check that column for them.
    bool carriesSyncVersion;
};

// The order is part of the contract: BadRowCase::kind indexes this list (0 messages, 1
// conversations, 2 workspaces), and the list of mark functions in
// MarkSyncedClearsOnlyRowsUnchangedSinceThePush is paired with it by position. Reordering or
// inserting a kind means changing both.
QList<Kind> kinds()
{
    return {
        {"messages", false, QStringLiteral("messages"), QStringLiteral("id"), QStringLiteral("content"), insertMessage,
         [](SQLiteStorage &s, OrderedJson row) { return s.applyRemoteMessage(std::move(row)); },
         QStringLiteral("messages"), false, true},
        {"conversations", false, QStringLiteral("conversations"), QStringLiteral("key"), QStringLiteral("value"),
         insertConversation,
         [](SQLiteStorage &s, OrderedJson row) { return s.applyRemoteConversation(std::move(row)); },
         QStringLiteral("conversations"), true, true},
        {"workspaces", true, QStringLiteral("profiles"), QStringLiteral("id"), QStringLiteral("name"), insertProfile,
         [](SQLiteStorage &s, OrderedJson row) { return s.applyRemoteWorkspace(std::move(row)); },
         QStringLiteral("workspaces"), true, false},
    };
}

// Builds the row as the sync service would hand it over. The key is sent as "id" for every kind,
// even for conversations, whose column is "key". Deletes carry the payload too, so a delete that
// overwrote the local payload would show up as "remote" instead of "local".
OrderedJson remoteRow(const Kind &kind, const QString &id, const QString &payload, qint64 updatedAt,
                      std::optional<qint64> deletedAt)
{
    OrderedJson row = OrderedJson::object();
    row["id"] = json::toStd(id);
    row[json::toStd(kind.payloadColumn)] = json::toStd(payload);
    row["updatedAt"] = updatedAt;
    // A default OrderedJson is JSON null, so an upsert carries "deletedAt" explicitly as null
    // instead of leaving the key out.
    row["deletedAt"] = deletedAt ? OrderedJson(*deletedAt) : OrderedJson();
    if (kind.carriesSyncVersion)
        row["syncVersion"] = 3;
    return row;
}

// One meeting of a local and a remote row: the first fields set it up, the rest say what the
// table, the log and the events must show afterwards.
struct LwwCase {
    const char *name;
    std::optional<qint64> localUpdated; // none: no local row
    bool localDirty;
    qint64 remoteUpdated;
    // Set for a remote delete, and different from remoteUpdated, so the result shows that each
    // stamp lands in its own column: 6000 and 5500 must come back as updatedAt 6000 and deletedAt
    // 5500.
    std::optional<qint64> remoteDeleted;
    // Expected afterwards
    bool rowExists;
    // Compared only when rowExists is true, as are the stamps and the dirty flag; the case without
    // a row holds fillers there.
    const char *payload;
    qint64 updatedAt;
    std::optional<qint64> deletedAt;
    bool dirty;
    // True only when a newer local row turned the remote one away, which the store logs. A delete
    // for a row that is not there changes nothing either, but does not count as skipped.
    bool skipped;
};

// The rule behind the table: a remote row applies when its updatedAt is at least the local one,
// and applying clears isDirty. Against a local 5000, remote 6000 and 5000 apply and 4000 is
// skipped. The dirty flag does not protect a row; it only survives when the remote row is older.
const std::vector<LwwCase> kLwwCases{
    {"absent row, upsert inserts it", std::nullopt, false, 6000, std::nullopt, true, "remote", 6000, std::nullopt, false, false},
    {"absent row, delete changes nothing", std::nullopt, false, 6000, 5500, false, "", 0, std::nullopt, false, false},
    {"newer remote replaces a clean row", 5000, false, 6000, std::nullopt, true, "remote", 6000, std::nullopt, false, false},
    {"newer remote replaces a dirty row", 5000, true, 6000, std::nullopt, true, "remote", 6000, std::nullopt, false, false},
    {"equal stamps apply and clear dirty", 5000, true, 5000, std::nullopt, true, "remote", 5000, std::nullopt, false, false},
    {"older remote leaves a clean row", 5000, false, 4000, std::nullopt, true, "local", 5000, std::nullopt, false, true},
    {"older remote leaves a dirty row dirty", 5000, true, 4000, std::nullopt, true, "local", 5000, std::nullopt, true, true},
    {"newer remote delete soft-deletes", 5000, true, 6000, 5500, true, "local", 6000, 5500, false, false},
    {"older remote delete is ignored", 5000, true, 4000, 3900, true, "local", 5000, std::nullopt, true, true},
};

// Runs every case for every kind through the same steps: plant the local row, apply the remote
// one, then check the table, the log and the events.
TEST_F(SQLiteSyncTest, RemoteRowsApplyLastWriterWins)
{
    SQLiteStorage &store = openSyncStore();
    for (const Kind &kind : kinds()) {
        SqliteDatabase &db = kind.inUserDb ? *userDb : *workspaceDb;
        int n = 0;
        for (const LwwCase &c : kLwwCases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            // Each case gets its own id, so no case meets a row left by an earlier one. The
            // numbering restarts per kind, which is fine because each kind has its own table.
            const QString id = QStringLiteral("row-%1").arg(++n);
            if (c.localUpdated)
                kind.insert(db, id, QStringLiteral("local"), *c.localUpdated, c.localDirty);
            // The log and the recorder are made anew for each case, since the event list is
            // compared as a whole and an event from an earlier case would break it.
            LogCapture log;
            StreamRecorder recorder(store);
            awaitStore(kind.apply(store, remoteRow(kind, id, QStringLiteral("remote"), c.remoteUpdated, c.remoteDeleted)));

            // SQL parameters bind values only, so the table and column names go in through arg()
            // and the id alone is bound. The alias "payload" lets the checks below read content,
            // value and name alike.
            const auto row = db.queryFirst(QStringLiteral("SELECT %1 AS payload, updatedAt, deletedAt, isDirty, "
                                                          "syncVersion FROM %2 WHERE %3 = ?")
                                               .arg(kind.payloadColumn, kind.table, kind.keyColumn),
                                           {id});
            ASSERT_EQ(row.has_value(), c.rowExists);
            if (row) {
                EXPECT_EQ(row->text(QStringLiteral("payload")), QString::fromUtf8(c.payload));
                EXPECT_EQ(row->integer(QStringLiteral("updatedAt")), c.updatedAt);
                EXPECT_EQ(row->integer(QStringLiteral("deletedAt")), c.deletedAt);
                EXPECT_EQ(row->integer(QStringLiteral("isDirty")), c.dirty ? 1 : 0);
                if (kind.carriesSyncVersion) {
                    // The planted row has version 0 and remoteRow sends 3, so the value shows
                    // which of the two is in the table.
                    EXPECT_EQ(row->integer(QStringLiteral("syncVersion")), c.skipped ? 0 : 3);
                }
            }
            EXPECT_EQ(log.contains(QStringLiteral("skipping %1 (local is newer)").arg(id)), c.skipped);
            // A delete for an absent row is not skipped, so conversations and workspaces are
            // expected to send their event even though no row changed; messages send none.
            const bool expectEvent = !c.skipped && (!c.remoteDeleted || kind.eventOnDelete);
            EXPECT_EQ(recorder.events, expectEvent ? QStringList{kind.event} : QStringList());
            if (kind.event == QStringLiteral("messages")) {
                EXPECT_TRUE(recorder.messages.isEmpty()); // a bare change signal, never a snapshot
            }
        }
    }
}

// Checks that an applied row shows up in what the store serves through conversations() and
// getAllWorkspaces(), not just in the tables.
TEST_F(SQLiteSyncTest, AppliedRowsReachTheSnapshots)
{
    SQLiteStorage &store = openSyncStore();
    // "value" is text that itself holds JSON. The table keeps the text, while the snapshot holds
    // the parsed map, which is why the check below dumps an object and not a quoted string.
    awaitStore(store.applyRemoteConversation(parseJson(R"({"id":"c1","value":"{\"title\":\"T\"}","updatedAt":10})")));
    ASSERT_TRUE(store.conversations()->contains(QStringLiteral("c1")));
    EXPECT_EQ(json::dump(*store.conversations()->find(QStringLiteral("c1"))), QStringLiteral(R"({"title":"T"})"));
    // A delete needs no value. Its stamp 11 beats the stored 10, so it applies and the
    // conversation leaves the snapshot.
    awaitStore(store.applyRemoteConversation(parseJson(R"({"id":"c1","updatedAt":11,"deletedAt":11})")));
    EXPECT_FALSE(store.conversations()->contains(QStringLiteral("c1")));

    awaitStore(store.applyRemoteWorkspace(parseJson(R"({"id":"ws-remote","name":"Remote","createdAt":77,"updatedAt":99})")));
    const auto profile = userDb->queryFirst(
        QStringLiteral("SELECT name, userId, createdAt, lastAccessedAt, updatedAt, deletedAt, syncVersion, isDirty "
                       "FROM profiles WHERE id = 'ws-remote'"));
    ASSERT_TRUE(profile);
    // The remote row names neither an owner nor an access time: userId becomes the open user and
    // lastAccessedAt takes updatedAt (99), while createdAt keeps the 77 that was sent. isDirty is
    // 0, so the applied row is not collected for the next push.
    EXPECT_EQ(json::dump(profile->toJson()),
              QStringLiteral(R"({"name":"Remote","userId":"%1","createdAt":77,"lastAccessedAt":99,"updatedAt":99,)"
                             R"("deletedAt":null,"syncVersion":0,"isDirty":0})")
                  .arg(userId));
    QStringList names;
    for (const Workspace &w : store.getAllWorkspaces())
        names.append(w.id());
    EXPECT_TRUE(names.contains(QStringLiteral("ws-remote")));
}

TEST_F(SQLiteSyncTest, RemoteMessageKeepsLocalUsageAndStoresContentAsReceived)
{
    SQLiteStorage &store = openSyncStore();
    // Stamped 100, so the remote rows at 200 and 300 below both win. It is dirty and carries usage
    // and reasoning, which the first remote row leaves out.
    workspaceDb->execute(
        QStringLiteral("INSERT INTO messages (id, role, content, timestamp, conversationId, promptTokens, completionTokens, "
                       "totalTokens, actualTotalCost, reasoningContent, updatedAt, isDirty) "
                       "VALUES ('m1', 'assistant', 'old', 1, 'c', 10, 20, 30, 0.5, 'localReasoning', 100, 1)"));
    // The stored column is compared with this same text: content must land exactly as it arrived,
    // with no conversion on the way.
    const char *cipher = "q83vEjRWeJAB/2lSx8BEPq7t2U1hbsY3wGkD0mcL4+k=";
    OrderedJson bare = OrderedJson::object();
    bare["id"] = "m1";
    bare["role"] = "assistant";
    bare["content"] = cipher;
    bare["updatedAt"] = 200;
    // Two kinds of absent field part ways here. Token counts, cost and reasoning keep their local
    // values, because the remote row has none to offer. The others fall back to defaults:
    // timestamp goes from 1 to 0 and conversationId from 'c' to empty.
    awaitStore(store.applyRemoteMessage(bare));
    auto row = workspaceDb->queryFirst(QStringLiteral("SELECT role, content, timestamp, conversationId, modelName, "
                                                      "promptTokens, completionTokens, totalTokens, actualTotalCost, "
                                                      "reasoningContent, syncVersion FROM messages WHERE id = 'm1'"));
    ASSERT_TRUE(row);
    EXPECT_EQ(json::dump(row->toJson()),
              QStringLiteral(R"({"role":"assistant","content":"%1","timestamp":0,"conversationId":"","modelName":null,)"
                             R"("promptTokens":10,"completionTokens":20,"totalTokens":30,"actualTotalCost":0.5,)"
                             R"("reasoningContent":"localReasoning","syncVersion":0})")
                  .arg(QString::fromLatin1(cipher)));

    // Values the cloud does have replace the local ones; a cost sent as an integer is stored as a real.
    awaitStore(store.applyRemoteMessage(parseJson(
        R"({"id":"m1","content":"x","promptTokens":1,"completionTokens":2,"totalTokens":3,"actualTotalCost":2,)"
        R"("reasoningContent":"remoteReasoning","updatedAt":300,"syncVersion":9})")));
    // typeof() reports SQLite's storage class, which a numeric comparison of 2 and 2.0 would hide.
    // This second row has no role either, so the stored 'assistant' turns into the default 'user'.
    row = workspaceDb->queryFirst(QStringLiteral("SELECT role, promptTokens, totalTokens, typeof(actualTotalCost) AS t, "
                                                 "actualTotalCost, reasoningContent, syncVersion FROM messages WHERE id = 'm1'"));
    ASSERT_TRUE(row);
    EXPECT_EQ(json::dump(row->toJson()),
              QStringLiteral(R"({"role":"user","promptTokens":1,"totalTokens":3,"t":"real","actualTotalCost":2.0,)"
                             R"("reasoningContent":"remoteReasoning","syncVersion":9})"));
}

// A remote row of an odd shape and how the store must answer: with an error containing a given
// text, or by finishing without one, in some cases with a log line.
struct BadRowCase {
    const char *name;
    int kind; // index into kinds()
    const char *row;
    const char *failure; // empty: the call succeeds (a skipped row)
    const char *logLine;
};

// The cases share the id "b1" and each ends by checking that no such row exists, so none can lean
// on a row written by another.
TEST_F(SQLiteSyncTest, RemoteRowsOfTheWrongShapeFailOrAreSkipped)
{
    const std::vector<BadRowCase> cases{
        {"message content that is not text", 0, R"({"id":"b1","content":5,"updatedAt":1})", "\"content\" is not text", ""},
        {"message stamp given as text", 0, R"({"id":"b1","updatedAt":"abc"})", "\"updatedAt\" is not an integer", ""},
        {"message id that is not text", 0, R"({"id":7,"updatedAt":1})", "\"id\" is not text", ""},
        {"message cost that is not a number", 0, R"({"id":"b1","actualTotalCost":"1.5"})", "\"actualTotalCost\"", ""},
        {"message without id", 0, R"({"content":"x"})", "", "applyRemoteMessage: missing id, skipping message"},
        {"conversation value that is a map", 1, R"({"id":"b1","value":{"a":1}})", "\"value\" is not text", ""},
        {"conversation version that is a real", 1, R"({"id":"b1","syncVersion":1.5})", "\"syncVersion\"", ""},
        {"conversation with empty id", 1, R"({"id":"","value":"v"})", "",
         "applyRemoteConversation: missing id, skipping conversation"},
        {"row that is not a map", 1, R"([1,2])", "not a map", ""},
        {"workspace without id", 2, R"({"name":"n","updatedAt":1})", "has no \"id\"", ""},
        {"workspace upsert without name", 2, R"({"id":"b1","updatedAt":1})", "has no text \"name\"", ""},
        {"workspace delete without name", 2, R"({"id":"b1","updatedAt":1,"deletedAt":1})", "", ""},
    };
    SQLiteStorage &store = openSyncStore();
    const QList<Kind> all = kinds();
    for (const BadRowCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Kind &kind = all.at(c.kind);
        LogCapture log;
        // failureOf yields the error text, or an empty string when the call succeeded, so one
        // variable serves both outcomes.
        const QString failure = failureOf(kind.apply(store, parseJson(c.row)));
        // Looks at the first character, so "" means that no failure is expected. The same test on
        // logLine leaves the log unchecked when no line is given.
        if (*c.failure) {
            EXPECT_TRUE(failure.contains(QString::fromUtf8(c.failure))) << failure.toStdString();
        } else {
            EXPECT_EQ(failure, QString());
        }
        if (*c.logLine) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logLine)));
        }
        SqliteDatabase &db = kind.inUserDb ? *userDb : *workspaceDb;
        // Whether the row was refused, skipped or a delete without a target, nothing may be stored
        // under the id "b1" or under an empty id.
        EXPECT_FALSE(db.queryFirst(QStringLiteral("SELECT 1 FROM %1 WHERE %2 IN ('b1', '')").arg(kind.table, kind.keyColumn)));
    }
}

// ---- Closed databases ----------------------------------------------------------------------------

TEST_F(SQLiteSyncTest, WithoutOpenDatabasesReadsAreEmptyAndRemoteRowsFail)
{
    SQLiteStorage &store = newStore();
    EXPECT_TRUE(awaitStore(store.getDirtyWorkspaces()).isEmpty());
    EXPECT_TRUE(awaitStore(store.getDirtyConversations()).isEmpty());
    EXPECT_TRUE(awaitStore(store.getDirtyMessages()).isEmpty());
    EXPECT_EQ(awaitStore(store.getWorkspaceSyncData()), std::nullopt);
    // The three known kinds are present with 0 even when there is no database to read, so a caller
    // finds a starting cursor for each.
    EXPECT_EQ(cursorsText(awaitStore(store.getSyncCursors())), QStringLiteral("messages=0,conversations=0,workspaces=0"));
    SyncStamps stamps;
    stamps.insert(QStringLiteral("x"), 1);
    // The stamps are not empty on purpose: the calls have something to write and must still finish
    // quietly without a database. The apply calls below must fail instead, so a pulled row is not
    // taken for stored.
    awaitStore(store.markWorkspacesSyncedIfUnchanged(stamps));
    awaitStore(store.markConversationsSyncedIfUnchanged(stamps));
    awaitStore(store.markMessagesSyncedIfUnchanged(stamps));
    awaitStore(store.saveSyncCursors(stamps));
    // Has what each of the three kinds requires, including the name a workspace upsert needs, so
    // the failures come from the closed database and not from the shape of the row.
    const OrderedJson row = parseJson(R"({"id":"x","name":"n","updatedAt":1})");
    EXPECT_EQ(failureOf(store.applyRemoteWorkspace(row)), QStringLiteral("Exception: User database not open"));
    EXPECT_EQ(failureOf(store.applyRemoteConversation(row)), QStringLiteral("Exception: Workspace database not open"));
    EXPECT_EQ(failureOf(store.applyRemoteMessage(row)), QStringLiteral("Exception: Workspace database not open"));
}

// ---- Push -----------------------------------------------------------------------------------------

TEST_F(SQLiteSyncTest, DirtyRowsCarryTheirStoredValuesWithDefaultsForNulls)
{
    SQLiteStorage &store = openSyncStore();
    // m1 fills every column, m2 little more than its id and stamps, and m3 and c3 are clean and
    // must not be returned. m2 and c2 are deleted but dirty: deletions have to be pushed as well.
    workspaceDb->executeScript(QStringLiteral(
        "INSERT INTO messages (id, role, content, timestamp, conversationId, modelName, provider, promptTokens, "
        "completionTokens, totalTokens, actualTotalCost, contentFormat, reasoningContent, updatedAt, deletedAt, "
        "syncVersion, isDirty) VALUES ('m1', 'assistant', 'CIPHER', 5, 'c1', 'model', 'prov', 1, 2, 3, 2, 'markdown', "
        "'RCIPHER', 50, NULL, 4, 1);"
        "INSERT INTO messages (id, updatedAt, deletedAt, isDirty) VALUES ('m2', 60, 61, 1);"
        "INSERT INTO messages (id, content, updatedAt, isDirty) VALUES ('m3', 'clean', 70, 0);"
        "INSERT INTO conversations (key, value, updatedAt, isDirty) VALUES ('c1', '{\"a\":1}', 80, 1);"
        "INSERT INTO conversations (key, value, updatedAt, deletedAt, isDirty) VALUES ('c2', NULL, 90, 91, 1);"
        "INSERT INTO conversations (key, value, updatedAt, isDirty) VALUES ('c3', 'x', 95, 0);"));
    // m2 shows which fields get a default (conversationId, role, content, timestamp) and which
    // stay null. m1's cost was inserted as the integer 2 and comes out as 2.0. Its syncVersion of
    // 4 is not part of the pushed row.
    EXPECT_EQ(dumpRows(awaitStore(store.getDirtyMessages())),
              QStringLiteral(
                  R"({"id":"m1","conversationId":"c1","role":"assistant","content":"CIPHER","timestamp":5,"modelName":"model",)"
                  R"("provider":"prov","promptTokens":1,"completionTokens":2,"totalTokens":3,"actualTotalCost":2.0,)"
                  R"("contentFormat":"markdown","reasoningContent":"RCIPHER","updatedAt":50,"deletedAt":null})"
                  "\n"
                  R"({"id":"m2","conversationId":"","role":"user","content":"","timestamp":0,"modelName":null,)"
                  R"("provider":null,"promptTokens":null,"completionTokens":null,"totalTokens":null,"actualTotalCost":null,)"
                  R"("contentFormat":null,"reasoningContent":null,"updatedAt":60,"deletedAt":61})"));
    EXPECT_EQ(dumpRows(awaitStore(store.getDirtyConversations())),
              QStringLiteral(R"({"id":"c1","value":"{\"a\":1}","updatedAt":80,"deletedAt":null})"
                             "\n"
                             R"({"id":"c2","value":null,"updatedAt":90,"deletedAt":91})"));

    // The first workspace is written with the column defaults: dirty, never stamped.
    const Workspace first = *store.getCurrentWorkspace();
    // A clean profile next to the dirty first workspace, so that a missing isDirty filter would
    // show as a second row.
    userDb->execute(QStringLiteral("INSERT INTO profiles (id, name, userId, createdAt, lastAccessedAt, isDirty) "
                                   "VALUES ('clean', 'c', 'u', 1, 1, 0)"));
    LogCapture log;
    EXPECT_EQ(dumpRows(awaitStore(store.getDirtyWorkspaces())),
              QStringLiteral(R"({"id":"%1","name":"","createdAt":%2,"updatedAt":0,"deletedAt":null})")
                  .arg(first.id())
                  .arg(first.createdAt().toMSecsSinceEpoch()));
    EXPECT_TRUE(log.contains(QStringLiteral("[SQLiteStorage] getDirtyWorkspaces: found 1 dirty workspaces")));
}

TEST_F(SQLiteSyncTest, WorkspaceSyncDataReportsTheLastAccessAsUpdatedAt)
{
    SQLiteStorage &store = openSyncStore();
    const Workspace created = awaitStore(store.createWorkspace(QStringLiteral("Second")));
    // Makes the new workspace the current one and moves its lastAccessedAt past its createdAt,
    // which is the difference the record below depends on.
    awaitStore(store.switchWorkspace(created.id()));
    settle();
    const Workspace current = *store.getCurrentWorkspace();
    // If both times were equal, the record could not show which of them it reports as updatedAt,
    // so the test stops here.
    ASSERT_GT(current.lastAccessedAt(), created.createdAt());
    const auto record = awaitStore(store.getWorkspaceSyncData());
    ASSERT_TRUE(record);
    EXPECT_EQ(json::dump(*record), QStringLiteral(R"({"id":"%1","name":"Second","createdAt":%2,"updatedAt":%3,"deletedAt":null})")
                                       .arg(created.id())
                                       .arg(created.createdAt().toMSecsSinceEpoch())
                                       .arg(current.lastAccessedAt().toMSecsSinceEpoch()));
}

// A confirmation clears isDirty only where the stored updatedAt still equals the pushed stamp.
// "same" matches at 5000 and is cleared; "changed" was pushed at 4000 but now stands at 5000 and
// stays dirty; "unpushed" has no stamp and is left alone.
TEST_F(SQLiteSyncTest, MarkSyncedClearsOnlyRowsUnchangedSinceThePush)
{
    SQLiteStorage &store = openSyncStore();
    // In the order of kinds(), since the loop below uses one index for both lists.
    const std::vector<std::function<QCoro::Task<>(SQLiteStorage &, SyncStamps)>> marks{
        [](SQLiteStorage &s, SyncStamps m) { return s.markMessagesSyncedIfUnchanged(std::move(m)); },
        [](SQLiteStorage &s, SyncStamps m) { return s.markConversationsSyncedIfUnchanged(std::move(m)); },
        [](SQLiteStorage &s, SyncStamps m) { return s.markWorkspacesSyncedIfUnchanged(std::move(m)); },
    };
    const QList<Kind> all = kinds();
    for (int k = 0; k < all.size(); ++k) {
        const Kind &kind = all.at(k);
        SCOPED_TRACE(kind.name);
        SqliteDatabase &db = kind.inUserDb ? *userDb : *workspaceDb;
        for (const QString &id : {QStringLiteral("same"), QStringLiteral("changed"), QStringLiteral("unpushed")})
            kind.insert(db, id, QStringLiteral("p"), 5000, true);
        SyncStamps stamps;
        stamps.insert(QStringLiteral("same"), 5000);
        stamps.insert(QStringLiteral("changed"), 4000); // written again after it was collected
        // A stamp whose row no longer exists: the call must finish without an error and leave no
        // dirty row under that id.
        stamps.insert(QStringLiteral("gone"), 5000);
        awaitStore(marks[std::size_t(k)](store, stamps));
        QStringList dirty;
        // Limited to the test's own ids because profiles also holds the workspace the store
        // created, which is dirty itself. ORDER BY makes the list comparison independent of
        // insertion order.
        for (const SqlRow &row : db.query(QStringLiteral("SELECT %1 AS k FROM %2 WHERE isDirty = 1 AND %1 IN "
                                                         "('same', 'changed', 'unpushed', 'gone') ORDER BY %1")
                                              .arg(kind.keyColumn, kind.table)))
            dirty.append(*row.text(QStringLiteral("k")));
        EXPECT_EQ(dirty, (QStringList{QStringLiteral("changed"), QStringLiteral("unpushed")}));
    }
}

TEST_F(SQLiteSyncTest, AWorkspaceRenamedDuringAPushStaysDirty)
{
    SQLiteStorage &store = openSyncStore();
    const Workspace kept = awaitStore(store.createWorkspace(QStringLiteral("Kept")));
    const Workspace renamed = awaitStore(store.createWorkspace(QStringLiteral("Before")));
    SyncStamps pushed;
    // Collects id and updatedAt as a push would, before the rename, so the stamps describe the
    // rows as they were sent.
    for (const OrderedJson &row : awaitStore(store.getDirtyWorkspaces()))
        pushed.insert(json::toQ(row["id"].get<std::string>()), row["updatedAt"].get<qint64>());
    ASSERT_TRUE(pushed.contains(kept.id()) && pushed.contains(renamed.id()));
    // Gives the row a new updatedAt while the push is under way, so the stamp in pushed no longer
    // matches and the new name still has to be sent.
    awaitStore(store.updateWorkspace(renamed.copyWith({.name = QStringLiteral("After")})));

    LogCapture log;
    awaitStore(store.markWorkspacesSyncedIfUnchanged(pushed));
    QStringList dirty;
    for (const OrderedJson &row : awaitStore(store.getDirtyWorkspaces()))
        dirty.append(json::toQ(row["id"].get<std::string>()));
    // The workspace made at start is in pushed too, with the stamp 0 that stands for a row never
    // stamped. It must be cleared as well, otherwise a second id would be left here.
    EXPECT_EQ(dirty, QStringList{renamed.id()});
    EXPECT_TRUE(log.contains(QStringLiteral("[SQLiteStorage] markWorkspacesSyncedIfUnchanged: marking %1 workspaces as synced")
                                 .arg(pushed.size())));
    // A changed row is no error: the update simply matches no row and reports 0. The count in the
    // line above covers everything that was pushed, cleared or not.
    EXPECT_TRUE(log.contains(
        QStringLiteral("[SQLiteStorage] markWorkspacesSyncedIfUnchanged: updated id=%1, rows affected: 0").arg(renamed.id())));
    EXPECT_TRUE(log.contains(
        QStringLiteral("[SQLiteStorage] markWorkspacesSyncedIfUnchanged: updated id=%1, rows affected: 1").arg(kept.id())));
}

// ---- Cursors --------------------------------------------------------------------------------------

TEST_F(SQLiteSyncTest, CursorsRoundTripAndUnreadableValuesReadAsZero)
{
    SQLiteStorage &store = openSyncStore();
    EXPECT_EQ(cursorsText(awaitStore(store.getSyncCursors())), QStringLiteral("messages=0,conversations=0,workspaces=0"));

    SyncCursors saved;
    // Too large for 32 bits, so a cursor narrowed on its way to the table or back would not return
    // intact. The kinds are also inserted in another order than the one they are read back in.
    saved.insert(QStringLiteral("workspaces"), 9'000'000'000'000);
    saved.insert(QStringLiteral("messages"), 42);
    saved.insert(QStringLiteral("conversations"), 7);
    awaitStore(store.saveSyncCursors(saved));
    EXPECT_EQ(cursorsText(awaitStore(store.getSyncCursors())),
              QStringLiteral("messages=42,conversations=7,workspaces=9000000000000"));
    // Cursors are stored as text in user_settings, one row per kind under the prefix
    // "sync_cursor_".
    EXPECT_EQ(userDb->queryFirst(QStringLiteral("SELECT value FROM user_settings WHERE key = 'sync_cursor_messages'"))
                  ->text(QStringLiteral("value")),
              QStringLiteral("42"));

    // A page without messages saves only the others; the messages cursor stays.
    SyncCursors partial;
    partial.insert(QStringLiteral("conversations"), 8);
    awaitStore(store.saveSyncCursors(partial));
    EXPECT_EQ(cursorsText(awaitStore(store.getSyncCursors())),
              QStringLiteral("messages=42,conversations=8,workspaces=9000000000000"));

    // Text that is no number and NULL both read as 0, and an unlisted kind such as usage is still
    // reported after the known three. The last key guards the prefix match: in SQL LIKE an
    // underscore matches any character, so a pattern without escaping would accept it. The
    // workspaces cursor must stay at 9000000000000.
    userDb->executeScript(QStringLiteral(
        "INSERT OR REPLACE INTO user_settings (key, value) VALUES ('sync_cursor_messages', 'abc');"
        "INSERT OR REPLACE INTO user_settings (key, value) VALUES ('sync_cursor_conversations', NULL);"
        "INSERT OR REPLACE INTO user_settings (key, value) VALUES ('sync_cursor_usage', '5');"
        "INSERT OR REPLACE INTO user_settings (key, value) VALUES ('syncXcursorXworkspaces', '1');"));
    EXPECT_EQ(cursorsText(awaitStore(store.getSyncCursors())),
              QStringLiteral("messages=0,conversations=0,workspaces=9000000000000,usage=5"));
}

// ---- Remote workspace ids and files ---------------------------------------------------------------

TEST_F(SQLiteSyncTest, RemoteWorkspaceIdsThatCannotNameAFileAreRefused)
{
    SQLiteStorage &store = openSyncStore();
    // Parent steps, separators of both styles, absolute paths, a leading dash, a space and an
    // empty id. The 129 letters are ordinary characters, so only their number can be the reason
    // for refusing them.
    const QStringList ids{
        QStringLiteral("../x"),         QStringLiteral("a/b"),
        QStringLiteral("/tmp/x"),       testHome() + QStringLiteral("/outside"),
        QStringLiteral(".."),           QStringLiteral("-x"),
        QString(129, QLatin1Char('a')), QStringLiteral("a\\b"),
        QStringLiteral("a b"),          QString(),
    };
    for (const QString &id : ids) {
        SCOPED_TRACE(id.toStdString());
        // Where a careless delete of this workspace's database would land.
        const QString target = QDir::cleanPath(workspacePath(userId, id));
        const QString outside = QDir::cleanPath(databaseDirectory() + QStringLiteral("/../x.db"));
        // Both files exist before the call, so a delete that followed the id out of its place
        // would be noticed by their absence afterwards.
        touch(target);
        touch(outside);
        // Deletes and upserts are both tried: the first could remove a file, the second would
        // store an id from which a path is built later.
        for (const bool remoteDelete : {true, false}) {
            OrderedJson row = OrderedJson::object();
            row["id"] = json::toStd(id);
            row["name"] = "evil";
            // Read as milliseconds this lies in the year 2255. With such a late stamp and a name
            // present, neither age nor a missing field can be what turns the row away.
            row["updatedAt"] = 9'000'000'000'000;
            row["deletedAt"] = remoteDelete ? OrderedJson(9'000'000'000'000) : OrderedJson();
            StreamRecorder recorder(store);
            const QString failure = failureOf(store.applyRemoteWorkspace(row));
            EXPECT_TRUE(failure.startsWith(QStringLiteral("Exception: Refusing remote workspace id"))) << failure.toStdString();
            EXPECT_TRUE(recorder.events.isEmpty());
        }
        EXPECT_TRUE(QFileInfo::exists(target));
        EXPECT_TRUE(QFileInfo::exists(outside));
        EXPECT_FALSE(userDb->queryFirst(QStringLiteral("SELECT 1 FROM profiles WHERE id = ?"), {id}));
    }
}

TEST_F(SQLiteSyncTest, RemoteWorkspaceDeleteRemovesItsFilesButNeverTheOpenOne)
{
    SQLiteStorage &store = openSyncStore();
    const Workspace other = awaitStore(store.createWorkspace(QStringLiteral("Other")));
    const QString otherPath = workspacePath(userId, other.id());
    // SQLite keeps a write-ahead log and a shared-memory file beside the database under these
    // suffixes. All three are created here so that the test can see each of them removed.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        touch(otherPath + suffix);
    // Its name begins with the id of the deleted workspace, so a removal by prefix instead of
    // exact name would take this file too.
    const QString neighbour = workspacePath(userId, other.id() + QStringLiteral("x"));
    touch(neighbour);

    LogCapture log;
    OrderedJson row = OrderedJson::object();
    row["id"] = json::toStd(other.id());
    row["updatedAt"] = 9'000'000'000'000;
    // One more than updatedAt, so the check on the stored row can tell that deletedAt was saved
    // from its own field.
    row["deletedAt"] = 9'000'000'000'001;
    awaitStore(store.applyRemoteWorkspace(row));
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        EXPECT_FALSE(QFileInfo::exists(otherPath + suffix)) << suffix.toStdString();
    EXPECT_TRUE(QFileInfo::exists(neighbour));
    EXPECT_TRUE(log.contains(QStringLiteral("[SQLiteStorage] applyRemoteWorkspace: deleting DB file for ") + other.id()));
    EXPECT_EQ(userDb->queryFirst(QStringLiteral("SELECT deletedAt FROM profiles WHERE id = ?"), {other.id()})
                  ->integer(QStringLiteral("deletedAt")),
              9'000'000'000'001);

    // The open workspace: marked deleted, its file stays and the store keeps working on it.
    row["id"] = json::toStd(workspaceId);
    // Reuses the same stamps, late enough to win over the local row, so the delete does apply to
    // the open workspace; only the removal of its file is held back.
    awaitStore(store.applyRemoteWorkspace(row));
    EXPECT_TRUE(QFileInfo::exists(workspacePath(userId, workspaceId)));
    EXPECT_TRUE(userDb->queryFirst(QStringLiteral("SELECT deletedAt FROM profiles WHERE id = ?"), {workspaceId})
                    ->integer(QStringLiteral("deletedAt")));
    // Both workspaces are now marked deleted, and the open one is left out of the list like the
    // other, even though the store still uses its file.
    EXPECT_TRUE(store.getAllWorkspaces().isEmpty());
    awaitStore(store.applyRemoteConversation(parseJson(R"({"id":"still","value":null,"updatedAt":1})")));
    // Read through the raw connection opened at the start of the test, which shows that the
    // store's write reached the workspace's own file.
    EXPECT_TRUE(workspaceDb->queryFirst(QStringLiteral("SELECT 1 FROM conversations WHERE key = 'still'")));
}

} // namespace
