// A streaming answer in the chat content view: a 30,000-character answer (paragraphs, lists and
// one code block; no paragraph over 1,000 characters) arrives in 2,000 chunks and the view is
// redrawn after each one (2,000 redraws). Measured: the time of all redraws' updates and
// layouts together, beside laying out the final text once in a fresh view, in the same run.
// The goal is at most three times the single layout.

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

#include <memory>

Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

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
                                            "ChatContentView { width: 700; contentFormat: 'markdown' }\n"),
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

    // Sets the content and lets the view lay it out; the time it took.
    qint64 show(const QString &content, bool streaming)
    {
        QElapsedTimer timer;
        timer.start();
        view->setProperty("streaming", streaming);
        view->setProperty("content", content);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view->implicitHeight());
        return timer.nsecsElapsed();
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;
};

void ChatContentStreaming(benchmark::State &state)
{
    zolvi::ui::AppFonts::applyApplicationFont();
    const QString answer = longAnswer();
    constexpr int kChunks = 2000;
    const qsizetype chunkSize = (answer.size() + kChunks - 1) / kChunks;
    double streamedMs = 0, finalMs = 0;
    int redraws = 0;
    for (auto _ : state) {
        redraws = 0;
        qint64 streamed = 0;
        {
            ContentWindow streaming;
            for (int chunk = 1;; ++chunk) {
                const qsizetype arrived = std::min<qsizetype>(answer.size(), qsizetype(chunk) * chunkSize);
                streamed += streaming.show(answer.left(arrived), arrived < answer.size());
                ++redraws;
                if (arrived >= answer.size())
                    break;
            }
        }
        ContentWindow once;
        const qint64 single = once.show(answer, false);
        streamedMs = double(streamed) / 1e6;
        finalMs = double(single) / 1e6;
        state.SetIterationTime(double(streamed) / 1e9);
    }
    state.counters["redraws"] = redraws;
    state.counters["streamed_ms"] = streamedMs;
    state.counters["final_once_ms"] = finalMs;
    state.counters["ratio"] = finalMs > 0 ? streamedMs / finalMs : 0;
}
BENCHMARK(ChatContentStreaming)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
