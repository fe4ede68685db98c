#pragma once

#include "utils/exceptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Cryptographic primitives over OpenSSL 3 (EVP interfaces). Every function is safe to call from
// any thread. Failures throw CryptoException; none leaves an OpenSSL error queued behind it.
namespace zolvi::crypto {

// "Exception: <message>". The message names the operation and OpenSSL's reason, never data.
class CryptoException : public Error {
public:
    explicit CryptoException(QString message)
        : Error(QStringLiteral("Exception: "), std::move(message))
    {
    }
};

// `count` bytes from OpenSSL's CSPRNG.
QByteArray randomBytes(qsizetype count);

QByteArray sha256(QByteArrayView data);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);
QByteArray pbkdf2HmacSha512(QByteArrayView password, QByteArrayView salt, int iterations, qsizetype length);
QByteArray pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int iterations, qsizetype length);

enum class CbcPadding {
    Pkcs7,
    None, // the input must be whole 16-byte blocks
};

// AES-256-CBC with a 32-byte key and a 16-byte IV. Decryption fails (CryptoException) on a bad
// PKCS7 padding, as it does when the key is wrong in all but about one case of 256.
QByteArray aes256CbcEncrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView plain,
                            CbcPadding padding = CbcPadding::Pkcs7);
QByteArray aes256CbcDecrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView cipher,
                            CbcPadding padding = CbcPadding::Pkcs7);

// Ed25519 (RFC 8032) from a 32-byte private seed: the 32-byte public key, a 64-byte signature.
QByteArray ed25519PublicKeyFromSeed(QByteArrayView seed);
QByteArray ed25519Sign(QByteArrayView seed, QByteArrayView message);
// False for a wrong signature and for a malformed key or signature.
bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

// Standard Base64 (RFC 4648 section 4) with padding.
QString toBase64(QByteArrayView bytes);
// Strict standard Base64: the length is a multiple of 4 and every character is of the standard
// alphabet, with at most two '=' at the very end. No white space, no URL-safe characters. None
// for anything else.
std::optional<QByteArray> fromBase64(QStringView text);

} // namespace zolvi::crypto
