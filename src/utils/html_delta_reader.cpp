/*
 * Reads an HTML fragment into an editor document, one line at a time. Reader::read() walks the
 * parsed tree with a stack of its own and calls enter(), text() and leave(), which keep m_open in
 * step with the open elements. Text gathers in m_line as runs carrying the inline attributes of
 * the innermost element. endLine() moves the runs to m_doc and adds the newline, which carries the
 * line attributes that lineAttributes() works out from m_open. A line must therefore be ended
 * before the elements it belongs to are popped or new blocks are pushed.
 */
#include "utils/html_delta_reader.h"

#include "utils/gumbo_fragment.h"

#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace zolvi {

namespace {

using namespace delta;

enum class Block { None, Line, Container };

// Elements that start and end lines. A "line" block that held nothing still makes an empty line.
Block blockKind(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
    case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_LI: case GUMBO_TAG_PRE:
        return Block::Line;
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER: case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_LISTING: case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU: case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL: case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY: case GUMBO_TAG_TD: case GUMBO_TAG_TFOOT: case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD: case GUMBO_TAG_TR: case GUMBO_TAG_UL: case GUMBO_TAG_XMP:
        return Block::Container;
    default:
        return Block::None;
    }
}

// Elements whose content is never text of the document.
bool isSkipped(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_SELECT: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_SVG: case GUMBO_TAG_MATH:
        return true;
    default:
        return false;
    }
}

// A no-break space is not in the set, so it is kept as text and does not collapse.
bool isHtmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

QString attribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *a = gumbo_get_attribute(&element.attributes, name);
    return a ? QString::fromUtf8(a->value) : QString();
}

bool hasAttribute(const GumboElement &element, const char *name)
{
    return gumbo_get_attribute(&element.attributes, name) != nullptr;
}

// Relative links and other schemes are refused; the text inside such a link is still read, without
// the link attribute.
bool isSafeLink(const QString &href)
{
    const QString h = href.trimmed().toLower();
    return h.startsWith(QLatin1String("http://")) || h.startsWith(QLatin1String("https://"))
        || h.startsWith(QLatin1String("mailto:"));
}

// Style values kept as attributes: plain colours, family names and sizes only, since they are
// written back into a style attribute.
bool isPlainStyleValue(const QString &name, const QString &value)
{
    // The patterns need at least one character, so a missing attribute, read as an empty string,
    // fails them. For sizes "12px", "1.5em" and "large" pass, while "1000px" has a digit too many.
    static const QRegularExpression colour(
        QStringLiteral(R"(^(#[0-9a-fA-F]{3,8}|[a-zA-Z]{3,30}|rgba?\(\s*[0-9.%\s,]+\))$)"));
    static const QRegularExpression family(QStringLiteral(R"(^[\w\s,'"-]{1,100}$)"));
    static const QRegularExpression size(QStringLiteral(R"(^([0-9]{1,3}(\.[0-9]{1,2})?(px|pt|em|%)?|[a-z-]{4,9})$)"));
    if (name == QLatin1String("font-family") || name == QLatin1String("face"))
        return family.match(value).hasMatch();
    if (name == QLatin1String("font-size"))
        return size.match(value).hasMatch();
    return colour.match(value).hasMatch();
}

// The inline attributes an element adds to the text inside it.
void addInlineAttributes(const GumboElement &element, DeltaAttributes &attributes)
{
    switch (element.tag) {
    case GUMBO_TAG_B: case GUMBO_TAG_STRONG:
        attributes.insert(kBold, true);
        break;
    case GUMBO_TAG_I: case GUMBO_TAG_EM:
        attributes.insert(kItalic, true);
        break;
    case GUMBO_TAG_U: case GUMBO_TAG_INS:
        attributes.insert(kUnderline, true);
        break;
    case GUMBO_TAG_S: case GUMBO_TAG_STRIKE: case GUMBO_TAG_DEL:
        attributes.insert(kStrike, true);
        break;
    case GUMBO_TAG_CODE: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP: case GUMBO_TAG_TT:
        attributes.insert(kCode, true);
        break;
    case GUMBO_TAG_SUB:
        attributes.insert(kScript, QStringLiteral("sub"));
        break;
    case GUMBO_TAG_SUP:
        attributes.insert(kScript, QStringLiteral("super"));
        break;
    case GUMBO_TAG_A:
        if (const QString href = attribute(element, "href"); isSafeLink(href))
            attributes.insert(kLink, href.trimmed());
        break;
    case GUMBO_TAG_FONT:
        if (const QString face = attribute(element, "face"); isPlainStyleValue(QStringLiteral("face"), face))
            attributes.insert(kFont, face);
        if (const QString color = attribute(element, "color"); isPlainStyleValue(QStringLiteral("color"), color))
            attributes.insert(kColor, color);
        break;
    default:
        break;
    }
    if (!hasAttribute(element, "style"))
        return;
    const QStringList declarations = attribute(element, "style").split(u';', Qt::SkipEmptyParts);
    for (const QString &declaration : declarations) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = declaration.left(colon).trimmed().toLower();
        const QString value = declaration.mid(colon + 1).trimmed();
        if (!isPlainStyleValue(name, value))
            continue;
        // Other properties end here without effect: in "font-weight: bold" the word passes the
        // colour pattern, but no branch takes the name.
        if (name == QLatin1String("color"))
            attributes.insert(kColor, value);
        else if (name == QLatin1String("background-color") || name == QLatin1String("background"))
            attributes.insert(kBackground, value);
        else if (name == QLatin1String("font-family"))
            attributes.insert(kFont, value);
        else if (name == QLatin1String("font-size"))
            attributes.insert(kSize, value);
    }
}

// Serves one read(): the document is moved out at the end, and m_lines and m_lastLine are not
// reset.
class Reader {
public:
    EditorDocument read(const GumboNode *root)
    {
        struct Step {
            const GumboNode *node;
            bool leaving;
        };
        std::vector<Step> steps{{root, false}};
        while (!steps.empty()) {
            const Step step = steps.back();
            steps.pop_back();
            const GumboNode *node = step.node;
            if (step.leaving) {
                leave(node->v.element);
                continue;
            }
            switch (node->type) {
            case GUMBO_NODE_TEXT: case GUMBO_NODE_WHITESPACE: case GUMBO_NODE_CDATA:
                text(QString::fromUtf8(node->v.text.text));
                break;
            case GUMBO_NODE_ELEMENT: case GUMBO_NODE_TEMPLATE: {
                const GumboElement &element = node->v.element;
                if (isSkipped(element.tag) || element.tag_namespace != GUMBO_NAMESPACE_HTML)
                    break;
                // A refused element gets no leaving step, so enter() must not have pushed it on
                // m_open.
                if (!enter(element, node == root))
                    break;
                // The last step pushed is taken first. The leaving step goes in below the
                // children, so it runs after their whole subtrees, and the children go in from
                // last to first so that they are read in document order.
                steps.push_back({node, true});
                for (unsigned i = element.children.length; i-- > 0;)
                    steps.push_back({childAt(element.children, i), false});
                break;
            }
            default:
                break;
            }
        }
        // Text straight under the root has no block to end its line. The root has been left and
        // m_open is empty by now, so this line gets no line attributes.
        if (!m_line.empty())
            endLine();
        if (m_doc.isEmpty())
            m_doc.insertText(QStringLiteral("\n"));
        return std::move(m_doc);
    }

private:
    struct Open {
        GumboTag tag;
        Block block;
        // Holds what the ancestors add as well, so text() needs to look at the innermost entry
        // alone.
        DeltaAttributes inlineAttributes;
        int linesAtStart;
    };

    // False when the element's children are not read.
    bool enter(const GumboElement &element, bool isRoot)
    {
        // The root's entry gives the elements and text below it an m_open.back() to read from.
        if (isRoot) {
            m_open.push_back({element.tag, Block::None, {}, 0});
            return true;
        }
        switch (element.tag) {
        case GUMBO_TAG_BR:
            lineBreak();
            return false;
        case GUMBO_TAG_HR:
            if (!m_line.empty())
                endLine();
            // The rule takes a line of its own. Counting it in m_lines keeps leave() from adding
            // an empty line to a block that held just the rule, and clearing m_lastLine records
            // that the line before is no longer code.
            m_doc.insertEmbed(DeltaEmbed{QString::fromLatin1(kHr), {}});
            m_doc.insertText(QStringLiteral("\n"));
            m_lastLine.clear();
            ++m_lines;
            return false;
        case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_WBR:
            return false;
        default:
            break;
        }
        const Block block = blockKind(element.tag);
        // Earlier text is ended while m_open still describes the elements around it: in
        // a<h1>b</h1> the line of "a" must not become a heading.
        if (block != Block::None && !m_line.empty())
            endLine();
        // Two code blocks in a row would become one: an empty line keeps them apart.
        if (element.tag == GUMBO_TAG_PRE && m_pre == 0 && m_lastLine.contains(kCodeBlock)) {
            // Counted before linesAtStart is taken below, so an empty second code block still gets
            // an empty line of its own.
            m_doc.insertText(QStringLiteral("\n"));
            m_lastLine.clear();
            ++m_lines;
        }
        DeltaAttributes attributes = m_open.back().inlineAttributes;
        // m_pre is raised further down, so an outermost <pre> still adds its own styles, while
        // markup inside it adds none.
        if (m_pre == 0)
            addInlineAttributes(element, attributes);
        m_open.push_back({element.tag, block, std::move(attributes), m_lines});
        if (element.tag == GUMBO_TAG_PRE)
            ++m_pre;
        return true;
    }

    void leave(const GumboElement &element)
    {
        if (m_open.size() <= 1) {
            m_open.clear();
            return;
        }
        const Open &open = m_open.back();
        // Ends what is left of the line before the element is popped, since endLine() reads
        // m_open. An empty Line block adds a line if none was ended since it was entered: <p></p>
        // gives one, but in <li><p>a</p></li> the paragraph has moved m_lines on and the item adds
        // nothing.
        if (open.block != Block::None) {
            if (!m_line.empty())
                endLine();
            else if (open.block == Block::Line && open.linesAtStart == m_lines)
                endLine();
        }
        if (element.tag == GUMBO_TAG_PRE)
            --m_pre;
        m_open.pop_back();
    }

    void text(const QString &text)
    {
        const DeltaAttributes &attributes = m_open.back().inlineAttributes;
        if (m_pre > 0) {
            // Each newline ends a line, and the rest stays in m_line for leave(). For "a\nb" the
            // first line ends here and "b" waits; after "a\n" nothing waits, and no empty line
            // follows.
            qsizetype start = 0;
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text.at(i) != u'\n')
                    continue;
                addText(text.mid(start, i - start), attributes);
                endLine();
                start = i + 1;
            }
            addText(text.mid(start), attributes);
            return;
        }
        QString run;
        for (const QChar c : text) {
            if (isHtmlSpace(c)) {
                // White space at the start of a line is dropped. Elsewhere one space is held back
                // until more text comes, even from a later node, and it keeps the attributes of
                // the place where it first stood: in a <b>b</b> the space is written as a plain
                // run before the bold one.
                if (!m_line.empty() || !run.isEmpty()) {
                    if (!m_pendingSpace) {
                        m_pendingSpace = true;
                        m_spaceAttributes = attributes;
                    }
                }
                continue;
            }
            if (m_pendingSpace) {
                m_pendingSpace = false;
                if (m_spaceAttributes == attributes) {
                    run += u' ';
                } else {
                    addText(run, attributes);
                    run.clear();
                    addText(QStringLiteral(" "), m_spaceAttributes);
                }
            }
            run += c;
        }
        addText(run, attributes);
    }

    void addText(const QString &text, const DeltaAttributes &attributes)
    {
        // Empty runs are never stored, so an empty m_line means that the line has no text yet;
        // enter(), leave() and lineBreak() rely on this.
        if (text.isEmpty())
            return;
        m_line.push_back(DeltaOp{text, attributes});
    }

    // A list item holds no empty lines of its own: a break that would leave one (the spacing
    // put into a paragraph inside an item) adds nothing, as a browser draws it.
    void lineBreak()
    {
        if (m_line.empty() && lineAttributes().contains(kList))
            return;
        // A break at the end of a block adds no second line: in <p>a<br></p> the line of "a" ends
        // here, and leave() sees that m_lines has moved on.
        endLine();
    }

    void endLine()
    {
        // A space still held back would end the line, so it is dropped.
        m_pendingSpace = false;
        for (DeltaOp &op : m_line)
            m_doc.append(std::move(op));
        m_line.clear();
        m_lastLine = lineAttributes();
        m_doc.insertText(QStringLiteral("\n"), m_lastLine);
        ++m_lines;
    }

    // The line attributes of the innermost elements open now.
    DeltaAttributes lineAttributes() const
    {
        DeltaAttributes attributes;
        int lists = 0;
        bool inItem = false;
        QString listKind;
        // Goes from the innermost element outwards, so the first heading or list found is the
        // nearest one.
        for (auto it = m_open.crbegin(); it != m_open.crend(); ++it) {
            switch (it->tag) {
            case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
            case GUMBO_TAG_H6:
                // Relies on the six heading tags having consecutive values: H3 lies 2 above H1 and
                // gives level 3.
                if (!attributes.contains(kHeader) && !inItem)
                    attributes.insert(kHeader, int(it->tag - GUMBO_TAG_H1) + 1);
                break;
            case GUMBO_TAG_LI:
                inItem = true;
                break;
            case GUMBO_TAG_UL: case GUMBO_TAG_OL:
                // Lists count once an item inside them has been passed. For an ol item within a ul
                // item, the walk meets li, ol, li, ul: the kind is "ordered", lists is 2 and the
                // indent becomes 1.
                if (inItem) {
                    if (listKind.isEmpty())
                        listKind = it->tag == GUMBO_TAG_OL ? QStringLiteral("ordered") : QStringLiteral("bullet");
                    ++lists;
                }
                break;
            case GUMBO_TAG_BLOCKQUOTE:
                attributes.insert(kBlockquote, true);
                break;
            case GUMBO_TAG_PRE:
                attributes.insert(kCodeBlock, true);
                break;
            default:
                break;
            }
        }
        // Being a list item wins over heading and code, while a quote is kept beside it. An item
        // outside a list counts as a bullet.
        if (inItem) {
            attributes.remove(kHeader);
            attributes.remove(kCodeBlock);
            attributes.insert(kList, listKind.isEmpty() ? QStringLiteral("bullet") : listKind);
            if (lists > 1)
                attributes.insert(kIndent, lists - 1);
        }
        return attributes;
    }

    EditorDocument m_doc;
    std::vector<DeltaOp> m_line;
    std::vector<Open> m_open;
    int m_lines = 0;
    int m_pre = 0;
    // The attributes of the line ended last.
    DeltaAttributes m_lastLine;
    bool m_pendingSpace = false;
    DeltaAttributes m_spaceAttributes;
};

} // namespace

EditorDocument readHtmlAsDelta(const QString &html)
{
    // A named variable declared before the fragment, so that it is destroyed after it.
    const QByteArray bytes = html.toUtf8();
    const GumboFragment fragment(bytes);
    return Reader().read(fragment.root());
}

} // namespace zolvi
