// The sync service's states and triggers: the account check, connectivity, the debounce, the
// periodic pass, skipped passes, and what follows a pass that succeeded or failed.

#include "services/cloud/cloud_sync_test_support.h"

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// Follows the service's state as triggers arrive: initialize and syncNow called directly, a
// connectivity change, a local change, the periodic timer and a sign-in. The tests record emitted
// states in order and count meta requests, since a pass that gets as far as the network asks for
// the meta first. Timings are set in deps before a service is made from them. This first test
// needs no service: it pins the numeric order of the states, their text form and what copyWith
// carries over.
TEST(SyncStateValue, OrderTextAndCopies)
{
    EXPECT_EQ(int(SyncStatus::idle), 0);
    EXPECT_EQ(int(SyncStatus::syncing), 1);
    EXPECT_EQ(int(SyncStatus::error), 2);
    EXPECT_EQ(int(SyncStatus::offline), 3);
    EXPECT_EQ(int(SyncStatus::disabled), 4);

    const SyncState initial;
    EXPECT_EQ(initial.toString(), QStringLiteral("SyncState(status: SyncStatus.idle, lastSyncTime: null, "
                                                 "pendingChanges: 0, error: null)"));
    // Single-digit parts and 45 milliseconds check the padding: the text must read 08:07:02.045.
    const QDateTime when(QDate(2026, 3, 5), QTime(8, 7, 2, 45));
    // The second copy gives no time, so the one in the text below comes from the first.
    const SyncState failed = initial.copyWith(SyncStatus::idle, std::nullopt, when)
                                 .copyWith(SyncStatus::error, QStringLiteral("Max retries exceeded"));
    EXPECT_EQ(failed.toString(), QStringLiteral("SyncState(status: SyncStatus.error, lastSyncTime: 2026-03-05 "
                                                "08:07:02.045, pendingChanges: 0, error: Max retries exceeded)"));
    // The error is never carried over; the time is.
    const SyncState next = failed.copyWith(SyncStatus::syncing);
    EXPECT_EQ(next.errorMessage, std::nullopt);
    EXPECT_EQ(next.lastSyncTime, when);
    EXPECT_EQ(UpgradeRequiredException(std::nullopt, QStringLiteral("App update required")).what(),
              std::string("UpgradeRequiredException: App update required (min_build: null)"));
}

// A missing account is not final: the service checks again every 50 ms here, and a later check
// finds the credentials and runs the first pass without being asked.
TEST_F(CloudSyncTest, WithoutAnAccountDisabledAndCheckedAgainUntilOneExists)
{
    CloudSyncService &sync = service();
    EXPECT_EQ(sync.state().status, SyncStatus::idle);
    awaitStore(sync.initialize());
    EXPECT_EQ(sync.state().status, SyncStatus::disabled);
    EXPECT_TRUE(loggedLine(QStringLiteral("[SyncService] No cloud credentials, sync disabled")));
    // Without credentials nothing may go out, not even the meta request.
    EXPECT_EQ(server.requestCount(), 0);

    // The check repeats while there is no account.
    ASSERT_TRUE(runUntil([&] { return log.lines().count(QStringLiteral("[SyncService] Initializing...")) >= 3; }, 10s));
    EXPECT_EQ(sync.state().status, SyncStatus::disabled);

    storeAccount();
    // Idle alone is not enough, as the service can be idle before its first pass; the sync time
    // shows that a pass has finished.
    ASSERT_TRUE(runUntil([&] { return sync.state().status == SyncStatus::idle && sync.state().lastSyncTime; }, 30s));
    EXPECT_EQ(syncRequests("/sync/meta"), 1);
    // The default workspace was dirty: it went up.
    EXPECT_EQ(cloud.rows(QStringLiteral("workspaces")).size(), 1);
    EXPECT_EQ(usageUploads, 1);
    EXPECT_EQ(completions, 1);
    // Once set up it stays so.
    const int checks = int(log.lines().count(QStringLiteral("[SyncService] Initializing...")));
    awaitStore(sync.initialize());
    // Four retry intervals, long enough for a check loop that was still running to log again.
    spin(200ms);
    EXPECT_EQ(log.lines().count(QStringLiteral("[SyncService] Initializing...")), checks);
}

// A skipped pass returns normally and emits no state, so listeners don't see a short flicker to
// syncing. The two reasons are tried in turn, each with its own service.
TEST_F(CloudSyncTest, SkippedPassesLogAndLeaveTheState)
{
    CloudSyncService &disabled = service();
    awaitStore(disabled.initialize());
    // Drops the states emitted by initialize, so that the list holds only what syncNow causes.
    states.clear();
    awaitStore(disabled.syncNow());
    EXPECT_TRUE(loggedLine(QStringLiteral("[SyncService] Sync disabled, skipping")));
    EXPECT_TRUE(states.isEmpty());
    services.clear(); // its check would find the account below

    storeAccount();
    // Set before the service exists, so it finds itself offline during initialize and holds back
    // its first pass.
    connectivity->offline = true;
    CloudSyncService &offline = service();
    awaitStore(offline.initialize());
    EXPECT_EQ(offline.state().status, SyncStatus::offline);
    EXPECT_TRUE(loggedLine(QStringLiteral("[SyncService] Offline, waiting for connection")));
    states.clear();
    awaitStore(offline.syncNow());
    EXPECT_TRUE(loggedLine(QStringLiteral("[SyncService] Offline, skipping")));
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(syncRequests("/sync/meta"), 0);

    // The connection comes back: idle, then a pass.
    connectivity->set(false);
    ASSERT_TRUE(runUntil([&] { return offline.state().lastSyncTime.has_value(); }, 30s));
    // Idle, syncing and the state that ends the pass. The first two are checked by position
    // because the order matters to listeners.
    ASSERT_GE(states.size(), 3);
    EXPECT_EQ(states[0].status, SyncStatus::idle);
    EXPECT_EQ(states[1].status, SyncStatus::syncing);
    EXPECT_EQ(syncRequests("/sync/meta"), 1);

    // Gone again.
    connectivity->set(true);
    // Read directly after the switch, without running the event loop: the state must change within
    // the call.
    EXPECT_EQ(offline.state().status, SyncStatus::offline);
}

// Each change restarts the wait, so the pass comes 300 ms after the last change and not after the
// first.
TEST_F(CloudSyncTest, ABurstOfChangesGivesOnePassAfterTheDebounce)
{
    deps.timings.debounce = 300ms;
    CloudSyncService &sync = started();
    spin(500ms); // changes of the first pass itself have had their pass
    // Counted after the pause, as the passes in started() change the store themselves and may
    // cause one more debounced pass.
    const int before = syncRequests("/sync/meta");
    QElapsedTimer sinceLast;
    for (int i = 0; i < 3; ++i) {
        sync.notifyLocalChange();
        // Restarted in each round, so it measures from the last change.
        sinceLast.start();
        spin(60ms);
    }
    ASSERT_TRUE(server.waitForRequests(server.requestCount() + 1, 5s));
    // A debounce counted from the first change would fire at 300 ms, about 180 ms after the third
    // one, and fail here. The 20 ms of slack allow for timer inaccuracy.
    EXPECT_GE(sinceLast.elapsed(), 280);
    ASSERT_TRUE(runUntil([&] { return sync.state().status == SyncStatus::idle; }, 30s));
    // Twice the debounce, so a second pass left over from the burst would have had time to start.
    spin(600ms);
    EXPECT_EQ(syncRequests("/sync/meta") - before, 1);

    // A store change is a local change too.
    awaitStore(store->addMessage(message(QStringLiteral("m-burst"))));
    // The first push belongs to started(); the second can only come from the new message, which
    // nobody announced with notifyLocalChange.
    ASSERT_TRUE(runUntil([&] { return syncRequests("/sync/push") >= 2; }, 10s));
}

// The debounce stays at an hour, which leaves the timer as the trigger. Two of the four meta
// requests come from started(), so at least two periodic passes are needed and the timer must
// repeat.
TEST_F(CloudSyncTest, ThePeriodicPassRuns)
{
    deps.timings.periodic = 300ms;
    started();
    ASSERT_TRUE(runUntil([&] { return syncRequests("/sync/meta") >= 4; }, 10s));
}

// The usage upload and the completion callback run at the end of a pass and are left out when it
// fails.
TEST_F(CloudSyncTest, UsageAndTheBalanceFollowOnlyASuccessfulPass)
{
    CloudSyncService &sync = started();
    EXPECT_EQ(usageUploads, 2);
    EXPECT_EQ(completions, 2);

    awaitStore(store->addMessage(message(QStringLiteral("m1"))));
    // Scripted once only: if a 400 were retried, the second try would succeed and the pass would
    // not end in error.
    cloud.failNext("/sync/push", ScriptedResponse::text(400, "bad row"));
    awaitStore(sync.syncNow());
    EXPECT_EQ(sync.state().status, SyncStatus::error);
    EXPECT_EQ(sync.state().errorMessage, QStringLiteral("Push failed: 400 bad row"));
    EXPECT_EQ(usageUploads, 2);
    EXPECT_EQ(completions, 2);

    // A failing upload or callback does not fail the pass.
    deps.uploadUsage = []() -> QCoro::Task<bool> { throw Exception(QStringLiteral("upload broke")); };
    // A new service takes the changed upload function. That function throws from the call itself,
    // before there is a task to await, so the call must be guarded as well as the await.
    CloudSyncService &other = service();
    awaitStore(other.initialize());
    EXPECT_EQ(other.state().status, SyncStatus::idle);
    EXPECT_TRUE(loggedLine(QStringLiteral("[SyncService] Usage upload failed: Exception: upload broke")));
    // The callback still runs after the failed upload, while the upload counter can't move because
    // the counting function was replaced.
    EXPECT_EQ(completions, 3);
}

// Losing the account after setup differs from never having had one: the service does not poll for
// it, and a sign-in is what brings it back.
TEST_F(CloudSyncTest, WithoutHeadersAPassEndsDisabledUntilTheNextSignIn)
{
    const auto hosted = std::make_shared<FakeHostedAuthClient>();
    deps.hostedAuth = hosted;
    HostedSession session;
    session.accessToken = QStringLiteral("hosted-token");
    session.user.id = QStringLiteral("user-1");
    CloudSyncService &sync = started();
    ASSERT_EQ(sync.state().status, SyncStatus::idle);
    // The account is gone from the keychain: no headers can be made.
    awaitStore(keychain->deleteKey(QStringLiteral("cf_account_id")));
    awaitStore(sync.syncNow());
    EXPECT_EQ(sync.state().status, SyncStatus::disabled);
    EXPECT_EQ(sync.state().errorMessage, QStringLiteral("Authentication required"));
    EXPECT_TRUE(loggedLine(QStringLiteral("[SyncService] Failed to get auth headers")));

    // The account is back, but only a sign-in tells the service so; a sign-out changes nothing.
    awaitStore(keychain->write(QStringLiteral("cf_account_id"), QStringLiteral("acct-1")));
    awaitStore(hosted->signOut());
    // Four times the credential retry interval, so a service that polled in this state would have
    // found the restored account by now.
    spin(200ms);
    EXPECT_EQ(sync.state().status, SyncStatus::disabled);
    const int before = syncRequests("/sync/meta");
    // The sync time survives the move to disabled, which gives the next wait a value to compare
    // with.
    const QDateTime lastPass = *sync.state().lastSyncTime;

    states.clear();
    hosted->signIn(session);
    // Waits for a newer time, since the old one is still set and would satisfy a plain check for
    // presence.
    ASSERT_TRUE(runUntil([&] { return sync.state().lastSyncTime > lastPass; }, 30s)) << sync.state().toString().toStdString();
    EXPECT_EQ(sync.state().status, SyncStatus::idle);
    EXPECT_EQ(syncRequests("/sync/meta"), before + 1);
    ASSERT_GE(states.size(), 2);
    EXPECT_EQ(states[0].status, SyncStatus::idle);
    EXPECT_EQ(states[1].status, SyncStatus::syncing);

    // Signed in while offline: the pass waits for the connection.
    awaitStore(keychain->deleteKey(QStringLiteral("cf_account_id")));
    awaitStore(sync.syncNow());
    ASSERT_EQ(sync.state().status, SyncStatus::disabled);
    awaitStore(keychain->write(QStringLiteral("cf_account_id"), QStringLiteral("acct-1")));
    connectivity->offline = true;
    hosted->signIn(session);
    ASSERT_TRUE(runUntil([&] { return sync.state().status == SyncStatus::offline; }, 10s));
    // Still the count from the earlier sign-in: neither the pass without headers nor the sign-in
    // while offline asked for the meta.
    EXPECT_EQ(syncRequests("/sync/meta"), before + 1);
}

// A server that accepts a request and then stays silent must not leave the service in syncing for
// good, where later passes could be blocked.
TEST_F(CloudSyncTest, AHungServerEndsThePassInError)
{
    deps.timings.response = 300ms;
    deps.timings.idle = 300ms;
    CloudSyncService &sync = started();
    awaitStore(store->addMessage(message(QStringLiteral("m1"))));
    // Three hanging replies cover exactly the three tries, so the pass after this one gets a
    // normal answer.
    cloud.failNext("/sync/push", ScriptedResponse::hanging(), 3);
    awaitStore(sync.syncNow());
    EXPECT_EQ(sync.state().status, SyncStatus::error);
    EXPECT_TRUE(sync.state().errorMessage->startsWith(QLatin1String("TimeoutException: ")))
        << sync.state().errorMessage->toStdString();
    // Timeouts follow the pattern of broken connections: two waits, and the third failure is
    // passed on with its own text instead of the text about retries.
    EXPECT_EQ(waits, (QList<int>{100, 200}));
    EXPECT_EQ(syncRequests("/sync/push"), 4); // the first pass's and three tries
    // The next pass is not skipped.
    awaitStore(sync.syncNow());
    EXPECT_EQ(sync.state().status, SyncStatus::idle);
}

} // namespace
