#pragma once

// The registry's entries for what start-up makes before the registry exists (the data directory,
// the temporary-file manager and the request signer, overridden at start-up like the store
// entries) and the catalogue files' sync kept in the data directory.

#include "providers/registry.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace zolvi {

class DataDirectoryService;
class HmacAuthHelper;
class KeyValueStorage;
class ModelAssetSyncService;
class TempFileManager;

// Throws UnsupportedError "dataDirectoryProvider must be overridden in main" unless overridden.
extern const registry::Provider<std::shared_ptr<DataDirectoryService>> dataDirectoryProvider;
// The signer of product-cloud requests; unless overridden, one initialised for this build.
extern const registry::Provider<std::shared_ptr<const HmacAuthHelper>> appSigningProvider;
// The catalogue files' sync in the data directory, keeping its last sync time in the preferences
// store. Start-up initialises it and runs its syncs; the catalogue reads its files.
extern const registry::Provider<std::shared_ptr<ModelAssetSyncService>> modelAssetSyncServiceProvider;
// The run's temporary-file manager. Throws UnsupportedError unless start-up made one.
extern const registry::Provider<std::shared_ptr<TempFileManager>> tempFileManagerProvider;

// After the data directory has changed: the settings file moves to the new folder (when
// `preferences` is the settings file), then the model catalogue files. Nothing else follows
// until the next start.
QCoro::Task<> followDataDirectoryChange(std::shared_ptr<KeyValueStorage> preferences,
                                        std::shared_ptr<ModelAssetSyncService> catalogue);

} // namespace zolvi
