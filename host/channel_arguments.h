#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace zolvi::host {

// The call's argument value when it is a string-keyed map.
std::optional<QVariantMap> argumentMap(const QVariant &arguments);

// The entry `key` of `map` when it holds a string; an entry of another type counts as missing.
std::optional<QString> stringEntry(const QVariantMap &map, const QString &key);

} // namespace zolvi::host
