/*
 * Turns the host's answer map into a storage status through the lenient device readers, so a
 * number sent as text still counts.
 */
#include "models/local_model_storage_status.h"

#include "models/device_readings.h"

namespace zolvi {

LocalModelStorageStatus LocalModelStorageStatus::fromMap(const std::optional<QVariantMap> &map)
{
    if (!map)
        return empty();
    // A missing key yields an invalid QVariant, which the reader turns into none.
    auto flag = [&map](const char *key) { return deviceBoolean(map->value(QLatin1String(key))).value_or(false); };
    auto count = [&map](const char *key) { return deviceInteger(map->value(QLatin1String(key))).value_or(0); };
    return LocalModelStorageStatus(flag("hasLocalData"), flag("isLikelyUsable"), count("bytes"), count("fileCount"));
}

} // namespace zolvi
