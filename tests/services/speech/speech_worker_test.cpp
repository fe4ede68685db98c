// The speech worker process and what it is built on: the WAV writer, the pinned sherpa-onnx
// library and our declarations of its configuration, and the application's client of the worker.
#include "services/speech/speech_worker_client.h"
#include "sherpa_api.h"
#include "wav_writer.h"

#include "support/await.h"
#include "support/scoped_env.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// The folder comes from the build as a macro and holds both the worker program and the libraries
// that the tests load.
const QString kBin = QStringLiteral(ZOLVI_BIN_DIR);
const QString kWorker = kBin + QStringLiteral("/zolvi_speech_worker");

int16_t sampleAt(const QByteArray &wav, int index)
{
    // Samples start after the 44-byte header and take two bytes each in one channel, so sample 1
    // is at byte 46. The index is not checked against the size.
    return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * index);
}

// An ASSERT needs a function returning void, and on failure it leaves only this helper while the
// calling test runs on. An existing file is replaced, which the tests use to swap a model's
// content.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(WavWriterTest, SamplesAreScaledClampedAndTruncated)
{
    struct Case { float in; int16_t out; };
    // Samples are multiplied by 32767 and cut towards zero, so 0.5 gives 16383.5 and then 16383,
    // and -0.5 gives -16383. Exactly -1.0 gives -32767, and -32768 is reached only by clamping
    // something lower, such as -1.5. A NaN ends at the upper limit.
    const Case cases[] = {{1.5f, 32767}, {-1.5f, -32768}, {0.5f, 16383}, {-0.5f, -16383}, {std::nanf(""), 32767},
                          {0.0f, 0}, {1.0f, 32767}, {-1.0f, -32767}};
    std::vector<float> samples;
    for (const Case &c : cases)
        samples.push_back(c.in);
    const QByteArray wav = speechworker::wavFileBytes(samples.data(), int64_t(samples.size()), 16000);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(sampleAt(wav, int(i)), cases[i].out) << "sample " << cases[i].in;
}

TEST(WavWriterTest, HeaderOfOneSecondAt22050Hz)
{
    const std::vector<float> samples(22050, 0.25f);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.wav"));
    ASSERT_TRUE(speechworker::writeWavFile(path, samples.data(), 22050, 22050));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray wav = file.readAll();
    // 22050 mono samples of two bytes make 44100 data bytes behind the header.
    ASSERT_EQ(wav.size(), 44 + 44100);
    EXPECT_EQ(wav.left(4), "RIFF");
    // The RIFF size leaves out its own eight leading bytes: 44144 - 8 = 44136.
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 4), 44136u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    // A format block of 16 bytes, then format 1 for plain PCM and one channel.
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 16), 16u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 20), 1u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 22), 1u);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 22050u);
    // Bytes per second, 22050 samples of two bytes each; the next field is the size of one sample
    // frame.
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 28), 44100u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 32), 2u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 34), 16u);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40), 44100u);
    // The last sample shows that the data runs to the end: 0.25 * 32767 = 8191.75, cut to 8191.
    EXPECT_EQ(sampleAt(wav, 22049), 8191);
}

TEST(SherpaLibraryTest, LoadsOnlyThePinnedRelease)
{
    QString error;
    const auto api = speechworker::loadSherpaApi(kBin + QStringLiteral("/libsherpa-onnx-c-api.so"), &error);
    ASSERT_TRUE(api) << error.toStdString();
    // The version is compared exactly because the structures are declared by hand on our side and
    // have to match the layout of one release.
    EXPECT_STREQ(api->getVersionStr(), "1.13.8");

    // A library without the version function, and a missing file, are refused with a reason.
    EXPECT_FALSE(speechworker::loadSherpaApi(kBin + QStringLiteral("/libonnxruntime.so"), &error));
    // This file exists, so the message must name the absent function and not a missing file.
    EXPECT_TRUE(error.contains(QLatin1String("SherpaOnnxGetVersionStr"))) << error.toStdString();
    EXPECT_FALSE(speechworker::loadSherpaApi(kBin + QStringLiteral("/nothing.so"), &error));
    EXPECT_TRUE(error.contains(QLatin1String("does not exist")));
}

namespace {

// What one worker wrote on stderr while creating an engine from fields; the worker may end by
// aborting once every file of a family exists (the files are empty), which is fine here.
QString probeStderr(const QJsonObject &fields)
{
    QProcess worker;
    worker.start(kWorker, {});
    // An empty answer names no field, so a worker that does not start shows up in the caller as
    // fields that were never named.
    if (!worker.waitForStarted(10000))
        return {};
    const QJsonObject request{{QStringLiteral("id"), 1}, {QStringLiteral("op"), QStringLiteral("probeTts")},
                              {QStringLiteral("fields"), fields}};
    // A request is one line of compact JSON, ended by the newline. Closing the channel afterwards
    // tells the worker that nothing more will come, so it can end by itself.
    worker.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    worker.closeWriteChannel();
    worker.waitForFinished(60000);
    return QString::fromUtf8(worker.readAllStandardError());
}

// The flag the library names a field by: "vits.data_dir" -> "--vits-data-dir".
QString flagOf(const QString &field)
{
    // The two rule fields are reported in words and not as a flag, so the general conversion below
    // does not fit them.
    if (field == QLatin1String("rule_fsts"))
        return QStringLiteral("Rule fst ");
    if (field == QLatin1String("rule_fars"))
        return QStringLiteral("Rule far ");
    QString flag = QStringLiteral("--") + field;
    return flag.replace(QLatin1Char('.'), QLatin1Char('-')).replace(QLatin1Char('_'), QLatin1Char('-'));
}

} // namespace

// Every path field of one model family gets a path of its own that does not exist; the library
// names the first it checks, by its own flag, and we make that file and ask again. A field our
// declarations put at the wrong offset shows up under another field's flag, or never.
TEST(SherpaLayoutTest, EveryPathFieldIsNamedByItsOwnFlag)
{
    // The order within a family carries no meaning, because both lists are sorted before they are
    // compared. Fields of different families are kept apart so that each probe describes a single
    // kind of model.
    const QList<QStringList> families = {
        {QStringLiteral("rule_fsts"), QStringLiteral("rule_fars"), QStringLiteral("vits.model"),
         QStringLiteral("vits.tokens"), QStringLiteral("vits.data_dir")},
        {QStringLiteral("matcha.acoustic_model"), QStringLiteral("matcha.tokens"), QStringLiteral("matcha.data_dir")},
        {QStringLiteral("kokoro.model"), QStringLiteral("kokoro.voices"), QStringLiteral("kokoro.tokens"),
         QStringLiteral("kokoro.data_dir")},
        {QStringLiteral("kitten.model"), QStringLiteral("kitten.voices"), QStringLiteral("kitten.tokens"),
         QStringLiteral("kitten.data_dir")},
        {QStringLiteral("zipvoice.tokens"), QStringLiteral("zipvoice.encoder"), QStringLiteral("zipvoice.decoder"),
         QStringLiteral("zipvoice.vocoder")},
        {QStringLiteral("pocket.lm_flow"), QStringLiteral("pocket.lm_main"), QStringLiteral("pocket.encoder"),
         QStringLiteral("pocket.decoder"), QStringLiteral("pocket.text_conditioner"), QStringLiteral("pocket.vocab_json"),
         QStringLiteral("pocket.token_scores_json")},
        {QStringLiteral("supertonic.duration_predictor"), QStringLiteral("supertonic.text_encoder"),
         QStringLiteral("supertonic.vector_estimator"), QStringLiteral("supertonic.vocoder"),
         QStringLiteral("supertonic.tts_json"), QStringLiteral("supertonic.unicode_indexer"),
         QStringLiteral("supertonic.voice_style")},
    };
    for (const QStringList &family : families) {
        QTemporaryDir dir;
        QJsonObject fields;
        for (const QString &field : family)
            fields.insert(field, dir.filePath(field));
        QStringList named;
        // One round for each field and one more in which nothing new is named. With three fields,
        // rounds 0 to 2 each name one and round 3 ends the loop.
        for (int round = 0; round <= family.size(); ++round) {
            const QString err = probeStderr(fields);
            QString hit;
            for (const QString &field : family) {
                // The closing quote or slash makes the whole path match and not just its
                // beginning. The slash is for data folders, where the message can name a file
                // inside.
                if (err.contains(dir.filePath(field) + QLatin1Char('\'')) || err.contains(dir.filePath(field) + QLatin1Char('/')))
                    hit = field;
            }
            // Once every file exists the library reads them (and may call one corrupt): done.
            if (hit.isEmpty() || named.contains(hit))
                break;
            // Only the line with the path is checked, so a flag printed elsewhere on stderr cannot
            // satisfy the test. With no such line, value(0) gives an empty text and the
            // expectation fails.
            const QString line = err.split(QLatin1Char('\n')).filter(dir.filePath(hit)).value(0);
            EXPECT_TRUE(line.contains(flagOf(hit))) << hit.toStdString() << " was named as: " << line.toStdString();
            named << hit;
            const QString path = dir.filePath(hit);
            // A data folder counts as present only with its files in it. If one were still
            // missing, the same field would be named again, and a repeated field ends the loop
            // before the others have had their turn.
            if (hit.endsWith(QLatin1String("data_dir"))) {
                ASSERT_TRUE(QDir().mkpath(path));
                for (const char *name : {"phontab", "phondata", "phonindex", "intonations"})
                    writeFile(path + QLatin1Char('/') + QLatin1String(name), "x");
            } else {
                writeFile(path, "x");
            }
        }
        // The library decides which file it checks first, so only the set of named fields is
        // compared.
        named.sort();
        QStringList expected = family;
        expected.sort();
        EXPECT_EQ(named, expected) << "family of " << family.first().toStdString();
    }
}

// The recogniser's Whisper fields and the tokens behind them, the same way.
TEST(SherpaLayoutTest, WhisperFilesAreNamedByTheirOwnFlags)
{
    QTemporaryDir dir;
    // Each field is paired with the text that has to stand directly before its quoted path in the
    // message.
    const QList<std::pair<QString, QString>> fields{{QStringLiteral("tokens"), QStringLiteral("tokens: ")},
                                                    {QStringLiteral("encoder"), QStringLiteral("whisper encoder: ")},
                                                    {QStringLiteral("decoder"), QStringLiteral("whisper decoder: ")}};
    QJsonObject request{{QStringLiteral("id"), 1}, {QStringLiteral("op"), QStringLiteral("loadWhisper")}};
    for (const auto &[field, flag] : fields)
        request.insert(field, dir.filePath(field));
    QStringList named;
    // Each round starts a new worker and gets one file further: with no files "tokens" is named,
    // once that exists "encoder", and then "decoder". No extra round is needed, since the files
    // are never loaded for real.
    for (int round = 0; round < fields.size(); ++round) {
        QProcess worker;
        worker.start(kWorker, {});
        ASSERT_TRUE(worker.waitForStarted(10000));
        worker.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        worker.closeWriteChannel();
        worker.waitForFinished(60000);
        const QString err = QString::fromUtf8(worker.readAllStandardError());
        for (const auto &[field, flag] : fields) {
            // Quotes on both sides tie the match to the complete path.
            if (err.contains(QLatin1Char('\'') + dir.filePath(field) + QLatin1Char('\''))) {
                EXPECT_TRUE(err.contains(flag + QLatin1Char('\'') + dir.filePath(field))) << err.toStdString();
                named << field;
                writeFile(dir.filePath(field), "x");
            }
        }
    }
    // This list is not sorted, so the order in which the library checks the files is fixed here as
    // well.
    EXPECT_EQ(named, (QStringList{"tokens", "encoder", "decoder"}));
}

namespace {

// Runs a real worker process for each test, with a voice's files in a temporary folder. The client
// starts the process on the first request, so a test can still set the environment in its body.
class SpeechWorkerClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        client.setProgram(kWorker);
        // A VITS voice's files; the fake engines only look at the model's content.
        writeFile(model(), "fake model");
        writeFile(tokens(), "_ 0\n");
    }
    QString model() const { return dir.filePath(QStringLiteral("model.onnx")); }
    QString tokens() const { return dir.filePath(QStringLiteral("tokens.txt")); }
    // A complete request for the fixture's voice. Tests insert over single fields to turn it into
    // a faulty one.
    QJsonObject synthesis(const QString &text) const
    {
        return {{QStringLiteral("op"), QStringLiteral("synthesize")}, {QStringLiteral("text"), text},
                {QStringLiteral("modelPath"), model()}, {QStringLiteral("tokensPath"), tokens()},
                {QStringLiteral("espeakDataDir"), QStringLiteral("/usr/lib/x86_64-linux-gnu/espeak-ng-data")},
                {QStringLiteral("outputDir"), dir.path()}, {QStringLiteral("speakerId"), 0}};
    }

    // Members are destroyed in reverse order, so the client goes first, while the log capture and
    // the folder with the model files still exist.
    QTemporaryDir dir;
    LogCapture log;
    // This tag opens the client's own log lines; what the worker prints is logged under
    // "[SpeechWorker]".
    SpeechWorkerClient client{QStringLiteral("[TTSPiperService]")};
};

} // namespace

TEST_F(SpeechWorkerClientTest, RealLibraryAnswersAMissingModelWithAnError)
{
    QJsonObject request = synthesis(QStringLiteral("Hello"));
    request.insert(QStringLiteral("modelPath"), dir.filePath(QStringLiteral("absent/model.onnx")));
    const auto reply = await(client.request(request), 60s);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->value(QStringLiteral("error")).toString().contains(QLatin1String("Failed to create offline tts")));
    // The worker's stderr arrives through the event loop and may come after the reply, so pending
    // events are handled before the log is searched.
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.contains(QStringLiteral("[SpeechWorker] ")));
    EXPECT_TRUE(log.contains(QStringLiteral("absent/model.onnx"))) << log.joined().toStdString();
    // A refused model is an ordinary reply with an error in it, and the process stays up for the
    // next request.
    EXPECT_TRUE(client.isRunning());
}

TEST_F(SpeechWorkerClientTest, CorruptModelEndsOnlyTheWorkerAndTheNextRequestGetsANewOne)
{
    const QString espeak = QStringLiteral("/usr/lib/x86_64-linux-gnu/espeak-ng-data");
    // The phoneme data has to be there, or the library would stop at the missing folder and never
    // read the corrupt model.
    ASSERT_TRUE(QFileInfo::exists(espeak + QStringLiteral("/phontab")));
    writeFile(model(), QByteArray(4096, '\x7f'));
    const auto reply = await(client.request(synthesis(QStringLiteral("Hello"))), 60s);
    // An empty reply means that the worker itself ended. A request which the worker refuses comes
    // back as an object with an error, as the second half shows.
    EXPECT_FALSE(reply);
    EXPECT_FALSE(client.isRunning());
    EXPECT_TRUE(log.contains(QStringLiteral("[TTSPiperService] Speech worker"))) << log.joined().toStdString();

    QJsonObject missing = synthesis(QStringLiteral("Hello"));
    missing.insert(QStringLiteral("modelPath"), dir.filePath(QStringLiteral("absent.onnx")));
    const auto next = await(client.request(missing), 60s);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->contains(QStringLiteral("error")));
    // One start for the request that brought the worker down and one for the request after it.
    EXPECT_EQ(client.startsSoFar(), 2);
}

TEST_F(SpeechWorkerClientTest, FakeEnginesWriteTheUtteranceOrReportEmptyAudio)
{
    // A process takes its environment when it starts, so the variable must be set before the first
    // request.
    ScopedEnv fake("ZOLVI_SPEECH_WORKER_FAKE", "1");
    const auto reply = await(client.request(synthesis(QStringLiteral("Hello"))), 30s);
    ASSERT_TRUE(reply);
    const QString path = reply->value(QStringLiteral("outputPath")).toString();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("piper_isolate_"))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral("_0.wav")));
    // A 44-byte header and five times 441 samples of two bytes: 44 + 4410 = 4454 bytes.
    EXPECT_EQ(QFileInfo(path).size(), 44 + 2 * 5 * 441);

    writeFile(model(), "fake:empty");
    QJsonObject other = synthesis(QStringLiteral("Hello"));
    // The model path stays the same although its content changed, so the different tokens path is
    // what sets this request apart from the first. A file has to exist under that name too.
    other.insert(QStringLiteral("tokensPath"), tokens() + QStringLiteral("?"));
    writeFile(tokens() + QStringLiteral("?"), "_ 0\n");
    const auto empty = await(client.request(other), 30s);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->value(QStringLiteral("error")).toString(), QStringLiteral("Generated empty audio"));
}

TEST_F(SpeechWorkerClientTest, TwoFirstRequestsShareOneStart)
{
    ScopedEnv fake("ZOLVI_SPEECH_WORKER_FAKE", "1");
    // Neither call is awaited before the other is made, so the second request arrives while the
    // worker is still starting.
    auto first = client.request(synthesis(QStringLiteral("one")));
    auto second = client.request(synthesis(QStringLiteral("two")));
    const auto a = await(std::move(first), 30s);
    const auto b = await(std::move(second), 30s);
    ASSERT_TRUE(a && b);
    // Each utterance needs a file of its own, or the second would overwrite the first.
    EXPECT_NE(a->value(QStringLiteral("outputPath")), b->value(QStringLiteral("outputPath")));
    EXPECT_EQ(client.startsSoFar(), 1);
}

TEST_F(SpeechWorkerClientTest, WorkerThatNeverGreetsTimesOutAndTheNextRequestTriesAgain)
{
    // Shortened so that the silent worker is given up after one second, well inside the 30 seconds
    // the test waits.
    client.setHandshakeTimeout(1s);
    {
        // The variable is set only inside this block, so the worker started after it does greet.
        ScopedEnv silent("ZOLVI_SPEECH_WORKER_NO_HANDSHAKE", "1");
        EXPECT_FALSE(await(client.request(synthesis(QStringLiteral("Hello"))), 30s));
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[TTSPiperService] Failed to spawn isolate: Isolate initialization timeout")));
    ScopedEnv fake("ZOLVI_SPEECH_WORKER_FAKE", "1");
    EXPECT_TRUE(await(client.request(synthesis(QStringLiteral("Hello"))), 30s));
    // The start that timed out counts as well.
    EXPECT_EQ(client.startsSoFar(), 2);
}

TEST_F(SpeechWorkerClientTest, DisposeCompletesARequestInFlightWithNothing)
{
    ScopedEnv fake("ZOLVI_SPEECH_WORKER_FAKE", "1");
    auto pending = client.request(synthesis(QStringLiteral("fake:hang")));
    // The delay gives the worker time to start and take up the hanging request, so dispose meets
    // it in flight. With the client as context, the timer cannot fire on a client that is gone.
    QTimer::singleShot(800ms, &client, [this] { client.dispose(); });
    EXPECT_FALSE(await(std::move(pending), 30s));
    // Dispose ends the process but not the client's use: the next request starts a second worker.
    EXPECT_TRUE(await(client.request(synthesis(QStringLiteral("Hello"))), 30s));
    EXPECT_EQ(client.startsSoFar(), 2);
}
