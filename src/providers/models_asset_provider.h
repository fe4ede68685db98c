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

// What the catalogue asks of the machine: its physical memory in bytes and whether local-model
// catalogue rows can run on it (none: unknown). DeviceMemoryService outside tests.
struct DeviceAnswers {
    std::function<QCoro::Task<std::optional<qint64>>()> physicalMemoryBytes;
    std::function<QCoro::Task<std::optional<bool>>()> isAppleSilicon;
};

class LocalLLMModelCatalogService;

extern const registry::Provider<ModelFileReader> modelFileReaderProvider;
// The lists of downloaded on-device models and of the user's own local models.
extern const registry::Provider<std::shared_ptr<LocalLLMModelCatalogService>> localLlmModelCatalogProvider;
extern const registry::Provider<DeviceAnswers> deviceAnswersProvider;

extern const registry::FutureProvider<std::vector<ModelEntry>> modelsAssetProvider;

// Groups catalogue records by model, in order of first appearance. A record that cannot be read
// as an endpoint is skipped and logged; it never empties the catalogue.
std::vector<ModelEntry> groupCatalogueRecords(const std::vector<OrderedJson> &records);

} // namespace zolvi
