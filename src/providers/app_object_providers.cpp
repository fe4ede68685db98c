/*
 * Defines the registry entries for the objects tied to the data directory and for the request
 * signer, and moves the dependent files when that directory changes. Two entries only throw:
 * start-up must override them before anything reads them. The catalogue sync is built from other
 * entries, so reading it without a data directory override fails as well.
 */
#include "providers/app_object_providers.h"

#include "providers/store_providers.h"
#include "services/cloud/hmac_auth_helper.h"
#include "services/cloud/model_asset_sync_service.h"
#include "services/platform/temp_file_manager.h"
#include "storage/app_preferences_storage.h"
#include "storage/data_directory_service.h"

namespace zolvi {

using namespace registry;

// The return type is spelled out because a body that only throws would otherwise be deduced as
// void.
const Provider<std::shared_ptr<DataDirectoryService>> dataDirectoryProvider(
    QStringLiteral("dataDirectoryProvider"), [](Ref &) -> std::shared_ptr<DataDirectoryService> {
        throw UnsupportedError(QStringLiteral("dataDirectoryProvider must be overridden in main"));
    });

const Provider<std::shared_ptr<const HmacAuthHelper>> appSigningProvider(
    QStringLiteral("appSigningProvider"), [](Ref &) -> std::shared_ptr<const HmacAuthHelper> {
        // Made non-const so that init can run, then handed out as const, so readers cannot
        // initialise it again.
        auto signing = std::make_shared<HmacAuthHelper>();
        signing->init();
        return signing;
    });

const Provider<std::shared_ptr<ModelAssetSyncService>> modelAssetSyncServiceProvider(
    QStringLiteral("modelAssetSyncServiceProvider"), [](Ref &ref) {
        auto service = std::make_shared<ModelAssetSyncService>(ref.read(dataDirectoryProvider));
        service->setPreferencesStorage(ref.read(preferencesStorageProvider));
        return service;
    });

const Provider<std::shared_ptr<TempFileManager>> tempFileManagerProvider(
    QStringLiteral("tempFileManagerProvider"), [](Ref &) -> std::shared_ptr<TempFileManager> {
        throw UnsupportedError(QStringLiteral("tempFileManagerProvider must be overridden in main"));
    });

QCoro::Task<> followDataDirectoryChange(std::shared_ptr<KeyValueStorage> preferences,
                                        std::shared_ptr<ModelAssetSyncService> catalogue)
{
    // The two moves run one after the other, and a failure of the first keeps the second from
    // starting. The cast gives null for another kind of store or for none, which skips this step.
    // The shared pointers are taken by value so the objects survive the suspensions.
    if (const auto settingsFile = std::dynamic_pointer_cast<AppPreferencesStorage>(preferences))
        co_await settingsFile->refreshStorageLocation();
    if (catalogue)
        co_await catalogue->refreshStorageLocation();
}

} // namespace zolvi
