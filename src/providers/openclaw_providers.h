#pragma once

#include "models/user.h"
#include "providers/registry.h"
#include "services/cloud/openclaw_gateway_repository.h"
#include "utils/json_utils.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zolvi {

// The saved OpenClaw gateways, over the keychain store.
extern const registry::Provider<std::shared_ptr<OpenClawGatewayRepository>> openClawGatewayRepositoryProvider;

// The catalogue records of an OpenClaw user's bound gateway (one per model the gateway lists),
// or none; never fails. This build has no gateway client yet, so the default lists nothing; the
// gateway subsystem overrides it.
using OpenClawEndpointsLoader = std::function<QCoro::Task<std::vector<OrderedJson>>(std::optional<User> user)>;
extern const registry::Provider<OpenClawEndpointsLoader> openClawEndpointsLoaderProvider;

} // namespace zolvi
