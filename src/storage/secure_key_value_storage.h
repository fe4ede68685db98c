#pragma once

#include "storage/key_value_storage.h"
#include "utils/exceptions.h"

#include <memory>

namespace zolvi {

class AsyncMutex;

// A failure of the keychain (the Secret Service): no service on the session bus, a locked
// collection, a refused prompt, a D-Bus failure. Text form: "Exception: Keychain error: <message>",
// where the message is libsecret's (GError) text. Never carries a stored value.
class KeychainException : public Error {
public:
    explicit KeychainException(QString message, QString domain = {}, int code = 0)
        : Error(QStringLiteral("Exception: Keychain error: "), std::move(message))
        , m_domain(std::move(domain))
        , m_code(code)
    {
    }
    // The GError domain and code behind the failure; empty and 0 when the failure is ours.
    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }

private:
    QString m_domain;
    int m_code;
};

// The keychain store: secrets kept by the desktop's Secret Service (gnome-keyring, KWallet's
// Secret Service interface, KeePassXC) through libsecret.
//
// Each key is one item of the default collection, written under the schema "ai.zolvi.SecureStorage"
// with the attributes {service, key} and found by those two attributes alone (in any collection,
// whichever program wrote it); the item's secret is the value's UTF-8 text. There is no
// fallback of any kind (no file, no memory): a keychain that cannot be used fails the task with a
// KeychainException, and the caller decides.
//
// Calls go through libsecret's asynchronous API. Their completions are dispatched by the GLib
// main context of the calling thread, which Qt's GLib event dispatcher (the default on Linux)
// runs inside its event loop: call from a thread with a running Qt event loop (the UI thread).
// Without a GLib-based dispatcher the task fails at once with a KeychainException instead of
// never finishing.
//
// Operations on one service name run one at a time, in the order they were called, across all
// instances of the process: a write followed by a read of the same key never sees the old value.
// A store may be destroyed while its operations are pending; they still finish.
class SecureKeyValueStorage : public KeyValueStorage {
public:
    static constexpr const char *kDefaultServiceName = "app_secure_storage_service";
    static constexpr const char *kSchemaName = "ai.zolvi.SecureStorage";

    // Whether this build was made with its tests, which may steer it through the environment.
#ifdef ZOLVI_TEST_HOOKS
    static constexpr bool kTestHooks = true;
#else
    static constexpr bool kTestHooks = false;
#endif

    // The application's keychain service: "app_secure_storage_service", or, with test hooks,
    // the one the environment variable ZOLVI_KEYCHAIN_SERVICE names.
    static QString platformServiceName(bool testHooks = kTestHooks);
    // The application's keychain store, over platformServiceName(). A new instance each call;
    // instances with one service name share their items and their ordering.
    static std::shared_ptr<SecureKeyValueStorage> platformDefault();

    explicit SecureKeyValueStorage(QString serviceName);
    ~SecureKeyValueStorage() override;

    SecureKeyValueStorage(const SecureKeyValueStorage &) = delete;
    SecureKeyValueStorage &operator=(const SecureKeyValueStorage &) = delete;

    const QString &serviceName() const { return m_service; }

    // The value, or none when no item exists. An item that exists but cannot be read (locked and
    // not unlocked) is a KeychainException, never none.
    QCoro::Task<std::optional<QString>> read(QString key) override;
    // Creates or replaces the item; none deletes it.
    QCoro::Task<> write(QString key, std::optional<QString> value) override;
    // Deletes the item; an absent item is no error. An item left behind (locked) is a KeychainException.
    QCoro::Task<> deleteKey(QString key) override;
    // Deletes every item of the service, in any collection. Items left behind (locked) are a
    // KeychainException.
    QCoro::Task<> deleteAll() override;

private:
    QString m_service;
    std::shared_ptr<AsyncMutex> m_mutex;
};

} // namespace zolvi
