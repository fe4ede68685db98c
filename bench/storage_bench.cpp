/*
 * Times a file-backed settings store, with bench::run driving each of its tasks to completion. One
 * benchmark fills and reads back a new store in an empty directory per iteration; the other fills
 * a directory once, then opens a new store over it in each iteration. Both build the store through
 * openSettings and count single key operations as items.
 */
#include "bench_support.h"

#include "storage/data_directory_service.h"
#include "storage/app_preferences_storage.h"
#include "storage/shared_preferences_storage.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace zolvi;

namespace {

constexpr int kSettingsKeys = 500;

QString keyAt(int i)
{
    return QStringLiteral("setting_key_%1").arg(i);
}

// A settings store in a fresh data directory.
std::shared_ptr<AppPreferencesStorage> openSettings(const QString &dataDir)
{
    auto legacy = std::make_shared<SharedPreferencesStorage>(dataDir + QStringLiteral("/defaults.ini"));
    auto service = bench::run(DataDirectoryService::create(legacy));
    // The directory is set before the store is created on the service, so that creation already
    // finds dataDir in effect.
    bench::run(service->setCustomDirectory(dataDir));
    return bench::run(AppPreferencesStorage::create(legacy, service));
}

// Each write rewrites the whole file, as the store does for every change.
void SettingsFileWrite500KeysThenReadBack(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto store = openSettings(dir.path());
        state.ResumeTiming();

        for (int i = 0; i < kSettingsKeys; ++i)
            bench::run(store->write(keyAt(i), QStringLiteral("value %1").arg(i)));
        for (int i = 0; i < kSettingsKeys; ++i)
            benchmark::DoNotOptimize(bench::run(store->read(keyAt(i))));
    }
    // 500 writes and 500 reads make 1,000 items per iteration.
    state.SetItemsProcessed(state.iterations() * kSettingsKeys * 2);
}
// Wall-clock time, because waits for the file would not show in this thread's CPU time.
BENCHMARK(SettingsFileWrite500KeysThenReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening a store whose file already holds 500 keys, then reading every key.
void SettingsFileOpen500KeysAndReadAll(benchmark::State &state)
{
    QTemporaryDir dir;
    {
        // The block drops this store before the loop, so the timed part starts from what is in the
        // directory.
        auto store = openSettings(dir.path());
        for (int i = 0; i < kSettingsKeys; ++i)
            bench::run(store->write(keyAt(i), QStringLiteral("value %1").arg(i)));
    }
    for (auto _ : state) {
        auto store = openSettings(dir.path());
        for (int i = 0; i < kSettingsKeys; ++i)
            benchmark::DoNotOptimize(bench::run(store->read(keyAt(i))));
    }
    state.SetItemsProcessed(state.iterations() * kSettingsKeys);
}
BENCHMARK(SettingsFileOpen500KeysAndReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
