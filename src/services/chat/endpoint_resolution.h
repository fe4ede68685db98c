#pragma once

// The steps that turn a selected endpoint into the target of a request, apart from the registry
// so each can be checked on its own. Pure functions.

#include "models/api_config.h"
#include "models/custom_api_model.h"
#include "models/endpoint.h"
#include "models/model_entry.h"
#include "models/openclaw_gateway.h"
#include "models/provider_settings.h"
#include "utils/json_utils.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace zolvi {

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
