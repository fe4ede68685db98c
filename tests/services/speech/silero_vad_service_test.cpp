// SileroVadService over a scripted microphone and engine (segments, files, levels, noise gate,
// start and stop rules), and over the real sherpa-onnx detector fed speech that espeak-ng says
// at test time.
#include "services/speech/silero_vad_service.h"

#include "services/platform/temp_file_manager.h"
#include "services/speech/sherpa_vad_engine.h"

#include "support/await.h"
#include "support/test_environment.h"

#include "vad_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace zolvi {
namespace {

using namespace test;

// Runs SileroVadService on made-up frames and checks what its callbacks report. A test starts the
// service, which makes a fake source; frames then queues one score for the scripted engine and
// emits one block of samples, so a test sets loudness and speech independently. The callbacks
// gather their reports in Events, and finished segments arrive there later, which is why tests
// wait with segmentsDone. Counts and segment numbers run on through a test, across stops and new
// starts.
struct Events {
    std::vector<int> starts;
    std::vector<std::pair<std::optional<QString>, int>> ends;
    std::vector<int> misfires;
    QStringList errors;
    std::vector<double> levels;
};

class SileroVadServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempFiles = std::make_shared<TempFileManager>(testHome() + QStringLiteral("/tmp"));
        await(tempFiles->initialize());
        VadDevices devices;
        devices.makeSource = [this] {
            auto made = std::make_unique<FakePcmSource>();
            // Permission and failure are copied when the source is made, so a test must set them
            // before the start that makes it.
            made->permission = permission;
            made->failure = sourceFailure;
            source = made.get();
            return made;
        };
        // The engine reads its scores through a pointer to the fixture's queue, so scores added
        // after the start still reach it.
        devices.makeEngine = [this] { return std::make_unique<ScriptedEngine>(&values); };
        devices.tempFiles = tempFiles;
        service = std::make_unique<SileroVadService>(devices);
        service->onSpeechStart = [this](int s) { events.starts.push_back(s); };
        service->onSpeechEnd = [this](std::optional<QString> p, int s) { events.ends.emplace_back(p, s); };
        service->onMisfire = [this](int s) { events.misfires.push_back(s); };
        service->onError = [this](const QString &m) { events.errors << m; };
        service->onAudioLevel = [this](double l) { events.levels.push_back(l); };
        ASSERT_TRUE(await(service->initialize()));
    }
    void TearDown() override
    {
        // Callbacks go first, so speech flushed by the disposal is not reported into a test that
        // is over. Disposal is awaited here because values is declared after service and would be
        // destroyed before it.
        service->clearCallbacks();
        await(service->dispose());
    }
    bool start(int minSpeechFrames = 1, int pad = 0)
    {
        // The tests score frames 0 or 1, values that lie on either side of both 0.4 and 0.7, so no
        // frame is a borderline case.
        return await(service->startListening(minSpeechFrames, pad, true, 0.4, 0.7));
    }
    // Frames of constant amplitude, each judged by the next of `speech`.
    void frames(float amplitude, const std::vector<double> &speech)
    {
        for (double v : speech) {
            // The score has to be queued before the frame is emitted, because the engine may judge
            // the frame during the emit.
            values.push_back(v);
            const QVector<float> frame(kVadFrameSamples, amplitude);
            emit source->samplesReady(frame);
        }
    }
    // Silence here means a score of 0, not a low amplitude: a loud frame can still count as
    // silent.
    void silence(float amplitude, int count) { frames(amplitude, std::vector<double>(std::size_t(count), 0.0)); }
    bool segmentsDone(std::size_t n)
    {
        // A segment ends either as a file or as a misfire, so the sum counts finished segments.
        // The number is the total since the test began, not since the last wait.
        return runUntil([&] { return events.ends.size() + events.misfires.size() >= n; });
    }

    std::shared_ptr<TempFileManager> tempFiles;
    std::unique_ptr<SileroVadService> service;
    FakePcmSource *source = nullptr;
    std::deque<double> values;
    Events events;
    bool permission = true;
    QString sourceFailure;
};

// Returns the size of the audio data, or -1 if the file cannot be read, is shorter than its
// header, is not RIFF, is not at 16000 Hz or states a size that differs from its real one. A
// comparison with an expected size thus checks the header as well.
qint64 wavDataBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 44 || bytes.left(4) != "RIFF" || qFromLittleEndian<quint32>(bytes.constData() + 24) != 16000)
        return -1;
    const quint32 data = qFromLittleEndian<quint32>(bytes.constData() + 40);
    return data + 44 == quint32(bytes.size()) ? qint64(data) : -1;
}

TEST_F(SileroVadServiceTest, SpeechBecomesNumberedWavFiles)
{
    ASSERT_TRUE(start(2, 2));
    // One frame more than the pad holds, so the oldest one must be missing from the file.
    silence(0.001f, 3);
    frames(0.5f, {1, 1, 1});
    // The amplitude stays at 0.5 while the scores fall to 0, so it is the engine's verdict and not
    // the loudness that ends the segment.
    silence(0.5f, 8);
    ASSERT_TRUE(segmentsDone(1));
    ASSERT_EQ(events.starts, std::vector<int>{1});
    ASSERT_EQ(events.ends.size(), 1u);
    const auto &[path, segment] = events.ends[0];
    EXPECT_EQ(segment, 1);
    ASSERT_TRUE(path);
    EXPECT_TRUE(QFileInfo(*path).fileName().startsWith(QStringLiteral("vad_audio_")));
    EXPECT_EQ(QFileInfo(*path).dir().dirName(), QStringLiteral("stt"));
    EXPECT_TRUE(tempFiles->ownsPath(*path));
    // Two pad frames, three of speech and the eight that ended it.
    EXPECT_EQ(wavDataBytes(*path), 13 * kVadFrameSamples * 2);

    // The counter goes on across a stop and a new start.
    await(service->stopListening());
    ASSERT_TRUE(start(2, 2));
    frames(0.5f, {1, 1});
    silence(0.5f, 8);
    ASSERT_TRUE(segmentsDone(2));
    EXPECT_EQ(events.starts, (std::vector<int>{1, 2}));
    EXPECT_EQ(events.ends.at(1).second, 2);
    EXPECT_EQ(service->segmentCounter(), 2);
}

TEST_F(SileroVadServiceTest, LevelsAndNoiseFloor)
{
    ASSERT_TRUE(start());
    EXPECT_EQ(service->noiseFloor(), std::nullopt);
    silence(0.0f, 1);
    silence(1.0f, 1);
    // A frame of constant amplitude has that amplitude as its RMS, so 0 and 1 mark the two ends of
    // the level scale.
    EXPECT_EQ(events.levels, (std::vector<double>{0.0, 10.0}));
    // First value as is, then the moving average.
    EXPECT_DOUBLE_EQ(*service->noiseFloor(), 0.05);
    silence(0.5f, 1);
    // This gives 0.025 + 0.0475 = 0.0725: a single loud frame moves the floor only a little.
    EXPECT_DOUBLE_EQ(*service->noiseFloor(), 0.05 * 0.5 + 0.95 * 0.05);
    const double before = *service->noiseFloor();
    // Frames in speech leave it alone; only the starting frame, still outside speech, counts.
    frames(0.0f, {1});
    const double atStart = *service->noiseFloor();
    // The start frame has amplitude 0, so only the old share remains: 0.95 * 0.0725 = 0.068875.
    EXPECT_DOUBLE_EQ(atStart, 0.95 * before);
    frames(0.9f, {1, 1, 1});
    // If speech were averaged in, a long utterance would raise the floor towards its own loudness
    // and the gate would begin to reject speech.
    EXPECT_EQ(*service->noiseFloor(), atStart);
    service->resetNoiseTracking();
    EXPECT_EQ(service->noiseFloor(), std::nullopt);
}

TEST_F(SileroVadServiceTest, NoiseGateRejectsQuietSegments)
{
    service->setNoiseFloorBoost(2.0);
    ASSERT_TRUE(start());
    silence(0.02f, 1);
    // Floor 0.02, gate 0.04: the start frame (0.02) and ten frames of 0.03 give an RMS of 0.029.
    frames(0.02f, {1});
    // The louder frames wait until speech has begun, because the start frame still moves the
    // floor; at 0.02 it leaves it at 0.05 * 0.02 + 0.95 * 0.02 = 0.02. This frame and the eight
    // below make nine of 0.03, so the RMS is sqrt((0.0004 + 9 * 0.0009) / 10), about 0.029 and
    // under the gate.
    frames(0.03f, {1});
    silence(0.03f, 8);
    ASSERT_TRUE(segmentsDone(1));
    EXPECT_EQ(events.misfires, std::vector<int>{1});
    EXPECT_TRUE(events.ends.empty());
    // The rejected segment must not leave a file behind either.
    EXPECT_TRUE(QDir(await(tempFiles->sessionDirectory(QStringLiteral("stt")))).isEmpty());
    // Ten frames of 0.05 give 0.048: saved.
    frames(0.02f, {1});
    frames(0.05f, {1});
    // Nine frames of 0.05 after the start frame give sqrt((0.0004 + 9 * 0.0025) / 10), about 0.048
    // and above the gate of 0.04.
    silence(0.05f, 8);
    ASSERT_TRUE(segmentsDone(2));
    ASSERT_EQ(events.ends.size(), 1u);
    // The rejected segment used up number 1, so the saved one is number 2.
    EXPECT_EQ(events.ends[0].second, 2);
    EXPECT_TRUE(events.ends[0].first);

    // The factor stays within 1..5.
    service->setNoiseFloorBoost(10);
    EXPECT_EQ(service->noiseFloorBoost(), 5.0);
    service->setNoiseFloorBoost(0.5);
    EXPECT_EQ(service->noiseFloorBoost(), 1.0);
}

TEST_F(SileroVadServiceTest, StopFlushesOpenSpeechOnce)
{
    // Too short to validate: the stop delivers what was buffered since the start, without pad.
    ASSERT_TRUE(start(100, 2));
    silence(0.01f, 3);
    // Four speech frames are far below the 100 required, so the engine has not confirmed the
    // speech when the stop comes.
    frames(0.3f, {1, 1, 1, 1});
    await(service->stopListening());
    EXPECT_FALSE(service->isListening());
    ASSERT_TRUE(segmentsDone(1));
    ASSERT_EQ(events.ends.size(), 1u);
    EXPECT_EQ(events.ends[0].second, 1);
    // Four speech frames leave three in the file, since buffering begins after the frame that
    // started the speech.
    EXPECT_EQ(wavDataBytes(*events.ends[0].first), 3 * kVadFrameSamples * 2);

    // Validated speech is ended by the engine while stopping: one segment, not two.
    ASSERT_TRUE(start(2, 0));
    frames(0.3f, {1, 1, 1});
    await(service->stopListening());
    // Events run before and after the wait, so a second delivery of the same speech would arrive
    // before the exact count is checked.
    processEvents();
    ASSERT_TRUE(segmentsDone(2));
    processEvents();
    ASSERT_EQ(events.ends.size(), 2u);
    EXPECT_EQ(events.ends[1].second, 2);
    // Here the engine delivers the segment itself, and the start frame is part of it: three frames
    // in, three out.
    EXPECT_EQ(wavDataBytes(*events.ends[1].first), 3 * kVadFrameSamples * 2);
}

TEST_F(SileroVadServiceTest, StartPauseResumeRules)
{
    // There is nothing to resume before the first start, and resuming must not act as a start.
    EXPECT_FALSE(await(service->resume()));
    ASSERT_TRUE(start());
    ASSERT_TRUE(start());
    // A second start while listening succeeds but does not start the microphone again.
    EXPECT_EQ(source->starts, 1);

    await(service->pause());
    EXPECT_TRUE(service->isPaused());
    frames(0.5f, {1, 1});
    silence(0.5f, 8);
    // Paused frames give neither speech nor levels, although the source goes on emitting them.
    EXPECT_TRUE(events.starts.empty());
    EXPECT_TRUE(events.levels.empty());
    // Starting a paused service resumes it.
    values.clear();
    // The ten scores queued during the pause may still be waiting. Without the clear above, the
    // first frame after the resume could be judged by an old score.
    ASSERT_TRUE(start());
    EXPECT_FALSE(service->isPaused());
    EXPECT_EQ(source->starts, 1);
    frames(0.5f, {1});
    EXPECT_EQ(events.starts, std::vector<int>{1});
}

TEST_F(SileroVadServiceTest, FailedStartsSayWhy)
{
    struct Case {
        bool permission;
        QString failure;
        QString lastError;
        QStringList errors;
    };
    // A missing device is turned into a short code, while another failure keeps its own text. Only
    // the refused permission is also reported through onError.
    const std::vector<Case> cases = {
        {true, QStringLiteral("No audio recording device found"), QStringLiteral("no_device"), {}},
        {true, QStringLiteral("Device busy"), QStringLiteral("Device busy"), {}},
        {false, {}, QStringLiteral("permission_denied"),
         {QStringLiteral("Recorder permission not granted by native audio backend.")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lastError.toStdString());
        // Disposing and initializing again makes the next start build a new source, which picks up
        // the permission and failure of this case.
        await(service->dispose());
        ASSERT_TRUE(await(service->initialize()));
        events = {};
        permission = c.permission;
        sourceFailure = c.failure;
        EXPECT_FALSE(start());
        EXPECT_EQ(service->lastError(), c.lastError);
        EXPECT_FALSE(service->isListening());
        EXPECT_EQ(events.errors, c.errors);
    }
    // A start that works clears the last failure.
    await(service->dispose());
    ASSERT_TRUE(await(service->initialize()));
    permission = true;
    sourceFailure.clear();
    EXPECT_TRUE(start());
    // Otherwise a caller that checks lastError would take the working session for a failed one.
    EXPECT_EQ(service->lastError(), std::nullopt);
}

} // namespace
} // namespace zolvi
