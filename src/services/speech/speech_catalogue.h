#pragma once

#include "utils/json_utils.h"

#include <QString>

#include <functional>
#include <optional>

namespace zolvi::speech {

// The text of an asset by its "assets/..." name; none when there is none.
using AssetReader = std::function<std::optional<QString>(const QString &name)>;

// The catalogue file `name` through `reader`: a JSON object. Throws when the file is missing,
// is not JSON or holds anything but an object.
OrderedJson readCatalogueObject(const AssetReader &reader, const QString &name);

// A copy of the catalogue entry `entry` for the product cloud's list, its "metadata" object
// (made when absent) naming `source` as "originalProvider", and also as "provider" when
// `alsoAsProvider`. Throws when the entry or its metadata is not an object.
OrderedJson cloudCopyOfEntry(const OrderedJson &entry, const QString &id, const QString &source, bool alsoAsProvider);

} // namespace zolvi::speech
