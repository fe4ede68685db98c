#include "bench_support.h"

#include "utils/log.h"

#ifdef ZOLVI_BENCH_GUI
#include <QGuiApplication>
#else
#include <QCoreApplication>
#endif

#include <benchmark/benchmark.h>

#include <clocale>

int main(int argc, char **argv)
{
#ifdef ZOLVI_BENCH_GUI
    // Benchmarks of views draw offscreen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // The stores log one line per event; that would drown the results.
    zolvi::setLogSink([](const QString &) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
