/*
 * Runs the provider registry through small hand-made entries: lazy builds, watching against
 * reading, overrides, notifiers, futures, streams and invalidation. The entries are constants
 * shared by the tests, while their values live in the Container each test makes, so state set in
 * one test does not reach the next. The build counters and the event source are globals that the
 * builders reach directly; they have to be reset or set before the entries that use them are read.
 */
#include "support/await.h"

#include "providers/registry.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::registry;

namespace {

int g_builds = 0;

const StateProvider<int> counterProvider(QStringLiteral("counter"), [](Ref &) { return 1; });

const Provider<QString> labelProvider(QStringLiteral("label"), [](Ref &ref) {
    ++g_builds;
    return QStringLiteral("n=%1").arg(ref.watch(counterProvider));
});

const Provider<QString> readOnceProvider(QStringLiteral("readOnce"), [](Ref &ref) {
    return QStringLiteral("n=%1").arg(ref.read(counterProvider));
});

// Two levels of watching: the chain rebuilds end to end.
const Provider<int> lengthProvider(QStringLiteral("length"), [](Ref &ref) {
    return int(ref.watch(labelProvider).size());
});

const Provider<int> failingProvider(QStringLiteral("failing"), [](Ref &) -> int {
    throw UnsupportedError(QStringLiteral("Storage provider not initialized. Override in main."));
});

class Counter : public StateNotifier<int> {
public:
    Counter() : StateNotifier<int>(0) {}
    void increment() { setState(state() + 1); }
    void set(int v) { setState(v); }
};

const NotifierProvider<Counter> notifierProvider(QStringLiteral("notifier"),
                                                 [](Ref &) { return std::make_shared<Counter>(); });

const Provider<int> doubledProvider(QStringLiteral("doubled"),
                                    [](Ref &ref) { return ref.watch(notifierProvider) * 2; });

// The counter is watched before the first suspension, so the borrowed Ref is not touched
// afterwards; a counter of 1 settles as 10.
const FutureProvider<int> slowProvider(QStringLiteral("slow"), [](Ref &ref) -> QCoro::Task<int> {
    const int base = ref.watch(counterProvider) * 10;
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return base;
});

const FutureProvider<int> failingFutureProvider(QStringLiteral("failingFuture"), [](Ref &) -> QCoro::Task<int> {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw Exception(QStringLiteral("no catalogue"));
});

// Watches after suspending: a copy of the build's reference does it.
const StateProvider<int> lateCounterProvider(QStringLiteral("lateCounter"), [](Ref &) { return 1; });
int g_lateBuilds = 0;
const FutureProvider<int> lateWatchProvider(QStringLiteral("lateWatch"), [](Ref &ref) -> QCoro::Task<int> {
    // Only the reference itself lives in the coroutine frame, so the Ref is copied before the
    // first co_await. The count rises before suspending and so includes builds that are later
    // replaced.
    Ref r = ref;
    ++g_lateBuilds;
    co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    co_return r.watch(lateCounterProvider) * 100;
});

class Source : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void event(int value);
};

// The stream builder captures nothing and finds its source here, so this must be set before
// streamProvider is first read.
Source *g_source = nullptr;

const StreamProvider<int> streamProvider(QStringLiteral("stream"), [](Ref &ref, const StreamSink<int> &sink) {
    // ref.scope() is the connection's context object, so the connection ends when that object is
    // destroyed. The sink is captured by value because the slot runs long after the builder has
    // returned.
    QObject::connect(g_source, &Source::event, ref.scope(), [sink](int v) { sink.add(v); });
});

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { g_builds = 0; }
};

TEST_F(RegistryTest, EntriesAreBuiltLazilyOnceAndKept)
{
    Container c;
    EXPECT_EQ(g_builds, 0);
    EXPECT_EQ(c.read(labelProvider), QStringLiteral("n=1"));
    EXPECT_EQ(c.read(labelProvider), QStringLiteral("n=1"));
    EXPECT_EQ(g_builds, 1);
}

TEST_F(RegistryTest, WatchedChangeRebuildsDependantsAndNotifiesListeners)
{
    Container c;
    QObject context;
    QStringList seen;
    // Listening alone builds length and, through it, label; without that first build the count at
    // the end would be 1, not 2.
    c.listen(lengthProvider, &context, [&] { seen << QString::number(c.read(lengthProvider)); });
    EXPECT_EQ(c.read(readOnceProvider), QStringLiteral("n=1"));

    c.setState(counterProvider, 12345);
    EXPECT_EQ(c.read(labelProvider), QStringLiteral("n=12345"));
    // "n=12345" has 7 characters, and the callback already reads the rebuilt value. One change
    // gives one notification through both levels.
    EXPECT_EQ(seen, QStringList{QStringLiteral("7")});
    // A read is no dependency: the value stays as it was first built.
    EXPECT_EQ(c.read(readOnceProvider), QStringLiteral("n=1"));
    EXPECT_EQ(g_builds, 2);
}

TEST_F(RegistryTest, OverridesReplaceBuildersAndFailuresReachTheReader)
{
    Container plain;
    try {
        plain.read(failingProvider);
        FAIL();
    } catch (const UnsupportedError &e) {
        EXPECT_STREQ(e.what(), "Unsupported operation: Storage provider not initialized. Override in main.");
    }
    // labelProvider keeps its own builder here and picks up the overridden counter, which gives
    // n=3.
    Container overridden({failingProvider.overrideWithValue(7), counterProvider.overrideWithValue(3)});
    EXPECT_EQ(overridden.read(failingProvider), 7);
    EXPECT_EQ(overridden.read(labelProvider), QStringLiteral("n=3"));
}

TEST_F(RegistryTest, NotifierStateChangesReachWatchers)
{
    Container c;
    QObject context;
    int notifications = 0;
    c.listen(doubledProvider, &context, [&] { ++notifications; });
    auto counter = c.notifier(notifierProvider);
    counter->increment();
    counter->increment();
    EXPECT_EQ(c.read(doubledProvider), 4);
    EXPECT_EQ(notifications, 2);
    counter->set(2); // same state: nobody is told
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(c.notifier(notifierProvider), counter);
}

TEST_F(RegistryTest, FutureEntriesLoadThenSettleAndRestartOnChange)
{
    Container c;
    EXPECT_TRUE(c.read(slowProvider).isLoading());
    EXPECT_EQ(test::await(c.future(slowProvider)), 10);
    EXPECT_EQ(c.read(slowProvider).value(), 10);

    // A change while loading drops the old result; the waiter gets the new one.
    c.setState(counterProvider, 2);
    // With the counter at 2 this build would give 20; it is replaced before it finishes, and the
    // same waiter receives 3 * 10.
    auto pending = c.future(slowProvider);
    c.setState(counterProvider, 3);
    EXPECT_EQ(test::await(std::move(pending)), 30);

    // Awaiting the future throws, while reading the entry returns the failure as a value.
    EXPECT_THROW(test::await(c.future(failingFutureProvider)), Exception);
    EXPECT_TRUE(c.read(failingFutureProvider).hasError());
    EXPECT_EQ(c.read(failingFutureProvider).errorText(), QStringLiteral("Exception: no catalogue"));
}

TEST_F(RegistryTest, StreamEntriesHoldTheLatestEventAndStopWithTheContainer)
{
    // Declared outside the inner block so that it outlives the container and can still emit
    // afterwards.
    Source source;
    g_source = &source;
    {
        Container c;
        EXPECT_TRUE(c.read(streamProvider).isLoading());
        Q_EMIT source.event(1);
        Q_EMIT source.event(5);
        EXPECT_EQ(c.read(streamProvider).value(), 5);
    }
    Q_EMIT source.event(9); // the container is gone; nothing may touch it
    g_source = nullptr;
}

TEST_F(RegistryTest, AFutureBuilderCanWatchAfterSuspending)
{
    g_lateBuilds = 0;
    Container c;
    EXPECT_EQ(test::await(c.future(lateWatchProvider)), 100);
    c.setState(lateCounterProvider, 2);
    EXPECT_EQ(test::await(c.future(lateWatchProvider)), 200);
    // The second build shows that a dependency added after the suspension still triggers a
    // rebuild.
    EXPECT_EQ(g_lateBuilds, 2);

    // A build replaced while it waits cannot add a dependency: it fails, and only the newer
    // build's result is kept.
    c.setState(lateCounterProvider, 3);
    auto pending = c.future(lateWatchProvider);
    c.invalidate(lateWatchProvider);
    EXPECT_EQ(test::await(c.future(lateWatchProvider)), 300);
    EXPECT_EQ(test::await(std::move(pending)), 300);
}

TEST_F(RegistryTest, InvalidateRebuildsOnNextRead)
{
    Container c;
    c.read(labelProvider);
    // No dependency changed, so without this the second read would return the kept value and the
    // count would stay at 1.
    c.invalidate(labelProvider);
    c.read(labelProvider);
    EXPECT_EQ(g_builds, 2);
}

} // namespace

#include "registry_test.moc"
