/*
 * Works out dollar costs for one message and for a whole conversation. Each counted message is
 * matched to a catalogue endpoint, whose prices turn token counts into an estimate per side; a
 * cost reported with the message is taken as it is. The conversation pass gathers reported and
 * estimated totals side by side, and the summary chooses between them only when asked for its
 * preferred total.
 */
#include "screens/models/conversation_cost.h"

#include <QHash>

namespace zolvi {

std::optional<double> ConversationCostSummary::preferredTotalCostDollars() const
{
    if (hasActualCost)
        return actualCostDollars;
    // One known side is enough; the other still holds its initial 0 and adds nothing.
    if (hasInputCost || hasOutputCost)
        return inputCostDollars + outputCostDollars;
    return std::nullopt;
}

namespace conversation_cost {

namespace {

// The catalogue's estimate of each side of a message, in dollars; none where the tokens or the
// price are unknown.
struct Estimate {
    std::optional<double> input;
    std::optional<double> output;
};

Estimate estimate(const Message &message, const Endpoint &endpoint)
{
    // For example, 2,000 tokens at 3 dollars per million give 2,000 / 1,000,000 * 3 = 0.006. Zero
    // tokens at a known price give 0 rather than none, so the side still counts as estimated.
    const auto side = [](const std::optional<qint64> &tokens, const std::optional<double> &pricePerMillion) {
        return tokens && pricePerMillion
                   ? std::optional<double>(static_cast<double>(*tokens) / 1'000'000.0 * *pricePerMillion)
                   : std::nullopt;
    };
    return {side(message.promptTokens, endpoint.inputCost()), side(message.completionTokens, endpoint.outputCost())};
}

} // namespace

bool isCounted(const Message &message)
{
    return message.role == QLatin1String("assistant") || message.role == QLatin1String("usage");
}

const Endpoint *matchEndpoint(const Message &message, const std::vector<Endpoint> &endpoints)
{
    if (!message.modelName)
        return nullptr;
    const QString &model = *message.modelName;
    if (message.provider) {
        for (const Endpoint &e : endpoints) {
            if (e.model() == model && e.provider() == *message.provider)
                return &e;
        }
    }
    for (const Endpoint &e : endpoints) {
        if (e.model() == model)
            return &e;
    }
    return nullptr;
}

std::optional<double> messageCostDollars(const Message &message, const std::vector<Endpoint> &endpoints)
{
    if (!isCounted(message))
        return std::nullopt;
    if (message.actualTotalCost)
        return message.actualTotalCost;
    const Endpoint *endpoint = matchEndpoint(message, endpoints);
    if (!endpoint)
        return std::nullopt;
    const Estimate e = estimate(message, *endpoint);
    // A side without an estimate counts as 0, so one priced side still gives a cost. A sum of 0 is
    // returned as none.
    const double cost = e.input.value_or(0) + e.output.value_or(0);
    if (cost > 0)
        return cost;
    return std::nullopt;
}

ConversationCostSummary conversationCosts(const QList<Message> &messages, const std::vector<Endpoint> &endpoints)
{
    ConversationCostSummary s;
    // A conversation names a few models thousands of times: each (provider, model) is looked up
    // in the catalogue once.
    QHash<QString, const Endpoint *> matched;
    for (const Message &m : messages) {
        if (!isCounted(m))
            continue;
        if (m.promptTokens)
            s.promptTokens += *m.promptTokens;
        if (m.completionTokens)
            s.completionTokens += *m.completionTokens;
        if (m.actualTotalCost) {
            // The estimate below is still gathered for this message, but in separate fields, so
            // the two kinds are not added together.
            s.hasActualCost = true;
            s.actualCostDollars += *m.actualTotalCost;
        }
        if (!m.modelName)
            continue;
        // The leading digit keeps a missing provider apart from an empty one: provider "p" with
        // model "m" gives "1p\nm", no provider gives "0\nm".
        const QString key = (m.provider ? QStringLiteral("1") + *m.provider : QStringLiteral("0")) + QLatin1Char('\n') + *m.modelName;
        auto found = matched.constFind(key);
        // A null match is stored too, so a model without a listing is also searched for only once.
        if (found == matched.constEnd())
            found = matched.insert(key, matchEndpoint(m, endpoints));
        const Endpoint *endpoint = *found;
        if (!endpoint)
            continue;
        const Estimate e = estimate(m, *endpoint);
        if (e.input) {
            s.hasInputCost = true;
            s.inputCostDollars += *e.input;
        }
        if (e.output) {
            s.hasOutputCost = true;
            s.outputCostDollars += *e.output;
        }
    }
    return s;
}

} // namespace conversation_cost

} // namespace zolvi
