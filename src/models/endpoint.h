#pragma once

#include "utils/json_utils.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zolvi {

// Everything but the four required strings; absent means unknown. Default initialisers
// let callers name only the fields they have ({.inputCost = 0.15}).
struct EndpointDetails {
    std::optional<QString> originalProvider = std::nullopt;
    std::optional<QString> type = std::nullopt;
    std::optional<double> inputCost = std::nullopt;  // US dollars per million prompt tokens
    std::optional<double> outputCost = std::nullopt; // US dollars per million completion tokens
    std::optional<QString> description = std::nullopt;
    std::optional<qint64> tokens = std::nullopt;
    std::optional<bool> isCodeModel = std::nullopt;
    std::optional<QStringList> supportedParameters = std::nullopt;
    std::optional<qint64> created = std::nullopt;
    bool operator==(const EndpointDetails &) const = default;
};

// One selectable model at one provider, with its display data, prices and capabilities.
// Immutable. An endpoint whose four strings are all empty stands for "no selection".
class Endpoint {
public:
    using Details = EndpointDetails;

    Endpoint() = default;
    Endpoint(QString id, QString provider, QString display, QString model, Details details = {});

    // Reads one catalogue record; throws TypeError when the record is rejected (a required
    // string missing, or a text field of another type).
    static Endpoint fromMap(const OrderedJson &map);

    // The name to show for a model id: the display of the first endpoint of that model (at
    // `provider` first, when given), else the last path segment of the id, trimmed.
    static QString resolveDisplayName(const std::vector<Endpoint> &endpoints, std::optional<QString> modelId,
                                      std::optional<QString> provider = {});

    const QString &id() const { return m_id; }
    const QString &provider() const { return m_provider; }
    const QString &display() const { return m_display; }
    const QString &model() const { return m_model; }
    const std::optional<QString> &originalProvider() const { return m_details.originalProvider; }
    const std::optional<QString> &type() const { return m_details.type; }
    const std::optional<double> &inputCost() const { return m_details.inputCost; }
    const std::optional<double> &outputCost() const { return m_details.outputCost; }
    const std::optional<QString> &description() const { return m_details.description; }
    const std::optional<qint64> &tokens() const { return m_details.tokens; }
    const std::optional<bool> &isCodeModel() const { return m_details.isCodeModel; }
    const std::optional<QStringList> &supportedParameters() const { return m_details.supportedParameters; }
    const std::optional<qint64> &created() const { return m_details.created; }
    const Details &details() const { return m_details; }

    // True for the "no selection" placeholder.
    bool isPlaceholder() const
    {
        return m_id.isEmpty() && m_provider.isEmpty() && m_display.isEmpty() && m_model.isEmpty();
    }
    // A type of "free", in any case; absent or any other type counts as paid.
    bool isFree() const;

    bool operator==(const Endpoint &) const = default;

private:
    QString m_id;
    QString m_provider;
    QString m_display;
    QString m_model;
    Details m_details;
};

} // namespace zolvi
