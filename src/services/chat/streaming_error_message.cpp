#include "services/chat/streaming_error_message.h"

#include "i18n/app_localizations.h"
#include "i18n/tr.h"

namespace zolvi {

namespace {

constexpr qsizetype kMaxShown = 200;

const QString kErrorHeading = QStringLiteral("**Error**\n\n");
const QString kNoOutputHeading = QStringLiteral("**No visible output received**");
const QString kNoOutputExplanation = QStringLiteral(
    ".\n\nThe model produced only internal reasoning tokens and no user-visible text. This can happen when "
    "the reasoning budget consumes the entire output limit. Try lowering the reasoning effort or increasing "
    "the output length.");
const QString kInsufficientHeading = QStringLiteral("**Insufficient credit balance**\n\n");
// The separator a failed continuation is appended with.
const QString kAppended = QStringLiteral("\n\n");

QString dropPrefix(const QString &text, QLatin1String prefix)
{
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

// A failure text: a heading, then one line (the error, the balance).
bool isHeadedLine(QStringView text, const QString &heading)
{
    return text.startsWith(heading) && !text.mid(heading.size()).contains(QLatin1Char('\n'));
}

bool isNoOutputText(QStringView text)
{
    return text.startsWith(kNoOutputHeading) && text.endsWith(kNoOutputExplanation);
}

// Exactly one of the texts a failed request writes.
bool isFailureText(QStringView text)
{
    if (isHeadedLine(text, kErrorHeading) || isHeadedLine(text, kInsufficientHeading) || isNoOutputText(text))
        return true;
    // The web-page failure keeps its numbered hints on lines of their own.
    if (text == kErrorHeading + htmlErrorPageMessage())
        return true;
    for (const Locale &locale : i18n::AppLocalizations::supportedLocales()) {
        const i18n::AppLocalizations catalogue = i18n::lookupAppLocalizations(locale);
        const QString noModel = QStringLiteral("**") + catalogue.textForKey(u"noModel", {}).value_or(QString())
            + QStringLiteral("**\n\n") + catalogue.textForKey(u"pleaseSelectModelFirst", {}).value_or(QString());
        if (text == noModel)
            return true;
    }
    return false;
}

} // namespace

QString _formatStreamingErrorMessage(const QString &text, const QString &model, const QString &provider)
{
    QString rest = dropPrefix(text.trimmed(), QLatin1String("Exception: "));
    rest = dropPrefix(rest, QLatin1String("HttpException: "));

    if (rest.contains(QLatin1String("All streaming chunks were empty"))) {
        QString out = kNoOutputHeading;
        if (!provider.isEmpty() || !model.isEmpty()) {
            out += QStringLiteral(" for ") + (provider.isEmpty() ? QStringLiteral("provider") : provider);
            if (!model.isEmpty())
                out += QStringLiteral(" / ") + model;
        }
        out += kNoOutputExplanation;
        return out;
    }

    if (rest == htmlErrorPageMessage())
        return QStringLiteral("**Error**\n\n") + rest;

    QString line = rest.section(QLatin1Char('\n'), 0, 0);
    if (line.size() > kMaxShown) {
        qsizetype cut = kMaxShown;
        // Never end the shown text on half of a surrogate pair.
        if (line.at(cut - 1).isHighSurrogate())
            --cut;
        line = line.left(cut) + QStringLiteral("...");
    }
    return kErrorHeading + line;
}

QString insufficientBalanceMarkdown(double balance)
{
    const QString amount = QStringLiteral("$") + QString::number(balance, 'f', balance >= 0.01 ? 2 : 4);
    return kInsufficientHeading + QStringLiteral("Your current balance is ") + amount
        + QStringLiteral(". Please add credits to continue using the LLM proxy.");
}

QString noModelSelectedMarkdown(const QString &language)
{
    return QStringLiteral("**") + i18n::tr(QStringLiteral("noModel"), language) + QStringLiteral("**\n\n")
        + i18n::tr(QStringLiteral("pleaseSelectModelFirst"), language);
}

bool isFailedAnswerText(const QString &content)
{
    if (content.startsWith(QLatin1String("Error:")) || isFailureText(content))
        return true;
    // A failed continuation: the failure below what had arrived, after a blank line. Each
    // failure text starts with "**", and none holds a blank line followed by "**".
    const qsizetype at = content.lastIndexOf(kAppended + QStringLiteral("**"));
    if (at < 0)
        return false;
    const QStringView tail = QStringView(content).mid(at + kAppended.size());
    // "No visible output" has a blank line of its own inside: look one block further back.
    if (tail.startsWith(QLatin1String("**")) && isFailureText(tail))
        return true;
    const qsizetype noOutput = content.lastIndexOf(kAppended + kNoOutputHeading);
    return noOutput >= 0 && isNoOutputText(QStringView(content).mid(noOutput + kAppended.size()));
}

const QString &htmlErrorPageMessage()
{
    static const QString message = QStringLiteral("API returned an HTML error page instead of JSON. Please check:\n"
                                                  "1. Your API key is valid and correct\n"
                                                  "2. The API endpoint URL is correct\n"
                                                  "3. The selected model is available with your API key");
    return message;
}

} // namespace zolvi
