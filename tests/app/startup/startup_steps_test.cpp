// Start-up's steps: their order, what is fatal and what is not, and the deferred tasks.

#include "app/startup/startup_test_support.h"

#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace zolvi::test::startup;
using namespace std::chrono_literals;

TEST(StartupOrder, StepsRunInOrderAndDeferredTasksWaitForTheirTurn)
{
    // Supplies steps that note their names in ran instead of doing the real work. A test replaces
    // single steps, and a replaced step no longer appears in that list.
    Recorder rec;
    st::Steps steps = rec.steps();
    QStringList deferredRan;
    // Makes a task that notes its name when it runs. The inner lambda copies the name, because the
    // parameter is gone once the outer lambda returns, but shares the list by reference.
    const auto task = [&](QString name) {
        return [&deferredRan, name](st::Context &) -> QCoro::Task<> {
            deferredRan << name;
            co_return;
        };
    };
    // Scheduled in this order; they run in the order of their delays.
    steps.deferredTasks = {
        {QStringLiteral("micro"), std::nullopt, task(QStringLiteral("micro")), QStringLiteral("micro failed: ")},
        {QStringLiteral("late"), 60ms, task(QStringLiteral("late")), QStringLiteral("late failed: ")},
        {QStringLiteral("later"), 90ms, task(QStringLiteral("later")), QStringLiteral("later failed: ")},
        {QStringLiteral("early"), 30ms, task(QStringLiteral("early")), QStringLiteral("early failed: ")},
    };
    st::Zone zone;
    LogCapture log;
    ASSERT_TRUE(runInZone(zone, steps, std::make_shared<st::Context>(), log));
    // The whole list is compared, so a step that is added, dropped or moved fails here and calls
    // for a decision about its place.
    EXPECT_EQ(rec.ran, (QStringList{"bindings", "hmac", "tempFiles", "clipboard", "systemUi", "errorHook",
                                    "databaseFactory", "hostedAuth", "createStores", "openStorage", "catalogueSync",
                                    "apiConfig", "seed", "themes", "rootApp"}));
    // Nothing deferred runs during the body.
    EXPECT_TRUE(deferredRan.isEmpty());
    // Waits for all four before comparing, since the order can only be judged once the slowest
    // task, at 90 ms, has run.
    ASSERT_TRUE(runUntil([&] { return deferredRan.size() == 4; }));
    // "micro" has no delay and goes first; the others follow at 30, 60 and 90 ms, although "early"
    // was scheduled last.
    EXPECT_EQ(deferredRan, (QStringList{"micro", "early", "late", "later"}));
    expectInOrder(log, {"[Startup] Bindings initialized @", "[Startup] TempFileManager initialized and startup sweep complete @",
                        "[Startup] RichClipboardService registered @", "[Startup] Supabase initialized @",
                        "[Startup] SQLiteStorage initialized @", "[Startup] ModelAssetSyncService initialized @",
                        "[Startup] enable_animations read=null @", "[Startup] app_theme read=null @",
                        "[Startup] Starting the root app @", "[Startup] Root app started @"});
    EXPECT_FALSE(log.contains(QStringLiteral("FATAL")));
    // The time stamp: " @" + date, blank, time with six decimals.
    const QString line = log.lines()[lineOf(log, QStringLiteral("[Startup] Bindings initialized"))];
    // The pattern is tied to the end of the line, so nothing may follow the six decimals in this
    // message.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"( @\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}$)")).match(line).hasMatch())
        << line.toStdString();
}

// Looks only at the table of default tasks and runs none of them, so the real work behind them is
// not touched.
TEST(StartupOrder, TheDefaultDeferredTasksAndTheirDelays)
{
    const st::Steps steps = st::defaultSteps();
    // Scheduled in this order; they run by their delays: update channel and location, 2 s, 3 s, 5 s.
    struct Expected {
        // nullopt means that the task has no delay at all; a delay of 0 ms would compare as
        // different.
        std::optional<std::chrono::milliseconds> delay;
        const char *failurePrefix;
    };
    const std::vector<Expected> expected{
        {std::nullopt, "[Main] Update channel init failed (non-fatal): "},
        {3s, "[Main] Version check/report failed (non-fatal): "},
        {5s, "[Main] Startup ping failed (non-fatal): "},
        {2s, "[Main] Background model sync failed (non-fatal): "},
        {std::nullopt, "[Main] Location lookup failed (non-fatal): "},
    };
    // Must stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(steps.deferredTasks.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(steps.deferredTasks[i].name.toStdString());
        EXPECT_EQ(steps.deferredTasks[i].delay, expected[i].delay);
        EXPECT_EQ(steps.deferredTasks[i].failurePrefix, QString::fromUtf8(expected[i].failurePrefix));
        // Checks only that a function is set; it is not called.
        EXPECT_TRUE(steps.deferredTasks[i].run);
    }
}

TEST(StartupFailures, NonFatalStepsLogTheirFailureAndStartUpGoesOn)
{
    struct Case {
        const char *name;
        // Breaks a single step in a set that otherwise works, so whatever the log shows can be
        // traced to that step.
        std::function<void(st::Steps &)> breakIt;
        // Expected in this order. An empty list, as for the system UI, asks for no particular
        // line; the case then only requires that start-up goes on without a fatal or uncaught
        // error.
        QStringList lines;
    };
    // Serves the steps that are called without arguments. Steps that take the context or return a
    // task need a lambda of their own, as in the cases below.
    const auto fail = [](const char *text) { return [text] { throw Exception(QString::fromLatin1(text)); }; };
    const QList<Case> cases = {
        {"hmac", [](st::Steps &s) { s.hmacInit = [](st::Context &) { throw Exception(QStringLiteral("no key")); }; },
         {"[Startup] HmacAuthHelper.init failed (non-fatal): Exception: no key"}},
        {"temp files",
         [](st::Steps &s) {
             // Without any co_await or co_return this is an ordinary function, so it throws at the
             // call, before a task exists. The guard around the step must therefore cover the call
             // as well as the wait; the same holds for the other throwing steps in this file.
             s.tempFiles = [](st::Context &) -> QCoro::Task<> {
                 throw FileSystemException(QStringLiteral("read-only"), QStringLiteral("/tmp/x"));
             };
         },
         {"[Startup] TempFileManager initialization/sweep failed (non-fatal): ", "[Startup] TempFileManager stack: "}},
        {"system ui", [&](st::Steps &s) { s.systemUi = fail("no overlay"); }, {}},
        {"database factory", [&](st::Steps &s) { s.installDatabaseFactory = fail("no worker"); },
         {"Database factory setup failed: Exception: no worker", "Database factory stack: "}},
        {"hosted auth rejects the session",
         [](st::Steps &s) {
             // The text reports an invalid refresh token, and for it a third line about clearing
             // the session storage is expected after the usual failure and stack lines.
             s.initHostedAuth = [](st::Context &) -> QCoro::Task<> {
                 throw Exception(QStringLiteral("AuthApiException(message: Invalid Refresh Token, statusCode: 400, code: refresh_token_not_found)"));
             };
         },
         {"Supabase initialization failed: Exception: AuthApiException", "Supabase init stack: ",
          "Detected invalid refresh token. Clearing session storage..."}},
        {"catalogue", [](st::Steps &s) {
             s.initCatalogueSync = [](st::Context &) -> QCoro::Task<> { throw Exception(QStringLiteral("no assets")); };
         },
         {"ModelAssetSyncService initialization failed (non-fatal): Exception: no assets"}},
        {"themes", [&](st::Steps &s) { s.loadThemes = fail("broken themes"); },
         {"Reading app_theme failed (non-fatal): Exception: broken themes"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        st::Steps steps = rec.steps();
        c.breakIt(steps);
        st::Zone zone;
        LogCapture log;
        ASSERT_TRUE(runInZone(zone, steps, std::make_shared<st::Context>(), log));
        // The root app is the last step, so its start shows that all the steps after the broken
        // one had their turn.
        EXPECT_TRUE(rec.rootStarted);
        expectInOrder(log, c.lines);
        EXPECT_FALSE(log.contains(QStringLiteral("FATAL"))) << log.joined().toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("UNCaught"))) << log.joined().toStdString();
        if (QString(c.name) == QLatin1String("hosted auth rejects the session")) {
            // A failed step must not also report success.
            EXPECT_FALSE(log.contains(QStringLiteral("[Startup] Supabase initialized")));
        }
    }
}

TEST(StartupFailures, ADeferredTaskFailsAloneWithItsOwnLine)
{
    Recorder rec;
    st::Steps steps = rec.steps();
    bool secondRan = false;
    // The failing task is due at 10 ms and the other at 20 ms, so the second one running shows
    // that the failure did not stop the tasks still waiting.
    steps.deferredTasks = {
        {QStringLiteral("ping"), 10ms,
         [](st::Context &) -> QCoro::Task<> { throw Exception(QStringLiteral("offline")); },
         QStringLiteral("[Main] Startup ping failed (non-fatal): ")},
        {QStringLiteral("next"), 20ms,
         [&](st::Context &) -> QCoro::Task<> {
             secondRan = true;
             co_return;
         },
         QStringLiteral("next failed: ")},
    };
    st::Zone zone;
    LogCapture log;
    ASSERT_TRUE(runInZone(zone, steps, std::make_shared<st::Context>(), log));
    ASSERT_TRUE(runUntil([&] { return secondRan; }));
    // The prefix and the error's text are joined as they are, so a prefix has to bring its own
    // colon and blank.
    EXPECT_TRUE(log.contains(QStringLiteral("[Main] Startup ping failed (non-fatal): Exception: offline")));
    EXPECT_FALSE(log.contains(QStringLiteral("UNCaught")));
}

TEST(StartupFailures, FatalStepsStopBeforeTheRootAppAndReachTheZone)
{
    struct Case {
        const char *name;
        std::function<void(st::Steps &)> breakIt;
        QStringList lines;
        // The broken step itself is not listed, because its replacement records nothing. The list
        // therefore ends with the step just before it.
        QStringList ranBeforeStop;
    };
    const QList<Case> cases = {
        {"stores",
         [](st::Steps &s) {
             // A StateError is printed as "Bad state: ", not "Exception: ", and the same text is
             // expected in the fatal line and again in the line from the zone.
             s.createStores = [](st::Context &) -> QCoro::Task<> { throw StateError(QStringLiteral("no HOME")); };
         },
         {"FATAL ERROR IN MAIN: Bad state: no HOME", "STACK TRACE: ", "UNCaught async error: Bad state: no HOME",
          "UNCaught async stack: "},
         {"bindings", "hmac", "tempFiles", "clipboard", "systemUi", "errorHook", "databaseFactory", "hostedAuth"}},
        {"sqlite",
         [](st::Steps &s) {
             // This step has a message of its own, so the error is reported three times on its way
             // out: by the step, by the body of start-up and by the zone.
             s.openStorage = [](st::Context &) -> QCoro::Task<> { throw StorageException(QStringLiteral("disk I/O error")); };
         },
         {"Storage initialization failed: Exception: disk I/O error", "Storage init stack: ",
          "FATAL ERROR IN MAIN: Exception: disk I/O error", "STACK TRACE: ", "UNCaught async error: Exception: disk I/O error",
          "UNCaught async stack: "},
         {"bindings", "hmac", "tempFiles", "clipboard", "systemUi", "errorHook", "databaseFactory", "hostedAuth",
          "createStores"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        st::Steps steps = rec.steps();
        // Its task has no delay and would be the first to run if anything were scheduled despite
        // the failure.
        bool deferredRan = false;
        steps.deferredTasks = {{QStringLiteral("micro"), std::nullopt,
                                [&](st::Context &) -> QCoro::Task<> {
                                    deferredRan = true;
                                    co_return;
                                },
                                QStringLiteral("micro failed: ")}};
        c.breakIt(steps);
        st::Zone zone;
        LogCapture log;
        // True here means that the run came to its end, not that start-up succeeded.
        ASSERT_TRUE(runInZone(zone, steps, std::make_shared<st::Context>(), log));
        expectInOrder(log, c.lines);
        EXPECT_EQ(rec.ran, c.ranBeforeStop);
        EXPECT_FALSE(rec.rootStarted);
        EXPECT_FALSE(log.contains(QStringLiteral("[Startup] Starting the root app")));
        // The user is told, with the error's text.
        ASSERT_TRUE(rec.failureShown.has_value());
        EXPECT_TRUE(c.lines.first().contains(*rec.failureShown) || c.lines[2].contains(*rec.failureShown));
        // Gives a task without delay the chance to run, so that its absence means something.
        processEvents();
        EXPECT_FALSE(deferredRan);
    }
}

// Steps 1 and 4 have no guard: their errors go straight to the zone.
TEST(StartupFailures, UnguardedEarlyStepsReachTheZone)
{
    Recorder rec;
    st::Steps steps = rec.steps();
    // The step comes after the temporary files and before the system UI.
    steps.registerClipboard = [] { throw Exception(QStringLiteral("no clipboard")); };
    st::Zone zone;
    LogCapture log;
    ASSERT_TRUE(runInZone(zone, steps, std::make_shared<st::Context>(), log));
    expectInOrder(log, {"UNCaught async error: Exception: no clipboard", "UNCaught async stack: "});
    EXPECT_FALSE(rec.rootStarted);
    // The error does not pass through the guard that writes the fatal line, so the zone's two
    // lines are the report checked here.
    EXPECT_FALSE(log.contains(QStringLiteral("FATAL ERROR IN MAIN")));
}

} // namespace
