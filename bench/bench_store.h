#pragma once

#include "bench_support.h"

#include "storage/data_directory_service.h"
#include "storage/encryption_service.h"
#include "storage/secure_key_value_storage.h"
#include "storage/shared_preferences_storage.h"
#include "storage/sqlite_storage.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace zolvi::bench {

// A store opened in its own data directory, its keys in the Secret Service under a service name
// of its own (scripts/bench runs a private keyring). The items go when it ends.
class BenchStore {
public:
    explicit BenchStore(const QString &servicePrefix = QStringLiteral("zolvi-bench-messages-"))
        : m_service(servicePrefix + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        auto prefs = std::make_shared<SharedPreferencesStorage>(m_dir.path() + QStringLiteral("/defaults.ini"));
        auto service = run(DataDirectoryService::create(prefs));
        const std::optional<QString> custom = m_dir.path() + QStringLiteral("/data");
        run(service->setCustomDirectory(custom));
        m_keychain = std::make_shared<SecureKeyValueStorage>(m_service);
        m_store = std::make_shared<SQLiteStorage>(service, std::make_shared<EncryptionService>(m_keychain));
        run(m_store->init());
        // init starts the messages snapshot without waiting for it.
        while (*m_store->backgroundTasksInFlight() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ~BenchStore()
    {
        run(m_store->close());
        m_store.reset();
        run(m_keychain->deleteAll());
    }

    SQLiteStorage &store() { return *m_store; }
    const std::shared_ptr<SQLiteStorage> &shared() const { return m_store; }
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

private:
    QTemporaryDir m_dir;
    QString m_service;
    std::shared_ptr<SecureKeyValueStorage> m_keychain;
    std::shared_ptr<SQLiteStorage> m_store;
};

} // namespace zolvi::bench
