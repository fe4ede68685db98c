#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace zolvi {

// Replaces the file at `path` with `bytes` so that a crash leaves either the old file or the
// new one, never half of either (the bytes go to a temporary file beside it, which is then
// renamed over the old one). With `permissions`, the new file has exactly those, whatever the
// umask or the replaced file had; without, it keeps the replaced file's or gets the umask's.
// Throws FileSystemException when the file cannot be written.
void writeFileAtomically(const QString &path, const QByteArray &bytes,
                         std::optional<QFileDevice::Permissions> permissions = std::nullopt);

} // namespace zolvi
