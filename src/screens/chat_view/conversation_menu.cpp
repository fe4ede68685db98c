/*
 * Builds the conversation menu's entries and the information dialog's lines as plain data for the
 * view to draw. The dialog is made in one pass: the messages are scanned for a count and for cloud
 * answers, conversation_cost sums their tokens and costs, and the lines are then appended in
 * display order. Small helpers make each kind of line, so number formats and dashes for unknown
 * values stay uniform. No state is kept, and everything shown comes from the arguments.
 */
#include "screens/chat_view/conversation_menu.h"

#include "i18n/tr.h"
#include "screens/models/conversation_cost.h"

#include <QVariantMap>

namespace zolvi::conversation_menu {

namespace {

using bubble::InfoLine;

// The value is the untranslated identifier of the entry, while the label is looked up by key in
// the given language.
QVariantMap entry(const char *value, const char *icon, const char *labelKey, const QString &language,
                  bool destructive = false)
{
    return {
        {QStringLiteral("value"), QString::fromLatin1(value)},
        {QStringLiteral("label"), i18n::tr(QString::fromLatin1(labelKey), language)},
        {QStringLiteral("icon"), QString::fromLatin1(icon)},
        {QStringLiteral("isDestructive"), destructive},
        {QStringLiteral("enabled"), true},
    };
}

QString dollars(double amount, int decimals = 6)
{
    // Fixed notation keeps small amounts out of exponent form and pads with zeros: 0.00123 becomes
    // "$0.001230" with the default six decimals.
    return QLatin1Char('$') + QString::number(amount, 'f', decimals);
}

InfoLine heading(const char *text)
{
    return {InfoLine::Kind::Heading, QString::fromUtf8(text), {}, false, false};
}

// Labels are decoded as UTF-8, as in the other line helpers, because some of the dialog's texts
// hold characters outside ASCII, such as the multiplication sign.
InfoLine row(const char *label, QString value, bool bold = false)
{
    return {InfoLine::Kind::Row, QString::fromUtf8(label), std::move(value), bold, false};
}

InfoLine note(const char *text)
{
    return {InfoLine::Kind::Text, QString::fromUtf8(text), {}, false, true};
}

InfoLine divider()
{
    return {InfoLine::Kind::Divider, {}, {}, false, false};
}

QString balanceText(const BalanceState &balance)
{
    switch (balance.kind) {
    case BalanceState::Kind::Loading:
        return QStringLiteral("Loading...");
    case BalanceState::Kind::Failed:
        return QStringLiteral("Error");
    case BalanceState::Kind::None:
        return QStringLiteral("—");
    // Only a known balance leaves the switch; it is shown with four decimals, so 2.5 reads
    // "$2.5000".
    case BalanceState::Kind::Value:
        break;
    }
    return dollars(balance.dollars, 4);
}

} // namespace

QVariantList menuItems(const QString &language)
{
    const QVariantMap separator{{QStringLiteral("divider"), true}};
    return {
        entry("settings", "settings", "settingsTitle", language),
        entry("info", "info", "conversationMenuInfo", language),
        separator,
        entry("share_text", "share", "shareAsText", language),
        entry("share_file", "download", "exportHtml", language),
        entry("copy_text", "copy", "copyText", language),
        entry("copy_html", "code", "copyHtml", language),
        separator,
        entry("delete", "delete", "delete", language, true),
    };
}

bubble::MessageInfoContent conversationInfo(const QList<Message> &messages, const std::vector<Endpoint> &catalogue,
                                            bool creditsDisplayDisabled, const BalanceState &balance,
                                            const QString &displayLabel, const QString &language)
{
    int count = 0;
    bool hasCloudAnswers = false;
    for (const Message &m : messages) {
        // Rows with the role "usage" are left out of the count but stay in the list passed to the
        // cost calculation.
        if (m.role != QLatin1String("usage"))
            ++count;
        // One such answer is enough to add the balance row at the end.
        if (m.role == QLatin1String("assistant") && m.provider == QStringLiteral("vovovuz"))
            hasCloudAnswers = true;
    }
    const ConversationCostSummary s = conversation_cost::conversationCosts(messages, catalogue);
    // One flag serves both token rows: sums of 1200 and 0 show "1200" and "0", and dashes appear
    // only when neither sum is above zero.
    const bool hasTokens = s.promptTokens > 0 || s.completionTokens > 0;
    const QString none = QStringLiteral("—");

    bubble::MessageInfoContent info;
    info.title = displayLabel;
    info.closeLabel = i18n::tr(QStringLiteral("dismiss"), language);
    auto &lines = info.lines;
    lines.push_back(heading("Conversation Statistics"));
    lines.push_back(row("Messages", QString::number(count)));
    lines.push_back(divider());
    lines.push_back(heading("Token Usage"));
    lines.push_back(row("Total Input Tokens", hasTokens ? QString::number(s.promptTokens) : none));
    lines.push_back(row("Total Output Tokens", hasTokens ? QString::number(s.completionTokens) : none));
    if (!creditsDisplayDisabled) {
        lines.push_back(divider());
        lines.push_back(heading("Cost Summary"));
        // The reported cost gets its own block and is never added to the calculated one below,
        // since both describe the same conversation.
        if (s.hasActualCost) {
            lines.push_back(note("Actual (provider-reported, summed)"));
            lines.push_back(row("Total Cost", dollars(s.actualCostDollars), true));
        }
        lines.push_back(note("Calculated (tokens × configured pricing)"));
        lines.push_back(row("Input Cost", s.hasInputCost ? dollars(s.inputCostDollars) : none));
        lines.push_back(row("Output Cost", s.hasOutputCost ? dollars(s.outputCostDollars) : none));
        // A total is shown as soon as either side is known, so it can stand beside a dash for the
        // other side.
        const bool anyEstimate = s.hasInputCost || s.hasOutputCost;
        lines.push_back(row("Total Cost", anyEstimate ? dollars(s.inputCostDollars + s.outputCostDollars) : none, true));
    }
    // This lies outside the credits condition, so the balance row appears even when the cost
    // summary is hidden.
    if (hasCloudAnswers) {
        lines.push_back(divider());
        lines.push_back(row("Zolvi AI Cloud Balance", balanceText(balance), true));
    }
    return info;
}

} // namespace zolvi::conversation_menu
