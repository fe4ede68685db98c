/*
 * Converts between entropy and mnemonic words, and derives a seed from a mnemonic. Both directions
 * treat the data as one bit string, most significant bit first, cut into 11-bit word indexes, with
 * a few SHA-256 bits at the end as checksum. mnemonicToEntropy undoes entropyToMnemonic and
 * recomputes that checksum, while mnemonicToSeed works on the text alone. The word table and its
 * reverse index are built once, on first use.
 */
#include "utils/bip39.h"

#include "utils/crypto.h"
#include "utils/exceptions.h"

#include <QHash>

namespace zolvi::bip39 {

namespace detail {
// Compiled from assets/bip39/english.txt at configure time (see src/CMakeLists.txt).
extern const char *const kEnglishWords[2048];
} // namespace detail

namespace {

constexpr int kWordCount = 2048;
constexpr int kBitsPerWord = 11;
constexpr int kSeedIterations = 2048;
constexpr int kSeedLength = 64;

struct WordList {
    QStringList words;
    QHash<QString, int> index;

    WordList()
    {
        words.reserve(kWordCount);
        index.reserve(kWordCount);
        for (int i = 0; i < kWordCount; ++i) {
            words.append(QString::fromLatin1(detail::kEnglishWords[i]));
            index.insert(words.last(), i);
        }
    }
};

const WordList &wordList()
{
    // Initialisation of a function-local static is thread-safe, and the list is const afterwards,
    // so concurrent callers need no lock.
    static const WordList list;
    return list;
}

bool bit(const QByteArray &bytes, int position)
{
    // Position 0 is the top bit of byte 0. Position 10 is in byte 1, shifted right by 7 - 2 = 5.
    return (quint8(bytes[position / 8]) >> (7 - position % 8)) & 1;
}

} // namespace

const QStringList &englishWords()
{
    return wordList().words;
}

int wordIndex(QStringView word)
{
    return wordList().index.value(word.toString(), -1);
}

QString entropyToMnemonic(const QByteArray &entropy)
{
    const qsizetype size = entropy.size();
    if (size < 16 || size > 32 || size % 4 != 0)
        throw ArgumentError(QStringLiteral("Entropy must be 16 to 32 bytes in steps of 4, not %1").arg(size));
    // The checksum is the first size/4 bits of the digest: appending its first byte is enough.
    const QByteArray bits = entropy + crypto::sha256(entropy).left(1);
    // 16 bytes give 128 + 4 = 132 bits, or 12 words; 32 bytes give 256 + 8 = 264 bits, or 24
    // words. The division is exact for every accepted size.
    const int wordTotal = int(size * 8 + size / 4) / kBitsPerWord;
    const QStringList &words = englishWords();
    QStringList out;
    out.reserve(wordTotal);
    for (int w = 0; w < wordTotal; ++w) {
        int index = 0;
        for (int b = 0; b < kBitsPerWord; ++b)
            index = (index << 1) | int(bit(bits, w * kBitsPerWord + b));
        out.append(words[index]);
    }
    return out.join(QLatin1Char(' '));
}

// The length check is left to entropyToMnemonic, so an unsupported count throws ArgumentError
// after the bytes are drawn; a negative one already fails in randomBytes.
QString generateMnemonic(int entropyBytes)
{
    return entropyToMnemonic(crypto::randomBytes(entropyBytes));
}

std::optional<QByteArray> mnemonicToEntropy(const QString &mnemonic)
{
    // Doubled, leading or trailing spaces produce empty parts, which are counted as words and then
    // fail the lookup.
    const QStringList words = mnemonic.split(QLatin1Char(' '));
    const qsizetype wordTotal = words.size();
    if (wordTotal < 12 || wordTotal > 24 || wordTotal % 3 != 0)
        return std::nullopt;
    const int totalBits = int(wordTotal) * kBitsPerWord;
    // One checksum bit goes with 32 entropy bits, hence 33. For 12 words, 132 / 33 = 4 checksum
    // bits and 128 entropy bits; for 24 words, 8 and 256.
    const int checksumBits = totalBits / 33;
    const int entropyBits = totalBits - checksumBits;

    // Entropy bits followed by the checksum bits, packed into bytes.
    QByteArray packed((totalBits + 7) / 8, '\0');
    int position = 0;
    for (const QString &word : words) {
        const int index = wordIndex(word);
        if (index < 0)
            return std::nullopt;
        // position runs on across words, so an index may straddle bytes: the second word starts at
        // bit 11, which is mask 0x80 >> 3 = 0x10 in byte 1.
        for (int b = kBitsPerWord - 1; b >= 0; --b, ++position) {
            if ((index >> b) & 1)
                packed[position / 8] = char(quint8(packed[position / 8]) | (0x80 >> (position % 8)));
        }
    }
    const QByteArray entropy = packed.left(entropyBits / 8);
    const QByteArray digest = crypto::sha256(entropy);
    for (int b = 0; b < checksumBits; ++b) {
        if (bit(packed, entropyBits + b) != bit(digest, b))
            return std::nullopt;
    }
    return entropy;
}

bool isValidMnemonic(const QString &mnemonic)
{
    return mnemonicToEntropy(mnemonic).has_value();
}

QByteArray mnemonicToSeed(const QString &mnemonic, const QString &passphrase)
{
    const QByteArray password = mnemonic.normalized(QString::NormalizationForm_KD).toUtf8();
    const QByteArray salt =
        QByteArrayLiteral("mnemonic") + passphrase.normalized(QString::NormalizationForm_KD).toUtf8();
    return crypto::pbkdf2HmacSha512(password, salt, kSeedIterations, kSeedLength);
}

} // namespace zolvi::bip39
