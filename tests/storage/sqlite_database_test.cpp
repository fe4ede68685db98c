// The SQLite layer under the store: connection, typed values, statements, the schema step,
// write-ahead logging and the worker thread.

#include "storage/sqlite_test_support.h"

#include "storage/sqlite_worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// Gives a path in the db folder under testHome(). The folder is made first because SQLite creates
// a missing database file but not a missing directory; mkpath also succeeds when the folder is
// already there. A file left under the same name is not removed here, so tests that need a new
// database must pick a name no other test uses.
QString tempDbPath(const QString &name)
{
    QDir().mkpath(testHome() + QStringLiteral("/db"));
    return testHome() + QStringLiteral("/db/") + name;
}

// ---- SqliteDatabase ---------------------------------------------------------------------------

TEST(SqliteDatabaseTest, ValuesComeBackWithTheirTypes)
{
    auto db = SqliteDatabase::open(tempDbPath(QStringLiteral("values.db")));
    db->executeScript(QStringLiteral("CREATE TABLE t (v)")); // no affinity: values keep their type
    // The integer is -(2^53 + 1), which a double cannot hold: a round trip through floating point
    // would bring back -9007199254740992. The blob is given its length, 3, because its first byte
    // is NUL and a length taken from a C string would be 0.
    const QList<SqlValue> cases{
        SqlValue(),
        SqlValue(qint64(-9'007'199'254'740'993)),
        SqlValue(0),
        SqlValue(2.5),
        SqlValue(QStringLiteral("naïve ☕ text")),
        SqlValue(QString()),
        SqlValue(QByteArray("\x00\x01\xff", 3)),
    };
    for (const SqlValue &value : cases) {
        // Emptying the table first means the query below can return just the value inserted in
        // this round.
        db->execute(QStringLiteral("DELETE FROM t"));
        db->execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {value});
        const auto row = db->queryFirst(QStringLiteral("SELECT v FROM t"));
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->at(0) == value) << value.toJson().dump();
    }
    // The empty text is text, not NULL.
    db->execute(QStringLiteral("DELETE FROM t"));
    db->execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {QString()});
    // typeof() asks SQLite which storage class it kept, so this check does not depend on how
    // SqlValue compares an empty text with a null.
    EXPECT_EQ(db->queryFirst(QStringLiteral("SELECT typeof(v) AS type FROM t"))->text(QStringLiteral("type")),
              QStringLiteral("text"));
}

TEST(SqliteDatabaseTest, TypedReadsRefuseOtherTypes)
{
    auto db = SqliteDatabase::open(tempDbPath(QStringLiteral("typed.db")));
    // A row of literals needs no table and gives one column for each storage class the typed reads
    // must tell apart.
    const auto row = db->queryFirst(QStringLiteral("SELECT 7 AS i, 'x' AS s, NULL AS n, 1.5 AS r"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->integer(QStringLiteral("i")), 7);
    // An integer column may be read as a number, 7 becoming 7.0, but the reverse is refused below:
    // 1.5 read through integer() throws instead of being cut to 1.
    EXPECT_EQ(row->number(QStringLiteral("i")), 7.0);
    EXPECT_EQ(row->number(QStringLiteral("r")), 1.5);
    // NULL and an absent column both read as nullopt, while a value of another type throws. The
    // require variants below turn those two empty cases into a TypeError as well.
    EXPECT_EQ(row->text(QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(row->text(QStringLiteral("missing")), std::nullopt);
    EXPECT_THROW(row->text(QStringLiteral("i")), TypeError);
    EXPECT_THROW(row->integer(QStringLiteral("s")), TypeError);
    EXPECT_THROW(row->integer(QStringLiteral("r")), TypeError);
    EXPECT_THROW(row->requireText(QStringLiteral("n")), TypeError);
    EXPECT_THROW(row->requireInteger(QStringLiteral("missing")), TypeError);
    // The expected text follows the order of the SELECT (i, s, n, r), not alphabetical order, and
    // NULL keeps its key with a null value.
    EXPECT_EQ(row->toJson().dump(), R"({"i":7,"s":"x","n":null,"r":1.5})");
}

TEST(SqliteDatabaseTest, FailuresCarrySqlitesMessageAndCode)
{
    auto db = SqliteDatabase::open(tempDbPath(QStringLiteral("errors.db")));
    db->executeScript(QStringLiteral("CREATE TABLE t (id TEXT PRIMARY KEY)"));
    db->execute(QStringLiteral("INSERT INTO t (id) VALUES (?)"), {QStringLiteral("a")});
    try {
        db->execute(QStringLiteral("INSERT INTO t (id) VALUES (?)"), {QStringLiteral("a")});
        // Without this line an insert that wrongly succeeded would skip the catch block and the
        // test would pass.
        FAIL() << "duplicate key accepted";
    } catch (const SqliteException &e) {
        // SQLite's extended code holds the primary code in its low byte: 1555 is 19 + 6 * 256,
        // where 19 is SQLITE_CONSTRAINT. code() keeps the whole number and primaryCode() just the
        // 19.
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
        EXPECT_EQ(e.primaryCode(), SQLITE_CONSTRAINT);
        EXPECT_EQ(e.sqliteMessage(), QStringLiteral("UNIQUE constraint failed: t.id"));
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("SqliteException: UNIQUE constraint failed: t.id (code 1555)")))
            << e.what();
    }
    try {
        db->query(QStringLiteral("SELEC nothing"));
        FAIL() << "bad SQL accepted";
    } catch (const SqliteException &e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_ERROR);
        EXPECT_TRUE(e.sqliteMessage().contains(QStringLiteral("syntax error"))) << e.what();
    }
    // ReadWrite mode does not create a missing file, so opening a path that was never written has
    // to fail, and the check after it makes sure the failed attempt left no empty file behind.
    EXPECT_THROW(SqliteDatabase::open(tempDbPath(QStringLiteral("absent.db")), SqliteDatabase::OpenMode::ReadWrite),
                 SqliteException);
    EXPECT_FALSE(QFileInfo::exists(tempDbPath(QStringLiteral("absent.db"))));
}

TEST(SqliteDatabaseTest, SchemaStepRunsOnceForANewFileAndRollsBackWhenItFails)
{
    const QString path = tempDbPath(QStringLiteral("schema.db"));
    int creates = 0;
    SqliteDatabase::Schema schema;
    schema.version = 4;
    schema.onCreate = [&](SqliteDatabase &db) {
        ++creates;
        db.executeScript(QStringLiteral("CREATE TABLE a (x)"));
    };
    // The first open finds a new file at version 0, runs onCreate and stores 4. The second finds
    // 4, equal to the schema's version, so creates stays at 1.
    SqliteDatabase::openWithSchema(path, schema)->close();
    SqliteDatabase::openWithSchema(path, schema)->close();
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(SqliteDatabase::open(path)->userVersion(), 4);

    const QString broken = tempDbPath(QStringLiteral("broken.db"));
    SqliteDatabase::Schema failing;
    failing.version = 2;
    // The callback changes the file before it throws, which gives the rollback something to undo.
    // SQLite's CREATE TABLE is transactional, so it can be undone like a row change.
    failing.onCreate = [](SqliteDatabase &db) {
        db.executeScript(QStringLiteral("CREATE TABLE half (x)"));
        throw StateError(QStringLiteral("creation failed"));
    };
    EXPECT_THROW(SqliteDatabase::openWithSchema(broken, failing), StateError);
    auto db = SqliteDatabase::open(broken);
    // Version and table must go back together. The number 0 marks the file as still new, and a
    // leftover table would make the same CREATE TABLE fail on a later attempt.
    EXPECT_EQ(db->userVersion(), 0);
    EXPECT_FALSE(db->hasTable(QStringLiteral("half")));
}

TEST(SqliteDatabaseTest, NewerFileRunsNoStepAndTakesTheExpectedNumber)
{
    const QString path = tempDbPath(QStringLiteral("newer.db"));
    // Stamps the file with 9, above the 8 that the schema below expects, as if a newer build had
    // used it.
    SqliteDatabase::open(path)->setUserVersion(9);
    bool ran = false;
    SqliteDatabase::Schema schema;
    schema.version = 8;
    schema.onCreate = [&](SqliteDatabase &) { ran = true; };
    // Both callbacks set the same flag, so one check covers a wrong creation and a wrong upgrade
    // from 9 to 8.
    schema.onUpgrade = [&](SqliteDatabase &, int, int) { ran = true; };
    SqliteDatabase::openWithSchema(path, schema)->close();
    EXPECT_FALSE(ran);
    EXPECT_EQ(SqliteDatabase::open(path)->userVersion(), 8);
}

TEST(SqliteDatabaseTest, FilesUseWriteAheadLoggingWithNormalSync)
{
    auto db = SqliteDatabase::open(tempDbPath(QStringLiteral("wal.db")));
    EXPECT_EQ(db->queryFirst(QStringLiteral("PRAGMA journal_mode"))->at(0), SqlValue(QStringLiteral("wal")));
    // The journal mode is recorded in the database file, but synchronous belongs to a connection,
    // so it has to be read on the connection that open() set up.
    EXPECT_EQ(db->queryFirst(QStringLiteral("PRAGMA synchronous"))->at(0), SqlValue(1)); // NORMAL
}

TEST(SqliteDatabaseTest, ACompletedWriteSurvivesTheProcessBeingKilled)
{
    const QString path = tempDbPath(QStringLiteral("killed.db"));
    {
        // This scope lets go of the connection before fork(), because a SQLite connection must not
        // be carried into a child process. Parent and child each open their own afterwards.
        auto db = SqliteDatabase::open(path);
        db->executeScript(QStringLiteral("CREATE TABLE t (v TEXT)"));
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child writes and is killed at once: no close, no exit handlers, no checkpoint.
        auto db = SqliteDatabase::open(path);
        db->execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {QStringLiteral("kept")});
        // SIGKILL cannot be caught, so db's destructor does not run and the inserted row has to be
        // on file already. The _exit below keeps the child from running on into the parent's half
        // of the test should the signal fail.
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    // Waiting for the child's end makes sure its insert is finished and its file locks are gone
    // before the parent opens the database again.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    auto db = SqliteDatabase::open(path);
    const auto rows = db->query(QStringLiteral("SELECT v FROM t"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text(QStringLiteral("v")), QStringLiteral("kept"));
}

// ---- SqliteWorker -----------------------------------------------------------------------------

TEST(SqliteWorkerTest, JobsRunOnTheWorkerInOrderAndResumeOnTheAwaitingThread)
{
    SqliteWorker worker;
    auto order = std::make_shared<std::vector<int>>();
    auto threads = std::make_shared<std::vector<QThread *>>();
    // The coroutine captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine frame and outlive a suspension, whereas captures would live in the lambda
    // object.
    auto body = [](SqliteWorker *worker, std::shared_ptr<std::vector<int>> order,
                   std::shared_ptr<std::vector<QThread *>> threads) -> QCoro::Task<QList<QThread *>> {
        QList<QThread *> resumedOn;
        for (int i = 0; i < 20; ++i) {
            // The job runs on the worker thread and fills both vectors without a lock. The test
            // reads them after awaitStore has returned, when no job is left to write.
            auto job = [order, threads, i]() {
                order->push_back(i);
                threads->push_back(QThread::currentThread());
                return i * 2;
            };
            const int doubled = co_await worker->run(std::move(job));
            EXPECT_EQ(doubled, i * 2);
            // Recorded after the co_await, so this is the thread the coroutine was resumed on, not
            // the one the job ran on.
            resumedOn.append(QThread::currentThread());
        }
        co_return resumedOn;
    };
    const QList<QThread *> resumedOn = awaitStore(body(&worker, order, threads));
    ASSERT_EQ(order->size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ((*order)[std::size_t(i)], i);
    for (QThread *thread : *threads)
        EXPECT_NE(thread, QCoreApplication::instance()->thread());
    for (QThread *thread : resumedOn)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(SqliteWorkerTest, AJobsExceptionComesBackWithItsType)
{
    SqliteWorker worker;
    // The exception is thrown on the worker thread and has to cross to the awaiting one. The catch
    // below names SqliteException, so an error that arrived as a plain std::exception would not be
    // caught there.
    auto job = []() -> int { throw SqliteException(SQLITE_BUSY, QStringLiteral("database is locked")); };
    try {
        awaitStore(worker.run(std::move(job)));
        FAIL() << "no exception";
    } catch (const SqliteException &e) {
        EXPECT_EQ(e.code(), SQLITE_BUSY);
    }
    // A second job on the same worker shows that a throwing job does not end the thread or block
    // the queue.
    auto fine = []() { return QStringLiteral("after"); };
    EXPECT_EQ(awaitStore(worker.run(std::move(fine))), QStringLiteral("after"));
}

TEST(SqliteWorkerTest, TheUiThreadRunsWhileAJobWaits)
{
    SqliteWorker worker;
    auto released = std::make_shared<std::atomic<bool>>(false);
    // The job finishes only once the UI thread has run an event: were it run on the UI thread,
    // or were the UI thread blocked waiting for it, it would time out.
    auto job = [released]() {
        // The loop gives up after 5000 sleeps of at least 1 ms, some five seconds, so a blocked UI
        // thread produces a false result instead of a hang.
        for (int i = 0; i < 5000 && !released->load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return released->load();
    };
    // A zero timer fires once the event loop runs, which here happens inside awaitStore while the
    // job is already waiting.
    QTimer::singleShot(0, [released]() { released->store(true); });
    EXPECT_TRUE(awaitStore(worker.run(std::move(job))));
}

TEST(SqliteWorkerTest, DestroyingTheWorkerRunsPostedJobsAndStillResumesTheirAwaiters)
{
    auto worker = std::make_unique<SqliteWorker>();
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<int>(0);
    // The raw worker pointer is used just to call run(). After resuming, when the worker is
    // already gone, the coroutine touches finished alone, which it owns through its shared_ptr.
    auto awaitOne = [](SqliteWorker *worker, std::shared_ptr<std::atomic<int>> ran,
                       std::shared_ptr<int> finished) -> QCoro::Task<> {
        auto job = [ran]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++*ran;
        };
        co_await worker->run(std::move(job));
        ++*finished;
    };
    // QCoro tasks start at once, so three jobs are handed over here. Dropping the returned Task
    // does not cancel its coroutine.
    for (int i = 0; i < 3; ++i)
        awaitOne(worker.get(), ran, finished);
    // The destructor has to return only after the queue is empty, which is why ran can be checked
    // directly on the next line.
    worker.reset();
    EXPECT_EQ(ran->load(), 3);
    // The awaiters resume through this thread's event loop, so finished reaches 3 once events are
    // processed, not when reset() returns.
    EXPECT_TRUE(runUntil([&] { return *finished == 3; }));
}

// An application that quits: the running job ends, the queued ones are dropped with a failure
// their awaiters see, posted work still runs, and the thread has ended when stop() returns.
TEST(SqliteWorkerTest, StopFinishesTheRunningJobAndDropsTheQueuedOnes)
{
    SqliteWorker worker;
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto failures = std::make_shared<QStringList>();
    auto awaitOne = [](SqliteWorker *worker, std::shared_ptr<std::atomic<bool>> started,
                       std::shared_ptr<std::atomic<int>> ran, std::shared_ptr<QStringList> failures) -> QCoro::Task<> {
        auto job = [started, ran]() {
            started->store(true);
            // The pause keeps the first job busy while the test calls stop(), so the other three
            // are still queued at that moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++*ran;
        };
        try {
            co_await worker->run(std::move(job));
        } catch (const std::exception &e) {
            failures->append(QString::fromUtf8(e.what()));
        }
    };
    for (int i = 0; i < 4; ++i)
        awaitOne(&worker, started, ran, failures);
    auto released = std::make_shared<std::atomic<bool>>(false);
    worker.post([released]() { released->store(true); });
    // If stop() came before a job had begun, all four could be dropped. Waiting for the flag fixes
    // the split at one job run and three failures.
    while (!started->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.stop();
    EXPECT_TRUE(worker.isStopped());
    EXPECT_EQ(ran->load(), 1);
    EXPECT_TRUE(released->load());
    // Failures reach the coroutines through the event loop after stop() has returned. The job that
    // ran adds no entry, so 4 - 1 = 3 are expected.
    EXPECT_TRUE(runUntil([&] { return failures->size() == 3; }));
    EXPECT_EQ(*failures, QStringList(3, QStringLiteral("Database worker stopped")));
}

} // namespace
