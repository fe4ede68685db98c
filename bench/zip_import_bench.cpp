// Importing a ZIP archive of 2,000 deflated notes whose inflated sum is 95 MiB, beside what it
// cannot avoid, measured in the same run: libarchive inflating the same archive, plus the same
// 2,000 records and messages written through the store. Also printed: the peak memory growth of
// the import against the inflated sum plus the archive, and the longest stall of the event loop
// while it ran (a 5 ms timer's worst gap).

#include "bench_store.h"
#include "bench_support.h"

#include "models/conversation_record.h"
#include "services/archive/zip_archive.h"
#include "services/archive/zip_import_plan.h"
#include "services/archive/zip_importer.h"
#include "storage/data_directory_service.h"
#include "storage/encryption_service.h"
#include "storage/secure_key_value_storage.h"
#include "storage/shared_preferences_storage.h"
#include "storage/sqlite_storage.h"
#include "utils/html_content_utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

using namespace zolvi;

namespace {

constexpr int kNotes = 2000;
constexpr qint64 kInflatedSum = 95LL << 20;

// Prose-like markdown: words from a small vocabulary, paragraphs and a heading, so that it
// deflates about as well as real notes.
QByteArray noteText(int index, qint64 size)
{
    static const char *words[] = {"plan", "meeting", "the", "of", "notes", "project", "review", "and", "design",
                                  "deadline", "budget", "team", "draft", "idea", "follow", "up", "with", "client"};
    QByteArray out = "# Note " + QByteArray::number(index) + "\n\n";
    quint32 state = quint32(index) * 2654435761u + 7;
    int inLine = 0;
    while (out.size() < size) {
        state = state * 1664525u + 1013904223u;
        out += words[(state >> 16) % (sizeof words / sizeof *words)];
        out += ++inLine % 14 == 0 ? ((state >> 8) % 4 == 0 ? "\n\n" : "\n") : " ";
    }
    out.truncate(size);
    return out;
}

QByteArray makeArchive()
{
    zip::ZipWriter writer(1'700'000'000);
    const qint64 each = kInflatedSum / kNotes;
    for (int i = 0; i < kNotes; ++i)
        writer.addFile(QStringLiteral("folder%1/note%2.md").arg(i % 20).arg(i), noteText(i, each));
    return writer.finish();
}


long peakRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long currentRssKib()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The longest gap between the ticks of a 5 ms timer while `work` runs on the event loop.
template<typename T>
std::pair<T, qint64> withStallWatch(QCoro::Task<T> work)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start();
    T value = bench::run(std::move(work));
    return {std::move(value), worst};
}

QCoro::Task<int> storeWrites(std::shared_ptr<SQLiteStorage> store, QStringList html)
{
    int written = 0;
    for (int i = 0; i < html.size(); ++i) {
        const QString key = QStringLiteral("baseline-%1").arg(i);
        OrderedJson record = conversation_record::make(QStringLiteral("note%1").arg(i), conversation_record::Kind::Note,
                                                       QStringLiteral("/"), QDateTime::currentDateTime());
        std::optional<OrderedJson> value = std::move(record);
        co_await store->putConversation(key, value);
        Message message(QStringLiteral("baseline-m-%1").arg(i), QStringLiteral("note"), html[i], key,
                        QDateTime::currentDateTime());
        co_await store->addMessage(message);
        ++written;
    }
    co_return written;
}

void ZipImport2000Notes(benchmark::State &state)
{
    const QByteArray archive = makeArchive();
    for (auto _ : state) {
        // The importer first, so that its peak is its own.
        bench::BenchStore importTarget(QStringLiteral("zolvi-bench-zip-"));
        const long rssBefore = currentRssKib();
        QElapsedTimer t;
        t.start();
        auto [result, stall] = withStallWatch(
            ZipImporter::importZip(archive, CancelToken(), {}, QStringLiteral("/"), importTarget.shared()));
        const double importMs = double(t.nsecsElapsed()) / 1e6;
        const long growthKib = peakRssKib() - rssBefore;

        // libarchive alone, inflating every entry.
        t.restart();
        qint64 inflated = 0;
        {
            zip::ZipReader reader(archive);
            while (reader.next())
                inflated += reader.read(zip_import::kMaxTotalBytes)->size();
        }
        const double inflateMs = double(t.nsecsElapsed()) / 1e6;

        // The same writes through the store (note HTML of the same size, converted beforehand).
        QStringList html;
        for (int i = 0; i < kNotes; ++i)
            html.append(HtmlContentUtils::markdownToHtml(QString::fromUtf8(noteText(i, kInflatedSum / kNotes))));
        bench::BenchStore writeTarget(QStringLiteral("zolvi-bench-zip-"));
        t.restart();
        bench::run(storeWrites(writeTarget.shared(), html));
        const double writesMs = double(t.nsecsElapsed()) / 1e6;

        const double baseline = inflateMs + writesMs;
        std::printf("zip import: %d notes, archive %.1f MiB, inflated %.1f MiB\n", result.conversationsCreated,
                    double(archive.size()) / (1 << 20), double(inflated) / (1 << 20));
        std::printf("  import %.0f ms; baseline %.0f ms (inflate %.0f + store writes %.0f); ratio %.2f\n", importMs,
                    baseline, inflateMs, writesMs, importMs / baseline);
        std::printf("  peak memory growth %.1f MiB (bound: inflated sum + archive = %.1f MiB); worst loop stall %lld ms\n",
                    double(growthKib) / 1024, double(inflated + archive.size()) / (1 << 20), static_cast<long long>(stall));
        state.counters["ratio"] = importMs / baseline;
        state.counters["stall_ms"] = double(stall);
        state.counters["growth_MiB"] = double(growthKib) / 1024;
    }
}
BENCHMARK(ZipImport2000Notes)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
