/*
 * Makes item ids from random Qt UUIDs, with the trimmed user id in front when there is one.
 */
#include "utils/ids.h"

#include <QUuid>

namespace zolvi {

QString newUuidV4()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QString newUniqueItemId(const QString &userId)
{
    const QString owner = userId.trimmed();
    if (owner.isEmpty())
        return newUuidV4();
    return owner + QLatin1Char('_') + newUuidV4();
}

} // namespace zolvi
