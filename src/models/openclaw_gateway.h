#pragma once

#include <QString>

#include <optional>

namespace zolvi {

// One saved OpenClaw gateway. Immutable.
struct OpenClawGateway {
    QString id;      // 16 lowercase hex characters, fixed at creation
    QString label;   // may be empty
    QString baseUrl; // blank means unusable
    QString apiKey;  // may be empty

    bool isEmpty() const { return baseUrl.trimmed().isEmpty(); }
    // The label, or the address when the label is empty.
    QString displayName() const { return label.isEmpty() ? baseUrl : label; }

    bool operator==(const OpenClawGateway &) const = default;
};

// The two halves of an OpenClaw endpoint id "openclaw:<gatewayId>:<modelId>".
struct OpenClawEndpointId {
    QString gatewayId;
    QString modelId; // everything after the colon that follows the gateway id; may hold colons
    bool operator==(const OpenClawEndpointId &) const = default;
};

inline QString openClawEndpointId(const QString &gatewayId, const QString &modelId)
{
    return QStringLiteral("openclaw:") + gatewayId + QLatin1Char(':') + modelId;
}

// None unless the id starts with "openclaw:" and the rest holds a colon that is neither its
// first nor its last character (the first colon counts).
inline std::optional<OpenClawEndpointId> parseOpenClawEndpointId(const QString &endpointId)
{
    static const QString prefix = QStringLiteral("openclaw:");
    if (!endpointId.startsWith(prefix))
        return std::nullopt;
    const QString rest = endpointId.mid(prefix.size());
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon <= 0 || colon == rest.size() - 1)
        return std::nullopt;
    return OpenClawEndpointId{rest.left(colon), rest.mid(colon + 1)};
}

} // namespace zolvi
