#pragma once

// A thin RAII layer over the SQLite 3 C API: one connection, prepared statements with bind,
// step and column helpers, and the schema-version step that runs when a file is opened.
//
// Nothing here is thread-aware: a connection and its statements are used by one thread at a
// time. The store uses them only from its worker thread (sqlite_worker.h).

#include "utils/exceptions.h"
#include "utils/json_utils.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zolvi {

// A failure reported by SQLite. Text form: "SqliteException: <SQLite's message> (code <n>)",
// where n is the extended result code. The statement that was running is kept apart (sql()):
// the text may reach the user, SQL text is for the log only.
class SqliteException : public Error {
public:
    SqliteException(int code, QString sqliteMessage, QString sql = {});
    // The statement that failed; empty when none was running.
    const QString &sql() const { return m_sql; }
    // The extended result code (SQLITE_CONSTRAINT_PRIMARYKEY and so on).
    int code() const { return m_code; }
    // The primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...).
    int primaryCode() const { return m_code & 0xff; }
    const QString &sqliteMessage() const { return m_sqliteMessage; }

private:
    int m_code;
    QString m_sqliteMessage;
    QString m_sql;
};

// One value of a column or of a bound parameter: NULL, integer, real, text or blob.
class SqlValue {
public:
    using Storage = std::variant<std::monostate, qint64, double, QString, QByteArray>;

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(int v) : m_value(qint64(v)) {}
    SqlValue(long v) : m_value(qint64(v)) {}
    SqlValue(qint64 v) : m_value(v) {}
    SqlValue(double v) : m_value(v) {}
    SqlValue(bool v) : m_value(qint64(v ? 1 : 0)) {}
    SqlValue(QString v) : m_value(std::move(v)) {}
    SqlValue(const char *) = delete; // say QStringLiteral or QByteArray: text and blob differ
    SqlValue(QByteArray v) : m_value(std::move(v)) {}
    template<typename T>
    SqlValue(const std::optional<T> &v)
    {
        if (v)
            *this = SqlValue(*v);
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    bool isInteger() const { return std::holds_alternative<qint64>(m_value); }
    bool isReal() const { return std::holds_alternative<double>(m_value); }
    bool isText() const { return std::holds_alternative<QString>(m_value); }
    bool isBlob() const { return std::holds_alternative<QByteArray>(m_value); }
    const Storage &storage() const { return m_value; }

    // The value as JSON: null, integer, real, string; a blob becomes its Base64 text.
    OrderedJson toJson() const;

    bool operator==(const SqlValue &) const = default;

private:
    Storage m_value;
};

// One result row: its column names and values, in the statement's column order.
class SqlRow {
public:
    SqlRow() = default;
    SqlRow(std::shared_ptr<const QStringList> names, std::vector<SqlValue> values)
        : m_names(std::move(names))
        , m_values(std::move(values))
    {
    }

    int size() const { return int(m_values.size()); }
    const QStringList &names() const;
    const SqlValue &at(int index) const { return m_values.at(std::size_t(index)); }
    bool has(const QString &column) const { return find(column) != nullptr; }
    // The value of a column; NULL for a column the row does not have.
    const SqlValue &value(const QString &column) const;

    // Typed reads. NULL (or a missing column) gives none; a value of another type throws a
    // TypeError naming the column. number() accepts integers and reals.
    std::optional<QString> text(const QString &column) const;
    std::optional<qint64> integer(const QString &column) const;
    std::optional<double> number(const QString &column) const;
    // Like the above but NULL is a TypeError too.
    QString requireText(const QString &column) const;
    qint64 requireInteger(const QString &column) const;

    // {column: value} in column order.
    OrderedJson toJson() const;
    // column -> value: NULL as a null QVariant, integers as qlonglong, reals as double, text as
    // QString, blobs as QByteArray (the form records' fromRow readers take).
    QVariantMap toVariantMap() const;

private:
    const SqlValue *find(const QString &column) const;

    std::shared_ptr<const QStringList> m_names;
    std::vector<SqlValue> m_values;
};

class SqliteDatabase;

// A prepared statement. Parameters are numbered from 1, as in SQLite.
class SqliteStatement {
public:
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    ~SqliteStatement();

    SqliteStatement &bind(int index, const SqlValue &value);
    // Binds the values to parameters 1..n.
    SqliteStatement &bindAll(const QList<SqlValue> &values);

    // Runs to the next row: true when a row is available, false when the statement is done.
    bool step();
    // Steps until done; for statements without results.
    void run();
    // Makes the statement runnable again, keeping the bindings.
    void reset();

    int columnCount() const;
    QString columnName(int index) const;
    SqlValue column(int index) const;
    // The current row with all its columns.
    SqlRow row();

    const QString &sql() const { return m_sql; }

private:
    friend class SqliteDatabase;
    SqliteStatement(SqliteDatabase *db, sqlite3_stmt *stmt, QString sql);
    [[noreturn]] void fail(int rc) const;

    SqliteDatabase *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    QString m_sql;
    std::shared_ptr<const QStringList> m_names; // filled on the first row()
};

// One open connection to a database file. Closed by close() or the destructor.
class SqliteDatabase {
public:
    enum class OpenMode {
        ReadWriteCreate, // creates a missing file
        ReadWrite,       // a missing file is an error
    };

    // The schema-version step run when a file is opened with a schema.
    struct Schema {
        int version = 0;
        // Runs on a new file (stored version 0).
        std::function<void(SqliteDatabase &)> onCreate;
        // Runs when the stored version is below `version`; may be empty.
        std::function<void(SqliteDatabase &, int oldVersion, int newVersion)> onUpgrade;
    };

    // Opens the file in WAL journal mode with synchronous=NORMAL: a completed write is in the
    // write-ahead log before the call returns, so it survives the process being killed; a power
    // cut can lose the last commits but leaves the file consistent.
    static std::shared_ptr<SqliteDatabase> open(const QString &path, OpenMode mode = OpenMode::ReadWriteCreate);

    // Opens the file, then, when PRAGMA user_version differs from schema.version, runs in one
    // exclusive transaction: onCreate for version 0, onUpgrade for a lower version, nothing for a
    // higher one; then stores schema.version. A failure rolls back and closes the file.
    static std::shared_ptr<SqliteDatabase> openWithSchema(const QString &path, const Schema &schema);

    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    void close();
    bool isOpen() const { return m_db != nullptr; }
    // Takes and drops a write lock: throws the SqliteException SQLite gives when this
    // connection cannot write the file (a read-only file or folder, a full or damaged disk).
    void requireWritable();
    const QString &path() const { return m_path; }

    SqliteStatement prepare(const QString &sql);
    // Runs SQL text without parameters; it may hold several statements.
    void executeScript(const QString &sql);
    // Runs one statement with its parameters; returns the number of rows it changed.
    int execute(const QString &sql, const QList<SqlValue> &params = {});
    // Runs one query and collects every row.
    std::vector<SqlRow> query(const QString &sql, const QList<SqlValue> &params = {});
    // The first row of a query, or none.
    std::optional<SqlRow> queryFirst(const QString &sql, const QList<SqlValue> &params = {});

    int userVersion();
    void setUserVersion(int version);
    // The column names of a table (PRAGMA table_info), in declaration order.
    QStringList columnNames(const QString &table);
    bool hasTable(const QString &table);
    qint64 lastInsertRowId() const;
    int changes() const;

    sqlite3 *handle() const { return m_db; }

private:
    explicit SqliteDatabase(QString path);
    [[noreturn]] void fail(int rc, const QString &sql = {}) const;
    friend class SqliteStatement;

    sqlite3 *m_db = nullptr;
    QString m_path;
};

} // namespace zolvi
