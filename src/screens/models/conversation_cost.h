#pragma once

// What an answer and a whole conversation cost, in dollars: the costs the providers reported,
// or else estimates from token counts and the catalogue's prices.

#include "models/endpoint.h"
#include "models/message.h"

#include <QList>

#include <optional>
#include <vector>

namespace zolvi {

// The totals of one conversation.
struct ConversationCostSummary {
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    double inputCostDollars = 0;
    double outputCostDollars = 0;
    double actualCostDollars = 0;
    bool hasActualCost = false;
    bool hasInputCost = false;
    bool hasOutputCost = false;

    // The reported total when any answer carried one (estimates of the others are then left
    // out), else the estimate when there is one, else none.
    std::optional<double> preferredTotalCostDollars() const;
};

namespace conversation_cost {

// Credits are thousandths of a dollar.
inline double creditsFromDollars(double dollars) { return dollars * 1000; }

// Answers and usage rows count; every other role costs nothing.
bool isCounted(const Message &message);

// The catalogue entry that prices a message: its model at its own provider when that provider
// lists it, else the first listing of the model. None without a model name or a listing.
const Endpoint *matchEndpoint(const Message &message, const std::vector<Endpoint> &endpoints);

// The reported cost when there is one (0 included), else the estimate when it is above 0.
std::optional<double> messageCostDollars(const Message &message, const std::vector<Endpoint> &endpoints);
// Takes the chat's own list, so that following every redraw of a streamed answer copies nothing.
ConversationCostSummary conversationCosts(const QList<Message> &messages, const std::vector<Endpoint> &endpoints);

} // namespace conversation_cost

} // namespace zolvi
