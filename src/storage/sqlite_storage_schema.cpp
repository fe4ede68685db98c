// The three levels' tables and indexes, and how a file of an older version is brought up to
// date.

#include "storage/sqlite_storage.h"

#include <QStringList>

#include <vector>

namespace zolvi {

namespace {

// ---- Schemas ----------------------------------------------------------------------------------

struct ColumnSchema {
    const char *name;
    const char *declaration;
};

struct TableSchema {
    const char *name;
    std::vector<ColumnSchema> columns;
    const char *constraint = nullptr; // table constraint, after the columns
};

struct IndexSchema {
    const char *statement; // "CREATE [UNIQUE] INDEX <name> ON <table>(<columns>)"
};

// One level's creation statements, in creation order.
struct LevelSchema {
    std::vector<TableSchema> tables;
    // Index statements run right after the table whose name they follow.
    std::vector<std::pair<const char *, IndexSchema>> indexesAfter;
};

QString createTableSql(const TableSchema &table, bool ifNotExists)
{
    QStringList parts;
    for (const ColumnSchema &column : table.columns)
        parts.append(QLatin1String(column.name) + QLatin1Char(' ') + QLatin1String(column.declaration));
    if (table.constraint)
        parts.append(QLatin1String(table.constraint));
    return QStringLiteral("CREATE TABLE %1%2 (%3)")
        .arg(ifNotExists ? QStringLiteral("IF NOT EXISTS ") : QString(), QLatin1String(table.name),
             parts.join(QStringLiteral(", ")));
}

const LevelSchema &commonLevel()
{
    static const LevelSchema level{
        {
            {"users",
             {{"id", "TEXT PRIMARY KEY"},
              {"username", "TEXT NOT NULL"},
              {"passwordHash", "TEXT"},
              {"uuid", "TEXT NOT NULL"},
              {"createdAt", "INTEGER NOT NULL"},
              {"lastAccessedAt", "INTEGER NOT NULL"},
              {"userType", "TEXT NOT NULL DEFAULT 'standard'"}}},
            {"global_settings", {{"key", "TEXT PRIMARY KEY"}, {"value", "TEXT"}}},
        },
        {{"users", {"CREATE UNIQUE INDEX idx_users_uuid ON users(uuid)"}}},
    };
    return level;
}

const LevelSchema &userLevel()
{
    static const LevelSchema level{
        {
            {"profiles",
             {{"id", "TEXT PRIMARY KEY"},
              {"name", "TEXT NOT NULL"},
              {"userId", "TEXT NOT NULL"},
              {"createdAt", "INTEGER NOT NULL"},
              {"lastAccessedAt", "INTEGER NOT NULL"},
              {"updatedAt", "INTEGER NOT NULL DEFAULT 0"},
              {"deletedAt", "INTEGER"},
              {"syncVersion", "INTEGER NOT NULL DEFAULT 0"},
              {"isDirty", "INTEGER NOT NULL DEFAULT 1"}}},
            {"user_settings", {{"key", "TEXT PRIMARY KEY"}, {"value", "TEXT"}}},
            {"usage_stats",
             {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
              {"date", "TEXT NOT NULL"},
              {"provider", "TEXT NOT NULL"},
              {"model", "TEXT NOT NULL"},
              {"source", "TEXT NOT NULL DEFAULT 'text'"},
              {"tokens_in", "INTEGER NOT NULL DEFAULT 0"},
              {"tokens_out", "INTEGER NOT NULL DEFAULT 0"},
              {"request_count", "INTEGER NOT NULL DEFAULT 0"},
              {"updated_at", "INTEGER NOT NULL"},
              {"uploaded_at", "INTEGER"}},
             "UNIQUE(date, provider, model, source)"},
            {"voice_sessions",
             {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
              {"date", "TEXT NOT NULL"},
              {"input_seconds", "REAL NOT NULL DEFAULT 0"},
              {"output_seconds", "REAL NOT NULL DEFAULT 0"},
              {"stt_provider", "TEXT"},
              {"tts_provider", "TEXT"},
              {"created_at", "INTEGER NOT NULL"},
              {"uploaded_at", "INTEGER"}}},
        },
        {{"usage_stats", {"CREATE INDEX idx_usage_stats_date ON usage_stats(date)"}},
         {"usage_stats", {"CREATE INDEX idx_usage_stats_uploaded ON usage_stats(uploaded_at)"}}},
    };
    return level;
}

const LevelSchema &workspaceLevel()
{
    static const LevelSchema level{
        {
            {"messages",
             {{"id", "TEXT PRIMARY KEY"},
              {"role", "TEXT"},
              {"content", "TEXT"},
              {"timestamp", "INTEGER"},
              {"conversationId", "TEXT"},
              {"modelName", "TEXT"},
              {"provider", "TEXT"},
              {"promptTokens", "INTEGER"},
              {"completionTokens", "INTEGER"},
              {"totalTokens", "INTEGER"},
              {"actualTotalCost", "REAL"},
              {"contentFormat", "TEXT"},
              {"reasoningContent", "TEXT"},
              {"updatedAt", "INTEGER NOT NULL DEFAULT 0"},
              {"deletedAt", "INTEGER"},
              {"syncVersion", "INTEGER NOT NULL DEFAULT 0"},
              {"isDirty", "INTEGER NOT NULL DEFAULT 1"},
              // Local only, never synced: 1 while the row is an answer still streaming (see
              // saveStreamingProgress), so one the application never finished reads as cut off.
              {"inProgress", "INTEGER NOT NULL DEFAULT 0"}}},
            {"conversations",
             {{"key", "TEXT PRIMARY KEY"},
              {"value", "TEXT"},
              {"updatedAt", "INTEGER NOT NULL DEFAULT 0"},
              {"deletedAt", "INTEGER"},
              {"syncVersion", "INTEGER NOT NULL DEFAULT 0"},
              {"isDirty", "INTEGER NOT NULL DEFAULT 1"}}},
            {"workspace_settings", {{"key", "TEXT PRIMARY KEY"}, {"value", "TEXT"}}},
            {"sync_state", {{"key", "TEXT PRIMARY KEY"}, {"value", "TEXT"}}},
        },
        {},
    };
    return level;
}

void createLevel(SqliteDatabase &db, const LevelSchema &level)
{
    for (const TableSchema &table : level.tables) {
        db.executeScript(createTableSql(table, false));
        for (const auto &[after, index] : level.indexesAfter)
            if (qstrcmp(after, table.name) == 0)
                db.executeScript(QLatin1String(index.statement));
    }
}

// A column can be added to an existing table when SQLite allows it: no key or uniqueness, and
// NOT NULL only with a default.
bool canAddColumn(const ColumnSchema &column)
{
    const QString declaration = QLatin1String(column.declaration);
    if (declaration.contains(QLatin1String("PRIMARY KEY")) || declaration.contains(QLatin1String("UNIQUE")))
        return false;
    return !declaration.contains(QLatin1String("NOT NULL")) || declaration.contains(QLatin1String("DEFAULT"));
}

// Brings a file of an older version up to the level's tables: a missing table (with its
// indexes) is created and a missing column that can be added is added. Tables and columns the
// file already has stay as they are, so a file that has everything is left unchanged.
void repairLevel(SqliteDatabase &db, const LevelSchema &level)
{
    for (const TableSchema &table : level.tables) {
        const QString name = QLatin1String(table.name);
        if (!db.hasTable(name)) {
            db.executeScript(createTableSql(table, false));
        } else {
            const QStringList existing = db.columnNames(name);
            for (const ColumnSchema &column : table.columns) {
                if (existing.contains(QLatin1String(column.name)) || !canAddColumn(column))
                    continue;
                db.executeScript(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                     .arg(name, QLatin1String(column.name), QLatin1String(column.declaration)));
            }
        }
        for (const auto &[after, index] : level.indexesAfter) {
            if (qstrcmp(after, table.name) != 0)
                continue;
            QString statement = QLatin1String(index.statement);
            statement.replace(QStringLiteral(" INDEX "), QStringLiteral(" INDEX IF NOT EXISTS "));
            db.executeScript(statement);
        }
    }
}

void addUserTypeColumnIfMissing(SqliteDatabase &db)
{
    if (!db.columnNames(QStringLiteral("users")).contains(QStringLiteral("userType")))
        db.executeScript(QStringLiteral("ALTER TABLE users ADD COLUMN userType TEXT NOT NULL DEFAULT 'standard'"));
}

} // namespace

SqliteDatabase::Schema SQLiteStorage::commonSchema()
{
    SqliteDatabase::Schema schema;
    schema.version = 3;
    schema.onCreate = [](SqliteDatabase &db) { createLevel(db, commonLevel()); };
    // Versions 1 and 2 had no userType column; the check keeps a file that already has it
    // openable.
    schema.onUpgrade = [](SqliteDatabase &db, int oldVersion, int) {
        if (oldVersion < 3)
            addUserTypeColumnIfMissing(db);
        repairLevel(db, commonLevel());
    };
    return schema;
}

SqliteDatabase::Schema SQLiteStorage::userSchema()
{
    SqliteDatabase::Schema schema;
    schema.version = 5;
    schema.onCreate = [](SqliteDatabase &db) { createLevel(db, userLevel()); };
    schema.onUpgrade = [](SqliteDatabase &db, int, int) { repairLevel(db, userLevel()); };
    return schema;
}

SqliteDatabase::Schema SQLiteStorage::workspaceSchema()
{
    SqliteDatabase::Schema schema;
    schema.version = 8;
    schema.onCreate = [](SqliteDatabase &db) { createLevel(db, workspaceLevel()); };
    schema.onUpgrade = [](SqliteDatabase &db, int, int) { repairLevel(db, workspaceLevel()); };
    return schema;
}

void SQLiteStorage::addMissingWorkspaceColumns(SqliteDatabase &db)
{
    // A file of this version made before a column joined the level gets it here; the version
    // step runs only when the number changes.
    repairLevel(db, workspaceLevel());
}

QCoro::Task<> SQLiteStorage::_ensureCommonDbSchema()
{
    if (!m_commonDb)
        co_return;
    auto job = [db = m_commonDb]() { addUserTypeColumnIfMissing(*db); };
    co_await onWorker(std::move(job));
}

} // namespace zolvi
