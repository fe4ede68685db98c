#pragma once

#include "utils/json_utils.h"

#include <QString>

#include <optional>

namespace zolvi {

// One provider's user settings. An unset field means the user has not set it: an unset
// `enabled` leaves the decision to the catalogue rules, an unset `baseUrl` keeps the
// provider's default address.
class ProviderConfig {
public:
    ProviderConfig() = default;
    ProviderConfig(std::optional<bool> enabled, std::optional<QString> apiKey, std::optional<QString> baseUrl)
        : m_enabled(enabled)
        , m_apiKey(std::move(apiKey))
        , m_baseUrl(std::move(baseUrl))
    {
    }

    // Each key is optional; "enabled" must be a boolean or null, "apiKey" and "baseUrl"
    // strings or null, else TypeError.
    static ProviderConfig fromJson(const OrderedJson &json);
    // {"enabled", "apiKey", "baseUrl"} in that order, each only when set.
    OrderedJson toJson() const;

    // Default initialisers let callers name only what they change ({.enabled = true}).
    struct Changes {
        std::optional<QString> apiKey = std::nullopt;
        std::optional<bool> enabled = std::nullopt;
    };
    // A copy in which every given change replaces its field. A change cannot clear a field,
    // and the base address is always kept.
    ProviderConfig copyWith(Changes changes) const;

    const std::optional<bool> &enabled() const { return m_enabled; }
    const std::optional<QString> &apiKey() const { return m_apiKey; }
    const std::optional<QString> &baseUrl() const { return m_baseUrl; }

    bool operator==(const ProviderConfig &) const = default;

private:
    std::optional<bool> m_enabled;
    std::optional<QString> m_apiKey;
    std::optional<QString> m_baseUrl;
};

} // namespace zolvi
