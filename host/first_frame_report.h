#pragma once

// What a program prints once its first frame is drawn, for the start-up benchmark to read:
// "first-frame rss-kb=N", N the resident set size in kB. The application and the minimal
// Qt Quick program the benchmark compares it with print the same line.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

namespace zolvi::host {

// The resident set size of this process in kB, from /proc; 0 when unreadable.
inline long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

inline void printFirstFrameReport()
{
    std::printf("first-frame rss-kb=%ld\n", residentKilobytes());
    std::fflush(stdout);
}

} // namespace zolvi::host
