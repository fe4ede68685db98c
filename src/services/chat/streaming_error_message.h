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

// The text written when the product cloud refuses a request for want of credit; `balance` in
// dollars, shown with 2 decimals from 0.01 on and with 4 below.
QString insufficientBalanceMarkdown(double balance);

// The text written when a turn has no model to ask, in the interface language `language`.
QString noModelSelectedMarkdown(const QString &language);

// Whether an answer's stored text is one that a failed request wrote (any of the texts above,
// in any interface language, or the older "Error:" prefix), on its own or appended below a
// partial answer whose continuation failed. Such a turn is never sent back to a model.
bool isFailedAnswerText(const QString &content);

// What the OpenAI-compatible client says when a web page came back instead of JSON: a line,
// then what to check, one numbered hint per line.
const QString &htmlErrorPageMessage();

} // namespace zolvi
