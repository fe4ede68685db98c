/*
 * Holds the stateless helpers behind the catalogue sync: checks that decide which names and
 * version texts are accepted, a quiet delete, number and time conversion, and a path form for
 * comparing folders.
 */
#include "services/cloud/model_asset_files.h"

#include "utils/exceptions.h"
#include "utils/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace zolvi::model_assets {

const QString kVersionFile = QStringLiteral("version");
const QString kEtagSuffix = QStringLiteral(".etag");
const QString kRepairSuffix = QStringLiteral(".repair");

void log(const QString &line)
{
    logLine(QStringLiteral("[ModelAssetSync] ") + line);
}

// Callers trim first. An HTML page served in place of the marker fails on its first "<", and inner
// spaces fail too.
bool isValidVersionMarker(const QString &trimmed)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return !trimmed.isEmpty() && pattern.match(trimmed).hasMatch();
}

bool isCatalogueFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^models(\\.[A-Za-z0-9_-]+)*\\.json$"));
    return pattern.match(name).hasMatch();
}

// At most one suffix is cut: "models.json.etag" becomes "models.json" and passes, while
// "version.etag" becomes "version" and fails.
bool isOwnFileName(const QString &name)
{
    if (name == kVersionFile)
        return true;
    QString base = name;
    if (base.endsWith(kEtagSuffix))
        base.chop(kEtagSuffix.size());
    else if (base.endsWith(kRepairSuffix))
        base.chop(kRepairSuffix.size());
    return isCatalogueFileName(base);
}

void removeQuietly(const QString &path)
{
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

// Empty, partly numeric or overflowing text gives null, so it cannot pass for a size of 0.
std::optional<qint64> decimalInteger(const QByteArray &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

QString durationText(qint64 ms)
{
    // The sign is split off first because remainders of a negative number are negative. 3,723,045
    // ms becomes "1:02:03.045000".
    const bool negative = ms < 0;
    const qint64 total = negative ? -ms : ms;
    const qint64 hours = total / 3'600'000;
    const qint64 minutes = (total / 60'000) % 60;
    const qint64 seconds = (total / 1000) % 60;
    const qint64 micros = (total % 1000) * 1000;
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString normalised(const QString &path)
{
    const QFileInfo info(path);
    // canonicalFilePath() is empty for a path that does not exist.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace zolvi::model_assets
