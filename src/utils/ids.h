#pragma once

#include <QString>

namespace zolvi {

// A new version-4 UUID in its 36-character lowercase form, prefixed with the trimmed
// user id and "_" when that is not empty.
QString newUniqueItemId(const QString &userId = {});

// A bare version-4 UUID, 36 lowercase characters.
QString newUuidV4();

} // namespace zolvi
