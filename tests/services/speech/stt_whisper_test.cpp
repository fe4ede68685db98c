// On-device Whisper over the recognition layer: padding of short segments, the installed-model
// record, loading before use, downloads from a loopback repository, deletion; the recogniser is
// the speech worker's fake engine (no Whisper export is installable from Debian or npm).
#include "services/speech/speech_worker_client.h"
#include "services/speech/stt_whisper_kit_service.h"
#include "services/speech/whisper_recognition_package.h"
#include "storage/data_directory_service.h"
#include "storage/shared_preferences_storage.h"

#include "support/scoped_env.h"
#include "tts_test_support.h"

#include <QDir>
#include <QtEndian>

#include <cstring>

namespace zolvi {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Builds a 44-byte header followed by 16-bit mono data. The channels and bits arguments change
// only their own header fields, which is enough for headers that the padding must turn down. For
// wav(16000) the data takes 32000 bytes and the whole file 32044.
QByteArray wav(quint32 samples, quint32 rate = 16000, quint16 channels = 1, quint16 bits = 16)
{
    QByteArray bytes(44, '\0');
    char *h = bytes.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 36 bytes of header remain, plus the
    // data.
    qToLittleEndian<quint32>(36 + samples * 2, h + 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(channels, h + 22);
    qToLittleEndian<quint32>(rate, h + 24);
    qToLittleEndian<quint32>(rate * 2, h + 28);
    qToLittleEndian<quint16>(2, h + 32);
    qToLittleEndian<quint16>(bits, h + 34);
    std::memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(samples * 2, h + 40);
    // The samples are not zero, so the tests can tell them from the silence that padding adds.
    bytes.append(QByteArray(qsizetype(samples) * 2, '\x11'));
    return bytes;
}

class WhisperTest : public TTSEngineTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first: the temporary files and the server address used below
        // depend on it.
        TTSEngineTest::SetUp();
        auto defaults = std::make_shared<SharedPreferencesStorage>(testHome() + QStringLiteral("/prefs/whisper.ini"));
        settings.dataDirectory = await(DataDirectoryService::create(defaults));
        settings.tempFiles = tempFiles;
        settings.idleLimit = 2s;
        modelsRoot = settings.dataDirectory->dataDirectory() + QStringLiteral("/whisper_models");
        // A model left by an earlier run would let a preload succeed where the test expects a
        // missing model.
        QDir(modelsRoot).removeRecursively();
        // The override is emplaced here and not in its declaration because the address is known
        // only once the base fixture has started its server.
        repo.emplace("ZOLVI_WHISPER_MODELS_URL", base("/hf").toUtf8());
    }
    void TearDown() override
    {
        QDir(modelsRoot).removeRecursively();
        TTSEngineTest::TearDown();
    }
    // Each call makes a new engine without going through the factory, so no loaded model carries
    // over from one test to the next.
    std::shared_ptr<STTWhisperKitService> engine() { return std::make_shared<STTWhisperKitService>(preferences, settings); }
    // A model in place, as a download leaves it, whose fake recogniser answers `text`.
    void installModel(const QString &id, const QByteArray &text)
    {
        // Only the files are put in place. The record of installed models is a separate setting,
        // which the tests write themselves when they need it.
        const QString folder = modelsRoot + QLatin1Char('/') + id;
        QDir().mkpath(folder);
        for (const char *name : {"encoder.onnx", "decoder.onnx", "tokens.txt"}) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("fake:text=" + text);
        }
    }
    void serveModel(const QByteArray &name, int status = 200)
    {
        // The repository uses the short name: the model "openai_whisper-small" is fetched under
        // "small". With a status other than 200, all three files answer with that status.
        for (const QByteArray suffix : {"-encoder.int8.onnx", "-decoder.int8.onnx", "-tokens.txt"})
            server.route("GET", "/hf/sherpa-onnx-whisper-" + name + "/resolve/main/" + name + suffix,
                         status == 200 ? ScriptedResponse::text(200, "fake:text=downloaded", "application/octet-stream")
                                       : ScriptedResponse::text(status, "no"));
    }

    STTHttpSettings settings;
    QString modelsRoot;
    std::optional<ScopedEnv> repo;
    // As a member this is set before SetUp runs and lasts until the fixture is destroyed, so it
    // covers every speech worker that a test starts.
    ScopedEnv fake{"ZOLVI_SPEECH_WORKER_FAKE", "1"};
    LogCapture log;
};

} // namespace

TEST(WhisperPaddingTest, ShortCanonicalSegmentsArePaddedToTwoSeconds)
{
    struct Case { quint32 samples; quint32 leading; quint32 trailing; };
    // Two seconds at 16000 Hz are 32000 samples. The missing ones are split in half, and an odd
    // one goes to the end: 31999 samples lack 1, giving 0 leading and 1 trailing; a single sample
    // lacks 31999, giving 15999 and 16000.
    for (const Case &c : {Case{16000, 8000, 8000}, Case{31999, 0, 1}, Case{1, 15999, 16000}, Case{0, 16000, 16000}}) {
        const QByteArray source = wav(c.samples);
        const auto padded = STTWhisperKitService::padShortPcm16MonoWav(source);
        // A null result must end the test here, because the lines below dereference it.
        ASSERT_TRUE(padded) << c.samples;
        ASSERT_EQ(padded->size(), 44 + 64000);
        // Both sizes in the header must follow the new length: 32000 samples take 64000 bytes, and
        // the RIFF size is 36 more.
        EXPECT_EQ(qFromLittleEndian<quint32>(padded->constData() + 40), 64000u);
        EXPECT_EQ(qFromLittleEndian<quint32>(padded->constData() + 4), 64036u);
        EXPECT_EQ(padded->mid(44, qsizetype(c.leading) * 2), QByteArray(qsizetype(c.leading) * 2, '\0'));
        EXPECT_EQ(padded->mid(44 + qsizetype(c.leading) * 2, qsizetype(c.samples) * 2), source.mid(44));
        EXPECT_EQ(padded->right(qsizetype(c.trailing) * 2), QByteArray(qsizetype(c.trailing) * 2, '\0'));
    }
    QByteArray truncated = wav(100);
    // The header still announces 200 bytes of data while only 198 follow.
    truncated.chop(2);
    QByteArray misplaced = wav(100);
    std::memcpy(misplaced.data() + 36, "LIST", 4);
    // No result means that the segment is to be used as it is. That holds for 32000 samples, which
    // are exactly two seconds and no longer short, for other rates, channel counts and sample
    // sizes, and for headers that are incomplete or do not have "data" at byte 36.
    for (const QByteArray &unchanged : {wav(32000), wav(40000), wav(100, 44100), wav(100, 16000, 2), wav(100, 16000, 1, 8),
                                        truncated, misplaced, wav(0).left(43)})
        EXPECT_FALSE(STTWhisperKitService::padShortPcm16MonoWav(unchanged));
}

TEST(WhisperPaddingTest, DownloadErrorTexts)
{
    struct Case { const char *error; const char *text; };
    // Letter case does not matter, and the storage words are tested before the network ones, so
    // "network disk" gets the storage text. An error that fits no group is quoted after the
    // general text.
    for (const Case &c : {Case{"No space left on device", "Insufficient storage space. Please free up some space on your device and try again."},
                          Case{"network disk", "Insufficient storage space. Please free up some space on your device and try again."},
                          Case{"code 1005", "Insufficient storage space. Please free up some space on your device and try again."},
                          Case{"Connection refused", "Network error. Please check your internet connection and try again."},
                          Case{"PERMISSION denied", "Permission denied. Please check app permissions."},
                          Case{"odd", "Failed to download model. Error: odd"}})
        EXPECT_EQ(STTWhisperKitService::downloadErrorText(QLatin1String(c.error)), QLatin1String(c.text));
}

TEST_F(WhisperTest, PreloadWantsTheChosenModelAndLoadsItOnce)
{
    auto whisper = engine();
    EXPECT_FALSE(await(whisper->preloadModel()));
    EXPECT_TRUE(log.contains(QStringLiteral("[STTWhisperKitService] ❌ Model not downloaded: tiny")));

    await(preferences->write(QStringLiteral("whisperkit_installed_models"), QStringLiteral("a,,b")));
    // The record is comma-separated text whose empty entries are skipped. It is not compared with
    // the disk, so "a" is listed although it has no files.
    EXPECT_EQ(await(whisper->listInstalledModels()), (QStringList{"a", "b"}));
    installModel(QStringLiteral("b"), "hello");
    await(preferences->write(QStringLiteral("voice_whisper_model"), QStringLiteral("b")));
    EXPECT_TRUE(await(whisper->preloadModel(), 30s));
    EXPECT_TRUE(log.contains(QStringLiteral("[STTWhisperKitService] Model loaded successfully: b")));
    EXPECT_TRUE(await(whisper->preloadModel()));
    EXPECT_TRUE(log.contains(QStringLiteral("[STTWhisperKitService] Model already loaded: b")));
    EXPECT_EQ(whisper->loadedModelId(), QStringLiteral("b"));
    // "a" is recorded but has no files and the repository has none: the failed fetch clears the state.
    EXPECT_FALSE(await(whisper->preloadModel(QStringLiteral("a")), 30s));
    EXPECT_TRUE(log.contains(QStringLiteral("[STTWhisperKitService] Error loading model: ")));
    // Model "b" is not kept as a fallback: after a failed change to another model, the engine
    // counts as having none loaded.
    EXPECT_EQ(whisper->loadedModelId(), std::nullopt);
    EXPECT_FALSE(whisper->isModelLoaded());
}

TEST_F(WhisperTest, TranscriptionPadsShortWavSegmentsInTheRunsFolder)
{
    auto whisper = engine();
    // The recogniser's answer has spaces around it to show that the engine trims the text it
    // returns.
    installModel(QStringLiteral("m"), "  hello there  ");
    await(preferences->write(QStringLiteral("whisperkit_installed_models"), QStringLiteral("m")));
    await(preferences->write(QStringLiteral("voice_whisper_model"), QStringLiteral("m")));
    // The three files have the same content, so only the name differs: the .wav ending counts in
    // any letter case, and the .mp3 file is not padded although it holds WAV data.
    for (const QString &name : {QStringLiteral("seg.WAV"), QStringLiteral("seg.wav"), QStringLiteral("seg.mp3")}) {
        const QString path = audioFile(name, wav(16000));
        // Only lines logged after this point are examined, or the padding message of an earlier
        // file would be found for the .mp3 as well.
        const int before = log.lines().size();
        EXPECT_EQ(await(whisper->transcribeFile(path, QString(), std::nullopt), 30s), QStringLiteral("hello there"));
        const QString since = log.lines().mid(before).join(QLatin1Char('\n'));
        EXPECT_EQ(since.contains(QLatin1String("Short WAV detected: 16000 samples, padding with 8000 leading + 8000 trailing samples")),
                  !name.endsWith(QLatin1String(".mp3"))) << name.toStdString();
        EXPECT_TRUE(since.contains(QLatin1String("audioSeconds=")));
        EXPECT_TRUE(since.contains(QLatin1String("firstNoSpeechProb=n/a")));
        // The engine leaves the caller's file alone; deleting a segment is the helper's task.
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    // The padded copies went to the run's folder and are gone.
    const QString stt = await(tempFiles->sessionDirectory(QStringLiteral("stt")));
    EXPECT_TRUE(QDir(stt).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(await(whisper->transcribeFile(testHome() + QStringLiteral("/none.wav"), QString(), std::nullopt)), std::nullopt);
}

TEST_F(WhisperTest, DownloadRecordsTheModelAndReportsFailuresInWords)
{
    auto whisper = engine();
    serveModel("small");
    QList<double> progress;
    const auto done = await(whisper->downloadModel(QStringLiteral("openai_whisper-small"), [&](double p) { progress << p; }), 30s);
    EXPECT_TRUE(done.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(await(whisper->listInstalledModels()), QStringList{"openai_whisper-small"});
    // A download stores and records the model but does not load it.
    EXPECT_FALSE(whisper->isModelLoaded());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    EXPECT_TRUE(QFileInfo::exists(modelsRoot + QStringLiteral("/openai_whisper-small/encoder.onnx")));

    serveModel("large-v3", 404);
    const auto failed = await(whisper->downloadModel(QStringLiteral("openai_whisper-large-v3-v20240930_626MB"), {}), 30s);
    EXPECT_FALSE(failed.value(QStringLiteral("success")).toBool());
    EXPECT_TRUE(failed.value(QStringLiteral("error")).toString().startsWith(QLatin1String("Failed to download model. Error: ")));
    // This id would lead out of the models folder. It is turned down with a general text that
    // quotes no error.
    const auto bad = await(whisper->downloadModel(QStringLiteral("../x"), {}));
    EXPECT_EQ(bad.value(QStringLiteral("error")).toString(), QStringLiteral("Failed to download model. Please try again."));
    // Neither failure may add to the record, and the model installed before stays in it.
    EXPECT_EQ(await(whisper->listInstalledModels()), QStringList{"openai_whisper-small"});
}

TEST_F(WhisperTest, DeletingTheLoadedModelClearsItsStateAndNeverLeavesTheModelsFolder)
{
    auto whisper = engine();
    installModel(QStringLiteral("m"), "x");
    // The second entry points outside the models folder, to test deletion with an id that should
    // never reach the disk.
    await(preferences->write(QStringLiteral("whisperkit_installed_models"), QStringLiteral("m,../keep")));
    ASSERT_TRUE(await(whisper->preloadModel(QStringLiteral("m")), 30s));
    EXPECT_TRUE(await(whisper->deleteModel(QStringLiteral("m"))));
    EXPECT_FALSE(whisper->isModelLoaded());
    EXPECT_FALSE(QFileInfo::exists(modelsRoot + QStringLiteral("/m")));
    EXPECT_EQ(await(whisper->listInstalledModels()), QStringList{"../keep"});

    // This is the folder that "../keep" leads to from the models folder, so a deletion that
    // followed the id would remove it.
    const QString keep = QFileInfo(modelsRoot).path() + QStringLiteral("/keep");
    QDir().mkpath(keep);
    // Deletion reports success and drops the entry from the record, so a bad id does not stay
    // listed, but the folder itself is not touched.
    EXPECT_TRUE(await(whisper->deleteModel(QStringLiteral("../keep"))));
    EXPECT_TRUE(QFileInfo(keep).isDir());
    EXPECT_TRUE(await(whisper->listInstalledModels()).isEmpty());
    // The folder lies beside the models folder, where TearDown would not remove it.
    QDir(keep).removeRecursively();
}

} // namespace zolvi
