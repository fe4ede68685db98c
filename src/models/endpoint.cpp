/*
 * Turns a catalogue record into an Endpoint and finds the name to show for a model id in a list of
 * them. Text members go through the strict readers, which throw on a wrong type, while prices,
 * token counts, flags and creation times go through the lenient ones. A record is therefore
 * rejected for a malformed text field but kept when a price cannot be read.
 */
#include "models/endpoint.h"

#include "models/json_readers.h"

namespace zolvi {

Endpoint::Endpoint(QString id, QString provider, QString display, QString model, Details details)
    : m_id(std::move(id))
    , m_provider(std::move(provider))
    , m_display(std::move(display))
    , m_model(std::move(model))
    , m_details(std::move(details))
{
}

Endpoint Endpoint::fromMap(const OrderedJson &map)
{
    // Checked first so that the error names the endpoint; a non-object would otherwise be reported
    // as a bad "id".
    requireObject(map, QStringLiteral("endpoint"));
    QString id = requiredStringMember(map, "id");
    QString provider = requiredStringMember(map, "provider");
    QString display = requiredStringMember(map, "display");
    QString model = requiredStringMember(map, "model");
    Details details;
    details.originalProvider = optionalStringMember(map, "original_provider");
    details.type = optionalStringMember(map, "type");
    details.inputCost = flexibleNumber(memberOrNull(map, "input_cost"));
    details.outputCost = flexibleNumber(memberOrNull(map, "output_cost"));
    details.description = optionalStringMember(map, "description");
    details.tokens = flexibleInteger(memberOrNull(map, "tokens"));
    // Not kept, but a record with a non-text value here is malformed all the same.
    optionalStringMember(map, "tokens_formatted");
    details.isCodeModel = flexibleBool(memberOrNull(map, "is_code_model"));
    const OrderedJson &parameters = memberOrNull(map, "supported_parameters");
    // Anything but an array leaves the list unset, while an empty array gives an empty list, so
    // "unknown" and "none" stay distinct.
    if (parameters.is_array()) {
        QStringList list;
        list.reserve(qsizetype(parameters.size()));
        for (const auto &p : parameters)
            list.append(json::textForm(p));
        details.supportedParameters = std::move(list);
    }
    details.created = flexibleInteger(memberOrNull(map, "created"));
    return Endpoint(std::move(id), std::move(provider), std::move(display), std::move(model), std::move(details));
}

QString Endpoint::resolveDisplayName(const std::vector<Endpoint> &endpoints, std::optional<QString> modelId,
                                     std::optional<QString> provider)
{
    if (!modelId || modelId->isEmpty())
        return QString();
    const Endpoint *found = nullptr;
    // A match at the given provider beats list order; without one, the search below takes the
    // model at any provider. With entries at A and then B, provider B picks the second and
    // provider C falls back to the first.
    if (provider && !provider->isEmpty()) {
        for (const auto &e : endpoints) {
            if (e.model() == *modelId && e.provider() == *provider) {
                found = &e;
                break;
            }
        }
    }
    if (!found) {
        for (const auto &e : endpoints) {
            if (e.model() == *modelId) {
                found = &e;
                break;
            }
        }
    }
    if (found && !found->display().isEmpty())
        return found->display();
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole id; "org/name" gives "name".
    const qsizetype slash = modelId->lastIndexOf(QLatin1Char('/'));
    return modelId->mid(slash + 1).trimmed();
}

bool Endpoint::isFree() const
{
    return m_details.type && m_details.type->compare(QLatin1String("free"), Qt::CaseInsensitive) == 0;
}

} // namespace zolvi
