/*
 * Renders a list of messages, with an optional stored label as title, either as plain text or as a
 * complete HTML page, and derives the file name and path for the HTML form. Both renderers walk
 * the messages in list order, leave out those with the "usage" role and take their headings from
 * one role mapping. The functions keep no state between calls, so they can be called in any order.
 */
#include "services/conversations/conversation_text_forms.h"

#include "services/archive/zip_exporter.h"
#include "utils/html_content_utils.h"
#include "utils/html_sanitizer.h"

#include <QStringList>

namespace zolvi::conversation_text {

namespace {

const QString kUsage = QStringLiteral("usage");

// The members point at string literals, so a returned copy stays valid. Each htmlClass needs a
// matching rule in the style block that html() writes, or its messages lose their background
// colour.
struct RoleForm {
    const char *heading;
    const char *htmlClass;
    const char *htmlRole;
};

RoleForm roleForm(const QString &role)
{
    if (role == QLatin1String("user"))
        return {"USER", "user", "User"};
    if (role == QLatin1String("assistant"))
        return {"ASSISTANT", "assistant", "Assistant"};
    // Every other role, an empty one included, is shown as a note; "usage" never gets here because
    // both renderers skip it first.
    return {"NOTE", "note", "Note"};
}

bool hasTitle(const std::optional<QString> &label)
{
    return label && !label->isEmpty();
}

// The result goes into the page as markup, without escaping. Content marked "html" therefore
// passes through sanitizeHtml first; a missing or different format is read as Markdown.
QString htmlContent(const Message &message)
{
    if (message.contentFormat && *message.contentFormat == QLatin1String("html"))
        return sanitizeHtml(message.content);
    return HtmlContentUtils::markdownToHtml(message.content);
}

} // namespace

QString plainText(const QList<Message> &messages, const std::optional<QString> &storedLabel)
{
    QString out;
    const auto line = [&out](const QString &text) {
        out += text;
        out += QLatin1Char('\n');
    };
    if (hasTitle(storedLabel)) {
        line(*storedLabel);
        // The underline is as long as the label in UTF-16 units: "Plans" gets "=====".
        line(QString(storedLabel->size(), QLatin1Char('=')));
        line(QString());
    }
    for (const Message &m : messages) {
        if (m.role == kUsage)
            continue;
        line(QStringLiteral("--- %1 ---").arg(QLatin1String(roleForm(m.role).heading)));
        line(HtmlContentUtils::contentToPlainText(m.content, m.contentFormat.value_or(QString())));
        line(QString());
    }
    // Drops the blank line left after the last message; with no title and no messages the result
    // is empty.
    return out.trimmed();
}

QString html(const QList<Message> &messages, const std::optional<QString> &storedLabel)
{
    QString out;
    const auto line = [&out](const QString &text) {
        out += text;
        out += QLatin1Char('\n');
    };
    line(QStringLiteral("<!DOCTYPE html>"));
    line(QStringLiteral("<html><head><meta charset=\"utf-8\">"));
    if (hasTitle(storedLabel))
        line(QStringLiteral("<title>") + escapeHtml(*storedLabel) + QStringLiteral("</title>"));
    line(QStringLiteral("<style>"));
    line(QStringLiteral("body { font-family: -apple-system, BlinkMacSystemFont, sans-serif; max-width: 800px; "
                        "margin: 0 auto; padding: 20px; }"));
    line(QStringLiteral(".message { margin-bottom: 20px; padding: 12px; border-radius: 8px; }"));
    line(QStringLiteral(".user { background: #e3f2fd; }"));
    line(QStringLiteral(".assistant { background: #f5f5f5; }"));
    line(QStringLiteral(".note { background: #fff8e1; }"));
    line(QStringLiteral(".role { font-weight: bold; margin-bottom: 8px; color: #666; }"));
    line(QStringLiteral("</style></head><body>"));
    if (hasTitle(storedLabel))
        line(QStringLiteral("<h1>") + escapeHtml(*storedLabel) + QStringLiteral("</h1>"));
    for (const Message &m : messages) {
        if (m.role == kUsage)
            continue;
        const RoleForm form = roleForm(m.role);
        line(QStringLiteral("<div class=\"message %1\">").arg(QLatin1String(form.htmlClass)));
        line(QStringLiteral("<div class=\"role\">%1</div>").arg(QLatin1String(form.htmlRole)));
        line(QStringLiteral("<div class=\"content\">") + htmlContent(m) + QStringLiteral("</div>"));
        line(QStringLiteral("</div>"));
    }
    line(QStringLiteral("</body></html>"));
    return out;
}

QString escapeHtml(const QString &text)
{
    QString out = text;
    // The ampersand must go first: replaced after "<", it would turn the new "&lt;" into
    // "&amp;lt;".
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

QString suggestedHtmlFileName(const QString &displayLabel)
{
    return zip_export::safeName(displayLabel, QStringLiteral("conversation")) + QStringLiteral(".html");
}

QString htmlExportPath(const QString &chosen)
{
    // The check ignores case, and the chosen path keeps its spelling: "Plan.HTML" is returned as
    // is, while "plan.htm" becomes "plan.htm.html".
    if (chosen.toLower().endsWith(QLatin1String(".html")))
        return chosen;
    return chosen + QStringLiteral(".html");
}

} // namespace zolvi::conversation_text
