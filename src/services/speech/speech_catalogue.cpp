/*
 * Reads asset files as JSON objects and makes copies of catalogue entries marked with their
 * source; both functions throw when a value is not an object.
 */
#include "services/speech/speech_catalogue.h"

#include "models/json_readers.h"
#include "utils/exceptions.h"

namespace zolvi::speech {

OrderedJson readCatalogueObject(const AssetReader &reader, const QString &name)
{
    const std::optional<QString> text = reader(name);
    if (!text)
        throw Exception(QStringLiteral("Unable to load asset: \"%1\".").arg(name));
    OrderedJson value = json::parse(*text);
    requireObject(value, name);
    return value;
}

OrderedJson cloudCopyOfEntry(const OrderedJson &entry, const QString &id, const QString &source, bool alsoAsProvider)
{
    requireObject(entry, id);
    OrderedJson copy = entry;
    OrderedJson metadata = memberOrNull(copy, "metadata");
    // Missing or null metadata becomes an empty object, while another type, such as a string,
    // throws. The edits go into the copy, so the caller's entry stays unchanged.
    if (metadata.is_null())
        metadata = OrderedJson::object();
    requireObject(metadata, QStringLiteral("metadata"));
    if (alsoAsProvider)
        metadata["provider"] = json::toStd(source);
    metadata["originalProvider"] = json::toStd(source);
    copy["metadata"] = metadata;
    return copy;
}

} // namespace zolvi::speech
