#pragma once

#include "models/provider_config.h"
#include "utils/json_utils.h"
#include "utils/ordered_map.h"

#include <QString>

namespace zolvi {

// The user's settings of every provider, keyed by provider id in the order they were added.
// Immutable: changes make a new value.
class ProviderSettings {
public:
    using Map = OrderedMap<QString, ProviderConfig>;

    ProviderSettings() = default;
    explicit ProviderSettings(Map providers) : m_providers(std::move(providers)) {}

    static ProviderSettings empty() { return ProviderSettings(); }
    // {"providers": {<id>: <config>, ...}}. A "providers" member that is not an object gives
    // empty settings and members that are not objects are skipped; a config of the wrong
    // shape throws TypeError (the caller decides what that means for the whole value).
    static ProviderSettings fromJson(const OrderedJson &json);
    OrderedJson toJson() const;

    const Map &providers() const { return m_providers; }
    // The provider's config, or the empty config when it has none.
    ProviderConfig configFor(const QString &providerId) const;
    // A copy with the provider's entry set: replaced in place, or appended when new.
    ProviderSettings copyWithProvider(const QString &providerId, ProviderConfig config) const;

    bool operator==(const ProviderSettings &) const = default;

private:
    Map m_providers;
};

} // namespace zolvi
