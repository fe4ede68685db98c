// Start-up to the first frame of the application's window, beside a minimal Qt Quick program,
// and how it grows with the history stored in the workspace (1,000 against 100,000 messages).

#include "bench_home.h"

#include <QElapsedTimer>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace zolvi;

namespace {

constexpr int kMessagesPerConversation = 50;

// A home whose workspace holds `messages` messages in conversations of 50 (made once per size).
bench::BenchHome &homeWith(int messages)
{
    static std::map<int, std::unique_ptr<bench::BenchHome>> homes;
    auto &home = homes[messages];
    if (!home) {
        QList<bench::SeedConversation> conversations;
        for (int c = 0; c < messages / kMessagesPerConversation; ++c)
            conversations.append({QStringLiteral("Conversation %1").arg(c), kMessagesPerConversation, 0});
        home = std::make_unique<bench::BenchHome>(conversations);
    }
    return *home;
}

// Starts `program`, waits for its "first-frame rss-kb=N" line, and reports the time from the
// start to that line and the memory it printed.
void measureFirstFrame(benchmark::State &state, const QString &program, const QStringList &arguments,
                       const bench::BenchHome &home)
{
    double rssKb = 0;
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(home.environment());
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        QByteArray output;
        while (!output.contains("first-frame") && process.waitForReadyRead(60000))
            output += process.readAllStandardOutput();
        const double seconds = timer.nsecsElapsed() / 1e9;
        process.waitForFinished(30000);
        const qsizetype at = output.indexOf("rss-kb=");
        if (at < 0) {
            state.SkipWithError("no first frame reported");
            return;
        }
        rssKb = output.mid(at + 7).trimmed().split('\n').value(0).toDouble();
        state.SetIterationTime(seconds);
    }
    state.counters["rss_MB"] = rssKb / 1024.0;
}

// Argument: the messages stored in the workspace.
void StartupToFirstFrame(benchmark::State &state)
{
    const bench::BenchHome &home = homeWith(int(state.range(0)));
    measureFirstFrame(state, QStringLiteral(ZOLVI_BIN_DIR "/zolvi_ai"), {QStringLiteral("--report-first-frame")}, home);
}

void MinimalQtQuickToFirstFrame(benchmark::State &state)
{
    measureFirstFrame(state, QStringLiteral(ZOLVI_BIN_DIR "/zolvi_bench_minimal_quick"), {}, homeWith(1000));
}

} // namespace

// Goals: the application's first frame within 1.5x of the minimal program's; with 100,000
// stored messages within 1.2x of the start with 1,000.
BENCHMARK(MinimalQtQuickToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(StartupToFirstFrame)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
