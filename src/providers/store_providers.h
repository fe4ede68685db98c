#pragma once

// The registry's stores, services and loaded assets. Start-up overrides the three store
// entries; everything else is built from them on first use and kept for the process.

#include "models/custom_api_model.h"
#include "models/output_length_preset.h"
#include "providers/registry.h"
#include "services/cloud/auth_service.h"
#include "services/chat/chat_service_factory.h"
#include "services/cloud/sync_service.h"
#include "storage/custom_api_repository.h"
#include "storage/key_value_storage.h"
#include "storage/provider_settings_repository.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace zolvi {

class SQLiteStorage;
class CachedCreditBalanceNotifier;
class HostedAuthClient;
class LocalLLMHostClient;
class PuterAppTokenCache;
class UsageTrackingService;

// Reads an asset of the application by its "assets/..." name; throws when it is missing.
using AssetReader = std::function<QString(const QString &assetPath)>;
// Builds a chat client; createChatService, given the process's shared parts, outside tests.
using ChatServiceFactory = std::function<std::shared_ptr<ChatService>(const ChatServiceOptions &)>;

// ---- Stores (overridden at start-up) -------------------------------------------------------------

// Throws UnsupportedError "Storage provider not initialized. Override in main." unless overridden.
extern const registry::Provider<std::shared_ptr<SQLiteStorage>> storageProvider;
// Throws UnsupportedError "preferencesStorageProvider must be overridden in main" unless overridden.
extern const registry::Provider<std::shared_ptr<KeyValueStorage>> preferencesStorageProvider;
// The keychain store; start-up puts in the one the encryption service keeps.
extern const registry::Provider<std::shared_ptr<KeyValueStorage>> encryptedStorageProvider;

// The hosted-auth client start-up made; signed out unless overridden.
extern const registry::Provider<std::shared_ptr<HostedAuthClient>> hostedAuthClientProvider;

// ---- Services ------------------------------------------------------------------------------------

// The account service over the hosted-auth client, the keychain and the store.
extern const registry::Provider<std::shared_ptr<AuthService>> authServiceProvider;
// The sync service; its completion callback waits for a refresh of the credit balance.
extern const registry::Provider<std::shared_ptr<SyncService>> syncServiceProvider;
// The sync service's state signal; no value until its first event.
extern const registry::StreamProvider<SyncState> syncStateProvider;
extern const registry::Provider<std::shared_ptr<UsageTrackingService>> usageTrackingServiceProvider;
extern const registry::NotifierProvider<CachedCreditBalanceNotifier> cachedCreditBalanceProvider;
extern const registry::Provider<std::shared_ptr<ProviderSettingsRepository>> providerSettingsRepositoryProvider;
extern const registry::Provider<std::shared_ptr<CustomApiRepository>> customApiRepositoryProvider;
// The application's end of the local-model channel, shared by the on-device clients and the
// model sheet.
extern const registry::Provider<std::shared_ptr<LocalLLMHostClient>> localLLMHostClientProvider;
// The Puter application token every Puter client shares.
extern const registry::Provider<std::shared_ptr<PuterAppTokenCache>> puterAppTokenCacheProvider;
// How chat clients are made (the credit balance asks one for the account balance). Options
// without the host client or the Puter token cache get the two entries above.
extern const registry::Provider<ChatServiceFactory> chatServiceFactoryProvider;

// ---- Catalogue and assets ------------------------------------------------------------------------

// The application's assets, from its resources.
extern const registry::Provider<AssetReader> assetReaderProvider;
// Bumped (never reset) after anything that changes the catalogue: rebuilds it and the resolution.
extern const registry::StateProvider<int> modelsRefreshProvider;
// Bumped after custom endpoints change: rereads them from the keychain.
extern const registry::StateProvider<int> customApiModelsRefreshProvider;
extern const registry::FutureProvider<QList<CustomApiModel>> customApiModelsProvider;
// "assets/prompts/output_length_presets.json", or the built-in presets when it cannot be read.
extern const registry::FutureProvider<OutputLengthConfig> outputLengthConfigProvider;

// Reads an asset that ships inside the application; throws FileSystemException when missing.
QString readBundledAsset(const QString &assetPath);

} // namespace zolvi
