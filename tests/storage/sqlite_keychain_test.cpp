// The store and the keychain: a key that cannot be read is never replaced, a fresh install makes
// a key only once it can be kept, and messages are written only under a stored key.

#include "storage/sqlite_test_support.h"

#include <algorithm>
#include <QSignalSpy>

using namespace zolvi;
using namespace zolvi::test;

namespace {

using SQLiteStorageTest = StoreTest;

// ---- Keys and the keychain --------------------------------------------------------------------

TEST_F(SQLiteStorageTest, AKeychainFailureAtOpenNeverReplacesTheStoredKeyAndBlocksMessageWrites)
{
    useRealKeychain();
    SQLiteStorage &first = openStore();
    settle();
    const QString userId = first.getCurrentUser()->id();
    // The keychain item's name contains the user id, so each user has a separate phrase.
    const QString phraseItem = QStringLiteral("user_%1_encryption_mnemonic").arg(userId);
    const std::optional<QString> phrase = awaitStore(keychain->inner().read(phraseItem));
    ASSERT_TRUE(phrase && !phrase->isEmpty());
    const ContentKey key = *awaitStore(encryption->existingUserKey(userId));
    const QString path = workspacePath(userId, first.getCurrentWorkspace()->id());
    // Closing the store first leaves the workspace file free for the raw connection below.
    awaitStore(first.close());
    // The row is encrypted with the key this user already has, so reading it back at the end
    // proves that the very same key survived the locked start.
    rawOpen(path)->execute(QStringLiteral("INSERT INTO messages (id, content, timestamp) VALUES ('m', ?, 1)"),
                           {content_cipher::encrypt(*key, QStringLiteral("secret words"))});

    // The next start finds the keychain locked.
    restartEncryption();
    keychain->failReads = true;
    keychain->failWrites = true;
    // The counter is compared later instead of the keychain's content: with failWrites set, a
    // replacement key would leave no item behind, but the attempt would still be counted.
    const int writesBefore = keychain->writeAttempts;
    LogCapture log;
    // newStore() leaves init() to the test, so the log capture and both signal spies are in place
    // before opening can report anything.
    SQLiteStorage &second = newStore();
    QSignalSpy unavailable(&second, &SQLiteStorage::encryptionUnavailable);
    QSignalSpy restored(&second, &SQLiteStorage::encryptionRestored);
    awaitStore(second.init());
    settle();
    EXPECT_TRUE(second.isInitialized());
    EXPECT_TRUE(second.isEncryptionUnavailable());
    EXPECT_EQ(unavailable.count(), 1);
    EXPECT_EQ(keychain->writeAttempts, writesBefore); // no replacement key was even tried
    EXPECT_FALSE(log.contains(QStringLiteral("generating replacement key")));
    // Nothing is read while the keychain cannot give the key: a full read fails with its error.
    EXPECT_TRUE(failureOf(second.readMessagesSnapshot()).contains(QStringLiteral("Keychain error: Cannot read")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error emitting messages: ")));
    const QString refusal = QStringLiteral("ENCRYPTION VIOLATION: Cannot store message - no encryption key for user ");
    // A write needs the key through this call, so its failure here means no message can be
    // encrypted while the keychain is locked.
    EXPECT_FALSE(failureOf(SQLiteStorageTestPeer::requireMessageKey(second, userId, refusal)).isEmpty());

    // Unlocked again: the same key serves, and the old message opens.
    keychain->failReads = false;
    keychain->failWrites = false;
    EXPECT_EQ(awaitStore(keychain->inner().read(phraseItem)), phrase);
    // No reopening is needed: asking for the key again reads the keychain, clears the unavailable
    // state and sends encryptionRestored once.
    const ContentKey again = awaitStore(SQLiteStorageTestPeer::requireMessageKey(second, userId, refusal));
    // The key is compared by its content, because it was loaded afresh after the restart and need
    // not be the same object.
    EXPECT_EQ(*again, *key);
    EXPECT_FALSE(second.isEncryptionUnavailable());
    EXPECT_EQ(restored.count(), 1);
    awaitStore(second.close());

    // A further start reads the row inserted above through the ordinary path, which succeeds only
    // with the original key.
    SQLiteStorage &third = openStore();
    settle();
    const QList<Message> stored = awaitStore(third.readMessagesSnapshot());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].content, QStringLiteral("secret words"));
    EXPECT_FALSE(stored[0].isUndecryptable);
}

TEST_F(SQLiteStorageTest, AFreshInstallMakesAKeyOnlyOnceTheKeychainCanKeepIt)
{
    useRealKeychain();
    keychain->failWrites = true; // reads work and find nothing; writes fail
    SQLiteStorage &first = openStore();
    settle();
    EXPECT_TRUE(first.isInitialized());
    EXPECT_TRUE(first.isEncryptionUnavailable());
    const QString userId = first.getCurrentUser()->id();
    // The read succeeds and finds no item, so the failed write left nothing half stored. A key
    // living in memory alone would be lost at the next start, along with whatever had been
    // encrypted under it.
    EXPECT_EQ(awaitStore(keychain->inner().read(QStringLiteral("user_%1_encryption_mnemonic").arg(userId))), std::nullopt);
    EXPECT_FALSE(awaitStore(encryption->userHasKey(userId))); // nothing kept in memory either
    awaitStore(first.close());

    keychain->failWrites = false;
    restartEncryption();
    SQLiteStorage &second = openStore();
    settle();
    EXPECT_FALSE(second.isEncryptionUnavailable());
    // The user was saved on the first run although no key could be, so this start makes the key
    // for the existing user and not for a new one.
    EXPECT_EQ(second.getCurrentUser()->id(), userId);
    EXPECT_TRUE(awaitStore(keychain->inner().read(QStringLiteral("user_%1_encryption_mnemonic").arg(userId))).has_value());
}

// An empty keychain that answers differs from one that fails: here the read works and reports no
// item. No message was stored under the lost key, so a new one costs nothing and is made without
// asking.
TEST_F(SQLiteStorageTest, AKeyMissingFromAWorkingKeychainIsReplaced)
{
    SQLiteStorage &first = openStore();
    settle();
    const QString userId = first.getCurrentUser()->id();
    awaitStore(first.close());
    awaitStore(keychain->inner().deleteAll());
    restartEncryption();

    // The capture starts before the store opens, because the replacement is logged while opening.
    LogCapture log;
    SQLiteStorage &second = openStore();
    settle();
    EXPECT_TRUE(log.contains(
        QStringLiteral("[SQLiteStorage] Missing encryption key for existing user %1; generating replacement key.").arg(userId)));
    EXPECT_TRUE(awaitStore(encryption->userHasKey(userId)));
    EXPECT_FALSE(second.isEncryptionUnavailable());
}

// With the keyring's items gone but messages stored under the key, no key is made behind the
// user's back: the old messages read as unreadable (never as blank text), nothing is written,
// and only the user's choice makes a new key (the old rows stay as they are).
TEST_F(SQLiteStorageTest, AKeyMissingWhileMessagesAreStoredUnderItWaitsForTheUser)
{
    useRealKeychain();
    SQLiteStorage &first = openStore();
    settle();
    const QString userId = first.getCurrentUser()->id();
    const Message old(QStringLiteral("m-old"), QStringLiteral("user"), QStringLiteral("written under the lost key"),
                      QStringLiteral("c1"));
    // Writing through the store encrypts the message under the current key, and this stored row is
    // what stops the automatic replacement on the next start.
    awaitStore(first.addMessage(old));
    awaitStore(first.close());
    awaitStore(keychain->inner().deleteAll());
    restartEncryption();
    const int writesBefore = keychain->writeAttempts;

    LogCapture log;
    SQLiteStorage &second = openStore();
    settle();
    EXPECT_TRUE(second.isInitialized());
    // Key missing and encryption unavailable are separate states. Here the keychain answers, so
    // waiting for it to recover would not help and the user has to decide.
    EXPECT_TRUE(second.isKeyMissing());
    EXPECT_FALSE(second.isEncryptionUnavailable());
    EXPECT_EQ(keychain->writeAttempts, writesBefore);
    EXPECT_FALSE(log.contains(QStringLiteral("generating replacement key")));
    EXPECT_TRUE(log.contains(QStringLiteral("[SQLiteStorage] Missing encryption key for existing user %1, whose databases "
                                            "hold encrypted messages; no key is generated until the user decides.")
                                 .arg(userId)));
    EXPECT_FALSE(awaitStore(encryption->userHasKey(userId)));
    // Reading still works without a key: the row is returned and flagged, not left out or turned
    // into an error.
    QList<Message> shown = awaitStore(second.getMessagesForConversation(QStringLiteral("c1")));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].isUndecryptable);
    const Message fresh(QStringLiteral("m-new"), QStringLiteral("user"), QStringLiteral("after the choice"),
                        QStringLiteral("c1"));
    EXPECT_TRUE(failureOf(second.addMessage(fresh)).contains(QStringLiteral("ENCRYPTION VIOLATION")));

    // Stands for the user's choice. It leads to the same log line as the automatic replacement and
    // lifts the refusal that addMessage gave just before.
    awaitStore(second.replaceMissingKey());
    settle();
    EXPECT_FALSE(second.isKeyMissing());
    EXPECT_TRUE(log.contains(
        QStringLiteral("[SQLiteStorage] Missing encryption key for existing user %1; generating replacement key.").arg(userId)));
    EXPECT_TRUE(awaitStore(encryption->userHasKey(userId)));
    awaitStore(second.addMessage(fresh));
    shown = awaitStore(second.getMessagesForConversation(QStringLiteral("c1")));
    ASSERT_EQ(shown.size(), 2);
    // The new key cannot open text encrypted under the old one, so the first message stays flagged
    // while the second, written after the choice, reads normally.
    EXPECT_TRUE(shown[0].isUndecryptable);
    EXPECT_FALSE(shown[1].isUndecryptable);
    EXPECT_EQ(shown[1].content, QStringLiteral("after the choice"));
    // A full read shows both, the old one still unreadable.
    const QList<Message> all = awaitStore(second.readMessagesSnapshot());
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Message &m) { return m.isUndecryptable; }), 1);
}

TEST_F(SQLiteStorageTest, MessageWritesNeedAStoredKeyAndNeverStoreAnUnreadablePlaceholder)
{
    SQLiteStorage &store = openStore();
    settle();
    const QString userId = store.getCurrentUser()->id();
    const QString refusal = QStringLiteral("ENCRYPTION VIOLATION: Cannot store message - no encryption key for user ");
    const ContentKey key = awaitStore(SQLiteStorageTestPeer::requireMessageKey(store, userId, refusal));

    Message message(QStringLiteral("m"), QStringLiteral("assistant"), QStringLiteral("answer"), QStringLiteral("c"));
    // Empty reasoning gives no column value at all, while empty content, tried below, stays an
    // empty string. Neither is turned into ciphertext.
    message.reasoningContent = QString();
    auto columns = SQLiteStorageTestPeer::encrypt(key, message);
    EXPECT_EQ(content_cipher::decrypt(*key, columns.content).text, QStringLiteral("answer"));
    EXPECT_EQ(columns.reasoning, std::nullopt);
    message.content = QString();
    message.reasoningContent = QStringLiteral("thinking");
    columns = SQLiteStorageTestPeer::encrypt(key, message);
    EXPECT_EQ(columns.content, QString());
    ASSERT_TRUE(columns.reasoning);
    EXPECT_EQ(content_cipher::decrypt(*key, *columns.reasoning).text, QStringLiteral("thinking"));
    message.isUndecryptable = true;
    // The same message was encrypted without trouble a few lines earlier, so the flag alone causes
    // the refusal. Otherwise the placeholder shown for an unreadable message could be saved as if
    // it were its real text.
    EXPECT_THROW(SQLiteStorageTestPeer::encrypt(key, message), StorageException);

    awaitStore(keychain->inner().deleteAll());
    restartEncryption();
    // The store stays open but gets the restarted encryption object, so it cannot go on using a
    // key loaded before the keychain was emptied.
    SQLiteStorageTestPeer::replaceEncryption(store, encryption);
    // The caller's refusal text is a prefix: the user id is appended to it, and the whole message
    // is compared, not just a part.
    EXPECT_EQ(failureOf(SQLiteStorageTestPeer::requireMessageKey(store, userId, refusal)),
              QStringLiteral("Exception: ") + refusal + userId);
}

} // namespace
