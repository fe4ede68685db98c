/*
 * Wraps OpenSSL's random, digest, MAC, key derivation, AES-CBC and Ed25519 calls as functions that
 * take byte views and return new arrays, and adds strict Base64 conversion. Sizes are checked
 * before they are narrowed to the int lengths OpenSSL takes, and OpenSSL objects are held in
 * unique_ptr types so that an exception still frees them. Failed calls go through failure, which
 * turns the thread's error queue into a CryptoException. ed25519Verify and fromBase64 instead
 * report unacceptable input through their return value.
 */
#include "utils/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace zolvi::crypto {

namespace {

constexpr qsizetype kAesKeySize = 32;
constexpr qsizetype kAesBlockSize = 16;
constexpr qsizetype kEd25519KeySize = 32;
constexpr qsizetype kEd25519SignatureSize = 64;

// Deleter types rather than function pointers keep the smart pointers below the size of a raw
// pointer. unique_ptr does not call them for null, so a failed allocation needs no special case.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// OpenSSL wants a valid pointer even for zero bytes in some places; an empty view may hold none.
const unsigned char *bytesOf(QByteArrayView view)
{
    static const unsigned char none = 0;
    return view.isEmpty() ? &none : reinterpret_cast<const unsigned char *>(view.data());
}

// The non-const data() detaches the array if it is shared, so OpenSSL writes into storage that
// belongs to this array alone. The pointer is good only until the array is resized.
unsigned char *bytesOf(QByteArray &bytes)
{
    return reinterpret_cast<unsigned char *>(bytes.data());
}

// Builds the exception for a failed OpenSSL call and empties the thread's error queue, so that
// a later, unrelated call does not report this failure as its own.
CryptoException failure(const char *operation)
{
    QString message = QString::fromLatin1(operation) + QStringLiteral(" failed");
    // Peeking reads the most recent error without removing it; the whole queue is emptied below,
    // after the text has been copied into the message.
    if (const unsigned long code = ERR_peek_last_error()) {
        if (const char *reason = ERR_reason_error_string(code))
            message += QStringLiteral(": ") + QString::fromLatin1(reason);
    }
    ERR_clear_error();
    return CryptoException(message);
}

void requireSize(QByteArrayView bytes, qsizetype size, const char *what)
{
    if (bytes.size() != size)
        throw CryptoException(QStringLiteral("%1 must be %2 bytes, not %3")
                                  .arg(QLatin1String(what))
                                  .arg(size)
                                  .arg(bytes.size()));
}

int intLength(QByteArrayView bytes, const char *operation)
{
    // Leaves room for the padding block the cipher may add.
    if (bytes.size() > INT_MAX - 2 * kAesBlockSize)
        throw CryptoException(QString::fromLatin1(operation) + QStringLiteral(" failed: input too large"));
    return int(bytes.size());
}

// Encryption and decryption share this path, and the flag picks the direction. With Pkcs7,
// encryption always adds 1 to 16 bytes, so 16 bytes of input become 32. Without padding, the input
// must be a multiple of 16 bytes, or the final call fails and this throws.
QByteArray aes256Cbc(bool encrypt, QByteArrayView key, QByteArrayView iv, QByteArrayView input,
                     CbcPadding padding)
{
    const char *operation = encrypt ? "AES-256-CBC encryption" : "AES-256-CBC decryption";
    requireSize(key, kAesKeySize, "AES-256 key");
    requireSize(iv, kAesBlockSize, "AES-CBC IV");
    const int inputLength = intLength(input, operation);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx
        || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, bytesOf(key), bytesOf(iv), encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), padding == CbcPadding::Pkcs7 ? 1 : 0) != 1)
        throw failure(operation);

    // One extra block covers the most the cipher can add: 20 bytes of plain text with padding come
    // out as 32, within the 36 reserved.
    QByteArray out(input.size() + kAesBlockSize, Qt::Uninitialized);
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), bytesOf(out), &written, bytesOf(input), inputLength) != 1)
        throw failure(operation);
    int last = 0;
    // The final call writes behind what the update produced. When encrypting with padding it emits
    // the last block; when decrypting it checks and strips the padding, so a wrong key or damaged
    // data usually shows up here as an exception.
    if (EVP_CipherFinal_ex(ctx.get(), bytesOf(out) + written, &last) != 1)
        throw failure(operation);
    // Drops the unused tail, which was never initialised.
    out.truncate(written + last);
    return out;
}

// The 32-byte seed is the raw private key in OpenSSL's terms. The caller owns the returned key
// through the smart pointer.
Pkey ed25519PrivateKey(QByteArrayView seed)
{
    requireSize(seed, kEd25519KeySize, "Ed25519 seed");
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed), size_t(seed.size())));
    if (!key)
        throw failure("Ed25519 key set-up");
    return key;
}

} // namespace

QByteArray randomBytes(qsizetype count)
{
    if (count < 0 || count > INT_MAX)
        throw CryptoException(QStringLiteral("Random bytes: invalid count %1").arg(count));
    QByteArray out(count, Qt::Uninitialized);
    // A count of zero skips the generator and returns an empty array. A failure throws, so
    // uninitialised bytes are never handed out as random ones.
    if (count > 0 && RAND_bytes(bytesOf(out), int(count)) != 1)
        throw failure("Random generation");
    return out;
}

QByteArray sha256(QByteArrayView data)
{
    // Sized for the largest digest OpenSSL supports, then cut to the length it reports, 32 bytes
    // for SHA-256.
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(bytesOf(data), size_t(data.size()), bytesOf(out), &length, EVP_sha256(), nullptr) != 1)
        throw failure("SHA-256");
    out.truncate(qsizetype(length));
    return out;
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    size_t length = 0;
    // EVP_Q_mac returns a pointer to the output, or null on failure, so the test differs from the
    // comparisons with 1 elsewhere.
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, bytesOf(key), size_t(key.size()), bytesOf(data),
                   size_t(data.size()), bytesOf(out), size_t(out.size()), &length))
        throw failure("HMAC-SHA256");
    out.truncate(qsizetype(length));
    return out;
}

namespace {

QByteArray pbkdf2(const char *name, const EVP_MD *digest, QByteArrayView password, QByteArrayView salt, int iterations,
                  qsizetype length)
{
    // An empty password or salt is allowed, and bytesOf supplies a valid pointer for it. The upper
    // limits protect the casts to int below.
    if (iterations < 1 || length < 1 || length > INT_MAX || password.size() > INT_MAX || salt.size() > INT_MAX)
        throw CryptoException(QStringLiteral("%1 failed: invalid parameters").arg(QLatin1String(name)));
    QByteArray out(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(bytesOf(password)), int(password.size()), bytesOf(salt),
                          int(salt.size()), iterations, digest, int(length), bytesOf(out))
        != 1)
        throw failure(name);
    return out;
}

} // namespace

QByteArray pbkdf2HmacSha512(QByteArrayView password, QByteArrayView salt, int iterations, qsizetype length)
{
    return pbkdf2("PBKDF2-HMAC-SHA512", EVP_sha512(), password, salt, iterations, length);
}

QByteArray pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int iterations, qsizetype length)
{
    return pbkdf2("PBKDF2-HMAC-SHA256", EVP_sha256(), password, salt, iterations, length);
}

QByteArray aes256CbcEncrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView plain, CbcPadding padding)
{
    return aes256Cbc(true, key, iv, plain, padding);
}

QByteArray aes256CbcDecrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView cipher, CbcPadding padding)
{
    return aes256Cbc(false, key, iv, cipher, padding);
}

QByteArray ed25519PublicKeyFromSeed(QByteArrayView seed)
{
    const Pkey key = ed25519PrivateKey(seed);
    QByteArray out(kEd25519KeySize, Qt::Uninitialized);
    size_t length = size_t(out.size());
    // length goes in as the buffer's capacity and comes back as the number of bytes written, so a
    // short key is refused as well.
    if (EVP_PKEY_get_raw_public_key(key.get(), bytesOf(out), &length) != 1 || length != size_t(kEd25519KeySize))
        throw failure("Ed25519 public key");
    return out;
}

QByteArray ed25519Sign(QByteArrayView seed, QByteArrayView message)
{
    const Pkey key = ed25519PrivateKey(seed);
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 hashes internally and only signs in one shot: no digest, no update calls.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw failure("Ed25519 signing");
    QByteArray out(kEd25519SignatureSize, Qt::Uninitialized);
    size_t length = size_t(out.size());
    if (EVP_DigestSign(ctx.get(), bytesOf(out), &length, bytesOf(message), size_t(message.size())) != 1
        || length != size_t(kEd25519SignatureSize))
        throw failure("Ed25519 signing");
    return out;
}

bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature)
{
    // Wrong sizes count as a failed verification and not as an error, unlike the seed check on the
    // signing side, which throws.
    if (publicKey.size() != kEd25519KeySize || signature.size() != kEd25519SignatureSize)
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), size_t(publicKey.size())));
    MdCtx ctx(EVP_MD_CTX_new());
    // The && chain stops at the first failure, so a null key or context never reaches the calls
    // that use it. Only a result of exactly 1 is a match; 0 and negative results both give false.
    const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(ctx.get(), bytesOf(signature), size_t(signature.size()), bytesOf(message),
                            size_t(message.size()))
            == 1;
    // A rejected signature (or a public key that is no curve point) queues errors.
    ERR_clear_error();
    return ok;
}

QString toBase64(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toBase64());
}

// Accepts only the standard alphabet with full padding: no whitespace, no URL-safe characters and
// no missing '='. Empty text is valid and gives an empty array, not nullopt.
std::optional<QByteArray> fromBase64(QStringView text)
{
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    // At most two '=' are taken as padding. In "QQ==" both are, leaving two characters to check;
    // in "Q===" the third one stays in the data and fails the alphabet test.
    while (padding < 2 && padding < size && text[size - 1 - padding] == u'=')
        ++padding;
    QByteArray latin1;
    latin1.reserve(size);
    for (qsizetype i = 0; i < size - padding; ++i) {
        // Tested as a full UTF-16 unit before narrowing to char, so a character outside Latin-1
        // cannot be cut down to a valid letter.
        const char16_t c = text[i].unicode();
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/';
        if (!inAlphabet)
            return std::nullopt;
        latin1.append(char(c));
    }
    latin1.append(padding, '=');
    auto decoded = QByteArray::fromBase64Encoding(latin1, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

} // namespace zolvi::crypto
