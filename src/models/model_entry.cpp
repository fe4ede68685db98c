/*
 * Turns a model catalogue in JSON into one entry per model id. The reader parses the text, picks a
 * path by the shape of the document, and sends loose records through a grouping helper that
 * gathers endpoints by model; records already grouped go straight to the single-entry reader.
 * Nothing outlives a call, and an exception discards everything read so far.
 */
#include "models/model_entry.h"

#include "models/json_readers.h"
#include "utils/exceptions.h"

#include <QHash>

namespace zolvi {

namespace {

// Endpoints grouped by model id, in the order each model id first appeared.
class Grouping {
public:
    // Records for models a, b, a give the groups [a, a] and [b]. The index holds positions, not
    // pointers, because m_groups may reallocate as it grows.
    void add(const OrderedJson &record)
    {
        Endpoint endpoint = Endpoint::fromMap(record);
        const auto it = m_index.constFind(endpoint.model());
        if (it != m_index.cend()) {
            m_groups[*it].push_back(std::move(endpoint));
            return;
        }
        // The size before the push is the new group's position, so the insert must come first.
        m_index.insert(endpoint.model(), m_groups.size());
        m_groups.push_back({std::move(endpoint)});
    }
    // Moves the groups out but leaves m_index filled, so this is the last call on a Grouping.
    std::vector<ModelEntry> take()
    {
        std::vector<ModelEntry> entries;
        entries.reserve(m_groups.size());
        for (auto &group : m_groups)
            entries.emplace_back(std::move(group));
        return entries;
    }

private:
    QHash<QString, std::size_t> m_index;
    std::vector<std::vector<Endpoint>> m_groups;
};

} // namespace

ModelEntry ModelEntry::fromMap(const OrderedJson &map)
{
    requireObject(map, QStringLiteral("model entry"));
    requiredStringMember(map, "model");
    const OrderedJson &list = memberOrNull(map, "endpoints");
    if (!list.is_array())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'List<dynamic>' of 'endpoints'")
                            .arg(QString::fromUtf8(list.type_name())));
    std::vector<Endpoint> endpoints;
    endpoints.reserve(list.size());
    for (const auto &element : list)
        endpoints.push_back(Endpoint::fromMap(element));
    return ModelEntry(std::move(endpoints));
}

std::vector<ModelEntry> ModelEntry::fromJsonString(const QString &json)
{
    const OrderedJson document = json::parse(json);

    if (document.is_object()) {
        Grouping grouping;
        for (const auto &[providerId, value] : document.items()) {
            if (!value.is_array())
                continue;
            for (const auto &element : value) {
                if (!element.is_object())
                    continue;
                OrderedJson record = element;
                const auto it = record.find("provider");
                // A provider named in the record wins over the enclosing key.
                if (it == record.end() || it->is_null())
                    record["provider"] = providerId;
                grouping.add(record);
            }
        }
        return grouping.take();
    }

    // A bare scalar, null or an empty array gives an empty list, not an error.
    if (!document.is_array() || document.empty())
        return {};

    // The first element alone decides the shape.
    const OrderedJson &first = document.front();
    // Groups are taken as they stand: two with the same model stay two entries.
    if (first.is_object() && first.contains("endpoints")) {
        std::vector<ModelEntry> entries;
        entries.reserve(document.size());
        for (const auto &element : document)
            entries.push_back(fromMap(element));
        return entries;
    }

    Grouping grouping;
    for (const auto &element : document) {
        requireObject(element, QStringLiteral("record"));
        grouping.add(element);
    }
    return grouping.take();
}

} // namespace zolvi
