#pragma once

// Turns the selected endpoint id into a request target.

#include "models/api_config.h"
#include "models/custom_api_model.h"
#include "models/endpoint.h"
#include "models/model_entry.h"
#include "models/openclaw_gateway.h"
#include "models/provider_settings.h"
#include "providers/registry.h"
#include "utils/json_utils.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace zolvi {

// The selected endpoint id, as the model selection sheet keeps it ("selected_endpoint_id").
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

// The steps of the resolution, apart from the registry so each can be checked on its own.
namespace resolution {

// The first endpoint of the catalogue with exactly that id; none when there is none.
std::optional<Endpoint> findEndpoint(const std::vector<ModelEntry> &catalogue, const QString &endpointId);

// The target of a custom endpoint. The stored model is the one whose endpoint id
// ("custom_api_" + its name) is the selected id, else the first with the endpoint's model id.
// No stored model, or one without an address, gives ApiConfig::empty(): a custom endpoint is
// never sent to a public default address.
ApiConfig customTarget(const Endpoint &endpoint, const QList<CustomApiModel> &customModels);

// The target of a catalogue endpoint: the configured base address unless it is empty, else
// the provider's "default_URL" from the providers asset (empty when absent or not text).
ApiConfig catalogueTarget(const Endpoint &endpoint, const ProviderSettings &settings,
                          const std::optional<OrderedJson> &providersAsset);

// The target of an OpenClaw endpoint given the gateway its id names (none: not found).
ApiConfig openClawTarget(const OpenClawEndpointId &id, const std::optional<OpenClawGateway> &gateway);

} // namespace resolution

} // namespace zolvi
