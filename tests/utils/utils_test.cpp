/*
 * Pins down the behaviour of shared helpers: a coroutine mutex, an insertion-ordered map, the text
 * forms of exceptions, the log sink and ordered JSON. The mutex test drives its coroutines to
 * their end through test::await, while the others run straight through. The tests build their own
 * objects and pass nothing on to each other.
 */
#include "support/await.h"
#include "support/test_environment.h"

#include "utils/async_mutex.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/log.h"
#include "utils/ordered_map.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

// Runs one guarded section and records when it enters and leaves. The lock is a local of the
// coroutine, so it goes on return and on the throw alike, which lets the next section in. The
// mutex and the trace are references held across suspensions and must outlive the task; the name
// is taken by value so the coroutine has its own.
QCoro::Task<> section(AsyncMutex &mutex, QStringList &trace, QString name, int sleepMs, bool fail)
{
    auto lock = co_await mutex.lock();
    trace << name + QStringLiteral(" in");
    if (sleepMs)
        co_await QCoro::sleepFor(std::chrono::milliseconds(sleepMs));
    trace << name + QStringLiteral(" out");
    if (fail)
        throw Exception(name);
}

TEST(AsyncMutexTest, RunsSectionsOneAtATimeInCallOrderEvenWhenOneFails)
{
    AsyncMutex mutex;
    QStringList trace;
    // A QCoro task starts running when it is called, so a holds the lock and sleeps while b and c
    // queue behind it. Without the lock b, which never sleeps, would finish before a.
    auto a = section(mutex, trace, QStringLiteral("a"), 20, false);
    auto b = section(mutex, trace, QStringLiteral("b"), 0, true);
    auto c = section(mutex, trace, QStringLiteral("c"), 5, false);
    test::await(std::move(a));
    // The exception is stored in the task and comes out here, where b is awaited; c must still get
    // its turn.
    EXPECT_THROW(test::await(std::move(b)), Exception);
    test::await(std::move(c));
    EXPECT_EQ(trace, (QStringList{"a in", "a out", "b in", "b out", "c in", "c out"}));
    EXPECT_FALSE(mutex.isLocked());
}

TEST(OrderedMapTest, KeepsInsertionOrderAcrossReplaceAndRemove)
{
    OrderedMap<QString, int> m;
    m.insert(QStringLiteral("b"), 1);
    m.insert(QStringLiteral("a"), 2);
    m.insert(QStringLiteral("c"), 3);
    m.insert(QStringLiteral("b"), 10); // keeps its place
    EXPECT_TRUE(m.remove(QStringLiteral("a")));
    EXPECT_FALSE(m.remove(QStringLiteral("zz")));
    m.insert(QStringLiteral("a"), 4); // back at the end
    std::vector<QString> keys = m.keys();
    // The order goes from b, a, c to b, c after the removal, and a returns behind c.
    EXPECT_EQ(keys, (std::vector<QString>{"b", "c", "a"}));
    EXPECT_EQ(m.value(QStringLiteral("b")), 10);
    EXPECT_EQ(m.value(QStringLiteral("c")), 3);
    EXPECT_FALSE(m.value(QStringLiteral("x")).has_value());
}

TEST(ExceptionsTest, TextFormsAreWhatScreensMatchOn)
{
    struct Case {
        std::function<void()> raise;
        const char *text;
    };
    const std::vector<Case> cases = {
        {[] { throw Exception(QStringLiteral("boom")); }, "Exception: boom"},
        {[] { throw HttpException(QStringLiteral("Bad gateway")); }, "HttpException: Bad gateway"},
        {[] { throw UnsupportedError(QStringLiteral("nope")); }, "Unsupported operation: nope"},
        {[] { throw StateError(QStringLiteral("not ready")); }, "Bad state: not ready"},
        {[] { throw FormatException(QStringLiteral("bad")); }, "FormatException: bad"},
        {[] { throw ArgumentError(QStringLiteral("x")); }, "Invalid argument(s): x"},
        {[] { throw FileSystemException(QStringLiteral("Cannot open"), QStringLiteral("/a b")); },
         "FileSystemException: Cannot open, path = '/a b'"},
        {[] { throw PlatformException(QStringLiteral("C"), QString()); }, "PlatformException(C, null, null, null)"},
        {[] { throw std::runtime_error("plain"); }, "plain"},
    };
    for (const auto &c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << "nothing thrown for " << c.text;
        } catch (...) {
            // currentErrorText() takes no argument and reads the exception being handled, so it
            // must be called inside the handler.
            EXPECT_EQ(currentErrorText(), QString::fromUtf8(c.text));
        }
    }
    // Diagnostic lines name the class as written, not the compiler's mangled form.
    EXPECT_EQ(typeName(FileSystemException(QStringLiteral("x"), QStringLiteral("/"))), QStringLiteral("FileSystemException"));
    // The namespace std is left off as well.
    EXPECT_EQ(typeName(std::runtime_error("plain")), QStringLiteral("runtime_error"));
}

TEST(LogTest, LinesGoToTheInstalledSinkAndBodiesStayOffByDefault)
{
    test::LogCapture capture;
    logLine(QStringLiteral("[Startup] one"));
    logBody(QStringLiteral("secret body")); // a debug category that is off: never reaches the sink
    EXPECT_EQ(capture.lines(), QStringList{QStringLiteral("[Startup] one")});
    EXPECT_FALSE(lcBodies().isDebugEnabled());
}

TEST(JsonTest, OrderedDumpKeepsMemberOrderAndParseReportsFormatErrors)
{
    OrderedJson j;
    // z goes in before a, so a dump that sorted its keys would fail.
    j["z"] = "1";
    j["a"] = "ü";
    EXPECT_EQ(json::dump(j), QStringLiteral("{\"z\":\"1\",\"a\":\"ü\"}"));
    EXPECT_EQ(json::dump(j, 2), QStringLiteral("{\n  \"z\": \"1\",\n  \"a\": \"ü\"\n}"));
    EXPECT_THROW(json::parse(QStringLiteral("{nope")), FormatException);
    // tryParse gives an empty result where parse throws.
    EXPECT_FALSE(json::tryParse(QStringLiteral("[1,")).has_value());
    EXPECT_EQ(json::textForm(OrderedJson(12)), QStringLiteral("12"));
    // The text form of a string has no quotes, unlike its dump.
    EXPECT_EQ(json::textForm(OrderedJson("x")), QStringLiteral("x"));
    EXPECT_THROW(json::stringValue(OrderedJson(1), QStringLiteral("id")), TypeError);
}

} // namespace
