// Cryptographic primitives and BIP-39 against published known-answer vectors (tests/utils/vectors).

#include "support/qt_printers.h"

#include "utils/bip39.h"
#include "utils/crypto.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"

#include <QFile>

#include <gtest/gtest.h>

#include <openssl/err.h>

using namespace zolvi;
using namespace zolvi::crypto;

namespace {

// Checks hashing, encryption, signing, random bytes, Base64 and BIP-39 against fixed answers, many
// of them read from JSON vector files. The helpers turn a vector's hex and text fields into Qt
// types, and results go back to hex so that a failed comparison prints readable digits. Refusals
// are tested beside the right answers: exceptions for wrong sizes, false for a bad signature, an
// empty optional for malformed Base64. The AES and Ed25519 tests also check that OpenSSL's
// per-thread error queue stays empty, because a leftover entry could be taken for the failure of a
// later call.
OrderedJson loadVectors(const char *name)
{
    // The source directory is compiled in, so the vectors are found whatever the working directory
    // of the test run.
    QFile file(QStringLiteral(ZOLVI_SOURCE_DIR "/tests/utils/vectors/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        // Records the failure without leaving the function; an ASSERT macro would expand to a bare
        // return, which does not compile in a function that returns a value.
        ADD_FAILURE() << "cannot open " << file.fileName().toStdString();
        return OrderedJson::object();
    }
    return OrderedJson::parse(file.readAll().toStdString());
}

// QByteArray::fromHex skips characters that are not hex digits, so a typing error in a vector
// yields other bytes instead of an error. A field that is not a JSON string throws from get.
QByteArray hex(const OrderedJson &value)
{
    return QByteArray::fromHex(QByteArray::fromStdString(value.get<std::string>()));
}

QString text(const OrderedJson &value)
{
    return QString::fromStdString(value.get<std::string>());
}

QByteArray toHex(const QByteArray &bytes)
{
    return bytes.toHex();
}

} // namespace

// --- Hashes and MACs

TEST(CryptoHash, Sha256OfKnownInputs)
{
    struct Case {
        QByteArray input;
        QByteArray digestHex;
    };
    // The third message has 56 bytes. With the 0x80 marker and the 8-byte length it needs 65, one
    // more than a 64-byte block, so it makes the hash pad into a second block.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(toHex(sha256(c.input)), c.digestHex) << c.input.toStdString();
}

TEST(CryptoHash, HmacSha256MatchesRfc4231)
{
    const OrderedJson vectors = loadVectors("rfc4231-hmac-sha256.json");
    // Pinning the count makes an emptied or shortened vector file fail here instead of passing
    // because the loop ran too few times.
    ASSERT_EQ(vectors["cases"].size(), 7u);
    for (const auto &c : vectors["cases"]) {
        const QByteArray expected = hex(c["hmac_sha256_hex"]);
        QByteArray tag = hmacSha256(hex(c["key_hex"]), hex(c["data_hex"]));
        ASSERT_EQ(tag.size(), 32);
        // Some vectors publish only the leading bytes of the tag. A value of 16, for example,
        // keeps the first 16 of the 32 bytes, so the full size has to be checked before this step.
        if (c.contains("truncated_to_bytes"))
            tag.truncate(c["truncated_to_bytes"].get<int>());
        EXPECT_EQ(toHex(tag), toHex(expected)) << "test case " << c["test_case"];
    }
}

TEST(CryptoHash, HmacSha256WithAnEmptyKeyAndMessage)
{
    // Published value of HMAC-SHA256("", ""); an empty key must not be mistaken for "no key".
    EXPECT_EQ(toHex(hmacSha256({}, {})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(CryptoHash, Pbkdf2HmacSha512MatchesAPublishedValue)
{
    // PBKDF2-HMAC-SHA512("password", "salt", 1 and 2 rounds, 64 bytes), widely published.
    EXPECT_EQ(toHex(pbkdf2HmacSha512("password", "salt", 1, 64)),
              "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
              "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce");
    // One round is just the first HMAC output, so only a second round shows that each further
    // output is computed from the previous one and XORed into the result. 64 bytes is exactly one
    // SHA-512 output block.
    EXPECT_EQ(toHex(pbkdf2HmacSha512("password", "salt", 2, 64)),
              "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
              "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e");
    // Zero rounds would derive nothing from the password, so the function has to refuse the count.
    EXPECT_THROW(pbkdf2HmacSha512("password", "salt", 0, 64), CryptoException);
}

// --- AES-256-CBC

class CryptoAesCbc : public ::testing::Test {
protected:
    // Runs before each AES test, on a fresh fixture object, so a test may change these members
    // freely. The plaintext is stored block by block and joined here, four blocks of 16 bytes
    // making 64, while the ciphertext is stored whole. A failed ASSERT in SetUp makes the
    // framework skip the test body.
    void SetUp() override
    {
        const OrderedJson vectors = loadVectors("nist-sp800-38a-cbc-aes256-encrypt.json");
        key = hex(vectors["key_hex"]);
        iv = hex(vectors["iv_hex"]);
        for (const auto &block : vectors["blocks"])
            plain += hex(block["plaintext_hex"]);
        cipher = hex(vectors["ciphertext_hex"]);
        ASSERT_EQ(plain.size(), 64);
        ASSERT_EQ(cipher.size(), 64);
    }

    QByteArray key;
    QByteArray iv;
    QByteArray plain;
    QByteArray cipher;
};

TEST_F(CryptoAesCbc, RawBlocksMatchNistSp800_38a)
{
    // Without padding the output is as long as the input, so it can be compared with the published
    // blocks directly.
    EXPECT_EQ(toHex(aes256CbcEncrypt(key, iv, plain, CbcPadding::None)), toHex(cipher));
    EXPECT_EQ(toHex(aes256CbcDecrypt(key, iv, cipher, CbcPadding::None)), toHex(plain));
}

TEST_F(CryptoAesCbc, Pkcs7AddsAWholePaddingBlockToWholeBlocks)
{
    // Leaving out the last argument selects PKCS#7. The input already fills its blocks, yet
    // padding must still be added so that decryption can tell it from data: 64 + 16 = 80 bytes.
    const QByteArray padded = aes256CbcEncrypt(key, iv, plain);
    ASSERT_EQ(padded.size(), 80);
    // In CBC a block depends only on itself and the blocks before it, so the extra block at the
    // end leaves the first 64 bytes unchanged.
    EXPECT_EQ(toHex(padded.first(64)), toHex(cipher));
    // The last block is sixteen 0x10 bytes chained to the NIST ciphertext.
    EXPECT_EQ(toHex(aes256CbcDecrypt(key, iv, padded, CbcPadding::None).sliced(64)), QByteArray(16, 0x10).toHex());
    EXPECT_EQ(aes256CbcDecrypt(key, iv, padded), plain);
}

TEST_F(CryptoAesCbc, Pkcs7RoundTripsEveryLengthAroundABlock)
{
    // The range covers empty input and the lengths just below, at and just above one and two
    // blocks.
    for (int n = 0; n <= 33; ++n) {
        const QByteArray input(n, char('a' + n % 26));
        const QByteArray encrypted = aes256CbcEncrypt(key, iv, input);
        // Integer division rounds down, and one block is added for padding: 15 bytes give 16, 16
        // give 32 and 33 give 48.
        EXPECT_EQ(encrypted.size(), 16 * (n / 16 + 1)) << n;
        EXPECT_EQ(aes256CbcDecrypt(key, iv, encrypted), input) << n;
    }
}

TEST_F(CryptoAesCbc, FailuresThrowAndLeaveNoOpenSslErrorBehind)
{
    // The text is exactly 16 bytes, so the ciphertext is 32 bytes and its second block holds
    // nothing but padding. Index 32 - 17 = 15 is the last byte of the first block.
    QByteArray badPadding = aes256CbcEncrypt(key, iv, "sixteen bytes!!!");
    // Flipping a bit of the next-to-last block flips the same bit of the last plaintext block,
    // here its final (padding) byte: 0x10 becomes 0x11, which no padding can be.
    badPadding[badPadding.size() - 17] = char(badPadding[badPadding.size() - 17] ^ 0x01);

    struct Case {
        const char *name;
        std::function<void()> call;
    };
    // OpenSSL takes the key and IV as bare pointers without lengths, so their sizes must be
    // checked before the call; 16 bytes would even be a proper key for AES-128. The 20-byte
    // ciphertext is one block and a quarter.
    const Case cases[] = {
        {"bad padding", [&] { aes256CbcDecrypt(key, iv, badPadding); }},
        {"partial block", [&] { aes256CbcDecrypt(key, iv, cipher.first(20)); }},
        {"unpadded input that is not whole blocks", [&] { aes256CbcEncrypt(key, iv, "abc", CbcPadding::None); }},
        {"short key", [&] { aes256CbcEncrypt(key.first(16), iv, plain); }},
        {"short IV", [&] { aes256CbcDecrypt(key, iv.first(8), cipher); }},
    };
    for (const Case &c : cases) {
        EXPECT_THROW(c.call(), CryptoException) << c.name;
        // ERR_peek_error reads the oldest entry without removing it, so an error left by one case
        // also shows up in the cases after it.
        EXPECT_EQ(ERR_peek_error(), 0ul) << c.name;
    }
}

// --- Ed25519

TEST(CryptoEd25519, KeysAndSignaturesMatchRfc8032)
{
    const OrderedJson vectors = loadVectors("rfc8032-ed25519.json");
    ASSERT_EQ(vectors["tests"].size(), 3u);
    for (const auto &t : vectors["tests"]) {
        const QByteArray seed = hex(t["secret_key_hex"]);
        const QByteArray publicKey = hex(t["public_key_hex"]);
        const QByteArray message = hex(t["message_hex"]);
        const QByteArray signature = hex(t["signature_hex"]);
        SCOPED_TRACE("TEST " + std::to_string(t["test"].get<int>()));

        EXPECT_EQ(toHex(ed25519PublicKeyFromSeed(seed)), toHex(publicKey));
        // Ed25519 signatures are deterministic: the same seed and message give the same bytes,
        // which is why a signature can be compared with a published one.
        EXPECT_EQ(toHex(ed25519Sign(seed, message)), toHex(signature));
        EXPECT_TRUE(ed25519Verify(publicKey, message, signature));

        // A changed signature, a changed message, and a signature or key one byte too short must
        // each return false and not throw. The flipped bit lies in the first half of the
        // signature, the encoded point R.
        QByteArray forged = signature;
        forged[0] = char(forged[0] ^ 0x01);
        EXPECT_FALSE(ed25519Verify(publicKey, message, forged));
        EXPECT_FALSE(ed25519Verify(publicKey, message + "x", signature));
        EXPECT_FALSE(ed25519Verify(publicKey, message, signature.first(63)));
        EXPECT_FALSE(ed25519Verify(publicKey.first(31), message, signature));
        EXPECT_EQ(ERR_peek_error(), 0ul);
    }
}

// Unlike verification, which answers false to a wrong size, signing and key derivation have no
// result to give and throw. The sizes are one below and one above the required 32 bytes.
TEST(CryptoEd25519, ASeedOfTheWrongSizeThrows)
{
    EXPECT_THROW(ed25519Sign(QByteArray(31, 'a'), "m"), CryptoException);
    EXPECT_THROW(ed25519PublicKeyFromSeed(QByteArray(33, 'a')), CryptoException);
}

// --- Random bytes and Base64

TEST(CryptoRandom, GivesTheRequestedNumberOfFreshBytes)
{
    // Zero is a valid request with an empty result; only a negative count is an error.
    EXPECT_EQ(randomBytes(0).size(), 0);
    const QByteArray a = randomBytes(32);
    ASSERT_EQ(a.size(), 32);
    // Two independent draws of 32 bytes match with a chance of 1 in 2^256, so equality means the
    // output is repeating.
    EXPECT_NE(a, randomBytes(32));
    EXPECT_THROW(randomBytes(-1), CryptoException);
}

TEST(CryptoBase64, EncodesWithPaddingAndRoundTripsEveryByte)
{
    EXPECT_EQ(toBase64(""), QString());
    EXPECT_EQ(toBase64("A"), QStringLiteral("QQ=="));
    EXPECT_EQ(toBase64("AB"), QStringLiteral("QUI="));
    // The bytes fb ff split into the 6-bit groups 62, 63 and 60, written as "+", "/" and "8", so
    // this covers both characters that the URL-safe alphabet replaces.
    EXPECT_EQ(toBase64(QByteArray::fromHex("fbff")), QStringLiteral("+/8="));
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    // 256 is 85 groups of three and one byte more, so the round trip also passes through "=="
    // padding.
    EXPECT_EQ(fromBase64(toBase64(all)), all);
}

TEST(CryptoBase64, StrictDecoding)
{
    struct Case {
        QString input;
        std::optional<QByteArray> expected;
    };
    // An empty string is valid and decodes to empty bytes, which differs from nullopt, the answer
    // to malformed text. Several bad inputs have four characters, such as "QU=D" and the one with
    // an accented letter, so checking the length alone would let them through.
    const Case cases[] = {
        {QString(), QByteArray()},
        {QStringLiteral("QQ=="), QByteArray("A")},
        {QStringLiteral("QUI="), QByteArray("AB")},
        {QStringLiteral("QUJD"), QByteArray("ABC")},
        {QStringLiteral("+/8="), QByteArray::fromHex("fbff")},
        {QStringLiteral("QQ"), std::nullopt},      // padding left off
        {QStringLiteral("QQ="), std::nullopt},     // length not a multiple of 4
        {QStringLiteral("Q==="), std::nullopt},    // three padding characters
        {QStringLiteral("QQ==QUJD"), std::nullopt}, // padding inside
        {QStringLiteral("QU=D"), std::nullopt},
        {QStringLiteral("QU JD"), std::nullopt},
        {QStringLiteral("QUJD\n"), std::nullopt},
        {QStringLiteral("-_8="), std::nullopt},    // URL-safe alphabet
        {QStringLiteral("QUJ\u00e9"), std::nullopt},
        {QStringLiteral("hello world"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fromBase64(c.input), c.expected) << c.input.toStdString();
}

// --- BIP-39

TEST(Bip39, WordListIsTheStandardEnglishList)
{
    const QStringList &words = bip39::englishWords();
    ASSERT_EQ(words.size(), 2048);
    EXPECT_EQ(words.first(), QStringLiteral("abandon"));
    EXPECT_EQ(words.last(), QStringLiteral("zoo"));
    // Part of the standard list's digest: any changed, missing or reordered word shows here.
    EXPECT_EQ(toHex(sha256(words.join(QLatin1Char('\n')).toLatin1() + '\n')),
              "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    // Lookup gives the zero-based position, which is the 11-bit value a word stands for, hence
    // 2047 as the highest. It is case-sensitive, matches whole words only and answers -1 for
    // anything else.
    EXPECT_EQ(bip39::wordIndex(u"abandon"), 0);
    EXPECT_EQ(bip39::wordIndex(u"zoo"), 2047);
    EXPECT_EQ(bip39::wordIndex(u"Abandon"), -1);
    EXPECT_EQ(bip39::wordIndex(u"abando"), -1);
}

TEST(Bip39, ReferenceVectors)
{
    const OrderedJson vectors = loadVectors("bip39-english.json");
    const QString passphrase = text(vectors["passphrase"]);
    // The salt further down is written out with this passphrase in it, so another passphrase in
    // the vector file has to stop the test here.
    ASSERT_EQ(passphrase, QStringLiteral("TREZOR"));
    ASSERT_EQ(vectors["english"].size(), 24u);
    for (const auto &row : vectors["english"]) {
        const QByteArray entropy = hex(row[0]);
        const QString mnemonic = text(row[1]);
        const QByteArray seed = hex(row[2]);
        SCOPED_TRACE(mnemonic.toStdString());

        EXPECT_EQ(bip39::entropyToMnemonic(entropy), mnemonic);
        EXPECT_EQ(bip39::mnemonicToEntropy(mnemonic), entropy);
        EXPECT_TRUE(bip39::isValidMnemonic(mnemonic));
        EXPECT_EQ(toHex(bip39::mnemonicToSeed(mnemonic, passphrase)), toHex(seed));
        // The same seed straight from the primitive, as the key derivation computes it.
        EXPECT_EQ(toHex(pbkdf2HmacSha512(mnemonic.toUtf8(), "mnemonicTREZOR", 2048, 64)), toHex(seed));
    }
}

TEST(Bip39, Validity)
{
    const QString valid24 = QStringLiteral(
        "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
        "maple dilemma loan word shrug inflict delay length");
    const QString valid12 =
        QStringLiteral("legal winner thank year wave sausage worth useful legal winner thank yellow");
    auto words = [](const QString &s) { return s.split(QLatin1Char(' ')); };
    // Swaps one word by zero-based index and keeps the word count, so a refusal comes from the
    // word or the checksum and not from the length.
    auto replaced = [&](const QString &s, int index, const QString &word) {
        QStringList w = words(s);
        w[index] = word;
        return w.join(QLatin1Char(' '));
    };

    struct Case {
        const char *name;
        QString mnemonic;
        bool valid;
    };
    // 12 words carry 132 bits, 128 of entropy and 4 of checksum; 24 words carry 256 and 8. A
    // random change in a 12-word phrase still passes about once in 16 times, so replacement words
    // must be picked to fail. In the case with two spaces, index 5 is the space after "legal".
    const Case cases[] = {
        {"24 words", valid24, true},
        {"12 words", valid12, true},
        {"last word changed (checksum)", replaced(valid24, 23, QStringLiteral("abandon")), false},
        {"first word changed (checksum)", replaced(valid12, 0, QStringLiteral("abandon")), false},
        {"one word in upper case", replaced(valid24, 3, QStringLiteral("Dutch")), false},
        {"a word not in the list", replaced(valid12, 5, QStringLiteral("sausages")), false},
        {"23 words", words(valid24).mid(0, 23).join(QLatin1Char(' ')), false},
        {"11 words", words(valid12).mid(0, 11).join(QLatin1Char(' ')), false},
        {"9 words", QStringLiteral("abandon abandon abandon abandon abandon abandon abandon abandon abandon"), false},
        {"27 words", valid24 + QStringLiteral(" abandon abandon abandon"), false},
        {"two spaces between words", QString(valid12).replace(5, 1, QStringLiteral("  ")), false},
        {"trailing space", valid12 + QLatin1Char(' '), false},
        {"empty", QString(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bip39::isValidMnemonic(c.mnemonic), c.valid) << c.name;
}

TEST(Bip39, EntropyOfAnUnsupportedLengthIsRefused)
{
    // 12 and 36 bytes are multiples of four but would give 9 and 27 words, outside the range of 12
    // to 24; 15 and 17 lie on either side of the smallest accepted size, 16.
    for (int size : {0, 12, 15, 17, 36})
        EXPECT_THROW(bip39::entropyToMnemonic(QByteArray(size, 'x')), ArgumentError) << size;
}

TEST(Bip39, GeneratedMnemonicsAreValid24WordPhrases)
{
    const QString a = bip39::generateMnemonic();
    EXPECT_EQ(a.split(QLatin1Char(' ')).size(), 24);
    EXPECT_TRUE(bip39::isValidMnemonic(a));
    EXPECT_NE(a, bip39::generateMnemonic());
    // The argument counts bytes of entropy, not words: 16 bytes are 128 bits, and with 4 checksum
    // bits they fill 12 words of 11 bits.
    EXPECT_EQ(bip39::generateMnemonic(16).split(QLatin1Char(' ')).size(), 12);
}
