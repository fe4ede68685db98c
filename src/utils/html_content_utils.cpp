/*
 * Turns message content into HTML, plain text or speech text. Markdown is rendered to HTML first,
 * so both formats reach plain text through htmlToPlainText(), where bodyText() walks the parsed
 * tree and feeds a TextCollector that places the line breaks and tabs. A stated format wins over
 * detection, which looks for a tag before markdown. Speech text is built on contentToPlainText()
 * and then has its white space evened out.
 */
#include "utils/html_content_utils.h"

#include "utils/html_sanitizer.h"
#include "utils/markdown_converter.h"

#include <QRegularExpression>
#include <QStringList>

#include <gumbo.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zolvi {

namespace {

const QString kMarkdown = QStringLiteral("markdown");
const QString kHtml = QStringLiteral("html");

QString normalizedFormat(const QString &format)
{
    return format.trimmed().toLower();
}

class GumboDocument {
public:
    // The bytes may be a temporary, as in htmlToPlainText(): bodyText() reads tag numbers and
    // decoded text, which Gumbo holds in its own memory, and not the original_text pieces, which
    // point into the bytes.
    explicit GumboDocument(const QByteArray &html)
    {
        m_options = kGumboDefaultOptions;
        // Gumbo keeps a copy of the open-element stack with every parse error: deeply nested
        // input would cost memory in the square of its depth.
        m_options.max_errors = 0;
        m_output = gumbo_parse_with_options(&m_options, html.constData(), size_t(html.size()));
    }
    // Gumbo frees through the deallocator in the options, so those of the parse are kept until
    // here.
    ~GumboDocument() { gumbo_destroy_output(&m_options, m_output); }
    GumboDocument(const GumboDocument &) = delete;
    GumboDocument &operator=(const GumboDocument &) = delete;

    const GumboNode *body() const
    {
        const GumboNode *html = m_output->root;
        if (html->type != GUMBO_NODE_ELEMENT)
            return nullptr;
        const GumboVector &children = html->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            const auto *child = static_cast<const GumboNode *>(children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY)
                return child;
        }
        return nullptr;
    }

private:
    GumboOptions m_options;
    GumboOutput *m_output = nullptr;
};

// Ordered from weak to strong: boundary() picks the stronger of two by std::max.
enum class Separator { None, Tab, Line };

Separator separatorFor(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER: case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
    case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP: case GUMBO_TAG_HR: case GUMBO_TAG_LEGEND: case GUMBO_TAG_LI:
    case GUMBO_TAG_LISTING: case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU: case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT: case GUMBO_TAG_THEAD: case GUMBO_TAG_TR: case GUMBO_TAG_UL:
    case GUMBO_TAG_XMP:
        return Separator::Line;
    case GUMBO_TAG_TD: case GUMBO_TAG_TH:
        return Separator::Tab;
    default:
        return Separator::None;
    }
}

bool isHtmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Collects the text of a body in document order and puts the separators between blocks.
class TextCollector {
public:
    // Remembers the separator without writing it, so that adjoining boundaries merge into the
    // strongest. Between two table rows, leaving td and tr and entering tr and td gives Tab, Line,
    // Line, Tab, and one line break comes out.
    void boundary(Separator separator)
    {
        if (separator == Separator::None)
            return;
        m_pending = std::max(m_pending, separator);
        m_dropLeadingSpace = true;
    }

    // A pending block boundary is written first and the break added to it: <p>a</p><br>b gives two
    // line breaks between a and b.
    void lineBreak()
    {
        flushSeparator();
        m_out += '\n';
        m_dropLeadingSpace = true;
    }

    void text(std::string_view text, bool preformatted)
    {
        // White space at a block boundary or after <br> only lays out the markup.
        if (m_dropLeadingSpace && !preformatted) {
            while (!text.empty() && isHtmlSpace(text.front()))
                text.remove_prefix(1);
        }
        if (text.empty())
            return;
        flushSeparator();
        m_out.append(text);
        m_dropLeadingSpace = false;
    }

    const std::string &result() const { return m_out; }

private:
    void flushSeparator()
    {
        // Nothing goes before the first text or after a break already written: a<br><p>b</p> gives
        // one line break, not two.
        if (m_pending != Separator::None && !m_out.empty() && m_out.back() != '\n')
            m_out += m_pending == Separator::Line ? '\n' : '\t';
        m_pending = Separator::None;
    }

    std::string m_out;
    Separator m_pending = Separator::None;
    bool m_dropLeadingSpace = false;
};

// Depth-first with an explicit stack: markup nested thousands deep must not exhaust the
// call stack.
std::string bodyText(const GumboNode *body)
{
    // A frame stays on the stack until its children are done; next is the index of the child to
    // read then.
    struct Frame {
        const GumboNode *node;
        unsigned next;
    };
    TextCollector collector;
    int preformatted = 0;
    std::vector<Frame> stack{{body, 0}};
    while (!stack.empty()) {
        const GumboNode *node = stack.back().node;
        const GumboVector &children = node->v.element.children;
        // With its children done the element is left. One without children, such as hr, gets here
        // on the next turn, and its two boundaries merge.
        if (stack.back().next >= children.length) {
            const GumboTag tag = node->v.element.tag;
            if (tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_LISTING || tag == GUMBO_TAG_TEXTAREA)
                --preformatted;
            collector.boundary(separatorFor(tag));
            stack.pop_back();
            continue;
        }
        // The index moves on before push_back() below, which may reallocate the stack; children
        // refers to the Gumbo node and stays valid.
        const auto *child = static_cast<const GumboNode *>(children.data[stack.back().next++]);
        switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            collector.text(child->v.text.text, preformatted > 0);
            break;
        case GUMBO_NODE_ELEMENT: {
            const GumboTag tag = child->v.element.tag;
            if (tag == GUMBO_TAG_BR) {
                collector.lineBreak();
                break;
            }
            collector.boundary(separatorFor(tag));
            if (tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_LISTING || tag == GUMBO_TAG_TEXTAREA)
                ++preformatted;
            stack.push_back({child, 0});
            break;
        }
        default:
            break; // comments; template content is not part of the text
        }
    }
    return collector.result();
}

} // namespace

QString HtmlContentUtils::markdownToHtml(const QString &markdown)
{
    const QString trimmed = markdown.trimmed();
    if (trimmed.isEmpty())
        return QString();
    return QString::fromUtf8(renderMarkdownHtml(trimmed.toUtf8())).trimmed();
}

QString HtmlContentUtils::htmlToPlainText(const QString &html)
{
    if (html.trimmed().isEmpty())
        return QString();
    const GumboDocument document(html.toUtf8());
    const GumboNode *body = document.body();
    if (!body)
        return QString();
    return QString::fromStdString(bodyText(body)).trimmed();
}

QString HtmlContentUtils::contentToPlainText(const QString &content, const QString &contentFormat)
{
    if (content.trimmed().isEmpty())
        return QString();
    const QString format = normalizedFormat(contentFormat);
    if (format == kMarkdown)
        return htmlToPlainText(markdownToHtml(content));
    if (format == kHtml)
        return htmlToPlainText(content);
    // A tag outweighs markdown marks: **a** <i>b</i> is read as HTML and keeps its asterisks in
    // the text.
    if (looksLikeHtml(content))
        return htmlToPlainText(content);
    if (looksLikeMarkdown(content))
        return htmlToPlainText(markdownToHtml(content));
    return content.trimmed();
}

QString HtmlContentUtils::contentToSpeechText(const QString &content, const QString &contentFormat)
{
    const QString trimmed = content.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const QString format = normalizedFormat(contentFormat);
    // The same order of choice as in contentToPlainText(): stated format, then a tag, then
    // markdown marks. The two must change together.
    const bool byParagraph = format == kMarkdown
        || (format != kHtml && !looksLikeHtml(trimmed) && looksLikeMarkdown(trimmed));
    if (!byParagraph)
        return normalizeSpeechWhitespace(contentToPlainText(trimmed, contentFormat));

    // htmlToPlainText() sets blocks one line break apart, so two paragraphs converted together
    // would lose the blank line between them. Splitting the source first keeps it.
    static const QRegularExpression paragraphBreak(QStringLiteral("(?:\\r?\\n){2,}"));
    QStringList spoken;
    for (const QString &piece : trimmed.split(paragraphBreak)) {
        // Passing the format on keeps a paragraph without marks from being judged again by itself.
        // A piece without text, such as a rule, is dropped.
        const QString text = normalizeSpeechWhitespace(contentToPlainText(piece, kMarkdown));
        if (!text.isEmpty())
            spoken.append(text);
    }
    return spoken.join(QStringLiteral("\n\n"));
}

QString HtmlContentUtils::sanitizeHtml(const QString &html)
{
    // The qualifier picks the free function; without it this member would call itself without end.
    return zolvi::sanitizeHtml(html);
}

bool HtmlContentUtils::looksLikeHtml(const QString &text)
{
    // "<[a-zA-Z!/][^>]*>": any ">" after such a "<" completes a match.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('<'))
            continue;
        const char16_t next = text[i + 1].unicode();
        const bool opens = (next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z') || next == u'!' || next == u'/';
        // The first candidate settles the answer: with no ">" behind it, there is none behind a
        // later one either, so the text is scanned once.
        if (opens)
            return text.indexOf(QLatin1Char('>'), i + 2) >= 0;
    }
    return false;
}

bool HtmlContentUtils::looksLikeMarkdown(const QString &text)
{
    // White space must follow a heading, list or quote marker, so "#tag" and "-5" do not match
    // while "# tag" and "1. x" do. Emphasis by single asterisks does not count.
    static const QRegularExpression markdown(
        QStringLiteral(R"((^|\n)\s{0,3}(#{1,6}\s+|[-*+]\s+|\d+\.\s+|>\s+)|)"
                       R"((\*\*[^*\n]+\*\*|__[^_\n]+__|`[^`\n]+`|\[[^\]]+\]\([^)]+\)|!\[[^\]]*\]\([^)]+\))|)"
                       R"((^|\n)\s*[-*_]{3,}\s*($|\n))"),
        QRegularExpression::MultilineOption);
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && markdown.match(trimmed).hasMatch();
}

QString HtmlContentUtils::normalizeSpeechWhitespace(const QString &text)
{
    // \x0B: in PCRE "\v" means every vertical white space, line feed included.
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\r\\f\\x0B]+"));
    static const QRegularExpression aroundBreak(QStringLiteral(" *\\n *"));
    static const QRegularExpression manyBreaks(QStringLiteral("\\n{3,}"));
    QString result = text;
    // The order matters. No-break spaces become spaces so that the next pattern can join them, and
    // a carriage return becomes a blank, which the third step takes away from the line break.
    // After that breaks stand side by side, and three that had blanks between them can shrink to
    // two.
    result.replace(QChar(0x00A0), QLatin1Char(' '));
    result.replace(blanks, QStringLiteral(" "));
    result.replace(aroundBreak, QStringLiteral("\n"));
    result.replace(manyBreaks, QStringLiteral("\n\n"));
    return result.trimmed();
}

} // namespace zolvi
