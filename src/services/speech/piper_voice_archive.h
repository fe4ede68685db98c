#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zolvi::piper {

// What extracting one bzip2-compressed tar archive did.
struct ArchiveExtraction {
    int entries = 0;        // entries read, skipped ones included
    int extracted = 0;      // files and folders written
    QStringList firstNames; // the names of the first five entries
    QStringList skipped;    // names of the entries left out (outside the folder, links, devices)
    QString error;          // empty when the archive was read to its end
};

// Extracts the archive's regular files and folders below targetDir, in archive order, replacing
// files that exist. Left out: absolute names, names that lead outside targetDir, symbolic and
// hard links, devices, FIFOs and sockets. Stops with an error once the bytes written (counted as
// they are read, not as the headers claim) pass maxExtractedBytes. Runs on any thread.
ArchiveExtraction extractTarBz2(const QByteArray &archive, const QString &targetDir, qint64 maxExtractedBytes);

} // namespace zolvi::piper
