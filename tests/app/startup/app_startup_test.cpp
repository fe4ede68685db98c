// Start-up: the order of its steps, what is fatal and what is not, the seeding of the
// preferences, the deferred tasks and the zone that catches what nothing else did.

#include "storage/sqlite_test_support.h"
#include "support/await.h"
#include "support/test_environment.h"

#include "i18n/locale_utils.h"
#include "models/api_config.h"
#include "providers/app_object_providers.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "providers/registry.h"
#include "app/startup/app_startup.h"
#include "storage/data_directory_service.h"
#include "storage/encryption_service.h"
#include "services/cloud/hosted_auth_client.h"
#include "services/cloud/model_asset_sync_service.h"
#include "storage/app_preferences_storage.h"
#include "storage/app_settings_store.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QRegularExpression>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;
namespace st = zolvi::startup;

// The index of the first line containing `fragment`, or -1.
qsizetype lineOf(const LogCapture &log, const QString &fragment)
{
    // Gives the first match, so a line logged twice counts at its earlier place. Callers also use
    // a result of 0 or more as the sign that a line has appeared.
    for (qsizetype i = 0; i < log.lines().size(); ++i) {
        if (log.lines()[i].contains(fragment))
            return i;
    }
    return -1;
}

// Fragments that must appear in this order.
void expectInOrder(const LogCapture &log, const QStringList &fragments)
{
    qsizetype last = -1;
    for (const QString &f : fragments) {
        const qsizetype at = lineOf(log, f);
        EXPECT_GT(at, last) << "missing or out of order: " << f.toStdString() << "\n" << log.joined().toStdString();
        // Keeping the maximum means a missing fragment does not lower the mark, so the fragments
        // after it are still held against the furthest line found so far.
        last = std::max(last, at);
    }
}

// Steps that only record that they ran; each test makes some of them fail.
struct Recorder {
    // Holds the names in the order the steps ran. Tests compare the whole list, so an extra,
    // missing or moved step shows up.
    QStringList ran;
    bool rootStarted = false;
    std::optional<QString> failureShown;

    // The steps capture this recorder by pointer, so it must outlive them and the start-up that
    // runs them. The tests therefore declare it before the zone. With the default argument the
    // preferences are empty and every key reads as null.
    st::Steps steps(std::shared_ptr<KeyValueStorage> preferences = std::make_shared<InMemoryKeyValueStorage>())
    {
        st::Steps s;
        s.initBindings = [this] { ran << "bindings"; };
        s.hmacInit = [this](st::Context &) { ran << "hmac"; };
        s.tempFiles = [this](st::Context &) -> QCoro::Task<> {
            ran << "tempFiles";
            co_return;
        };
        s.registerClipboard = [this] { ran << "clipboard"; };
        s.systemUi = [this] { ran << "systemUi"; };
        s.installErrorHook = [this] { ran << "errorHook"; };
        s.installDatabaseFactory = [this] { ran << "databaseFactory"; };
        s.initHostedAuth = [this]() -> QCoro::Task<std::shared_ptr<HostedAuthClient>> {
            ran << "hostedAuth";
            co_return std::make_shared<SignedOutAuthClient>();
        };
        s.createStores = [this, preferences](st::Context &c) -> QCoro::Task<> {
            ran << "createStores";
            // This is the one recorded step that changes the context: it hands over the store
            // whose keys start-up reads afterwards. A test that replaces createStores loses this
            // assignment too.
            c.preferences = preferences;
            co_return;
        };
        s.openStorage = [this](st::Context &) -> QCoro::Task<> {
            ran << "openStorage";
            co_return;
        };
        s.initCatalogueSync = [this](st::Context &) -> QCoro::Task<> {
            ran << "catalogueSync";
            co_return;
        };
        s.setEmptyApiConfig = [this](st::Context &) { ran << "apiConfig"; };
        // The targets are left unfilled, since these tests look at the order and the log. The
        // values that reach the targets are checked with Seeded and SeededRegistry further down.
        s.seedTargets = [this](st::Context &) {
            ran << "seed";
            return st::SeedTargets{};
        };
        s.loadThemes = [this] { ran << "themes"; };
        s.startRootApp = [this](st::Context &) {
            ran << "rootApp";
            rootStarted = true;
        };
        // Stays empty until the step is called, so has_value() tells whether the user was shown a
        // failure, and the text tells which one.
        s.showStartupFailure = [this](st::Context &, std::exception_ptr e) { failureShown = st::errorText(e); };
        return s;
    }
};

// Runs start-up in a zone and waits until its body has ended (normally or not).
bool runInZone(st::Zone &zone, st::Steps steps, std::shared_ptr<st::Context> context, const LogCapture &log)
{
    // The zone is handed over as a QPointer, which turns null when the zone is destroyed, so a
    // body still running then does not hold a dangling pointer.
    QCoro::Task<> body = st::run(std::move(steps), context, QPointer<st::Zone>(&zone));
    zone.spawn(std::move(body));
    return runUntil([&] {
        // A body that succeeds logs the first line and one that fails ends with the second in the
        // zone. True therefore means that start-up has ended, not that it worked, so callers check
        // rootStarted themselves. The log capture has to exist before the call, or the awaited
        // line could be missed.
        return lineOf(log, QStringLiteral("[Startup] Root app started")) >= 0 || lineOf(log, QStringLiteral("UNCaught async")) >= 0;
    });
}

// Runs the recorded steps once without a fault, then checks three things: the exact order of the
// steps, that the deferred tasks wait until the body is over, and the log lines with their time
// stamps.
TEST(StartupOrder, StepsRunInOrderAndDeferredTasksWaitForTheirTurn)
{
    Recorder rec;
    st::Steps steps = rec.steps();
    QStringList deferredRan;
    // Makes a task that notes its name. The list is captured by reference because the tasks run
    // after the body has ended, and the test reads the same list then.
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
    EXPECT_EQ(rec.ran, (QStringList{"bindings", "hmac", "tempFiles", "clipboard", "systemUi", "errorHook",
                                    "databaseFactory", "hostedAuth", "createStores", "openStorage", "catalogueSync",
                                    "apiConfig", "seed", "themes", "rootApp"}));
    // Nothing deferred runs during the body.
    EXPECT_TRUE(deferredRan.isEmpty());
    // The tasks run from the event loop, so the test has to pump it until all four names are in.
    ASSERT_TRUE(runUntil([&] { return deferredRan.size() == 4; }));
    // The task without a delay comes first, then 30, 60 and 90 ms. The task listed last, "early",
    // runs second, which shows that the delay decides and not the place in the list.
    EXPECT_EQ(deferredRan, (QStringList{"micro", "early", "late", "later"}));
    // Both preference lines say null because the recorder's store is empty. The steps themselves
    // log nothing here, so these lines come from start-up around them.
    expectInOrder(log, {"[Startup] Bindings initialized @", "[Startup] TempFileManager initialized and startup sweep complete @",
                        "[Startup] RichClipboardService registered @", "[Startup] Supabase initialized @",
                        "[Startup] SQLiteStorage initialized @", "[Startup] ModelAssetSyncService initialized @",
                        "[Startup] enable_animations read=null @", "[Startup] app_theme read=null @",
                        "[Startup] Starting the root app @", "[Startup] Root app started @"});
    EXPECT_FALSE(log.contains(QStringLiteral("FATAL")));
    // The time stamp: " @" + date, blank, time with six decimals.
    const QString line = log.lines()[lineOf(log, QStringLiteral("[Startup] Bindings initialized"))];
    // The pattern accepts, for example, " @2024-01-31 09:05:07.123456". The closing $ requires the
    // stamp to end the line, which holds for this line but not for the enable_animations line,
    // where a default follows the stamp.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"( @\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}$)")).match(line).hasMatch())
        << line.toStdString();
}

// Inspects the table of deferred tasks without running start-up, so none of the real tasks is
// called. Changing a delay, a prefix or the order of the table has to be matched here.
TEST(StartupOrder, TheDefaultDeferredTasksAndTheirDelays)
{
    const st::Steps steps = st::defaultSteps();
    // Scheduled in this order; they run by their delays: update channel, 2 s, 3 s, 5 s.
    struct Expected {
        // An empty delay is different from a delay of 0: it marks a task that is scheduled without
        // a timer interval.
        std::optional<std::chrono::milliseconds> delay;
        const char *failurePrefix;
    };
    const std::vector<Expected> expected{
        {std::nullopt, "[Main] Update channel init failed (non-fatal): "},
        {3s, "[Main] Version check/report failed (non-fatal): "},
        {5s, "[Main] Startup ping failed (non-fatal): "},
        {2s, "[Main] Background model sync failed (non-fatal): "},
    };
    // Asserted before the loop, because the loop indexes both lists by the same i.
    ASSERT_EQ(steps.deferredTasks.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(steps.deferredTasks[i].name.toStdString());
        EXPECT_EQ(steps.deferredTasks[i].delay, expected[i].delay);
        EXPECT_EQ(steps.deferredTasks[i].failurePrefix, QString::fromUtf8(expected[i].failurePrefix));
        // Checks that a function is set, without calling it.
        EXPECT_TRUE(steps.deferredTasks[i].run);
    }
}

// Each case breaks a single step and runs the whole of start-up again. The root application must
// still start, and the error must have left no trace beyond the lines of its own step.
TEST(StartupFailures, NonFatalStepsLogTheirFailureAndStartUpGoesOn)
{
    struct Case {
        const char *name;
        std::function<void(st::Steps &)> breakIt;
        // May be empty, as for the system UI case. expectInOrder then checks nothing, and the case
        // shows just that start-up goes on.
        QStringList lines;
    };
    // Builds a step that throws, for steps that take no argument. Steps that receive the context
    // have another signature and are written out in their cases.
    const auto fail = [](const char *text) { return [text] { throw Exception(QString::fromLatin1(text)); }; };
    const QList<Case> cases = {
        {"hmac", [](st::Steps &s) { s.hmacInit = [](st::Context &) { throw Exception(QStringLiteral("no key")); }; },
         {"[Startup] HmacAuthHelper.init failed (non-fatal): Exception: no key"}},
        {"temp files",
         [](st::Steps &s) {
             // With no co_await or co_return in it, this lambda is not a coroutine. It throws at
             // the call, before a task exists, so start-up has to make the call itself inside its
             // guard and not just the co_await. The other throwing task steps in these tables work
             // the same way.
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
             // The text carries the refresh_token_not_found code, so besides the two failure lines
             // the step is expected to log that it clears the stored session. A refused session
             // must not keep the application from starting.
             s.initHostedAuth = []() -> QCoro::Task<std::shared_ptr<HostedAuthClient>> {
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
        // Applied after the recorder has filled in the steps, so it replaces a recording step. The
        // broken step is thus absent from rec.ran, which is why rootStarted is checked here
        // instead of the list.
        c.breakIt(steps);
        st::Zone zone;
        LogCapture log;
        ASSERT_TRUE(runInZone(zone, steps, std::make_shared<st::Context>(), log));
        EXPECT_TRUE(rec.rootStarted);
        expectInOrder(log, c.lines);
        // Neither word may appear: "FATAL" would mean that the error ended the body of start-up,
        // "UNCaught" that it got as far as the zone.
        EXPECT_FALSE(log.contains(QStringLiteral("FATAL"))) << log.joined().toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("UNCaught"))) << log.joined().toStdString();
        // A rejected session must not be followed by the line that reports success.
        if (QString(c.name) == QLatin1String("hosted auth rejects the session")) {
            EXPECT_FALSE(log.contains(QStringLiteral("[Startup] Supabase initialized")));
        }
    }
}

// The first task fails at 10 ms and the second is due at 20 ms. The second still running shows
// that a failure does not stop the tasks behind it.
TEST(StartupFailures, ADeferredTaskFailsAloneWithItsOwnLine)
{
    Recorder rec;
    st::Steps steps = rec.steps();
    bool secondRan = false;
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
    // Waiting for the later task is enough for the check of the earlier one, whose failure line is
    // due 10 ms before.
    ASSERT_TRUE(runUntil([&] { return secondRan; }));
    EXPECT_TRUE(log.contains(QStringLiteral("[Main] Startup ping failed (non-fatal): Exception: offline")));
    // The task's failure is logged under its own prefix and goes no further, so the zone's handler
    // must not see it.
    EXPECT_FALSE(log.contains(QStringLiteral("UNCaught")));
}

// A store that cannot be made or opened ends start-up. The error is logged, shown to the user and
// passed on to the zone, and neither the root application nor a deferred task may run after it.
TEST(StartupFailures, FatalStepsStopBeforeTheRootAppAndReachTheZone)
{
    struct Case {
        const char *name;
        std::function<void(st::Steps &)> breakIt;
        QStringList lines;
        // The failing step is not in this list, because its replacement does not record itself. In
        // the sqlite case the list therefore ends with createStores, the step before openStorage.
        QStringList ranBeforeStop;
    };
    const QList<Case> cases = {
        {"stores",
         [](st::Steps &s) {
             s.createStores = [](st::Context &) -> QCoro::Task<> { throw StateError(QStringLiteral("no HOME")); };
         },
         {"FATAL ERROR IN MAIN: Bad state: no HOME", "STACK TRACE: ", "UNCaught async error: Bad state: no HOME",
          "UNCaught async stack: "},
         {"bindings", "hmac", "tempFiles", "clipboard", "systemUi", "errorHook", "databaseFactory", "hostedAuth"}},
        {"sqlite",
         [](st::Steps &s) {
             // This step logs the failure twice on its way out, first with its own line and then
             // with the fatal one. The stores case above has no line of its own and starts with
             // the fatal one.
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
        bool deferredRan = false;
        // A task without a delay is the one most likely to slip through, so its absence is the
        // strictest check that nothing deferred is started after a fatal error.
        steps.deferredTasks = {{QStringLiteral("micro"), std::nullopt,
                                [&](st::Context &) -> QCoro::Task<> {
                                    deferredRan = true;
                                    co_return;
                                },
                                QStringLiteral("micro failed: ")}};
        c.breakIt(steps);
        st::Zone zone;
        LogCapture log;
        ASSERT_TRUE(runInZone(zone, steps, std::make_shared<st::Context>(), log));
        expectInOrder(log, c.lines);
        // Whole lists are compared, so a step that ran after the failure would be noticed as well.
        EXPECT_EQ(rec.ran, c.ranBeforeStop);
        EXPECT_FALSE(rec.rootStarted);
        EXPECT_FALSE(log.contains(QStringLiteral("[Startup] Starting the root app")));
        // The user is told, with the error's text.
        ASSERT_TRUE(rec.failureShown.has_value());
        // The text shown is the bare error, such as "Bad state: no HOME", and the log lines hold
        // it behind their prefix. Both cases list more than three lines, so index 2 is in range.
        EXPECT_TRUE(c.lines.first().contains(*rec.failureShown) || c.lines[2].contains(*rec.failureShown));
        // Gives a wrongly scheduled task the chance to run before the test claims that it did not.
        processEvents();
        EXPECT_FALSE(deferredRan);
    }
}

// Steps 1 and 4 have no guard: their errors go straight to the zone.
TEST(StartupFailures, UnguardedEarlyStepsReachTheZone)
{
    Recorder rec;
    st::Steps steps = rec.steps();
    // The clipboard is the fourth step of the recorded order, so the three steps before it have
    // already run when this throws.
    steps.registerClipboard = [] { throw Exception(QStringLiteral("no clipboard")); };
    st::Zone zone;
    LogCapture log;
    ASSERT_TRUE(runInZone(zone, steps, std::make_shared<st::Context>(), log));
    expectInOrder(log, {"UNCaught async error: Exception: no clipboard", "UNCaught async stack: "});
    EXPECT_FALSE(rec.rootStarted);
    // The missing fatal line is what sets this path apart: the error skips the handler of the main
    // body and is logged by the zone alone.
    EXPECT_FALSE(log.contains(QStringLiteral("FATAL ERROR IN MAIN")));
}

// Counts the calls to signOut that the zone makes and can let them fail. It reports no current
// session, yet a sign-out is still expected in the cases below, so the zone must not make it
// depend on currentSession().
class CountingAuthClient : public HostedAuthClient {
public:
    std::optional<HostedSession> currentSession() const override { return std::nullopt; }
    QCoro::Task<> signOut() override
    {
        // Counted before the failure is thrown, so an attempt that fails counts too. The case with
        // "network down" expects 1 for this reason.
        ++signOuts;
        if (failSignOut)
            throw Exception(QStringLiteral("network down"));
        co_return;
    }
    int signOuts = 0;
    bool failSignOut = false;
};

// Throws one error per case into the zone. Texts with the refresh token code and a sign-in error
// with status 400 lead to a sign-out, while status 401 and an ordinary error do not. In all cases
// the error is logged in the end.
TEST(StartupZone, AnInvalidSessionErrorSignsOutAndEveryErrorIsLogged)
{
    struct Case {
        const char *error;
        bool hasClient;
        bool failSignOut;
        // The last entry is the line the test waits for, so it has to be the last of the expected
        // lines to be logged. The result of the sign-out stands before the uncaught line: the zone
        // finishes the sign-out first.
        QStringList lines;
        int signOuts;
    };
    const QList<Case> cases = {
        {"AuthApiException(message: Invalid Refresh Token: Refresh Token Not Found, statusCode: 400, code: refresh_token_not_found)",
         true, false,
         {"Detected invalid refresh token in global handler. Attempting to clear session...",
          "Successfully signed out after invalid token error.", "UNCaught async error: ", "UNCaught async stack: "},
         1},
        {"AuthApiException(statusCode: 400)", true, true,
         {"Detected invalid refresh token in global handler.", "Failed to force sign out: Exception: network down",
          "UNCaught async error: ", "UNCaught async stack: "},
         1},
        {"refresh_token_not_found", false, false,
         {"Detected invalid refresh token in global handler.", "Failed to force sign out: ", "UNCaught async error: ",
          "UNCaught async stack: "},
         0},
        {"AuthApiException(statusCode: 401)", true, false, {"UNCaught async error: Exception: AuthApiException(statusCode: 401)"}, 0},
        {"plain failure", true, false, {"UNCaught async error: Exception: plain failure", "UNCaught async stack: "}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        st::Zone zone;
        auto client = std::make_shared<CountingAuthClient>();
        client->failSignOut = c.failSignOut;
        // Without this call the zone has no client to sign out with. It then logs the failed
        // attempt, and the count of the unused client stays 0.
        if (c.hasClient)
            zone.setHostedAuth(client);
        LogCapture log;
        // The sleep makes this a real coroutine that fails after it was suspended, so the error
        // cannot surface at the call and has to be caught while the task runs. The text is taken
        // by value because it must survive the suspension.
        auto failing = [](QString text) -> QCoro::Task<> {
            co_await QCoro::sleepFor(1ms);
            throw Exception(text);
        };
        QCoro::Task<> task = failing(QString::fromLatin1(c.error));
        zone.spawn(std::move(task));
        ASSERT_TRUE(runUntil([&] { return lineOf(log, c.lines.last()) >= 0; })) << log.joined().toStdString();
        expectInOrder(log, c.lines);
        EXPECT_EQ(client->signOuts, c.signOuts);
    }
}

// ---- Seeding ---------------------------------------------------------------------------------------

// An in-memory store whose reads of some keys fail.
class FailingReads : public InMemoryKeyValueStorage {
public:
    // Filled after the store has been written, so a key can hold a value and still fail to be
    // read. Keys outside the list go to the in-memory store as usual.
    QStringList failing;
    // The key is a value and not a reference, since the coroutine may use it after the caller's
    // argument is gone.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (failing.contains(key))
            throw Exception(QStringLiteral("cannot read ") + key);
        co_return co_await InMemoryKeyValueStorage::read(key);
    }
};

// Receives what the seeding sets. Every field is optional so that a test can tell a setter that
// was never called from one called with the default: useRtl is nullopt when nothing is stored, but
// false for the stored text "yes".
struct Seeded {
    std::optional<QString> selected;
    std::optional<QString> locale;
    std::optional<bool> useRtl;
    std::optional<QString> alternateLanguage;
    std::optional<bool> enableAlternateLanguage;
    std::optional<bool> enableAlternateInterface;
    std::optional<bool> markdownDebug;
    std::optional<bool> internalDebug;
    std::optional<bool> creditsDisabled;
    std::optional<double> fontSize;
    std::optional<bool> animations;
    std::optional<OrderedJson> resolutionQueued;

    // The functions write into this object through its address, so it has to stay in place until
    // the seeding has finished. seed() below waits for that before it returns the object.
    st::SeedTargets targets()
    {
        st::SeedTargets t;
        // The one target that is read: the seeding has to know whether a selection is already
        // there before it takes a favourite.
        t.selectedEndpointId = [this] { return selected; };
        t.setSelectedEndpointId = [this](QString v) { selected = v; };
        t.setLocale = [this](QString v) { locale = v; };
        t.setUseRtl = [this](bool v) { useRtl = v; };
        t.setAlternateLanguage = [this](QString v) { alternateLanguage = v; };
        t.setEnableAlternateLanguage = [this](bool v) { enableAlternateLanguage = v; };
        t.setEnableAlternateInterface = [this](bool v) { enableAlternateInterface = v; };
        t.setChatMarkdownDebugMode = [this](bool v) { markdownDebug = v; };
        t.setChatShowInternalMessagesDebugMode = [this](bool v) { internalDebug = v; };
        t.setCreditsDisplayDisabled = [this](bool v) { creditsDisabled = v; };
        t.setFontSizeAdjustment = [this](double v) { fontSize = v; };
        t.setAnimationsEnabled = [this](bool v) { animations = v; };
        // Just keeps the list that was queued. Looking it up in a catalogue is tested on its own
        // further down.
        t.scheduleFavoriteResolution = [this](OrderedJson list) { resolutionQueued = list; };
        return t;
    }
};

// Seeds targets from a store holding `stored`, whose reads of the `failing` keys fail.
Seeded seed(const QList<std::pair<QString, QString>> &stored, QStringList failing = {})
{
    auto prefs = std::make_shared<FailingReads>();
    for (const auto &[k, v] : stored)
        await(prefs->write(k, v));
    // Set after the writes, so the stored values are in place before reads start to fail.
    prefs->failing = failing;
    Seeded s;
    // The seeding also hands back the favourites it parsed. They are dropped here and checked in
    // the registry tests, where they end up in the context.
    std::optional<OrderedJson> favorites;
    await(st::seedFromPreferences(prefs, s.targets(), &favorites));
    return s;
}

// With an empty store the seeding leaves the setters alone, with one exception: animations are set
// to false explicitly rather than left to the default of the target.
TEST(StartupSeeding, NothingStoredKeepsTheDefaultsAndTurnsAnimationsOff)
{
    LogCapture log;
    const Seeded s = seed({});
    EXPECT_EQ(s.selected, std::nullopt);
    EXPECT_EQ(s.locale, std::nullopt);
    EXPECT_EQ(s.useRtl, std::nullopt);
    EXPECT_EQ(s.alternateLanguage, std::nullopt);
    EXPECT_EQ(s.fontSize, std::nullopt);
    EXPECT_EQ(s.animations, std::optional<bool>(false));
    EXPECT_EQ(s.resolutionQueued, std::nullopt);
    expectInOrder(log, {"[Startup] favorite_models read null @", "[Startup] app_locale read=null @",
                        "[Startup] use_rtl read=null @", "[Startup] enable_animations read=null @"});
    // The animations key is the last one logged, and its line goes on after the time stamp to name
    // the default that was used.
    EXPECT_TRUE(log.lines().last().endsWith(QStringLiteral(" default=false"))) << log.lines().last().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("selected_endpoint_id")));
}

// Flags are compared without regard to case, so "TRUE" and "True" count as true, while "yes" and
// "1" become false rather than being left unset. The font offset may be negative.
TEST(StartupSeeding, ValuesAsStored)
{
    LogCapture log;
    const Seeded s = seed({{"app_locale", "de"}, {"use_rtl", "TRUE"}, {"enable_alternate_language", "yes"},
                           {"enable_alternate_interface", "true"}, {"alternate_language", "fa"},
                           {"chat_markdown_debug_mode", "True"}, {"chat_show_internal_messages_debug_mode", "1"},
                           {"disable_credits_display", "true"}, {"font_size_adjustment", "-2.5"},
                           {"enable_animations", "True"}, {"selected_endpoint_id", "openai:gpt"}});
    EXPECT_EQ(s.locale, QStringLiteral("de"));
    EXPECT_EQ(s.useRtl, std::optional<bool>(true));
    EXPECT_EQ(s.enableAlternateLanguage, std::optional<bool>(false)); // only "true" counts
    EXPECT_EQ(s.enableAlternateInterface, std::optional<bool>(true));
    EXPECT_EQ(s.alternateLanguage, QStringLiteral("fa"));
    EXPECT_EQ(s.markdownDebug, std::optional<bool>(true));
    EXPECT_EQ(s.internalDebug, std::optional<bool>(false));
    EXPECT_EQ(s.creditsDisabled, std::optional<bool>(true));
    EXPECT_EQ(s.fontSize, std::optional<double>(-2.5));
    EXPECT_EQ(s.animations, std::optional<bool>(true));
    EXPECT_EQ(s.selected, QStringLiteral("openai:gpt"));
    EXPECT_TRUE(log.contains(QStringLiteral("[Startup] app_locale read=de @")));
    // The log shows the text as it was stored, with its capital letter, and not the value made
    // from it.
    EXPECT_TRUE(log.contains(QStringLiteral("[Startup] enable_animations read=True @")));
}

TEST(StartupSeeding, OddValuesAndFavourites)
{
    struct Case {
        const char *name;
        QList<std::pair<QString, QString>> stored;
        // Gets the log as well, since some cases differ just in what was logged.
        std::function<void(const Seeded &, const LogCapture &)> check;
    };
    const QList<Case> cases = {
        {"font text that is no number", {{"font_size_adjustment", "abc"}},
         [](const Seeded &s, const LogCapture &) { EXPECT_EQ(s.fontSize, std::optional<double>(0)); }},
        // A NaN or infinite offset would make every text size meaningless: such text counts as no number.
        {"font NaN", {{"font_size_adjustment", "NaN"}},
         [](const Seeded &s, const LogCapture &) { EXPECT_EQ(s.fontSize, std::optional<double>(0)); }},
        {"font infinite", {{"font_size_adjustment", "-inf"}},
         [](const Seeded &s, const LogCapture &) { EXPECT_EQ(s.fontSize, std::optional<double>(0)); }},
        {"font with blanks", {{"font_size_adjustment", " 1.5 "}},
         [](const Seeded &s, const LogCapture &) { EXPECT_EQ(s.fontSize, std::optional<double>(1.5)); }},
        {"rtl yes", {{"use_rtl", "yes"}}, [](const Seeded &s, const LogCapture &) { EXPECT_EQ(s.useRtl, std::optional<bool>(false)); }},
        {"empty favourites list", {{"favorite_models", "[]"}},
         [](const Seeded &s, const LogCapture &log) {
             // An empty list offers nothing to select, but the resolution is queued all the same.
             // The length in the log is that of the stored text: "[]" has two characters.
             EXPECT_EQ(s.selected, std::nullopt);
             ASSERT_TRUE(s.resolutionQueued.has_value());
             EXPECT_TRUE(s.resolutionQueued->empty());
             EXPECT_TRUE(log.contains(QStringLiteral("[Startup] favorite_models read len=2 @")));
         }},
        {"empty selection, favourites stored", {{"selected_endpoint_id", ""}, {"favorite_models", R"(["a:1","b:2"])"}},
         [](const Seeded &s, const LogCapture &) {
             // An empty stored selection counts as none, so the first favourite is taken at once,
             // before a catalogue could say whether it exists. The resolution is queued in
             // addition.
             EXPECT_EQ(s.selected, QStringLiteral("a:1"));
             EXPECT_TRUE(s.resolutionQueued.has_value());
         }},
        {"selection kept over favourites", {{"selected_endpoint_id", "x:9"}, {"favorite_models", R"(["a:1"])"}},
         [](const Seeded &s, const LogCapture &) { EXPECT_EQ(s.selected, QStringLiteral("x:9")); }},
        {"favourites as an object", {{"favorite_models", R"({"a":1})"}, {"app_locale", "ar"}},
         [](const Seeded &s, const LogCapture &log) {
             // The text is valid JSON but not a list, which is handled like a failed read: two log
             // lines, nothing queued, and the seeding moves on to the next key.
             expectInOrder(log, {"Reading favorite_models failed (non-fatal): ", "favorite_models stack: ",
                                 "[Startup] app_locale read=ar"});
             EXPECT_EQ(s.resolutionQueued, std::nullopt);
             EXPECT_EQ(s.locale, QStringLiteral("ar")); // later keys still read
         }},
        {"favourites not JSON", {{"favorite_models", "[oops"}},
         [](const Seeded &s, const LogCapture &log) {
             EXPECT_TRUE(log.contains(QStringLiteral("Reading favorite_models failed (non-fatal): ")));
             // The keys after the broken one are still handled, so animations get their default as
             // they would with an empty store.
             EXPECT_EQ(s.animations, std::optional<bool>(false));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const Seeded s = seed(c.stored);
        c.check(s, log);
    }
}

// Makes five keys fail to be read and checks that the others still arrive. A failing font offset
// leaves the setter uncalled, unlike stored text that is no number, which sets 0.
TEST(StartupSeeding, AFailingKeyIsSkippedWithItsOwnLine)
{
    LogCapture log;
    const Seeded s = seed({{"app_locale", "de"}, {"use_rtl", "true"}, {"font_size_adjustment", "3"}, {"enable_animations", "true"}},
                          {"use_rtl", "chat_markdown_debug_mode", "font_size_adjustment", "enable_animations", "selected_endpoint_id"});
    // The handling differs by key: use_rtl logs a stack line too, the others one line.
    // chat_markdown_debug_mode is not even stored, because a failing read is an error whether or
    // not there is a value behind it.
    expectInOrder(log, {"Reading use_rtl failed (non-fatal): Exception: cannot read use_rtl", "use_rtl stack: ",
                        "Reading chat_markdown_debug_mode failed: Exception: cannot read chat_markdown_debug_mode",
                        "Reading font_size_adjustment failed: Exception: cannot read font_size_adjustment"});
    EXPECT_EQ(s.locale, QStringLiteral("de"));
    EXPECT_EQ(s.useRtl, std::nullopt);
    EXPECT_EQ(s.fontSize, std::nullopt);
    // Animations fall back to the default; the selection is skipped without a line.
    EXPECT_EQ(s.animations, std::optional<bool>(false));
    EXPECT_FALSE(log.contains(QStringLiteral("selected_endpoint_id")));
}

TEST(StartupSeeding, SystemAlternateLanguageBecomesTheDeviceLanguage)
{
    // The environment belongs to the whole process, so the value found here is put back at the end
    // for the tests that follow.
    const QByteArray previous = qgetenv("LANGUAGE");
    qputenv("LANGUAGE", "zh_TW");
    const Seeded s = seed({{"alternate_language", "system"}});
    // The stored word "system" is not passed on. It is replaced while seeding by the tag of the
    // device language, here zh_TW turned into its script form.
    EXPECT_EQ(s.alternateLanguage, QStringLiteral("zh-Hant"));
    qputenv("LANGUAGE", "C");
    // The "C" locale names no language, so the tag falls back to English.
    EXPECT_EQ(deviceLanguageTag(), QStringLiteral("en"));
    qputenv("LANGUAGE", previous);
}

// Calls the resolution directly with three catalogues in mind: one that knows a favourite, one
// that comes after the user has chosen, and one that is too slow.
TEST(StartupSeeding, FavouriteResolutionTakesTheFirstKnownFavourite)
{
    std::optional<QString> selected;
    // Writes the same variable that current reads, so the resolution sees a choice made in the
    // meantime just as it would in the application.
    const auto select = [&](QString id) { selected = id; };
    const auto current = [&] { return selected; };
    const OrderedJson favorites = OrderedJson::parse(R"(["gone:1","b:2","c:3"])");
    const auto catalogue = []() -> QCoro::Task<QStringList> { co_return QStringList{"c:3", "b:2"}; };
    LogCapture log;
    await(st::resolveFavoriteModel(favorites, catalogue, current, select));
    // The order of the favourites decides, not that of the catalogue: gone:1 is unknown and
    // skipped, then b:2 matches, although the catalogue lists c:3 first.
    EXPECT_EQ(selected, QStringLiteral("b:2"));
    EXPECT_TRUE(log.contains(QStringLiteral("[Startup] favorite model resolved to b:2")));

    // A selection made meanwhile stays.
    selected = QStringLiteral("x:1");
    await(st::resolveFavoriteModel(favorites, catalogue, current, select));
    EXPECT_EQ(selected, QStringLiteral("x:1"));

    // A catalogue that never arrives times out.
    selected.reset();
    // Tells when the slow catalogue has finished. The test waits for it before it ends, since the
    // sleeping coroutine writes to this local variable.
    bool lateCatalogueDone = false;
    const auto never = [&lateCatalogueDone]() -> QCoro::Task<QStringList> {
        // Six times the 50 ms limit given below, so the time-out comes first by a wide margin.
        co_await QCoro::sleepFor(300ms);
        lateCatalogueDone = true;
        co_return QStringList{"b:2"};
    };
    LogCapture timeoutLog;
    await(st::resolveFavoriteModel(favorites, never, current, select, 50ms));
    EXPECT_EQ(selected, std::nullopt);
    expectInOrder(timeoutLog, {"Resolving favorite model id failed (non-fatal): TimeoutException", "Resolver stack: "});
    // The catalogue arriving after the time-out changes nothing.
    ASSERT_TRUE(runUntil([&] { return lateCatalogueDone; }));
    // Lets whatever the late answer may have queued run, so that the second check of the selection
    // means something.
    processEvents();
    EXPECT_EQ(selected, std::nullopt);
}

// ---- Seeding into the registry ------------------------------------------------------------------------

// A container over real in-memory stores whose model catalogue is read from a catalogue file the
// test writes; the catalogue waits for `released` so that a test can act before it arrives.
struct SeededRegistry {
    // The test's flags and stores are shared pointers because the catalogue's coroutine holds
    // copies of them and can still be waiting when this struct is gone.
    std::shared_ptr<InMemoryKeyValueStorage> preferences = std::make_shared<InMemoryKeyValueStorage>();
    std::shared_ptr<QString> catalogueFile = std::make_shared<QString>();
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
    // Set as soon as the catalogue is requested, before the wait, and so marks that the resolution
    // has begun.
    std::shared_ptr<bool> catalogueAsked = std::make_shared<bool>(false);
    // Set before the file is parsed, so it also becomes true for a file that turns out to be
    // broken.
    std::shared_ptr<bool> catalogueRead = std::make_shared<bool>(false);
    st::Context context;

    SeededRegistry()
    {
        std::vector<registry::Override> overrides;
        overrides.push_back(preferencesStorageProvider.overrideWithValue(preferences));
        // Local copies let the lambda capture the pointers by value. Capturing this instead would
        // tie the waiting coroutine to the life of the struct.
        auto file = catalogueFile;
        auto gate = released;
        auto read = catalogueRead;
        auto asked = catalogueAsked;
        overrides.push_back(modelsAssetProvider.overrideWith([file, gate, read, asked](registry::Ref &) -> QCoro::Task<std::vector<ModelEntry>> {
            *asked = true;
            // Polls every 5 ms until the test opens the gate. This gives a test a certain span
            // between the seeding and the arrival of the catalogue, in which it can change the
            // selection.
            while (!*gate)
                co_await QCoro::sleepFor(5ms);
            *read = true;
            // Parsing happens after the wait, so a test can still write the file once the registry
            // exists. Text that is not JSON makes the provider fail, which one of the favourites
            // cases uses.
            const OrderedJson records = OrderedJson::parse(file->toStdString());
            co_return groupCatalogueRecords(records.get<std::vector<OrderedJson>>());
        }));
        // The same store goes into the context and into the override, so values written by a test
        // are seen through both.
        context.preferences = preferences;
        // The overrides are moved into the container, so they all have to be in the list by now.
        context.container = std::make_shared<registry::Container>(std::move(overrides));
    }

    // Follows the order of start-up: the preferences exist first, then the empty API configuration
    // is set, then the stored values are read into the registry's entries.
    void seed(st::Zone &zone, const QList<std::pair<QString, QString>> &stored)
    {
        for (const auto &[k, v] : stored)
            await(preferences->write(k, v));
        st::setEmptyApiConfig(context);
        await(st::seedFromPreferences(preferences, st::registrySeedTargets(context, QPointer<st::Zone>(&zone), 10s),
                                      &context.favorites));
    }
    registry::Container &c() { return *context.container; }
    // Lets the catalogue load once the resolution asked for it.
    void releaseCatalogue()
    {
        // Call this only after favourites were stored. Without them nothing requests the
        // catalogue, and the wait ends in a failure.
        ASSERT_TRUE(runUntil([this] { return *catalogueAsked; }));
        *released = true;
    }
};

// Seeds a fresh container per case and reads the entries back, so it covers the path from the
// stored text to the value the application sees.
TEST(StartupRegistrySeeding, StoredPreferencesReachTheEntries)
{
    struct Case {
        const char *name;
        QList<std::pair<QString, QString>> stored;
        std::function<void(registry::Container &)> check;
    };
    const QList<Case> cases = {
        {"nothing stored keeps the entries' defaults",
         {},
         [](registry::Container &c) {
             // Reads the entry itself, which holds nullopt when neither a selection nor favourites
             // are stored.
             EXPECT_EQ(c.read(selectedEndpointIdProvider), std::nullopt);
             EXPECT_EQ(c.read(localeProvider), QStringLiteral("system"));
             EXPECT_EQ(c.read(appThemeIdProvider), QStringLiteral("light-blue"));
             EXPECT_EQ(c.read(fontSizeAdjustmentProvider), 0.0);
             EXPECT_FALSE(c.read(animationsEnabledProvider)); // animations are off in this build
             EXPECT_FALSE(creditsDisplayDisabled());
             EXPECT_TRUE(c.read(showModelNamesProvider));
             EXPECT_TRUE(c.read(showUsageStatsProvider));
         }},
        {"every key as stored",
         {{"selected_endpoint_id", "openai:gpt"}, {"app_locale", "de"}, {"use_rtl", "TRUE"}, {"alternate_language", "fa"},
          {"enable_alternate_language", "true"}, {"enable_alternate_interface", "true"}, {"chat_markdown_debug_mode", "true"},
          {"chat_show_internal_messages_debug_mode", "True"}, {"disable_credits_display", "true"},
          {"font_size_adjustment", "2.5"}, {"enable_animations", "true"}, {"show_model_names", "false"},
          {"show_usage_stats", "FALSE"}},
         [](registry::Container &c) {
             EXPECT_EQ(c.read(selectedEndpointIdProvider), std::optional<QString>(QStringLiteral("openai:gpt")));
             EXPECT_EQ(c.read(localeProvider), QStringLiteral("de"));
             EXPECT_TRUE(c.read(useRtlProvider));
             EXPECT_EQ(c.read(alternateLanguageProvider), QStringLiteral("fa"));
             EXPECT_TRUE(c.read(enableAlternateLanguageProvider));
             EXPECT_TRUE(c.read(enableAlternateInterfaceProvider));
             EXPECT_TRUE(c.read(chatMarkdownDebugModeProvider));
             EXPECT_TRUE(c.read(chatShowInternalMessagesDebugModeProvider));
             EXPECT_TRUE(creditsDisplayDisabled());
             EXPECT_EQ(c.read(fontSizeAdjustmentProvider), 2.5);
             EXPECT_TRUE(c.read(animationsEnabledProvider));
             EXPECT_FALSE(c.read(showModelNamesProvider));
             EXPECT_FALSE(c.read(showUsageStatsProvider));
             // Derived entries follow the seeded values.
             EXPECT_EQ(c.read(effectiveLocaleProvider), QStringLiteral("fa"));
         }},
        {"flags other than true are false; an odd font offset is 0",
         {{"use_rtl", "yes"}, {"disable_credits_display", "1"}, {"font_size_adjustment", "big"}, {"app_locale", ""}},
         [](registry::Container &c) {
             EXPECT_FALSE(c.read(useRtlProvider));
             EXPECT_FALSE(creditsDisplayDisabled());
             EXPECT_EQ(c.read(fontSizeAdjustmentProvider), 0.0);
             // An empty stored locale gives the same result as no stored locale.
             EXPECT_EQ(c.read(localeProvider), QStringLiteral("system"));
         }},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // This flag is read through a free function and not from the container, so a new container
        // does not reset it. Without this line the case that stores "true" would spill over into
        // the next one.
        setCreditsDisplayDisabled(false);
        LogCapture log;
        st::Zone zone;
        SeededRegistry r;
        r.seed(zone, tc.stored);
        EXPECT_EQ(r.c().read(apiConfigProvider), ApiConfig::empty());
        tc.check(r.c());
    }
    // Does the same for the tests that run after this one.
    setCreditsDisplayDisabled(false);
}

// Walks through the favourites with the real targets: the first favourite that is already
// selected, a selection emptied while the catalogue is on its way, and a catalogue that cannot be
// read.
TEST(StartupRegistrySeeding, FavouritesResolveAgainstTheCatalogue)
{
    const QString catalogue = QStringLiteral(
        R"([{"id": "c:3", "provider": "openai", "display": "C", "model": "c"},
            {"id": "b:2", "provider": "openai", "display": "B", "model": "b"}])");
    const QString favourites = QStringLiteral(R"(["gone:1","b:2","c:3"])");

    // The first favourite is selected at once; the resolution finds the selection taken and keeps it.
    {
        LogCapture log;
        st::Zone zone;
        SeededRegistry r;
        *r.catalogueFile = catalogue;
        r.seed(zone, {{"favorite_models", favourites}});
        // The identifier is selected although the catalogue does not contain it, because the
        // catalogue has not been read at this point.
        EXPECT_EQ(r.c().read(selectedEndpointIdProvider), std::optional<QString>(QStringLiteral("gone:1")));
        ASSERT_TRUE(r.context.favorites.has_value());
        EXPECT_EQ(r.context.favorites->size(), 3u);
        r.releaseCatalogue();
        // No log line announces that the resolution left the selection alone. The test therefore
        // waits for the catalogue to be read and then pumps the event loop, so that the resolution
        // can finish before the check.
        ASSERT_TRUE(runUntil([&] { return *r.catalogueRead; }));
        processEvents();
        EXPECT_EQ(r.c().read(selectedEndpointIdProvider), std::optional<QString>(QStringLiteral("gone:1")));
        EXPECT_FALSE(log.contains(QStringLiteral("favorite model resolved")));
    }
    // A selection cleared before the catalogue arrives is filled with the first favourite it knows.
    {
        LogCapture log;
        st::Zone zone;
        SeededRegistry r;
        *r.catalogueFile = catalogue;
        r.seed(zone, {{"favorite_models", favourites}});
        // The gate is still closed here, so the selection is certainly empty by the time the
        // resolution looks at it.
        r.c().setState(selectedEndpointIdProvider, std::optional<QString>());
        r.releaseCatalogue();
        ASSERT_TRUE(runUntil([&] { return log.contains(QStringLiteral("[Startup] favorite model resolved to b:2")); }))
            << log.joined().toStdString();
        EXPECT_EQ(r.c().read(selectedEndpointIdProvider), std::optional<QString>(QStringLiteral("b:2")));
    }
    // A catalogue that fails to load is logged; the selection stays empty.
    {
        LogCapture log;
        st::Zone zone;
        SeededRegistry r;
        *r.catalogueFile = QStringLiteral("{not json");
        // An empty list selects nothing but still queues the resolution, so the catalogue is
        // requested and its failure can be observed.
        r.seed(zone, {{"favorite_models", "[]"}});
        r.releaseCatalogue();
        // The stack line is the second of the two failure lines, so once it is there the one
        // checked next has been logged too.
        ASSERT_TRUE(runUntil([&] { return log.contains(QStringLiteral("Resolver stack: ")); })) << log.joined().toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Resolving favorite model id failed (non-fatal): ")));
        EXPECT_EQ(r.c().read(selectedEndpointIdProvider), std::nullopt);
        // The resolution handles its own failure, so nothing may reach the zone.
        EXPECT_FALSE(log.contains(QStringLiteral("UNCaught")));
    }
}

// ---- Real stores ------------------------------------------------------------------------------------

class StartupStoresTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Tests that fail on purpose leave the storage unset or not opened, so both are checked
        // before closing it.
        if (context->storage && context->storage->isInitialized())
            await(context->storage->close());
        // Background work of the storage may go on after the close. Waiting until none is left
        // keeps it from running into the next test, which may use the same data folder.
        EXPECT_TRUE(runUntil([] { return SQLiteStorage::backgroundTasksInFlight() == 0; }, 60s));
        // The settings store keeps its storage in a static place, and start-up has put this test's
        // preferences there. A fresh in-memory store takes its place, so later tests do not reach
        // into this one's files.
        AppSettingsStore::setStorage(std::make_shared<InMemoryKeyValueStorage>());
    }

    // The real stores, with the keychain replaced by `keychain` when one is given.
    st::Steps realSteps(std::shared_ptr<KeyValueStorage> keychain = {})
    {
        // Steps not assigned below stay as a default Steps leaves them. The stores, the storage
        // and the catalogue sync are real, while the last two steps merely record what happened.
        st::Steps steps;
        steps.createStores = [keychain](st::Context &c) { return st::createStores(c, keychain); };
        steps.openStorage = [](st::Context &c) { return st::openStorage(c); };
        steps.initCatalogueSync = st::defaultSteps().initCatalogueSync;
        steps.startRootApp = [this](st::Context &) { rootStarted = true; };
        steps.showStartupFailure = [this](st::Context &, std::exception_ptr e) { shown = st::errorText(e); };
        return steps;
    }

    // Kept in the fixture rather than in the test, so that TearDown can still reach the storage
    // that start-up opened, also when a test stops early.
    std::shared_ptr<st::Context> context = std::make_shared<st::Context>();
    bool rootStarted = false;
    std::optional<QString> shown;
};

// Runs the real steps against the test's home folder, with an in-memory keychain in place of the
// desktop's, and then checks that start-up and the registry share the same objects.
TEST_F(StartupStoresTest, OpensTheRealStoresInOrder)
{
    auto keychain = std::make_shared<SwitchableKeychain>(std::make_shared<InMemoryKeyValueStorage>());
    st::Zone zone;
    LogCapture log;
    ASSERT_TRUE(runInZone(zone, realSteps(keychain), context, log));
    EXPECT_TRUE(rootStarted) << log.joined().toStdString();
    // The preferences are ready before the secure storage, and the secure storage before the
    // database. The catalogue sync comes last.
    expectInOrder(log, {"[Startup] SharedPreferencesStorage ready @", "[Startup] DataDirectoryService ready @",
                        "[Startup] AppPreferencesStorage ready @", "[Startup] Secure storage ready @",
                        "[Startup] SQLiteStorage initialized @", "[Startup] ModelAssetSyncService initialized @"});
    // Compares pointers, so an equal but separate store would fail. Two stores over the same
    // preferences could drift apart.
    EXPECT_EQ(AppSettingsStore::storage(), context->preferences);
    // The catalogue sync keeps its last sync time in the preferences store and has its folder ready.
    ASSERT_TRUE(context->container);
    const auto sync = context->container->read(modelAssetSyncServiceProvider);
    EXPECT_EQ(sync->preferencesStorage(), context->preferences);
    EXPECT_TRUE(sync->isInitialized());
    EXPECT_TRUE(std::dynamic_pointer_cast<AppPreferencesStorage>(context->preferences));
    // The registry hands out the very stores start-up made.
    ASSERT_TRUE(context->container);
    EXPECT_EQ(context->container->read(storageProvider), context->storage);
    EXPECT_EQ(context->container->read(preferencesStorageProvider), context->preferences);
    EXPECT_EQ(context->container->read(encryptedStorageProvider), context->secureStorage);
    EXPECT_TRUE(context->secureStorage);
}

TEST_F(StartupStoresTest, AStoreThatCannotOpenIsFatalAndShown)
{
    // The databases folder cannot be made: a file has its name.
    const QString data = QDir(testHome()).filePath(QStringLiteral(".local/share/VovovUZ"));
    // Makes the parent folder and no more. Had the databases folder been made as well, the file
    // below could not take its name.
    ASSERT_TRUE(QDir().mkpath(data));
    QFile blocker(data + QStringLiteral("/databases"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto keychain = std::make_shared<SwitchableKeychain>(std::make_shared<InMemoryKeyValueStorage>());
    st::Zone zone;
    LogCapture log;
    ASSERT_TRUE(runInZone(zone, realSteps(keychain), context, log));
    EXPECT_FALSE(rootStarted);
    expectInOrder(log, {"Storage initialization failed: ", "Storage init stack: ", "FATAL ERROR IN MAIN: ", "STACK TRACE: ",
                        "UNCaught async error: ", "UNCaught async stack: "});
    ASSERT_TRUE(shown.has_value());
    // The description is worked out from the error's text and the data folder alone. The folder is
    // passed in so that the advice can name the place the user has to look at.
    const st::FailureDescription d = st::describeFailure(*shown, data);
    EXPECT_EQ(d.title, QStringLiteral("Zolvi AI could not open its data"));
    EXPECT_TRUE(d.advice.contains(data)) << d.advice.toStdString();
}

// Here both reading and writing the keychain fail. The error comes up while the storage is opened,
// so it takes the same fatal path as a database that cannot be opened, but the user gets a title
// and advice of their own.
TEST_F(StartupStoresTest, AKeychainThatCannotBeReachedIsFatalAndShown)
{
    auto keychain = std::make_shared<SwitchableKeychain>(std::make_shared<InMemoryKeyValueStorage>());
    keychain->failReads = true;
    keychain->failWrites = true;
    st::Zone zone;
    LogCapture log;
    ASSERT_TRUE(runInZone(zone, realSteps(keychain), context, log));
    EXPECT_FALSE(rootStarted);
    expectInOrder(log, {"Storage initialization failed: Exception: Keychain unavailable: ", "FATAL ERROR IN MAIN: ",
                        "UNCaught async error: "});
    ASSERT_TRUE(shown.has_value());
    // The folder is left empty because the title and the advice checked here concern the keychain
    // and not a place on the disk.
    const st::FailureDescription d = st::describeFailure(*shown, QString());
    EXPECT_EQ(d.title, QStringLiteral("Zolvi AI cannot reach the keychain"));
    EXPECT_TRUE(d.advice.contains(QStringLiteral("unlocked")));
    // Nothing was written under a key that is not stored.
    EXPECT_EQ(keychain->writeAttempts, 0);
}

} // namespace
