/*
 * Measures how long a speech transcription keeps the event loop from running. A generated WAV file
 * goes through the real engine to a loopback server that gives a fixed completion, while a 1 ms
 * timer on the same loop records the gaps between its ticks. The same meter then runs over an idle
 * wait of equal length, which shows how much of the gap comes from the machine and the timer
 * alone. Both figures are the worst over all iterations.
 */
#include "answer_server.h"
#include "bench_support.h"

#include "services/speech/stt_openrouter_service.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/provider_settings_repository.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace zolvi;

namespace {

// A 60 s segment as the voice detector writes it: 16 kHz mono 16-bit PCM, about 1.9 MB.
QByteArray sixtySecondWav()
{
    // 16,000 samples of 2 bytes for 60 seconds: 1,920,000 bytes.
    constexpr quint32 kBytes = 16000 * 2 * 60;
    QByteArray wav("RIFF", 4);
    // WAV numbers are little-endian, so the bytes are appended lowest first whatever the host's
    // order.
    auto le32 = [&wav](quint32 v) { for (int i = 0; i < 4; ++i) wav.append(char((v >> (8 * i)) & 0xff)); };
    auto le16 = [&wav](quint16 v) { wav.append(char(v & 0xff)).append(char(v >> 8)); };
    // The RIFF size leaves out its own 8-byte chunk header: 36 is the rest of the 44-byte header
    // before the samples.
    le32(36 + kBytes);
    wav.append("WAVEfmt ", 8);
    // The format chunk: 16 bytes long, PCM, one channel, 16,000 samples and 32,000 bytes a second,
    // 2 bytes a frame, 16 bits a sample.
    le32(16); le16(1); le16(1); le32(16000); le32(32000); le16(2); le16(16);
    wav.append("data", 4);
    le32(kBytes);
    QByteArray samples(kBytes, Qt::Uninitialized);
    // The fixed seed gives the same bytes in every run. fillRange counts 32-bit words, hence the
    // division by 4.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(samples.data()), kBytes / 4);
    return wav + samples;
}

QByteArray completionAnswer()
{
    const QByteArray body = R"({"choices":[{"message":{"role":"assistant","content":"the spoken words"}}]})";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// Runs `task` while a 1 ms timer ticks on the same loop; answers the longest gap between ticks.
template<typename Task>
qint64 longestTickGap(Task task)
{
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    // The clock starts with `last` at 0, so the first gap runs from here. The ticker is started
    // before the task is made, so that work the task does before its first suspension also delays
    // a tick.
    clock.start();
    ticker.start();
    bench::run(task());
    ticker.stop();
    return longest;
}

QCoro::Task<> idleFor(qint64 nanos)
{
    QTimer wait;
    wait.setSingleShot(true);
    // Whole milliseconds, at least one: 2,500,000 ns waits 2 ms, and 400,000 ns waits 1 ms.
    wait.start(std::chrono::milliseconds(std::max<qint64>(1, nanos / 1'000'000)));
    co_await qCoro(wait).waitForTimeout();
}

// Transcribes a 60 s segment through the OpenRouter engine (reading, Base64 on a worker, the
// request to a loopback server) and reports the longest stall of the UI loop beside the same
// measure for a loop with nothing to do for as long. Goal: under 16 ms.
void BM_OpenRouterSegmentUiLoopGap(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("segment.wav"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(sixtySecondWav()) < 0) {
        state.SkipWithError("cannot write the segment");
        return;
    }
    // Closing flushes the buffered samples, so the engine reads the complete file by its path.
    file.close();
    bench::AnswerServer server(completionAnswer());
    // The server starts first because its port goes into the provider's base URL below.
    const quint16 port = server.start();
    auto keychain = std::make_shared<InMemoryKeyValueStorage>();
    auto repository = std::make_shared<ProviderSettingsRepository>(keychain);
    const ProviderSettings settings = ProviderSettings().copyWithProvider(
        QStringLiteral("openrouter"),
        ProviderConfig(std::nullopt, QStringLiteral("bench-key"), QStringLiteral("http://127.0.0.1:%1").arg(port)));
    bench::run(repository->saveModelProviderSettings(settings));
    auto engine = std::make_shared<STTOpenRouterAPIService>(std::make_shared<InMemoryKeyValueStorage>(), repository,
                                                            STTHttpSettings{});
    qint64 busyGap = 0;
    qint64 idleGap = 0;
    for (auto _ : state) {
        QElapsedTimer took;
        took.start();
        std::optional<QString> text;
        busyGap = std::max(busyGap, longestTickGap([&]() -> QCoro::Task<> {
            text = co_await engine->transcribeFile(path, QStringLiteral("en"), std::nullopt);
        }));
        if (!text)
            state.SkipWithError("no transcript");
        // Taken before the idle run, so that the idle loop lasts about as long as the
        // transcription did.
        const qint64 elapsed = took.nsecsElapsed();
        idleGap = std::max(idleGap, longestTickGap([elapsed] { return idleFor(elapsed); }));
    }
    server.stop();
    state.counters["longest_gap_ms"] = double(busyGap) / 1e6;
    state.counters["idle_longest_gap_ms"] = double(idleGap) / 1e6;
}
BENCHMARK(BM_OpenRouterSegmentUiLoopGap)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
