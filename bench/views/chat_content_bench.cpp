// A streaming answer in the chat content view: a 30,000-character answer (paragraphs, lists and
// one code block; no paragraph over 1,000 characters) arrives in 2,000 chunks and the view is
// redrawn after each one (2,000 redraws). Measured: the time of all redraws' updates and
// layouts together, beside laying out the final text once in a fresh view, in the same run.
// The goal is at most three times the single layout.
//
// ChatContentStreaming hands each redraw's text over as the chat screen does, through a
// StreamingContent; ChatContentStreamingAsString sets the view's content property instead
// (the whole text made a script string on every redraw), for comparison. Figures are the
// means over the iterations, in wall time and in the UI thread's CPU time (the latter holds
// up better on a busy machine).

#include "screens/content/streaming_content.h"
#include "theme/app_fonts.h"
#include "theme/theme_controller.h"
#include "widgets/ui_module.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Spent {
    qint64 wallNs = 0;
    qint64 cpuNs = 0;
    Spent &operator+=(const Spent &other)
    {
        wallNs += other.wallNs;
        cpuNs += other.cpuNs;
        return *this;
    }
};

QString longAnswer()
{
    QString text;
    for (int section = 0; text.size() < 30000; ++section) {
        text += QStringLiteral("## Part %1\n\nThis part compares the **options** with `code` and a [link](https://example.com/%1). "
                               "Each of them has its place, and the choice depends on the load, the size of the data and "
                               "how often it changes; the figures below come from a day of measurements on one machine, "
                               "so take them as a guide rather than a promise.\n\n")
                    .arg(section);
        text += QStringLiteral("- the first option keeps everything in memory and is the fastest while it fits\n"
                               "- the second one writes through to disk and survives a crash\n"
                               "  - with a journal it also survives a power cut\n"
                               "- the third one is a *compromise* of the two\n\n");
        if (section == 3) {
            text += QStringLiteral("```python\n");
            for (int line = 0; line < 12; ++line)
                text += QStringLiteral("def step_%1(value):\n    return value * %1  # scale\n").arg(line);
            text += QStringLiteral("```\n\n");
        }
        text += QStringLiteral("1. Measure before changing anything.\n2. Change one setting.\n3. Measure again.\n\n");
    }
    return text.left(30000);
}

class ContentWindow {
public:
    ContentWindow()
    {
        zolvi::ui::addUiImportPath(engine);
        zolvi::ui::ThemeController::of(&engine)->setAnimationsEnabled(false);
        QQmlComponent component(&engine);
        component.setData(QByteArrayLiteral("import QtQuick\nimport Zolvi.Screens\n"
                                            "ChatContentView { width: 700; widthLimit: 700; contentFormat: 'markdown' }\n"),
                          QUrl(QStringLiteral("qrc:/bench/ContentHost.qml")));
        view.reset(qobject_cast<QQuickItem *>(component.create()));
        if (!view)
            qFatal("%s", qPrintable(component.errorString()));
        view->setParentItem(window.contentItem());
        window.resize(700, 800);
    }
    ~ContentWindow()
    {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Sets the content (through `source` when given) and lets the view lay it out; the time it
    // took.
    Spent show(const QString &content, bool streaming, zolvi::content::StreamingContent *source = nullptr)
    {
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNs();
        view->setProperty("streaming", streaming);
        if (source)
            source->set(content, true);
        else
            view->setProperty("content", content);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view->implicitHeight());
        return {timer.nsecsElapsed(), threadCpuNs() - cpuStart};
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;
};

void streamAnswer(benchmark::State &state, bool throughSource)
{
    zolvi::ui::AppFonts::applyApplicationFont();
    const QString answer = longAnswer();
    constexpr int kChunks = 2000;
    const qsizetype chunkSize = (answer.size() + kChunks - 1) / kChunks;
    Spent streamedAll, onceAll;
    int redraws = 0;
    int iterations = 0;
    for (auto _ : state) {
        redraws = 0;
        Spent streamed;
        {
            ContentWindow streaming;
            zolvi::content::StreamingContent source;
            if (throughSource) {
                streaming.view->setProperty("contentSource", QVariant::fromValue(&source));
                QCoreApplication::processEvents();
            }
            for (int chunk = 1;; ++chunk) {
                const qsizetype arrived = std::min<qsizetype>(answer.size(), qsizetype(chunk) * chunkSize);
                streamed += streaming.show(answer.left(arrived), arrived < answer.size(), throughSource ? &source : nullptr);
                ++redraws;
                if (arrived >= answer.size())
                    break;
            }
        }
        ContentWindow once;
        onceAll += once.show(answer, false);
        streamedAll += streamed;
        ++iterations;
        state.SetIterationTime(double(streamed.wallNs) / 1e9);
    }
    const auto meanMs = [iterations](qint64 ns) { return double(ns) / 1e6 / std::max(1, iterations); };
    const auto ratio = [](qint64 a, qint64 b) { return b > 0 ? double(a) / double(b) : 0.0; };
    state.counters["redraws"] = redraws;
    state.counters["streamed_ms"] = meanMs(streamedAll.wallNs);
    state.counters["final_once_ms"] = meanMs(onceAll.wallNs);
    state.counters["ratio"] = ratio(streamedAll.wallNs, onceAll.wallNs);
    state.counters["streamed_cpu_ms"] = meanMs(streamedAll.cpuNs);
    state.counters["final_once_cpu_ms"] = meanMs(onceAll.cpuNs);
    state.counters["cpu_ratio"] = ratio(streamedAll.cpuNs, onceAll.cpuNs);
    state.counters["goal_ratio"] = 3;
}

void ChatContentStreaming(benchmark::State &state)
{
    streamAnswer(state, true);
}
BENCHMARK(ChatContentStreaming)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void ChatContentStreamingAsString(benchmark::State &state)
{
    streamAnswer(state, false);
}
BENCHMARK(ChatContentStreamingAsString)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
