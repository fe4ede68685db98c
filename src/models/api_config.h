#pragma once

#include <QString>

#include <optional>

namespace zolvi {

// The resolved target of a request: which client to create, at which address, with which key,
// for which model, and on behalf of which upstream provider. Immutable.
struct ApiConfig {
    QString provider; // selects the chat client; "custom_api", "openclaw" or a catalogue provider id
    QString baseUrl;  // may be empty: the client then uses its own default address
    QString apiKey;   // empty when none is stored
    QString model;
    std::optional<QString> originalProvider;
    // For an OpenClaw gateway: the agent the current user is bound to; none without a binding.
    std::optional<QString> openClawAgentId;

    // The target of an empty selection and of every failed resolution.
    static ApiConfig empty() { return {}; }
    // Callers send only with a usable target; anything else means "no model selected".
    bool isUsable() const { return !provider.isEmpty() && !model.isEmpty(); }

    bool operator==(const ApiConfig &) const = default;
};

// The provider's account balance, in dollars as the provider reports it.
struct CreditBalance {
    double balance = 0;
    bool operator==(const CreditBalance &) const = default;
};

} // namespace zolvi
