#pragma once

// The rules of the model selection sheet that do not depend on a view: which endpoints a tab
// shows and in which order, how prices and popularity read, and the price tint of a row.

#include "models/endpoint.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace zolvi::model_selection {

// Sort keys of the sheet's drop-down.
inline const QString kSortName = QStringLiteral("name");
inline const QString kSortPopularity = QStringLiteral("popularity");
inline const QString kSortHighest = QStringLiteral("highest");
inline const QString kSortLowest = QStringLiteral("lowest");
inline const QString kSortNewest = QStringLiteral("newest");
inline const QString kAllProviders = QStringLiteral("all");

// Provider id -> display name, from "assets/providers.json".
using ProviderNames = QHash<QString, QString>;

// True for on-device models: the original provider (else the provider), trimmed and
// lower-cased, is "local_llm".
bool isLocalLlmEndpoint(const Endpoint &endpoint);
// The on-device model spec of an endpoint: its model id, trimmed.
QString localModelSpec(const Endpoint &endpoint);

// Sorts a tab's list in place. The paid list knows every key; the free list is never sorted by
// price ("highest" and "lowest" sort it by name). Unknown keys sort by name.
void sortEndpoints(std::vector<Endpoint> &list, const QString &sortKey, bool freeList);

// Keeps the endpoints whose display name or model id contains the query (trimmed, any case).
std::vector<Endpoint> applySearch(const std::vector<Endpoint> &list, const QString &query);
// The provider filter (exact id unless "all"), the Code switch (code models hidden while it is
// off), then the search.
std::vector<Endpoint> applyFilters(const std::vector<Endpoint> &list, const QString &providerFilter, bool showCodeModels,
                                   const QString &query);

// The display name of a provider when one is known and not blank, else the id.
QString providerLabel(const QString &providerId, const ProviderNames &names);
// The provider a row names: the original provider when it has one, else the provider.
QString providerDisplayForEndpoint(const Endpoint &endpoint, const ProviderNames &names);
// The distinct trimmed provider ids of the catalogue, sorted by their labels (any case).
QStringList availableProviders(const std::vector<Endpoint> &endpoints, const ProviderNames &names);
// Reads "assets/providers.json": each member's "name", else its "short_name". Throws on text
// that is not a JSON object.
ProviderNames parseProviderNames(const QString &json);

// "$" and two decimals; empty for no price.
QString formatCost(std::optional<double> price);
// Billions of tokens with " B": two decimals below 1, one below 10, none from 10 on.
QString formatTokens(qint64 tokens);
// The shortest text that reads back as the same number, with at least one decimal, and in
// exponent form below 1e-6 and from 1e21 on (0.15, 15.0, 1.5e-7, 1e+21).
QString formatPrice(double value);

// The tint behind a row's info button: green for the cheapest, red for the dearest output
// prices, fading out towards the middle of the scale; a faint white for unpriced paid models.
QColor costShadeColor(const Endpoint &endpoint);

// `text` shortened from the left behind a leading "…" so that `widthOf` it is at most
// `maxWidth`; empty when not even "…" fits. Works on UTF-16 code units but never cuts a
// surrogate pair in two.
QString ellipsizeLeft(const QString &text, double maxWidth, const std::function<double(const QString &)> &widthOf);

// The text of a failure as the download dialog shows it: trimmed, without a leading
// "Exception: ".
QString failureMessage(const QString &errorText);
// True when a failure message says the disk is full.
bool isStorageFullMessage(const QString &message);

} // namespace zolvi::model_selection
