/*
 * Maps provider ids to their settings, reads and writes them as a nested JSON object, and makes
 * changed copies that leave the source value untouched.
 */
#include "models/provider_settings.h"

#include "models/json_readers.h"

namespace zolvi {

ProviderSettings ProviderSettings::fromJson(const OrderedJson &json)
{
    const OrderedJson &providers = memberOrNull(json, "providers");
    if (!providers.is_object())
        return empty();
    Map map;
    for (const auto &[id, value] : providers.items()) {
        if (!value.is_object())
            continue;
        map.insert(json::toQ(id), ProviderConfig::fromJson(value));
    }
    return ProviderSettings(std::move(map));
}

OrderedJson ProviderSettings::toJson() const
{
    OrderedJson providers = OrderedJson::object();
    for (const auto &[id, config] : m_providers)
        providers[json::toStd(id)] = config.toJson();
    OrderedJson out = OrderedJson::object();
    // Written even when there are no providers, as an empty object.
    out["providers"] = std::move(providers);
    return out;
}

// An unknown id gives a config with every field unset, so the result alone cannot tell it from a
// stored empty config.
ProviderConfig ProviderSettings::configFor(const QString &providerId) const
{
    return m_providers.value(providerId).value_or(ProviderConfig());
}

ProviderSettings ProviderSettings::copyWithProvider(const QString &providerId, ProviderConfig config) const
{
    Map copy = m_providers;
    copy.insert(providerId, std::move(config));
    return ProviderSettings(std::move(copy));
}

} // namespace zolvi
