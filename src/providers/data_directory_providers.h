#pragma once

// The registry's entries over the data directory: the directory itself (overridden at start-up,
// like the store entries) and the catalogue files kept in it.

#include "providers/registry.h"

#include <memory>

namespace zolvi {

class DataDirectoryService;
class ModelAssetSyncService;

// Throws UnsupportedError "dataDirectoryProvider must be overridden in main" unless overridden.
extern const registry::Provider<std::shared_ptr<DataDirectoryService>> dataDirectoryProvider;
// The catalogue files' sync in the data directory, keeping its last sync time in the preferences
// store. Start-up initialises it and runs its syncs; the catalogue reads its files.
extern const registry::Provider<std::shared_ptr<ModelAssetSyncService>> modelAssetSyncServiceProvider;

} // namespace zolvi
