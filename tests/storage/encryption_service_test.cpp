// The encryption service against the real keychain (scripts/with-keyring runs a private Secret
// Service; every test uses a service name of its own) and, for keychain failures, against a
// store whose operations fail on demand.

#include "support/await.h"
#include "support/test_environment.h"

#include "storage/encryption_service.h"
#include "storage/secure_key_value_storage.h"
#include "utils/bip39.h"
#include "utils/crypto.h"
#include "utils/ids.h"

#include <QHash>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>

using namespace zolvi;
using zolvi::test::await;
using zolvi::test::LogCapture;

namespace {

// Fixed valid phrases, so their keys are the same in every run. With two of them, the failure
// tests can tell the pair that was in place before from the one being installed.
const QString kPhrase24 = QStringLiteral(
    "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
    "maple dilemma loan word shrug inflict delay length");
const QString kPhrase12 = QStringLiteral("legal winner thank year wave sausage worth useful legal winner thank yellow");

// Has to match the item name the service uses, since tests both seed and read the keychain with
// it. For the user "42" it gives "user_42_encryption_mnemonic".
QString mnemonicItem(const QString &userId)
{
    return QStringLiteral("user_") + userId + QStringLiteral("_encryption_mnemonic");
}

// This item holds the Base64 text of the 32 key bytes. It can be rebuilt from the phrase, but the
// phrase cannot be rebuilt from it.
QString derivedItem(const QString &userId)
{
    return QStringLiteral("user_") + userId + QStringLiteral("_derived_key");
}

// What the key of a phrase must be: the first half of its BIP-39 seed without passphrase.
QByteArray keyOf(const QString &phrase)
{
    // The seed has 64 bytes, and AES-256 takes a key of 32.
    return bip39::mnemonicToSeed(phrase).left(32);
}

// Counts lines, not occurrences: a line that holds the fragment twice adds one. Tests use it to
// prove that a step ran exactly once or not at all.
int countLines(const LogCapture &log, const QString &fragment)
{
    int n = 0;
    for (const QString &line : log.lines())
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

// A keychain in memory whose operations fail when `fails(operation, key)` says so, as a locked or
// absent Secret Service does. Every operation first lets the event loop run, like a D-Bus call.
class ScriptedKeychain : public KeyValueStorage {
public:
    // Starts as a rule that lets everything pass. It is asked again at each operation, so a test
    // can swap it at any time to break or heal the keychain.
    std::function<bool(const QString &operation, const QString &key)> fails = [](const QString &, const QString &) {
        return false;
    };
    // Public so that tests can seed and inspect items directly, without a coroutine and without
    // meeting the failure rule.
    QHash<QString, QString> values;
    // Keys of the writes that got past the failure rule, in order, including those that removed an
    // item. It shows whether anything was written even if the item is gone again.
    QStringList writtenKeys;

    // The key is taken by value because the coroutine suspends before using it; a reference could
    // outlive the caller's string.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Without this pause the whole operation would finish inside the call that started it, and
        // a test could not act while it is still running, such as by dropping the service.
        co_await yieldOnce();
        check(QStringLiteral("read"), key);
        // An absent item gives nullopt, which callers can tell apart from an item holding empty
        // text.
        if (!values.contains(key))
            co_return std::nullopt;
        co_return QString(values.value(key));
    }
    QCoro::Task<> write(QString key, std::optional<QString> value) override
    {
        co_await yieldOnce();
        // The rule is asked before anything changes, so a failed write leaves the old value in
        // place and is not recorded.
        check(QStringLiteral("write"), key);
        writtenKeys.append(key);
        if (value)
            values.insert(key, *value);
        else
            values.remove(key);
    }
    // Removing a key that is not there does nothing and is no error.
    QCoro::Task<> deleteKey(QString key) override
    {
        co_await yieldOnce();
        check(QStringLiteral("delete"), key);
        values.remove(key);
    }
    QCoro::Task<> deleteAll() override
    {
        // Clears at once, without the pause and the failure rule that the other operations go
        // through.
        values.clear();
        co_return;
    }

private:
    // The message is the same for each operation, reads included. Tests tell failures apart by the
    // "Secure storage read failed for" kind of prefix that the service puts in front.
    void check(const QString &operation, const QString &key) const
    {
        if (fails(operation, key))
            throw KeychainException(QStringLiteral("Cannot create an item in a locked collection"),
                                    QStringLiteral("secret-error"), 2);
    }
    // Returning false from await_ready forces a real suspension, and the zero timer resumes the
    // coroutine from the event loop. It therefore continues only while something runs that loop,
    // as the await helper does.
    struct YieldOnce {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const
        {
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
        void await_resume() const noexcept {}
    };
    static YieldOnce yieldOnce() { return {}; }
};

} // namespace

// --- The content cipher on its own

TEST(ContentCipher, TellsPlainRowsFromUndecryptableOnes)
{
    const QByteArray key(32, 'k');
    const QByteArray otherKey(32, 'o');
    // Holds characters of two, three and four UTF-8 bytes, so block boundaries fall at bytes and
    // not at characters.
    const QString longText =
        QStringLiteral("A message long enough to fill several AES blocks: äöü €, 👋 and more.");
    const QString stored = content_cipher::encrypt(key, longText);

    // The IV and the first block of a text whose 16th byte is 'a': the padding check fails on it.
    const QByteArray iv(16, 'i');
    // The 17 bytes of text are padded to two blocks, and first(16) drops the block with the
    // padding. What is left decrypts to "0123456789abcdef", whose last byte, 'f', is 102 and so no
    // valid padding length of 1 to 16.
    const QString truncated =
        crypto::toBase64(iv + crypto::aes256CbcEncrypt(key, iv, "0123456789abcdefa").first(16));

    using content_cipher::Outcome;
    // The text is what decrypt must hand back: the input itself for plain rows, the clear text for
    // decrypted ones, and nothing when the row cannot be opened.
    struct Case {
        const char *name;
        QByteArray key;
        QString stored;
        Outcome outcome;
        QString text;
    };
    // To count as ciphertext, a row must be strict Base64 of a 16-byte IV and at least one whole
    // block. So 16 bytes are too few, and 40 bytes leave 24 after the IV, which is one and a half
    // blocks. One space inside is enough to make the row plain text.
    const Case cases[] = {
        {"empty", key, QString(), Outcome::Empty, QString()},
        {"legacy plain text", key, QStringLiteral("Hello, how are you?"), Outcome::Plain,
         QStringLiteral("Hello, how are you?")},
        {"plain text made of Base64 characters", key, QStringLiteral("abcd"), Outcome::Plain, QStringLiteral("abcd")},
        {"Base64 of 16 bytes (no ciphertext)", key, crypto::toBase64(QByteArray(16, 'x')), Outcome::Plain,
         crypto::toBase64(QByteArray(16, 'x'))},
        {"Base64 of 40 bytes (not whole blocks)", key, crypto::toBase64(QByteArray(40, 'x')), Outcome::Plain,
         crypto::toBase64(QByteArray(40, 'x'))},
        {"our ciphertext with a space inside", key, stored.left(8) + QLatin1Char(' ') + stored.mid(8), Outcome::Plain,
         stored.left(8) + QLatin1Char(' ') + stored.mid(8)},
        {"our ciphertext under its key", key, stored, Outcome::Decrypted, longText},
        {"our ciphertext under another key", otherKey, stored, Outcome::Undecryptable, QString()},
        {"a cut-off ciphertext", key, truncated, Outcome::Undecryptable, QString()},
        {"a key of the wrong size", key.left(16), stored, Outcome::Undecryptable, QString()},
    };
    for (const Case &c : cases) {
        // Failures come back as an outcome and not as an exception, even for a key of 16 bytes,
        // for which encrypt would throw.
        const content_cipher::Result result = content_cipher::decrypt(c.key, c.stored);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.text, c.text) << c.name;
        // This check gets no key and judges by form alone, so it must say yes both to rows that
        // open and to rows that do not.
        EXPECT_EQ(content_cipher::looksLikeCiphertext(c.stored),
                  c.outcome == Outcome::Decrypted || c.outcome == Outcome::Undecryptable)
            << c.name;
    }
}

TEST(ContentCipher, AWrongKeyThatPassesThePaddingCheckIsStillUndecryptable)
{
    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'i');
    // Cut to exactly 64 bytes, which padding extends by a full block, giving 80 bytes of
    // ciphertext.
    const QByteArray plain = QByteArray("A text of four blocks, so the wrong key's output is long noise....").left(64);
    const QByteArray cipher = crypto::aes256CbcEncrypt(key, iv, plain);
    const QString stored = crypto::toBase64(iv + cipher);

    // About one wrong key in 256 leaves a valid padding byte at the end.
    QByteArray wrongKey;
    // Hashing a counter gives keys of the right 32 bytes in the same sequence on each run, so the
    // search always ends at the same key. A hit is expected after some 256 tries; the limit only
    // keeps a broken cipher from looping for very long.
    for (int i = 0; i < 100000 && wrongKey.isEmpty(); ++i) {
        const QByteArray candidate = crypto::sha256(QByteArray::number(i));
        try {
            // The output is thrown away. What matters is that no exception came, which means the
            // padding looked valid.
            crypto::aes256CbcDecrypt(candidate, iv, cipher);
            wrongKey = candidate;
        } catch (const crypto::CryptoException &) {
        }
    }
    // An empty key would also be reported as undecryptable, but for its size, and the test would
    // pass without having tested anything.
    ASSERT_FALSE(wrongKey.isEmpty());

    // The padding is fine here, so decrypt has to notice from the decrypted bytes themselves that
    // the key is wrong.
    const content_cipher::Result result = content_cipher::decrypt(wrongKey, stored);
    EXPECT_EQ(result.outcome, content_cipher::Outcome::Undecryptable);
    EXPECT_EQ(result.text, QString());
}

TEST(ContentCipher, EncryptsWithAFreshIvAndTheDocumentedLength)
{
    const QByteArray key(32, 'k');
    // Empty text stays empty and gets no IV, which matches the Empty outcome on the way back.
    EXPECT_EQ(content_cipher::encrypt(key, QString()), QString());
    for (const QString &plain : {QStringLiteral("a"), QStringLiteral("exactly 16 bytes"), QStringLiteral("ü 👋")}) {
        const QString a = content_cipher::encrypt(key, plain);
        const QString b = content_cipher::encrypt(key, plain);
        EXPECT_NE(a, b);
        const qsizetype n = plain.toUtf8().size();
        // The first 16 bytes are the IV, and the padding always adds 1 to 16 bytes. One byte of
        // text gives 16 + 16 * 1 = 32, and 16 bytes give 16 + 16 * 2 = 48, since a full block is
        // followed by a whole block of padding. The size counts UTF-8 bytes, not characters.
        EXPECT_EQ(crypto::fromBase64(a)->size(), 16 + 16 * (n / 16 + 1)) << plain.toStdString();
        EXPECT_EQ(content_cipher::decrypt(key, a).text, plain);
        EXPECT_EQ(content_cipher::decrypt(key, b).text, plain);
    }
    // One byte short is refused; the key is neither padded nor cut to size.
    EXPECT_THROW(content_cipher::encrypt(key.left(31), QStringLiteral("x")), crypto::CryptoException);
}

// --- The service on the real keychain

class EncryptionServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A random name keeps the items of this test apart from those of other tests and from
        // leftovers of a broken run. Despite the field's name it is the keychain's service name,
        // not the object under test.
        service = QStringLiteral("zolvi-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        keychain = std::make_shared<SecureKeyValueStorage>(service);
        encryption = std::make_shared<EncryptionService>(keychain);
        user = newUuidV4();
    }
    void TearDown() override
    {
        try {
            // Opens its own store on the same service name, so the clean-up works whatever the
            // test did with its members. An exception is turned into a test failure, because items
            // would otherwise stay in the keychain unnoticed.
            await(SecureKeyValueStorage(service).deleteAll());
        } catch (const std::exception &e) {
            ADD_FAILURE() << "clean-up failed: " << e.what();
        }
    }

    // A new run of the application: empty caches, the same keychain.
    void restart()
    {
        encryption = std::make_shared<EncryptionService>(keychain);
    }

    // Reads the keychain directly and so past the caches of the service, which shows what was
    // really stored.
    std::optional<QString> item(const QString &name) { return await(keychain->read(name)); }

    QString service;
    std::shared_ptr<SecureKeyValueStorage> keychain;
    std::shared_ptr<EncryptionService> encryption;
    QString user;
};

TEST_F(EncryptionServiceTest, RoundTripsTextAndNeverRepeatsACiphertext)
{
    // Umlauts, an emoji and a line break have to survive the way to bytes and back.
    const QString plain = QStringLiteral("Grüße aus Köln 👋\nsecond line");
    const QString first = await(encryption->encryptString(user, plain));
    const QString second = await(encryption->encryptString(user, plain));
    EXPECT_NE(first, second);
    EXPECT_NE(first, plain);
    EXPECT_EQ(await(encryption->decryptString(user, first)), plain);
    EXPECT_EQ(await(encryption->decryptString(user, second)), plain);

    // And in a later run, from the keychain alone.
    restart();
    EXPECT_EQ(await(encryption->decryptString(user, first)), plain);

    // Empty text passes through in both directions and never turns into a ciphertext.
    EXPECT_EQ(await(encryption->encryptString(user, QString())), QString());
    EXPECT_EQ(await(encryption->decryptString(user, QString())), QString());
}

TEST_F(EncryptionServiceTest, EncryptionMakesTheKeyOfAUserWhoHasNone)
{
    EXPECT_FALSE(await(encryption->userHasKey(user)));
    LogCapture log;
    const QString stored = await(encryption->encryptString(user, QStringLiteral("hello")));

    EXPECT_TRUE(await(encryption->userHasKey(user)));
    const std::optional<QString> phrase = item(mnemonicItem(user));
    ASSERT_TRUE(phrase);
    // New keys get 24 words, although phrases of 12 words are accepted as well.
    EXPECT_EQ(phrase->split(QLatin1Char(' ')).size(), 24);
    EXPECT_TRUE(EncryptionService::isValidMnemonic(*phrase));
    EXPECT_EQ(await(encryption->getUserMnemonic(user)), phrase);
    EXPECT_EQ(item(derivedItem(user)), crypto::toBase64(keyOf(*phrase)));
    // The awaited ContentKey is a handle, and the star reaches the key bytes behind it. From
    // existingUserKey it comes inside an optional, so two stars are needed there.
    EXPECT_EQ(*await(encryption->userKey(user)), keyOf(*phrase));
    // Opened with the cipher alone, without the service: the text depends on nothing but the key
    // derived from the phrase.
    EXPECT_EQ(content_cipher::decrypt(keyOf(*phrase), stored).text, QStringLiteral("hello"));

    EXPECT_EQ(countLines(log, QStringLiteral("[EncryptionService] Generating new key for user ") + user), 1);
    EXPECT_EQ(countLines(log, QStringLiteral("[EncryptionService] Key generation complete for user ") + user), 1);
    // Neither the phrase nor the derived key may show up in the log, as either one opens the
    // user's texts.
    EXPECT_FALSE(log.joined().contains(*phrase));
    EXPECT_FALSE(log.joined().contains(crypto::toBase64(keyOf(*phrase))));
}

TEST_F(EncryptionServiceTest, WhatCannotBeDecryptedComesBackUnchanged)
{
    const QString plain = QStringLiteral("This message was written by another user and is long enough.");
    const QString otherUser = newUuidV4();
    const QString foreign = await(encryption->encryptString(otherUser, plain));
    // The user gets a key of their own, so the foreign text meets a wrong key and not a missing
    // one.
    await(encryption->generateUserKey(user));

    for (const QString &stored : {QStringLiteral("plain legacy text"), QStringLiteral("QUJD"),
                                  crypto::toBase64(QByteArray(16, 'x')), foreign}) {
        LogCapture log;
        // A caller gets the input back and no exception. Only the log line tells that decryption
        // failed, so exactly one is expected for each text.
        EXPECT_EQ(await(encryption->decryptString(user, stored)), stored);
        EXPECT_EQ(countLines(log, QStringLiteral("Decryption error: ")), 1) << stored.toStdString();
        EXPECT_FALSE(log.joined().contains(plain));
    }
    EXPECT_EQ(await(encryption->decryptString(otherUser, foreign)), plain);
}

TEST_F(EncryptionServiceTest, AMissingDerivedKeyIsDerivedAgainFromThePhrase)
{
    const QString phrase = await(encryption->generateUserKey(user));
    const QString stored = await(encryption->encryptString(user, QStringLiteral("kept")));
    const std::optional<QString> derived = item(derivedItem(user));
    ASSERT_TRUE(derived);
    // Removed directly in the keychain, unknown to the running service. Its cache would still hold
    // the key, hence the restart before decrypting.
    await(keychain->deleteKey(derivedItem(user)));

    restart();
    // Started after the restart so that the lines logged while the key was first made are not
    // counted.
    LogCapture log;
    EXPECT_EQ(await(encryption->decryptString(user, stored)), QStringLiteral("kept"));
    // The derivation is repeatable, so the same key comes back, and it is also written to the
    // keychain again for later runs.
    EXPECT_EQ(item(derivedItem(user)), derived);
    EXPECT_EQ(item(mnemonicItem(user)), phrase);
    EXPECT_EQ(countLines(log, QStringLiteral("[EncryptionService] Deriving key from mnemonic")), 1);
    EXPECT_EQ(countLines(log, QStringLiteral("[EncryptionService] Key derivation complete")), 1);
    EXPECT_EQ(countLines(log, QStringLiteral("Generating new key")), 0);
}

TEST_F(EncryptionServiceTest, IsValidMnemonicNormalisesWhiteSpaceButNotCase)
{
    QStringList upper = kPhrase24.split(QLatin1Char(' '));
    upper[7] = upper[7].toUpper();
    QStringList changed = kPhrase24.split(QLatin1Char(' '));
    // The new last word is in the word list too, so only the checksum can give the change away. In
    // 24 words of 11 bits, 264 bits in all, the last 8 are that checksum.
    changed[23] = QStringLiteral("abandon");

    struct Case {
        const char *name;
        QString text;
        bool valid;
    };
    // Any white space between words and at the ends is tolerated, line breaks included, but words
    // are compared as written. The section from 0 to 22 includes both ends and so has 23 words.
    const Case cases[] = {
        {"24 words", kPhrase24, true},
        {"leading and trailing spaces", QStringLiteral("  ") + kPhrase24 + QStringLiteral(" \n"), true},
        {"line breaks and runs of spaces",
         QString(kPhrase24).replace(QStringLiteral(" "), QStringLiteral(" \n\t  ")), true},
        {"12 words", kPhrase12, true},
        {"one word changed (checksum)", changed.join(QLatin1Char(' ')), false},
        {"one word in upper case", upper.join(QLatin1Char(' ')), false},
        {"23 words", kPhrase24.section(QLatin1Char(' '), 0, 22), false},
        {"empty", QString(), false},
        {"blank", QStringLiteral(" \n "), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EncryptionService::isValidMnemonic(c.text), c.valid) << c.name;
}

TEST_F(EncryptionServiceTest, ReplaceUserKeyInstallsAValidPhraseAndRefusesAnInvalidOne)
{
    const QString oldPhrase = await(encryption->generateUserKey(user));
    const QString oldStored = await(encryption->encryptString(user, QStringLiteral("under the old key")));

    // Caught by hand and not with EXPECT_THROW because the exact wording is checked as well.
    try {
        await(encryption->replaceUserKey(user, kPhrase24.section(QLatin1Char(' '), 0, 22)));
        ADD_FAILURE() << "23 words were accepted";
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Exception: Invalid encryption key; please re-enter the 24 words.");
    }
    // The refused phrase must not have touched the old pair, either in the keychain or in what the
    // service uses.
    EXPECT_EQ(item(mnemonicItem(user)), oldPhrase);
    EXPECT_EQ(await(encryption->decryptString(user, oldStored)), QStringLiteral("under the old key"));

    // The phrase goes in with extra white space and is stored in its normal form, with single
    // spaces, as the comparison with kPhrase24 below shows.
    const QString spaced =
        QStringLiteral("\n ") + QString(kPhrase24).replace(QStringLiteral(" "), QStringLiteral("  "));
    await(encryption->replaceUserKey(user, spaced));
    EXPECT_EQ(await(encryption->getUserMnemonic(user)), kPhrase24);
    EXPECT_EQ(item(derivedItem(user)), crypto::toBase64(keyOf(kPhrase24)));
    // Asked without a restart, so this proves that the cached old key was replaced too.
    EXPECT_EQ(*await(encryption->userKey(user)), keyOf(kPhrase24));
    EXPECT_TRUE(await(encryption->userHasKey(user)));
    // Text under the old key no longer opens; it comes back as stored.
    EXPECT_EQ(await(encryption->decryptString(user, oldStored)), oldStored);

    // The same question to a service with empty caches proves that the keychain holds the new key.
    restart();
    EXPECT_EQ(*await(encryption->userKey(user)), keyOf(kPhrase24));
}

TEST_F(EncryptionServiceTest, DeleteUserKeyRemovesBothItemsAndTheCaches)
{
    await(encryption->generateUserKey(user));
    // Asking once before the deletion gives the service something to cache, so the checks below
    // would catch an answer left over from then.
    ASSERT_TRUE(await(encryption->userHasKey(user)));

    await(encryption->deleteUserKey(user));
    EXPECT_EQ(item(mnemonicItem(user)), std::nullopt);
    EXPECT_EQ(item(derivedItem(user)), std::nullopt);
    EXPECT_FALSE(await(encryption->userHasKey(user)));
    EXPECT_EQ(await(encryption->getUserMnemonic(user)), std::nullopt);
    EXPECT_EQ(await(encryption->existingUserKey(user)), std::nullopt);
    // Deleting what is not there is no error.
    EXPECT_NO_THROW(await(encryption->deleteUserKey(user)));
}

TEST_F(EncryptionServiceTest, ExistingUserKeyNeverMakesOne)
{
    EXPECT_EQ(await(encryption->existingUserKey(user)), std::nullopt);
    EXPECT_EQ(item(mnemonicItem(user)), std::nullopt);
    EXPECT_EQ(item(derivedItem(user)), std::nullopt);

    // Only the phrase is put in place. "Existing" covers this case: the key is derived from the
    // phrase, while a user with neither item gets nullopt.
    await(keychain->write(mnemonicItem(user), std::optional<QString>(kPhrase12)));
    const std::optional<ContentKey> key = await(encryption->existingUserKey(user));
    ASSERT_TRUE(key);
    EXPECT_EQ(**key, keyOf(kPhrase12));
}

TEST_F(EncryptionServiceTest, ConcurrentKeyCreationForOneUserMakesOnePair)
{
    LogCapture log;
    // Tasks start at once and run side by side on the event loop.
    QCoro::Task<QString> first = encryption->generateUserKey(user);
    QCoro::Task<ContentKey> lookup = encryption->userKey(user);
    QCoro::Task<QString> second = encryption->generateUserKey(user);
    QCoro::Task<QString> encrypted = encryption->encryptString(user, QStringLiteral("racing"));
    QCoro::Task<bool> hasKey = encryption->userHasKey(user);

    // The task is moved into await, since a QCoro::Task cannot be copied.
    const QString phrase = await(std::move(first));
    const ContentKey key = await(std::move(lookup));
    // The second request gets the phrase of the first and does not make another, which would
    // overwrite it and leave texts under the first key unreadable.
    EXPECT_EQ(await(std::move(second)), phrase);
    const QString stored = await(std::move(encrypted));
    // Started while the pair was still being made, so this must not be answered from the empty
    // keychain of before.
    EXPECT_TRUE(await(std::move(hasKey)));

    EXPECT_EQ(item(mnemonicItem(user)), phrase);
    EXPECT_EQ(*key, keyOf(phrase));
    EXPECT_EQ(item(derivedItem(user)), crypto::toBase64(keyOf(phrase)));
    EXPECT_EQ(countLines(log, QStringLiteral("Generating new key for user")), 1);

    restart();
    // The racing text opens with what the keychain holds, so it was not encrypted with a key that
    // got lost.
    EXPECT_EQ(await(encryption->decryptString(user, stored)), QStringLiteral("racing"));
}

TEST_F(EncryptionServiceTest, ConcurrentLookupsDeriveAMissingKeyOnce)
{
    await(keychain->write(mnemonicItem(user), std::optional<QString>(kPhrase24)));
    LogCapture log;
    QCoro::Task<ContentKey> a = encryption->userKey(user);
    QCoro::Task<std::optional<ContentKey>> b = encryption->existingUserKey(user);
    EXPECT_EQ(*await(std::move(a)), keyOf(kPhrase24));
    const std::optional<ContentKey> fromB = await(std::move(b));
    ASSERT_TRUE(fromB);
    EXPECT_EQ(**fromB, keyOf(kPhrase24));
    // Both lookups find the derived key missing, but they share one derivation.
    EXPECT_EQ(countLines(log, QStringLiteral("Deriving key from mnemonic")), 1);
}

// --- Keychain failures

class EncryptionServiceKeychainFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        keychain = std::make_shared<ScriptedKeychain>();
        encryption = std::make_shared<EncryptionService>(keychain);
        user = newUuidV4();
    }

    // Replaces the whole rule, so earlier failures end here. With no item given, the operation
    // fails for each key. The operation has to be spelt as in ScriptedKeychain ("read", "write" or
    // "delete"), or nothing ever fails.
    void failWhen(const QString &operation, const QString &itemOrEmpty = {})
    {
        keychain->fails = [operation, itemOrEmpty](const QString &op, const QString &key) {
            return op == operation && (itemOrEmpty.isEmpty() || key == itemOrEmpty);
        };
    }
    void failAlsoWhen(const QString &operation, const QString &itemOrEmpty = {})
    {
        // The old rule is copied first and captured by value. A new rule that called
        // keychain->fails itself would call itself without end.
        auto previous = keychain->fails;
        keychain->fails = [previous, operation, itemOrEmpty](const QString &op, const QString &key) {
            return previous(op, key) || (op == operation && (itemOrEmpty.isEmpty() || key == itemOrEmpty));
        };
    }
    void healKeychain()
    {
        keychain->fails = [](const QString &, const QString &) { return false; };
    }

    std::shared_ptr<ScriptedKeychain> keychain;
    std::shared_ptr<EncryptionService> encryption;
    QString user;
};

TEST_F(EncryptionServiceKeychainFailureTest, AnUnreadableKeychainIsAnErrorAndNoKeyIsMade)
{
    // A complete pair is in place, so an answer of "no key" would be wrong and not merely early.
    keychain->values.insert(mnemonicItem(user), kPhrase24);
    keychain->values.insert(derivedItem(user), crypto::toBase64(keyOf(kPhrase24)));
    failWhen(QStringLiteral("read"));
    LogCapture log;

    EXPECT_THROW(await(encryption->userHasKey(user)), KeyUnavailableException);
    EXPECT_THROW(await(encryption->generateUserKey(user)), KeyUnavailableException);
    EXPECT_THROW(await(encryption->encryptString(user, QStringLiteral("secret"))), KeyUnavailableException);
    EXPECT_THROW(await(encryption->existingUserKey(user)), KeyUnavailableException);
    EXPECT_THROW(await(encryption->getUserMnemonic(user)), KeyUnavailableException);
    EXPECT_EQ(await(encryption->decryptString(user, QStringLiteral("c3RvcmVk"))), QStringLiteral("c3RvcmVk"));
    // A failed read must not be taken for a missing key. If it were, a new pair would overwrite
    // the user's phrase, and their texts could no longer be opened.
    EXPECT_TRUE(keychain->writtenKeys.isEmpty());

    EXPECT_TRUE(log.contains(QStringLiteral("Secure storage read failed for ") + mnemonicItem(user)
                             + QStringLiteral(": Exception: Keychain error: Cannot create an item in a locked "
                                              "collection")));
    EXPECT_TRUE(log.contains(QStringLiteral("Encryption error: Exception: Secure storage read failed for ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Decryption error: Exception: Secure storage read failed for ")));
    EXPECT_FALSE(log.joined().contains(kPhrase24));

    // Once the keychain answers again, the stored pair is found as it was: nothing was cached.
    healKeychain();
    EXPECT_TRUE(await(encryption->userHasKey(user)));
    EXPECT_EQ(*await(encryption->userKey(user)), keyOf(kPhrase24));
    EXPECT_EQ(keychain->values.value(mnemonicItem(user)), kPhrase24);
}

TEST_F(EncryptionServiceKeychainFailureTest, TheExceptionNamesTheOperationAndItem)
{
    failWhen(QStringLiteral("read"));
    try {
        await(encryption->userHasKey(user));
        ADD_FAILURE() << "no exception";
    } catch (const KeyUnavailableException &e) {
        // The text has two prefixes "Exception: ", one from the service's own exception and one
        // from the keychain exception it wraps. message(), used in the test below, starts without
        // the outer one.
        EXPECT_EQ(e.text(), QStringLiteral("Exception: Secure storage read failed for ") + mnemonicItem(user)
                                + QStringLiteral(": Exception: Keychain error: Cannot create an item in a locked "
                                                 "collection"));
    }
}

TEST_F(EncryptionServiceKeychainFailureTest, AFailedWriteLeavesNoHalfPairAndCachesNothing)
{
    struct Case {
        const char *name;
        QString failingWrite;
        bool failDeletesToo;
        bool phraseLeftBehind;
    };
    const QString phraseItem = mnemonicItem(user);
    const QString keyItem = derivedItem(user);
    // The phrase is written before the key. If the phrase fails, nothing was stored; if the key
    // fails, the phrase is deleted again; if that deletion fails too, the phrase stays behind
    // alone.
    const Case cases[] = {
        {"phrase write fails", phraseItem, false, false},
        {"derived key write fails", keyItem, false, false},
        {"derived key write and the clean-up fail", keyItem, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round gets a new service, so nothing learnt in the round before can answer.
        encryption = std::make_shared<EncryptionService>(keychain);
        keychain->values.clear();
        // This also drops the rule of the previous round, and the line after it can only add to
        // the new one.
        failWhen(QStringLiteral("write"), c.failingWrite);
        if (c.failDeletesToo)
            failAlsoWhen(QStringLiteral("delete"));

        LogCapture log;
        try {
            await(encryption->generateUserKey(user));
            ADD_FAILURE() << "no exception";
        } catch (const KeyUnavailableException &e) {
            // The first failure is reported, not that of the clean-up.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Secure storage write failed for ") + c.failingWrite))
                << e.what();
        }
        EXPECT_FALSE(keychain->values.contains(keyItem));
        EXPECT_EQ(keychain->values.contains(phraseItem), c.phraseLeftBehind);
        EXPECT_TRUE(log.contains(QStringLiteral("Secure storage write failed for ") + c.failingWrite));

        // Nothing was cached: the next questions go to the keychain.
        healKeychain();
        // The phrase alone decides whether a user has a key, so a phrase left behind counts as
        // one.
        EXPECT_EQ(await(encryption->userHasKey(user)), c.phraseLeftBehind);
        const std::optional<ContentKey> key = await(encryption->existingUserKey(user));
        if (c.phraseLeftBehind) {
            // A phrase without its key is whole again: the key is derived from it.
            ASSERT_TRUE(key);
            EXPECT_EQ(**key, keyOf(keychain->values.value(phraseItem)));
            EXPECT_EQ(keychain->values.value(keyItem), crypto::toBase64(**key));
        } else {
            EXPECT_EQ(key, std::nullopt);
        }
    }
}

TEST_F(EncryptionServiceKeychainFailureTest, AnOperationStillRunningOutlivesTheService)
{
    QCoro::Task<QString> made = encryption->generateUserKey(user);
    // The task is still waiting for its first keychain answer, and the test gives up its reference
    // to the service. The operation has to keep alive whatever it needs until both items are
    // written.
    encryption.reset();
    const QString phrase = await(std::move(made));
    EXPECT_EQ(keychain->values.value(mnemonicItem(user)), phrase);
    EXPECT_EQ(keychain->values.value(derivedItem(user)), crypto::toBase64(keyOf(phrase)));
}

TEST_F(EncryptionServiceKeychainFailureTest, EncryptionFailsWhenTheNewKeyCannotBeStored)
{
    failWhen(QStringLiteral("write"));
    LogCapture log;
    // A text encrypted with a key that was not stored could not be opened after a restart, so the
    // call fails and returns nothing.
    EXPECT_THROW(await(encryption->encryptString(user, QStringLiteral("secret"))), KeyUnavailableException);
    EXPECT_TRUE(log.contains(QStringLiteral("Encryption error: Exception: Secure storage write failed for ")));
    EXPECT_TRUE(keychain->values.isEmpty());
    healKeychain();
    EXPECT_FALSE(await(encryption->userHasKey(user)));
}

TEST_F(EncryptionServiceKeychainFailureTest, AFailedReplaceNeverPairsAPhraseWithAnotherPhrasesKey)
{
    const QString phraseItem = mnemonicItem(user);
    const QString keyItem = derivedItem(user);
    struct Case {
        const char *name;
        QString operation;
        QString item;
        QString phraseAfter;
    };
    // The expected phrases follow the order of the steps: remove the old key, write the phrase,
    // write the new key. A failure in the first two leaves the old phrase, and one in the last
    // leaves the new phrase without a key.
    const Case cases[] = {
        {"removing the old key fails", QStringLiteral("delete"), keyItem, kPhrase12},
        {"writing the phrase fails", QStringLiteral("write"), phraseItem, kPhrase12},
        {"writing the key fails", QStringLiteral("write"), keyItem, kPhrase24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        encryption = std::make_shared<EncryptionService>(keychain);
        keychain->values = {{phraseItem, kPhrase12}, {keyItem, crypto::toBase64(keyOf(kPhrase12))}};
        // Puts the old key into the cache, so that a stale one would show in the last check of the
        // round.
        ASSERT_EQ(*await(encryption->userKey(user)), keyOf(kPhrase12));

        failWhen(c.operation, c.item);
        EXPECT_THROW(await(encryption->replaceUserKey(user, kPhrase24)), KeyUnavailableException);
        healKeychain();

        EXPECT_EQ(keychain->values.value(phraseItem), c.phraseAfter);
        // The key may be missing, since it can be derived again. If it is there, it must belong to
        // the stored phrase; a mixed pair would look complete while giving the wrong key.
        if (keychain->values.contains(keyItem)) {
            EXPECT_EQ(keychain->values.value(keyItem), crypto::toBase64(keyOf(c.phraseAfter)));
        }
        EXPECT_EQ(*await(encryption->userKey(user)), keyOf(c.phraseAfter));
    }
}

TEST_F(EncryptionServiceKeychainFailureTest, AMalformedDerivedKeyIsRemadeFromThePhraseOrRefused)
{
    // No phrase is there to rebuild the key from. The call is refused and the item kept, where
    // treating the user as one without a key would overwrite it.
    keychain->values.insert(derivedItem(user), QStringLiteral("not a key"));
    EXPECT_THROW(await(encryption->userKey(user)), KeyUnavailableException);
    EXPECT_EQ(keychain->values.value(derivedItem(user)), QStringLiteral("not a key"));
    EXPECT_FALSE(keychain->values.contains(mnemonicItem(user)));

    // With a phrase present the same broken item is repaired: the key is derived again and
    // replaces the unreadable text.
    keychain->values.insert(mnemonicItem(user), kPhrase12);
    EXPECT_EQ(*await(encryption->userKey(user)), keyOf(kPhrase12));
    EXPECT_EQ(keychain->values.value(derivedItem(user)), crypto::toBase64(keyOf(kPhrase12)));
}

TEST_F(EncryptionServiceKeychainFailureTest, DeleteFailureIsReportedAndTheCachesAreDropped)
{
    keychain->values = {{mnemonicItem(user), kPhrase12}, {derivedItem(user), crypto::toBase64(keyOf(kPhrase12))}};
    // Fills the cache with "yes", which the last check would return if a failed deletion left the
    // caches alone.
    ASSERT_TRUE(await(encryption->userHasKey(user)));
    failWhen(QStringLiteral("delete"), derivedItem(user));
    LogCapture log;
    EXPECT_THROW(await(encryption->deleteUserKey(user)), KeyUnavailableException);
    EXPECT_TRUE(log.contains(QStringLiteral("Secure storage delete failed for ") + derivedItem(user)));
    healKeychain();
    // The phrase went, the key stayed: the answers come from the keychain, not a stale cache.
    EXPECT_FALSE(await(encryption->userHasKey(user)));
}

TEST(EncryptionServiceWithoutKeychain, EveryKeyOperationFailsWithoutAKeychainStore)
{
    // Without a store the operations that need a key throw, with the hint about initialisation in
    // the log. decryptString still keeps its habit of returning its input.
    const auto encryption = std::make_shared<EncryptionService>(nullptr);
    const QString user = newUuidV4();
    LogCapture log;
    EXPECT_THROW(await(encryption->userHasKey(user)), KeyUnavailableException);
    EXPECT_THROW(await(encryption->generateUserKey(user)), KeyUnavailableException);
    EXPECT_EQ(await(encryption->decryptString(user, QStringLiteral("x"))), QStringLiteral("x"));
    EXPECT_TRUE(log.contains(QStringLiteral("Secure storage read failed for ") + mnemonicItem(user)
                             + QStringLiteral(": Exception: EncryptionService not initialized. Call "
                                              "EncryptionService.initialize() first.")));
}
