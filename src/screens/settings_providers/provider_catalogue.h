#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zolvi {

// What the providers section shows of one entry of "assets/providers.json".
struct ProviderRowInfo {
    QString id;
    QString name;
    bool needsKey = true;

    bool operator==(const ProviderRowInfo &) const = default;
};

// The rows of the providers section, in the asset's order, without the providers that are never
// shown ("puter", "edenai", "pollinations"). "name", else "short_name", else the id names a row;
// "needs_key" counts when it is true or the text "true" in any case, and an absent one means a
// key is needed. Throws FormatException when the text is not a JSON object.
QList<ProviderRowInfo> readProviderRows(const QString &assetText);

// What the provider configuration page shows of one provider.
struct ProviderDetails {
    std::optional<QString> signupUrl;
    std::optional<QString> description;
    QString displayName;
    QString defaultBaseUrl;
    bool testSupported = true;

    bool operator==(const ProviderDetails &) const = default;
};

// The provider's details from the asset text. Fields are taken in a fixed order; a field of an
// unexpected type, or text that is not JSON, ends the reading there and keeps what was taken
// before it. A provider the asset does not list keeps the defaults (its id as the name).
ProviderDetails readProviderDetails(const QString &providerId, const QString &assetText);

} // namespace zolvi
