#pragma once

#include <QByteArray>
#include <QString>

namespace zolvi {

// Strict UTF-8: malformed bytes throw FormatException "Invalid UTF-8 byte sequence", as for
// any text file the application reads.
QString decodeUtf8(const QByteArray &bytes);
// The whole file; throws FileSystemException when it cannot be opened or read.
QByteArray readFileBytes(const QString &path);
// readFileBytes() decoded by decodeUtf8().
QString readTextFile(const QString &path);

} // namespace zolvi
