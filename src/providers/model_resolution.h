#pragma once

// Turns the selected endpoint id into a request target.

#include "models/api_config.h"
#include "models/custom_api_model.h"
#include "models/endpoint.h"
#include "models/model_entry.h"
#include "models/openclaw_gateway.h"
#include "models/provider_settings.h"
#include "providers/registry.h"
#include "services/chat/endpoint_resolution.h"
#include "utils/json_utils.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace zolvi {

// The selected endpoint id, as the model selection sheet keeps it (pref::selectedEndpointId).
extern const registry::StateProvider<std::optional<QString>> selectedEndpointIdProvider;
// The sheet's last choice (provider and model only); nothing sends with it.
extern const registry::StateProvider<ApiConfig> apiConfigProvider;
// "assets/providers.json" without its "pollinations" entry; loading or parse errors fail it.
extern const registry::FutureProvider<OrderedJson> providersAssetProvider;
// The target of the selected endpoint; ApiConfig::empty() when nothing usable is selected.
extern const registry::FutureProvider<ApiConfig> resolvedApiConfigProvider;
// The selected provider's account balance; none when nothing usable is selected or the
// provider reports no balance.
extern const registry::FutureProvider<std::optional<CreditBalance>> creditBalanceProvider;
// Lower-cased provider id -> the model that names conversations, from
// "assets/models/providers-data.json"; empty on any error.
extern const registry::FutureProvider<QMap<QString, QString>> providerTitleModelsProvider;

} // namespace zolvi
