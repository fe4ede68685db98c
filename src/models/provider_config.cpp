/*
 * Converts one provider's settings to and from JSON and makes amended copies, keeping unset fields
 * apart from empty or false ones.
 */
#include "models/provider_config.h"

#include "models/json_readers.h"

namespace zolvi {

ProviderConfig ProviderConfig::fromJson(const OrderedJson &json)
{
    requireObject(json, QStringLiteral("provider config"));
    return ProviderConfig(optionalBoolMember(json, "enabled"), optionalStringMember(json, "apiKey"),
                          optionalStringMember(json, "baseUrl"));
}

OrderedJson ProviderConfig::toJson() const
{
    OrderedJson out = OrderedJson::object();
    if (m_enabled)
        out["enabled"] = *m_enabled;
    if (m_apiKey)
        out["apiKey"] = json::toStd(*m_apiKey);
    if (m_baseUrl)
        out["baseUrl"] = json::toStd(*m_baseUrl);
    return out;
}

// Tests whether a change is present, not its value: false replaces true, and an empty key replaces
// a stored one.
ProviderConfig ProviderConfig::copyWith(Changes changes) const
{
    return ProviderConfig(changes.enabled ? changes.enabled : m_enabled,
                          changes.apiKey ? std::move(changes.apiKey) : m_apiKey, m_baseUrl);
}

} // namespace zolvi
