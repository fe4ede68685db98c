#pragma once

#include "utils/editor_delta.h"

#include <QString>

namespace zolvi {

// Ordinary HTML to an editor document, parsed as a browser parses content put inside <body>.
// Paragraphs, headings, list items, quotes and preformatted text become lines with their line
// attributes (lists nest by "indent"; preformatted lines are "code-block" lines); <br> ends a
// line; bold, italic, underline, strike-through, inline code, sub- and superscript, links
// (http, https and mailto only) and the colour, background, font family and size of inline
// styles become inline attributes; a rule becomes an "hr" embed. White space collapses as a
// browser collapses it. Tables, images and checkbox items are not read: their callers carry
// them separately. Never fails; the result always ends with a line break.
EditorDocument readHtmlAsDelta(const QString &html);

} // namespace zolvi
