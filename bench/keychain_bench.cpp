#include "bench_support.h"

#include "storage/secure_key_value_storage.h"

#include <benchmark/benchmark.h>

using namespace zolvi;

namespace {

constexpr int kReads = 1000;

// 1,000 reads of stored items from the Secret Service (scripts/bench runs a private
// gnome-keyring), as model resolution does for provider settings on every request.
void KeychainRead1000(benchmark::State &state)
{
    SecureKeyValueStorage store(QStringLiteral("zolvi_bench_keychain"));
    for (int i = 0; i < 10; ++i)
        bench::run(store.write(QStringLiteral("key_%1").arg(i), QStringLiteral("secret value %1").arg(i)));
    for (auto _ : state) {
        for (int i = 0; i < kReads; ++i)
            benchmark::DoNotOptimize(bench::run(store.read(QStringLiteral("key_%1").arg(i % 10))));
    }
    state.SetItemsProcessed(state.iterations() * kReads);
    bench::run(store.deleteAll());
}
BENCHMARK(KeychainRead1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
