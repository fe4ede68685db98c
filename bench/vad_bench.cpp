// Ten minutes of espeak-ng speech through the whole voice-activity detector (frame machine,
// levels, noise floor, buffering, segment files) beside the bare sherpa-onnx detector fed the
// same frames, in the same run. Goal: the whole detector within 1.2 times the bare one.
#include "bench_support.h"

#include "services/platform/temp_file_manager.h"
#include "services/speech/sherpa_vad_engine.h"
#include "services/speech/silero_vad_service.h"
#include "services/speech/vad_session_config.h"
#include "services/speech/spoken_audio.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace zolvi;

namespace {

const QString kBin = QStringLiteral(ZOLVI_BIN_DIR);

std::unique_ptr<SherpaVadEngine> engine()
{
    return std::make_unique<SherpaVadEngine>(kBin + QStringLiteral("/libsherpa-onnx-c-api.so"),
                                             kBin + QStringLiteral("/assets/silero_vad_legacy.onnx"));
}

// The two utterances (about 6 s with their pauses) repeated to ten minutes.
const QVector<float> &tenMinutes()
{
    static const QVector<float> audio = [] {
        static QTemporaryDir dir;
        const QVector<float> once = test::readRaw(test::twoUtterances(dir.path()));
        QVector<float> all;
        all.reserve(16000 * 600);
        while (!once.isEmpty() && all.size() < 16000 * 600)
            all += once;
        all.resize(16000 * 600);
        return all;
    }();
    return audio;
}

// A microphone that gives nothing: the benchmark hands the samples in itself.
class QuietSource : public PcmSource {
public:
    void start() override { m_recording = true; }
    void stop() override { m_recording = false; }
    bool isRecording() const override { return m_recording; }

private:
    bool m_recording = false;
};

void BM_BareSherpaDetector(benchmark::State &state)
{
    const QVector<float> &audio = tenMinutes();
    for (auto _ : state) {
        auto bare = engine();
        bare->start(0.7);
        double speech = 0;
        for (qsizetype at = 0; at + kVadFrameSamples <= audio.size(); at += kVadFrameSamples)
            speech += bare->speechValue(audio.constData() + at, kVadFrameSamples);
        benchmark::DoNotOptimize(speech);
    }
}

void BM_WholeDetector(benchmark::State &state)
{
    const QVector<float> &audio = tenMinutes();
    QTemporaryDir dir;
    auto tempFiles = std::make_shared<TempFileManager>(dir.path());
    bench::run(tempFiles->initialize());
    int segments = 0;
    for (auto _ : state) {
        VadDevices devices;
        devices.makeSource = [] { return std::make_unique<QuietSource>(); };
        devices.makeEngine = [] { return engine(); };
        devices.tempFiles = tempFiles;
        SileroVadService service(devices);
        service.onSpeechEnd = [&](std::optional<QString>, int) { ++segments; };
        bench::run(service.initialize());
        if (!bench::run(VadSessionConfig::defaults.applyAndStart(service)))
            state.SkipWithError("the detector did not start");
        // 100 ms chunks, as the microphone gives them.
        for (qsizetype at = 0; at < audio.size(); at += 1600)
            service.acceptSamples(audio.constData() + at, int(std::min<qsizetype>(1600, audio.size() - at)));
        QCoreApplication::processEvents();
    }
    state.counters["segments"] = segments;
}

BENCHMARK(BM_BareSherpaDetector)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WholeDetector)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
