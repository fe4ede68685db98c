#pragma once

// ZIP archives written byte by byte, so that tests control exactly what a hostile or broken
// archive holds (names, flags, declared sizes, file types) where a ZIP library would correct it.

#include <QByteArray>
#include <QList>

#include <optional>

namespace zolvi::test {

struct ZipSpec {
    // The name's bytes as stored.
    QByteArray name;
    QByteArray data;
    // When above 0, the entry's data is this many zero bytes (bombs), made while compressing.
    qint64 zeros = 0;
    bool deflate = true;
    // The general-purpose flag bit 11: "the name is UTF-8".
    bool utf8Flag = false;
    // The size the headers declare instead of the real one.
    std::optional<quint32> declaredSize;
    // The Unix mode in the external attributes: 0100644 a file, 040755 a directory, 0120777 a
    // symbolic link.
    quint32 mode = 0100644;
};

inline ZipSpec zipFile(const char *name, const QByteArray &data)
{
    ZipSpec spec;
    spec.name = QByteArray(name);
    spec.data = data;
    return spec;
}
inline ZipSpec zipDirectory(const char *name)
{
    ZipSpec spec;
    spec.name = QByteArray(name);
    spec.deflate = false;
    spec.mode = 040755;
    return spec;
}

QByteArray buildZip(const QList<ZipSpec> &entries);

} // namespace zolvi::test
