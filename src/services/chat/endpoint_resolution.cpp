/*
 * Turns a selected endpoint into the ApiConfig a request is sent with. The catalogue lookup finds
 * the endpoint, and a separate builder for custom, catalogue and OpenClaw endpoints fills in
 * provider, address, key and model. The custom and OpenClaw builders return an empty config when
 * the address is blank; the catalogue builder can return a config whose address is empty.
 */
#include "services/chat/endpoint_resolution.h"

#include "config/environment_config.h"
#include "utils/log.h"

namespace zolvi {

namespace resolution {

std::optional<Endpoint> findEndpoint(const std::vector<ModelEntry> &catalogue, const QString &endpointId)
{
    for (const auto &entry : catalogue) {
        for (const auto &endpoint : entry.endpoints()) {
            if (endpoint.id() == endpointId)
                return endpoint;
        }
    }
    return std::nullopt;
}

ApiConfig customTarget(const Endpoint &endpoint, const QList<CustomApiModel> &customModels)
{
    // Two endpoints may serve the same model id from different servers: the endpoint's own id
    // names the one the user picked.
    const CustomApiModel *chosen = nullptr;
    for (const auto &m : customModels) {
        // With stored models "home" and "work" both serving "m1", the id "custom_api_work" picks
        // "work", where a search by model id would stop at "home".
        if (QStringLiteral("custom_api_") + m.modelName() == endpoint.id()) {
            chosen = &m;
            break;
        }
    }
    // Reached when no stored name matches the id; among several models with the same model id, the
    // first in the list wins.
    if (!chosen) {
        for (const auto &m : customModels) {
            if (m.modelId() == endpoint.model()) {
                chosen = &m;
                break;
            }
        }
    }
    if (!chosen || chosen->baseUrl().trimmed().isEmpty()) {
        logLine(QStringLiteral("[resolvedApiConfig] Custom endpoint ") + endpoint.id()
                + QStringLiteral(" has no server address; nothing is sent"));
        return ApiConfig::empty();
    }
    return {QStringLiteral("custom_api"), chosen->baseUrl(), chosen->apiKey(), endpoint.model(), std::nullopt, std::nullopt};
}

ApiConfig catalogueTarget(const Endpoint &endpoint, const ProviderSettings &settings,
                          const std::optional<OrderedJson> &providersAsset)
{
    const ProviderConfig config = settings.configFor(endpoint.provider());
    QString defaultUrl;
    // Each level's type is checked before it is read, because get on a value that is not text
    // would throw; a malformed asset just leaves the address empty.
    if (providersAsset && providersAsset->is_object()) {
        const auto it = providersAsset->find(endpoint.provider().toStdString());
        if (it != providersAsset->end() && it->is_object()) {
            const auto url = it->find("default_URL");
            if (url != it->end() && url->is_string())
                defaultUrl = QString::fromStdString(url->get<std::string>());
        }
    }
    // The user's own address first, then one set for this provider at run time (tests point a
    // built-in provider at a server of their own), then the catalogue's.
    const std::optional<QString> runTime = EnvironmentConfig::providerBaseUrlOverride(endpoint.provider());
    // An empty configured address counts as unset, but a run-time value wins over the catalogue's
    // whenever it is present.
    const QString baseUrl = (config.baseUrl() && !config.baseUrl()->isEmpty()) ? *config.baseUrl()
                            : runTime                                          ? *runTime
                                                                               : defaultUrl;
    return {endpoint.provider(), baseUrl, config.apiKey().value_or(QString()), endpoint.model(),
            endpoint.originalProvider(), std::nullopt};
}

ApiConfig openClawTarget(const OpenClawEndpointId &id, const std::optional<OpenClawGateway> &gateway)
{
    // A gateway that was not found and one with a blank address end the same way, so no request
    // gets a target without a server.
    if (!gateway || gateway->baseUrl.trimmed().isEmpty())
        return ApiConfig::empty();
    return {QStringLiteral("openclaw"), gateway->baseUrl, gateway->apiKey, id.modelId, std::nullopt, std::nullopt};
}

} // namespace resolution

} // namespace zolvi
