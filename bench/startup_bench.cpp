#include "bench_support.h"

#include "models/conversation_record.h"
#include "models/message.h"
#include "app/startup/app_startup.h"
#include "storage/data_directory_service.h"
#include "storage/encryption_service.h"
#include "storage/sqlite_storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>

using namespace zolvi;

namespace {

constexpr int kConversations = 200;
constexpr int kMessagesPerConversation = 50;

// A returning user's home: the data directory chosen, 200 conversations of 50 messages each,
// written through the same stores the application opens (keys in the bench's keyring).
class StartupHome {
public:
    static StartupHome &instance()
    {
        static StartupHome home;
        return home;
    }

private:
    StartupHome()
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder");
        const QString home = m_dir.path();
        for (const char *folder : {"/.config", "/.local/share", "/.cache", "/tmp"})
            QDir().mkpath(home + QLatin1String(folder));
        qputenv("HOME", home.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toLocal8Bit());
        qputenv("TMPDIR", (home + QStringLiteral("/tmp")).toLocal8Bit());
        bench::run(fill());
    }

    static QCoro::Task<> fill()
    {
        auto context = std::make_shared<startup::Context>();
        co_await startup::createStores(*context);
        co_await startup::openStorage(*context);
        co_await context->dataDirectory->markSetupComplete();
        SQLiteStorage &store = *context->storage;
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        for (int c = 0; c < kConversations; ++c) {
            const QString id = QStringLiteral("conversation-%1").arg(c);
            const QDateTime created = start.addSecs(c * 3600);
            co_await store.putConversation(
                id, conversation_record::make(QStringLiteral("Conversation %1").arg(c), conversation_record::Kind::Conversation,
                                              conversation_record::kRootKey, created));
            for (int m = 0; m < kMessagesPerConversation; ++m) {
                const bool answer = m % 2 == 1;
                QString content = answer ? QStringLiteral("## Answer %1\n\nSome **markdown** with `code` and a list:\n\n- one\n- two\n\n").arg(m)
                                         : QStringLiteral("Question %1 about the topic, please explain.").arg(m);
                content += QString(answer ? 400 : 60, QLatin1Char('a' + m % 26));
                Message message(QStringLiteral("%1-msg-%2").arg(id).arg(m), answer ? QStringLiteral("assistant") : QStringLiteral("user"),
                                content, id, created.addSecs(m * 30));
                if (answer)
                    message.contentFormat = QStringLiteral("markdown");
                co_await store.addMessage(message);
            }
        }
        co_await store.close();
    }

    QTemporaryDir m_dir;
};

// Starts `program`, waits for its "first-frame rss-kb=N" line, and reports the time from the
// start to that line and the memory it printed.
void measureFirstFrame(benchmark::State &state, const QString &program, const QStringList &arguments)
{
    StartupHome::instance();
    double rssKb = 0;
    for (auto _ : state) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zolvi.debug=false"));
        // The deferred network tasks come seconds after the first frame; keep them local anyway.
        env.insert(QStringLiteral("ZOLVI_MODEL_ASSETS_URL"), QStringLiteral("http://127.0.0.1:9/models"));
        env.insert(QStringLiteral("ZOLVI_USAGE_WORKER_URL"), QStringLiteral("http://127.0.0.1:9/api/usage"));
        process.setProcessEnvironment(env);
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

void StartupToFirstFrameWith200Conversations(benchmark::State &state)
{
    measureFirstFrame(state, QStringLiteral(ZOLVI_BIN_DIR "/zolvi_ai"), {QStringLiteral("--report-first-frame")});
}

void MinimalQtQuickToFirstFrame(benchmark::State &state)
{
    measureFirstFrame(state, QStringLiteral(ZOLVI_BIN_DIR "/zolvi_bench_minimal_quick"), {});
}

} // namespace

// Goal: the application's time to its first frame within 2x of the minimal program's.
BENCHMARK(MinimalQtQuickToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(StartupToFirstFrameWith200Conversations)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
