// The store's opening, schemas and upgrades, current user and workspace, settings tables,
// snapshots, data directory and reopening.

#include "storage/sqlite_test_support.h"

#include <QFile>
#include <QSignalSpy>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// ---- The store: schemas and versions ----------------------------------------------------------

using SQLiteStorageTest = StoreTest;

// One row of sqlite_master. The defaulted equality compares the SQL text character by character,
// so a changed space or a swapped column in a CREATE statement counts as a different schema.
struct MasterEntry {
    QString type;
    QString name;
    QString sql;
    bool operator==(const MasterEntry &) const = default;
};

// GoogleTest finds this through the argument's namespace when a comparison fails. Without it the
// entries of a mismatched schema would be printed as raw bytes, which tell nothing about the
// differing table.
void PrintTo(const MasterEntry &e, std::ostream *os)
{
    *os << e.type.toStdString() << ' ' << e.name.toStdString() << ": " << e.sql.toStdString();
}

// What sqlite_master holds, in creation order, without SQLite's own tables and indexes.
std::vector<MasterEntry> masterOf(const QString &path)
{
    auto db = SqliteDatabase::open(path, SqliteDatabase::OpenMode::ReadWrite);
    std::vector<MasterEntry> out;
    // The filter matters because SQLite adds entries by itself: AUTOINCREMENT brings
    // sqlite_sequence, and a TEXT PRIMARY KEY or a UNIQUE constraint brings an sqlite_autoindex_
    // entry. Ordering by rowid makes the result comparable by position with the expected lists
    // below.
    for (const SqlRow &row : db->query(QStringLiteral("SELECT type, name, sql FROM sqlite_master "
                                                      "WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid")))
        out.push_back({*row.text(QStringLiteral("type")), *row.text(QStringLiteral("name")),
                       row.text(QStringLiteral("sql")).value_or(QString())});
    return out;
}

int userVersionOf(const QString &path)
{
    return SqliteDatabase::open(path, SqliteDatabase::OpenMode::ReadWrite)->userVersion();
}

// Rebuilds the statement as SQLite keeps it: for "user_settings" and "key TEXT PRIMARY KEY, value
// TEXT" the result is "CREATE TABLE user_settings (key TEXT PRIMARY KEY, value TEXT)". Both
// placeholders are filled by one arg call, so a percent sign within the columns would not be taken
// for a placeholder.
MasterEntry masterTable(const char *name, const char *columns)
{
    return {QStringLiteral("table"), QLatin1String(name),
            QStringLiteral("CREATE TABLE %1 (%2)").arg(QLatin1String(name), QLatin1String(columns))};
}

// Takes the whole statement, unlike masterTable, because an index may or may not be UNIQUE and
// also names its table.
MasterEntry masterIndex(const char *name, const char *sql)
{
    return {QStringLiteral("index"), QLatin1String(name), QLatin1String(sql)};
}

// The entries stand in the order in which the store must create them, since vectors compare by
// position. userType comes last in users, which is also where a column added to an older table
// lands.
const std::vector<MasterEntry> kCommonSchema{
    masterTable("users", "id TEXT PRIMARY KEY, username TEXT NOT NULL, passwordHash TEXT, uuid TEXT NOT NULL, "
                   "createdAt INTEGER NOT NULL, lastAccessedAt INTEGER NOT NULL, "
                   "userType TEXT NOT NULL DEFAULT 'standard'"),
    masterIndex("idx_users_uuid", "CREATE UNIQUE INDEX idx_users_uuid ON users(uuid)"),
    masterTable("global_settings", "key TEXT PRIMARY KEY, value TEXT"),
};

// The UNIQUE constraint of usage_stats also makes an index, but masterOf leaves that one out, so
// just the two named indexes are listed. They follow their table directly because an index can be
// created only once its table exists.
const std::vector<MasterEntry> kUserSchema{
    masterTable("profiles", "id TEXT PRIMARY KEY, name TEXT NOT NULL, userId TEXT NOT NULL, createdAt INTEGER NOT NULL, "
                      "lastAccessedAt INTEGER NOT NULL, updatedAt INTEGER NOT NULL DEFAULT 0, deletedAt INTEGER, "
                      "syncVersion INTEGER NOT NULL DEFAULT 0, isDirty INTEGER NOT NULL DEFAULT 1"),
    masterTable("user_settings", "key TEXT PRIMARY KEY, value TEXT"),
    masterTable("usage_stats", "id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT NOT NULL, provider TEXT NOT NULL, "
                         "model TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'text', "
                         "tokens_in INTEGER NOT NULL DEFAULT 0, tokens_out INTEGER NOT NULL DEFAULT 0, "
                         "request_count INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL, "
                         "uploaded_at INTEGER, UNIQUE(date, provider, model, source)"),
    masterIndex("idx_usage_stats_date", "CREATE INDEX idx_usage_stats_date ON usage_stats(date)"),
    masterIndex("idx_usage_stats_uploaded", "CREATE INDEX idx_usage_stats_uploaded ON usage_stats(uploaded_at)"),
    masterTable("voice_sessions", "id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT NOT NULL, "
                            "input_seconds REAL NOT NULL DEFAULT 0, output_seconds REAL NOT NULL DEFAULT 0, "
                            "stt_provider TEXT, tts_provider TEXT, created_at INTEGER NOT NULL, uploaded_at INTEGER"),
};

// The NOT NULL columns at the end of messages all carry a default. SQLite demands one when such a
// column is added to an existing table, and rows written before the upgrade take their values from
// it.
const std::vector<MasterEntry> kWorkspaceSchema{
    masterTable("messages", "id TEXT PRIMARY KEY, role TEXT, content TEXT, timestamp INTEGER, conversationId TEXT, "
                      "modelName TEXT, provider TEXT, promptTokens INTEGER, completionTokens INTEGER, "
                      "totalTokens INTEGER, actualTotalCost REAL, contentFormat TEXT, reasoningContent TEXT, "
                      "updatedAt INTEGER NOT NULL DEFAULT 0, deletedAt INTEGER, "
                      "syncVersion INTEGER NOT NULL DEFAULT 0, isDirty INTEGER NOT NULL DEFAULT 1, "
                      "inProgress INTEGER NOT NULL DEFAULT 0"),
    masterTable("conversations", "key TEXT PRIMARY KEY, value TEXT, updatedAt INTEGER NOT NULL DEFAULT 0, "
                           "deletedAt INTEGER, syncVersion INTEGER NOT NULL DEFAULT 0, "
                           "isDirty INTEGER NOT NULL DEFAULT 1"),
    masterTable("workspace_settings", "key TEXT PRIMARY KEY, value TEXT"),
    masterTable("sync_state", "key TEXT PRIMARY KEY, value TEXT"),
};

TEST_F(SQLiteStorageTest, FirstStartCreatesTheThreeLevelsWithTheirSchemasAndVersions)
{
    // The ids have to be read from the running store first, because the file names of the user and
    // workspace levels are built from them.
    SQLiteStorage &store = openStore();
    settle();
    const QString userId = store.getCurrentUser()->id();
    const QString workspaceId = store.getCurrentWorkspace()->id();
    struct Case {
        QString path;
        int version;
        std::vector<MasterEntry> schema;
    };
    // Each level has its own version number, so raising one of them means changing that row alone,
    // together with its schema list.
    const std::vector<Case> cases{
        {commonPath(), 3, kCommonSchema},
        {userPath(userId), 5, kUserSchema},
        {workspacePath(userId, workspaceId), 8, kWorkspaceSchema},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(masterOf(c.path), c.schema);
        EXPECT_EQ(userVersionOf(c.path), c.version);
    }
    // Nothing else in the folder but those files and their WAL companions.
    const QStringList dbFiles = QDir(databaseDirectory()).entryList({QStringLiteral("*.db")}, QDir::Files);
    // The pattern matches names that end in .db, so companions such as a "-wal" file are not
    // counted. The listing does not descend into subfolders, which means that all three levels lie
    // side by side in one folder.
    EXPECT_EQ(dbFiles.size(), 3);
}

TEST_F(SQLiteStorageTest, FirstStartMakesAUserWithAKeyAndAWorkspaceAndEmitsEachSnapshotOnce)
{
    SQLiteStorage &store = newStore();
    // The recorder has to be attached before init, because the first snapshots are emitted in the
    // course of opening and would otherwise be missed.
    StreamRecorder recorder(store);
    awaitStore(store.init());
    settle();
    EXPECT_TRUE(store.isInitialized());
    EXPECT_FALSE(store.isEncryptionUnavailable());

    const auto user = store.getCurrentUser();
    ASSERT_TRUE(user);
    // A fresh user has no name yet. Qt treats a null and an empty QString as equal here, so the
    // check holds for either.
    EXPECT_EQ(user->username(), QString());
    EXPECT_EQ(user->userType(), QStringLiteral("standard"));
    // 36 characters is the text form of a UUID without braces: 32 hexadecimal digits and 4
    // hyphens.
    EXPECT_EQ(user->id().size(), 36);
    // The user carries two identifiers, and uuid must not simply repeat id.
    EXPECT_NE(user->uuid(), user->id());
    EXPECT_TRUE(awaitStore(encryption->userHasKey(user->id())));
    EXPECT_EQ(awaitStore(store.getSetting(QStringLiteral("current_user_id"))), OrderedJson(json::toStd(user->id())));

    const auto workspace = store.getCurrentWorkspace();
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->name(), QString());
    EXPECT_EQ(workspace->userId(), user->id());
    EXPECT_EQ(workspace->id().size(), 36);
    // The current workspace is remembered in the user's own file under current_profile_id, while
    // the current user is remembered in the common file. Reading through a separate connection
    // proves that the value reached the disk and is not just held by the store.
    auto userDb = rawOpen(userPath(user->id()));
    EXPECT_EQ(userDb->queryFirst(QStringLiteral("SELECT value FROM user_settings WHERE key = 'current_profile_id'"))
                  ->text(QStringLiteral("value")),
              workspace->id());
    // The dump is compared as text, so the order of the columns in the SELECT must match the order
    // of the keys in the expected string.
    EXPECT_EQ(userDb->queryFirst(QStringLiteral("SELECT isDirty, updatedAt, syncVersion FROM profiles"))->toJson().dump(),
              R"({"isDirty":1,"updatedAt":0,"syncVersion":0})");

    // Sorting takes the position of "messages" out of the comparison but still catches repeats: a
    // second "users" event would make seven entries instead of six.
    QStringList sorted = recorder.events;
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{"conversations", "currentUser", "currentWorkspace", "messages", "users", "workspaces"}));
    // Without "messages" the order is fixed: lists come before the current item picked from them,
    // users before workspaces, and conversations last.
    EXPECT_EQ(recorder.withoutMessages(),
              (QStringList{"users", "currentUser", "workspaces", "currentWorkspace", "conversations"}));
    ASSERT_EQ(recorder.users.size(), 1);
    EXPECT_EQ(recorder.users[0].id(), user->id());
    ASSERT_EQ(recorder.workspaces.size(), 1);
    EXPECT_TRUE(recorder.messages.isEmpty());
    // The snapshot must be present and empty. A missing snapshot is a different state, so both
    // conditions are checked.
    ASSERT_TRUE(recorder.conversations);
    EXPECT_TRUE(recorder.conversations->isEmpty());
    EXPECT_EQ(store.getAllUsers().size(), 1);
    EXPECT_EQ(store.getAllWorkspaces().size(), 1);

    // A second init does nothing at all.
    recorder.clear();
    // The recorder was cleared just before, so any event seen from here on could come only from
    // the repeated call.
    awaitStore(store.init());
    settle();
    EXPECT_TRUE(recorder.events.isEmpty());
}

TEST_F(SQLiteStorageTest, CommonDatabaseOfVersionsOneAndTwoGainsTheUserTypeColumn)
{
    // Both versions are given the same old table and differ only in the number, so the upgrade
    // must lead to the same result from either.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        // The second round would otherwise find the files that the first one has already upgraded,
        // and would prove nothing about version 2.
        QDir(databaseDirectory()).removeRecursively();
        QDir().mkpath(databaseDirectory());
        {
            auto db = rawOpen(commonPath());
            // The INSERT names no columns, so its six values must match the six old columns
            // exactly. userType is absent here and can come only from the upgrade.
            db->executeScript(QStringLiteral(
                "CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT NOT NULL, passwordHash TEXT, "
                "uuid TEXT NOT NULL, createdAt INTEGER NOT NULL, lastAccessedAt INTEGER NOT NULL);"
                "CREATE UNIQUE INDEX idx_users_uuid ON users(uuid);"
                "CREATE TABLE global_settings (key TEXT PRIMARY KEY, value TEXT);"
                "INSERT INTO users VALUES ('old-user', 'Ada', NULL, 'uuid-1', 1000, 2000);"
                "INSERT INTO global_settings VALUES ('current_user_id', 'old-user');"));
            db->setUserVersion(version);
        }
        SQLiteStorage &store = openStore();
        settle();
        ASSERT_TRUE(store.getCurrentUser());
        EXPECT_EQ(store.getCurrentUser()->id(), QStringLiteral("old-user"));
        EXPECT_EQ(store.getCurrentUser()->userType(), QStringLiteral("standard"));
        // Times are stored as milliseconds since the epoch, so the 1000 in the inserted row must
        // come back as the same 1000 and not as seconds.
        EXPECT_EQ(store.getCurrentUser()->createdAt().toMSecsSinceEpoch(), 1000);
        awaitStore(store.close());
        EXPECT_EQ(userVersionOf(commonPath()), 3);
        // A column added to an existing SQLite table goes to the end, so the upgraded table has
        // the same column order as a newly created one.
        EXPECT_EQ(rawOpen(commonPath())->columnNames(QStringLiteral("users")).last(), QStringLiteral("userType"));
    }
}

TEST_F(SQLiteStorageTest, CommonDatabaseOfVersionThreeWithoutUserTypeGainsIt)
{
    // The file already carries the current number 3 but has no userType column. A check of the
    // version alone would skip the upgrade, so the store has to look at the columns themselves.
    // There is also no current_user_id setting, and the only user must be picked without it.
    QDir().mkpath(databaseDirectory());
    {
        auto db = rawOpen(commonPath());
        db->executeScript(QStringLiteral(
            "CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT NOT NULL, passwordHash TEXT, "
            "uuid TEXT NOT NULL, createdAt INTEGER NOT NULL, lastAccessedAt INTEGER NOT NULL);"
            "CREATE TABLE global_settings (key TEXT PRIMARY KEY, value TEXT);"
            "INSERT INTO users VALUES ('u3', 'Bo', NULL, 'uuid-3', 1000, 2000);"));
        db->setUserVersion(3);
    }
    SQLiteStorage &store = openStore();
    settle();
    EXPECT_EQ(store.getCurrentUser()->id(), QStringLiteral("u3"));
    EXPECT_EQ(store.getCurrentUser()->userType(), QStringLiteral("standard"));
    EXPECT_TRUE(rawOpen(commonPath())->columnNames(QStringLiteral("users")).contains(QStringLiteral("userType")));
}

TEST_F(SQLiteStorageTest, UserDatabaseOfVersionFourOpensUnchangedButForItsVersion)
{
    SQLiteStorage &first = openStore();
    settle();
    const QString userId = first.getCurrentUser()->id();
    awaitStore(first.close());
    // Only the number goes back to 4 while the tables stay complete. The step to 5 must therefore
    // cope with tables and indexes that already exist, and must not create anything twice.
    rawOpen(userPath(userId))->setUserVersion(4);
    // Taken from the file itself instead of kUserSchema, so the comparison shows that nothing was
    // altered, whatever the schema is.
    const auto before = masterOf(userPath(userId));

    SQLiteStorage &second = openStore();
    settle();
    awaitStore(second.close());
    EXPECT_EQ(masterOf(userPath(userId)), before);
    EXPECT_EQ(userVersionOf(userPath(userId)), 5);
}

TEST_F(SQLiteStorageTest, OlderUserAndWorkspaceFilesGetTheTablesAndColumnsTheyLack)
{
    SQLiteStorage &first = openStore();
    settle();
    const QString userId = first.getCurrentUser()->id();
    const QString workspaceId = first.getCurrentWorkspace()->id();
    awaitStore(first.close());
    {
        auto user = rawOpen(userPath(userId));
        // This table and this index are missing from the file afterwards while the other tables
        // remain, so the upgrade has to fill the gaps one by one.
        user->executeScript(QStringLiteral("DROP TABLE voice_sessions; DROP INDEX idx_usage_stats_uploaded"));
        user->setUserVersion(4);
        auto workspace = rawOpen(workspacePath(userId, workspaceId));
        // The new messages table ends at reasoningContent, so it lacks updatedAt, deletedAt,
        // syncVersion, isDirty and inProgress. The row is inserted before the upgrade, to show
        // what existing rows receive for the added columns.
        workspace->executeScript(QStringLiteral(
            "DROP TABLE messages; DROP TABLE sync_state;"
            "CREATE TABLE messages (id TEXT PRIMARY KEY, role TEXT, content TEXT, timestamp INTEGER, "
            "conversationId TEXT, modelName TEXT, provider TEXT, promptTokens INTEGER, completionTokens INTEGER, "
            "totalTokens INTEGER, actualTotalCost REAL, contentFormat TEXT, reasoningContent TEXT);"
            "INSERT INTO messages (id, role, content, timestamp, conversationId) VALUES ('m', 'user', 'hi', 5, 'c');"));
        workspace->setUserVersion(7);
    }

    SQLiteStorage &second = openStore();
    settle();
    // Otherwise the first usage or sync write would fail with "no such table" or "no such column".
    auto user = rawOpen(userPath(userId));
    EXPECT_TRUE(user->hasTable(QStringLiteral("voice_sessions")));
    EXPECT_TRUE(user->queryFirst(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'idx_usage_stats_uploaded'")));
    auto workspace = rawOpen(workspacePath(userId, workspaceId));
    EXPECT_TRUE(workspace->hasTable(QStringLiteral("sync_state")));
    // The row 'm' was written without these columns, so the values are the column defaults: 0,
    // NULL, 0 and 1. The query itself would fail if one of the columns had not been added.
    EXPECT_EQ(workspace->queryFirst(QStringLiteral("SELECT updatedAt, deletedAt, syncVersion, isDirty FROM messages"))
                  ->toJson()
                  .dump(),
              R"({"updatedAt":0,"deletedAt":null,"syncVersion":0,"isDirty":1})");
    EXPECT_EQ(userVersionOf(userPath(userId)), 5);
    EXPECT_EQ(userVersionOf(workspacePath(userId, workspaceId)), 8);
    // The old plain-text row reads as it was stored.
    const QList<Message> stored = awaitStore(second.readMessagesSnapshot());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].content, QStringLiteral("hi"));
}

TEST_F(SQLiteStorageTest, NewerWorkspaceFileIsLeftAloneAndTakesTheCurrentNumber)
{
    SQLiteStorage &first = openStore();
    settle();
    const QString path = workspacePath(first.getCurrentUser()->id(), first.getCurrentWorkspace()->id());
    awaitStore(first.close());
    {
        // The table is unknown to this store and version 9 lies above its own 8. Opening must
        // neither refuse the file nor drop what it does not know.
        auto db = rawOpen(path);
        db->executeScript(QStringLiteral("CREATE TABLE future_table (x)"));
        db->setUserVersion(9);
    }
    const auto before = masterOf(path);
    SQLiteStorage &second = openStore();
    settle();
    awaitStore(second.close());
    EXPECT_EQ(masterOf(path), before);
    // The number goes down from 9 to 8, although the schema keeps the additional table.
    EXPECT_EQ(userVersionOf(path), 8);
}

// ---- Current user and workspace ---------------------------------------------------------------

TEST_F(SQLiteStorageTest, ASettingNamingAMissingUserFallsBackToTheFirstUserAndIsRewritten)
{
    SQLiteStorage &first = openStore();
    settle();
    const QString userId = first.getCurrentUser()->id();
    awaitStore(first.close());
    // The setting is changed while no store is open, so the next start meets it as stored state.
    // The id is written as bare text without JSON quotes, a form that getSetting reads as well.
    rawOpen(commonPath())->execute(QStringLiteral("UPDATE global_settings SET value = 'no-such-user' "
                                                  "WHERE key = 'current_user_id'"));
    SQLiteStorage &second = openStore();
    settle();
    EXPECT_EQ(second.getCurrentUser()->id(), userId);
    // Falling back in memory would not be enough: the stored id must be corrected too, or each
    // later start would meet the same missing user again.
    EXPECT_EQ(awaitStore(second.getSetting(QStringLiteral("current_user_id"))), OrderedJson(json::toStd(userId)));
}

TEST_F(SQLiteStorageTest, ASoftDeletedWorkspaceNamedByTheSettingStillBecomesCurrent)
{
    SQLiteStorage &first = openStore();
    settle();
    const QString userId = first.getCurrentUser()->id();
    const Workspace other = awaitStore(first.createWorkspace(QStringLiteral("Other")));
    awaitStore(first.deleteWorkspace(other.id()));
    awaitStore(first.close());
    // Written directly after closing, so that the setting names the deleted workspace whatever the
    // store itself had recorded as current.
    rawOpen(userPath(userId))
        ->execute(QStringLiteral("UPDATE user_settings SET value = ? WHERE key = 'current_profile_id'"), {other.id()});
    SQLiteStorage &second = openStore();
    settle();
    ASSERT_TRUE(second.getCurrentWorkspace());
    // The row survives deletion, and the current workspace is looked up by id regardless of its
    // deleted state. The list below does respect that state, so the current workspace may be
    // absent from getAllWorkspaces.
    EXPECT_EQ(second.getCurrentWorkspace()->id(), other.id());
    // The list shows live workspaces only.
    EXPECT_EQ(second.getAllWorkspaces().size(), 1);
    EXPECT_NE(second.getAllWorkspaces()[0].id(), other.id());
}

// ---- Global settings --------------------------------------------------------------------------

TEST_F(SQLiteStorageTest, GetSettingDecodesJsonAndFallsBackToTheStoredText)
{
    SQLiteStorage &store = openStore();
    settle();
    // An empty stored stands for SQL NULL in the row, and an empty expected means that getSetting
    // reports no value.
    struct Case {
        const char *key;
        std::optional<QString> stored;
        std::optional<OrderedJson> expected;
    };
    // Text that parses is returned as JSON, so "42" becomes the number 42. Text that does not
    // parse, such as some-id or the cut-off object, comes back unchanged as a JSON string. JSON
    // null and SQL NULL both give no value, exactly like a key that does not exist, so callers
    // cannot tell the three apart.
    const std::vector<Case> cases{
        {"object", QStringLiteral(R"({"b":1,"a":[true,null]})"), OrderedJson::parse(R"({"b":1,"a":[true,null]})")},
        {"plain", QStringLiteral("some-id"), OrderedJson("some-id")},
        {"number", QStringLiteral("42"), OrderedJson(42)},
        {"json null", QStringLiteral("null"), std::nullopt},
        {"sql null", std::nullopt, std::nullopt},
        {"broken json", QStringLiteral("{\"a\":"), OrderedJson("{\"a\":")},
    };
    // The rows are added behind the back of a store that is already open, so getSetting must read
    // the file and cannot rely on values loaded at the start.
    auto raw = rawOpen(commonPath());
    for (const Case &c : cases)
        raw->execute(QStringLiteral("INSERT INTO global_settings (key, value) VALUES (?, ?)"),
                     {QString::fromLatin1(c.key), c.stored});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(awaitStore(store.getSetting(QLatin1String(c.key))), c.expected);
    }
    EXPECT_EQ(awaitStore(store.getSetting(QStringLiteral("missing"))), std::nullopt);
}

TEST_F(SQLiteStorageTest, SetSettingWritesJsonTextAndFailsOnceClosed)
{
    SQLiteStorage &store = openStore();
    settle();
    const OrderedJson value = OrderedJson::parse(R"({"z":1,"a":{"nested":"yes"}})");
    awaitStore(store.setSetting(QStringLiteral("show_navigation_labels"), value));
    const OrderedJson replaced = OrderedJson::parse(R"({"z":2})");
    // The key is the primary key of global_settings, so a second write must replace the row; a
    // plain INSERT would fail here.
    awaitStore(store.setSetting(QStringLiteral("show_navigation_labels"), replaced));
    // The stored text is compared directly, so the value must be written as compact JSON without
    // spaces.
    EXPECT_EQ(rawOpen(commonPath())
                  ->queryFirst(QStringLiteral("SELECT value FROM global_settings WHERE key = 'show_navigation_labels'"))
                  ->text(QStringLiteral("value")),
              QStringLiteral(R"({"z":2})"));
    EXPECT_EQ(awaitStore(store.getSetting(QStringLiteral("show_navigation_labels"))), replaced);

    awaitStore(store.close());
    // A closed store treats the two directions differently: a write fails with an exception, so no
    // change is lost unnoticed, while a read just reports no value, even for a key that was stored
    // before.
    EXPECT_EQ(failureOf(store.setSetting(QStringLiteral("x"), value)), QStringLiteral("Exception: Common database not open"));
    EXPECT_EQ(awaitStore(store.getSetting(QStringLiteral("show_navigation_labels"))), std::nullopt);
}

// ---- Snapshots --------------------------------------------------------------------------------

TEST_F(SQLiteStorageTest, ConversationsSnapshotKeepsRowOrderAndUndecodableText)
{
    SQLiteStorage &first = openStore();
    settle();
    const QString path = workspacePath(first.getCurrentUser()->id(), first.getCurrentWorkspace()->id());
    awaitStore(first.close());
    {
        auto db = rawOpen(path);
        const QString insert = QStringLiteral("INSERT INTO conversations (key, value, deletedAt) VALUES (?, ?, ?)");
        // The four rows cover valid JSON, text that is not JSON, a NULL value and a deleted row.
        // They are inserted while no store is open, so the second one loads them as its first
        // snapshot.
        db->execute(insert, {QStringLiteral("/"), QStringLiteral(R"({"label":"Work","type":"folder","parent":"/"})"), nullptr});
        db->execute(insert, {QStringLiteral("u_text"), QStringLiteral("not json {"), nullptr});
        db->execute(insert, {QStringLiteral("u_null"), nullptr, nullptr});
        db->execute(insert, {QStringLiteral("u_gone"), QStringLiteral(R"({"label":"x"})"), qint64(5)});
    }
    // Both the log capture and the recorder must be in place before init, because the decoding
    // messages and the snapshot arise while the store opens.
    LogCapture log;
    SQLiteStorage &second = newStore();
    StreamRecorder recorder(second);
    awaitStore(second.init());
    settle();
    const ConversationSnapshot snapshot = second.conversations();
    ASSERT_TRUE(snapshot);
    // What was emitted and what the getter returns must agree, so a listener and a later caller
    // see the same state.
    EXPECT_EQ(recorder.conversations, snapshot);
    QStringList keys;
    for (const auto &[key, value] : *snapshot)
        keys.append(key);
    // u_gone is missing because its deletedAt is set. The others keep the order of insertion, not
    // that of the alphabet, which would put u_null before u_text.
    EXPECT_EQ(keys, (QStringList{"/", "u_text", "u_null"}));
    EXPECT_EQ(conversation_record::labelOf(*snapshot->find(QStringLiteral("/"))), QStringLiteral("Work"));
    // Text that cannot be decoded is kept as a JSON string and logged, so one damaged row neither
    // disappears nor stops the others from loading.
    EXPECT_EQ(*snapshot->find(QStringLiteral("u_text")), OrderedJson("not json {"));
    EXPECT_TRUE(snapshot->find(QStringLiteral("u_null"))->is_null());
    EXPECT_TRUE(log.contains(QStringLiteral("[SQLiteStorage] _emitConversationsSnapshot: Failed to decode JSON for key=u_text: ")));
    // The count of 3 includes the undecodable and the NULL row, but not the deleted one.
    EXPECT_TRUE(log.contains(QStringLiteral("[SQLiteStorage] _emitConversationsSnapshot: workspace=%1 entries=3")
                                 .arg(second.getCurrentWorkspace()->id())));
}

TEST_F(SQLiteStorageTest, MessagesSnapshotDecryptsEveryRowAndMarksWhatItCannotOpen)
{
    SQLiteStorage &first = openStore();
    settle();
    const QString userId = first.getCurrentUser()->id();
    const QString path = workspacePath(userId, first.getCurrentWorkspace()->id());
    // The key is fetched for the same user that the second store will open, so rows encrypted with
    // it here can be decrypted there.
    const ContentKey key = *awaitStore(encryption->existingUserKey(userId));
    awaitStore(first.close());
    {
        // This key differs from the user's, so m3 holds well-formed encrypted text that the store
        // cannot open.
        const QByteArray otherKey(32, 'k');
        auto db = rawOpen(path);
        const QString insert = QStringLiteral(
            "INSERT INTO messages (id, role, content, timestamp, conversationId, modelName, provider, promptTokens, "
            "completionTokens, totalTokens, actualTotalCost, contentFormat, reasoningContent, deletedAt) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The cost is an explicit zero, not NULL, so that the checks below can tell a free answer
        // from one without a known cost.
        db->execute(insert, {QStringLiteral("m1"), QStringLiteral("assistant"), content_cipher::encrypt(*key, QStringLiteral("hello")),
                             qint64(3000), QStringLiteral("c1"), QStringLiteral("gpt"), QStringLiteral("openai"), 1, 2, 3,
                             qint64(0), QStringLiteral("markdown"), content_cipher::encrypt(*key, QStringLiteral("why")), nullptr});
        // The content is plain text, and the row has a deletedAt. It is still expected in the
        // result: unlike the conversations snapshot, this one includes deleted rows.
        db->execute(insert, {QStringLiteral("m2"), QStringLiteral("user"), QStringLiteral("written before encryption"),
                             qint64(1000), QStringLiteral("c1"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, QString(), qint64(77)});
        db->execute(insert, {QStringLiteral("m3"), QStringLiteral("assistant"), content_cipher::encrypt(otherKey, QStringLiteral("lost")),
                             qint64(2000), QStringLiteral("c2"), nullptr, nullptr, nullptr, nullptr, nullptr, 0.25,
                             nullptr, nullptr, nullptr});
        // Everything but the id is NULL, which shows the fallback used for each field.
        db->execute(insert, {QStringLiteral("m4"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    }
    // Serves as the lower bound for the timestamp that m4 receives in place of its NULL.
    const QDateTime before = QDateTime::currentDateTime();
    SQLiteStorage &second = newStore();
    StreamRecorder recorder(second);
    awaitStore(second.init());
    settle();
    const QList<Message> messages = awaitStore(second.readMessagesSnapshot());
    // Opening emits one messages event for all four rows; the explicit read that follows does not
    // add another.
    EXPECT_EQ(recorder.count(QStringLiteral("messages")), 1);
    ASSERT_EQ(messages.size(), 4);
    QStringList ids;
    for (const Message &m : messages)
        ids.append(m.id);
    // Rows come by timestamp, not by insertion: NULL, 1000, 2000, 3000 gives m4, m2, m3, m1. The
    // indexes used below depend on this order.
    EXPECT_EQ(ids, (QStringList{"m4", "m2", "m3", "m1"})); // NULL timestamps sort first

    const Message &blank = messages[0];
    // A missing role becomes "user" and a missing conversation id becomes empty. NULL content is
    // merely empty and is not reported as undecryptable.
    EXPECT_EQ(blank.role, QStringLiteral("user"));
    EXPECT_EQ(blank.conversationId, QString());
    EXPECT_EQ(blank.content, QString());
    EXPECT_GE(blank.timestamp, before);
    EXPECT_FALSE(blank.isUndecryptable);

    const Message &plain = messages[1];
    // Text that was never encrypted is returned as it is and does not count as a failed
    // decryption. The empty reasoning text of this row is reported as no reasoning at all.
    EXPECT_EQ(plain.content, QStringLiteral("written before encryption"));
    EXPECT_EQ(plain.reasoningContent, std::nullopt);
    EXPECT_FALSE(plain.isUndecryptable);

    const Message &lost = messages[2];
    // A row that cannot be opened stays in the list with empty content and the flag set, and its
    // unencrypted fields, such as the cost, are still filled. Callers must check the flag, since
    // empty content alone also occurs in m4.
    EXPECT_TRUE(lost.isUndecryptable);
    EXPECT_EQ(lost.content, QString());
    EXPECT_EQ(lost.actualTotalCost, 0.25);

    const Message &answer = messages[3];
    EXPECT_EQ(answer.content, QStringLiteral("hello"));
    EXPECT_EQ(answer.reasoningContent, QStringLiteral("why"));
    EXPECT_EQ(answer.timestamp.toMSecsSinceEpoch(), 3000);
    EXPECT_EQ(answer.modelName, QStringLiteral("gpt"));
    EXPECT_EQ(answer.provider, QStringLiteral("openai"));
    EXPECT_EQ(answer.promptTokens, 1);
    EXPECT_EQ(answer.completionTokens, 2);
    EXPECT_EQ(answer.totalTokens, 3);
    // The presence of the value is checked separately, because the stored zero must not be turned
    // into a missing cost.
    ASSERT_TRUE(answer.actualTotalCost);
    EXPECT_EQ(*answer.actualTotalCost, 0.0);
    EXPECT_EQ(answer.contentFormat, QStringLiteral("markdown"));
    EXPECT_FALSE(answer.isTruncated);
    EXPECT_FALSE(answer.isUndecryptable);
}

TEST_F(SQLiteStorageTest, TheChangeSignalIsAnEmptyListAndLeavesTheMessages)
{
    SQLiteStorage &first = openStore();
    settle();
    const QString path = workspacePath(first.getCurrentUser()->id(), first.getCurrentWorkspace()->id());
    awaitStore(first.close());
    rawOpen(path)->execute(QStringLiteral("INSERT INTO messages (id, content, timestamp) VALUES ('m', 'x', 1)"));
    SQLiteStorage &second = openStore();
    settle();
    // Attached only after the store has finished opening, so the events contain the change signal
    // alone and not the first snapshots.
    StreamRecorder recorder(second);
    SQLiteStorageTestPeer::sendMessagesChangeSignal(second);
    // The empty list in the event says only that something changed. A listener must fetch the
    // messages with readMessagesSnapshot and must not take the list as the new content, as the one
    // row still stored shows.
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("messages")});
    EXPECT_TRUE(recorder.messages.isEmpty());
    EXPECT_EQ(awaitStore(second.readMessagesSnapshot()).size(), 1);
}

// ---- Data directory ---------------------------------------------------------------------------

TEST_F(SQLiteStorageTest, NoDataDirectoryIsAFatalErrorNotAFallbackFolder)
{
    // Without HOME no default folder exists, and none was chosen.
    qunsetenv("HOME");
    qunsetenv("XDG_DATA_HOME");
    // The service is rebuilt after both variables are gone, with a preferences file of its own, so
    // neither a default nor a previously chosen folder can be found. It must be in place before
    // the store is made.
    directories = awaitStore(DataDirectoryService::create(std::make_shared<SharedPreferencesStorage>(
        testHome() + QStringLiteral("/prefs/other-defaults.ini"))));
    SQLiteStorage &store = newStore();
    const QString failure = failureOf(store.init());
    // Only the beginning is compared, because the text after the colon gives the underlying cause.
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Exception: Database folder unavailable for zolvi_chat_common.db "
                                                  "(no data directory is set): ")))
        << failure.toStdString();
    EXPECT_FALSE(store.isInitialized());
    // With no folder, a bare file name would resolve against the working directory. This check
    // makes sure that no database was quietly created there.
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("zolvi_chat_common.db"))));
    EXPECT_FALSE(QFileInfo::exists(databaseDirectory()));
}

TEST_F(SQLiteStorageTest, ADatabaseFolderThatCannotBeMadeIsAFatalErrorNamingIt)
{
    // Only the parent folder is made, so its child's name is still free for the blocking file.
    QDir().mkpath(dataDirectory);
    {
        // A folder cannot be created where a file of the same name exists, which makes the failure
        // certain without depending on permissions.
        QFile blocker(databaseDirectory()); // a file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    SQLiteStorage &store = newStore();
    const QString failure = failureOf(store.init());
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Exception: Database folder unavailable for zolvi_chat_common.db (%1): ")
                                       .arg(databaseDirectory())))
        << failure.toStdString();
    // The folder must appear a second time, in the underlying file system error, so the cause is
    // passed on and not replaced by the general message.
    EXPECT_TRUE(failure.contains(QStringLiteral("path = '%1'").arg(databaseDirectory()))) << failure.toStdString();
    EXPECT_FALSE(store.isInitialized());
}

// ---- Close and reopen -------------------------------------------------------------------------

TEST_F(SQLiteStorageTest, CloseSilencesTheSignalsAndReopeningKeepsEverything)
{
    SQLiteStorage &first = openStore();
    settle();
    // Copied out of the first store, so that the ids can still be compared after it has been
    // closed.
    const User firstUser = *first.getCurrentUser();
    const User other = awaitStore(first.createUser(QStringLiteral("Other")));
    const Workspace named = awaitStore(first.createWorkspace(QStringLiteral("Named")));
    // Makes the named workspace current, so that reopening has to restore a choice and not just
    // fall back to the first workspace.
    awaitStore(first.switchWorkspace(named.id()));
    const OrderedJson labels = OrderedJson::parse(R"({"chat":true})");
    awaitStore(first.setSetting(QStringLiteral("show_navigation_labels"), labels));
    settle();

    // Attached after the earlier work has settled, so that any event recorded can come only from
    // closing or from what follows it.
    StreamRecorder recorder(first);
    awaitStore(first.close());
    EXPECT_FALSE(first.isInitialized());
    // Even a signal requested directly must be swallowed once the store is closed, and the refused
    // createWorkspace below must not emit one either.
    SQLiteStorageTestPeer::sendMessagesChangeSignal(first);
    EXPECT_EQ(failureOf(first.createWorkspace(QStringLiteral("late"))), QStringLiteral("Exception: User database not open"));
    EXPECT_TRUE(recorder.events.isEmpty());
    // The cached values stay.
    EXPECT_EQ(first.getCurrentWorkspace()->id(), named.id());

    SQLiteStorage &second = openStore();
    settle();
    // Creating another user did not make that user current, so the first one is expected here.
    EXPECT_EQ(second.getCurrentUser()->id(), firstUser.id());
    EXPECT_EQ(second.getCurrentWorkspace()->id(), named.id());
    EXPECT_EQ(second.getCurrentWorkspace()->name(), QStringLiteral("Named"));
    // The two are the workspace made at the first start and the named one; opening again must not
    // add a third.
    EXPECT_EQ(second.getAllWorkspaces().size(), 2);
    QStringList userIds;
    for (const User &u : second.getAllUsers())
        userIds.append(u.id());
    // Both lists are sorted because only the set of users matters here, not the order in which the
    // store returns them.
    userIds.sort();
    QStringList expected{firstUser.id(), other.id()};
    expected.sort();
    EXPECT_EQ(userIds, expected);
    EXPECT_EQ(awaitStore(second.getSetting(QStringLiteral("show_navigation_labels"))), labels);
}

} // namespace
