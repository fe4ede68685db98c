#pragma once

// The model catalogue offered to the user: the providers that are enabled, each provider's
// catalogue file, the user's custom endpoints and local models, or an OpenClaw user's gateway
// models.

#include "models/model_entry.h"
#include "providers/registry.h"
#include "storage/key_value_storage.h"
#include "utils/json_utils.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zolvi {

// The text of a synced catalogue file ("models.<provider>.json"), or none.
using ModelFileReader = std::function<QCoro::Task<std::optional<QString>>(QString fileName)>;

// What the catalogue needs of the machine and of the local-model rules.
struct LocalModelRules {
    // Physical memory in bytes; none when unknown.
    std::function<QCoro::Task<std::optional<qint64>>()> physicalMemoryBytes;
    // Whether local-model catalogue rows can run here at all; none when unknown.
    std::function<QCoro::Task<std::optional<bool>>()> isAppleSilicon;
    // Whether a record of the local-model catalogue is offered on such a machine.
    std::function<bool(const OrderedJson &record, std::optional<qint64> physicalMemoryBytes,
                       std::optional<bool> isAppleSilicon)>
        isEligible;
    // The catalogue records of the user's own local models, in their order.
    std::function<QCoro::Task<std::vector<OrderedJson>>(std::shared_ptr<KeyValueStorage> preferences)>
        customModelRecords;
};

extern const registry::Provider<ModelFileReader> modelFileReaderProvider;
extern const registry::Provider<LocalModelRules> localModelRulesProvider;

extern const registry::FutureProvider<std::vector<ModelEntry>> modelsAssetProvider;

// Groups catalogue records by model, in order of first appearance. A record that cannot be read
// as an endpoint is skipped and logged; it never empties the catalogue.
std::vector<ModelEntry> groupCatalogueRecords(const std::vector<OrderedJson> &records);

} // namespace zolvi
