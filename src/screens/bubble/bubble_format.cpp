/*
 * Turns credit amounts, model ids and token prices into what the usage line under a bubble shows.
 * usageLine first decides whether the line exists, then which parts are visible, and only for
 * visible figures prices the message with messageCostCredits and writes both amounts with
 * formatCredits. The functions keep no state between calls.
 */
#include "screens/bubble/bubble_format.h"

#include <algorithm>
#include <cmath>

namespace zolvi::bubble {

namespace {

// 10^exponent; exact for the non-negative exponents the rounding unit takes.
double powerOfTen(int exponent)
{
    if (exponent < 0)
        return std::pow(10.0, exponent);
    double value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

} // namespace

QString formatCredits(std::optional<double> credits)
{
    // Infinity or NaN has no digits to round: shown like a missing amount.
    if (!credits || !std::isfinite(*credits))
        return QStringLiteral("—");
    const double a = std::fabs(*credits);
    if (a == 0)
        return QStringLiteral("0");
    const int significant = a >= 1 ? 2 : 1;
    // Decimal exponent of the leading digit, as natural log over ln 10: 2 for 990, -2 for 0.03.
    const int d = int(std::floor(std::log(a) / 2.302585092994046));
    // Place value of the last digit kept. 1234 has d = 3 and two digits, so the unit is 100 and
    // the result 1200; 0.034 has d = -2 and one digit, so the unit is 0.01 and the result 0.03.
    const double unit = powerOfTen(d - significant + 1);
    // std::round takes halves away from zero.
    const double rounded = std::round(a / unit) * unit;
    // Just enough decimals for the kept digits: one for 1.2, four for 0.0005. For 1234 the count
    // would be negative, hence the floor of 0.
    QString text = QString::number(rounded, 'f', std::max(0, significant - 1 - d));
    if (text.contains(QLatin1Char('.'))) {
        // Runs only after a decimal point was found, so the zero of "990" stays. 9.96 rounds up to
        // "10.0" and ends as "10".
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    if (*credits < 0)
        text.prepend(QLatin1Char('-'));
    return text;
}

QString shortenedModelName(const std::optional<QString> &modelName)
{
    if (!modelName || modelName->isEmpty())
        return {};
    // Without a slash the whole name is kept; a name ending in a slash gives an empty text.
    const qsizetype slash = modelName->lastIndexOf(QLatin1Char('/'));
    return (slash < 0 ? *modelName : modelName->mid(slash + 1)).trimmed();
}

std::optional<double> messageCostCredits(std::optional<double> costCredits, std::optional<double> promptTokens,
                                         std::optional<double> completionTokens,
                                         std::optional<double> inputPricePerMillion,
                                         std::optional<double> outputPricePerMillion)
{
    // Presence decides, not value: a reported cost of 0 still wins over the estimate.
    if (costCredits)
        return costCredits;
    std::optional<double> prompt;
    std::optional<double> completion;
    if (promptTokens && inputPricePerMillion)
        prompt = *promptTokens / 1'000'000.0 * *inputPricePerMillion;
    if (completionTokens && outputPricePerMillion)
        completion = *completionTokens / 1'000'000.0 * *outputPricePerMillion;
    if (!prompt && !completion)
        return std::nullopt;
    // A part that could not be computed counts as 0, and a dollar is 1000 credits. 2000 prompt
    // tokens at 3 and 500 completion tokens at 10 give 0.006 + 0.005 dollars, so 11 credits.
    return (prompt.value_or(0) + completion.value_or(0)) * 1000.0;
}

UsageLine usageLine(const UsageLineInputs &in)
{
    UsageLine line;
    if (in.isUser)
        return line;
    const bool anyFigure = in.promptTokens || in.completionTokens || in.costCredits || in.conversationCostCredits;
    const bool hasModel = in.modelName && !in.modelName->isEmpty();
    // A model name is enough to make the line present, even when showModelNames is off and nothing
    // gets drawn.
    line.present = (in.showUsage && anyFigure) || hasModel;
    if (!line.present)
        return line;
    line.showFigures = !in.creditsDisplayDisabled && in.showUsage && in.showUsageStats && anyFigure;
    line.showModel = in.showModelNames && hasModel;
    if (line.showFigures) {
        const auto cost = messageCostCredits(in.costCredits, in.promptTokens, in.completionTokens,
                                             in.inputPricePerMillion, in.outputPricePerMillion);
        // Either amount may be missing and then shows as a dash, as in "12 / —".
        line.figures = formatCredits(cost) + QStringLiteral(" / ") + formatCredits(in.conversationCostCredits);
    }
    return line;
}

} // namespace zolvi::bubble
