#pragma once

// Shared by the store's test files: a fixture with a data directory under the test's HOME, a
// keychain that can be made to fail, a recorder of the six snapshot signals, and a peer that
// reaches the store's private helpers.

#include "support/await.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include "storage/data_directory_service.h"
#include "storage/encryption_service.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/secure_key_value_storage.h"
#include "storage/shared_preferences_storage.h"
#include "storage/sqlite_database.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QSemaphore>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace zolvi {

// Reaches the store's private helpers.
class SQLiteStorageTestPeer {
public:
    static QCoro::Task<ContentKey> requireMessageKey(SQLiteStorage &store, QString userId, QString refusal)
    {
        return store.requireMessageKey(std::move(userId), std::move(refusal));
    }
    static SQLiteStorage::EncryptedColumns encrypt(const ContentKey &key, const Message &message)
    {
        return SQLiteStorage::encryptMessageColumns(key, message);
    }
    static QString userDbFileName(const QString &userId) { return SQLiteStorage::_userDbFileName(userId); }
    static QString workspaceDbFileName(const QString &userId, const QString &workspaceId)
    {
        return SQLiteStorage::_workspaceDbFileName(userId, workspaceId);
    }
    static void sendMessagesChangeSignal(SQLiteStorage &store) { store.sendMessagesChangeSignal(); }
    // Keeps the store's worker busy until `release` is released once: jobs posted meanwhile wait.
    static void holdWorker(SQLiteStorage &store, std::shared_ptr<QSemaphore> release)
    {
        store.m_worker->post([release] { release->acquire(); });
    }
    // Puts another encryption service behind an open store, as if its caches had been dropped.
    static void replaceEncryption(SQLiteStorage &store, std::shared_ptr<EncryptionService> encryption)
    {
        store.m_encryption = std::move(encryption);
    }
};

namespace test {

// A keychain store whose reads, writes and deletes can be made to fail like a locked or absent
// Secret Service. Counts what reached it.
class SwitchableKeychain : public KeyValueStorage {
public:
    explicit SwitchableKeychain(std::shared_ptr<KeyValueStorage> inner) : m_inner(std::move(inner)) {}

    bool failReads = false;
    bool failWrites = false;
    int writeAttempts = 0;
    int deleteAttempts = 0;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (failReads)
            throw KeychainException(QStringLiteral("Cannot read from a locked collection"));
        auto inner = m_inner;
        co_return co_await inner->read(std::move(key));
    }
    QCoro::Task<> write(QString key, std::optional<QString> value) override
    {
        ++writeAttempts;
        if (failWrites)
            throw KeychainException(QStringLiteral("Cannot create an item in a locked collection"));
        auto inner = m_inner;
        co_await inner->write(std::move(key), std::move(value));
    }
    QCoro::Task<> deleteKey(QString key) override
    {
        ++deleteAttempts;
        if (failWrites)
            throw KeychainException(QStringLiteral("Cannot delete from a locked collection"));
        auto inner = m_inner;
        co_await inner->deleteKey(std::move(key));
    }
    QCoro::Task<> deleteAll() override
    {
        auto inner = m_inner;
        co_await inner->deleteAll();
    }

    KeyValueStorage &inner() { return *m_inner; }

private:
    std::shared_ptr<KeyValueStorage> m_inner;
};

// Every snapshot signal of a store, in the order emitted, with the last payload of each.
class StreamRecorder {
public:
    explicit StreamRecorder(SQLiteStorage &store)
    {
        QObject::connect(&store, &SQLiteStorage::usersStream, &m_context, [this](const QList<User> &v) {
            events.append(QStringLiteral("users"));
            users = v;
        });
        QObject::connect(&store, &SQLiteStorage::currentUserStream, &m_context, [this](const std::optional<User> &v) {
            events.append(QStringLiteral("currentUser"));
            currentUser = v;
        });
        QObject::connect(&store, &SQLiteStorage::workspacesStream, &m_context, [this](const QList<Workspace> &v) {
            events.append(QStringLiteral("workspaces"));
            workspaces = v;
        });
        QObject::connect(&store, &SQLiteStorage::currentWorkspaceStream, &m_context,
                         [this](const std::optional<Workspace> &v) {
                             events.append(QStringLiteral("currentWorkspace"));
                             currentWorkspace = v;
                         });
        QObject::connect(&store, &SQLiteStorage::conversationsStream, &m_context, [this](const ConversationSnapshot &v) {
            events.append(QStringLiteral("conversations"));
            conversations = v;
        });
        QObject::connect(&store, &SQLiteStorage::messagesStream, &m_context, [this](const QList<Message> &v) {
            events.append(QStringLiteral("messages"));
            messages = v;
        });
    }

    // The events without the messages ones, whose place is not fixed where the snapshot is
    // started without being awaited.
    QStringList withoutMessages() const
    {
        QStringList out = events;
        out.removeAll(QStringLiteral("messages"));
        return out;
    }
    int count(const QString &event) const { return int(events.count(event)); }
    void clear() { events.clear(); }

    QStringList events;
    QList<User> users;
    std::optional<User> currentUser;
    QList<Workspace> workspaces;
    std::optional<Workspace> currentWorkspace;
    ConversationSnapshot conversations;
    QList<Message> messages;

private:
    QObject m_context;
};

// Key derivation under the sanitizers on a loaded machine can take seconds: the limit only
// keeps a broken test from hanging.
constexpr std::chrono::milliseconds kStoreTimeout = std::chrono::seconds(120);

template<typename T>
T awaitStore(QCoro::Task<T> task)
{
    return await(std::move(task), kStoreTimeout);
}

// The text form of the failure of an awaited task; the empty text when it succeeded.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        awaitStore(std::move(task));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// A data directory under the test's HOME, an encryption service on an in-memory keychain (or
// the real one, see useRealKeychain) and a clock that ticks one second per reading.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefs = std::make_shared<SharedPreferencesStorage>(testHome() + QStringLiteral("/prefs/defaults.ini"));
        directories = awaitStore(DataDirectoryService::create(prefs));
        dataDirectory = testHome() + QStringLiteral("/data");
        const std::optional<QString> custom = dataDirectory;
        awaitStore(directories->setCustomDirectory(custom));
        keychain = std::make_shared<SwitchableKeychain>(std::make_shared<InMemoryKeyValueStorage>());
        encryption = std::make_shared<EncryptionService>(keychain);
    }

    void TearDown() override
    {
        stores.clear();
        // Snapshot emissions started without being awaited finish once the store is gone.
        settle();
        processEvents();
        if (realKeychain) {
            keychain->failReads = false;
            keychain->failWrites = false;
            awaitStore(keychain->deleteAll());
        }
    }

    // The real Secret Service, under a service name of this test's own.
    void useRealKeychain()
    {
        realKeychain = true;
        const QString service = QStringLiteral("zolvi-sqlite-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        keychain = std::make_shared<SwitchableKeychain>(std::make_shared<SecureKeyValueStorage>(service));
        encryption = std::make_shared<EncryptionService>(keychain);
    }

    // What a restart of the application keeps: the keychain, not the encryption service's caches.
    // Stores made after it use the new service.
    void restartEncryption() { encryption = std::make_shared<EncryptionService>(keychain); }

    // A store over the fixture's data directory and encryption service.
    std::shared_ptr<SQLiteStorage> makeStore()
    {
        auto store = std::make_shared<SQLiteStorage>(directories, encryption);
        backgroundTasks.push_back(store->backgroundTasksInFlight());
        return store;
    }

    // A store with the test clock, not yet initialised. Lives until the test ends.
    SQLiteStorage &newStore()
    {
        stores.push_back(std::make_unique<SQLiteStorage>(directories, encryption));
        SQLiteStorage &store = *stores.back();
        backgroundTasks.push_back(store.backgroundTasksInFlight());
        store.setClockForTests([this] { return clock += 1000; });
        return store;
    }
    SQLiteStorage &openStore()
    {
        SQLiteStorage &store = newStore();
        awaitStore(store.init());
        return store;
    }
    // Waits for the messages snapshots that init and the switches of the fixture's stores start
    // without awaiting, those of stores already gone included.
    void settle()
    {
        const auto idle = [this] {
            return std::all_of(backgroundTasks.begin(), backgroundTasks.end(),
                               [](const std::shared_ptr<const int> &count) { return *count == 0; });
        };
        EXPECT_TRUE(runUntil(idle, std::chrono::seconds(120)));
    }

    QString databaseDirectory() const { return dataDirectory + QStringLiteral("/databases"); }
    QString commonPath() const { return databaseDirectory() + QStringLiteral("/zolvi_chat_common.db"); }
    QString userPath(const QString &userId) const
    {
        return databaseDirectory() + QStringLiteral("/zolvi_chat_user_") + userId + QStringLiteral(".db");
    }
    QString workspacePath(const QString &userId, const QString &workspaceId) const
    {
        return databaseDirectory() + QStringLiteral("/zolvi_chat_workspace_") + userId + QLatin1Char('_') + workspaceId
            + QStringLiteral(".db");
    }

    // A second connection to a store's file, for reading what was written and writing by hand.
    static std::shared_ptr<SqliteDatabase> rawOpen(const QString &path) { return SqliteDatabase::open(path); }

    static const qint64 kClockStart = 1'700'000'000'000;

    std::shared_ptr<SharedPreferencesStorage> prefs;
    std::shared_ptr<DataDirectoryService> directories;
    std::shared_ptr<SwitchableKeychain> keychain;
    std::shared_ptr<EncryptionService> encryption;
    QString dataDirectory;
    qint64 clock = kClockStart;
    bool realKeychain = false;
    std::vector<std::unique_ptr<SQLiteStorage>> stores;
    // The running snapshot emissions of every store made here.
    std::vector<std::shared_ptr<const int>> backgroundTasks;
};

} // namespace test
} // namespace zolvi
