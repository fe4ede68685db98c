/*
 * Wires the storage, account, sync, usage, chat and asset services together as registry entries.
 * Each builder fetches what it needs from other entries, so the first read of the sync service
 * also builds the stores, the sign-in services and usage tracking. The two main stores have no
 * default and must be overridden when the container is created. Services take their dependencies
 * with read and are not rebuilt when one changes; the repositories and the custom model list use
 * watch and are.
 */
#include "providers/store_providers.h"

#include "providers/app_object_providers.h"
#include "providers/cached_credit_balance_notifier.h"
#include "config/environment_config.h"
#include "services/chat/puter_app_token_cache.h"
#include "services/cloud/account_auth_service.h"
#include "services/cloud/cloud_sync_service.h"
#include "services/platform/connectivity_monitor.h"
#include "services/cloud/hosted_auth_client.h"
#include "services/platform/local_llm_host_client.h"
#include "services/cloud/usage_tracking_service.h"
#include "storage/secure_key_value_storage.h"
#include "storage/sqlite_storage.h"
#include "utils/bundled_assets.h"
#include "utils/exceptions.h"
#include "utils/log.h"


namespace zolvi {

using namespace registry;

// Only an absent result counts as failure and throws with the asset's path; text that is present
// but empty is returned as it is.
QString readBundledAsset(const QString &assetPath)
{
    std::optional<QString> text = assets::readText(assetPath);
    if (!text)
        throw FileSystemException(QStringLiteral("Cannot open the asset"), assetPath);
    return *text;
}

// There is no default database to open here, so the builder throws instead of handing out a null
// pointer that would fail later in some service.
const Provider<std::shared_ptr<SQLiteStorage>> storageProvider(
    QStringLiteral("storageProvider"), [](Ref &) -> std::shared_ptr<SQLiteStorage> {
        throw UnsupportedError(QStringLiteral("Storage provider not initialized. Override in main."));
    });

// The settings notifiers read this entry when they are built, so its override has to be in the
// list given to the container's constructor.
const Provider<std::shared_ptr<KeyValueStorage>> preferencesStorageProvider(
    QStringLiteral("preferencesStorageProvider"), [](Ref &) -> std::shared_ptr<KeyValueStorage> {
        throw UnsupportedError(QStringLiteral("preferencesStorageProvider must be overridden in main"));
    });

const Provider<std::shared_ptr<KeyValueStorage>> encryptedStorageProvider(
    QStringLiteral("encryptedStorageProvider"),
    [](Ref &) -> std::shared_ptr<KeyValueStorage> { return SecureKeyValueStorage::platformDefault(); });

// Without an override the account and sync services get the signed-out client, so they need no
// null case for it.
const Provider<std::shared_ptr<HostedAuthClient>> hostedAuthClientProvider(
    QStringLiteral("hostedAuthClientProvider"),
    [](Ref &) -> std::shared_ptr<HostedAuthClient> { return std::make_shared<SignedOutAuthClient>(); });

const Provider<std::shared_ptr<AuthService>> authServiceProvider(
    QStringLiteral("authServiceProvider"), [](Ref &ref) -> std::shared_ptr<AuthService> {
        // The dependencies are read once: replacing one of these entries later leaves the running
        // service with the object it was given.
        AccountAuthService::Dependencies deps;
        deps.hostedAuth = ref.read(hostedAuthClientProvider);
        deps.keychain = ref.read(encryptedStorageProvider);
        deps.storage = ref.read(storageProvider);
        deps.signing = ref.read(appSigningProvider);
        deps.syncBaseUrl = EnvironmentConfig::syncWorkerUrl();
        return std::make_shared<AccountAuthService>(std::move(deps));
    });

const Provider<std::shared_ptr<SyncService>> syncServiceProvider(
    QStringLiteral("syncServiceProvider"), [](Ref &ref) -> std::shared_ptr<SyncService> {
        // The service is shared and may outlive the container, so the callback holds a guarded
        // pointer and does nothing once the container is gone.
        QPointer<Container> container(&ref.container());
        auto onSyncComplete = [container]() -> QCoro::Task<> {
            if (!container)
                co_return;
            // The notifier is looked up when a sync ends, so building the sync service does not
            // build it. The local shared pointer keeps it alive across the co_await even if its
            // entry is thrown away meanwhile; the captured container is not used after that point.
            auto notifier = container->notifier(cachedCreditBalanceProvider);
            co_await notifier->refresh();
        };
        CloudSyncDependencies deps;
        deps.storage = ref.read(storageProvider);
        deps.keychain = ref.read(encryptedStorageProvider);
        deps.auth = ref.read(authServiceProvider);
        deps.hostedAuth = ref.read(hostedAuthClientProvider);
        // This entry is defined further down, which works because builders run on first read. Its
        // own builder must not read the sync service, or the two would need each other.
        const std::shared_ptr<UsageTrackingService> usage = ref.read(usageTrackingServiceProvider);
        // The captured pointer keeps usage tracking alive for as long as the sync service holds
        // the callback.
        deps.uploadUsage = [usage]() { return usage->uploadStats(); };
        deps.onSyncComplete = std::move(onSyncComplete);
        deps.connectivity = std::make_shared<NetworkInformationMonitor>();
        deps.syncBaseUrl = EnvironmentConfig::syncWorkerUrl();
        return std::make_shared<CloudSyncService>(std::move(deps));
    });

const StreamProvider<SyncState> syncStateProvider(QStringLiteral("syncStateProvider"),
                                                  [](Ref &ref, const StreamSink<SyncState> &sink) {
                                                      const auto service = ref.read(syncServiceProvider);
                                                      // Connecting does not replay the current state, so
                                                      // the entry stays loading until the next signal. The
                                                      // scope as context ends the connection when this
                                                      // entry is rebuilt.
                                                      QObject::connect(service.get(), &SyncService::stateChanged,
                                                                       ref.scope(),
                                                                       [sink](const SyncState &s) { sink.add(s); });
                                                  });

const Provider<std::shared_ptr<UsageTrackingService>> usageTrackingServiceProvider(
    QStringLiteral("usageTrackingServiceProvider"), [](Ref &ref) {
        return UsageTrackingService::create(ref.read(storageProvider), ref.read(encryptedStorageProvider),
                                            ref.read(preferencesStorageProvider), ref.read(authServiceProvider),
                                            ref.read(appSigningProvider));
    });

// The notifier gets the container because the Ref lasts only for the build call. What it reads
// through the container adds no dependency to this entry.
const NotifierProvider<CachedCreditBalanceNotifier> cachedCreditBalanceProvider(
    QStringLiteral("cachedCreditBalanceProvider"),
    [](Ref &ref) { return std::make_shared<CachedCreditBalanceNotifier>(ref.container()); });

// Watched, so a replaced keychain entry gives a new repository; code that kept the old pointer
// still uses the old store.
const Provider<std::shared_ptr<ProviderSettingsRepository>> providerSettingsRepositoryProvider(
    QStringLiteral("providerSettingsRepositoryProvider"),
    [](Ref &ref) { return std::make_shared<ProviderSettingsRepository>(ref.watch(encryptedStorageProvider)); });

const Provider<std::shared_ptr<CustomApiRepository>> customApiRepositoryProvider(
    QStringLiteral("customApiRepositoryProvider"),
    [](Ref &ref) { return std::make_shared<CustomApiRepository>(ref.watch(encryptedStorageProvider)); });

const Provider<std::shared_ptr<LocalLLMHostClient>> localLLMHostClientProvider(
    QStringLiteral("localLLMHostClientProvider"), [](Ref &) { return std::make_shared<LocalLLMHostClient>(); });

const Provider<std::shared_ptr<PuterAppTokenCache>> puterAppTokenCacheProvider(
    QStringLiteral("puterAppTokenCacheProvider"), [](Ref &) { return std::make_shared<PuterAppTokenCache>(); });

const Provider<ChatServiceFactory> chatServiceFactoryProvider(
    QStringLiteral("chatServiceFactoryProvider"), [](Ref &ref) -> ChatServiceFactory {
        // Both helpers are read when the factory is built, so the services it creates share one
        // host client and one token cache.
        return [localModelHost = ref.read(localLLMHostClientProvider),
                puterAppTokens = ref.read(puterAppTokenCacheProvider)](const ChatServiceOptions &given) {
            // The caller's options are const, so the gaps are filled in a copy. A caller that
            // passes its own host but no token cache keeps that host and gets the shared cache.
            ChatServiceOptions options = given;
            if (!options.localModelHost)
                options.localModelHost = localModelHost;
            if (!options.puterAppTokens)
                options.puterAppTokens = puterAppTokens;
            return createChatService(options);
        };
    });

const Provider<AssetReader> assetReaderProvider(QStringLiteral("assetReaderProvider"),
                                                [](Ref &) -> AssetReader { return readBundledAsset; });

const StateProvider<int> modelsRefreshProvider(QStringLiteral("modelsRefreshProvider"), [](Ref &) { return 0; });

// Serves as a trigger, its number being ignored by the model list. Setting a state entry does not
// compare values, so even an equal number counts as a change.
const StateProvider<int> customApiModelsRefreshProvider(QStringLiteral("customApiModelsRefreshProvider"),
                                                        [](Ref &) { return 0; });

const FutureProvider<QList<CustomApiModel>> customApiModelsProvider(
    QStringLiteral("customApiModelsProvider"), [](Ref &ref) -> QCoro::Task<QList<CustomApiModel>> {
        // The value is dropped on purpose: the call only records the dependency. Both watches come
        // before the first co_await, while the Ref is still valid.
        ref.watch(customApiModelsRefreshProvider);
        const auto repository = ref.watch(customApiRepositoryProvider);
        // The local pointer keeps the repository alive during the load. If the entry is rebuilt
        // meanwhile, the late result is dropped.
        co_return co_await repository->loadCustomApiModels(true);
    });

const FutureProvider<OutputLengthConfig> outputLengthConfigProvider(
    QStringLiteral("outputLengthConfigProvider"), [](Ref &ref) -> QCoro::Task<OutputLengthConfig> {
        // Nothing is awaited here, so the result is ready before the build returns and readers do
        // not see a loading state.
        const AssetReader reader = ref.read(assetReaderProvider);
        try {
            co_return OutputLengthConfig::fromJsonString(reader(QStringLiteral("assets/prompts/output_length_presets.json")));
        } catch (const std::exception &e) {
            // Stack traces are not available here; the error's text is the whole report.
            logLine(QStringLiteral("[OutputLength] Failed to load bundled presets: ") + errorText(e));
        }
        // Reached when reading or parsing threw: the entry then holds the built-in presets as
        // data, not an error.
        co_return OutputLengthConfig(OutputLengthConfig::builtIn());
    });

} // namespace zolvi
