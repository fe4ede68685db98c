#pragma once

#include <QString>

namespace zolvi {

// The chat screen's wording (markdown) of a failed answer, from the text form of the failure a
// chat client raised. An empty model or provider counts as unknown.
//
// One leading "Exception: " and then one leading "HttpException: " are dropped from the
// trimmed text. A failure about a stream of only empty chunks becomes the "No visible output
// received" explanation naming the provider and model; htmlErrorPageMessage() becomes "**Error**"
// and all of it, so that its numbered hints stay; any other becomes "**Error**" and the first
// line of the failure, cut to 200 characters plus "..." when longer.
QString _formatStreamingErrorMessage(const QString &text, const QString &model, const QString &provider);

// What the OpenAI-compatible client says when a web page came back instead of JSON: a line,
// then what to check, one numbered hint per line.
const QString &htmlErrorPageMessage();

} // namespace zolvi
