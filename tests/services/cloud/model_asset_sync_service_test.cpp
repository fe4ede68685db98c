/*
 * Tests the service that keeps model catalogue files in a local folder in step with a server,
 * together with the bundled assets it falls back on. A loopback HTTP server answers from plain
 * fields that a test edits, while the fixture supplies the folder, a preferences store, a settable
 * clock and an asset loader. The usual path is to bring the folder to a known state with synced(),
 * change what the server offers, run a sync, then check the files on disk, the log and the
 * requests sent since the index synced() returned. Further tests run the service against a real
 * data directory service, and check the bundled catalogue files, the provider list and the asset
 * reader directly.
 */
#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"
#include "support/test_files.h"

#include "config/environment_config.h"
#include "models/model_entry.h"
#include "storage/data_directory_service.h"
#include "services/cloud/model_asset_sync_service.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/shared_preferences_storage.h"
#include "utils/bundled_assets.h"
#include "utils/json_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <gtest/gtest.h>

using namespace zolvi;
using test::readBytes;
using test::writeBytes;
using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using test::PathMatch;
using test::RecordedRequest;
using test::ScriptedResponse;

namespace {

// The fixture's clock starts here and moves only when a test assigns to it, so elapsed times are
// exact and a recorded sync time can be compared as a string.
constexpr qint64 kNow = 1'780'000'000'000; // a fixed "now" for the due rule
constexpr qint64 kHourMs = 3'600'000;

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

// A catalogue file as the server would serve it: one valid record named after the file and
// the revision, so that every revision has its own length.
QByteArray catalogueBody(const QString &fileName, const QString &revision)
{
    // Takes the second dot-separated field, so "models.openai.json" gives "openai".
    const QString provider = fileName.section(QLatin1Char('.'), 1, 1);
    OrderedJson record = OrderedJson::object();
    // The revision text goes into the id, the display name and the model. "r1" and "r2" therefore
    // give bodies of equal length, while "r22" is three bytes longer than either. The size checks
    // in the tests rest on this, so the revision names cannot be changed freely.
    record["id"] = (provider + QLatin1Char(':') + revision).toStdString();
    record["provider"] = provider.toStdString();
    record["display"] = (QStringLiteral("Model ") + revision).toStdString();
    record["model"] = (QStringLiteral("model-") + revision).toStdString();
    OrderedJson array = OrderedJson::array();
    array.push_back(record);
    return json::dump(array).toUtf8();
}

// The catalogue server: "/models/version" and "/models/<file>", from state the test edits.
struct CatalogueServer {
    // HEAD and GET have separate statuses, so a test can make the check of a file fail while its
    // download would still work.
    struct File {
        QByteArray body;
        QByteArray etag; // empty: no ETag header
        int headStatus = 200;
        int getStatus = 200;
    };

    LoopbackHttpServer http;
    // Sent as it stands, even when it is malformed, which lets a test feed the service markers it
    // must reject.
    QByteArray version = "v2";
    int versionStatus = 200;
    // Keyed by bare file name; a name without an entry is answered with 404.
    QHash<QString, File> files;

    CatalogueServer()
    {
        EXPECT_TRUE(http.listen());
        // The empty method lets HEAD and GET both reach answer(), which tells them apart itself.
        // The prefix match covers the version marker and the catalogue files with one handler.
        http.route("", "/models/", [this](const RecordedRequest &request) { return answer(request); },
                   PathMatch::Prefix);
    }

    QString base() const { return http.url("/models").toString(); }

    // Every file of the set, served with a tag, at the given revision.
    void serveAll(const QString &revision)
    {
        // Body and tag both carry the revision, so moving from "r1" to "r2" changes the tag but
        // not the length. Assigning a whole File also resets both statuses to 200, so a status a
        // test wants to fail has to be set after this call.
        for (const QString &name : ModelAssetSyncService::modelFiles())
            files[name] = File{catalogueBody(name, revision), ("\"" + name + "-" + revision + "\"").toUtf8()};
    }

    ScriptedResponse answer(const RecordedRequest &request)
    {
        // Cuts off the eight characters of "/models/", so "/models/models.xai.json" is looked up
        // as "models.xai.json".
        const QString name = QString::fromUtf8(request.path().mid(int(strlen("/models/"))));
        if (name == QLatin1String("version"))
            return ScriptedResponse::text(versionStatus, version);
        auto it = files.constFind(name);
        if (it == files.cend())
            return ScriptedResponse::text(404, "not found");
        const int status = request.method == "HEAD" ? it->headStatus : it->getStatus;
        // A failed status carries "{}" in place of the stored body, so a service that ignored the
        // status would still not receive the catalogue.
        auto response = ScriptedResponse::json(status, status == 200 ? it->body : QByteArray("{}"));
        if (!it->etag.isEmpty())
            response.withHeader("ETag", it->etag);
        return response;
    }

    // Requests with this method for this file since request index `from`.
    int count(const QByteArray &method, const QString &name, int from = 0) const
    {
        int n = 0;
        const auto all = http.requests();
        for (int i = from; i < all.size(); ++i) {
            if (all[i].method == method && all[i].path() == "/models/" + name.toUtf8())
                ++n;
        }
        return n;
    }
    // The version request is left out because a sync asks for it even when it then touches no
    // catalogue file. A result of 0 thus means that no file was checked or downloaded.
    int countAll(const QByteArray &method, int from = 0) const
    {
        int n = 0;
        const auto all = http.requests();
        for (int i = from; i < all.size(); ++i) {
            if (all[i].method == method && all[i].path() != "/models/version")
                ++n;
        }
        return n;
    }
};

class ModelAssetSyncTest : public ::testing::Test {
protected:
    // The store is new for each test, so a sync time recorded by one test cannot make a sync in
    // the next one seem not yet due.
    void SetUp() override
    {
        directory = test::testHome() + QStringLiteral("/data/models");
        legacy = test::testHome() + QStringLiteral("/legacy/models");
        prefs = std::make_shared<InMemoryKeyValueStorage>();
    }

    ModelAssetSyncService::Options options()
    {
        ModelAssetSyncService::Options o;
        o.remoteBase = server.base();
        // The override table is consulted on each load, not copied, so a test may add an entry
        // after the service has been built.
        o.assetLoader = [this](const QString &path) -> std::optional<QByteArray> {
            if (bundledOverrides.contains(path))
                return bundledOverrides.value(path);
            return assets::read(path);
        };
        o.modelAssetsDirectory = [this]() -> QCoro::Task<QString> { co_return QString(directory); };
        // Points at a folder that usually does not exist; only the migration test fills it.
        o.legacyDirectory = [this]() -> std::optional<QString> { return legacy; };
        // Reads the fixture's field on each call, so assigning to now also moves the clock of a
        // service that already exists.
        o.nowMs = [this] { return now; };
        o.metadataTimeout = 5s;
        o.downloadTimeout = 5s;
        return o;
    }

    // Calling this again acts like a restart: the new service has no state in memory but finds the
    // same folder and the same preferences store. The returned reference is valid only until the
    // next call, which destroys the service it names.
    ModelAssetSyncService &make()
    {
        service = std::make_unique<ModelAssetSyncService>(nullptr, options());
        service->setPreferencesStorage(prefs);
        return *service;
    }

    QString local(const QString &name) const { return directory + QLatin1Char('/') + name; }
    std::optional<QString> lastSyncTime()
    {
        return test::await(prefs->read(QString::fromLatin1(ModelAssetSyncService::kLastSyncTimeKey)));
    }
    void setLastSyncTime(std::optional<QString> value)
    {
        test::await(prefs->write(QString::fromLatin1(ModelAssetSyncService::kLastSyncTimeKey), value));
    }

    // A service whose folder holds revision "r1" of every file at version "v1", with tags and
    // no repair marks, as a completed sync leaves it. The server then still serves "r1"/"v1";
    // the returned index is where the requests of the test itself begin.
    int synced()
    {
        server.serveAll(QStringLiteral("r1"));
        server.version = "v1";
        auto &s = make();
        // True means that at least one file was updated. On an empty folder the bundled copies are
        // put in place with repair marks first, and the marks make the sync download the files.
        EXPECT_TRUE(test::await(s.sync(), 30s));
        EXPECT_EQ(s.localVersion(), QStringLiteral("v1"));
        for (const QString &name : ModelAssetSyncService::modelFiles())
            EXPECT_FALSE(exists(local(name + QStringLiteral(".repair")))) << name.toStdString();
        // Clears the time this sync has just recorded, so a time found later can only come from
        // the sync under test, and an absent one shows that it recorded none.
        setLastSyncTime(std::nullopt);
        return server.http.requestCount();
    }

    CatalogueServer server;
    QString directory;
    QString legacy;
    qint64 now = kNow;
    std::shared_ptr<InMemoryKeyValueStorage> prefs;
    QHash<QString, QByteArray> bundledOverrides;
    // Declared last so that it is destroyed first: its callbacks read the directory, the clock and
    // the overrides of this fixture through `this`.
    std::unique_ptr<ModelAssetSyncService> service;
};

TEST_F(ModelAssetSyncTest, FirstStartRestoresBundledCopiesMarksThemAndSkipsWithoutServer)
{
    test::LogCapture logs;
    // Only the version request fails here. The sync has to stop at that point, which the HEAD
    // count of 0 below confirms.
    server.versionStatus = 503;
    auto &s = make();
    test::await(s.initialize());

    ASSERT_TRUE(s.isInitialized());
    for (const QString &name : ModelAssetSyncService::modelFiles()) {
        EXPECT_EQ(readBytes(local(name)), *assets::read(QStringLiteral("assets/models/") + name)) << name.toStdString();
        EXPECT_EQ(readBytes(local(name + QStringLiteral(".repair"))), "repair") << name.toStdString();
        EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] Restored bundled asset: ") + name));
    }
    // The repair marks and the absent sync time would each make a sync due as well, but the logged
    // reason shows that the missing version marker is reported.
    EXPECT_TRUE(test::await(s.shouldSync()));
    EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] Local version marker missing or invalid, sync needed")));

    EXPECT_FALSE(test::await(s.sync()));
    EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] Could not fetch remote version, skipping sync")));
    EXPECT_EQ(server.countAll("HEAD"), 0);
    // The early exit has to clear the running flag too, otherwise each later sync would be
    // refused.
    EXPECT_FALSE(s.isSyncing());
}

TEST_F(ModelAssetSyncTest, RemoteVersionMarkerIsTrimmedAndCheckedAgainstThePattern)
{
    struct Case {
        QByteArray body;
        std::optional<QString> written; // the local marker after the sync
    };
    // Outer white space is trimmed, so "  v-2.0_b  \n" is stored as "v-2.0_b". A space or a slash
    // inside the text, or nothing left at all, makes the marker unusable and none is written.
    const std::vector<Case> cases = {
        {"  v-2.0_b  \n", QStringLiteral("v-2.0_b")},
        {"v 2", std::nullopt},
        {"v/2", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        // Removes the marker left by the previous case; without this, the rejected bodies would
        // find "v-2.0_b" still on disk.
        QDir(directory).removeRecursively();
        server.serveAll(QStringLiteral("r1"));
        server.version = c.body;
        auto &s = make();
        // The result is not checked, because this test is only about the marker.
        test::await(s.sync(), 30s);
        EXPECT_EQ(s.localVersion(), c.written);
        if (c.written)
            EXPECT_EQ(readBytes(local(QStringLiteral("version"))), c.written->toUtf8());
        else
            EXPECT_FALSE(exists(local(QStringLiteral("version"))));
    }
}

TEST_F(ModelAssetSyncTest, MatchingVersionSendsNoHeadAndRecordsTheSyncTime)
{
    const int from = synced();
    test::LogCapture logs;
    // Differs from the time used in synced(), so the recorded value must come from this pass.
    now = kNow + 5;
    auto &s = make();

    // False means that nothing was updated, not that the sync failed: the pass counts as done, and
    // its time is recorded below.
    EXPECT_FALSE(test::await(s.sync()));
    EXPECT_EQ(server.countAll("HEAD", from), 0);
    EXPECT_EQ(server.countAll("GET", from), 0);
    EXPECT_EQ(lastSyncTime(), QString::number(kNow + 5));
    EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] Versions match, no sync needed")));
}

TEST_F(ModelAssetSyncTest, AMarkedFileIsVerifiedAndDownloadedEvenWhenTagAndSizeMatch)
{
    const int from = synced();
    const QString marked = QStringLiteral("models.groq.json");
    // The server still offers "r1" with the same tag and "v1", so the mark is the only reason for
    // any traffic in this test.
    writeBytes(local(marked + QStringLiteral(".repair")), "repair");
    test::LogCapture logs;
    auto &s = make();

    EXPECT_TRUE(test::await(s.shouldSync()));
    EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] Pending model repair detected, sync needed")));
    EXPECT_TRUE(test::await(s.sync(), 30s));

    EXPECT_TRUE(logs.contains(QStringLiteral(
        "[ModelAssetSync] Local model assets need repair despite matching version marker; forcing repair sync.")));
    // A mark on one file makes the pass check the whole set, but only the marked file is
    // downloaded; the others are settled by their matching tags.
    EXPECT_EQ(server.countAll("HEAD", from), ModelAssetSyncService::modelFiles().size());
    EXPECT_EQ(server.countAll("GET", from), 1);
    EXPECT_EQ(server.count("GET", marked, from), 1);
    EXPECT_FALSE(exists(local(marked + QStringLiteral(".repair"))));
    EXPECT_EQ(lastSyncTime(), QString::number(kNow));
    // No marks are left, the marker is valid and the recorded time equals the clock, so none of
    // the reasons for a sync remains.
    EXPECT_FALSE(test::await(s.shouldSync()));
}

TEST_F(ModelAssetSyncTest, EntityTagIsTrustedBeforeTheSize)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> storedTag; // none: no ".etag" file
        QByteArray remoteTag;                // empty: no ETag header
        bool sameLength;                     // the new revision has the local file's length
        bool downloaded;
    };
    // Equal tags settle the matter and the length is not looked at. In the other cases an equal
    // length is enough to skip the download, even when both tags are present and differ. Only a
    // file with neither a matching tag nor a matching length is fetched.
    const std::vector<Case> cases = {
        {"tags match, length differs", QByteArray("\"t1\""), "\"t1\"", false, false},
        {"no stored tag, length matches", std::nullopt, "\"t2\"", true, false},
        {"no remote tag, length matches", QByteArray("\"t1\""), "", true, false},
        {"tags differ, length matches", QByteArray("\"t1\""), "\"t2\"", true, false},
        {"tags differ, length differs", QByteArray("\"t1\""), "\"t2\"", false, true},
        {"no tags, length differs", std::nullopt, "", false, true},
    };
    const QString name = QStringLiteral("models.mistral.json");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(directory).removeRecursively();
        // The folder is rebuilt for each case, since an earlier case may have replaced the file,
        // its tag and the version marker. This also puts the server back to "r1" for all files, so
        // only the file under test can change the result of the sync.
        const int from = synced();
        const QByteArray before = readBytes(local(name));
        QFile::remove(local(name + QStringLiteral(".etag")));
        // The trailing newline is deliberate: a stored tag of "t1" in quotes plus a line end must
        // still equal the tag in the header.
        if (c.storedTag)
            writeBytes(local(name + QStringLiteral(".etag")), *c.storedTag + "\n");
        // "r2" and "r9" have the length of "r1"; "r22" does not.
        server.files[name] = {catalogueBody(name, c.sameLength ? QStringLiteral("r2") : QStringLiteral("r22")),
                              c.remoteTag};
        // With equal versions and no repair marks the pass would end before any HEAD request, so
        // the version has to change in each case.
        server.version = "v2";

        EXPECT_EQ(test::await(service->sync(), 30s), c.downloaded);
        EXPECT_EQ(server.count("HEAD", name, from), 1);
        EXPECT_EQ(server.count("GET", name, from), c.downloaded ? 1 : 0);
        EXPECT_EQ(readBytes(local(name)) == before, !c.downloaded);
        // The marker moves on even when nothing was downloaded, because every file has been
        // checked and found current.
        EXPECT_EQ(service->localVersion(), QStringLiteral("v2"));
    }
}

TEST_F(ModelAssetSyncTest, AFailedHeadLeavesThePassIncompleteButOtherFilesAreUpdated)
{
    const int from = synced();
    server.serveAll(QStringLiteral("r22"));
    server.version = "v2";
    // Has to follow serveAll(), which would set the status back to 200.
    server.files[QStringLiteral("models.xai.json")].headStatus = 404;
    const QByteArray xaiBefore = readBytes(local(QStringLiteral("models.xai.json")));
    test::LogCapture logs;
    auto &s = make();

    // True because the other files were updated, even though the pass is incomplete. The return
    // value alone therefore does not tell whether the folder has reached the server's version.
    EXPECT_TRUE(test::await(s.sync(), 30s));
    EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] HEAD failed for models.xai.json: 404")));
    EXPECT_TRUE(logs.contains(
        QStringLiteral("[ModelAssetSync] Sync incomplete; local assets are still unhealthy or downloads failed.")));
    EXPECT_EQ(server.countAll("GET", from), ModelAssetSyncService::modelFiles().size() - 1);
    EXPECT_EQ(readBytes(local(QStringLiteral("models.openai.json"))),
              catalogueBody(QStringLiteral("models.openai.json"), QStringLiteral("r22")));
    EXPECT_EQ(readBytes(local(QStringLiteral("models.xai.json"))), xaiBefore);
    // Keeping "v1" is what allows a retry: if "v2" were written now, the next sync would find the
    // versions equal and would not ask for the failed file again.
    EXPECT_EQ(readBytes(local(QStringLiteral("version"))), "v1");
    EXPECT_EQ(lastSyncTime(), std::nullopt);
    // The next check finds the sync due again only by the clock: the marker is still valid.
    setLastSyncTime(QString::number(kNow));
    EXPECT_FALSE(test::await(s.shouldSync()));
}

TEST_F(ModelAssetSyncTest, AnInvalidDownloadNeverReplacesTheLocalFile)
{
    struct Case {
        const char *name;
        QByteArray body;
        QString log;
    };
    // Each body differs from the local file in length as well as in tag. With an equal length the
    // HEAD check would skip the file, and the body would never be fetched and tested.
    const std::vector<Case> cases = {
        {"an object", R"({"id":"a","provider":"b","display":"c","model":"d"})", "Ignoring invalid model JSON"},
        {"not JSON", "<html>maintenance</html>", "Ignoring invalid model JSON"},
        {"a record without display", R"([{"id":"a","provider":"openai","model":"m"}])",
         "Ignoring invalid model JSON"},
        {"a record with a numeric description", R"([{"id":"a","provider":"openai","display":"A","model":"m","description":5}])",
         "Ignoring invalid model JSON"},
        {"malformed UTF-8", "[{\"id\":\"\xff\xfe\",\"provider\":\"p\",\"display\":\"d\",\"model\":\"m\"}]",
         "Ignoring undecodable model payload"},
    };
    const QString name = QStringLiteral("models.anthropic.json");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(directory).removeRecursively();
        synced();
        const QByteArray before = readBytes(local(name));
        server.files[name] = {c.body, "\"bad\""};
        server.version = "v2";
        test::LogCapture logs;

        // The other files still match "r1", so the refused one is the only candidate and nothing
        // is updated.
        EXPECT_FALSE(test::await(service->sync(), 30s));
        EXPECT_EQ(readBytes(local(name)), before);
        // Passes if there is no tag file or if it still holds the old tag. A stored "bad" tag
        // would match the server's on the next pass and so hide the outdated file.
        EXPECT_FALSE(exists(local(name + QStringLiteral(".etag"))) && readBytes(local(name + QStringLiteral(".etag"))) == "\"bad\"");
        EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] ") + c.log + QStringLiteral(" for ") + name))
            << logs.joined().toStdString();
        EXPECT_EQ(readBytes(local(QStringLiteral("version"))), "v1");
        EXPECT_EQ(lastSyncTime(), std::nullopt);
        // A forced download refuses the same body.
        EXPECT_EQ(test::await(service->forceSync(), 30s), ModelAssetSyncService::modelFiles().size() - 1);
        EXPECT_EQ(readBytes(local(name)), before);
    }
}

TEST_F(ModelAssetSyncTest, SyncIsDueEightHoursAfterTheLastOne)
{
    struct Case {
        const char *name;
        std::optional<QString> lastSync;
        bool due;
    };
    // Eight hours are 28,800,000 ms. The first case is 28,740,000 ms old and not yet due, while
    // exactly eight hours is due, so the limit itself counts. A time in the future gives a
    // negative age and is not due. Text that is not a whole number is treated like an absent time:
    // "1780000000000.5" read as a number would be the current time and not due, yet a sync is
    // expected.
    const std::vector<Case> cases = {
        {"7 h 59 min ago", QString::number(kNow - 8 * kHourMs + 60'000), false},
        {"8 h ago", QString::number(kNow - 8 * kHourMs), true},
        {"a day ago", QString::number(kNow - 24 * kHourMs), true},
        {"in the future", QString::number(kNow + kHourMs), false},
        {"just now", QString::number(kNow), false},
        {"absent", std::nullopt, true},
        {"empty", QString(), true},
        {"not a number", QStringLiteral("yesterday"), true},
        {"a decimal fraction", QStringLiteral("1780000000000.5"), true},
    };
    auto &s = make();
    test::await(s.initialize());
    // Restoring the bundled copies leaves a repair mark on each file, and there is no version
    // marker yet. Either would make a sync due whatever the clock says, so both are put right
    // before the time rule can be tested by itself.
    for (const QString &name : ModelAssetSyncService::modelFiles())
        QFile::remove(local(name + QStringLiteral(".repair")));
    writeBytes(local(QStringLiteral("version")), "v1\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setLastSyncTime(c.lastSync);
        EXPECT_EQ(test::await(s.shouldSync()), c.due);
    }

    // Without a store, and with an invalid local marker (which is deleted), a sync is due.
    setLastSyncTime(QString::number(kNow));
    s.setPreferencesStorage(nullptr);
    EXPECT_TRUE(test::await(s.shouldSync()));
    // The store comes back with the current time in it, so the bad marker is the only thing left
    // that can make a sync due.
    s.setPreferencesStorage(prefs);
    writeBytes(local(QStringLiteral("version")), "v 1");
    EXPECT_TRUE(test::await(s.shouldSync()));
    EXPECT_FALSE(exists(local(QStringLiteral("version"))));
}

TEST_F(ModelAssetSyncTest, ASyncRunningRefusesAnotherSyncAndAForcedSync)
{
    server.serveAll(QStringLiteral("r1"));
    // This exact route answers in place of the prefix route and holds the reply for 300 ms. The
    // two refused calls below have to finish within that time, while the first sync is still
    // waiting.
    server.http.route("GET", "/models/version", ScriptedResponse::text(200, "v1").withDelay(300ms));
    auto &s = make();
    test::await(s.initialize());

    // The task starts when it is created, without being awaited, so the first sync is already
    // running while the others are tried.
    auto first = s.sync();
    ASSERT_TRUE(server.http.waitForRequests(1, 10s));
    EXPECT_TRUE(s.isSyncing());
    EXPECT_FALSE(test::await(s.sync()));
    EXPECT_EQ(test::await(s.forceSync()), 0);
    // The refused calls return before they send anything; the single request is the version
    // request of the first sync.
    EXPECT_EQ(server.http.requestCount(), 1);

    // The task can only be moved, and it has to be awaited here so that the running sync finishes
    // before the final checks.
    EXPECT_TRUE(test::await(std::move(first), 30s));
    EXPECT_FALSE(s.isSyncing());
    EXPECT_EQ(s.localVersion(), QStringLiteral("v1"));
}

TEST_F(ModelAssetSyncTest, ForcedSyncDownloadsEverythingAndKeepsTheOldMarkerWhenTheVersionFails)
{
    const int from = synced();
    // "r3" has the same length as "r1", so an ordinary sync would skip these files by size. Their
    // download shows that the forced pass does without that comparison.
    server.serveAll(QStringLiteral("r3"));
    server.versionStatus = 500;
    now = kNow + 42;
    test::LogCapture logs;
    auto &s = make();

    EXPECT_EQ(test::await(s.forceSync(), 30s), ModelAssetSyncService::modelFiles().size());
    EXPECT_EQ(server.countAll("GET", from), ModelAssetSyncService::modelFiles().size());
    EXPECT_EQ(server.countAll("HEAD", from), 0);
    for (const QString &name : ModelAssetSyncService::modelFiles()) {
        EXPECT_EQ(readBytes(local(name)), catalogueBody(name, QStringLiteral("r3"))) << name.toStdString();
        EXPECT_EQ(readBytes(local(name + QStringLiteral(".etag"))), ("\"" + name + "-r3\"").toUtf8());
    }
    // The version could not be read, so the old marker stays although the files are newer. The
    // time is still recorded, because all files arrived.
    EXPECT_EQ(readBytes(local(QStringLiteral("version"))), "v1");
    EXPECT_EQ(lastSyncTime(), QString::number(kNow + 42));
    // The 15 is the size of modelFiles() written out, so a change to that list needs a change here
    // as well.
    EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] Force sync completed: 15 files updated")));
}

TEST_F(ModelAssetSyncTest, ForcedSyncWithTheServerDownGivesZero)
{
    server.files.clear();
    server.versionStatus = 500;
    test::LogCapture logs;
    auto &s = make();

    EXPECT_EQ(test::await(s.forceSync(), 30s), 0);
    EXPECT_TRUE(logs.contains(QStringLiteral(
        "[ModelAssetSync] Force sync incomplete: files were missing, invalid, or failed to download")));
    EXPECT_EQ(lastSyncTime(), std::nullopt);
    // The bundled copies are still there, still marked.
    EXPECT_TRUE(exists(local(QStringLiteral("models.openai.json.repair"))));
}

TEST_F(ModelAssetSyncTest, PeriodicCheckSyncsWhenDueAndCallsBack)
{
    server.serveAll(QStringLiteral("r1"));
    server.version = "v1";
    auto o = options();
    // Short enough for several checks to run within the waiting time.
    o.periodicInterval = 20ms;
    service = std::make_unique<ModelAssetSyncService>(nullptr, o);
    service->setPreferencesStorage(prefs);
    test::LogCapture logs;

    int calls = 0;
    service->startPeriodicSync([&calls] { ++calls; });
    // The new folder holds marked bundled copies, so the first check finds a sync due, and the
    // downloads that follow trigger the callback.
    ASSERT_TRUE(test::runUntil([&] { return calls > 0; }, 30s));
    EXPECT_EQ(service->localVersion(), QStringLiteral("v1"));
    // The clock stands still, so once a time is recorded the age stays 0 and later checks find
    // nothing due. Waiting for this message makes sure that such a check has run before the count
    // is compared.
    ASSERT_TRUE(test::runUntil(
        [&] { return logs.contains(QStringLiteral("[ModelAssetSync] Periodic check: No sync needed yet")); }, 30s));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] Periodic sync found updates, invoking callback")));

    // A new start replaces the callback.
    int replaced = 0;
    service->startPeriodicSync([&replaced] { ++replaced; });
    // A mark makes a sync due despite the fixed clock, and the download it forces is the update
    // that the new callback needs.
    writeBytes(local(QStringLiteral("models.openai.json.repair")), "repair");
    ASSERT_TRUE(test::runUntil([&] { return replaced > 0; }, 30s));
    EXPECT_EQ(calls, 1);
}

TEST_F(ModelAssetSyncTest, ReadModelFileServesLocalTextOrTheBundledCopy)
{
    auto &s = make();
    test::await(s.initialize());
    const QString name = QStringLiteral("models.openai.json");
    // The restored copy is marked; the mark is removed so that the next check can show that
    // reading usable text does not add one.
    QFile::remove(local(name + QStringLiteral(".repair")));

    const QByteArray own = catalogueBody(name, QStringLiteral("own"));
    writeBytes(local(name), own);
    EXPECT_EQ(test::await(s.readModelFile(name)), QString::fromUtf8(own));
    EXPECT_FALSE(exists(local(name + QStringLiteral(".repair"))));

    // Unusable local text is replaced by the bundled copy and marked.
    test::LogCapture logs;
    writeBytes(local(name), "{\"not\":\"an array\"}");
    const auto bundled = assets::readText(QStringLiteral("assets/models/") + name);
    EXPECT_EQ(test::await(s.readModelFile(name)), bundled);
    EXPECT_EQ(readBytes(local(name)), bundled->toUtf8());
    // The mark makes the next sync fetch the file from the server, so the bundled text serves only
    // as a stopgap.
    EXPECT_TRUE(exists(local(name + QStringLiteral(".repair"))));
    EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] Local models.openai.json was invalid; falling back to bundled asset.")));

    const auto array = test::await(s.readModelJson(name));
    ASSERT_TRUE(array.has_value());
    EXPECT_TRUE(array->is_array());

    // The fallback catalogue is served too; unknown names and names that leave the folder are not.
    EXPECT_TRUE(test::await(s.readModelFile(QStringLiteral("models.json"))).has_value());
    EXPECT_EQ(test::await(s.readModelFile(QStringLiteral("models.nowhere.json"))), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] No bundled asset for models.nowhere.json")));
    // Puts a usable catalogue exactly where "../models.secret.json" leads from the model folder.
    // The missing result therefore shows that the name is refused, not that the file is absent.
    writeBytes(test::testHome() + QStringLiteral("/data/models.secret.json"), own);
    EXPECT_EQ(test::await(s.readModelFile(QStringLiteral("../models.secret.json"))), std::nullopt);
    EXPECT_EQ(test::await(s.readModelJson(QStringLiteral("../models.secret.json"))), std::nullopt);

    // A bundled copy that is not a catalogue is not served.
    bundledOverrides.insert(QStringLiteral("assets/models/models.groq.json"), "[1, 2]");
    // With the local file gone, the read has to go to the bundled copy. "[1, 2]" is valid JSON and
    // an array, but its elements are not records.
    QFile::remove(local(QStringLiteral("models.groq.json")));
    EXPECT_EQ(test::await(s.readModelFile(QStringLiteral("models.groq.json"))), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] Bundled asset for models.groq.json was invalid")));
}

TEST_F(ModelAssetSyncTest, TheCatalogueServerAddressFollowsTheEnvironment)
{
    const char *variable = "ZOLVI_MODEL_ASSETS_URL";
    // Keeps "unset" apart from "set but empty", so that the guard can restore either state
    // exactly, also when an assertion ends the test early.
    const std::optional<QByteArray> saved =
        qEnvironmentVariableIsSet(variable) ? std::optional(qgetenv(variable)) : std::nullopt;
    auto restore = qScopeGuard([&] {
        if (saved)
            qputenv(variable, *saved);
        else
            qunsetenv(variable);
    });

    qputenv(variable, "");
    EXPECT_TRUE(EnvironmentConfig::modelAssetsBaseUrl().startsWith(QLatin1String("https://")));
    EXPECT_TRUE(EnvironmentConfig::modelAssetsBaseUrl().endsWith(QLatin1String("/models")));

    // Trailing slashes are dropped, so an address ending in "/models//" comes back ending in
    // "/models".
    qputenv(variable, (server.base() + QStringLiteral("//")).toUtf8());
    EXPECT_EQ(EnvironmentConfig::modelAssetsBaseUrl(), server.base());
    server.serveAll(QStringLiteral("r1"));
    server.version = "v1";
    auto o = options();
    // Without a base address in the options the service uses the one from the environment. The GET
    // counted below shows that the request really went there. No preferences store is set, so a
    // sync works without one.
    o.remoteBase.clear();
    ModelAssetSyncService s(nullptr, o);
    EXPECT_TRUE(test::await(s.sync(), 30s));
    EXPECT_EQ(server.count("GET", QStringLiteral("models.openai.json")), 1);
}

TEST_F(ModelAssetSyncTest, InitializeMovesTheLegacyFolder)
{
    const QString name = QStringLiteral("models.openai.json");
    const QByteArray old = catalogueBody(name, QStringLiteral("legacy"));
    // A catalogue file, its tag and the version marker make up the three files named in the log
    // message.
    writeBytes(legacy + QLatin1Char('/') + name, old);
    writeBytes(legacy + QStringLiteral("/version"), "v7");
    writeBytes(legacy + QLatin1Char('/') + name + QStringLiteral(".etag"), "\"e\"");
    test::LogCapture logs;
    auto &s = make();
    test::await(s.initialize());

    EXPECT_EQ(readBytes(local(name)), old);
    EXPECT_EQ(readBytes(local(name + QStringLiteral(".etag"))), "\"e\"");
    // The moved file is usable, so it is kept as it is; a bundled copy put in its place would
    // carry a mark.
    EXPECT_FALSE(exists(local(name + QStringLiteral(".repair"))));
    EXPECT_EQ(s.localVersion(), QStringLiteral("v7"));
    EXPECT_FALSE(exists(legacy));
    EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] Migrated 3 model asset file(s) from ") + legacy));
}

// Runs against the real data directory service: the folder follows the user's choice.
TEST(ModelAssetSyncMigrationTest, ChangingTheDataDirectoryMovesTheCatalogueAndItsSideFiles)
{
    for (const bool foreignFile : {false, true}) {
        SCOPED_TRACE(foreignFile ? "with a file of the user's own" : "only catalogue files");
        const QString first = test::testHome() + (foreignFile ? QStringLiteral("/one-f") : QStringLiteral("/one"));
        const QString second = test::testHome() + (foreignFile ? QStringLiteral("/two-f") : QStringLiteral("/two"));
        auto prefs = std::make_shared<SharedPreferencesStorage>(test::testHome() + QStringLiteral("/prefs/defaults.ini"));
        auto directories = test::await(DataDirectoryService::create(prefs));
        test::await(directories->setCustomDirectory(first));

        CatalogueServer server;
        server.serveAll(QStringLiteral("r1"));
        server.version = "v1";
        // The failed check leaves this file's mark in place and the first sync incomplete, so that
        // sync writes no version marker.
        server.files[QStringLiteral("models.groq.json")].headStatus = 500; // stays marked
        ModelAssetSyncService::Options o;
        o.remoteBase = server.base();
        ModelAssetSyncService s(directories, o);
        test::await(s.sync(), 30s);
        // A forced pass sends no HEAD requests, so the failing status does not stop it. The
        // assertions below also need the repair mark of models.groq.json to be there still.
        test::await(s.forceSync(), 30s); // writes the version marker
        const QString oldFolder = first + QStringLiteral("/models");
        ASSERT_EQ(s.localDirectory(), oldFolder);
        ASSERT_TRUE(exists(oldFolder + QStringLiteral("/models.groq.json.repair")));
        ASSERT_TRUE(exists(oldFolder + QStringLiteral("/models.openai.json.etag")));
        ASSERT_TRUE(exists(oldFolder + QStringLiteral("/version")));
        if (foreignFile)
            writeBytes(oldFolder + QStringLiteral("/notes.txt"), "mine");
        // Lists everything the move must carry over, including marks, tags and the version marker.
        // The user's file is taken out because it has to stay behind.
        QStringList before = QDir(oldFolder).entryList(QDir::Files);
        before.removeAll(QStringLiteral("notes.txt"));

        test::LogCapture logs;
        test::await(directories->setCustomDirectory(second));
        test::await(s.refreshStorageLocation());

        const QString newFolder = second + QStringLiteral("/models");
        EXPECT_EQ(s.localDirectory(), newFolder);
        EXPECT_EQ(s.localVersion(), QStringLiteral("v1"));
        for (const QString &name : before)
            EXPECT_TRUE(exists(newFolder + QLatin1Char('/') + name)) << name.toStdString();
        EXPECT_EQ(readBytes(newFolder + QStringLiteral("/models.openai.json")),
                  catalogueBody(QStringLiteral("models.openai.json"), QStringLiteral("r1")));
        EXPECT_TRUE(exists(newFolder + QStringLiteral("/models.groq.json.repair")));
        if (foreignFile) {
            // The old folder survives only because of the user's file; without one, the next
            // branch expects it to be gone.
            EXPECT_EQ(QDir(oldFolder).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{QStringLiteral("notes.txt")});
            EXPECT_FALSE(exists(newFolder + QStringLiteral("/notes.txt")));
        } else {
            EXPECT_FALSE(exists(oldFolder));
        }
        EXPECT_TRUE(logs.contains(QStringLiteral("[ModelAssetSync] Storage location refreshed: ") + newFolder));
    }
}

// The bundled catalogue files are what a user without network sees: each must read as a
// catalogue, with the fields the catalogue and the local-model rules rely on.
TEST(BundledCatalogueTest, EveryBundledCatalogueFileParsesAndHoldsTheRequiredFields)
{
    QStringList names = ModelAssetSyncService::modelFiles();
    names << QStringLiteral("models.json");
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const auto text = assets::readText(QStringLiteral("assets/models/") + name);
        ASSERT_TRUE(text.has_value());
        EXPECT_TRUE(ModelAssetSyncService::isUsableCatalogueText(*text));
        const OrderedJson records = json::parse(*text);
        ASSERT_TRUE(records.is_array());
        EXPECT_FALSE(records.empty());
        // Takes everything between the first and the last dot: "models.openai.json" gives
        // "openai", while "models.json" has nothing in between and gives an empty text, which
        // skips the provider comparison below.
        const QString fileProvider = name.section(QLatin1Char('.'), 1, -2);
        // Starts empty for each file, so the same id may appear in two files but not twice in one.
        QSet<QString> ids;
        for (const auto &record : records) {
            for (const char *key : {"id", "provider", "display", "model"}) {
                // The key is tested before it is read, and a failure ends the test here, so the
                // text conversions below never meet a missing key or another type.
                ASSERT_TRUE(record.contains(key) && record[key].is_string()) << key;
                EXPECT_FALSE(record[key].get<std::string>().empty()) << key;
            }
            const QString id = json::toQ(record["id"].get<std::string>());
            EXPECT_FALSE(ids.contains(id)) << "duplicate id " << id.toStdString();
            ids.insert(id);
            const QString provider = json::toQ(record["provider"].get<std::string>());
            if (fileProvider == QLatin1String("mlx") || fileProvider == QLatin1String("local_llm")) {
                EXPECT_EQ(provider, QStringLiteral("local_llm"));
                // The local-model rules need an estimate, or at least the size and the bits.
                EXPECT_TRUE(record.contains("estimated_memory_gb") && record["estimated_memory_gb"].is_number());
                EXPECT_TRUE(record.contains("parameter_size") && record["parameter_size"].is_string());
                EXPECT_TRUE(record.contains("quantization") && record["quantization"].is_string());
            } else if (!fileProvider.isEmpty()) { // the fallback catalogue mixes providers
                EXPECT_EQ(provider, fileProvider) << id.toStdString();
            }
        }
        // An entry can hold several endpoints, so the entries may be fewer than the records.
        // Comparing the sum of the endpoints with the number of records shows that loading drops
        // none.
        const auto entries = ModelEntry::fromJsonString(*text);
        size_t endpoints = 0;
        for (const auto &entry : entries)
            endpoints += entry.endpoints().size();
        EXPECT_EQ(endpoints, records.size());
    }
}

TEST(BundledCatalogueTest, ProviderListNamesEveryProviderWithACatalogue)
{
    const auto text = assets::readText(QStringLiteral("assets/providers.json"));
    ASSERT_TRUE(text.has_value());
    const OrderedJson providers = json::parse(*text);
    ASSERT_TRUE(providers.is_object());

    QStringList ids;
    for (const auto &[key, value] : providers.items()) {
        const QString id = json::toQ(key);
        SCOPED_TRACE(key);
        ids << id;
        ASSERT_TRUE(value.is_object());
        ASSERT_TRUE(value.contains("needs_key") && value["needs_key"].is_boolean());
        ASSERT_TRUE(value.contains("name") && value["name"].is_string());
        // This provider has no catalogue file, so the checks for one do not apply.
        if (id == QLatin1String("custom_api"))
            continue;
        // The local provider is the one whose file is not named after its id: "local_llm" leads to
        // "models.mlx.json", while "openai" leads to "models.openai.json".
        const QString file = id == QLatin1String("local_llm") ? QStringLiteral("models.mlx.json")
                                                              : QStringLiteral("models.") + id + QStringLiteral(".json");
        EXPECT_TRUE(ModelAssetSyncService::modelFiles().contains(file)) << file.toStdString();
        EXPECT_TRUE(assets::read(QStringLiteral("assets/models/") + file).has_value());
    }
    // Confirms that the key exists before it is read below.
    ASSERT_TRUE(ids.contains(QStringLiteral("custom_api")));
    EXPECT_FALSE(providers["custom_api"]["needs_key"].get<bool>());
    EXPECT_FALSE(providers["local_llm"]["needs_key"].get<bool>());
    EXPECT_TRUE(providers["openai"]["needs_key"].get<bool>());
    // The reverse direction: each catalogue file must have a provider in the list, so a file added
    // without one is noticed. "mlx" is left out because the list names it "local_llm".
    for (const QString &file : ModelAssetSyncService::modelFiles()) {
        const QString id = file.section(QLatin1Char('.'), 1, -2);
        if (id != QLatin1String("mlx")) {
            EXPECT_TRUE(ids.contains(id)) << id.toStdString();
        }
    }
}

TEST(BundledAssetsTest, ReadsOnlyAssetPaths)
{
    EXPECT_TRUE(assets::read(QStringLiteral("assets/providers.json")).has_value());
    EXPECT_FALSE(assets::read(QStringLiteral("assets/missing.json")).has_value());
    EXPECT_FALSE(assets::read(QStringLiteral("providers.json")).has_value());
    // Once resolved, this path would lead to the same file as the first line, so the refusal
    // concerns the ".." in the path and not a missing asset.
    EXPECT_FALSE(assets::read(QStringLiteral("assets/../assets/providers.json")).has_value());
}

} // namespace
