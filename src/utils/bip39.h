#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// BIP-39 mnemonics over the English word list. Safe to call from any thread.
namespace zolvi::bip39 {

// The 2048 words, "abandon" first and "zoo" last.
const QStringList &englishWords();
// The word's index in the list, or -1. Exact match: "Abandon" is not a word.
int wordIndex(QStringView word);

// The mnemonic of 16, 20, 24, 28 or 32 bytes of entropy (12 to 24 words, single spaces).
// Throws ArgumentError for any other length.
QString entropyToMnemonic(const QByteArray &entropy);
// A new mnemonic of `entropyBytes` random bytes (32 gives 24 words).
QString generateMnemonic(int entropyBytes = 32);

// The entropy of a mnemonic given exactly as words separated by single spaces, when it is valid:
// 12, 15, 18, 21 or 24 words, each in the list as written, and matching checksum bits.
std::optional<QByteArray> mnemonicToEntropy(const QString &mnemonic);
bool isValidMnemonic(const QString &mnemonic);

// The 64-byte seed: PBKDF2-HMAC-SHA512 over the NFKD form of the mnemonic, salt "mnemonic" + the
// NFKD form of the passphrase, 2048 iterations. Does not check the mnemonic.
QByteArray mnemonicToSeed(const QString &mnemonic, const QString &passphrase = {});

} // namespace zolvi::bip39
