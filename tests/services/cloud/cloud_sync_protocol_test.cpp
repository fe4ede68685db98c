// The sync service's requests against the product cloud's fake: push bodies, the meta decision,
// pull pages and cursors, upgrade demands, retries, and replies that must fail a pass.

#include "services/cloud/cloud_sync_test_support.h"

#include <QFile>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// Runs whole sync passes and checks them from outside, through the recorded requests, the store's
// rows and cursors, the meta items in the keychain and the final state. Each test begins with
// started(), which has already run two passes, so one push is on record before the test adds its
// own and counts are taken against that baseline. A reply is scripted with failNext before syncNow
// asks for it; requests without a script go to the fake cloud's own rows. bodyOf parses a recorded
// body with its key order kept, so that a dump can be compared as text.
OrderedJson bodyOf(const RecordedRequest &request) { return OrderedJson::parse(request.body.toStdString()); }

// Compares the whole body as one string, so a change in key order, a dropped null or a number sent
// as text fails here even though the JSON would mean the same to a lenient reader.
TEST_F(CloudSyncTest, PushSendsTheDirtyRowsByteForByte)
{
    // The store's clock adds 1000 before it returns, so starting one step early makes the next
    // stamp exactly 1767225600000.
    clock = 1767225600000 - 1000; // the store's next stamp
    CloudSyncService &sync = started();
    awaitStore(store->putConversation(QStringLiteral("conv-1"), OrderedJson::parse(R"({"title":"T"})")));
    awaitStore(store->addMessage(message(QStringLiteral("m1"))));
    // Read before the pass, because a confirmed push clears the dirty marks and these lists would
    // then be empty. The ciphertext and both stamps can't be known in advance, so the expected
    // body is built from what the store holds.
    const QList<OrderedJson> dirty = awaitStore(store->getDirtyMessages());
    ASSERT_EQ(dirty.size(), 1);
    const std::string ciphertext = dirty[0]["content"].get<std::string>();
    EXPECT_NE(ciphertext, "hello"); // the cloud never gets the plain text
    const Workspace workspace = *store->getCurrentWorkspace();
    const qint64 messageStamp = dirty[0]["updatedAt"].get<qint64>();
    const qint64 conversationStamp = awaitStore(store->getDirtyConversations())[0]["updatedAt"].get<qint64>();

    awaitStore(sync.syncNow());
    const QList<RecordedRequest> pushes = cloud.requestsTo("/sync/push");
    // The first push is the default workspace, sent inside started(); index 1 is the one under
    // test.
    ASSERT_EQ(pushes.size(), 2);
    // The conversation travels as a JSON string inside the JSON, hence the escaped quotes in its
    // value. The workspaces array is empty because the workspace was confirmed earlier, yet the
    // current one still goes along as a separate object, with its last access time as updatedAt.
    const QString expected =
        QStringLiteral(R"({"workspaceId":"%1","messages":[{"id":"m1","conversationId":"conv-1","role":"user",)"
                       R"("content":"%2","timestamp":1767225600000,"modelName":null,"provider":null,"promptTokens":null,)"
                       R"("completionTokens":null,"totalTokens":null,"actualTotalCost":null,"contentFormat":null,)"
                       R"("reasoningContent":null,"updatedAt":%3,"deletedAt":null}],"conversations":[{"id":"conv-1",)"
                       R"("value":"{\"title\":\"T\"}","updatedAt":%4,"deletedAt":null}],"workspaces":[],)"
                       R"("workspace":{"id":"%1","name":"%5","createdAt":%6,"updatedAt":%7,"deletedAt":null}})")
            .arg(workspace.id(), QString::fromStdString(ciphertext))
            .arg(messageStamp)
            .arg(conversationStamp)
            .arg(workspace.name())
            .arg(workspace.createdAt().toMSecsSinceEpoch())
            .arg(workspace.lastAccessedAt().toMSecsSinceEpoch());
    EXPECT_EQ(QString::fromUtf8(pushes[1].body), expected);
    EXPECT_EQ(pushes[1].header("Content-Type"), "application/json");
    EXPECT_TRUE(pushes[1].header("Authorization").startsWith("Bearer at-"));
    // Confirmed: nothing is dirty any more.
    EXPECT_TRUE(awaitStore(store->getDirtyMessages()).isEmpty());
    EXPECT_TRUE(awaitStore(store->getDirtyConversations()).isEmpty());
}

// With nothing dirty and nothing new in the cloud, a pass must cost a single request. The total
// count of the server is compared, so a stray push or pull to another path would show as well.
TEST_F(CloudSyncTest, AQuietPassAsksOnlyForTheMeta)
{
    CloudSyncService &sync = started();
    const int requests = server.requestCount();
    awaitStore(sync.syncNow());
    EXPECT_EQ(server.requestCount() - requests, 1);
    EXPECT_EQ(server.lastRequest().path(), "/api/sync/sync/meta");
    EXPECT_TRUE(loggedLine(QStringLiteral("[SyncService] No dirty records to push")));
    EXPECT_TRUE(loggedLine(QStringLiteral("[SyncService] No remote updates for account, skipping pull")));
    // Two uploads come from the passes in started() and the third from this one: a pass that moves
    // no rows still counts as successful.
    EXPECT_EQ(usageUploads, 3);
    EXPECT_EQ(sync.state().status, SyncStatus::idle);
    EXPECT_EQ(sync.state().pendingChanges, 0);
}

// Without the meta the service can't tell whether the cloud has news, so it leaves the pull out
// but still sends local changes, and the pass ends idle rather than in error.
TEST_F(CloudSyncTest, AFailedMetaStillPushesButNeitherPullsNorStoresMeta)
{
    CloudSyncService &sync = started();
    // These are the values left by started(): the device's own workspace moved the workspace
    // counter to 1, and no message has been seen yet.
    EXPECT_EQ(keychainItem(QStringLiteral("sync_meta_workspaces_updated")), QStringLiteral("1"));
    EXPECT_EQ(keychainItem(QStringLiteral("sync_meta_account_messages_updated")), QStringLiteral("0"));
    // This row would make a pull necessary if the meta could be read, so the unchanged pull count
    // below really comes from the failed request.
    cloud.addRemoteRow(QStringLiteral("messages"), remoteMessage(QStringLiteral("r1"), 5));
    awaitStore(store->addMessage(message(QStringLiteral("m1"))));
    cloud.failNext("/sync/meta", ScriptedResponse::text(500, "down"));
    const int pulls = syncRequests("/sync/pull");
    awaitStore(sync.syncNow());
    EXPECT_EQ(sync.state().status, SyncStatus::idle);
    EXPECT_TRUE(loggedLine(QStringLiteral("[SyncService] Failed to fetch sync meta: 500")));
    EXPECT_EQ(syncRequests("/sync/push"), 2);
    EXPECT_EQ(syncRequests("/sync/pull"), pulls);
    // The stored value must stay at 0. Had it moved on without a pull, a later pass would compare
    // equal and could miss r1.
    EXPECT_EQ(keychainItem(QStringLiteral("sync_meta_account_messages_updated")), QStringLiteral("0"));
}

// A confirmation covers only the version that was sent. If it cleared the mark by id alone, the
// edit made while the request was in flight would never reach the cloud.
TEST_F(CloudSyncTest, AMessageChangedDuringItsPushStaysDirty)
{
    CloudSyncService &sync = started();
    Message changed = message(QStringLiteral("m1"));
    awaitStore(store->addMessage(changed));
    // The delay holds the reply back for half a second, which leaves room to edit the row between
    // sending and confirmation.
    cloud.failNext("/sync/push", ScriptedResponse::json(200, R"({"success":true})").withDelay(500ms));
    const int pushes = syncRequests("/sync/push");
    // The task starts running at once and is awaited only later, so the test can act while the
    // pass is under way.
    auto pass = sync.syncNow();
    // Waits until the push has arrived. An edit made earlier could be part of the body, and the
    // test would then prove nothing.
    ASSERT_TRUE(runUntil([&] { return syncRequests("/sync/push") > pushes; }, 10s));
    awaitStore(store->updateMessage(message(QStringLiteral("m1"), QStringLiteral("edited"))));
    awaitStore(std::move(pass));
    EXPECT_EQ(sync.state().status, SyncStatus::idle);
    ASSERT_EQ(awaitStore(store->getDirtyMessages()).size(), 1);

    awaitStore(sync.syncNow());
    EXPECT_TRUE(awaitStore(store->getDirtyMessages()).isEmpty());
    // The edit goes up under the same id, so the cloud holds one row and not two.
    EXPECT_EQ(cloud.rows(QStringLiteral("messages")).size(), 1);
}

// Five rows at two per page take three pulls, with the message cursor going from 0 to 2, then 4,
// and ending at 5.
TEST_F(CloudSyncTest, PullFollowsPagesAndSavesTheirCursors)
{
    CloudSyncService &sync = started();
    // The service still asks for 500 rows; the fake cuts its pages shorter, so paging must follow
    // the reply and not the requested limit.
    cloud.pageSize = 2;
    for (int i = 1; i <= 5; ++i)
        cloud.addRemoteRow(QStringLiteral("messages"), remoteMessage(QStringLiteral("r%1").arg(i), 10 + i));
    // The pull made in started() is also on record; mid(before) below drops it.
    const int before = syncRequests("/sync/pull");
    awaitStore(sync.syncNow());
    ASSERT_EQ(sync.state().status, SyncStatus::idle) << sync.state().toString().toStdString();
    const QList<RecordedRequest> pulls = cloud.requestsTo("/sync/pull").mid(before);
    ASSERT_EQ(pulls.size(), 3);
    // The workspace cursor is already 1, since the second pass in started() pulled this device's
    // own workspace back.
    EXPECT_EQ(bodyOf(pulls[0]).dump(),
              R"({"workspaceId":null,"cursors":{"messages":0,"conversations":0,"workspaces":1},"limit":500})");
    EXPECT_EQ(bodyOf(pulls[1])["cursors"]["messages"], 2);
    EXPECT_EQ(bodyOf(pulls[2])["cursors"]["messages"], 4);
    // Cursors count positions in the cloud's sequence and are unrelated to updatedAt, which runs
    // from 11 to 15 here.
    EXPECT_EQ(awaitStore(store->getSyncCursors()).value(QStringLiteral("messages")), 5);
    EXPECT_EQ(awaitStore(store->getMessagesForConversation(QStringLiteral("conv-r"))).size(), 5);
    EXPECT_TRUE(loggedLine(QStringLiteral("[SyncService] Pull completed: 5 messages, 0 conversations")));
    // The meta is stored once all pages are in, so the next pass can skip the pull.
    EXPECT_EQ(keychainItem(QStringLiteral("sync_meta_account_messages_updated")), QStringLiteral("5"));
}

// One bad row must not block the rows behind it. It is placed between two good ones, so stopping
// at it would leave one message and rejecting the page would leave none.
TEST_F(CloudSyncTest, ARowWithoutIdIsSkippedAndTheOthersApplied)
{
    CloudSyncService &sync = started();
    OrderedJson noId = remoteMessage(QStringLiteral("x"), 3);
    noId.erase("id");
    cloud.addRemoteRow(QStringLiteral("messages"), remoteMessage(QStringLiteral("r1"), 2));
    cloud.addRemoteRow(QStringLiteral("messages"), noId);
    cloud.addRemoteRow(QStringLiteral("messages"), remoteMessage(QStringLiteral("r2"), 4));
    awaitStore(sync.syncNow());
    EXPECT_EQ(sync.state().status, SyncStatus::idle);
    EXPECT_TRUE(loggedLine(QStringLiteral("[SQLiteStorage] applyRemoteMessage: missing id, skipping message")));
    EXPECT_EQ(awaitStore(store->getMessagesForConversation(QStringLiteral("conv-r"))).size(), 2);
}

// A 426 ends the pass at once, with no retry. The body is optional help: a field that is absent or
// has the wrong type falls back to its default, and a body that isn't JSON gives both defaults.
TEST_F(CloudSyncTest, UpgradeDemandsEndThePassWithTheirText)
{
    CloudSyncService &sync = started();
    struct Case {
        ScriptedResponse answer;
        const char *text;
    };
    // The last case has both fields with swapped types: "77" as text is not converted to a number,
    // and 5 is not used as the message.
    const Case cases[] = {
        {ScriptedResponse::text(426, "<html>Upgrade</html>"), "UpgradeRequiredException: App update required (min_build: null)"},
        {ScriptedResponse::json(426, R"({"min_build":77,"message":"Please update"})"),
         "UpgradeRequiredException: Please update (min_build: 77)"},
        {ScriptedResponse::json(426, R"({"min_build":"77","message":5})"),
         "UpgradeRequiredException: App update required (min_build: null)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Gives each round something new to push under an unused id; without a dirty row no push
        // would be sent and the scripted answer would stay queued.
        awaitStore(store->addMessage(message(QStringLiteral("m-") + QUuid::createUuid().toString())));
        cloud.failNext("/sync/push", c.answer);
        awaitStore(sync.syncNow());
        EXPECT_EQ(sync.state().status, SyncStatus::error);
        EXPECT_EQ(sync.state().errorMessage, QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(loggedLine(QStringLiteral("[SyncService] Server requires app update")));
    // No wait was recorded over all three cases, which shows that the demand bypasses the retry
    // loop.
    EXPECT_TRUE(waits.isEmpty());
}

// The waits double from 100 and are recorded rather than slept. The row m1 stays dirty through the
// failing passes, so each later pass pushes it again.
TEST_F(CloudSyncTest, ServerErrorsAndBrokenConnectionsAreRetriedThreeTimes)
{
    CloudSyncService &sync = started();
    awaitStore(store->addMessage(message(QStringLiteral("m1"))));
    cloud.failNext("/sync/push", ScriptedResponse::text(503, "busy"), 3);
    const int pushes = syncRequests("/sync/push");
    awaitStore(sync.syncNow());
    EXPECT_EQ(syncRequests("/sync/push") - pushes, 3);
    // For a server error the wait also follows the third try, before the loop gives up; this is
    // why there are three waits here and two for broken connections.
    EXPECT_EQ(waits, (QList<int>{100, 200, 400}));
    // The last status is lost in the final error: the loop reports its own text once the tries are
    // used up.
    EXPECT_EQ(sync.state().errorMessage, QStringLiteral("Max retries exceeded"));
    EXPECT_TRUE(loggedLine(QStringLiteral("[SyncService] Server error 503, retry 3/3")));

    // Connections that break mid-answer: the third failure is passed on without a wait.
    waits.clear();
    cloud.failNext("/sync/push", ScriptedResponse::json(200, R"({"success":true})").dropAfter(3), 3);
    awaitStore(sync.syncNow());
    EXPECT_EQ(waits, (QList<int>{100, 200}));
    EXPECT_EQ(sync.state().status, SyncStatus::error);
    EXPECT_EQ(sync.state().errorMessage.value_or(QString()),
              QStringLiteral("HttpException: Connection closed while receiving data"));

    // A server error, then success.
    waits.clear();
    cloud.failNext("/sync/push", ScriptedResponse::text(500, "once"));
    awaitStore(sync.syncNow());
    // A single 500 costs one wait, and the second try then succeeds, so the pass ends idle.
    EXPECT_EQ(waits, (QList<int>{100}));
    EXPECT_EQ(sync.state().status, SyncStatus::idle);
}

// Pages are applied one by one, each with its cursor, so a bad page loses only itself and what
// follows. The same service runs all cases, which also shows that it recovers after each failure.
TEST_F(CloudSyncTest, AMalformedPageFailsThePassAndKeepsEarlierPages)
{
    struct Case {
        const char *name;
        QByteArray page;
    };
    // The cases lack the workspaces array, give hasMore as text, and give a cursor as text. None
    // of them may be read leniently: a guessed cursor could skip rows.
    const Case cases[] = {
        {"missing array", R"({"messages":[],"conversations":[],"newCursors":{"messages":9},"hasMore":false})"},
        {"wrong type", R"({"messages":[],"conversations":[],"workspaces":[],"hasMore":"no"})"},
        {"cursor of the wrong type", R"({"messages":[],"conversations":[],"workspaces":[],"newCursors":{"messages":"9"}})"},
    };
    CloudSyncService &sync = started();
    // One row per page, so the two rows added in each round need two pulls and the first one can
    // succeed.
    cloud.pageSize = 1;
    int pulled = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud.addRemoteRow(QStringLiteral("messages"), remoteMessage(QStringLiteral("p%1").arg(pulled), 100 + pulled));
        cloud.addRemoteRow(QStringLiteral("messages"), remoteMessage(QStringLiteral("q%1").arg(pulled), 200 + pulled));
        const QString metaBefore = *keychainItem(QStringLiteral("sync_meta_account_messages_updated"));
        // The second page of this pass is the malformed one.
        const int firstPull = syncRequests("/sync/pull");
        // Arms the bad page only after the first pull of this pass has been answered. Scripting it
        // up front would hit the first page, and nothing would be applied.
        QMetaObject::Connection hook = QObject::connect(&server, &LoopbackHttpServer::responseFinished, &server, [&](int) {
            if (syncRequests("/sync/pull") == firstPull + 1)
                cloud.failNext("/sync/pull", ScriptedResponse::json(200, c.page));
        });
        awaitStore(sync.syncNow());
        // Must go before the recovery pass, and before the captured loop variables end.
        QObject::disconnect(hook);
        EXPECT_EQ(sync.state().status, SyncStatus::error);
        EXPECT_TRUE(sync.state().errorMessage->startsWith(QLatin1String("Pull failed: ")));
        // The first page stays applied, its cursor saved; the meta is not taken over.
        EXPECT_EQ(awaitStore(store->getSyncCursors()).value(QStringLiteral("messages")), cloud.position(QStringLiteral("messages")) - 1);
        // Keeping the old meta is what makes the next pass pull again. In the first round the
        // cursor stands at 1 of 2, so that pass fetches only the second row.
        EXPECT_EQ(keychainItem(QStringLiteral("sync_meta_account_messages_updated")), metaBefore);
        // The next pass finishes the work.
        awaitStore(sync.syncNow());
        EXPECT_EQ(sync.state().status, SyncStatus::idle);
        pulled += 2;
        EXPECT_EQ(awaitStore(store->getMessagesForConversation(QStringLiteral("conv-r"))).size(), pulled);
    }
}

// The reply promises more rows but carries no new cursors, so the same request would repeat
// forever. The service allows the first pull and three repeats, four in all, then fails.
TEST_F(CloudSyncTest, MoreRowsWithoutMovedCursorsEndAfterThreeRepeats)
{
    CloudSyncService &sync = started();
    // Gives the meta a change to report; otherwise the pull would be skipped.
    cloud.addRemoteRow(QStringLiteral("messages"), remoteMessage(QStringLiteral("r1"), 2));
    // Ten scripted replies are more than the limit uses, so the loop is ended by the service and
    // not by the fake returning to normal answers.
    cloud.failNext("/sync/pull", ScriptedResponse::json(200, R"({"messages":[],"conversations":[],"workspaces":[],"hasMore":true})"), 10);
    const int before = syncRequests("/sync/pull");
    awaitStore(sync.syncNow());
    EXPECT_EQ(syncRequests("/sync/pull") - before, 4);
    EXPECT_EQ(sync.state().status, SyncStatus::error);
    EXPECT_TRUE(sync.state().errorMessage->startsWith(QLatin1String("Pull failed: the server said more rows follow")));
}

// A workspace id from the cloud can become part of a file name when its databases are deleted, so
// an id with path parts must be refused before any file is touched.
TEST_F(CloudSyncTest, ARemoteDeletedWorkspaceNeverReachesOutsideTheDatabases)
{
    CloudSyncService &sync = started();
    // The places where "../x" could end up, with and without the database suffix, seen from
    // different base folders.
    const QStringList bystanders{dataDirectory + QStringLiteral("/x"), dataDirectory + QStringLiteral("/x.db"),
                                 testHome() + QStringLiteral("/x.db")};
    for (const QString &path : bystanders) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    OrderedJson row = OrderedJson::object();
    row["id"] = "../x";
    row["name"] = "evil";
    row["updatedAt"] = 50;
    // A set deletedAt turns the row into a deletion.
    row["deletedAt"] = 50;
    cloud.addRemoteRow(QStringLiteral("workspaces"), row);
    awaitStore(sync.syncNow());
    // The pass fails as a whole here, unlike for a message without an id, which is skipped.
    EXPECT_EQ(sync.state().status, SyncStatus::error);
    for (const QString &path : bystanders)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}

} // namespace
