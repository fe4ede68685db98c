/*
 * Wraps an SQLite connection, its prepared statements and their rows, and turns SQLite error codes
 * into SqliteException. A call such as query() prepares the SQL, binds values by position, steps
 * through the result and copies each row out, so rows outlive both statement and connection. A
 * statement owns its sqlite3_stmt but keeps only a plain pointer to the database, which must
 * therefore outlive it. When the stored schema version differs from the wanted one, opening brings
 * it in line inside one exclusive transaction before the caller gets the connection.
 */
#include "storage/sqlite_database.h"

#include "utils/private_files.h"

#include <sqlite3.h>

namespace zolvi {

namespace {

QString textOf(const char *utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

QString exceptionMessage(int code, const QString &sqliteMessage)
{
    // arg() works on the suffix alone, so a "%1" inside SQLite's text stays as it is. "no such
    // table: t" with code 1 becomes "no such table: t (code 1)".
    return sqliteMessage + QStringLiteral(" (code %1)").arg(code);
}

} // namespace

// The base class is initialised before the members, so the full message is built before
// sqliteMessage is moved from.
SqliteException::SqliteException(int code, QString sqliteMessage, QString sql)
    : Error(QStringLiteral("SqliteException: "), exceptionMessage(code, sqliteMessage))
    , m_code(code)
    , m_sqliteMessage(std::move(sqliteMessage))
    , m_sql(std::move(sql))
{
}

// ---- SqlValue ---------------------------------------------------------------------------------

OrderedJson SqlValue::toJson() const
{
    // JSON has no byte type, so a blob becomes Base64 text: the bytes 01 02 03 give "AQID". In the
    // output it can no longer be told from a text value.
    return std::visit(
        [](const auto &v) -> OrderedJson {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return nullptr;
            else if constexpr (std::is_same_v<T, qint64>)
                return OrderedJson(static_cast<std::int64_t>(v));
            else if constexpr (std::is_same_v<T, double>)
                return OrderedJson(v);
            else if constexpr (std::is_same_v<T, QString>)
                return OrderedJson(json::toStd(v));
            else
                return OrderedJson(v.toBase64().toStdString());
        },
        m_value);
}

// ---- SqlRow -----------------------------------------------------------------------------------

const QStringList &SqlRow::names() const
{
    static const QStringList none;
    return m_names ? *m_names : none;
}

// The match is case-sensitive, unlike column names in SQL, and the first of several equal names
// wins. The pointer refers into this row and must not be kept longer than the row.
const SqlValue *SqlRow::find(const QString &column) const
{
    if (!m_names)
        return nullptr;
    const qsizetype at = m_names->indexOf(column);
    return at < 0 ? nullptr : &m_values[std::size_t(at)];
}

// A missing column reads as NULL, just like a stored NULL. The static value gives the returned
// reference something lasting to refer to.
const SqlValue &SqlRow::value(const QString &column) const
{
    static const SqlValue null;
    const SqlValue *v = find(column);
    return v ? *v : null;
}

namespace {

[[noreturn]] void wrongType(const QString &column, const char *expected, const SqlValue &v)
{
    const char *actual = v.isNull() ? "NULL" : v.isInteger() ? "an integer" : v.isReal() ? "a real" : v.isText() ? "text" : "a blob";
    throw TypeError(QStringLiteral("Column '%1' holds %2 where %3 is expected")
                        .arg(column, QLatin1String(actual), QLatin1String(expected)));
}

} // namespace

// None covers both NULL and a column the query did not return; a value of another type throws
// instead of being converted.
std::optional<QString> SqlRow::text(const QString &column) const
{
    const SqlValue &v = value(column);
    if (v.isNull())
        return std::nullopt;
    if (!v.isText())
        wrongType(column, "text", v);
    return std::get<QString>(v.storage());
}

std::optional<qint64> SqlRow::integer(const QString &column) const
{
    const SqlValue &v = value(column);
    if (v.isNull())
        return std::nullopt;
    if (!v.isInteger())
        wrongType(column, "an integer", v);
    return std::get<qint64>(v.storage());
}

std::optional<double> SqlRow::number(const QString &column) const
{
    const SqlValue &v = value(column);
    if (v.isNull())
        return std::nullopt;
    // SQLite may hold a whole number as an integer where a real is meant, for example 2 in a
    // column without REAL affinity, so integers are widened. Beyond 2^53 the double may be
    // rounded.
    if (v.isInteger())
        return double(std::get<qint64>(v.storage()));
    if (!v.isReal())
        wrongType(column, "a number", v);
    return std::get<double>(v.storage());
}

// NULL is refused here too, so a misspelt column name fails with "holds NULL where text is
// expected" instead of passing as an absent value.
QString SqlRow::requireText(const QString &column) const
{
    const SqlValue &v = value(column);
    if (!v.isText())
        wrongType(column, "text", v);
    return std::get<QString>(v.storage());
}

qint64 SqlRow::requireInteger(const QString &column) const
{
    const SqlValue &v = value(column);
    if (!v.isInteger())
        wrongType(column, "an integer", v);
    return std::get<qint64>(v.storage());
}

OrderedJson SqlRow::toJson() const
{
    OrderedJson out = OrderedJson::object();
    // Assignment by name means that the last of several equal column names wins, whereas find()
    // returns the first: for "SELECT 1 AS a, 2 AS a" this yields 2 and value("a") yields 1.
    const QStringList &columns = names();
    for (int i = 0; i < size(); ++i)
        out[json::toStd(columns.at(i))] = m_values[std::size_t(i)].toJson();
    return out;
}

QVariantMap SqlRow::toVariantMap() const
{
    QVariantMap out;
    const QStringList &columns = names();
    for (int i = 0; i < size(); ++i) {
        const SqlValue &value = m_values[std::size_t(i)];
        // Stays invalid for NULL, but is still inserted, so the map has a key for the column.
        // QVariantMap sorts by key, so the column order is not kept.
        QVariant variant;
        std::visit(
            [&](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, qint64>)
                    variant = QVariant(qlonglong(v));
                else if constexpr (!std::is_same_v<T, std::monostate>)
                    variant = QVariant(v);
            },
            value.storage());
        out.insert(columns.at(i), variant);
    }
    return out;
}

// ---- SqliteStatement --------------------------------------------------------------------------

SqliteStatement::SqliteStatement(SqliteDatabase *db, sqlite3_stmt *stmt, QString sql)
    : m_db(db)
    , m_stmt(stmt)
    , m_sql(std::move(sql))
{
}

// Clearing the source's handle leaves a single owner, so the statement is finalised once. A
// moved-from statement may only be destroyed or assigned to, since its other calls need the handle
// and the database pointer.
SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_sql(std::move(other.m_sql))
    , m_names(std::move(other.m_names))
{
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    if (this != &other) {
        // The statement held so far is released first, or it would leak. The self-assignment check
        // above matters because this would otherwise finalise the very handle being kept.
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_sql = std::move(other.m_sql);
        m_names = std::move(other.m_names);
    }
    return *this;
}

SqliteStatement::~SqliteStatement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

void SqliteStatement::fail(int rc) const
{
    m_db->fail(rc, m_sql);
}

SqliteStatement &SqliteStatement::bind(int index, const SqlValue &value)
{
    int rc = SQLITE_OK;
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                rc = sqlite3_bind_null(m_stmt, index);
            } else if constexpr (std::is_same_v<T, qint64>) {
                rc = sqlite3_bind_int64(m_stmt, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
                rc = sqlite3_bind_double(m_stmt, index, v);
            } else if constexpr (std::is_same_v<T, QString>) {
                // The buffer dies at the end of this branch, long before step() reads the value,
                // so SQLITE_TRANSIENT makes SQLite take its own copy. An empty or null QString
                // still has a non-null constData() and is bound as empty text, not as NULL.
                const QByteArray utf8 = v.toUtf8();
                rc = sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
            } else {
                rc = sqlite3_bind_blob64(m_stmt, index, v.constData(), sqlite3_uint64(v.size()), SQLITE_TRANSIENT);
            }
        },
        value.storage());
    if (rc != SQLITE_OK)
        fail(rc);
    return *this;
}

// SQLite numbers parameters from 1 while the list starts at 0: {5, "x"} sets ?1 to 5 and ?2 to
// "x". Too many values fail with a range error; parameters left without a value keep their earlier
// binding, or NULL on a fresh statement.
SqliteStatement &SqliteStatement::bindAll(const QList<SqlValue> &values)
{
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values.at(i));
    return *this;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Does not return: the database's fail() always throws, so busy, constraint and other errors
    // never look like the end of the rows.
    fail(rc);
}

// Rows are discarded but still stepped through, so a statement that returns some also runs to its
// end.
void SqliteStatement::run()
{
    while (step()) {
    }
}

void SqliteStatement::reset()
{
    // The result is ignored because it only repeats the error of the last step, which has been
    // thrown already. Bindings survive a reset, and a statement that has been stepped must be
    // reset before new values are bound.
    sqlite3_reset(m_stmt);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString SqliteStatement::columnName(int index) const
{
    return textOf(sqlite3_column_name(m_stmt, index));
}

SqlValue SqliteStatement::column(int index) const
{
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_INTEGER:
        return SqlValue(qint64(sqlite3_column_int64(m_stmt, index)));
    case SQLITE_FLOAT:
        return SqlValue(sqlite3_column_double(m_stmt, index));
    case SQLITE_TEXT: {
        // The text is fetched before its length, because this call may convert the value to UTF-8
        // and change the byte count. Passing the length keeps text with an embedded NUL whole. The
        // pointer is valid only until the next step, so the value is copied.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, index));
        const int bytes = sqlite3_column_bytes(m_stmt, index);
        return SqlValue(QString::fromUtf8(text, bytes));
    }
    case SQLITE_BLOB: {
        // SQLite returns a null pointer for an empty blob; with a length of 0 that gives an empty
        // QByteArray.
        const void *blob = sqlite3_column_blob(m_stmt, index);
        const int bytes = sqlite3_column_bytes(m_stmt, index);
        return SqlValue(QByteArray(static_cast<const char *>(blob), bytes));
    }
    default:
        return SqlValue();
    }
}

SqlRow SqliteStatement::row()
{
    const int count = columnCount();
    // The names are read once and shared by all rows of this statement, so a large result does not
    // repeat them per row.
    if (!m_names) {
        QStringList names;
        names.reserve(count);
        for (int i = 0; i < count; ++i)
            names.append(columnName(i));
        m_names = std::make_shared<const QStringList>(std::move(names));
    }
    std::vector<SqlValue> values;
    values.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        values.push_back(column(i));
    return SqlRow(m_names, std::move(values));
}

// ---- SqliteDatabase ---------------------------------------------------------------------------

SqliteDatabase::SqliteDatabase(QString path)
    : m_path(std::move(path))
{
}

SqliteDatabase::~SqliteDatabase()
{
    close();
}

void SqliteDatabase::close()
{
    // Makes a second close harmless, so the destructor can run after an explicit close().
    if (!m_db)
        return;
    // Every statement is finalised by its owner before this point; v2 still closes cleanly
    // should one be left, once it is finalised.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void SqliteDatabase::fail(int rc, const QString &sql) const
{
    // The connection knows the extended code and the detailed text of its latest failed call, so
    // this must run before another call on it replaces them. Without a connection, or when it
    // reports no error, rc is used.
    const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
    const QString message = m_db ? textOf(sqlite3_errmsg(m_db)) : textOf(sqlite3_errstr(rc));
    throw SqliteException(code ? code : rc, message, sql);
}

std::shared_ptr<SqliteDatabase> SqliteDatabase::open(const QString &path, OpenMode mode)
{
    std::shared_ptr<SqliteDatabase> db(new SqliteDatabase(path));
    int flags = SQLITE_OPEN_READWRITE;
    if (mode == OpenMode::ReadWriteCreate) {
        flags |= SQLITE_OPEN_CREATE;
        // SQLite would create the file with the umask's mode (0644); its -wal and -shm files
        // take the database file's mode, so an owner-only file keeps all three private. A
        // failure here is SQLite's to report when it opens. Names SQLite reads specially (an
        // in-memory or URI database) are not files.
        if (!path.isEmpty() && !path.startsWith(QLatin1Char(':')) && !path.startsWith(QLatin1String("file:")))
            createPrivateFile(path);
    }
    const QByteArray utf8 = path.toUtf8();
    const int rc = sqlite3_open_v2(utf8.constData(), &db->m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. It holds the reason, so code
        // and message are read before close() releases it.
        const int code = db->m_db ? sqlite3_extended_errcode(db->m_db) : rc;
        QString message = db->m_db ? textOf(sqlite3_errmsg(db->m_db)) : textOf(sqlite3_errstr(rc));
        db->close();
        throw SqliteException(code, message + QStringLiteral(": ") + path);
    }
    sqlite3_extended_result_codes(db->m_db, 1);
    // Another connection to the same file (a user database read while deleting a user) waits
    // instead of failing at once.
    sqlite3_busy_timeout(db->m_db, 5000);
    // WAL: a commit is complete once it is in the log, which a killed process cannot undo.
    // NORMAL syncs the log only at checkpoints, so typing never waits on fsync per message.
    db->query(QStringLiteral("PRAGMA journal_mode=WAL"));
    db->executeScript(QStringLiteral("PRAGMA synchronous=NORMAL"));
    return db;
}

std::shared_ptr<SqliteDatabase> SqliteDatabase::openWithSchema(const QString &path, const Schema &schema)
{
    auto db = open(path);
    // A database whose version was never set reports 0, which is taken as new. With schema version
    // 3, a stored 0 runs onCreate and a stored 1 runs onUpgrade(db, 1, 3).
    const int stored = db->userVersion();
    if (stored == schema.version)
        return db;
    try {
        // The callbacks run inside this transaction and must not begin or end one themselves, as
        // SQLite does not nest BEGIN.
        db->executeScript(QStringLiteral("BEGIN EXCLUSIVE"));
        try {
            if (stored == 0) {
                if (schema.onCreate)
                    schema.onCreate(*db);
            } else if (stored < schema.version) {
                if (schema.onUpgrade)
                    schema.onUpgrade(*db, stored, schema.version);
            }
            // The version is part of the same transaction, so it is committed together with the
            // schema changes or not at all.
            db->setUserVersion(schema.version);
            db->executeScript(QStringLiteral("COMMIT"));
        } catch (...) {
            // Called directly, with its result ignored: executeScript would throw if the rollback
            // failed and hide the error that led here.
            sqlite3_exec(db->m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (...) {
        db->close();
        throw;
    }
    return db;
}

SqliteStatement SqliteDatabase::prepare(const QString &sql)
{
    if (!m_db)
        throw SqliteException(SQLITE_MISUSE, QStringLiteral("database is closed"), sql);
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    // Only the first statement of the text is compiled, and what follows it is ignored; several
    // statements belong in executeScript().
    const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, sql);
    if (!stmt) // only whitespace or a comment
        throw SqliteException(SQLITE_MISUSE, QStringLiteral("no statement"), sql);
    return SqliteStatement(this, stmt, sql);
}

void SqliteDatabase::executeScript(const QString &sql)
{
    if (!m_db)
        throw SqliteException(SQLITE_MISUSE, QStringLiteral("database is closed"), sql);
    const QByteArray utf8 = sql.toUtf8();
    char *error = nullptr;
    // Runs the statements in order and drops any rows. When one fails, those before it keep their
    // effect unless the script or the caller opened a transaction.
    const int rc = sqlite3_exec(m_db, utf8.constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // The message is allocated by SQLite, so it is copied before it is freed.
        const QString message = textOf(error);
        sqlite3_free(error);
        throw SqliteException(sqlite3_extended_errcode(m_db), message, sql);
    }
}

int SqliteDatabase::execute(const QString &sql, const QList<SqlValue> &params)
{
    SqliteStatement statement = prepare(sql);
    statement.bindAll(params);
    statement.run();
    return changes();
}

std::vector<SqlRow> SqliteDatabase::query(const QString &sql, const QList<SqlValue> &params)
{
    SqliteStatement statement = prepare(sql);
    statement.bindAll(params);
    std::vector<SqlRow> rows;
    while (statement.step())
        rows.push_back(statement.row());
    return rows;
}

std::optional<SqlRow> SqliteDatabase::queryFirst(const QString &sql, const QList<SqlValue> &params)
{
    SqliteStatement statement = prepare(sql);
    statement.bindAll(params);
    if (!statement.step())
        return std::nullopt;
    // The values are copied into the row before the statement is finalised on return; further rows
    // are never fetched.
    return statement.row();
}

void SqliteDatabase::requireWritable()
{
    // A connection to a write-protected file opens read-only without a word; the first write
    // would fail much later. IMMEDIATE takes the write lock at once (in WAL mode it also needs
    // the -wal and -shm files, which a read-only folder refuses).
    if (m_db && sqlite3_db_readonly(m_db, "main") == 1)
        throw SqliteException(SQLITE_READONLY, QStringLiteral("attempt to write a readonly database"));
    // Fails inside an open transaction, so call this only when none is active. The rollback
    // releases the lock without having changed anything.
    executeScript(QStringLiteral("BEGIN IMMEDIATE"));
    executeScript(QStringLiteral("ROLLBACK"));
}

int SqliteDatabase::userVersion()
{
    SqliteStatement statement = prepare(QStringLiteral("PRAGMA user_version"));
    if (!statement.step())
        return 0;
    return int(sqlite3_column_int64(statement.m_stmt, 0));
}

void SqliteDatabase::setUserVersion(int version)
{
    // PRAGMA takes no bound parameters; the value is our own integer.
    executeScript(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

QStringList SqliteDatabase::columnNames(const QString &table)
{
    // table_info as a table-valued function accepts the name as a bound parameter.
    QStringList names;
    // A table that does not exist yields no rows, hence an empty list and no error.
    for (const SqlRow &row : query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
        names.append(row.requireText(QStringLiteral("name")));
    return names;
}

// Views do not count, and the name is compared case-sensitively, although SQL itself ignores the
// case of table names.
bool SqliteDatabase::hasTable(const QString &table)
{
    return queryFirst(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table})
        .has_value();
}

qint64 SqliteDatabase::lastInsertRowId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

// Counts the rows of the latest INSERT, UPDATE or DELETE on this connection. Other statements
// leave the number as it was, so execute() returns a meaningful count only for those three.
int SqliteDatabase::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

} // namespace zolvi
