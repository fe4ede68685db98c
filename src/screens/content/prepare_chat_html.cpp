/*
 * Turns runs of two or more plain spaces in HTML text into alternating no-break and plain spaces,
 * so that they stay visible where HTML would collapse them. The HTML is parsed into a tree, one
 * walk gathers replacement texts by node, and a second walk writes the tree back out with them;
 * the tree itself is not modified. Both walks rely on the same node pointers, so the parsed
 * fragment has to outlive them. Input that needs no replacement is returned exactly as it came,
 * without being rewritten.
 */
#include "screens/content/prepare_chat_html.h"

#include "utils/gumbo_fragment.h"

#include <QRegularExpression>

namespace zolvi::content {

namespace {

// Elements whose text keeps its spaces as written. This differs from isRawText: code and pre are
// left alone here, yet their text is still escaped on output.
bool keepsSpaces(const GumboElement &element)
{
    switch (element.tag) {
    case GUMBO_TAG_CODE: case GUMBO_TAG_KBD: case GUMBO_TAG_PRE: case GUMBO_TAG_SAMP:
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEXTAREA:
        return true;
    default:
        return false;
    }
}

// Matches U+0020 only, so tabs, newlines and existing no-break spaces never form a run. The static
// is compiled once, on first use.
const QRegularExpression &multiSpacePattern()
{
    static const QRegularExpression pattern(QStringLiteral(" {2,}"));
    return pattern;
}

// The text of every text node that changes, by node.
struct Rewrites {
    // Keys point into the parsed tree and are valid only while its fragment lives. A node without
    // an entry is written with its own text.
    QHash<const GumboNode *, QString> texts;
};

void collect(const GumboNode *node, bool keep, Rewrites &out)
{
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
        if (keep)
            return;
        const QString text = QString::fromUtf8(node->v.text.text);
        if (text.contains(QLatin1String("  ")))
            out.texts.insert(node, preserveSpaceRuns(text));
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
        return;
    const GumboElement &element = node->v.element;
    // The flag is inherited: a span inside pre is skipped too, however deep it lies.
    const bool keepBelow = keep || keepsSpaces(element);
    for (unsigned i = 0; i < element.children.length; ++i)
        collect(childAt(element.children, i), keepBelow, out);
}

// Text and attribute values need different escapes: < and > only in text, the double quote only in
// attributes, which are written in double quotes. U+00A0 becomes &nbsp; in both, so a rewritten "a
// b" comes out as "a&nbsp; b".
void appendEscaped(QString &out, const QString &text, bool attribute)
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case 0x00A0: out += QLatin1String("&nbsp;"); break;
        case u'<': out += attribute ? QStringLiteral("<") : QStringLiteral("&lt;"); break;
        case u'>': out += attribute ? QStringLiteral(">") : QStringLiteral("&gt;"); break;
        case u'"': out += attribute ? QStringLiteral("&quot;") : QStringLiteral("\""); break;
        default: out += c;
        }
    }
}

bool isRawText(const GumboElement &element)
{
    switch (element.tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_PLAINTEXT:
        return true;
    default:
        return false;
    }
}

void serialise(const GumboNode *node, const Rewrites &rewrites, bool raw, QString &out)
{
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE: {
        const auto changed = rewrites.texts.constFind(node);
        const QString text = changed != rewrites.texts.cend() ? *changed : QString::fromUtf8(node->v.text.text);
        // Script, style and similar content is not entity-decoded by an HTML parser, so escaping
        // it would change its meaning.
        if (raw)
            out += text;
        else
            appendEscaped(out, text, false);
        return;
    }
    case GUMBO_NODE_CDATA:
        out += QStringLiteral("<![CDATA[") + QString::fromUtf8(node->v.text.text) + QStringLiteral("]]>");
        return;
    case GUMBO_NODE_COMMENT:
        out += QStringLiteral("<!--") + QString::fromUtf8(node->v.text.text) + QStringLiteral("-->");
        return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
        const GumboElement &element = node->v.element;
        const QString name = elementName(element);
        out += QLatin1Char('<') + name;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[i]);
            out += QLatin1Char(' ') + QString::fromUtf8(attribute->name) + QStringLiteral("=\"");
            appendEscaped(out, QString::fromUtf8(attribute->value), true);
            out += QLatin1Char('"');
        }
        out += QLatin1Char('>');
        // Void elements such as br have no children and no closing tag.
        if (isVoidElement(element.tag))
            return;
        for (unsigned i = 0; i < element.children.length; ++i)
            serialise(childAt(element.children, i), rewrites, isRawText(element), out);
        out += QStringLiteral("</") + name + QLatin1Char('>');
        return;
    }
    case GUMBO_NODE_DOCUMENT:
        return;
    }
}

} // namespace

// Starts with a no-break space and alternates, so no two plain spaces meet: 2 gives nbsp, space; 3
// gives nbsp, space, nbsp. The plain spaces still let a line wrap.
QString preserveSpaceRun(int length)
{
    QString run;
    run.reserve(length);
    for (int i = 0; i < length; ++i)
        run += i % 2 == 0 ? QChar(0x00A0) : QChar(u' ');
    return run;
}

QString preserveSpaceRuns(const QString &text)
{
    QString changed;
    // End of the last run copied. For "a  b" the match spans 1 to 3: "a" is copied, then the new
    // run, and the tail from 3 adds "b". The length stays the same.
    qsizetype last = 0;
    auto it = multiSpacePattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        changed += QStringView(text).mid(last, match.capturedStart() - last);
        changed += preserveSpaceRun(int(match.capturedLength()));
        last = match.capturedEnd();
    }
    changed += QStringView(text).mid(last);
    return changed;
}

QString prepareChatHtmlForDisplay(const QString &html)
{
    // A cheap test that spares most single-spaced content the parse.
    if (html.isEmpty() || !html.contains(QLatin1String("  ")))
        return html;
    const QByteArray utf8 = html.toUtf8();
    const GumboFragment fragment(utf8);
    Rewrites rewrites;
    const GumboVector &top = fragment.children();
    for (unsigned i = 0; i < top.length; ++i)
        collect(childAt(top, i), false, rewrites);
    // The double spaces were only in places such as tags, comments or code, so the original markup
    // is kept rather than a normalised copy.
    if (rewrites.texts.isEmpty())
        return html;
    QString out;
    out.reserve(html.size() + 16);
    for (unsigned i = 0; i < top.length; ++i)
        serialise(childAt(top, i), rewrites, false, out);
    return out;
}

} // namespace zolvi::content
