#pragma once

#include "models/endpoint.h"

#include <vector>

namespace zolvi {

// The endpoints of one model id, in the order they were read.
class ModelEntry {
public:
    ModelEntry() = default;
    explicit ModelEntry(std::vector<Endpoint> endpoints) : m_endpoints(std::move(endpoints)) {}

    // Reads {"model": <string>, "endpoints": [<record>, ...]}; the model text is checked but
    // not kept. Throws TypeError for a missing or wrongly typed member or a rejected record.
    static ModelEntry fromMap(const OrderedJson &map);

    // Reads a whole catalogue document, in any of its shapes: an object from provider id to
    // records, an array of {"model", "endpoints"} groups, or a flat array of records. Records
    // are grouped by model in order of first appearance. Text that is not JSON throws
    // FormatException; a rejected record throws TypeError.
    static std::vector<ModelEntry> fromJsonString(const QString &json);

    const std::vector<Endpoint> &endpoints() const { return m_endpoints; }

    bool operator==(const ModelEntry &) const = default;

private:
    std::vector<Endpoint> m_endpoints;
};

} // namespace zolvi
