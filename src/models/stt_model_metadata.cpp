/*
 * Reads speech model entries from JSON and writes models and provider lists back out. Small
 * helpers treat absent and null members alike as unset, and unset members are left out on writing.
 * The provider's storage key and default model come from its free-form metadata first, with a
 * computed fallback when the metadata has nothing to say.
 */
#include "models/stt_model_metadata.h"

#include "models/json_readers.h"

namespace zolvi {

namespace {

// An empty array gives an empty list, which stays distinct from none and is written back as an
// empty array.
std::optional<QStringList> optionalStringList(const OrderedJson &object, std::string_view key)
{
    const OrderedJson &value = memberOrNull(object, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_array())
        json::throwTypeError(&value, QStringLiteral("List<dynamic>?"), json::toQ(std::string(key)));
    QStringList list;
    for (const auto &element : value)
        list.append(json::stringValue(element, json::toQ(std::string(key))));
    return list;
}

std::optional<OrderedJson> optionalObject(const OrderedJson &object, std::string_view key)
{
    const OrderedJson &value = memberOrNull(object, key);
    if (value.is_null())
        return std::nullopt;
    requireObject(value, json::toQ(std::string(key)));
    // Copies the object into the result, so it does not depend on the source document staying
    // alive.
    return value;
}

void putOptional(OrderedJson &out, const char *key, const std::optional<QString> &value)
{
    if (value)
        out[key] = json::toStd(*value);
}

// A metadata member that must be a string when present.
std::optional<QString> metadataString(const std::optional<OrderedJson> &metadata, std::string_view key)
{
    if (!metadata)
        return std::nullopt;
    const auto found = metadata->find(key);
    // Only an absent member gives none. A null one is passed to json::stringValue like any other
    // value.
    if (found == metadata->end())
        return std::nullopt;
    return json::stringValue(*found, json::toQ(std::string(key)));
}

} // namespace

// The id comes from the caller, and an "id" member inside the entry is not read. It also serves as
// the name when the entry has none, so toJson then writes a name that the source lacked.
STTModelMetadata STTModelMetadata::fromJson(const QString &id, const OrderedJson &entry)
{
    requireObject(entry, id);
    STTModelMetadata model;
    model.id = id;
    model.name = optionalStringMember(entry, "name").value_or(id);
    model.description = optionalStringMember(entry, "description");
    model.modelId = optionalStringMember(entry, "modelId");
    model.provider = optionalStringMember(entry, "provider");
    model.quality = optionalStringMember(entry, "quality");
    model.speed = optionalStringMember(entry, "speed");
    model.languages = optionalStringList(entry, "languages");
    model.metadata = optionalObject(entry, "metadata");
    return model;
}

OrderedJson STTModelMetadata::toJson() const
{
    OrderedJson out = OrderedJson::object();
    out["id"] = json::toStd(id);
    out["name"] = json::toStd(name);
    putOptional(out, "description", description);
    putOptional(out, "modelId", modelId);
    putOptional(out, "provider", provider);
    putOptional(out, "quality", quality);
    putOptional(out, "speed", speed);
    if (languages) {
        OrderedJson list = OrderedJson::array();
        for (const QString &language : *languages)
            list.push_back(json::toStd(language));
        out["languages"] = list;
    }
    if (metadata)
        out["metadata"] = *metadata;
    return out;
}

QString STTModelMetadata::toString() const
{
    return QStringLiteral("STTModelMetadata(id: ") + id + QStringLiteral(", name: ") + name + QLatin1Char(')');
}

// For provider "abc" without an override the key is "stt_abc_model". Changing this pattern changes
// the key returned for every provider that relies on it.
QString STTProviderModels::modelStorageKey() const
{
    return metadataString(metadata, "modelStorageKey")
        .value_or(QStringLiteral("stt_") + provider + QStringLiteral("_model"));
}

// A default named in the metadata is returned without being looked up in the models. Otherwise the
// order of the list decides, and with no models the result is empty.
QString STTProviderModels::defaultModelId() const
{
    if (auto chosen = metadataString(metadata, "defaultModel"))
        return *chosen;
    return models.isEmpty() ? QString() : models.first().id;
}

OrderedJson STTProviderModels::toJson() const
{
    OrderedJson out = OrderedJson::object();
    out["provider"] = json::toStd(provider);
    out["providerName"] = json::toStd(providerName);
    putOptional(out, "description", description);
    OrderedJson list = OrderedJson::array();
    for (const STTModelMetadata &model : models)
        list.push_back(model.toJson());
    // Written even when empty, unlike the optional members around it.
    out["models"] = list;
    if (metadata)
        out["metadata"] = *metadata;
    return out;
}

} // namespace zolvi
