#pragma once

// A returning user's home for the benchmarks that run the application: a temporary folder with
// the data directory chosen and conversations written through the stores the application opens
// (their keys in the benchmark's keyring), and the environment a child process needs to use it.

#include "bench_messages.h"
#include "bench_support.h"

#include "app/startup/app_startup.h"
#include "models/conversation_record.h"
#include "storage/data_directory_service.h"
#include "storage/sqlite_storage.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <stdexcept>

namespace zolvi::bench {

struct SeedConversation {
    QString label;
    int messages = 0;
    // The generator's index of the first message: conversations that end alike share their tail.
    int firstIndex = 0;
};

class BenchHome {
public:
    // Written in the order given, each conversation an hour after the one before (the last one
    // is the newest, the one the chat screen opens first).
    explicit BenchHome(const QList<SeedConversation> &conversations)
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder");
        for (const char *folder : {"/.config", "/.local/share", "/.cache", "/tmp"})
            QDir().mkpath(m_dir.path() + QLatin1String(folder));
        const QProcessEnvironment env = environment();
        for (const QString &key : env.keys())
            qputenv(key.toLocal8Bit().constData(), env.value(key).toLocal8Bit());
        run(fill(conversations));
    }

    // The child's environment: this home, offscreen, and the network tasks of start-up kept local.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = m_dir.path();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zolvi.debug=false"));
        env.insert(QStringLiteral("ZOLVI_MODEL_ASSETS_URL"), QStringLiteral("http://127.0.0.1:9/models"));
        env.insert(QStringLiteral("ZOLVI_USAGE_WORKER_URL"), QStringLiteral("http://127.0.0.1:9/api/usage"));
        return env;
    }
    QString path() const { return m_dir.path(); }

private:
    static QCoro::Task<> fill(QList<SeedConversation> conversations)
    {
        auto context = std::make_shared<startup::Context>();
        co_await startup::createStores(*context);
        co_await startup::openStorage(*context);
        co_await context->dataDirectory->markSetupComplete();
        SQLiteStorage &store = *context->storage;
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        for (int c = 0; c < conversations.size(); ++c) {
            const SeedConversation seed = conversations.at(c);
            const QString id = QStringLiteral("conversation-%1").arg(c);
            const QDateTime created = start.addSecs(qint64(c) * 3600);
            const std::optional<OrderedJson> record = conversation_record::make(seed.label, conversation_record::Kind::Conversation,
                                                                 conversation_record::kRootKey, created);
            co_await store.putConversation(id, record);
            for (int m = 0; m < seed.messages; ++m) {
                const Message message = benchChatMessage(seed.firstIndex + m, id, created.addMSecs(m));
                co_await store.addMessage(message);
            }
        }
        co_await store.close();
    }

    QTemporaryDir m_dir;
};

} // namespace zolvi::bench
