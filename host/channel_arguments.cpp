/*
 * Unpacks loosely typed call arguments by exact type, so that a mismatch gives nullopt instead of
 * a converted value.
 */
#include "channel_arguments.h"

#include <QVariantHash>

namespace zolvi::host {

std::optional<QVariantMap> argumentMap(const QVariant &arguments)
{
    switch (arguments.typeId()) {
    case QMetaType::QVariantMap:
        return arguments.toMap();
    case QMetaType::QVariantHash: {
        const QVariantHash hash = arguments.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> stringEntry(const QVariantMap &map, const QString &key)
{
    const auto it = map.constFind(key);
    // The end check must precede the dereference; the type check is needed because toString()
    // would turn the number 5 into "5".
    if (it == map.cend() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

} // namespace zolvi::host
