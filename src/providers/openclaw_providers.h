#pragma once

#include "models/user.h"
#include "providers/registry.h"
#include "services/cloud/openclaw_gateway_repository.h"
#include "services/openclaw/openclaw_device_identity.h"
#include "services/openclaw/openclaw_user_binding.h"
#include "utils/json_utils.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zolvi {

// The saved OpenClaw gateways, over the keychain store.
extern const registry::Provider<std::shared_ptr<OpenClawGatewayRepository>> openClawGatewayRepositoryProvider;
// The current user's gateway binding, over the keychain store and the SQLite store's user.
extern const registry::Provider<std::shared_ptr<OpenClawUserBindingRepository>> openClawUserBindingRepositoryProvider;
// Raised by one after every change of the gateways or of the binding.
extern const registry::StateProvider<int> openClawConnectionRefreshProvider;
// The current user's binding; none without a current user. Follows the user and the counter.
extern const registry::FutureProvider<std::optional<OpenClawUserBinding>> openClawUserBindingProvider;
// Lists a gateway's models with this device's identity and its stored device tokens.
extern const registry::Provider<OpenClawModelsFetcher> openClawModelsFetcherProvider;

// This installation's device identity, created in the keychain at its first use.
extern const registry::FutureProvider<OpenClawDeviceIdentity> openClawDeviceIdentityProvider;
// The gateways' device tokens, over the keychain store.
extern const registry::Provider<std::shared_ptr<OpenClawDeviceTokenStore>> openClawDeviceTokenStoreProvider;
// The identity of openClawDeviceIdentityProvider; a failure is passed on and the entry dropped,
// so that a keychain that was locked is asked again at the next use.
QCoro::Task<OpenClawDeviceIdentity> openClawDeviceIdentity(registry::Container &container);

// The catalogue records of an OpenClaw user's bound gateway (one per model the gateway lists),
// or none; never fails.
using OpenClawEndpointsLoader = std::function<QCoro::Task<std::vector<OrderedJson>>(std::optional<User> user)>;
extern const registry::Provider<OpenClawEndpointsLoader> openClawEndpointsLoaderProvider;

} // namespace zolvi
