#include "screens/models/conversation_cost.h"

namespace zolvi {

std::optional<double> ConversationCostSummary::preferredTotalCostDollars() const
{
    if (hasActualCost)
        return actualCostDollars;
    if (hasInputCost || hasOutputCost)
        return inputCostDollars + outputCostDollars;
    return std::nullopt;
}

namespace conversation_cost {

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

std::optional<double> messageActualTotalCostDollars(const Message &message)
{
    if (!isCounted(message))
        return std::nullopt;
    return message.actualTotalCost;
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
    double cost = 0;
    if (message.promptTokens && endpoint->inputCost())
        cost += static_cast<double>(*message.promptTokens) / 1'000'000.0 * *endpoint->inputCost();
    if (message.completionTokens && endpoint->outputCost())
        cost += static_cast<double>(*message.completionTokens) / 1'000'000.0 * *endpoint->outputCost();
    if (cost > 0)
        return cost;
    return std::nullopt;
}

ConversationCostSummary conversationCosts(const std::vector<Message> &messages, const std::vector<Endpoint> &endpoints)
{
    ConversationCostSummary s;
    for (const Message &m : messages) {
        if (!isCounted(m))
            continue;
        if (m.promptTokens)
            s.promptTokens += *m.promptTokens;
        if (m.completionTokens)
            s.completionTokens += *m.completionTokens;
        if (m.actualTotalCost) {
            s.hasActualCost = true;
            s.actualCostDollars += *m.actualTotalCost;
        }
        const Endpoint *endpoint = matchEndpoint(m, endpoints);
        if (!endpoint)
            continue;
        if (m.promptTokens && endpoint->inputCost()) {
            s.hasInputCost = true;
            s.inputCostDollars += static_cast<double>(*m.promptTokens) / 1'000'000.0 * *endpoint->inputCost();
        }
        if (m.completionTokens && endpoint->outputCost()) {
            s.hasOutputCost = true;
            s.outputCostDollars += static_cast<double>(*m.completionTokens) / 1'000'000.0 * *endpoint->outputCost();
        }
    }
    return s;
}

} // namespace conversation_cost

} // namespace zolvi
