// The real detector: sherpa-onnx's Silero model in this process, fed utterances that espeak-ng
// speaks at test time, and refusing a damaged model without bringing the process down.
#include "services/speech/sherpa_vad_engine.h"
#include "services/speech/silero_vad_service.h"
#include "services/speech/vad_session_config.h"

#include "services/platform/temp_file_manager.h"

#include "support/await.h"
#include "support/test_environment.h"

#include "services/speech/spoken_audio.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>

namespace zolvi {
namespace {

using namespace test;

// Feeds recorded speech through SileroVadService with the real engine and checks the files and
// segment numbers that come out. The build passes in the directory that holds the detector library
// and the model. A start has the service make the source and the engine through the device
// factories; play then pushes samples through the source's signal, and results return through
// callbacks into the fixture's lists. The source pointer is therefore usable only after a start
// that got as far as making it.
const QString kBin = QStringLiteral(ZOLVI_BIN_DIR);

QString library()
{
    return kBin + QStringLiteral("/libsherpa-onnx-c-api.so");
}

QString model()
{
    return kBin + QStringLiteral("/assets/silero_vad_legacy.onnx");
}

// Plays a buffer in 100 ms chunks, as a microphone would.
class BufferSource : public PcmSource {
public:
    QVector<float> samples;
    bool recording = false;
    void start() override { recording = true; }
    void stop() override { recording = false; }
    bool isRecording() const override { return recording; }
    void play()
    {
        // At 16000 samples a second, 1600 samples are 100 ms. The last chunk may be shorter, since
        // mid stops at the end of the buffer, and a stop during playback ends the loop.
        for (qsizetype at = 0; recording && at < samples.size(); at += 1600)
            emit samplesReady(samples.mid(at, 1600));
    }
};

class SherpaVadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempFiles = std::make_shared<TempFileManager>(testHome() + QStringLiteral("/tmp"));
        await(tempFiles->initialize());
    }
    // The callbacks capture the fixture, so the service must not outlive it; the tests keep it
    // local and dispose of it before they end.
    std::unique_ptr<SileroVadService> makeService(QString modelPath)
    {
        VadDevices devices;
        devices.makeSource = [this] {
            auto made = std::make_unique<BufferSource>();
            // Ownership passes to the service; this plain pointer is kept so the test can load
            // samples and play them.
            source = made.get();
            return made;
        };
        // The engine is built when the service asks for it, so a bad model path does no harm while
        // the service is being put together.
        devices.makeEngine = [modelPath] { return std::make_unique<SherpaVadEngine>(library(), modelPath); };
        devices.tempFiles = tempFiles;
        auto service = std::make_unique<SileroVadService>(devices);
        service->onSpeechEnd = [this](std::optional<QString> path, int segment) { ends.emplace_back(path, segment); };
        service->onMisfire = [this](int segment) { misfires.push_back(segment); };
        return service;
    }

    std::shared_ptr<TempFileManager> tempFiles;
    BufferSource *source = nullptr;
    std::vector<std::pair<std::optional<QString>, int>> ends;
    std::vector<int> misfires;
};

TEST_F(SherpaVadTest, TwoUtterancesGiveTwoSegments)
{
    const QString raw = twoUtterances(testHome());
    ASSERT_FALSE(raw.isEmpty());
    auto service = makeService(model());
    ASSERT_TRUE(await(service->initialize()));
    ASSERT_TRUE(await(VadSessionConfig::defaults.applyAndStart(*service)));
    // The samples can be loaded only now, because the source did not exist before the start.
    source->samples = readRaw(raw);
    source->play();
    ASSERT_TRUE(runUntil([&] { return ends.size() >= 2; }));
    // Waiting for two ends would hide a third, so pending events run before the exact count is
    // checked.
    processEvents();
    ASSERT_EQ(ends.size(), 2u);
    for (const auto &[path, segment] : ends) {
        ASSERT_TRUE(path);
        QFile file(*path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The header takes 44 bytes, and 16000 bytes of 16-bit samples are 8000 samples, or 0.5 s.
        ASSERT_GT(bytes.size(), 44 + 16000); // more than half a second of speech
        EXPECT_EQ(bytes.left(4), "RIFF");
        EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 24), 16000u);
        // The size field in the header must match what follows it, which shows that the file was
        // finished and not cut off.
        EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(bytes.size() - 44));
    }
    // Files are saved side by side: their ends may come in either order.
    std::vector<int> segments{ends[0].second, ends[1].second};
    std::sort(segments.begin(), segments.end());
    EXPECT_EQ(segments, (std::vector<int>{1, 2}));

    // Three seconds of silence give nothing.
    ends.clear();
    source->samples = QVector<float>(48000, 0.0f);
    source->play();
    // Stopping would flush speech still open, so the empty list also shows that the silence opened
    // none.
    await(service->stopListening());
    processEvents();
    EXPECT_TRUE(ends.empty());
    // The counter still stands at the two spoken segments, so the silence did not use up a number.
    EXPECT_EQ(service->segmentCounter(), 2);
    await(service->dispose());
}

TEST_F(SherpaVadTest, DamagedModelFailsTheStart)
{
    QFile original(model());
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();
    // Flips bits in one byte in the middle. The size stays the same, so only a check of the
    // contents can notice the damage.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
    const QString damaged = testHome() + QStringLiteral("/silero_vad_legacy.onnx");
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    // Closing writes out buffered data, so the engine reads the complete damaged file.
    out.close();

    auto service = makeService(damaged);
    // Initializing still succeeds because the model is not checked at that point; the failure
    // belongs to the start.
    ASSERT_TRUE(await(service->initialize()));
    EXPECT_FALSE(await(VadSessionConfig::defaults.applyAndStart(*service)));
    EXPECT_FALSE(service->isListening());
    ASSERT_TRUE(service->lastError());
    EXPECT_TRUE(service->lastError()->contains(QStringLiteral("checksum"))) << service->lastError()->toStdString();
    // The source may never have been made, and that passes too; what matters is that a failed
    // start leaves no microphone running.
    EXPECT_FALSE(source && source->isRecording());
    await(service->dispose());
}

} // namespace
} // namespace zolvi
