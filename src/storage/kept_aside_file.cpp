/*
 * Renames the file in its own directory, stamped with the UTC time to the second, and reports
 * failure in the returned text.
 */
#include "storage/kept_aside_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace zolvi {

QString keepUnreadableFileAside(const QString &path, const QString &component, const QString &what)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = path + QStringLiteral(".corrupt-") + stamp;
    // Names can collide within one second: the second file gets "-1", the third "-2".
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    QFile file(path);
    if (!file.rename(target))
        return QStringLiteral("%1 Could not keep the unreadable %2 %3 aside: %4").arg(component, what, path, file.errorString());
    return QStringLiteral("%1 Kept the unreadable %2 as %3").arg(component, what, target);
}

} // namespace zolvi
