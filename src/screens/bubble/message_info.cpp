/*
 * Builds the content of the message information dialog as a flat list of display lines and
 * converts it to the maps QML reads. messageInfo() first settles the provider, model and costs,
 * then appends lines in display order, leaving out the token or cost section when there is nothing
 * for it. Small helpers build each kind of line and turn missing numbers into a dash. infoForQml()
 * only translates the finished structure and makes no choices about content.
 */
#include "screens/bubble/message_info.h"

#include "i18n/tr.h"
#include "screens/models/conversation_cost.h"

#include <QVariantMap>

namespace zolvi::bubble {

namespace {

// Six decimals keep small per-message costs visible: 0.003 becomes "$0.003000". A missing amount
// becomes a dash, which keeps it apart from a real zero, shown as "$0.000000".
QString dollars(std::optional<double> amount)
{
    if (!amount)
        return QStringLiteral("—");
    return QLatin1Char('$') + QString::number(*amount, 'f', 6);
}

QString count(std::optional<qint64> tokens)
{
    return tokens ? QString::number(*tokens) : QStringLiteral("—");
}

// This and the next two helpers fill InfoLine by position, so changing the order of its fields
// means changing all three.
InfoLine text(QString line, bool secondary = false)
{
    return {InfoLine::Kind::Text, std::move(line), {}, false, secondary};
}

InfoLine heading(QString line)
{
    return {InfoLine::Kind::Heading, std::move(line), {}, false, false};
}

InfoLine row(QString label, QString value, bool bold = false)
{
    return {InfoLine::Kind::Row, std::move(label), std::move(value), bold, false};
}

} // namespace

QString formatInfoTimestamp(const QDateTime &timestamp)
{
    // QDateTime keeps milliseconds only, so the microsecond digits never apply.
    return timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

MessageInfoContent messageInfo(const Message &message, const std::optional<std::vector<Endpoint>> &catalogue,
                               bool creditsDisplayDisabled, const QString &language)
{
    const auto t = [&language](const char *key, const i18n::Placeholders &values = {}) {
        return i18n::tr(QString::fromLatin1(key), language, values);
    };

    const QString unknown = QStringLiteral("Unknown");
    // A provider made only of spaces counts as missing, but any other is shown untrimmed.
    const QString provider = message.provider && !message.provider->trimmed().isEmpty() ? *message.provider : unknown;
    QString model = message.modelName ? *message.modelName : unknown;
    // The raw id set above stays when the catalogue resolves to an empty name.
    if (catalogue) {
        const QString display = Endpoint::resolveDisplayName(*catalogue, message.modelName, message.provider);
        if (!display.isEmpty())
            model = display;
    }

    bool hasPricing = false;
    std::optional<double> inputCost;
    std::optional<double> outputCost;
    std::optional<double> totalCost;
    // Calculated costs need a catalogue, a model name, at least one of the prompt and completion
    // counts, and a matching endpoint. A total count alone is not enough, since it cannot be split
    // between the two prices.
    if (catalogue && message.modelName && (message.promptTokens || message.completionTokens)) {
        if (const Endpoint *e = conversation_cost::matchEndpoint(message, *catalogue)) {
            // Depends on the endpoint's prices alone. With only an output price and only prompt
            // tokens, the section still appears, with a dash for all three costs.
            hasPricing = e->inputCost() || e->outputCost();
            if (message.promptTokens && e->inputCost())
                inputCost = double(*message.promptTokens) / 1'000'000.0 * *e->inputCost();
            // Prices are per million tokens: 1500 prompt tokens at 2.0 give 0.003, and 500
            // completion tokens at 8.0 give 0.004.
            if (message.completionTokens && e->outputCost())
                outputCost = double(*message.completionTokens) / 1'000'000.0 * *e->outputCost();
            // A side without a cost adds zero, so the total may cover one side only. It stays
            // empty when both are missing; in the example above it is 0.007.
            if (inputCost || outputCost)
                totalCost = inputCost.value_or(0) + outputCost.value_or(0);
        }
    }
    // These test presence, not size: a reported count or cost of 0 still opens its section.
    const bool hasTokens = message.promptTokens || message.completionTokens || message.totalTokens;
    const bool hasActualCost = message.actualTotalCost.has_value();

    MessageInfoContent info;
    info.title = t("messageInfoTitle");
    info.closeLabel = t("dismiss");
    auto &lines = info.lines;
    lines.push_back(text(t("messageInfoLastEdit", {{QStringLiteral("time"), formatInfoTimestamp(message.timestamp)}})));
    lines.push_back(text(t("messageInfoProvider", {{QStringLiteral("provider"), provider}}), true));
    lines.push_back(text(t("messageInfoModel", {{QStringLiteral("model"), model}}), true));
    if (hasTokens) {
        lines.push_back(heading(t("messageInfoTokenUsage")));
        lines.push_back(text(t("messageInfoInputTokens", {{QStringLiteral("count"), count(message.promptTokens)}})));
        lines.push_back(text(t("messageInfoOutputTokens", {{QStringLiteral("count"), count(message.completionTokens)}})));
        // Unlike the input and output lines, which show a dash, the total is left out when it was
        // not reported.
        if (message.totalTokens)
            lines.push_back(text(t("messageInfoTotalTokens", {{QStringLiteral("count"), count(message.totalTokens)}})));
    }
    // Hiding credits removes the whole section with its heading, reported and calculated costs
    // alike.
    if (!creditsDisplayDisabled && (hasActualCost || hasPricing)) {
        lines.push_back(heading(t("messageInfoCosts")));
        if (hasActualCost) {
            lines.push_back(text(t("messageInfoActual"), true));
            lines.push_back(row(t("messageInfoTotalCost"), dollars(message.actualTotalCost), true));
        }
        if (hasPricing) {
            lines.push_back(text(t("messageInfoCalculated"), true));
            lines.push_back(row(t("messageInfoCalculatedInputCost"), dollars(inputCost)));
            lines.push_back(row(t("messageInfoCalculatedOutputCost"), dollars(outputCost)));
            lines.push_back(row(t("messageInfoCalculatedTotalCost"), dollars(totalCost), true));
        }
    }
    return info;
}

QVariantMap infoForQml(const MessageInfoContent &info)
{
    QVariantList lines;
    for (const InfoLine &line : info.lines) {
        const char *kind = line.kind == InfoLine::Kind::Heading   ? "heading"
                           : line.kind == InfoLine::Kind::Row     ? "row"
                           : line.kind == InfoLine::Kind::Divider ? "divider"
                                                                  : "text";
        // Each line carries all five keys whatever its kind, so a delegate can read them without
        // checking the kind first.
        lines << QVariantMap{
            {QStringLiteral("kind"), QString::fromLatin1(kind)},
            {QStringLiteral("text"), line.text},
            {QStringLiteral("value"), line.value},
            {QStringLiteral("bold"), line.bold},
            {QStringLiteral("secondary"), line.secondary},
        };
    }
    return {
        {QStringLiteral("title"), info.title},
        {QStringLiteral("closeLabel"), info.closeLabel},
        {QStringLiteral("lines"), lines},
    };
}

} // namespace zolvi::bubble
