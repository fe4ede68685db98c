// The users' content keys as the store needs them: the check at start-up (and what happens when
// a key is missing), the key a message is written or read under, and the keychain's state.

#include "storage/sqlite_storage.h"

#include "storage/data_directory_service.h"
#include "storage/secure_key_value_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QDir>
#include <QFileInfo>

namespace zolvi {

// ---- Keys -------------------------------------------------------------------------------------

bool SQLiteStorage::isKeychainFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KeyUnavailableException &) {
        return true;
    } catch (const KeychainException &) {
        return true;
    } catch (...) {
        return false;
    }
}

void SQLiteStorage::noteKeychainFailure(const QString &error)
{
    const bool wasAvailable = !m_encryptionError;
    m_encryptionError = error;
    logLine(QStringLiteral("[SQLiteStorage] Encryption key unavailable: ") + error);
    if (wasAvailable)
        Q_EMIT encryptionUnavailable(error);
}

void SQLiteStorage::noteKeychainWorking()
{
    if (!m_encryptionError)
        return;
    m_encryptionError.reset();
    logLine(QStringLiteral("[SQLiteStorage] Encryption key available again"));
    Q_EMIT encryptionRestored();
}

QCoro::Task<bool> SQLiteStorage::checkUserHasKey(QString userId)
{
    QPointer<SQLiteStorage> self(this);
    bool hasKey = false;
    try {
        hasKey = co_await m_encryption->userHasKey(userId);
    } catch (...) {
        if (self && isKeychainFailure(std::current_exception()))
            noteKeychainFailure(currentErrorText());
        throw;
    }
    if (!self)
        throw StateError(QStringLiteral("The store was destroyed"));
    // A "no" only says the keychain answered; the key may still be missing.
    if (hasKey)
        noteKeychainWorking();
    co_return hasKey;
}

QCoro::Task<std::optional<ContentKey>> SQLiteStorage::keyForReading(QString userId)
{
    QPointer<SQLiteStorage> self(this);
    std::optional<ContentKey> key;
    try {
        key = co_await m_encryption->existingUserKey(userId);
    } catch (...) {
        if (!isKeychainFailure(std::current_exception()))
            throw;
        if (self)
            noteKeychainFailure(currentErrorText());
        co_return std::nullopt;
    }
    if (self && key)
        noteKeychainWorking();
    co_return key;
}

QCoro::Task<ContentKey> SQLiteStorage::requireMessageKey(QString userId, QString refusal)
{
    QPointer<SQLiteStorage> self(this);
    const bool hasKey = co_await checkUserHasKey(userId);
    if (!hasKey)
        throw StorageException(refusal + userId);
    std::optional<ContentKey> key;
    try {
        key = co_await m_encryption->existingUserKey(userId);
    } catch (...) {
        if (self && isKeychainFailure(std::current_exception()))
            noteKeychainFailure(currentErrorText());
        throw;
    }
    if (!self)
        throw StateError(QStringLiteral("The store was destroyed"));
    // Content is written only under a key the keychain holds, never one made up in memory.
    if (!key || !*key)
        throw StorageException(refusal + userId);
    noteKeychainWorking();
    co_return *key;
}


QCoro::Task<> SQLiteStorage::_ensureCurrentUserKey()
{
    if (!m_currentUser)
        co_return;
    QPointer<SQLiteStorage> self(this);
    const QString userId = m_currentUser->id();
    bool hasKey = false;
    try {
        hasKey = co_await checkUserHasKey(userId);
    } catch (...) {
        // The keychain could not say: the user's key may well be stored there. Making a new
        // one would orphan every message written under the old one.
        if (!isKeychainFailure(std::current_exception()))
            throw;
        logLine(QStringLiteral("[SQLiteStorage] Keychain unavailable while checking the key of user %1; "
                               "no key is generated: %2")
                    .arg(userId, currentErrorText()));
        co_return;
    }
    if (!self || hasKey)
        co_return;
    // A new key would leave every stored message unreadable, and should the old keyring come
    // back, every message written meanwhile: that is for the user to decide.
    const bool storedContent = co_await holdsEncryptedMessages(userId);
    if (!self)
        co_return;
    if (storedContent) {
        logLine(QStringLiteral("[SQLiteStorage] Missing encryption key for existing user %1, whose databases hold "
                               "encrypted messages; no key is generated until the user decides.")
                    .arg(userId));
        m_missingKeyUserId = userId;
        co_return;
    }
    co_await generateReplacementKey(userId);
}

QCoro::Task<> SQLiteStorage::generateReplacementKey(QString userId)
{
    logLine(QStringLiteral("[SQLiteStorage] Missing encryption key for existing user %1; generating replacement key.")
                .arg(userId));
    co_await generateUserKeyNotingKeychain(userId);
}

QCoro::Task<> SQLiteStorage::replaceMissingKey()
{
    if (!m_missingKeyUserId)
        co_return;
    QPointer<SQLiteStorage> self(this);
    const QString userId = *m_missingKeyUserId;
    co_await generateReplacementKey(userId);
    if (!self)
        co_return;
    if (isEncryptionUnavailable())
        throw StorageException(QStringLiteral("Keychain unavailable: ") + encryptionError());
    m_missingKeyUserId.reset();
    // The old messages now read as unreadable rather than not at all.
    if (m_currentUser && m_currentUser->id() == userId)
        startMessagesSnapshot();
}

QCoro::Task<bool> SQLiteStorage::holdsEncryptedMessages(QString userId)
{
    _userDbFileName(userId); // refuses an id that could not name a file (or be a pattern)
    const QString common = co_await _getDbPath(QLatin1String(DataDirectoryService::kCommonDatabaseFileName));
    const QString directory = QFileInfo(common).absolutePath();
    const QString prefix = QStringLiteral("zolvi_chat_workspace_") + userId + QLatin1Char('_');
    auto job = [directory, prefix]() {
        const QStringList files = QDir(directory).entryList({prefix + QStringLiteral("*.db")}, QDir::Files);
        for (const QString &file : files) {
            try {
                auto db = SqliteDatabase::open(directory + QLatin1Char('/') + file, SqliteDatabase::OpenMode::ReadWrite);
                if (!db->hasTable(QStringLiteral("messages")))
                    continue;
                SqliteStatement rows = db->prepare(QStringLiteral(
                    "SELECT content, reasoningContent FROM messages WHERE content != '' OR reasoningContent != ''"));
                while (rows.step()) {
                    for (int column = 0; column < 2; ++column) {
                        const SqlValue value = rows.column(column);
                        if (value.isText() && content_cipher::looksLikeCiphertext(std::get<QString>(value.storage())))
                            return true;
                    }
                }
            } catch (const Error &) {
                // A file that cannot be read may well hold messages: no key is made behind its back.
                return true;
            }
        }
        return false;
    };
    co_return co_await onWorker(std::move(job));
}

QCoro::Task<> SQLiteStorage::generateUserKeyNotingKeychain(QString userId)
{
    QPointer<SQLiteStorage> self(this);
    bool keychainFailed = false;
    try {
        co_await m_encryption->generateUserKey(userId);
    } catch (...) {
        if (!isKeychainFailure(std::current_exception()))
            throw;
        keychainFailed = true;
        if (self)
            noteKeychainFailure(currentErrorText());
    }
    if (self && !keychainFailed)
        noteKeychainWorking();
}

} // namespace zolvi
