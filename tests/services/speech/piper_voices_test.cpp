// The Piper voice manager against a loopback voice server (voice files, the espeak-ng data built
// here from Debian's espeak-ng-data, previews), and the Piper engine over the speech worker.
#include "services/cloud/hmac_auth_helper.h"
#include "services/speech/piper_tts_manager.h"
#include "services/speech/piper_voice_archive.h"
#include "services/speech/speech_worker_client.h"
#include "services/speech/tts_piper_service.h"
#include "services/speech/tts_service_helper.h"
#include "storage/data_directory_service.h"
#include "storage/shared_preferences_storage.h"

#include "support/scoped_env.h"
#include "tts_test_support.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

namespace zolvi {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Read when the archive is built and linked to in the last test. Without this Debian folder the
// archive would hold the bare top folder and no data.
const QString kEspeakSource = QStringLiteral("/usr/lib/x86_64-linux-gnu/espeak-ng-data");

// A bzip2-compressed tar archive. Entries: name -> content for files; hostile ones added by type.
class TarBz2 {
public:
    // libarchive wants the filter and the format chosen before the archive is opened.
    TarBz2() : m_writer(archive_write_new())
    {
        archive_write_add_filter_bzip2(m_writer);
        archive_write_set_format_pax_restricted(m_writer);
        // libarchive keeps the addresses of m_buffer and m_used and writes through them until the
        // archive is closed, so the object must not be moved and the buffer not resized meanwhile.
        archive_write_open_memory(m_writer, m_buffer.data(), m_buffer.size(), &m_used);
    }
    ~TarBz2() { archive_write_free(m_writer); }
    // The type decides what is written: a regular file carries its content, a symbolic link its
    // target, and folders, devices and pipes are a header alone. A regular file given a link
    // becomes a hard link without content.
    void add(const QString &name, mode_t type, const QByteArray &content = {}, const QString &link = {})
    {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.toUtf8().constData());
        archive_entry_set_filetype(entry, type);
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
        // The tar header holds the length and comes before the data, so the size has to be set
        // before the header is written. Anything but a regular file gets 0.
        archive_entry_set_size(entry, type == AE_IFREG ? content.size() : 0);
        if (type == AE_IFLNK)
            archive_entry_set_symlink(entry, link.toUtf8().constData());
        // A hard link has no file type of its own in libarchive: it is a regular entry with this
        // field set.
        if (!link.isEmpty() && type == AE_IFREG)
            archive_entry_set_hardlink(entry, link.toUtf8().constData());
        archive_write_header(m_writer, entry);
        if (type == AE_IFREG && link.isEmpty())
            archive_write_data(m_writer, content.constData(), size_t(content.size()));
        archive_entry_free(entry);
    }
    // The Debian data's phoneme tables, voices, languages and English dictionary.
    void addEspeakData()
    {
        add(QStringLiteral("espeak-ng-data"), AE_IFDIR);
        QDirIterator it(kEspeakSource, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = QDir(kEspeakSource).relativeFilePath(path);
            // Dictionaries of the other languages are left out to keep the archive small. The
            // comparison uses the path relative to the source, so it matches en_dict at the top
            // level.
            if (rel.endsWith(QLatin1String("_dict")) && rel != QLatin1String("en_dict"))
                continue;
            QFile file(path);
            // Folders are tested first, since they have no content to read. A file that can't be
            // opened is passed over.
            if (it.fileInfo().isDir())
                add(QStringLiteral("espeak-ng-data/") + rel, AE_IFDIR);
            else if (file.open(QIODevice::ReadOnly))
                add(QStringLiteral("espeak-ng-data/") + rel, AE_IFREG, file.readAll());
        }
    }
    QByteArray finish()
    {
        // Closing flushes the compressor, so m_used is final only after it. Nothing can be added
        // afterwards, and the returned bytes are a copy that outlives this object.
        archive_write_close(m_writer);
        return QByteArray(m_buffer.data(), qsizetype(m_used));
    }

private:
    archive *m_writer;
    // The memory writer doesn't grow its buffer: an archive above these 64 MiB would fail to
    // write.
    std::vector<char> m_buffer = std::vector<char>(64 * 1024 * 1024);
    size_t m_used = 0;
};

QByteArray hostileEspeakArchive()
{
    // The entries to be refused come before the real data, so an extractor that gave up at the
    // first of them would leave no phontab, and the download test would fail.
    TarBz2 tar;
    tar.add(QStringLiteral("../escaped.txt"), AE_IFREG, "out");
    tar.add(QStringLiteral("/tmp/zolvi-absolute-entry.txt"), AE_IFREG, "abs");
    // Starts inside the expected folder but ends above it: from the voices folder it goes down one
    // level and up two, to climbed.txt beside that folder, where the test looks for it.
    tar.add(QStringLiteral("espeak-ng-data/../../climbed.txt"), AE_IFREG, "up");
    tar.add(QStringLiteral("espeak-ng-data/link"), AE_IFLNK, {}, QStringLiteral("/etc/passwd"));
    // Its target lies inside the data folder, so the place it points to is no ground for refusing
    // it. It is expected to be absent all the same.
    tar.add(QStringLiteral("espeak-ng-data/hard"), AE_IFREG, {}, QStringLiteral("espeak-ng-data/phontab"));
    tar.add(QStringLiteral("espeak-ng-data/device"), AE_IFCHR);
    tar.add(QStringLiteral("espeak-ng-data/fifo"), AE_IFIFO);
    tar.addEspeakData();
    return tar.finish();
}

class PiperVoicesTest : public TTSEngineTest {
protected:
    void SetUp() override
    {
        TTSEngineTest::SetUp();
        auto defaults = std::make_shared<SharedPreferencesStorage>(testHome() + QStringLiteral("/prefs/piper.ini"));
        platform.dataDirectory = await(DataDirectoryService::create(defaults));
        // The clock stands still at 1700000000000 ms, so each signed request carries the same time
        // in seconds, 1700000000.
        platform.signing = std::make_shared<HmacAuthHelper>([] { return qint64(1700000000000); }, QByteArray("k"));
        // Short enough for tests, yet far above the 60 ms pauses of the slow model in the progress
        // test.
        platform.downloadIdleLimit = 2s;
        // Sends the downloads to the loopback server. Set here rather than where the member is
        // declared, since the address comes from base().
        assets.emplace("ZOLVI_VOICE_ASSETS_URL", base("/assets").toUtf8());
        voicesDir = await(platform.dataDirectory->getPiperVoicesDirectory());
        // Cleared before and after each test: data left by another one would save a download and
        // upset the request counts.
        QDir(voicesDir).removeRecursively();
    }
    void TearDown() override
    {
        QDir(voicesDir).removeRecursively();
        TTSEngineTest::TearDown();
    }
    // A new manager for each step, so what one step leaves for the next has to come from the
    // preferences or the disk. Limits changed in platform apply to managers made after the change.
    PiperTtsManager manager() { return PiperTtsManager(preferences, platform); }
    void serveEspeak()
    {
        // Packing and compressing takes time, so the archive is built once and served by all tests
        // of the run.
        static const QByteArray archive = hostileEspeakArchive();
        server.route("GET", "/assets/voices/piper/espeak-ng-data.tar.bz2",
                     ScriptedResponse::text(200, archive, "application/x-bzip2"));
    }
    void serveVoice(const QString &lang, const QString &id, bool withTokens = true, bool withConfig = true)
    {
        // The folder layout the manager is expected to ask for: language, then voice id. A file
        // switched off answers 404 rather than being left without a route.
        const QByteArray base = "/assets/voices/piper/" + lang.toUtf8() + "/" + id.toUtf8() + "/";
        server.route("GET", base + "model.onnx", ScriptedResponse::text(200, QByteArray(300000, 'm'), "application/octet-stream"));
        server.route("GET", base + "tokens.txt",
                     withTokens ? ScriptedResponse::text(200, "_ 0\n") : ScriptedResponse::text(404, "no"));
        server.route("GET", base + "config.json",
                     withConfig ? ScriptedResponse::json(200, "{}") : ScriptedResponse::text(404, "no"));
    }

    std::optional<ScopedEnv> assets;
    QString voicesDir;
    LogCapture log;
};

} // namespace

TEST_F(PiperVoicesTest, DownloadInstallsTheVoiceAndTheEspeakDataWithoutTheHostileEntries)
{
    serveEspeak();
    const QString id = QStringLiteral("en_US-lessac-medium");
    serveVoice(QStringLiteral("en"), id);
    QList<double> progress;
    EXPECT_TRUE(await(manager().downloadVoice(id, [&](double p) { progress << p; }), 60s));

    EXPECT_EQ(await(manager().listInstalledVoices()), QStringList{id});
    EXPECT_EQ(await(manager().voiceModelPath(id)), voicesDir + QLatin1Char('/') + id + QStringLiteral("/model.onnx"));
    EXPECT_TRUE(await(manager().voiceTokensPath(id)));
    EXPECT_TRUE(QFileInfo::exists(voicesDir + QLatin1Char('/') + id + QStringLiteral("/config.json")));
    // The record is compared as text, so its compact form and the name of the source are fixed
    // too.
    EXPECT_EQ(await(preferences->read(QStringLiteral("piper_voices"))), QStringLiteral(R"({"en_US-lessac-medium":{"source":"assets_worker"}})"));

    const QString espeak = voicesDir + QStringLiteral("/espeak-ng-data");
    EXPECT_TRUE(QFileInfo(espeak + QStringLiteral("/voices")).isDir());
    EXPECT_TRUE(QFileInfo(espeak + QStringLiteral("/phontab")).isFile());
    // exists() follows links and is false for a dangling one, hence the second question. The
    // absolute entry is looked for at its own path and below the voices folder, where it would
    // land if only the leading slash were dropped.
    for (const QString &absent : {voicesDir + QStringLiteral("/../escaped.txt"), QStringLiteral("/tmp/zolvi-absolute-entry.txt"),
                                  voicesDir + QStringLiteral("/tmp/zolvi-absolute-entry.txt"), voicesDir + QStringLiteral("/../climbed.txt"),
                                  espeak + QStringLiteral("/link"), espeak + QStringLiteral("/hard"),
                                  espeak + QStringLiteral("/device"), espeak + QStringLiteral("/fifo")})
        EXPECT_FALSE(QFileInfo(absent).exists() || QFileInfo(absent).isSymLink()) << absent.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[PiperTtsManager] Skipped archive entry: ../escaped.txt")));

    // Every request was signed; the voice's files lie under its language folder.
    const QList<RecordedRequest> requests = server.requests();
    // The espeak-ng archive, then model, tokens and config. The archive comes first, so the model
    // is at index 1.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[1].path(), "/assets/voices/piper/en/en_US-lessac-medium/model.onnx");
    for (const RecordedRequest &r : requests) {
        EXPECT_EQ(r.header("x-app-ts"), QByteArray("1700000000")) << r.path().toStdString();
        EXPECT_FALSE(r.header("x-app-sig").isEmpty());
    }
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    // The share never falls back when the next file begins.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // A second voice finds the data in place and does not fetch it again.
    serveVoice(QStringLiteral("de"), QStringLiteral("de-thorsten"));
    EXPECT_TRUE(await(manager().downloadVoice(QStringLiteral("de-thorsten"), [](double) {}), 60s));
    // Three more requests for the second voice, 4 + 3 = 7. A repeated archive download would make
    // it 8.
    EXPECT_EQ(server.requests().size(), 7);
    // The order is that of installation: sorted by name, de-thorsten would come first.
    EXPECT_EQ(await(manager().listInstalledVoices()), (QStringList{id, QStringLiteral("de-thorsten")}));
}

TEST_F(PiperVoicesTest, ProgressIsPacedAndNeedsALength)
{
    serveEspeak();
    // The id "x" has no separator, so it serves as its own language folder.
    const QByteArray base = "/assets/voices/piper/x/x/";
    ScriptedResponse model = ScriptedResponse::text(200, QByteArray(100000, 'm'), "application/octet-stream");
    // Ten pieces of 10000 bytes, 60 ms apart, which makes the transfer long enough for several
    // reports.
    model.drip(10000, 60ms);
    server.route("GET", base + "model.onnx", model);
    server.route("GET", base + "tokens.txt", ScriptedResponse::text(200, "_ 0\n"));
    server.route("GET", base + "config.json", ScriptedResponse::text(404, "no"));
    QList<double> progress;
    QList<qint64> at;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(await(manager().downloadVoice(QStringLiteral("x"), [&](double p) { progress << p; at << clock.elapsed(); }), 60s));
    // About 600 ms of model: a report at the first chunk, then one per 200 ms at most, one at
    // the end of each of the two files.
    EXPECT_GE(progress.size(), 3);
    // One report at the start, three at 200 ms steps within 600 ms and two file ends make 6, which
    // leaves one to spare.
    EXPECT_LE(progress.size(), 7);
    // The last two reports are left out, because the ends of the files are reported without
    // waiting. With six reports, i runs from 1 to 3. The limit is 190 instead of 200 to allow for
    // timer jitter.
    for (qsizetype i = 1; i + 2 < at.size(); ++i)
        EXPECT_GE(at[i] - at[i - 1], 190) << "report " << i;

    // Without any length there is nothing to report against.
    server.route("GET", base + "model.onnx", ScriptedResponse::text(200, "m").withTransfer(Transfer::Chunked));
    // A chunked answer has no Content-Length. Both files must lose theirs, since either length
    // alone could still give a report.
    server.route("GET", base + "tokens.txt", ScriptedResponse::text(200, "t").withTransfer(Transfer::Chunked));
    progress.clear();
    EXPECT_TRUE(await(manager().downloadVoice(QStringLiteral("x"), [&](double p) { progress << p; }), 60s));
    EXPECT_TRUE(progress.isEmpty());
}

TEST_F(PiperVoicesTest, RequiredAndOptionalFiles)
{
    serveEspeak();
    serveVoice(QStringLiteral("fr"), QStringLiteral("fr_FR-a"), true, false);
    EXPECT_TRUE(await(manager().downloadVoice(QStringLiteral("fr_FR-a"), [](double) {}), 60s));
    EXPECT_TRUE(log.contains(QStringLiteral("[PiperTtsManager] Optional file config.json not available: 404")));

    serveVoice(QStringLiteral("fr"), QStringLiteral("fr_FR-b"), false, true);
    // The tokens file is required: the download fails and the voice stays out of the list,
    // although its model and config are served.
    EXPECT_FALSE(await(manager().downloadVoice(QStringLiteral("fr_FR-b"), [](double) {}), 60s));
    EXPECT_TRUE(log.contains(QStringLiteral("[PiperTtsManager] Failed to download required file tokens.txt: 404")));
    EXPECT_EQ(await(manager().listInstalledVoices()), QStringList{QStringLiteral("fr_FR-a")});

    // A server that stops sending mid-file is given up on.
    platform.downloadIdleLimit = 300ms;
    server.route("GET", "/assets/voices/piper/fr/fr_FR-c/model.onnx",
                 ScriptedResponse::endless(200, "application/octet-stream", "m", "m", 10s));
    // Only the model has a route, and the download already ends there. The 300 ms idle limit has
    // to act, as the wait for the result is far longer.
    EXPECT_FALSE(await(manager().downloadVoice(QStringLiteral("fr_FR-c"), [](double) {}), 30s));
    EXPECT_TRUE(log.contains(QStringLiteral("[PiperTtsManager] Error downloading required file model.onnx")));
}

TEST_F(PiperVoicesTest, BookkeepingSurvivesBadRecordsAndOverlappingUpdates)
{
    // No JSON, an array instead of an object, a source that isn't text, and an entry that isn't an
    // object: each reads as an empty record, not as an error.
    for (const char *bad : {"not json", "[1,2]", R"({"a":{"source":1}})", R"({"a":"b"})"}) {
        await(preferences->write(QStringLiteral("piper_voices"), QString::fromUtf8(bad)));
        EXPECT_TRUE(await(manager().listInstalledVoices()).isEmpty()) << bad;
    }
    serveEspeak();
    serveVoice(QStringLiteral("a"), QStringLiteral("a"));
    serveVoice(QStringLiteral("b"), QStringLiteral("b"));
    EXPECT_TRUE(await(manager().downloadVoice(QStringLiteral("a"), [](double) {}), 60s));
    // The last malformed record also named "a". The download replaces it with a proper entry.
    EXPECT_EQ(await(preferences->read(QStringLiteral("piper_voices"))), QStringLiteral(R"({"a":{"source":"assets_worker"}})"));

    // Two owners (the engine and the voice screen) change the record at once: both changes stay.
    PiperTtsManager first = manager();
    PiperTtsManager second = manager();
    // Both tasks are under way before either is awaited. If each wrote back a record it had read
    // before the other's change, the later write would bring "a" back or lose "b".
    auto install = second.downloadVoice(QStringLiteral("b"), [](double) {});
    auto remove = first.removeVoice(QStringLiteral("a"));
    EXPECT_TRUE(await(std::move(remove), 30s));
    EXPECT_TRUE(await(std::move(install), 60s));
    EXPECT_EQ(await(manager().listInstalledVoices()), QStringList{QStringLiteral("b")});
    EXPECT_FALSE(QFileInfo::exists(voicesDir + QStringLiteral("/a")));

    // A voice without a folder still leaves the record; one whose model went is listed but has no path.
    await(preferences->write(QStringLiteral("piper_voices"), QStringLiteral(R"({"b":{"source":"assets_worker"},"gone":{"source":"assets_worker"}})")));
    // "gone" is in the record but has no folder, and removing it still succeeds.
    EXPECT_TRUE(await(manager().removeVoice(QStringLiteral("gone"))));
    QFile::remove(voicesDir + QStringLiteral("/b/model.onnx"));
    EXPECT_EQ(await(manager().listInstalledVoices()), QStringList{QStringLiteral("b")});
    // The list goes by the record and doesn't ask for the model, while voiceModelPath does.
    EXPECT_EQ(await(manager().voiceModelPath(QStringLiteral("b"))), std::nullopt);
}

TEST_F(PiperVoicesTest, VoiceIdsThatAreNotFolderNamesAreRefused)
{
    // A folder beside the voices that a bad id could reach.
    const QString outside = QFileInfo(voicesDir).path() + QStringLiteral("/keep");
    QDir().mkpath(outside);
    // Gives the voices folder some content, so that deleting the folder itself would be noticed at
    // the end.
    QDir().mkpath(voicesDir + QStringLiteral("/espeak-ng-data/voices"));
    // An id must be usable as a single folder name. Besides paths and dots, a space and a letter
    // outside ASCII are refused.
    for (const QString &id : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../keep"),
                              QStringLiteral("a/b"), QStringLiteral("a b"), QStringLiteral("é"), QStringLiteral("/tmp")}) {
        SCOPED_TRACE(id.toStdString());
        // The bad id is put into the record as well, so listing and lookup have to refuse it
        // themselves and can't rely on downloadVoice having kept it out.
        await(preferences->write(QStringLiteral("piper_voices"),
                                 QStringLiteral(R"({"%1":{"source":"assets_worker"}})").arg(id)));
        EXPECT_FALSE(PiperTtsManager::isValidVoiceId(id));
        EXPECT_TRUE(await(manager().listInstalledVoices()).isEmpty());
        EXPECT_EQ(await(manager().voiceModelPath(id)), std::nullopt);
        // Taken as a path, an empty id or "." would mean the whole voices folder, ".." its parent
        // and "../keep" the folder made above.
        EXPECT_FALSE(await(manager().removeVoice(id)));
        EXPECT_FALSE(await(manager().downloadVoice(id, [](double) {})));
    }
    EXPECT_TRUE(QFileInfo(outside).isDir());
    EXPECT_TRUE(QFileInfo(voicesDir + QStringLiteral("/espeak-ng-data/voices")).isDir());
    // The ids are refused before anything is asked of the server.
    EXPECT_TRUE(server.requests().isEmpty());

    struct Lang { const char *id; const char *dir; };
    // The language is the part before the first "_" or "-": "a_b-c" gives "a". An id without
    // either is its own language.
    for (const Lang &l : {Lang{"en_US-lessac-medium", "en"}, Lang{"de-thorsten", "de"}, Lang{"vi", "vi"}, Lang{"a_b-c", "a"}})
        EXPECT_EQ(PiperTtsManager::languageDirForVoice(QLatin1String(l.id)), QLatin1String(l.dir));
}

TEST_F(PiperVoicesTest, EspeakDataIsFetchedAgainWithoutVoicesAndCappedAsRead)
{
    // The folder alone doesn't count as installed data: without "voices" in it the archive is
    // fetched.
    QDir().mkpath(voicesDir + QStringLiteral("/espeak-ng-data"));
    serveEspeak();
    serveVoice(QStringLiteral("a"), QStringLiteral("a"));
    // Extracting more than the cap ends the download; so does a larger archive.
    platform.espeakExtractedLimit = 100000;
    EXPECT_FALSE(await(manager().downloadVoice(QStringLiteral("a"), [](double) {}), 60s));
    EXPECT_TRUE(log.contains(QStringLiteral("extracts to more than 100000 bytes")));
    // The first limit is lifted before the second is lowered to 1000 bytes, so the next failure
    // can only come from the size of the archive.
    platform.espeakExtractedLimit = 256LL * 1024 * 1024;
    platform.espeakArchiveLimit = 1000;
    EXPECT_FALSE(await(manager().downloadVoice(QStringLiteral("a"), [](double) {}), 60s));
    platform.espeakArchiveLimit = 64LL * 1024 * 1024;
    EXPECT_TRUE(await(manager().downloadVoice(QStringLiteral("a"), [](double) {}), 60s));
    const QList<RecordedRequest> requests = server.requests();
    // Two failed tries and the one that worked. Fewer would mean that a broken-off extraction had
    // passed for complete data.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const RecordedRequest &r) { return r.path().endsWith(".tar.bz2"); }), 3);
}

TEST_F(PiperVoicesTest, PreviewGoesToTheRunsPreviewFolder)
{
    server.route("GET", "/assets/voices/piper/en/en_GB-x/preview.mp3", ScriptedResponse::text(200, "ID3", "audio/mpeg"));
    const auto path = await(manager().downloadPreview(QStringLiteral("en_GB-x")));
    ASSERT_TRUE(path);
    // Previews go to the temporary session folder, not among the installed voices, so they never
    // look like one.
    EXPECT_EQ(*path, await(tempFiles->sessionDirectory(QStringLiteral("previews/piper/en_GB-x"))) + QStringLiteral("/preview.mp3"));
    EXPECT_EQ(fileBytes(*path), "ID3");
    // This preview has no route, and the server's 404 gives an empty result.
    EXPECT_FALSE(await(manager().downloadPreview(QStringLiteral("en_GB-missing"))));
    EXPECT_TRUE(log.contains(QStringLiteral("[PiperTtsManager] Failed to download preview: 404")));
}

namespace {

// The engine over an installed voice whose files the fake engines accept.
class PiperEngineTest : public PiperVoicesTest {
protected:
    // Installs a voice by hand, without the server: the two files, the record and the default
    // voice. An empty "voices" folder is enough for the espeak-ng data to count as present.
    void SetUp() override
    {
        PiperVoicesTest::SetUp();
        QDir().mkpath(voicesDir + QStringLiteral("/en_US-a"));
        writeTo(voicesDir + QStringLiteral("/en_US-a/model.onnx"), "fake model");
        writeTo(voicesDir + QStringLiteral("/en_US-a/tokens.txt"), "_ 0\n");
        QDir().mkpath(voicesDir + QStringLiteral("/espeak-ng-data/voices"));
        await(preferences->write(QStringLiteral("piper_voices"), QStringLiteral(R"({"en_US-a":{"source":"assets_worker"}})")));
        await(preferences->write(QStringLiteral("piper_default_voice"), QStringLiteral("en_US-a")));
    }
    static void writeTo(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        // A failed ASSERT leaves this helper only. The calling test goes on, marked as failed.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    std::shared_ptr<TTSPiperService> engine() { return std::make_shared<TTSPiperService>(preferences, platform); }

    // A member, so it is set before SetUp and before a worker can start.
    ScopedEnv fake{"ZOLVI_SPEECH_WORKER_FAKE", "1"};
};

} // namespace

TEST_F(PiperEngineTest, SynthesisWritesAWavFileInTheRunsFolderAndSpeakPlaysAndDeletesIt)
{
    auto piper = engine();
    // No voice is given, so the default one speaks.
    const auto path = await(piper->synthesize(QStringLiteral("  Hello  "), std::nullopt, std::nullopt), 30s);
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).absolutePath(), await(tempFiles->sessionDirectoryPath()));
    EXPECT_EQ(fileBytes(*path).left(4), "RIFF");
    // 44 bytes of WAV header, then 2 bytes per sample. The 5 matches the letters of "Hello"
    // without the spaces around it: 44 + 4410 = 4454 bytes.
    EXPECT_EQ(QFileInfo(*path).size(), 44 + 2 * 5 * 441);

    auto speaking = piper->speak(QStringLiteral("Hi"), QStringLiteral("en_US-a"));
    // speak ends only after playback, so it can't be awaited yet. The test first waits until a
    // player has been handed a file.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !players.isEmpty() && players.last() && !players.last()->played.isEmpty(); },
                                30000));
    const QString played = players.last()->played.first();
    EXPECT_TRUE(QFileInfo::exists(played));
    // Until here the file has to exist for the player. Ending playback lets speak finish and
    // delete it.
    players.last()->finish();
    EXPECT_TRUE(await(std::move(speaking), 10s));
    EXPECT_FALSE(QFileInfo::exists(played));
    // Two syntheses, one start: the worker stays up between them.
    EXPECT_EQ(piper->worker().startsSoFar(), 1);

    EXPECT_TRUE(await(piper->preloadVoice(), 30s));
    EXPECT_TRUE(log.contains(QStringLiteral("[TTSPiperService] Piper TTS loaded with 1 speaker(s)")));
    EXPECT_EQ(await(piper->probeAvailability()), QStringLiteral("Piper TTS: Available (voice: en_US-a)"));
    await(piper->dispose());
    EXPECT_FALSE(piper->worker().isRunning());
}

TEST_F(PiperEngineTest, NothingToSayOrNoVoiceNeverStartsTheWorker)
{
    auto piper = engine();
    EXPECT_FALSE(await(piper->speak(QStringLiteral("   "), std::nullopt)));
    EXPECT_EQ(await(piper->synthesize(QStringLiteral(" \n "), std::nullopt, std::nullopt)), std::nullopt);
    // Clears the default voice, so a text worth speaking still has no voice to use.
    await(preferences->write(QStringLiteral("piper_default_voice"), std::nullopt));
    EXPECT_EQ(await(piper->synthesize(QStringLiteral("Hi"), std::nullopt, std::nullopt)), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[TTSPiperService] No voice specified and no default voice set")));
    // A default voice edited into the settings file to climb out of the voices folder.
    await(preferences->write(QStringLiteral("piper_default_voice"), QStringLiteral("../en_US-a")));
    // The id is refused with the same message as a voice that isn't there, although a voice folder
    // of that last name exists.
    EXPECT_EQ(await(piper->synthesize(QStringLiteral("Hi"), std::nullopt, std::nullopt)), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[TTSPiperService] Voice model or tokens not found")));
    // Counted after all the refusals above, so it covers each of them.
    EXPECT_EQ(piper->worker().startsSoFar(), 0);

    QFile::remove(voicesDir + QStringLiteral("/en_US-a/tokens.txt"));
    // The model is still there, so the message has to name the tokens file.
    EXPECT_FALSE(await(piper->preloadVoice(QStringLiteral("en_US-a"))));
    EXPECT_TRUE(log.contains(QStringLiteral("[TTSPiperService] Tokens file missing for voice \"en_US-a\"")));
}

TEST_F(PiperEngineTest, AWorkerThatDiesAnswersNothingAndTheNextSynthesisStartsANewOne)
{
    auto piper = engine();
    {
        // The real library, a corrupt model and Debian's espeak-ng data: it aborts the worker.
        qunsetenv("ZOLVI_SPEECH_WORKER_FAKE");
        // A link can't be made over an existing name, so the folder from SetUp goes first.
        QDir(voicesDir + QStringLiteral("/espeak-ng-data")).removeRecursively();
        // TearDown removes this link without following it, so the system's data stays.
        ASSERT_TRUE(QFile::link(kEspeakSource, voicesDir + QStringLiteral("/espeak-ng-data")));
        writeTo(voicesDir + QStringLiteral("/en_US-a/model.onnx"), QByteArray(4096, '\x7f'));
        // Read aloud through the helper: the user gets the on-device voices' failure text.
        auto helper = std::make_shared<TTSServiceHelper>(
            preferences, repository, nullptr, [piper](TTSServiceType) { return piper; }, platform.playerFactory);
        // The helper's factory returns this same engine, so the start made here is counted in
        // piper's worker.
        EXPECT_FALSE(await(helper->speakWithPlaybackControl(QStringLiteral("Hello"), TTSServiceType::piper), 60s));
        EXPECT_EQ(helper->lastErrorMessage(),
                  QStringLiteral("Local voice output failed. Check your downloaded voice models in Voice Settings."));
        EXPECT_TRUE(log.contains(QStringLiteral("[TTSPiperService] Synthesis error from isolate")));
        EXPECT_TRUE(log.contains(QStringLiteral("[TTSPiperService] Speech worker ")));
        // A worker takes its environment when it starts, so the fake has to be back before the
        // next synthesis.
        qputenv("ZOLVI_SPEECH_WORKER_FAKE", "1");
    }
    // The model is made acceptable again, but the engine object is kept: it has to recover by
    // itself.
    writeTo(voicesDir + QStringLiteral("/en_US-a/model.onnx"), "fake model");
    EXPECT_TRUE(await(piper->synthesize(QStringLiteral("Hello"), std::nullopt, std::nullopt), 30s));
    // One start for the worker that died and one for this synthesis. A silent retry of the failed
    // text would have added another.
    EXPECT_EQ(piper->worker().startsSoFar(), 2);
}

} // namespace zolvi
