#include "storage/secure_key_value_storage.h"

#include "utils/async_mutex.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <coroutine>
#include <mutex>

// GLib's headers use `signals` as an identifier; Qt defines it as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace zolvi {

namespace {

// Items are found by {service, key} alone (SECRET_SCHEMA_DONT_MATCH_NAME); stored items still
// carry the schema name in the attribute xdg:schema. gnome-keyring does not match xdg:schema on
// items of a locked collection, so a search that included it would find nothing there: a locked
// keyring would read as an empty one and deletes would report success, instead of failing.
const SecretSchema *schema()
{
    static const SecretSchema s = {
        SecureKeyValueStorage::kSchemaName,
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

struct HashTableUnref {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AsyncResultPtr = std::unique_ptr<GAsyncResult, ObjectUnref>;

struct SecretValueUnref {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// The attributes of one item ({service, key}) or, without a key, of every item of the service.
Attributes attributesOf(const QString &service, const std::optional<QString> &key = std::nullopt)
{
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(table.get(), const_cast<char *>("service"), g_strdup(service.toUtf8().constData()));
    if (key)
        g_hash_table_insert(table.get(), const_cast<char *>("key"), g_strdup(key->toUtf8().constData()));
    return table;
}

[[noreturn]] void throwKeychainError(GError *error)
{
    const QString message = QString::fromUtf8(error->message);
    const QString domain = QString::fromUtf8(g_quark_to_string(error->domain));
    const int code = error->code;
    g_error_free(error);
    throw KeychainException(message, domain, code);
}

// libsecret hands its results to the GLib main context of the calling thread. Qt runs that
// context only when its event dispatcher is the GLib one; with any other dispatcher (QT_NO_GLIB,
// no QCoreApplication) the callback would never come, so fail instead of waiting forever.
void requireGlibEventLoop()
{
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib"))
        throw KeychainException(QStringLiteral(
            "The keychain needs a thread with Qt's GLib event dispatcher (a QCoreApplication without QT_NO_GLIB)"));
}

// Attribute values are C strings: a NUL would cut the key short and reach another item.
void requireUsableKey(const QString &key)
{
    if (key.contains(QChar(u'\0')))
        throw ArgumentError(QStringLiteral("A keychain key must not contain NUL"));
}

// One ordering per service name, shared by every instance of the process.
std::shared_ptr<AsyncMutex> mutexForService(const QString &service)
{
    static std::mutex guard;
    static QHash<QString, std::weak_ptr<AsyncMutex>> mutexes;
    const std::lock_guard lock(guard);
    if (auto existing = mutexes.value(service).lock())
        return existing;
    mutexes.removeIf([](const auto &entry) { return entry.value().expired(); });
    auto created = std::make_shared<AsyncMutex>();
    mutexes.insert(service, created);
    return created;
}

// Awaits one asynchronous libsecret call: `start(callback, userData)` begins it, and the
// coroutine resumes from the callback (on this thread, inside Qt's event loop) with the
// GAsyncResult to pass to the call's _finish function.
template<typename Start>
class AsyncCall {
public:
    explicit AsyncCall(Start start) : m_start(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_handle = handle;
        m_start(&AsyncCall::onReady, this);
    }
    AsyncResultPtr await_resume() noexcept { return std::move(m_result); }

private:
    static void onReady(GObject *, GAsyncResult *result, gpointer self)
    {
        auto *call = static_cast<AsyncCall *>(self);
        g_object_ref(result);
        call->m_result.reset(result);
        // May finish the coroutine and free this awaiter: nothing touches `call` afterwards.
        call->m_handle.resume();
    }

    Start m_start;
    std::coroutine_handle<> m_handle;
    AsyncResultPtr m_result;
};

// How many items match, locked ones included. Never unlocks anything.
QCoro::Task<guint> countItems(GHashTable *attributes)
{
    AsyncResultPtr result = co_await AsyncCall([attributes](GAsyncReadyCallback done, gpointer data) {
        secret_password_searchv(schema(), attributes, SECRET_SEARCH_ALL, nullptr, done, data);
    });
    GError *error = nullptr;
    GList *items = secret_password_search_finish(result.get(), &error);
    if (error)
        throwKeychainError(error);
    const guint count = g_list_length(items);
    g_list_free_full(items, g_object_unref);
    co_return count;
}

// Deletes every item matching `attributes`.
QCoro::Task<> clearItems(GHashTable *attributes, QString what)
{
    AsyncResultPtr result = co_await AsyncCall([attributes](GAsyncReadyCallback done, gpointer data) {
        secret_password_clearv(schema(), attributes, nullptr, done, data);
    });
    GError *error = nullptr;
    // FALSE without an error only means that nothing was deleted.
    secret_password_clear_finish(result.get(), &error);
    if (error)
        throwKeychainError(error);
    // libsecret's clear passes over locked items without a word; a delete that left an item
    // behind must not look like success.
    if (const guint left = co_await countItems(attributes); left > 0)
        throw KeychainException(
            QStringLiteral("%1 locked item(s) of %2 could not be deleted").arg(left).arg(what));
}

QString describeItem(const QString &service, const QString &key)
{
    return QStringLiteral("\"%1\" (service \"%2\")").arg(key, service);
}

} // namespace

QString SecureKeyValueStorage::platformServiceName(bool testHooks)
{
    // End-to-end tests run the application side by side and give each run a service of its
    // own. A shipped build never reads the variable: whoever sets a user's environment must
    // not be able to point the application at other secrets.
    const QString service = testHooks ? qEnvironmentVariable("ZOLVI_KEYCHAIN_SERVICE") : QString();
    return service.isEmpty() ? QString::fromLatin1(kDefaultServiceName) : service;
}

std::shared_ptr<SecureKeyValueStorage> SecureKeyValueStorage::platformDefault()
{
    return std::make_shared<SecureKeyValueStorage>(platformServiceName());
}

SecureKeyValueStorage::SecureKeyValueStorage(QString serviceName)
    : m_service(std::move(serviceName))
{
    if (m_service.isEmpty() || m_service.contains(QChar(u'\0')))
        throw ArgumentError(QStringLiteral("A keychain service name must be non-empty text without NUL"));
    m_mutex = mutexForService(m_service);
}

SecureKeyValueStorage::~SecureKeyValueStorage() = default;

// Each operation copies what it needs from `this` before its first suspension: the store may be
// gone by the time libsecret answers, and the shared mutex keeps the ordering alive meanwhile.

QCoro::Task<std::optional<QString>> SecureKeyValueStorage::read(QString key)
{
    const QString service = m_service;
    const std::shared_ptr<AsyncMutex> mutex = m_mutex;
    requireGlibEventLoop();
    requireUsableKey(key);
    auto lock = co_await mutex->lock();

    const Attributes attributes = attributesOf(service, key);
    AsyncResultPtr result = co_await AsyncCall([&attributes](GAsyncReadyCallback done, gpointer data) {
        secret_password_lookupv(schema(), attributes.get(), nullptr, done, data);
    });
    GError *error = nullptr;
    SecretValuePtr value(secret_password_lookup_binary_finish(result.get(), &error));
    if (error)
        throwKeychainError(error);
    if (value) {
        gsize length = 0;
        const gchar *bytes = secret_value_get(value.get(), &length);
        co_return QString::fromUtf8(bytes, qsizetype(length));
    }
    // libsecret also answers "nothing" for an item it found locked and could not unlock (a
    // dismissed prompt). Reading that as absent would let a caller overwrite a stored secret.
    if (co_await countItems(attributes.get()) > 0)
        throw KeychainException(QStringLiteral("The item %1 is locked").arg(describeItem(service, key)));
    co_return std::nullopt;
}

QCoro::Task<> SecureKeyValueStorage::write(QString key, std::optional<QString> value)
{
    const QString service = m_service;
    const std::shared_ptr<AsyncMutex> mutex = m_mutex;
    requireGlibEventLoop();
    requireUsableKey(key);
    auto lock = co_await mutex->lock();

    const Attributes attributes = attributesOf(service, key);
    if (!value) {
        co_await clearItems(attributes.get(), describeItem(service, key));
        co_return;
    }

    QByteArray utf8 = value->toUtf8();
    const SecretValuePtr secret(secret_value_new(utf8.constData(), utf8.size(), "text/plain"));
    // libsecret keeps its copy in non-pageable memory; do not leave another one lying around.
    std::fill(utf8.begin(), utf8.end(), '\0');
    const QByteArray label = (QStringLiteral("Zolvi AI: ") + key).toUtf8();

    AsyncResultPtr result = co_await AsyncCall([&](GAsyncReadyCallback done, gpointer data) {
        secret_password_storev_binary(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                      secret.get(), nullptr, done, data);
    });
    GError *error = nullptr;
    const bool stored = secret_password_store_finish(result.get(), &error);
    if (error)
        throwKeychainError(error);
    if (!stored)
        throw KeychainException(QStringLiteral("The item %1 was not stored").arg(describeItem(service, key)));
}

QCoro::Task<> SecureKeyValueStorage::deleteKey(QString key)
{
    const QString service = m_service;
    const std::shared_ptr<AsyncMutex> mutex = m_mutex;
    requireGlibEventLoop();
    requireUsableKey(key);
    auto lock = co_await mutex->lock();

    const Attributes attributes = attributesOf(service, key);
    co_await clearItems(attributes.get(), describeItem(service, key));
}

QCoro::Task<> SecureKeyValueStorage::deleteAll()
{
    const QString service = m_service;
    const std::shared_ptr<AsyncMutex> mutex = m_mutex;
    requireGlibEventLoop();
    auto lock = co_await mutex->lock();

    const Attributes attributes = attributesOf(service);
    co_await clearItems(attributes.get(), QStringLiteral("service \"%1\"").arg(service));
}

} // namespace zolvi
