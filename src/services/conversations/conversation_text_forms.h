#pragma once

#include "models/message.h"

#include <QList>
#include <QString>

#include <optional>

namespace zolvi::conversation_text {

// The two forms a whole conversation leaves the application in (share, copy, export).
// `storedLabel` is the conversation's label as its record holds it: none when there is no
// record; an empty label counts as present but gives no title block either. Usage rows are
// always left out.

// "--- USER ---" / "--- ASSISTANT ---" / "--- NOTE ---" blocks of each message's plain text,
// under "label", a line of "=" and a blank line; trimmed.
QString plainText(const QList<Message> &messages, const std::optional<QString> &storedLabel);

// A standalone UTF-8 HTML page with one styled block per message, ending with a line break.
// HTML content is sanitised (it leaves the application), markdown converted.
QString html(const QList<Message> &messages, const std::optional<QString> &storedLabel);

// "&", "<", ">", '"' and "'" as character references.
QString escapeHtml(const QString &text);

// `displayLabel` without the characters file systems refuse (< > : " / \ | ? * and the
// control characters), trimmed, "conversation" when nothing, "." or ".." is left, with ".html".
QString suggestedHtmlFileName(const QString &displayLabel);

// The chosen save path with ".html" added unless it already ends so (in any case).
QString htmlExportPath(const QString &chosen);

} // namespace zolvi::conversation_text
