/*
 * Runs the registered benchmarks under a QGuiApplication, with log output discarded.
 */
#include "utils/log.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <clocale>

int main(int argc, char **argv)
{
    // Has to come before the application is constructed, because the platform plugin is chosen
    // there; a non-empty value stays.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    zolvi::setLogSink([](const QString &) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
