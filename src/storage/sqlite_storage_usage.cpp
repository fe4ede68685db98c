// Usage counters and voice-session rows of the current user's database.
//
// m_userDb may be absent (before init, after close): every operation here then returns quietly,
// the readers with an empty list. A counter or session belongs to the local calendar day it was
// recorded on; only days before today are offered for upload, so a counter that is still being
// raised is never sent and marked while it can still grow.

#include "storage/sqlite_storage.h"

#include <QDate>
#include <QDateTime>

namespace zolvi {

namespace {

const QString kUsageColumns = QStringLiteral(
    "id, date, provider, model, source, tokens_in, tokens_out, request_count, updated_at, uploaded_at");
const QString kVoiceColumns =
    QStringLiteral("id, date, input_seconds, output_seconds, stt_provider, tts_provider, created_at, uploaded_at");

// "<year>-<MM>-<DD>": the year unpadded, so that year 999 reads 999-01-05.
QString _formatDate(const QDate &date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QDate localDate(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

// The last day that may be uploaded: the calendar day before today. Taking the day of "24 hours
// ago" instead would name today itself during the last hour of a 25-hour day (the end of
// daylight saving time), and a counter marked sent then would swallow that hour's increments.
QString uploadCutoff(qint64 nowMs)
{
    return _formatDate(localDate(nowMs).addDays(-1));
}

QList<OrderedJson> rowMaps(const std::vector<SqlRow> &rows)
{
    QList<OrderedJson> maps;
    maps.reserve(qsizetype(rows.size()));
    for (const SqlRow &row : rows)
        maps.append(row.toJson());
    return maps;
}

// One statement per id: the upload marks what the cloud accepted, and an interruption leaves the
// earlier ids marked and the later ones offered again.
void markUploaded(SqliteDatabase &db, const QString &table, const QList<qint64> &ids, qint64 stamp)
{
    SqliteStatement statement = db.prepare(QStringLiteral("UPDATE %1 SET uploaded_at = ? WHERE id = ?").arg(table));
    for (const qint64 id : ids) {
        statement.reset();
        statement.bind(1, stamp).bind(2, id);
        statement.run();
    }
}

} // namespace

QCoro::Task<> SQLiteStorage::recordUsage(QString model, QString provider, QString source, int tokensIn, int tokensOut)
{
    if (!m_userDb)
        co_return;
    const qint64 stamp = now();
    const QString day = _formatDate(localDate(stamp));
    // One statement per increment: requests that end close together cannot lose counts.
    auto job = [db = m_userDb, day, provider, model, source, tokensIn, tokensOut, stamp]() {
        db->execute(QStringLiteral("INSERT INTO usage_stats (date, provider, model, source, tokens_in, tokens_out, "
                                   "request_count, updated_at) "
                                   "VALUES (?, ?, ?, ?, ?, ?, 1, ?) "
                                   "ON CONFLICT(date, provider, model, source) DO UPDATE SET "
                                   "tokens_in = tokens_in + excluded.tokens_in, "
                                   "tokens_out = tokens_out + excluded.tokens_out, "
                                   "request_count = request_count + 1, "
                                   "updated_at = excluded.updated_at"),
                    {day, provider, model, source, tokensIn, tokensOut, stamp});
    };
    co_await onWorker(std::move(job));
}

QCoro::Task<> SQLiteStorage::recordVoiceSession(std::optional<QString> sttProvider, std::optional<QString> ttsProvider,
                                                double inputSeconds, double outputSeconds)
{
    if (!m_userDb)
        co_return;
    const qint64 stamp = now();
    const QString day = _formatDate(localDate(stamp));
    auto job = [db = m_userDb, day, inputSeconds, outputSeconds, sttProvider, ttsProvider, stamp]() {
        db->execute(QStringLiteral("INSERT INTO voice_sessions (date, input_seconds, output_seconds, stt_provider, "
                                   "tts_provider, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                    {day, inputSeconds, outputSeconds, sttProvider, ttsProvider, stamp});
    };
    co_await onWorker(std::move(job));
}

QCoro::Task<QList<OrderedJson>> SQLiteStorage::getUploadableUsageStats()
{
    if (!m_userDb)
        co_return QList<OrderedJson>();
    auto job = [db = m_userDb, cutoff = uploadCutoff(now())]() {
        return rowMaps(db->query(QStringLiteral("SELECT %1 FROM usage_stats WHERE date <= ? AND uploaded_at IS NULL "
                                                "ORDER BY date ASC")
                                     .arg(kUsageColumns),
                                 {cutoff}));
    };
    QList<OrderedJson> rows = co_await onWorker(std::move(job));
    co_return rows;
}

QCoro::Task<QList<OrderedJson>> SQLiteStorage::getUploadableVoiceSessions()
{
    if (!m_userDb)
        co_return QList<OrderedJson>();
    auto job = [db = m_userDb, cutoff = uploadCutoff(now())]() {
        return rowMaps(db->query(QStringLiteral("SELECT %1 FROM voice_sessions WHERE date <= ? AND uploaded_at IS NULL "
                                                "ORDER BY date ASC")
                                     .arg(kVoiceColumns),
                                 {cutoff}));
    };
    QList<OrderedJson> rows = co_await onWorker(std::move(job));
    co_return rows;
}

QCoro::Task<> SQLiteStorage::markUsageStatsUploaded(QList<qint64> ids)
{
    if (!m_userDb || ids.isEmpty())
        co_return;
    auto job = [db = m_userDb, ids, stamp = now()]() {
        markUploaded(*db, QStringLiteral("usage_stats"), ids, stamp);
    };
    co_await onWorker(std::move(job));
}

QCoro::Task<> SQLiteStorage::markVoiceSessionsUploaded(QList<qint64> ids)
{
    if (!m_userDb || ids.isEmpty())
        co_return;
    auto job = [db = m_userDb, ids, stamp = now()]() {
        markUploaded(*db, QStringLiteral("voice_sessions"), ids, stamp);
    };
    co_await onWorker(std::move(job));
}

} // namespace zolvi
