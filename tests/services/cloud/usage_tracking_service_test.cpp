// Usage recording and upload against a loopback cloud: the NDJSON body byte for byte, rows
// marked only when the cloud accepted them, uploads of two instances never sending the same
// rows, and the install and upgrade reports with their lifecycle flags.

#include "services/cloud/usage_tracking_test_support.h"

#include "models/usage_stats.h"
#include "storage/secure_key_value_storage.h"
#include "utils/log.h"

#include <QUuid>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// Dates in the expected bodies are derived from this one: two days back is 2026-03-03 and one day
// back is 2026-03-04. The uploaded_at value in those bodies does not follow the time of day given
// to setNow.
const QDate kToday(2026, 3, 5);

class UsageUploadTest : public UsageTrackingTest {
protected:
    // Rows of two finished days and of today, then the store's clock set to today.
    void recordSampleRows(UsageTrackingService &tracking)
    {
        // The clock has to be moved before each group of records, because a row gets its date from
        // the clock at the time of recording.
        setNow(kToday.addDays(-2), QTime(10, 0));
        await(tracking.recordUsage(QStringLiteral("gpt-4o"), QStringLiteral("openai"), QStringLiteral("text"), 10, 20));
        // Same day, provider, model and source as the call before, so both add up in one row: 10 +
        // 1 = 11 tokens in, 20 + 2 = 22 out, request_count 2.
        await(tracking.recordUsage(QStringLiteral("gpt-4o"), QStringLiteral("openai"), QStringLiteral("text"), 1, 2));
        setNow(kToday.addDays(-1), QTime(23, 0));
        // The model name "x" does not reach the upload: for the provider custom_api the expected
        // line carries "custom" instead.
        await(tracking.recordUsage(QStringLiteral("x"), QStringLiteral("custom_api"), QStringLiteral("voice"), 5, 0));
        await(tracking.recordVoiceSession(QStringLiteral("whisper"), std::nullopt, 12.5, 3.0));
        setNow(kToday, QTime(9, 0));
        await(tracking.recordUsage(QStringLiteral("today"), QStringLiteral("openai"), QStringLiteral("text"), 1, 1));
    }

    // Builds the first line of an upload when device information is present and app_locale is set.
    // Bodies are compared as bytes, so the order of the keys matters as much as their values.
    static QByteArray userMeta(const QByteArray &uuid)
    {
        return R"({"type":"user_meta","user_uuid":")" + uuid
            + R"(","uploaded_at":"2026-03-05T08:07:02.045Z","version":"1.4.2","build":"42","platform":"macos",)"
              R"("os_version":"Debian GNU/Linux 12","device_model":"Box 9","cpu_arch":"x86_64","locale":"de-de",)"
              R"("timezone":"CET","app_language":"pt-br"})";
    }
};

TEST_F(UsageUploadTest, UploadsFinishedDaysAsNdjsonAndMarksThemOnlyWhenAccepted)
{
    auto store = sharedStore();
    auto tracking = service(store);
    // Stored as pt_BR, sent as "pt-br" in app_language. Without this preference the key is
    // missing, as the test without device information shows.
    await(preferences->write(QStringLiteral("app_locale"), QStringLiteral("pt_BR")));
    recordSampleRows(*tracking);
    const QByteArray uuid = store->getCurrentUser()->uuid().toUtf8();

    // The lines are user_meta, then usage rows by date, then voice sessions, joined by newlines
    // with none at the end. The voice line has no tts_provider because the session was recorded
    // with nullopt for it.
    const QByteArray expected = userMeta(uuid) + "\n"
        R"({"type":"usage","date":"2026-03-03","provider":"openai","model":"gpt-4o","source":"text","tokens_in":11,"tokens_out":22,"request_count":2})"
        "\n"
        R"({"type":"usage","date":"2026-03-04","provider":"custom_api","model":"custom","source":"voice","tokens_in":5,"tokens_out":0,"request_count":1})"
        "\n"
        R"({"type":"voice_session","date":"2026-03-04","input_seconds":12.5,"output_seconds":3.0,"stt_provider":"whisper"})";

    // A refusal marks nothing: the same rows go again.
    server.enqueue(ScriptedResponse::json(500, "busy"));
    LogCapture log;
    EXPECT_FALSE(await(tracking->uploadStats()));
    EXPECT_TRUE(log.contains(QStringLiteral("[UsageTrackingService] Upload failed: 500 busy")));

    server.enqueue(ScriptedResponse::json(200, "{}"));
    EXPECT_TRUE(await(tracking->uploadStats()));
    ASSERT_EQ(server.requestCount(), 2);
    // Both requests, the refused and the accepted one, must carry the same body. That equality is
    // what proves the 500 answer left the rows unmarked.
    for (const RecordedRequest &request : server.requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path(), "/api/usage/upload");
        EXPECT_EQ(request.header("content-type"), "application/x-ndjson");
        EXPECT_EQ(request.header("authorization"), "Bearer tok");
        EXPECT_EQ(request.body, expected);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[UsageTrackingService] Uploaded 2 stat records, 1 voice sessions")));

    // Accepted rows are marked; today's counter is still waiting for its day to end.
    EXPECT_TRUE(await(tracking->uploadStats()));
    // An upload with nothing to send still returns true, so the unchanged request count is what
    // shows that no empty body went out.
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("[UsageTrackingService] No stats to upload")));
    // Reads the user's database file directly, since the store's own query for uploadable rows
    // would not show today's row.
    const auto raw = rawOpen(userPath(store->getCurrentUser()->id()));
    const auto pending = raw->query(QStringLiteral("SELECT model FROM usage_stats WHERE uploaded_at IS NULL"));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].toJson()["model"], "today");
}

TEST_F(UsageUploadTest, FailuresLeaveRowsUnmarked)
{
    auto store = sharedStore();
    auto tracking = service(store);
    setNow(kToday.addDays(-1), QTime(10, 0));
    await(tracking->recordUsage(QStringLiteral("m"), QStringLiteral("p"), QStringLiteral("text"), 1, 1));
    setNow(kToday, QTime(9, 0));

    // The cloud stays silent past the limit.
    tracking->setUploadTimeout(300ms);
    server.enqueue(ScriptedResponse::hanging());
    LogCapture log;
    EXPECT_FALSE(await(tracking->uploadStats(), 30s));
    // Only the prefix is checked, as the text after it comes from the failure itself; the captured
    // log is printed if the check fails.
    EXPECT_TRUE(log.contains(QStringLiteral("[UsageTrackingService] Upload error: "))) << log.joined().toStdString();

    // Without account headers the signed app headers alone go; the row is still there to send.
    auth->headers.reset();
    server.enqueue(ScriptedResponse::json(200, "{}"));
    // The row recorded before the timeout is found again here, which shows that an unanswered
    // request marks nothing.
    EXPECT_TRUE(await(tracking->uploadStats()));
    const RecordedRequest sent = server.lastRequest();
    EXPECT_FALSE(sent.hasHeader("authorization"));
    EXPECT_TRUE(sent.hasHeader("x-app-sig"));
    EXPECT_TRUE(sent.body.contains(R"("type":"usage")"));
}

TEST_F(UsageUploadTest, DeviceInformationMissingLeavesItsKeysOut)
{
    // Has to happen before service() is called, so that the service is built without a device
    // information source.
    deviceInfo.reset();
    auto store = sharedStore();
    auto tracking = service(store);
    setNow(kToday.addDays(-1), QTime(10, 0));
    // The missing speech-to-text provider leaves stt_provider out of the line. The seconds are
    // sent unrounded, 0.04, and the integer 0 appears as 0.0.
    await(tracking->recordVoiceSession(std::nullopt, QStringLiteral("system"), 0.04, 0));
    setNow(kToday, QTime(9, 0));
    server.enqueue(ScriptedResponse::json(200, "{}"));
    LogCapture log;
    EXPECT_TRUE(await(tracking->uploadStats()));
    const QList<QByteArray> lines = server.lastRequest().body.split('\n');
    // Exactly two lines: the metadata still goes out, without os_version, device_model and
    // cpu_arch, followed by the one voice session. A failed device lookup is logged but does not
    // stop the upload.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], R"({"type":"user_meta","user_uuid":")" + store->getCurrentUser()->uuid().toUtf8()
                            + R"(","uploaded_at":"2026-03-05T08:07:02.045Z","version":"1.4.2","build":"42",)"
                              R"("platform":"macos","locale":"de-de","timezone":"CET"})");
    EXPECT_EQ(lines[1], R"({"type":"voice_session","date":"2026-03-04","input_seconds":0.04,"output_seconds":0.0,)"
                        R"("tts_provider":"system"})");
    EXPECT_TRUE(log.contains(QStringLiteral("[UsageTrackingService] Failed to get device info: ")));
}

TEST_F(UsageUploadTest, RecordingSkipsEmptyTurnsAndLogsVoiceSessions)
{
    auto store = sharedStore();
    auto tracking = service(store);
    setNow(kToday.addDays(-1), QTime(10, 0));
    LogCapture log;
    // With zero tokens in both directions no usage row is stored, and the voice session of zero
    // length on the next line is dropped in the same way.
    await(tracking->recordUsage(QStringLiteral("m"), QStringLiteral("p"), QStringLiteral("text"), 0, 0));
    await(tracking->recordVoiceSession(QStringLiteral("s"), QStringLiteral("t"), 0, 0));
    // Any length above zero on one side is enough to be stored. The log rounds to one decimal, so
    // 0.04 s is logged as 0.0s although the session is kept.
    await(tracking->recordVoiceSession(QStringLiteral("s"), QStringLiteral("t"), 0.04, 0));
    EXPECT_TRUE(log.contains(QStringLiteral("[UsageTrackingService] Recorded voice session: in=0.0s, out=0.0s")));
    EXPECT_TRUE(await(store->getUploadableUsageStats()).isEmpty());
    setNow(kToday, QTime(9, 0));
    // Of the two sessions recorded only the one of 0.04 s is left.
    EXPECT_EQ(await(store->getUploadableVoiceSessions()).size(), 1);
}

// Two instances (the sync service's and start-up's) upload at the same moment: the second
// waits for the first, then finds the rows sent and sends nothing.
TEST_F(UsageUploadTest, OverlappingUploadsNeverSendTheSameRows)
{
    auto store = sharedStore();
    auto first = service(store);
    auto second = service(store);
    setNow(kToday.addDays(-1), QTime(10, 0));
    await(first->recordUsage(QStringLiteral("m"), QStringLiteral("p"), QStringLiteral("text"), 3, 4));
    setNow(kToday, QTime(9, 0));

    // The first answer comes late, long after the second upload has started.
    server.route("POST", "/api/usage/upload", ScriptedResponse::json(200, "{}").withDelay(1500ms));
    bool firstDone = false;
    bool firstResult = false;
    // Used for both uploads. The service and the result pointers are parameters, not captures,
    // because parameters are copied into the coroutine's frame and stay valid across co_await. The
    // result is written before the done flag, so whoever sees the flag can read the result.
    auto runFirst = [](std::shared_ptr<UsageTrackingService> s, bool *done, bool *result) -> QCoro::Task<> {
        *result = co_await s->uploadStats();
        *done = true;
    };
    auto pendingFirst = runFirst(first, &firstDone, &firstResult);
    // The second upload may start only once the first request is at the server; by then the first
    // has read its rows but has not had the answer that lets it mark them.
    ASSERT_TRUE(server.waitForRequests(1, 30s));

    bool secondDone = false;
    bool secondResult = false;
    auto pendingSecond = runFirst(second, &secondDone, &secondResult);
    // Without serialising, the second upload reads the unmarked row and sends it while the first
    // waits for its answer.
    ASSERT_TRUE(runUntil([&] { return firstDone || server.requestCount() > 1; }, 60s));
    EXPECT_EQ(server.requestCount(), 1);
    ASSERT_TRUE(runUntil([&] { return secondDone; }, 60s));
    EXPECT_TRUE(firstResult);
    EXPECT_TRUE(secondResult);
    // Counted again because the earlier check covers only the time until the first upload ended;
    // the second could still have sent the row after its wait.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(UsageStatsRecord, ReadsRowMaps)
{
    const auto row = [](const char *text) { return OrderedJson::parse(text); };
    const UsageStats full = UsageStats::fromMap(row(
        R"({"id": 7, "date": "2026-03-04", "provider": "openai", "model": "m", "source": "voice", "tokens_in": 1,
            "tokens_out": 2, "request_count": 3, "updated_at": 1700000000000, "uploaded_at": null})"));
    EXPECT_EQ(full.id, 7);
    EXPECT_EQ(full.toString(), QStringLiteral("UsageStats(date: 2026-03-04, provider: openai, model: m, source: voice, "
                                              "tokensIn: 1, tokensOut: 2, requestCount: 3)"));
    // Leaves out id, source and the three counters. The id stays empty, source becomes "text" and
    // the counters 0. Neither id nor updated_at is part of the upload form.
    const UsageStats sparse =
        UsageStats::fromMap(row(R"({"date": "2026-03-04", "provider": "p", "model": "m", "updated_at": 1})"));
    EXPECT_EQ(sparse.id, std::nullopt);
    EXPECT_EQ(sparse.toUploadJson().dump(),
              R"({"date":"2026-03-04","provider":"p","model":"m","source":"text","tokens_in":0,"tokens_out":0,"request_count":0})");

    struct Case {
        const char *row;
        const char *failure;
    };
    // The messages are matched exactly. updated_at has two different ones: a value of the wrong
    // type is reported against 'int?', a missing value against 'int'. Fractions such as 1.5 or 2.5
    // are rejected rather than cut to whole numbers, even for fields that may be absent.
    const QList<Case> cases = {
        {R"({"date": "d", "model": "m", "updated_at": 1})", "type 'Null' is not a subtype of type 'String' of 'provider'"},
        {R"({"date": "d", "provider": "p", "model": "m", "updated_at": "1"})",
         "type 'string' is not a subtype of type 'int?' of 'updated_at'"},
        {R"({"date": "d", "provider": "p", "model": "m"})", "type 'Null' is not a subtype of type 'int' of 'updated_at'"},
        {R"({"date": "d", "provider": "p", "model": "m", "updated_at": 1, "uploaded_at": 1.5})",
         "type 'number' is not a subtype of type 'int?' of 'uploaded_at'"},
        {R"({"date": "d", "provider": "p", "model": "m", "updated_at": 1, "tokens_in": 2.5})",
         "type 'number' is not a subtype of type 'int?' of 'tokens_in'"},
    };
    for (const Case &c : cases) {
        try {
            UsageStats::fromMap(row(c.row));
            // Without this line a row that is wrongly accepted would pass unnoticed, as the only
            // other check sits in the catch block.
            ADD_FAILURE() << "accepted " << c.row;
        } catch (const TypeError &e) {
            EXPECT_STREQ(e.what(), c.failure);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Install and upgrade reports

class UsageReportTest : public UsageTrackingTest {};

// Two stored flags decide what is sent. With neither set the install is reported; with only
// install_reported set the version is just recorded; with a version that differs from the running
// 1.4.2 an upgrade is reported; with the same version nothing happens. A flag moves forward only
// when the report was accepted.
TEST_F(UsageReportTest, LifecycleFlagsDecideTheReport)
{
    struct Case {
        const char *name;
        std::optional<QString> installReported;
        std::optional<QString> lastVersion;
        int status;
        // "U" stands for the user's uuid, which is known only at run time and is put in before the
        // comparison.
        QByteArray reportLine; // empty: nothing is sent
        std::optional<QString> lastVersionAfter;
        std::optional<QString> installReportedAfter;
        QString logged;
    };
    const QList<Case> cases = {
        {"first launch reports the install", std::nullopt, std::nullopt, 200,
         R"({"type":"install","user_uuid":"U","installed_at":"2026-03-05T08:07:02.045Z"})", QStringLiteral("1.4.2"),
         QStringLiteral("true"), QStringLiteral("Install reported successfully")},
        {"a refused install report is tried again next launch", std::nullopt, std::nullopt, 503,
         R"({"type":"install","user_uuid":"U","installed_at":"2026-03-05T08:07:02.045Z"})", std::nullopt,
         std::nullopt, QStringLiteral("Install report failed: 503")},
        {"install already reported, version unknown: recorded without a report", QStringLiteral("true"),
         std::nullopt, 200, {}, QStringLiteral("1.4.2"), QStringLiteral("true"),
         QStringLiteral("Install already reported")},
        {"a new version reports the upgrade", QStringLiteral("true"), QStringLiteral("1.4.1"), 200,
         R"({"type":"upgrade","user_uuid":"U","from_version":"1.4.1","to_version":"1.4.2","upgraded_at":"2026-03-05T08:07:02.045Z"})",
         QStringLiteral("1.4.2"), QStringLiteral("true"), QStringLiteral("Upgrade reported: 1.4.1 -> 1.4.2")},
        {"a refused upgrade report keeps the old version", QStringLiteral("true"), QStringLiteral("1.4.1"), 500,
         R"({"type":"upgrade","user_uuid":"U","from_version":"1.4.1","to_version":"1.4.2","upgraded_at":"2026-03-05T08:07:02.045Z"})",
         QStringLiteral("1.4.1"), QStringLiteral("true"), QStringLiteral("Upgrade report failed: 500 nope")},
        {"same version: nothing", QStringLiteral("true"), QStringLiteral("1.4.2"), 200, {}, QStringLiteral("1.4.2"),
         QStringLiteral("true"), QStringLiteral("Version unchanged: 1.4.2")},
    };
    auto store = sharedStore();
    const QByteArray uuid = store->getCurrentUser()->uuid().toUtf8();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before wrote, since all cases share one preferences store; an empty
        // optional in the table then means that the flag is absent.
        await(preferences->deleteAll());
        await(preferences->write(QStringLiteral("install_reported"), c.installReported));
        await(preferences->write(QStringLiteral("last_app_version"), c.lastVersion));
        server.route("POST", "/api/usage/upload", ScriptedResponse::text(c.status, "nope"));
        // The server keeps counting over all cases, so each one compares with the count at its own
        // start.
        const int before = server.requestCount();
        LogCapture log;

        // A new service for each case acts like a new launch: only the stored flags carry over,
        // nothing held in memory.
        await(service(store)->checkVersionAndReport());

        if (c.reportLine.isEmpty()) {
            EXPECT_EQ(server.requestCount(), before);
        } else {
            ASSERT_EQ(server.requestCount(), before + 1);
            const QList<QByteArray> lines = server.lastRequest().body.split('\n');
            ASSERT_EQ(lines.size(), 2);
            EXPECT_TRUE(lines[0].startsWith(R"({"type":"user_meta","user_uuid":")" + uuid + "\""));
            // The search text includes the quotes, so only the whole value "U" is replaced and no
            // letter elsewhere. The work is done on a copy because the case is const.
            EXPECT_EQ(lines[1], QByteArray(c.reportLine).replace("\"U\"", "\"" + uuid + "\""));
        }
        // After a refused upgrade this must still be 1.4.1: the next launch then sees a difference
        // from 1.4.2 again and repeats the report.
        EXPECT_EQ(await(preferences->read(QStringLiteral("last_app_version"))), c.lastVersionAfter);
        EXPECT_EQ(await(preferences->read(QStringLiteral("install_reported"))), c.installReportedAfter);
        EXPECT_TRUE(log.contains(QStringLiteral("[UsageTrackingService] ") + c.logged)) << log.joined().toStdString();
    }
}

TEST_F(UsageReportTest, WithoutCurrentUserNothingIsReportedOrRecorded)
{
    // The store is made but never initialised, so it has no current user.
    auto unopened = makeStore();
    auto tracking = service(unopened);
    LogCapture log;
    await(tracking->checkVersionAndReport());
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[UsageTrackingService] No current user for install report")));
    // Both flags must stay absent. Had either been written here, a later launch with a user would
    // no longer count as the first one and the install would never be reported.
    EXPECT_EQ(await(preferences->read(QStringLiteral("last_app_version"))), std::nullopt);
    EXPECT_EQ(await(preferences->read(QStringLiteral("install_reported"))), std::nullopt);
}

// Flags of older versions live in the keychain: the first read moves them to the settings.
TEST_F(UsageReportTest, FlagsFoundOnlyInTheKeychainMoveToThePreferences)
{
    // The random suffix gives each run its own keychain entries, so leftovers of another run or a
    // parallel one cannot affect the result.
    auto keychain = std::make_shared<SecureKeyValueStorage>(QStringLiteral("zolvi-usage-test-")
                                                            + QUuid::createUuid().toString(QUuid::WithoutBraces));
    awaitStore(keychain->write(QStringLiteral("last_app_version"), QStringLiteral("1.4.2")));
    // The service is built by hand from a changed copy of the dependencies, because service()
    // offers no way to pass another keychain.
    auto deps = dependencies(sharedStore());
    deps.keychain = keychain;
    auto tracking = std::make_shared<UsageTrackingService>(deps);
    LogCapture log;

    await(tracking->checkVersionAndReport(), 60s);

    EXPECT_TRUE(log.contains(QStringLiteral("[UsageTrackingService] Migrated lifecycle flag: last_app_version")));
    // Only the version flag was stored, not install_reported. A known version is therefore enough
    // to rule out a first launch, and no install report is sent.
    EXPECT_TRUE(log.contains(QStringLiteral("[UsageTrackingService] Version unchanged: 1.4.2")));
    EXPECT_EQ(await(preferences->read(QStringLiteral("last_app_version"))), QStringLiteral("1.4.2"));
    // The flag is moved, not copied: once it is in the preferences the keychain entry is gone.
    EXPECT_EQ(awaitStore(keychain->read(QStringLiteral("last_app_version"))), std::nullopt);
    EXPECT_EQ(server.requestCount(), 0);
    // Removes whatever is left under this run's name, as the keychain can outlive the test
    // process.
    awaitStore(keychain->deleteAll());
}

} // namespace
