// The sync service over a real store and the product cloud's fake (in a thread of its own, so
// that only the service's work lands on this thread): a first pass over 10,000 dirty messages,
// then a pull of 10,000 rows in 20 pages. Beside each, the store's own work on the same rows:
// for the first pass, reading the dirty rows and confirming them (the pass asks for the cloud's
// meta before it pushes, so it pulls nothing back); for the pull, applying the rows one by one. The longest stall of this thread's event loop is reported for each, the store's
// own work included (goal: < 16 ms), beside the most CPU time this thread spent between two ticks
// of the meter: on a loaded machine a stall also holds the time the thread waited for a CPU.

#include "bench_support.h"

#include "support/fake_product_cloud.h"
#include "support/loopback_http_server.h"

#include "services/cloud/account_auth_service.h"
#include "services/cloud/cloud_sync_service.h"
#include "services/cloud/hmac_auth_helper.h"
#include "storage/data_directory_service.h"
#include "storage/encryption_service.h"
#include "storage/secure_key_value_storage.h"
#include "storage/shared_preferences_storage.h"
#include "storage/sqlite_storage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

using namespace zolvi;

namespace {

constexpr int kRows = 10'000;

// The calling thread's CPU time.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The longest gap between ticks of a 1 ms timer on this thread while it runs, and the most CPU
// time the thread spent between two ticks (the work alone, without waits for a CPU).
class StallMeter {
public:
    StallMeter()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            m_longest = std::max(m_longest, now - m_last);
            m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
            m_last = now;
            m_lastCpu = cpu;
        });
        m_last = m_clock.nsecsElapsed();
        m_lastCpu = threadCpuNs();
        m_timer.start(1);
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    double longestCpuMs() const { return double(m_longestCpu) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longest = 0;
    qint64 m_longestCpu = 0;
};

// The fake cloud on a loopback server in a thread of its own.
class CloudThread {
public:
    CloudThread()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_server = new test::LoopbackHttpServer;
                m_server->listen();
                m_cloud = new test::FakeProductCloud(*m_server);
                m_cloud->addAccount(QStringLiteral("acct-bench"), QStringLiteral("pw-bench"));
            },
            Qt::BlockingQueuedConnection);
    }
    ~CloudThread()
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                delete m_cloud;
                delete m_server;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    // Runs `work` on the cloud's thread and waits for it.
    void onCloud(const std::function<void(test::FakeProductCloud &)> &work)
    {
        QMetaObject::invokeMethod(&m_context, [this, &work] { work(*m_cloud); }, Qt::BlockingQueuedConnection);
    }
    // The cloud thread's CPU time so far: its share of a pass is the fake's, not the service's.
    qint64 cpuNs()
    {
        qint64 ns = 0;
        onCloud([&ns](test::FakeProductCloud &) { ns = threadCpuNs(); });
        return ns;
    }
    // Pull requests the cloud has answered so far.
    int pulls()
    {
        int count = 0;
        onCloud([&count](test::FakeProductCloud &cloud) { count = int(cloud.requestsTo("/sync/pull").size()); });
        return count;
    }
    QString baseUrl()
    {
        QString url;
        onCloud([&url](test::FakeProductCloud &cloud) { url = cloud.baseUrl(); });
        return url;
    }

private:
    struct Context : QObject {
    };
    QThread m_thread;
    Context m_context;
    test::LoopbackHttpServer *m_server = nullptr;
    test::FakeProductCloud *m_cloud = nullptr;
};

OrderedJson remoteRow(int i)
{
    OrderedJson row = OrderedJson::object();
    row["id"] = QStringLiteral("remote_%1").arg(i).toStdString();
    row["conversationId"] = "remote-conversation";
    row["role"] = i % 2 ? "assistant" : "user";
    row["content"] = std::string(600, char('a' + i % 26));
    row["timestamp"] = 1'700'000'000'000 + i;
    row["updatedAt"] = 1'700'000'000'000 + i;
    return row;
}

struct Fixture {
    Fixture()
        : service(QStringLiteral("zolvi-bench-sync-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        auto prefs = std::make_shared<SharedPreferencesStorage>(dir.path() + QStringLiteral("/defaults.ini"));
        auto directories = bench::run(DataDirectoryService::create(prefs));
        const std::optional<QString> custom = dir.path() + QStringLiteral("/data");
        bench::run(directories->setCustomDirectory(custom));
        keychain = std::make_shared<SecureKeyValueStorage>(service);
        store = std::make_shared<SQLiteStorage>(directories, std::make_shared<EncryptionService>(keychain));
        bench::run(store->init());
        while (*store->backgroundTasksInFlight() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ~Fixture()
    {
        bench::run(store->close());
        store.reset();
        bench::run(keychain->deleteAll());
    }

    QTemporaryDir dir;
    QString service;
    std::shared_ptr<SecureKeyValueStorage> keychain;
    std::shared_ptr<SQLiteStorage> store;
};

QCoro::Task<> addMessages(SQLiteStorage *store, int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        Message message(QStringLiteral("local_%1").arg(i), i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                        QString(600, QLatin1Char('a' + i % 26)), QStringLiteral("local-conversation"),
                        QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + i));
        co_await store->addMessage(message);
    }
}

// The store alone: read the dirty rows and confirm them, as a push does.
QCoro::Task<> readAndConfirm(SQLiteStorage *store)
{
    const QList<OrderedJson> rows = co_await store->getDirtyMessages();
    SyncStamps stamps;
    for (const OrderedJson &row : rows)
        stamps.insert(json::toQ(row["id"].get<std::string>()), row["updatedAt"].get<qint64>());
    co_await store->markMessagesSyncedIfUnchanged(stamps);
}

QList<OrderedJson> remoteRows(int offset)
{
    QList<OrderedJson> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        rows.append(remoteRow(offset + i));
    return rows;
}

QCoro::Task<> applyAll(SQLiteStorage *store, QList<OrderedJson> rows)
{
    for (OrderedJson &row : rows)
        co_await store->applyRemoteMessage(std::move(row));
}

double msSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

struct Timed {
    double ms = 0;
    double stallMs = 0; // this thread's longest stall meanwhile
    double cpuStallMs = 0; // its own CPU time in its longest stretch between two ticks
};

// Starts the pass only once the stall meter runs: a task begins when it is made.
template<typename Start>
Timed timed(Start start)
{
    QElapsedTimer timer;
    timer.start();
    StallMeter meter;
    bench::run(start());
    return {msSince(timer), meter.longestMs(), meter.longestCpuMs()};
}

void SyncFirstPassAndPull(benchmark::State &state)
{
    for (auto _ : state) {
        Fixture fixture;
        CloudThread cloud;

        // The store's own cost for the same rows.
        bench::run(addMessages(fixture.store.get(), 0, kRows));
        SQLiteStorage *store = fixture.store.get();
        const Timed storeDirty = timed([store] { return readAndConfirm(store); });
        QList<OrderedJson> rows = remoteRows(kRows);
        const Timed storeApply = timed([store, &rows] { return applyAll(store, std::move(rows)); });

        // The same amounts through the service: 10,000 dirty rows again, 10,000 new remote rows.
        bench::run(addMessages(fixture.store.get(), kRows, kRows));
        bench::run(fixture.keychain->write(QStringLiteral("cf_account_id"), QStringLiteral("acct-bench")));
        bench::run(fixture.keychain->write(QStringLiteral("cf_password"), QStringLiteral("pw-bench")));
        const QString base = cloud.baseUrl();
        AccountAuthService::Dependencies auth;
        auth.keychain = fixture.keychain;
        auth.storage = fixture.store;
        auth.signing = std::make_shared<HmacAuthHelper>();
        auth.syncBaseUrl = base;
        CloudSyncDependencies deps;
        deps.storage = fixture.store;
        deps.keychain = fixture.keychain;
        deps.auth = std::make_shared<AccountAuthService>(auth);
        deps.syncBaseUrl = base;
        deps.timings.debounce = std::chrono::hours(1);
        CloudSyncService sync(deps);

        const qint64 cloudBefore = cloud.cpuNs();
        const Timed firstPass = timed([&sync] { return sync.initialize(); });
        const qint64 cloudFirst = cloud.cpuNs();
        const int firstPulls = cloud.pulls();

        cloud.onCloud([](test::FakeProductCloud &fake) {
            // What this device pushed would come back too: only the other device's rows stay.
            fake.forgetRows(QStringLiteral("messages"));
            for (int i = 0; i < kRows; ++i)
                fake.addRemoteRow(QStringLiteral("messages"), remoteRow(2 * kRows + i));
        });
        const qint64 cloudPullBefore = cloud.cpuNs();
        const Timed pullPass = timed([&sync] { return sync.syncNow(); });
        const double cloudFirstMs = double(cloudFirst - cloudBefore) / 1e6;
        const double cloudPullMs = double(cloud.cpuNs() - cloudPullBefore) / 1e6;
        const int pulls = cloud.pulls() - firstPulls;

        std::printf("sync first pass over %d dirty messages (%d pull requests): %.0f ms (cloud fake's CPU %.0f ms), longest stall %.1f ms (on CPU %.1f ms) (store's dirty "
                    "read and confirm: %.0f ms, longest stall %.1f ms (on CPU %.1f ms); %.2fx)\n",
                    kRows, firstPulls, firstPass.ms, cloudFirstMs, firstPass.stallMs, firstPass.cpuStallMs, storeDirty.ms, storeDirty.stallMs,
                    storeDirty.cpuStallMs, firstPass.ms / storeDirty.ms);
        std::printf("sync pull of %d rows in 20 pages (%d pull requests): %.0f ms (cloud fake's CPU %.0f ms), longest stall %.1f ms (on CPU %.1f ms) (store's apply of "
                    "the same rows: %.0f ms, longest stall %.1f ms (on CPU %.1f ms); %.2fx); state %s\n",
                    kRows, pulls, pullPass.ms, cloudPullMs, pullPass.stallMs, pullPass.cpuStallMs, storeApply.ms, storeApply.stallMs,
                    storeApply.cpuStallMs, pullPass.ms / storeApply.ms, qPrintable(sync.state().toString()));
        state.counters["first_pass_ms"] = firstPass.ms;
        state.counters["pull_ms"] = pullPass.ms;
    }
}
BENCHMARK(SyncFirstPassAndPull)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
