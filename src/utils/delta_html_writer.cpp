/*
 * Turns a document's flat operation list into HTML in two passes. splitLines first cuts the
 * operations at their line breaks, so that each line holds its pieces and the attributes of the
 * break that ended it. Writer then walks those lines, groups neighbours into quotes, code blocks
 * and lists, and appends to one output string. Outside code blocks, writeInline settles the
 * spacing over a whole line and hands each text piece its share, which writePiece escapes and
 * wraps in tags.
 */
#include "utils/delta_html_writer.h"

#include <vector>

namespace zolvi {

namespace {

using namespace delta;

struct Line {
    std::vector<DeltaOp> pieces;
    DeltaAttributes attributes;

    bool is(const char *key) const { return attributes.contains(QLatin1String(key)); }
    QString list() const { return attributes.value(kList).toString(); }
    // A missing or non-numeric indent reads as 0 and a negative one is raised to 0, because
    // writeList converts the result to an unsigned depth.
    int indent() const { return qMax(0, attributes.value(kIndent).toInt()); }
};

// The text "a\nb\n" in one operation gives two lines, "a" and "b", both with that operation's
// attributes; the empty line opened after the last break is dropped at the end. An empty document
// gives no lines.
std::vector<Line> splitLines(const EditorDocument &document)
{
    std::vector<Line> lines(1);
    for (const DeltaOp &op : document.ops()) {
        const QString *text = op.text();
        if (!text) {
            lines.back().pieces.push_back(op);
            continue;
        }
        qsizetype start = 0;
        for (qsizetype i = 0; i < text->size(); ++i) {
            if (text->at(i) != u'\n')
                continue;
            // Two breaks in a row add no piece, so an empty line can be recognised by its empty
            // pieces.
            if (i > start)
                lines.back().pieces.push_back(DeltaOp{text->mid(start, i - start), op.attributes});
            lines.back().attributes = op.attributes;
            lines.emplace_back();
            start = i + 1;
        }
        if (start < text->size())
            lines.back().pieces.push_back(DeltaOp{text->mid(start), op.attributes});
    }
    // Text after the last line break is a line of its own.
    if (lines.back().pieces.empty())
        lines.pop_back();
    return lines;
}

void escapeInto(QString &out, QStringView text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c; break;
        }
    }
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The line's text with the spaces HTML would collapse made no-break: in every run of two or
// more, and at the line's start and end, alternating so that the line can still wrap.
QString keepSpaces(const QString &line)
{
    QString out = line;
    qsizetype i = 0;
    while (i < out.size()) {
        if (!isSpace(out.at(i))) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < out.size() && isSpace(out.at(end)))
            ++end;
        const bool atStart = i == 0;
        const bool atEnd = end == out.size();
        // Three spaces between words become no-break, plain, no-break. Two at the line's end both
        // become no-break, since a plain space in last place would be lost. One character always
        // replaces one character, so the offsets writeInline uses stay valid.
        if (end - i > 1 || atStart || atEnd) {
            for (qsizetype k = i; k < end; ++k)
                out[k] = ((k - i) % 2 == 0 || (atEnd && k == end - 1)) ? QChar(0x00A0) : QChar(u' ');
        } else if (out.at(i) == u'\t') {
            out[i] = u' ';
        }
        i = end;
    }
    return out;
}

QString styleOf(const DeltaAttributes &a)
{
    QStringList parts;
    if (a.contains(kColor))
        parts << QStringLiteral("color: ") + a.value(kColor).toString();
    if (a.contains(kBackground))
        parts << QStringLiteral("background-color: ") + a.value(kBackground).toString();
    if (a.contains(kFont))
        parts << QStringLiteral("font-family: ") + a.value(kFont).toString();
    if (a.contains(kSize)) {
        // A bare number such as "14" becomes "14px"; a text such as "1.5em" or "large" is passed
        // on unchanged.
        QString size = a.value(kSize).toString();
        bool number = false;
        size.toDouble(&number);
        parts << QStringLiteral("font-size: ") + (number ? size + QStringLiteral("px") : size);
    }
    return parts.join(QStringLiteral("; "));
}

void writePiece(QString &out, const DeltaOp &piece, QStringView text)
{
    const DeltaAttributes &a = piece.attributes;
    // Closing tags are collected in reverse so that elements nest properly: bold italic text opens
    // strong, then em, and closes em, then strong.
    QStringList closing;
    auto open = [&](const QString &tag, const QString &attributes = {}) {
        out += u'<' + tag + attributes + u'>';
        closing.prepend(QStringLiteral("</") + tag + u'>');
    };
    if (a.contains(kLink)) {
        QString href;
        escapeInto(href, a.value(kLink).toString());
        open(QStringLiteral("a"), QStringLiteral(" href=\"") + href + QStringLiteral("\" target=\"_blank\""));
    }
    if (const QString style = styleOf(a); !style.isEmpty()) {
        QString escaped;
        // A font name may hold double quotes, which would end the style attribute early if they
        // were not escaped.
        escapeInto(escaped, style);
        open(QStringLiteral("span"), QStringLiteral(" style=\"") + escaped + u'"');
    }
    if (a.value(kBold).toBool())
        open(QStringLiteral("strong"));
    if (a.value(kItalic).toBool())
        open(QStringLiteral("em"));
    if (a.value(kUnderline).toBool())
        open(QStringLiteral("u"));
    if (a.value(kStrike).toBool())
        open(QStringLiteral("s"));
    if (const QString script = a.value(kScript).toString(); script == QLatin1String("sub"))
        open(QStringLiteral("sub"));
    else if (script == QLatin1String("super"))
        open(QStringLiteral("sup"));
    if (a.value(kCode).toBool())
        open(QStringLiteral("code"));
    escapeInto(out, text);
    out += closing.join(QString());
}

// The line's inline content; "<br>" when it has none.
void writeInline(QString &out, const Line &line)
{
    // The pieces are joined before spacing is decided, because a run of spaces may cross from one
    // piece into the next. An embed stands in as one character, matching its length() of 1, so the
    // offset stays in step with the joined text.
    QString text;
    for (const DeltaOp &piece : line.pieces)
        text += piece.text() ? *piece.text() : QString(QChar(QChar::ObjectReplacementCharacter));
    const QString kept = keepSpaces(text);
    qsizetype at = 0;
    bool wrote = false;
    for (const DeltaOp &piece : line.pieces) {
        const qsizetype n = piece.length();
        // An embed writes nothing but still advances the offset; a line holding only embeds
        // therefore gets the same line-break element as an empty line.
        if (piece.text()) {
            writePiece(out, piece, QStringView(kept).mid(at, n));
            wrote = true;
        }
        at += n;
    }
    if (!wrote)
        out += QLatin1String("<br>");
}

// Meant for one call of write(): m_out is never cleared, so a second call would append to the
// first result.
class Writer {
public:
    explicit Writer(std::vector<Line> lines) : m_lines(std::move(lines)) {}

    QString write()
    {
        size_t i = 0;
        while (i < m_lines.size()) {
            if (m_lines[i].is(kBlockquote)) {
                m_out += QLatin1String("<blockquote style=\"border-left: 4px solid #ccc; padding-left: 16px\">");
                const size_t end = runEnd(i, [](const Line &l) { return l.is(kBlockquote); });
                writeBlocks(i, end);
                m_out += QLatin1String("</blockquote>");
                i = end;
            } else {
                const size_t end = runEnd(i, [](const Line &l) { return !l.is(kBlockquote); });
                writeBlocks(i, end);
                i = end;
            }
        }
        return m_out;
    }

private:
    template<typename Pred>
    size_t runEnd(size_t from, Pred pred) const
    {
        size_t end = from;
        while (end < m_lines.size() && pred(m_lines[end]))
            ++end;
        return end;
    }

    void writeBlocks(size_t from, size_t to)
    {
        size_t i = from;
        while (i < to) {
            const Line &line = m_lines[i];
            if (line.is(kCodeBlock)) {
                // runEnd looks as far as the end of the document, so qMin cuts off a run of code
                // lines that goes on beyond the quote being written.
                const size_t end = qMin(to, runEnd(i, [](const Line &l) { return l.is(kCodeBlock); }));
                writePre(i, end);
                i = end;
            } else if (!line.list().isEmpty()) {
                // Code-block lines end the run because the branch above claims them even when they
                // also carry a list attribute.
                const size_t end = qMin(to, runEnd(i, [](const Line &l) { return !l.list().isEmpty() && !l.is(kCodeBlock); }));
                writeList(i, end);
                i = end;
            } else {
                // A missing header reads as 0 and, like a value above 6, gives a plain paragraph.
                const int header = line.attributes.value(kHeader).toInt();
                const QString tag = header >= 1 && header <= 6 ? QStringLiteral("h%1").arg(header) : QStringLiteral("p");
                m_out += u'<' + tag + u'>';
                writeInline(m_out, line);
                m_out += QStringLiteral("</") + tag + u'>';
                ++i;
            }
        }
    }

    void writePre(size_t from, size_t to)
    {
        m_out += QLatin1String("<pre>");
        // The parser drops one line break right after <pre>: a first empty line needs another.
        if (m_lines[from].pieces.empty())
            m_out += u'\n';
        // Text goes out without inline tags or keepSpaces, since pre preserves spaces itself. The
        // last line ends in a break too.
        for (size_t i = from; i < to; ++i) {
            for (const DeltaOp &piece : m_lines[i].pieces) {
                if (piece.text())
                    escapeInto(m_out, *piece.text());
            }
            m_out += u'\n';
        }
        m_out += QLatin1String("</pre>");
    }

    // Nested lists from the lines' kinds and depths; a deeper list opens inside the item before it.
    void writeList(size_t from, size_t to)
    {
        // The number of levels is the current depth, outermost list first. itemOpen means an li
        // still awaits its closing tag; it is left open after its text so that a deeper list can
        // go inside it.
        struct Level {
            QString tag;
            bool itemOpen = false;
        };
        std::vector<Level> levels;
        auto closeLevel = [&] {
            if (levels.back().itemOpen)
                m_out += QLatin1String("</li>");
            m_out += QStringLiteral("</") + levels.back().tag + u'>';
            levels.pop_back();
        };
        for (size_t i = from; i < to; ++i) {
            const Line &line = m_lines[i];
            const QString kind = line.list();
            const QString tag = kind == QLatin1String("ordered") ? QStringLiteral("ol") : QStringLiteral("ul");
            // Indents 0, 1, 0 give depths 1, 2, 1: the second line opens a list inside the first
            // item, and the third closes that list and then the first item before starting its
            // own.
            const size_t depth = size_t(line.indent()) + 1;
            while (levels.size() > depth)
                closeLevel();
            // A change between ordered and bullet at the same depth ends the list; the loop below
            // then opens one with the other tag.
            if (levels.size() == depth && levels.back().tag != tag)
                closeLevel();
            while (levels.size() < depth) {
                // When the indent jumps by more than one, the levels in between are ul without an
                // item, so closeLevel writes no closing li for them.
                const bool last = levels.size() + 1 == depth;
                const QString levelTag = last ? tag : QStringLiteral("ul");
                m_out += u'<' + levelTag + u'>';
                levels.push_back({levelTag, false});
            }
            if (levels.back().itemOpen)
                m_out += QLatin1String("</li>");
            m_out += QLatin1String("<li>");
            if (kind == QLatin1String("checked"))
                m_out += QLatin1String("<input type=\"checkbox\" checked=\"\" disabled=\"\"> ");
            else if (kind == QLatin1String("unchecked"))
                m_out += QLatin1String("<input type=\"checkbox\" disabled=\"\"> ");
            writeInline(m_out, line);
            levels.back().itemOpen = true;
        }
        while (!levels.empty())
            closeLevel();
    }

    std::vector<Line> m_lines;
    QString m_out;
};

} // namespace

QString writeDeltaAsHtml(const EditorDocument &document)
{
    return Writer(splitLines(document)).write();
}

} // namespace zolvi
