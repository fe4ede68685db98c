#include "utils/atomic_file.h"

#include "utils/exceptions.h"

#include <QSaveFile>

namespace zolvi {

void writeFileAtomically(const QString &path, const QByteArray &bytes, std::optional<QFileDevice::Permissions> permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemException(QStringLiteral("Cannot open file: ") + file.errorString(), path);
    // Set on the temporary file before any byte is in it: the rename carries the mode over,
    // and the content is never readable under a wider one.
    if (permissions && !file.setPermissions(*permissions)) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw FileSystemException(QStringLiteral("Cannot set file permissions: ") + error, path);
    }
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw FileSystemException(QStringLiteral("Cannot write file: ") + error, path);
    }
    if (!file.commit())
        throw FileSystemException(QStringLiteral("Cannot write file: ") + file.errorString(), path);
}

} // namespace zolvi
