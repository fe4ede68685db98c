/*
 * Reads whole files as bytes or as strictly checked UTF-8 text, throwing instead of returning
 * partial or repaired content.
 */
#include "utils/file_contents.h"

#include "utils/exceptions.h"

#include <QFile>
#include <QStringDecoder>

namespace zolvi {

QString decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the input an error, not a remainder kept
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatException(QStringLiteral("Invalid UTF-8 byte sequence"));
    return text;
}

QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Cannot open file: ") + file.errorString(), path);
    QByteArray bytes = file.readAll();
    // readAll cannot report a failure itself; without this check a broken read would pass for a
    // shorter file.
    if (file.error() != QFileDevice::NoError)
        throw FileSystemException(QStringLiteral("Cannot read file: ") + file.errorString(), path);
    return bytes;
}

QString readTextFile(const QString &path)
{
    return decodeUtf8(readFileBytes(path));
}

} // namespace zolvi
