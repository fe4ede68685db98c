// Usage counters and voice-session rows of the current user's database.
//
// To be written. m_userDb may be absent: every operation here then returns quietly (empty lists
// for the readers). Statements run through onWorker(job) with `db = m_userDb` captured; row maps
// come from SqlRow::toJson().

#include "storage/sqlite_storage.h"

namespace zolvi {

namespace {

[[noreturn]] void notImplemented()
{
    throw UnsupportedError(QStringLiteral("not implemented yet"));
}

} // namespace

QCoro::Task<> SQLiteStorage::recordUsage(QString, QString, QString, int, int)
{
    notImplemented();
    co_return;
}

QCoro::Task<> SQLiteStorage::recordVoiceSession(std::optional<QString>, std::optional<QString>, double, double)
{
    notImplemented();
    co_return;
}

QCoro::Task<QList<OrderedJson>> SQLiteStorage::getUploadableUsageStats()
{
    notImplemented();
    co_return {};
}

QCoro::Task<QList<OrderedJson>> SQLiteStorage::getUploadableVoiceSessions()
{
    notImplemented();
    co_return {};
}

QCoro::Task<> SQLiteStorage::markUsageStatsUploaded(QList<qint64>)
{
    notImplemented();
    co_return;
}

QCoro::Task<> SQLiteStorage::markVoiceSessionsUploaded(QList<qint64>)
{
    notImplemented();
    co_return;
}

} // namespace zolvi
