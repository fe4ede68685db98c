#pragma once

#include "storage/key_value_storage.h"
#include "utils/exceptions.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

// A user's 32-byte content key. Shared, never changed once made.
using ContentKey = std::shared_ptr<const QByteArray>;

// The keychain could not be used for a user's key material (absent or locked Secret Service, a
// failed write). Message writes are refused while it lasts; nothing is kept only in memory.
class KeyUnavailableException : public Error {
public:
    explicit KeyUnavailableException(QString message)
        : Error(QStringLiteral("Exception: "), std::move(message))
    {
    }
};

// Encryption of message content under a per-user key: AES-256-CBC with PKCS7 padding and a fresh
// random 16-byte IV per text, stored as standard Base64 of IV + ciphertext. Pure functions, safe
// on any thread: the store runs them on its worker for whole batches of rows.
namespace content_cipher {

// Base64(IV || AES-256-CBC(UTF-8 of plain)); the empty text stays empty. Throws on a crypto failure.
QString encrypt(const QByteArray &key, const QString &plain);

enum class Outcome {
    Empty,         // the empty text
    Plain,         // not shaped like our ciphertext: a row written before encryption, returned as is
    Decrypted,     // decrypted under the key
    Undecryptable, // shaped like our ciphertext but not decryptable under this key
};

struct Result {
    QString text; // the plain text; for Plain the stored text; for Undecryptable empty
    Outcome outcome;
};

Result decrypt(const QByteArray &key, const QString &stored);

// Strict Base64 whose decoded length is 16 + a positive multiple of 16.
bool looksLikeCiphertext(const QString &stored);

} // namespace content_cipher

// Owns every local user's recovery phrase (24 BIP-39 English words) and the content key derived
// from it, both kept in the keychain store it is given, and caches them. The store that holds the
// encrypted content owns it; two services over one keychain would keep caches that disagree. Runs
// on the UI thread; key derivation (PBKDF2-HMAC-SHA512, 2048 rounds) runs on a worker. An
// operation still running when the service is destroyed completes against the state it started
// with.
class EncryptionService {
public:
    explicit EncryptionService(std::shared_ptr<KeyValueStorage> keychain);
    ~EncryptionService();
    EncryptionService(const EncryptionService &) = delete;
    EncryptionService &operator=(const EncryptionService &) = delete;

    // Makes, stores and caches a new phrase and key; returns the phrase. Fails (and caches nothing)
    // when the keychain cannot store them. Key creation for one user runs one at a time.
    QCoro::Task<QString> generateUserKey(QString userId);
    // Whether a phrase is stored for the user. A keychain that cannot be read is an error, never "no".
    QCoro::Task<bool> userHasKey(QString userId);
    QCoro::Task<QString> encryptString(QString userId, QString plain);
    // Never fails: what cannot be decrypted comes back unchanged.
    QCoro::Task<QString> decryptString(QString userId, QString stored);
    QCoro::Task<> replaceUserKey(QString userId, QString phrase);
    static bool isValidMnemonic(const QString &text);
    QCoro::Task<std::optional<QString>> getUserMnemonic(QString userId);
    QCoro::Task<> deleteUserKey(QString userId);

    // The user's key as encryptString finds or makes it, for batch work off the UI thread.
    QCoro::Task<ContentKey> userKey(QString userId);
    // The user's key when one is stored (or derivable from the stored phrase); none otherwise.
    QCoro::Task<std::optional<ContentKey>> existingUserKey(QString userId);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace zolvi
