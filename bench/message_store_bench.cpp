/*
 * Times the encrypted message store and watches what it costs the thread that runs the event loop.
 * The first benchmark writes the same generated messages through the store and through a plain
 * SQLite table, reads both back, and reports each step's mean time and the ratios between the two.
 * The second fills one store, loads its conversation repeatedly, and uses a fast timer to find the
 * longest stretch without a tick, next to the same measure over an idle wait. Both check the
 * number of messages read, so a short read is reported as an error.
 */
#include "bench_store.h"
#include "bench_support.h"

#include "storage/data_directory_service.h"
#include "storage/encryption_service.h"
#include "storage/secure_key_value_storage.h"
#include "storage/shared_preferences_storage.h"
#include "storage/sqlite_storage.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <vector>
#include <stdexcept>

using namespace zolvi;

namespace {

constexpr int kMessages = 10'000;
// Each generated message carries this id, so a read by conversation must return the full set.
const QString kConversation = QStringLiteral("bench-conversation");

// A chat of alternating prompts and answers of a few hundred characters each.
Message benchMessage(int i)
{
    // Even numbers are prompts and odd ones answers. The filler letter cycles through the
    // alphabet: message 27 is an answer that ends in 420 times 'b', since 27 % 26 is 1.
    const bool answer = i % 2 == 1;
    QString content = answer ? QStringLiteral("Here is what I found about item %1. ").arg(i)
                             : QStringLiteral("Tell me about item %1, please. ").arg(i);
    content += QString(answer ? 420 : 120, QLatin1Char('a' + i % 26));
    // Timestamps are one millisecond apart, so sorting by time gives back the order in which the
    // messages were made.
    Message message(QStringLiteral("msg_%1").arg(i), answer ? QStringLiteral("assistant") : QStringLiteral("user"),
                    content, kConversation, QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + i));
    // The numbers add up as a real usage report would: message 1 has 101 prompt tokens, 200
    // completion tokens and 301 in total.
    if (answer) {
        message.modelName = QStringLiteral("some-model");
        message.provider = QStringLiteral("some-provider");
        message.promptTokens = 100 + i;
        message.completionTokens = 200;
        message.totalTokens = 300 + i;
        message.actualTotalCost = 0.0004;
        message.contentFormat = QStringLiteral("markdown");
    }
    return message;
}

using bench::BenchStore;

// The chat screen's way: every message awaited before the next one is sent.
QCoro::Task<> addAll(SQLiteStorage *store, const QList<Message> *messages)
{
    // The coroutine keeps only the two pointers, so the store and the list must outlive it. The
    // callers ensure this by running the task to its end while both are still in scope.
    for (const Message &message : *messages)
        co_await store->addMessage(message);
}

// ---- The same work through the raw C API, without encryption ----------------------------------

void check(sqlite3 *db, int rc, int expected = SQLITE_OK)
{
    // The text comes from the connection's latest error, so the check belongs right after the call
    // it tests. `expected` exists because a finished write step reports SQLITE_DONE, not
    // SQLITE_OK.
    if (rc != expected)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3 *db, const char *sql)
{
    check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// A missing value becomes NULL, while an empty string stays an empty text. Parameter indexes start
// at 1, unlike the column indexes of the read helpers.
void bindText(sqlite3_stmt *statement, int index, const std::optional<QString> &text)
{
    if (!text) {
        sqlite3_bind_null(statement, index);
        return;
    }
    const QByteArray utf8 = text->toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. This is needed because `utf8`
    // is gone when the function returns, before the statement is stepped. The length is in bytes,
    // not characters.
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void bindInteger(sqlite3_stmt *statement, int index, const std::optional<qint64> &value)
{
    if (value)
        sqlite3_bind_int64(statement, index, *value);
    else
        sqlite3_bind_null(statement, index);
}

std::optional<QString> columnText(sqlite3_stmt *statement, int index)
{
    // The type is asked first, because SQLite leaves it undefined once a read has converted the
    // value.
    if (sqlite3_column_type(statement, index) == SQLITE_NULL)
        return std::nullopt;
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
    // The byte count is fetched after the text, so it matches the UTF-8 form. The copy into a
    // QString matters too: SQLite's pointer does not last beyond the next step.
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, index));
}

std::optional<qint64> columnInteger(sqlite3_stmt *statement, int index)
{
    // SQLite reads NULL as 0, so without this test a missing count would look like a real zero.
    if (sqlite3_column_type(statement, index) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(statement, index);
}

// Owns one connection to a database file. The file must not have a `messages` table yet, since the
// plain CREATE TABLE fails and throws if it does.
class RawMessageTable {
public:
    explicit RawMessageTable(const QString &path)
    {
        check(m_db, sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
        // As the store opens its files.
        exec(m_db, "PRAGMA journal_mode=WAL");
        // With the write-ahead log, this level syncs at checkpoints and not at each commit, which
        // weighs heavily when each message is its own transaction. The setting belongs to the
        // connection, not to the file.
        exec(m_db, "PRAGMA synchronous=NORMAL");
        exec(m_db, "CREATE TABLE messages (id TEXT PRIMARY KEY, role TEXT, content TEXT, timestamp INTEGER, "
                   "conversationId TEXT, modelName TEXT, provider TEXT, promptTokens INTEGER, completionTokens INTEGER, "
                   "totalTokens INTEGER, actualTotalCost REAL, contentFormat TEXT, reasoningContent TEXT, "
                   "updatedAt INTEGER NOT NULL DEFAULT 0, deletedAt INTEGER, syncVersion INTEGER NOT NULL DEFAULT 0, "
                   "isDirty INTEGER NOT NULL DEFAULT 1)");
    }
    // SQLite refuses to close a connection that still has prepared statements; both methods below
    // finalize theirs before they return.
    ~RawMessageTable() { sqlite3_close(m_db); }

    // One statement per message, each its own transaction, as the store writes them.
    void insertAll(const QList<Message> &messages)
    {
        sqlite3_stmt *insert = nullptr;
        // Prepared once and reused, so parsing the SQL is paid for once and not per message. A row
        // with an id already present is replaced.
        check(m_db, sqlite3_prepare_v2(m_db,
                                       "INSERT OR REPLACE INTO messages (id, role, content, timestamp, conversationId, "
                                       "modelName, provider, promptTokens, completionTokens, totalTokens, actualTotalCost, "
                                       "contentFormat, reasoningContent, updatedAt, deletedAt, syncVersion, isDirty) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 0, 1)",
                                       -1, &insert, nullptr));
        for (const Message &m : messages) {
            bindText(insert, 1, m.id);
            bindText(insert, 2, m.role);
            bindText(insert, 3, m.content);
            sqlite3_bind_int64(insert, 4, m.timestamp.toMSecsSinceEpoch());
            bindText(insert, 5, m.conversationId);
            bindText(insert, 6, m.modelName);
            bindText(insert, 7, m.provider);
            bindInteger(insert, 8, m.promptTokens);
            bindInteger(insert, 9, m.completionTokens);
            bindInteger(insert, 10, m.totalTokens);
            if (m.actualTotalCost)
                sqlite3_bind_double(insert, 11, *m.actualTotalCost);
            else
                sqlite3_bind_null(insert, 11);
            bindText(insert, 12, m.contentFormat);
            // Empty reasoning is stored as NULL, the same as none at all.
            bindText(insert, 13, m.reasoningContent && !m.reasoningContent->isEmpty() ? m.reasoningContent : std::nullopt);
            sqlite3_bind_int64(insert, 14, QDateTime::currentMSecsSinceEpoch());
            check(m_db, sqlite3_step(insert), SQLITE_DONE);
            // A statement must be reset before it can be bound again. Reset keeps the old
            // bindings, so each pass binds all 14 parameters, the NULL ones included, to keep one
            // message's values out of the next row.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }

    QList<Message> readConversation(const QString &conversationId)
    {
        sqlite3_stmt *select = nullptr;
        check(m_db, sqlite3_prepare_v2(m_db,
                                       "SELECT id, role, content, timestamp, conversationId, modelName, provider, "
                                       "promptTokens, completionTokens, totalTokens, actualTotalCost, contentFormat, "
                                       "reasoningContent FROM messages WHERE conversationId = ? AND deletedAt IS NULL "
                                       "ORDER BY timestamp ASC",
                                       -1, &select, nullptr));
        bindText(select, 1, conversationId);
        QList<Message> messages;
        // Anything but a row ends the loop, an error included; the caller's count check then
        // notices a short list.
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto timestamp = columnInteger(select, 3);
            // The id has no fallback, so each row must have one, as the generated messages do.
            Message m(*columnText(select, 0), columnText(select, 1).value_or(QStringLiteral("user")),
                      columnText(select, 2).value_or(QString()), columnText(select, 4).value_or(QString()),
                      timestamp ? QDateTime::fromMSecsSinceEpoch(*timestamp) : QDateTime::currentDateTime());
            m.modelName = columnText(select, 5);
            m.provider = columnText(select, 6);
            m.promptTokens = columnInteger(select, 7);
            m.completionTokens = columnInteger(select, 8);
            m.totalTokens = columnInteger(select, 9);
            if (sqlite3_column_type(select, 10) != SQLITE_NULL)
                m.actualTotalCost = sqlite3_column_double(select, 10);
            m.contentFormat = columnText(select, 11);
            m.reasoningContent = columnText(select, 12);
            messages.append(std::move(m));
        }
        sqlite3_finalize(select);
        return messages;
    }

private:
    sqlite3 *m_db = nullptr;
};

// ---- Benchmarks -------------------------------------------------------------------------------

// 10,000 encrypted messages added to one conversation one by one, then the conversation read
// back decrypted; beside it, in the same iteration, the same inserts and select through the raw
// C API without encryption. The iteration time is the store's; "ratio" is store / raw.
void MessageStoreInsertAndRead10000(benchmark::State &state)
{
    QList<Message> messages;
    for (int i = 0; i < kMessages; ++i)
        messages.append(benchMessage(i));
    double storeInsertMs = 0, storeReadMs = 0, rawInsertMs = 0, rawReadMs = 0;
    for (auto _ : state) {
        // Built before the timer starts, so setting up the store is not part of the insert time.
        BenchStore bench;
        QElapsedTimer timer;
        timer.start();
        bench::run(addAll(&bench.store(), &messages));
        const double insertMs = timer.nsecsElapsed() / 1e6;
        timer.restart();
        const QList<Message> read = bench::run(bench.store().getMessagesForConversation(kConversation));
        const double readMs = timer.nsecsElapsed() / 1e6;
        // The size is compared first, so `last()` is not reached on an empty list.
        if (read.size() != kMessages || read.last().content != messages.last().content)
            state.SkipWithError("the store did not read back what it wrote");

        RawMessageTable raw(bench.path(QStringLiteral("raw.db")));
        // Restarted after the table is opened, which keeps opening and creating it out of the raw
        // insert time.
        timer.restart();
        raw.insertAll(messages);
        const double rawInsert = timer.nsecsElapsed() / 1e6;
        timer.restart();
        const QList<Message> rawRead = raw.readConversation(kConversation);
        const double rawRead_ = timer.nsecsElapsed() / 1e6;
        if (rawRead.size() != kMessages)
            state.SkipWithError("the raw table did not read back what it wrote");

        // Given in seconds: 900 ms of inserts and 100 ms of reading count as 1.0. The raw times go
        // only into the counters.
        state.SetIterationTime((insertMs + readMs) / 1e3);
        storeInsertMs += insertMs;
        storeReadMs += readMs;
        rawInsertMs += rawInsert;
        rawReadMs += rawRead_;
    }
    const double n = double(state.iterations());
    state.counters["store_insert_ms"] = storeInsertMs / n;
    state.counters["store_read_ms"] = storeReadMs / n;
    state.counters["raw_insert_ms"] = rawInsertMs / n;
    state.counters["raw_read_ms"] = rawReadMs / n;
    // The ratios divide totals over all iterations, so the iteration count cancels out: 3,000 ms
    // against 1,500 ms gives 2.
    state.counters["insert_ratio"] = storeInsertMs / rawInsertMs;
    state.counters["read_ratio"] = storeReadMs / rawReadMs;
    state.counters["ratio"] = (storeInsertMs + storeReadMs) / (rawInsertMs + rawReadMs);
}
BENCHMARK(MessageStoreInsertAndRead10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The largest gap between the ticks of a 1 ms timer on the UI thread while `task` runs, counting
// from its start and to its end.
template<typename T>
struct Watched {
    T value;
    double longestGapMs;
    double longestBusyMs; // the UI thread's own CPU time within the longest-busy gap
    double elapsedMs;
};

// Counts only the calling thread, so work done on other threads does not show up. Differences mean
// something only between calls on the same thread.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Ticks arrive only while the event loop runs, so a late one shows how long the loop was held up.
// With ticks at 1, 2 and 42 ms and the end at 43 ms, the gaps are 1, 1, 40 and 1, and the result
// is 40. The longest gap and the busiest one are tracked separately and may be different gaps.
template<typename T>
Watched<T> watchUiThread(QCoro::Task<T> task)
{
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestNs = 0;
    qint64 lastCpu = threadCpuNs();
    qint64 longestCpuNs = 0;
    // Declared after the variables its handler captures by reference, so it is destroyed before
    // them.
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        longestNs = std::max(longestNs, now - lastTick);
        longestCpuNs = std::max(longestCpuNs, cpu - lastCpu);
        lastTick = now;
        lastCpu = cpu;
    });
    clock.start();
    ticker.start();
    T value = bench::run(std::move(task));
    const qint64 end = clock.nsecsElapsed();
    // Counts the stretch after the last tick as well; if no tick came at all, the entire run is
    // one gap.
    longestNs = std::max(longestNs, end - lastTick);
    longestCpuNs = std::max(longestCpuNs, threadCpuNs() - lastCpu);
    return {std::move(value), longestNs / 1e6, longestCpuNs / 1e6, end / 1e6};
}

// Returns a value only because `Watched` has to hold one, which a void task could not supply.
QCoro::Task<bool> idleFor(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
    co_return true;
}

// The longest the UI thread went without running its event loop while a 10,000-message
// conversation loaded. "idle_stall_ms" is the same measure over an idle wait of the same length
// right after each load: what the machine's scheduling alone costs. "longest_ui_busy_ms" is the
// UI thread's own CPU time within any one gap: the work that stalled it, scheduling left out.
void MessageStoreLoad10000UiStall(benchmark::State &state)
{
    BenchStore bench;
    QList<Message> messages;
    for (int i = 0; i < kMessages; ++i)
        messages.append(benchMessage(i));
    bench::run(addAll(&bench.store(), &messages));

    std::vector<double> stalls;
    std::vector<double> idleStalls;
    double longestBusyMs = 0;
    double loadMs = 0;
    for (auto _ : state) {
        auto load = watchUiThread(bench.store().getMessagesForConversation(kConversation));
        if (load.value.size() != kMessages)
            state.SkipWithError("the conversation did not load whole");
        stalls.push_back(load.longestGapMs);
        longestBusyMs = std::max(longestBusyMs, load.longestBusyMs);
        loadMs += load.elapsedMs;
        // Keeps the idle wait and the freeing of the messages out of the reported load time.
        state.PauseTiming();
        load.value.clear();
        // Whole milliseconds only: a load of 153.8 ms is matched by a wait of 153 ms.
        const auto idle = watchUiThread(idleFor(std::chrono::milliseconds(qint64(load.elapsedMs))));
        idleStalls.push_back(idle.longestGapMs);
        state.ResumeTiming();
    }
    // Sorting puts the largest gap last. For ten loads the median is taken at index 5, the upper
    // of the two middle values.
    std::sort(stalls.begin(), stalls.end());
    std::sort(idleStalls.begin(), idleStalls.end());
    state.counters["longest_stall_ms"] = stalls.back();
    state.counters["median_stall_ms"] = stalls[stalls.size() / 2];
    state.counters["idle_stall_ms"] = idleStalls.back();
    state.counters["longest_ui_busy_ms"] = longestBusyMs;
    state.counters["load_ms"] = loadMs / double(state.iterations());
}
// Wall time is used because the thread's CPU time would leave out any waiting during the load.
BENCHMARK(MessageStoreLoad10000UiStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
