#pragma once

#include <QString>

#include <optional>

namespace zolvi::bubble {

// Amounts of credits as the bubble writes them: two significant digits from 1 up, one below,
// trailing zeros dropped ("990", "12", "1.2", "0.03", "0.0005"); "—" for no amount.
QString formatCredits(std::optional<double> credits);

// The last path segment of a model id, trimmed; empty for no name.
QString shortenedModelName(const std::optional<QString> &modelName);

// The message's cost in credits: the reported one when given, else the estimate from its tokens
// and the model's prices (dollars per million tokens); none when neither part can be computed.
std::optional<double> messageCostCredits(std::optional<double> costCredits, std::optional<double> promptTokens,
                                         std::optional<double> completionTokens,
                                         std::optional<double> inputPricePerMillion,
                                         std::optional<double> outputPricePerMillion);

// What the usage line under a non-user bubble shows.
struct UsageLineInputs {
    bool isUser = false;
    bool showUsage = false;
    std::optional<double> promptTokens;
    std::optional<double> completionTokens;
    std::optional<double> costCredits;
    std::optional<double> conversationCostCredits;
    std::optional<double> inputPricePerMillion;
    std::optional<double> outputPricePerMillion;
    std::optional<QString> modelName;
    // Display settings.
    bool showUsageStats = true;
    bool showModelNames = true;
    bool creditsDisplayDisabled = false;
};

struct UsageLine {
    // The line is part of the bubble at all (it may still draw nothing).
    bool present = false;
    bool showFigures = false;
    bool showModel = false;
    // "<message cost> / <conversation cost>".
    QString figures;
};

UsageLine usageLine(const UsageLineInputs &in);

} // namespace zolvi::bubble
