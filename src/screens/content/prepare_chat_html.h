#pragma once

#include <QString>

namespace zolvi::content {

// Keeps runs of spaces visible in stored HTML: outside code, kbd, pre, samp, script, style
// and textarea, every run of two or more spaces in text becomes no-break spaces alternating
// with spaces, starting with a no-break space. HTML without two spaces in a row, or whose
// text needed no change, comes back as the identical string, unparsed.
QString prepareChatHtmlForDisplay(const QString &html);

// A run of `length` characters alternating U+00A0 and space, starting with U+00A0.
QString preserveSpaceRun(int length);
// `text` with every run of two or more spaces replaced by preserveSpaceRun of its length.
QString preserveSpaceRuns(const QString &text);

} // namespace zolvi::content
