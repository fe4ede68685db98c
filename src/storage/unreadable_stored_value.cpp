/*
 * Copies text to a timestamped key in the same store and hands that key back only once the write
 * has finished.
 */
#include "storage/unreadable_stored_value.h"

#include <QDateTime>

namespace zolvi {

QString unreadableBackupKey(const QString &storageKey, qint64 utcMillis)
{
    // UTC keeps the name independent of the local time zone: utcMillis 0 gives
    // ".unreadable-19700101T000000000Z".
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(utcMillis, Qt::UTC);
    return storageKey + QStringLiteral(".unreadable-") + at.toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
}

QCoro::Task<QString> keepUnreadableValueAside(std::shared_ptr<KeyValueStorage> store, QString storageKey,
                                              QString text)
{
    const QString backupKey = unreadableBackupKey(storageKey, QDateTime::currentMSecsSinceEpoch());
    co_await store->write(backupKey, text);
    co_return backupKey;
}

} // namespace zolvi
