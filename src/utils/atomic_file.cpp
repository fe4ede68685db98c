#include "utils/atomic_file.h"

#include "utils/exceptions.h"

#include <QSaveFile>

namespace zolvi {

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemException(QStringLiteral("Cannot open file: ") + file.errorString(), path);
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw FileSystemException(QStringLiteral("Cannot write file: ") + error, path);
    }
    if (!file.commit())
        throw FileSystemException(QStringLiteral("Cannot write file: ") + file.errorString(), path);
}

} // namespace zolvi
