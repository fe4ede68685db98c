#pragma once

#include <QByteArray>
#include <QString>

namespace zolvi {

// Replaces the file at `path` with `bytes` so that a crash leaves either the old file or the
// new one, never half of either (the bytes go to a temporary file beside it, which is then
// renamed over the old one). Throws FileSystemException when the file cannot be written.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace zolvi
