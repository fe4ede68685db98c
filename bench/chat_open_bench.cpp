// Opening a long conversation in the application's window (offscreen, the release program): a
// click on "Long conversation" in the conversations drawer, timed by the window's own frame
// watch (the UI script's watchFrames steps). Reported beside the same conversation cut to its
// last 50 messages, in the same run: the longest time the UI loop was busy at once (a 1 ms
// timer's largest gap, from the click until the list stopped changing), the time until the
// last change of the list, and the resident memory once it is open and idle.
//
// Goals: the gap at most 1.2x the 50-message one and under 16 ms; the time at most 2x; the
// memory at most the 50-message one + 30 MB, and 150 MB in all.

#include "bench_home.h"

#include <QProcess>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace zolvi;

namespace {

const char *kScript = R"(wait messageInput
pause 2000
click drawerButton
wait conversationRowTitle
pause 800
watchFrames messageList
clickText conversationRowTitle Long conversation
waitSettled 1500
reportFrames open
quit
)";

// "Long conversation" with `messages` messages (the generator's last ones of 10,000), then a
// newer one-message conversation the window opens first.
bench::BenchHome &homeWith(int messages)
{
    static std::map<int, std::unique_ptr<bench::BenchHome>> homes;
    auto &home = homes[messages];
    if (!home)
        home = std::make_unique<bench::BenchHome>(QList<bench::SeedConversation>{
            {QStringLiteral("Long conversation"), messages, 10000 - messages},
            {QStringLiteral("Start here"), 1, 0},
        });
    return *home;
}

double field(const QByteArray &line, const QByteArray &name)
{
    const qsizetype at = line.indexOf(name + '=');
    return at < 0 ? -1 : line.mid(at + name.size() + 1).split(' ').value(0).trimmed().toDouble();
}

void OpenLongConversationInWindow(benchmark::State &state)
{
    bench::BenchHome &home = homeWith(int(state.range(0)));
    QTemporaryFile script;
    if (!script.open())
        qFatal("cannot write the script");
    script.write(kScript);
    script.flush();
    double gap = 0, settled = 0, rss = 0;
    for (auto _ : state) {
        QProcess process;
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("ZOLVI_UI_SCRIPT"), script.fileName());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ZOLVI_BIN_DIR "/zolvi_ai"), {});
        QByteArray output;
        while (!output.contains("frames open") && process.waitForReadyRead(180000))
            output += process.readAllStandardOutput();
        process.waitForFinished(60000);
        const qsizetype at = output.indexOf("frames open");
        if (at < 0) {
            state.SkipWithError("no frames reported");
            return;
        }
        const QByteArray line = output.mid(at).split('\n').value(0);
        gap = field(line, "longest-gap-ms");
        settled = field(line, "settled-ms");
        rss = field(line, "rss-kb");
        state.SetIterationTime(settled / 1000.0);
    }
    state.counters["longest_gap_ms"] = gap;
    state.counters["last_change_ms"] = settled;
    state.counters["rss_MB"] = rss / 1024.0;
}

} // namespace

BENCHMARK(OpenLongConversationInWindow)->Arg(50)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
