/*
 * Reads files from the application's compiled-in resources by their "assets/" path. readText
 * decodes what read returns, and read checks the name with isAssetName before it opens anything; a
 * refused name and a file that cannot be opened both give nullopt.
 */
#include "utils/bundled_assets.h"

#include <QFile>

namespace zolvi::assets {

namespace {

// Where src/CMakeLists.txt puts the assets among the resources of the core library.
const QString kResourceRoot = QStringLiteral(":/zolvi/");

bool isAssetName(const QString &name)
{
    if (!name.startsWith(QLatin1String("assets/")))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        // Refusing dot segments keeps the path below assets/. Empty parts rule out doubled slashes
        // and a bare "assets/".
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

std::optional<QByteArray> read(const QString &name)
{
    if (!isAssetName(name))
        return std::nullopt;
    QFile file(kResourceRoot + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QString> readText(const QString &name)
{
    if (auto bytes = read(name))
        return QString::fromUtf8(*bytes);
    return std::nullopt;
}

} // namespace zolvi::assets
