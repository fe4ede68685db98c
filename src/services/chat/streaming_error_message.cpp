#include "services/chat/streaming_error_message.h"

namespace zolvi {

namespace {

constexpr qsizetype kMaxShown = 200;

QString dropPrefix(const QString &text, QLatin1String prefix)
{
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

} // namespace

QString _formatStreamingErrorMessage(const QString &text, const QString &model, const QString &provider)
{
    QString rest = dropPrefix(text.trimmed(), QLatin1String("Exception: "));
    rest = dropPrefix(rest, QLatin1String("HttpException: "));

    if (rest.contains(QLatin1String("All streaming chunks were empty"))) {
        QString out = QStringLiteral("**No visible output received**");
        if (!provider.isEmpty() || !model.isEmpty()) {
            out += QStringLiteral(" for ") + (provider.isEmpty() ? QStringLiteral("provider") : provider);
            if (!model.isEmpty())
                out += QStringLiteral(" / ") + model;
        }
        out += QStringLiteral(
            ".\n\nThe model produced only internal reasoning tokens and no user-visible text. This can happen when "
            "the reasoning budget consumes the entire output limit. Try lowering the reasoning effort or increasing "
            "the output length.");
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
    return QStringLiteral("**Error**\n\n") + line;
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
