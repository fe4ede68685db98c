#pragma once

#include "utils/editor_delta.h"

#include <QString>

namespace zolvi {

// Conversions of message content between markdown, HTML, plain text and speech text. All
// static and pure; none of them fails on malformed input. A content format is compared
// trimmed and lower-cased: "markdown" and "html" are known, anything else (or none) means
// the format is detected from the content.
class HtmlContentUtils {
public:
    HtmlContentUtils() = delete;

    // GitHub-flavoured markdown to HTML (utils/markdown_converter.h), trimmed; "" for blank
    // input. Raw HTML in the markdown is kept, minus anything a browser would run.
    static QString markdownToHtml(const QString &markdown);

    // The text of the HTML's body, trimmed; "" for blank input. Character references are
    // decoded. Block elements (paragraphs, headings, list items, rows, ...) and <br> are
    // separated by one line break, table cells by a tab; white space that only lays out
    // the markup between blocks is dropped. Inline markup adds nothing.
    static QString htmlToPlainText(const QString &html);

    // Plain text of content in the given format (see the class comment); without a known
    // format, content with a tag is HTML, else content that looks like markdown is markdown,
    // else the content comes back trimmed.
    static QString contentToPlainText(const QString &content, const QString &contentFormat = {});

    // Text for a speech engine. Markdown (given, or detected when the content has no tag) is
    // read paragraph by paragraph (split at blank lines, empty ones dropped, joined with one
    // blank line); other content is converted whole. White space is then normalised: no-break
    // spaces become spaces, runs of blanks one space, no blanks around line breaks, at most
    // one blank line.
    static QString contentToSpeechText(const QString &content, const QString &contentFormat = {});

    // Stored HTML as the rich-text editor's document. Tables, images, checkbox list items and
    // rules become embeds holding their HTML (sanitised, html_sanitizer.h); a paragraph ends
    // with an empty line, standing in for its margin; a list of nothing but checkbox items
    // loses its list element. Blank input gives one empty line. Never fails.
    static EditorDocument htmlToDelta(const QString &html);
    // The editor's document as HTML (delta_html_writer.h), each embed written back as the HTML
    // it holds and a rule as "<hr>"; empty paragraphs are dropped and runs of more than two
    // <br> shortened to two. Stable: HTML it wrote comes back unchanged through htmlToDelta
    // and deltaToHtml.
    static QString deltaToHtml(const EditorDocument &document);

    // The sanitiser used by markdownToHtml, for HTML that leaves the application from other
    // sources (stored HTML content copied or exported). See utils/html_sanitizer.h.
    static QString sanitizeHtml(const QString &html);

private:
    // A "<" followed by a letter, "!" or "/" and later a ">".
    static bool looksLikeHtml(const QString &text);
    // A heading, list or quote marker at a line start, bold text, a code span, a link or an
    // image on one line, or a thematic break line.
    static bool looksLikeMarkdown(const QString &text);
    static QString normalizeSpeechWhitespace(const QString &text);
};

} // namespace zolvi
