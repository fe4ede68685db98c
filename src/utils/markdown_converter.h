#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace zolvi {

// GitHub-flavoured markdown (UTF-8) to HTML (UTF-8), safe to leave the application.
//
// cmark-gfm with the table, strikethrough, autolink (bare www., http(s):// and ftp://
// addresses and e-mail addresses), tasklist and tagfilter extensions and footnotes; raw HTML
// is passed through. Then our own passes:
// - ":name:" shortcodes in text become their emoji;
// - a code span holding only a colour code (`#0969da`, `rgb(9, 105, 218)`, `hsl(212, 92%, 45%)`)
//   gets a colour chip: <span class="color-swatch" style="background-color: ...;"></span>;
// - a block quote whose first line is "[!NOTE]", "[!TIP]", "[!IMPORTANT]", "[!WARNING]" or
//   "[!CAUTION]" (any case) becomes <div class="markdown-alert markdown-alert-note"> with a
//   title paragraph <p class="markdown-alert-title">Note</p> and the rest of the quote;
// - headings get id attributes made from their text.
// Last, the whole output goes through sanitizeHtmlUtf8 (utils/html_sanitizer.h), which takes
// out whatever a browser would run. Never fails: any input gives some HTML.
QByteArray renderMarkdownHtml(QByteArrayView markdown);

} // namespace zolvi
