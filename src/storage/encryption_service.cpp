#include "storage/encryption_service.h"

#include "utils/async_mutex.h"
#include "utils/bip39.h"
#include "utils/crypto.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QHash>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>

#include <exception>

namespace zolvi {

namespace {

constexpr qsizetype kKeySize = 32;
constexpr qsizetype kIvSize = 16;
constexpr qsizetype kBlockSize = 16;

const QString kLogPrefix = QStringLiteral("[EncryptionService] ");

} // namespace

// Everything lives on the UI thread; only the key derivation leaves it, and it touches none of this.
// Every operation holds it through a shared pointer of its own, so the service may go first.
struct EncryptionService::State {
    std::shared_ptr<KeyValueStorage> store;
    QHash<QString, ContentKey> keyCache;
    QHash<QString, bool> hasKeyCache;
    // One lock per user around every step that makes, derives, replaces or removes key material,
    // so that a phrase and the key stored beside it always belong together.
    QHash<QString, std::shared_ptr<AsyncMutex>> userLocks;
};

namespace {

using State = EncryptionService::State;
using StatePtr = std::shared_ptr<State>;

QString mnemonicItem(const QString &userId)
{
    return QStringLiteral("user_") + userId + QStringLiteral("_encryption_mnemonic");
}

QString derivedKeyItem(const QString &userId)
{
    return QStringLiteral("user_") + userId + QStringLiteral("_derived_key");
}

std::shared_ptr<AsyncMutex> userLock(State &state, const QString &userId)
{
    auto &lock = state.userLocks[userId];
    if (!lock)
        lock = std::make_shared<AsyncMutex>();
    return lock;
}

void cacheKey(State &state, const QString &userId, const ContentKey &key)
{
    state.keyCache.insert(userId, key);
    state.hasKeyCache.insert(userId, true);
}

void forgetUser(State &state, const QString &userId)
{
    state.keyCache.remove(userId);
    state.hasKeyCache.remove(userId);
}

// --- Keychain items. A failure is logged and becomes a KeyUnavailableException: there is no
// second place to keep key material, so nothing is ever made that exists only in memory.

[[noreturn]] void keychainFailure(const char *operation, const QString &item, const QString &error)
{
    const QString message = QStringLiteral("Secure storage ") + QLatin1String(operation)
        + QStringLiteral(" failed for ") + item + QStringLiteral(": ") + error;
    logLine(message);
    throw KeyUnavailableException(message);
}

std::shared_ptr<KeyValueStorage> storeFor(const State &state, const char *operation, const QString &item)
{
    auto store = state.store;
    if (!store)
        keychainFailure(operation, item,
                        Exception(QStringLiteral(
                                      "EncryptionService not initialized. Call EncryptionService.initialize() first."))
                            .text());
    return store;
}

QCoro::Task<std::optional<QString>> readItem(StatePtr state, QString item)
{
    const auto store = storeFor(*state, "read", item);
    std::optional<QString> value;
    try {
        value = co_await store->read(item);
    } catch (...) {
        keychainFailure("read", item, currentErrorText());
    }
    co_return value;
}

// The item's text, empty when the item is absent.
QCoro::Task<QString> readText(StatePtr state, QString item)
{
    const std::optional<QString> value = co_await readItem(std::move(state), std::move(item));
    co_return value.value_or(QString());
}

QCoro::Task<> writeItem(StatePtr state, QString item, QString value)
{
    const auto store = storeFor(*state, "write", item);
    std::optional<QString> stored(std::move(value));
    try {
        co_await store->write(item, std::move(stored));
    } catch (...) {
        keychainFailure("write", item, currentErrorText());
    }
}

QCoro::Task<> deleteItem(StatePtr state, QString item)
{
    const auto store = storeFor(*state, "delete", item);
    try {
        co_await store->deleteKey(item);
    } catch (...) {
        keychainFailure("delete", item, currentErrorText());
    }
}

// --- Key derivation: the first 32 bytes of the BIP-39 seed (empty passphrase).

struct Derivation {
    QByteArray key;
    QString error;
};

// Runs on a thread of the global pool.
Derivation deriveKeyFromMnemonic(const QString &phrase)
{
    Derivation result;
    try {
        result.key = bip39::mnemonicToSeed(phrase).left(kKeySize);
    } catch (...) {
        result.error = currentErrorText();
    }
    // Pool threads outlive the process's leak check; free OpenSSL's per-thread state now
    // rather than at thread exit.
    OPENSSL_thread_stop();
    return result;
}

QCoro::Task<ContentKey> deriveInBackground(QString phrase)
{
    QFuture<Derivation> job = QtConcurrent::run(deriveKeyFromMnemonic, std::move(phrase));
    const Derivation result = co_await job;
    if (!result.error.isEmpty())
        throw Exception(result.error);
    co_return std::make_shared<const QByteArray>(result.key);
}

// --- Key lookup and creation. The callers below hold the user's lock.

// The key from the cache, the derived-key item, or derived from the stored phrase (and then
// stored); none when the user has no key material.
QCoro::Task<std::optional<ContentKey>> findKeyLocked(StatePtr state, QString userId)
{
    if (const auto it = state->keyCache.constFind(userId); it != state->keyCache.constEnd())
        co_return std::optional<ContentKey>(ContentKey(*it));

    const QString derivedText = co_await readText(state, derivedKeyItem(userId));
    bool derivedUnreadable = false;
    if (!derivedText.isEmpty()) {
        const std::optional<QByteArray> bytes = crypto::fromBase64(derivedText);
        if (bytes && bytes->size() == kKeySize) {
            const ContentKey key = std::make_shared<const QByteArray>(*bytes);
            cacheKey(*state, userId, key);
            co_return std::optional<ContentKey>(key);
        }
        // The phrase, when there is one, is the source the item was made from: make it again.
        derivedUnreadable = true;
        logLine(kLogPrefix + QStringLiteral("Stored derived key for user ") + userId + QStringLiteral(" is malformed"));
    }

    const QString phrase = co_await readText(state, mnemonicItem(userId));
    if (!phrase.isEmpty()) {
        logLine(kLogPrefix + QStringLiteral("Deriving key from mnemonic (in background)"));
        const ContentKey key = co_await deriveInBackground(phrase);
        logLine(kLogPrefix + QStringLiteral("Key derivation complete"));
        co_await writeItem(state, derivedKeyItem(userId), crypto::toBase64(*key));
        cacheKey(*state, userId, key);
        co_return std::optional<ContentKey>(key);
    }
    if (derivedUnreadable) {
        // Making a new key here would replace the user's key for good; let the user re-enter
        // the phrase instead.
        throw KeyUnavailableException(QStringLiteral("The stored encryption key of user ") + userId
                                      + QStringLiteral(" is unreadable"));
    }
    co_return std::nullopt;
}

struct MadeKey {
    QString phrase;
    ContentKey key;
};

// A new phrase and its key, both stored, then cached. When either cannot be stored the error
// propagates, nothing is cached, and the phrase is taken back if it was written.
QCoro::Task<MadeKey> createKeyLocked(StatePtr state, QString userId)
{
    const QString phrase = bip39::generateMnemonic(32);
    co_await writeItem(state, mnemonicItem(userId), phrase);

    ContentKey key;
    std::exception_ptr failure;
    try {
        logLine(kLogPrefix + QStringLiteral("Generating new key for user ") + userId
                + QStringLiteral(" (in background)"));
        key = co_await deriveInBackground(phrase);
        logLine(kLogPrefix + QStringLiteral("Key generation complete for user ") + userId);
        co_await writeItem(state, derivedKeyItem(userId), crypto::toBase64(*key));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The caller is told that no key was made; a phrase left behind would be found and
        // used by the next lookup all the same.
        try {
            co_await deleteItem(state, mnemonicItem(userId));
        } catch (...) {
            // Logged by deleteItem; the first failure is the one to report.
        }
        std::rethrow_exception(failure);
    }
    cacheKey(*state, userId, key);
    co_return MadeKey{phrase, key};
}

// --- Content cipher with the reason of a failure, for the log.

struct Attempt {
    content_cipher::Result result;
    QString error;
};

Attempt decryptWithReason(const QByteArray &key, const QString &stored)
{
    using content_cipher::Outcome;
    if (stored.isEmpty())
        return {{stored, Outcome::Empty}, {}};
    const std::optional<QByteArray> bytes = crypto::fromBase64(stored);
    if (!bytes)
        return {{stored, Outcome::Plain}, QStringLiteral("FormatException: Invalid Base64 text")};
    if (bytes->size() < kIvSize + kBlockSize || bytes->size() % kBlockSize != 0)
        return {{stored, Outcome::Plain},
                QStringLiteral("FormatException: Not an encrypted text (%1 bytes)").arg(bytes->size())};
    QByteArray plain;
    try {
        plain = crypto::aes256CbcDecrypt(key, bytes->first(kIvSize), bytes->sliced(kIvSize));
    } catch (const std::exception &e) {
        return {{QString(), Outcome::Undecryptable}, errorText(e)};
    }
    // Every text this format holds was UTF-8 when it was encrypted. A wrong key passes the
    // padding check about once in 256 tries; its output is then noise, which is not UTF-8.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(plain);
    if (decoder.hasError())
        return {{QString(), Outcome::Undecryptable}, QStringLiteral("Exception: Decrypted text is not UTF-8")};
    return {{std::move(text), Outcome::Decrypted}, {}};
}

} // namespace

// --- content_cipher

namespace content_cipher {

QString encrypt(const QByteArray &key, const QString &plain)
{
    if (plain.isEmpty())
        return plain;
    const QByteArray iv = crypto::randomBytes(kIvSize);
    return crypto::toBase64(iv + crypto::aes256CbcEncrypt(key, iv, plain.toUtf8()));
}

Result decrypt(const QByteArray &key, const QString &stored)
{
    return decryptWithReason(key, stored).result;
}

bool looksLikeCiphertext(const QString &stored)
{
    const std::optional<QByteArray> bytes = crypto::fromBase64(stored);
    return bytes && bytes->size() >= kIvSize + kBlockSize && bytes->size() % kBlockSize == 0;
}

} // namespace content_cipher

// --- EncryptionService

EncryptionService::EncryptionService(std::shared_ptr<KeyValueStorage> keychain)
    : m_state(std::make_shared<State>())
{
    m_state->store = std::move(keychain);
}

EncryptionService::~EncryptionService() = default;

QCoro::Task<QString> EncryptionService::generateUserKey(QString userId)
{
    const StatePtr state = m_state;
    const auto lock = userLock(*state, userId);
    const auto guard = co_await lock->lock();
    // A caller that held the lock before us may have made the user's key already: that pair
    // stays, and a phrase is never replaced by this call.
    const QString existing = co_await readText(state, mnemonicItem(userId));
    if (!existing.isEmpty()) {
        co_await findKeyLocked(state, userId);
        co_return existing;
    }
    const MadeKey made = co_await createKeyLocked(state, userId);
    co_return made.phrase;
}

QCoro::Task<bool> EncryptionService::userHasKey(QString userId)
{
    const StatePtr state = m_state;
    if (const auto it = state->hasKeyCache.constFind(userId); it != state->hasKeyCache.constEnd())
        co_return bool(*it);
    // Under the lock, so that an answer read before a key was made or removed is not cached
    // after it.
    const auto lock = userLock(*state, userId);
    const auto guard = co_await lock->lock();
    if (const auto it = state->hasKeyCache.constFind(userId); it != state->hasKeyCache.constEnd())
        co_return bool(*it);
    if (state->keyCache.contains(userId)) {
        state->hasKeyCache.insert(userId, true);
        co_return true;
    }
    const bool answer = !(co_await readText(state, mnemonicItem(userId))).isEmpty();
    state->hasKeyCache.insert(userId, answer);
    co_return answer;
}

QCoro::Task<ContentKey> EncryptionService::userKey(QString userId)
{
    const StatePtr state = m_state;
    if (const auto it = state->keyCache.constFind(userId); it != state->keyCache.constEnd())
        co_return ContentKey(*it);
    const auto lock = userLock(*state, userId);
    const auto guard = co_await lock->lock();
    if (const std::optional<ContentKey> found = co_await findKeyLocked(state, userId))
        co_return ContentKey(*found);
    const MadeKey made = co_await createKeyLocked(state, userId);
    co_return made.key;
}

QCoro::Task<std::optional<ContentKey>> EncryptionService::existingUserKey(QString userId)
{
    const StatePtr state = m_state;
    if (const auto it = state->keyCache.constFind(userId); it != state->keyCache.constEnd())
        co_return std::optional<ContentKey>(ContentKey(*it));
    const auto lock = userLock(*state, userId);
    const auto guard = co_await lock->lock();
    co_return co_await findKeyLocked(state, userId);
}

QCoro::Task<QString> EncryptionService::encryptString(QString userId, QString plain)
{
    if (plain.isEmpty())
        co_return plain;
    try {
        const ContentKey key = co_await userKey(userId);
        co_return content_cipher::encrypt(*key, plain);
    } catch (...) {
        logLine(QStringLiteral("Encryption error: ") + currentErrorText());
        throw;
    }
}

QCoro::Task<QString> EncryptionService::decryptString(QString userId, QString stored)
{
    if (stored.isEmpty())
        co_return stored;
    ContentKey key;
    try {
        key = co_await userKey(userId);
    } catch (...) {
        logLine(QStringLiteral("Decryption error: ") + currentErrorText());
        co_return stored;
    }
    Attempt attempt = decryptWithReason(*key, stored);
    if (attempt.result.outcome == content_cipher::Outcome::Decrypted)
        co_return std::move(attempt.result.text);
    logLine(QStringLiteral("Decryption error: ") + attempt.error);
    co_return stored;
}

QCoro::Task<> EncryptionService::replaceUserKey(QString userId, QString phrase)
{
    const StatePtr state = m_state;
    const QString normalized = phrase.simplified();
    if (!bip39::isValidMnemonic(normalized))
        throw Exception(QStringLiteral("Invalid encryption key; please re-enter the 24 words."));

    const auto lock = userLock(*state, userId);
    const auto guard = co_await lock->lock();
    const ContentKey key = co_await deriveInBackground(normalized);
    // The old derived key goes first. Whichever step fails, the keychain then holds a phrase
    // whose key is stored beside it or missing (and derived again from it when needed), never
    // a phrase beside another phrase's key.
    co_await deleteItem(state, derivedKeyItem(userId));
    forgetUser(*state, userId);
    co_await writeItem(state, mnemonicItem(userId), normalized);
    co_await writeItem(state, derivedKeyItem(userId), crypto::toBase64(*key));
    cacheKey(*state, userId, key);
}

bool EncryptionService::isValidMnemonic(const QString &text)
{
    return bip39::isValidMnemonic(text.simplified());
}

QCoro::Task<std::optional<QString>> EncryptionService::getUserMnemonic(QString userId)
{
    const StatePtr state = m_state;
    co_return co_await readItem(state, mnemonicItem(userId));
}

QCoro::Task<> EncryptionService::deleteUserKey(QString userId)
{
    const StatePtr state = m_state;
    const auto lock = userLock(*state, userId);
    const auto guard = co_await lock->lock();
    std::exception_ptr failure;
    try {
        co_await deleteItem(state, mnemonicItem(userId));
        co_await deleteItem(state, derivedKeyItem(userId));
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever is left in the keychain is read again next time.
    forgetUser(*state, userId);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace zolvi
