#pragma once

#include <QColor>
#include <QList>
#include <QString>

namespace zolvi::content {

// A small highlighter for fenced code in chat answers: a table-driven scanner per language
// that classifies comments, strings, numbers, keywords, literals, built-ins and types,
// function and class names, tags and attributes, with the class names of the usual
// highlighting themes ("keyword", "string", "title", ...).

struct HighlightToken {
    int start = 0;
    int length = 0;
    QString cls;
    friend bool operator==(const HighlightToken &, const HighlightToken &) = default;
};

// The language's canonical name for a fence's tag ("py" gives "python", "c++" "cpp",
// "sh" "bash"); "" for a tag the highlighter does not know.
QString canonicalLanguage(const QString &tag);

// The language used for code without a tag, or with a tag the highlighter does not know.
inline constexpr const char *kDefaultCodeLanguage = "plaintext";

// Tokens in order, not overlapping; text between them is plain.
QList<HighlightToken> highlightCode(const QString &code, const QString &language);

// Colours of the classes; the dark variant keeps the same hues readable on a dark background.
struct HighlightPalette {
    QColor root;
    QColor colorFor(const QString &cls) const;
    bool dark = false;
    static HighlightPalette light();
    static HighlightPalette darkPalette();
};

// The code as rich text: HTML-escaped, spaces kept, line breaks as <br>, each token in a
// span with its colour.
QString highlightedHtml(const QString &code, const QString &language, const HighlightPalette &palette);

} // namespace zolvi::content
