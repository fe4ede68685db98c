/*
 * Turns an HTML fragment into a flat list of rows for display. rowsFromHtml parses the text with
 * Gumbo and hands the top-level nodes to a RowBuilder, whose blocks method gathers inline nodes
 * into one HTML string and sends block elements to a handler for their kind. The handlers call
 * blocks again for nested content, and finished rows pass through emitRow, which stamps them with
 * list depth, quote depth and alert. Gathered inline text, a waiting list marker and waiting
 * images are shared members, so inline text must be flushed before a block starts, or rows would
 * come out in the wrong order.
 */
#include "screens/content/content_rows.h"

#include "screens/content/code_highlighter.h"
#include "utils/gumbo_fragment.h"
#include "screens/content/prepare_chat_html.h"
#include "theme/color_utils.h"

#include <QFont>
#include <QRegularExpression>
#include <QTextDocument>

namespace zolvi::content {

namespace {

// Copies the value out of the tree. A missing attribute and an empty one both satisfy isEmpty, so
// callers that must tell them apart, as taskMarker does, ask Gumbo directly.
QString attribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *found = gumbo_get_attribute(&element.attributes, name);
    return found ? QString::fromUtf8(found->value) : QString();
}

// Compares whole class names, case-sensitively: "markdown-alert" is not found in an element that
// has only "markdown-alert-note".
bool hasClass(const GumboElement &element, QStringView cls)
{
    // Kept in a variable because the parts below are views into it.
    const QString classes = attribute(element, "class");
    for (const QStringView part : QStringView(classes).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (part == cls)
            return true;
    }
    return false;
}

bool isElement(const GumboNode *node, GumboTag tag)
{
    // The type test comes first because v is a union: its element member may be read only for
    // element nodes.
    return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

bool isList(const GumboNode *node)
{
    return isElement(node, GUMBO_TAG_UL) || isElement(node, GUMBO_TAG_OL);
}

// An input whose type attribute is exactly "checkbox".
bool isCheckboxInput(const GumboNode *node)
{
    return isElement(node, GUMBO_TAG_INPUT) && attribute(node->v.element, "type") == QLatin1String("checkbox");
}

// The first checkbox input below `node`; nested lists are searched only when `intoLists`.
const GumboNode *findCheckbox(const GumboNode *node, bool intoLists)
{
    // Searches depth first in document order. The node itself is not tested, only what lies below
    // it.
    if (node->type != GUMBO_NODE_ELEMENT)
        return nullptr;
    const GumboVector &children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const GumboNode *child = childAt(children, i);
        if (isCheckboxInput(child))
            return child;
        // Without this, an item holding a nested task list would take over the box of its first
        // subtask.
        if (!intoLists && isList(child))
            continue;
        if (const GumboNode *found = findCheckbox(child, intoLists))
            return found;
    }
    return nullptr;
}

// Joins the text below a node with nothing in between: <b>a</b><i>b</i> gives "ab". Comments are
// dropped, and a <br> adds no newline.
void appendText(QString &out, const GumboNode *node)
{
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
        out += QString::fromUtf8(node->v.text.text);
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT)
        return;
    const GumboVector &children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        appendText(out, childAt(children, i));
}

QString textContent(const GumboNode *node)
{
    QString out;
    appendText(out, node);
    return out;
}

// For text and for attribute values in double quotes; both need the same escaping here.
void appendEscaped(QString &out, QStringView text)
{
    for (QChar c : text)
        appendHtmlEscaped(out, c);
}

QString escaped(QStringView text)
{
    QString out;
    appendEscaped(out, text);
    return out;
}

// Colours with alpha for Qt's rich text (#AARRGGBB).
QString cssColor(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

// Decides whether blocks starts a new row or goes on with the current line. A tag missing here is
// treated as inline, so its content joins the surrounding text. A tag added here without a case in
// RowBuilder::block just has its children laid out as blocks.
bool isBlockTag(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
    case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_UL: case GUMBO_TAG_OL: case GUMBO_TAG_LI:
    case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_PRE: case GUMBO_TAG_TABLE: case GUMBO_TAG_HR:
    case GUMBO_TAG_DIV: case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER: case GUMBO_TAG_ASIDE: case GUMBO_TAG_NAV: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_DETAILS: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_DL:
    case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_MAIN: case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER:
        return true;
    default:
        return false;
    }
}

bool isBlock(const GumboNode *node)
{
    return node->type == GUMBO_NODE_ELEMENT && isBlockTag(node->v.element.tag);
}

// trimmed also removes no-break spaces, so a text node made of nothing but &nbsp; counts as blank.
bool isBlank(const GumboNode *node)
{
    return node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_COMMENT
        || (node->type == GUMBO_NODE_TEXT && QString::fromUtf8(node->v.text.text).trimmed().isEmpty());
}

// A paragraph that holds images and nothing else but blanks and line breaks.
bool onlyImages(const GumboNode *node)
{
    // Only direct children are looked at: an image inside a link makes this false, and the
    // paragraph is then built as text. A paragraph without any image gives false too.
    const GumboVector &children = node->v.element.children;
    bool any = false;
    for (unsigned i = 0; i < children.length; ++i) {
        const GumboNode *child = childAt(children, i);
        if (isElement(child, GUMBO_TAG_IMG))
            any = true;
        else if (!isBlank(child) && !isElement(child, GUMBO_TAG_BR))
            return false;
    }
    return any;
}

// The marker of a task item: its box, ticked when the checkbox is checked.
ListMarker taskMarker(const GumboNode *checkbox)
{
    // Only the attribute's presence counts, as HTML defines it: checked="" and even
    // checked="false" tick the box.
    const bool checked = gumbo_get_attribute(&checkbox->v.element.attributes, "checked") != nullptr;
    return {checked ? ListMarkerKind::Checked : ListMarkerKind::Unchecked, {}};
}

// Walks one parsed tree and fills rows. What depends on nesting travels as a Context argument, so
// leaving a nested block needs no restoring; what waits for the next row sits in members. The
// options are held by reference and must outlive the builder.
class RowBuilder {
public:
    RowBuilder(SourceFormat format, const RenderOptions &options)
        : m_format(format), m_options(options),
          m_typography(resolveChatContentTypography(options.textColor, options.bodyFontSize))
    {
        // The families given in the options take precedence over the resolved ones; an empty name
        // leaves the resolved one.
        if (!options.fontFamily.isEmpty())
            m_typography.fontFamily = options.fontFamily;
        if (!options.monoFontFamily.isEmpty())
            m_typography.monoFontFamily = options.monoFontFamily;
    }

    QList<ContentRow> rows;

    // A handler that nests copies this, changes the copy and passes it down, so its siblings still
    // see the old values.
    struct Context {
        int listDepth = 0;
        int quoteDepth = 0;
        QString alert;
    };

    // Lays out a run of sibling nodes. For "text<p>x</p>tail" it gives three rows: the gathered
    // "text", the paragraph, and the gathered "tail". Entered for the top level, list items,
    // quotes and plain containers.
    void blocks(const GumboVector &children, const Context &context)
    {
        for (unsigned i = 0; i < children.length; ++i) {
            const GumboNode *child = childAt(children, i);
            if (!isBlock(child)) {
                // Blanks are dropped only while nothing is gathered. Later ones are kept, since
                // the space in "<b>a</b> <i>b</i>" separates two words.
                if (m_inline.isEmpty() && isBlank(child))
                    continue;
                inlineNode(child, m_inline);
                continue;
            }
            // Text before the block must become a row first; otherwise it would appear after the
            // block or inside its first row.
            flushInline(context);
            block(child, context);
        }
        // Leaves m_inline empty, so trailing text gets this context and not that of whatever comes
        // next.
        flushInline(context);
    }

private:
    // The one place that appends to rows. Handlers set only the content and spacing of a row, and
    // the fields that depend on nesting are overwritten here.
    void emitRow(ContentRow row, const Context &context)
    {
        row.listDepth = context.listDepth;
        row.quoteDepth = context.quoteDepth;
        row.alert = context.alert;
        // The first row after a marker was set takes it, whatever its kind. The reset means that
        // the second paragraph of an item has none.
        if (m_pendingMarker) {
            row.hasMarker = true;
            row.markerKind = m_pendingMarker->kind;
            row.markerText = m_pendingMarker->text;
            m_pendingMarker.reset();
        }
        rows.append(std::move(row));
        // Images met inside the row's text (Qt's rich text does not draw images that arrive
        // later) follow it as rows of their own.
        const QList<QPair<QUrl, QString>> images = std::exchange(m_pendingImages, {});
        // imageRow comes back to emitRow. The waiting list was emptied before this loop, so the
        // inner call finds no images and the recursion ends after one level.
        for (const auto &[url, alt] : images)
            imageRow(url, alt, context);
    }

    // Expects HTML that is already escaped and places it in a paragraph without margins, as the
    // gaps between rows come from above and below.
    void textRow(const QString &inlineHtml, const Context &context, double above, double below,
                 const QString &blockStyle = {})
    {
        ContentRow row;
        row.kind = RowKind::Text;
        row.html = QStringLiteral("<p style=\"margin:0; line-height:160%;") + blockStyle + QStringLiteral("\">")
            + inlineHtml + QStringLiteral("</p>");
        row.fontSize = m_typography.body.fontSize;
        // The same value as the 160% in the markup above; the two must change together.
        row.lineHeight = 1.6;
        row.spaceAbove = above;
        row.spaceBelow = below;
        emitRow(std::move(row), context);
    }

    // Makes a row of the gathered inline HTML, if it shows anything. The buffer is cleared before
    // rows are emitted, so no text is written twice.
    void flushInline(const Context &context)
    {
        if (m_inline.isEmpty())
            return;
        const QString html = m_inline;
        m_inline.clear();
        static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
        // Text nodes were escaped when gathered, so any "<" here belongs to markup that the
        // builder wrote. If only blanks remain without the tags, as with a lone <br/>, no text row
        // is made.
        if (QString(html).remove(tags).trimmed().isEmpty()) {
            const QList<QPair<QUrl, QString>> images = std::exchange(m_pendingImages, {});
            // With no text row to follow, the images become rows right here; left waiting, they
            // would end up behind the next unrelated row.
            for (const auto &[url, alt] : images)
                imageRow(url, alt, context);
            return;
        }
        textRow(html, context, 8, 8);
    }

    // Expects an element that isBlock accepts, with the inline buffer already flushed. Kinds
    // without a handler of their own fall through to the end, where their children are laid out in
    // the same context.
    void block(const GumboNode *node, const Context &context)
    {
        const GumboElement &element = node->v.element;
        switch (element.tag) {
        case GUMBO_TAG_P:
            paragraph(node, context);
            return;
        case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
        case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
            heading(node, context);
            return;
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
            list(node, context);
            return;
        case GUMBO_TAG_BLOCKQUOTE:
            quote(node, context, {});
            return;
        case GUMBO_TAG_PRE:
            codeBlock(node, context);
            return;
        case GUMBO_TAG_TABLE:
            table(node, context);
            return;
        case GUMBO_TAG_HR: {
            ContentRow row;
            row.kind = RowKind::Rule;
            row.spaceAbove = 8;
            row.spaceBelow = 8;
            emitRow(std::move(row), context);
            return;
        }
        case GUMBO_TAG_DIV:
            if (hasClass(element, u"markdown-alert")) {
                static const QStringList kinds = {QStringLiteral("note"), QStringLiteral("tip"), QStringLiteral("important"),
                                                  QStringLiteral("warning"), QStringLiteral("caution")};
                for (const QString &kind : kinds) {
                    // An alert needs both classes, the general one and one naming a known kind.
                    // With an unknown kind the div is laid out like any other container.
                    if (hasClass(element, QString(QStringLiteral("markdown-alert-") + kind)))
                        return quote(node, context, kind);
                }
            }
            break;
        default:
            break;
        }
        // Any other block: its content, in place.
        blocks(element.children, context);
    }

    void paragraph(const GumboNode *node, const Context &context)
    {
        const GumboElement &element = node->v.element;
        // Such paragraphs give image rows directly, without an empty text row before them.
        if (onlyImages(node)) {
            for (unsigned i = 0; i < element.children.length; ++i) {
                const GumboNode *child = childAt(element.children, i);
                if (isElement(child, GUMBO_TAG_IMG))
                    imageRow(child->v.element, context);
            }
            return;
        }
        QString html;
        for (unsigned i = 0; i < element.children.length; ++i)
            inlineNode(childAt(element.children, i), html);
        // The colour comes from the context, so the title depends on the alert div around it
        // having set context.alert. Without a colour for that alert the text colour is used.
        if (hasClass(element, u"markdown-alert-title")) {
            const QColor title = alertColor(context.alert).value_or(m_options.textColor);
            html = QStringLiteral("<span style=\"font-weight:600; color:") + cssColor(title) + QStringLiteral("\">") + html
                + QStringLiteral("</span>");
        }
        textRow(html, context, 8, 8);
    }

    // An image whose address is not allowed is replaced by its alt text, or by nothing when that
    // is blank.
    void imageRow(const GumboElement &img, const Context &context)
    {
        const QString alt = attribute(img, "alt");
        const std::optional<QUrl> url = allowedImageUrl(attribute(img, "src"));
        if (!url) {
            if (!alt.trimmed().isEmpty())
                textRow(escaped(alt), context, 8, 8);
            return;
        }
        imageRow(*url, alt, context);
    }

    void imageRow(const QUrl &url, const QString &alt, const Context &context)
    {
        ContentRow row;
        row.kind = RowKind::Image;
        row.imageSource = chatImageSource(url);
        row.imageAlt = alt;
        row.spaceAbove = 8;
        row.spaceBelow = 8;
        emitRow(std::move(row), context);
    }

    void heading(const GumboNode *node, const Context &context)
    {
        const GumboElement &element = node->v.element;
        // Relies on Gumbo numbering H1 to H6 in sequence, so H3 gives 3.
        const int level = int(element.tag - GUMBO_TAG_H1) + 1;
        const HeadingMetrics &metrics = headingMetrics(level);
        QString html;
        for (unsigned i = 0; i < element.children.length; ++i)
            inlineNode(childAt(element.children, i), html);
        QColor color = m_options.textColor;
        // Scales the existing alpha and does not overwrite it: an opaque colour goes to 0.9, one
        // at 0.5 to 0.45.
        color.setAlphaF(color.alphaF() * 0.9f);
        const QString style = QStringLiteral("font-size:%1; font-weight:%2; color:%3;")
                                  .arg(richTextPx(metrics.size)).arg(metrics.weight).arg(cssColor(color));
        ContentRow row;
        row.kind = RowKind::Text;
        // The heading's HTML is appended after the last arg call, so a "%1" in its text is not
        // taken for a placeholder. A line height of 1.25 is written as 125%.
        row.html = QStringLiteral("<p style=\"margin:0; line-height:%1%;\"><span style=\"%2\">")
                       .arg(qRound(metrics.lineHeight * 100)).arg(style)
            + html + QStringLiteral("</span></p>");
        row.fontSize = metrics.size;
        row.lineHeight = metrics.lineHeight;
        row.spaceAbove = metrics.spaceAbove;
        row.spaceBelow = metrics.spaceBelow;
        emitRow(std::move(row), context);
    }

    // Numbers the items and lays them out in order. Only <li> elements advance the number; stray
    // content between them does not.
    void list(const GumboNode *node, const Context &context)
    {
        const GumboElement &element = node->v.element;
        const bool ordered = element.tag == GUMBO_TAG_OL;
        bool ok = false;
        long long number = attribute(element, "start").trimmed().toLongLong(&ok);
        // Covers both a missing start attribute and one that is not a number. With start="5" the
        // items get 5, 6 and so on.
        if (!ok)
            number = 1;
        const qsizetype firstRow = rows.size();
        for (unsigned i = 0; i < element.children.length; ++i) {
            const GumboNode *child = childAt(element.children, i);
            if (!isElement(child, GUMBO_TAG_LI)) {
                // Stray content between items (HTML written by hand): shown in place.
                if (isBlock(child)) {
                    flushInline(context);
                    block(child, context);
                } else if (!isBlank(child)) {
                    // Gathered until the next item, block or the end of the list, each of which
                    // flushes it.
                    inlineNode(child, m_inline);
                }
                continue;
            }
            flushInline(context);
            listItem(child, context, ordered, number);
            ++number;
        }
        flushInline(context);
        // Only an outermost list gets room around it. listItem has set its first text row to 0
        // above, which becomes 10 for HTML and 8 otherwise; a nested list keeps the 0. The size
        // check covers a list that gave no rows.
        if (rows.size() > firstRow && context.listDepth == 0) {
            rows[firstRow].spaceAbove = std::max(rows[firstRow].spaceAbove, m_format == SourceFormat::Html ? 10.0 : 8.0);
            rows.last().spaceBelow = std::max(rows.last().spaceBelow, 8.0);
        }
    }

    // Sets the marker first, then lays out the content one level deeper, then adjusts the spacing
    // of the rows that were added. The marker is chosen by the depth around the list, 0 for an
    // outermost one, while the rows carry that depth plus one.
    void listItem(const GumboNode *item, const Context &context, bool ordered, long long number)
    {
        const GumboElement &element = item->v.element;
        Context inner = context;
        inner.listDepth = context.listDepth + 1;
        const qsizetype firstRow = rows.size();

        if (m_format == SourceFormat::Html) {
            if (const GumboNode *box = findCheckbox(item, true)) {
                // A task item shows its box and its text flattened, inline formatting, links
                // and nested items included.
                m_pendingMarker = taskMarker(box);
                // This row takes the marker set just above. The method ends after it, so the row
                // keeps its spacing of 5 and the adjustments below do not apply.
                textRow(escaped(textContent(item).trimmed()), inner, 5, 5);
                return;
            }
            m_pendingMarker = htmlListMarker(context.listDepth, number, ordered);
        } else if (const GumboNode *box = findCheckbox(item, false)) {
            m_pendingMarker = taskMarker(box);
        } else {
            m_pendingMarker = markdownListMarker(context.listDepth, number, ordered);
        }

        blocks(element.children, inner);
        // emitRow clears the marker with the first row it appends, so one still waiting here means
        // that the content gave no row. Left in place, it would go to some later row.
        if (m_pendingMarker) {
            // An empty item still shows its marker.
            textRow(QString(), inner, 0, 0);
        }
        // Paragraphs of an item sit close to each other; items are 10 apart, except after
        // an item that holds a nested list, whose last item has its own space.
        for (qsizetype r = firstRow; r < rows.size(); ++r) {
            // Rows of nested lists are deeper and were spaced by their own items, so they are left
            // alone, as are code, tables and images with their 8. An item with two paragraphs of 8
            // and 8 ends with 0 and 4 for the first and 4 and 10 for the second, the 10 coming
            // from the last step below.
            if (rows[r].listDepth == inner.listDepth && rows[r].kind == RowKind::Text) {
                rows[r].spaceAbove = r == firstRow ? 0 : std::min(rows[r].spaceAbove, 4.0);
                rows[r].spaceBelow = std::min(rows[r].spaceBelow, 4.0);
            }
        }
        bool nested = false;
        for (unsigned i = 0; i < element.children.length; ++i)
            nested = nested || isList(childAt(element.children, i));
        if (rows.size() > firstRow && !nested)
            rows.last().spaceBelow = std::max(rows.last().spaceBelow, 10.0);
    }

    // Used for plain quotes and for alerts. With an empty alert the copied context keeps the one
    // around it, so a quote inside a warning still belongs to the warning.
    void quote(const GumboNode *node, const Context &context, const QString &alert)
    {
        Context inner = context;
        inner.quoteDepth = context.quoteDepth + 1;
        if (!alert.isEmpty())
            inner.alert = alert;
        const qsizetype firstRow = rows.size();
        blocks(node->v.element.children, inner);
        // An empty quote adds no row, and firstRow would then be past the end.
        if (rows.size() == firstRow)
            return;
        rows[firstRow].spaceAbove = std::max(rows[firstRow].spaceAbove, 8.0);
        rows.last().spaceBelow = std::max(rows.last().spaceBelow, 8.0);
    }

    // The language comes from the lang attribute of <pre> or else from the first "language-" class
    // on a <code> child. The loop condition ends the search as soon as one is found.
    void codeBlock(const GumboNode *node, const Context &context)
    {
        const GumboElement &pre = node->v.element;
        QString language = attribute(pre, "lang");
        for (unsigned i = 0; i < pre.children.length && language.isEmpty(); ++i) {
            const GumboNode *child = childAt(pre.children, i);
            if (!isElement(child, GUMBO_TAG_CODE))
                continue;
            const QString classes = attribute(child->v.element, "class");
            for (const QString &cls : classes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (cls.startsWith(QLatin1String("language-"))) {
                    // 9 is the length of "language-", so "language-cpp" gives "cpp".
                    language = cls.mid(9);
                    break;
                }
            }
        }
        QString code = textContent(node);
        // A fenced block's text normally ends with a newline, which would show as an empty last
        // line. Just one is removed, so blank lines the code itself ends with remain.
        if (code.endsWith(QLatin1Char('\n')))
            code.chop(1);
        ContentRow row;
        row.kind = RowKind::Code;
        // The row keeps the raw code and the tag as written next to the coloured HTML;
        // highlightedHtml resolves the tag itself.
        row.code = code;
        row.language = language;
        const HighlightPalette palette = m_options.colors.isDark() ? HighlightPalette::darkPalette() : HighlightPalette::light();
        row.html = highlightedHtml(code, language, palette);
        row.spaceAbove = 8;
        row.spaceBelow = 8;
        emitRow(std::move(row), context);
    }

    // Gathers the table's rows in document order, going down only into its sections. It does not
    // look inside a row, so the rows of a table nested in a cell are not mixed in.
    void collectRows(const GumboNode *node, QList<const GumboNode *> &out)
    {
        if (node->type != GUMBO_NODE_ELEMENT)
            return;
        const GumboVector &children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            const GumboNode *child = childAt(children, i);
            if (isElement(child, GUMBO_TAG_TR))
                out.append(child);
            else if (isElement(child, GUMBO_TAG_THEAD) || isElement(child, GUMBO_TAG_TBODY) || isElement(child, GUMBO_TAG_TFOOT))
                collectRows(child, out);
        }
    }

    // Cells hold inline HTML, not rows of their own: blocks inside them are joined with line
    // breaks by inlineNode, and allowed images wait until emitRow places them below the table.
    void table(const GumboNode *node, const Context &context)
    {
        QList<const GumboNode *> tableRows;
        collectRows(node, tableRows);
        ContentRow row;
        row.kind = RowKind::Table;
        for (const GumboNode *tr : tableRows) {
            QList<TableCell> cells;
            const GumboVector &list = tr->v.element.children;
            for (unsigned i = 0; i < list.length; ++i) {
                const GumboNode *cell = childAt(list, i);
                const bool header = isElement(cell, GUMBO_TAG_TH);
                if (!header && !isElement(cell, GUMBO_TAG_TD))
                    continue;
                TableCell out;
                out.header = header;
                out.align = attribute(cell->v.element, "align");
                if (out.align.isEmpty()) {
                    // The align attribute wins, then the style. A value outside these three, such
                    // as "justify", leaves the cell at left.
                    static const QRegularExpression alignment(QStringLiteral("text-align:\\s*(left|right|center)"));
                    const auto m = alignment.match(attribute(cell->v.element, "style"));
                    out.align = m.hasMatch() ? m.captured(1) : QStringLiteral("left");
                }
                children(cell, out.html);
                cells.append(std::move(out));
            }
            row.table.append(std::move(cells));
        }
        // Measures the finished cells, so it must come after the loop.
        row.columnWidths = naturalColumnWidths(row.table);
        row.spaceAbove = 8;
        row.spaceBelow = 8;
        emitRow(std::move(row), context);
    }

    // Widths of the columns when no cell wraps, with 8 of padding left and right.
    QList<double> naturalColumnWidths(const QList<QList<TableCell>> &table) const
    {
        QList<double> widths;
        QFont font(m_typography.fontFamily);
        font.setPixelSize(qRound(m_typography.body.fontSize));
        QFont bold = font;
        bold.setWeight(QFont::Bold);
        QTextDocument document;
        document.setDocumentMargin(0);
        for (const QList<TableCell> &cells : table) {
            for (qsizetype c = 0; c < cells.size(); ++c) {
                document.setDefaultFont(cells[c].header ? bold : font);
                // An ideal width of 41.3 gives 42 + 16 + 4 = 62.
                document.setHtml(cells[c].html);
                // A few pixels spare: the view may shape the text a little wider.
                const double width = std::ceil(document.idealWidth()) + 16 + 4;
                // Rows may differ in length. Because c counts up from 0, a column seen for the
                // first time is always the next one to append; later rows can only widen it.
                if (widths.size() <= c)
                    widths.append(width);
                else
                    widths[c] = std::max(widths[c], width);
            }
        }
        return widths;
    }

    QString inlineCodeStyle() const
    {
        // In a user's message the tint is the text colour at 12 percent, so it follows that
        // colour; elsewhere the theme's code background is used.
        QColor background = m_options.isUser ? m_options.textColor : m_options.colors.codeBlockBackground;
        if (m_options.isUser)
            background.setAlphaF(0.12f);
        // The three-argument form of arg fills all places in one pass, so a "%" in a font name is
        // not expanded again. A body size of 15 gives 13.5, which is written as 14px.
        return QStringLiteral("font-family:'%1'; font-size:%2; background-color:%3;")
            .arg(m_typography.monoFontFamily, richTextPx(m_typography.body.fontSize * 0.9), cssColor(background));
    }

    // Passes the code flag on, so text inside <code><b>…</b></code> keeps its runs of spaces too.
    void children(const GumboNode *node, QString &out, bool code = false)
    {
        const GumboVector &list = node->v.element.children;
        for (unsigned i = 0; i < list.length; ++i)
            inlineNode(childAt(list, i), out, code);
    }

    void wrap(const GumboNode *node, QString &out, const QString &open, const QString &close, bool code = false)
    {
        out += open;
        children(node, out, code);
        out += close;
    }

    // Writes a node as the subset of HTML built here: text is escaped, known tags are rewritten,
    // and unknown ones leave just their content. Attributes are not copied over, apart from a
    // link's href.
    void inlineNode(const GumboNode *node, QString &out, bool code = false)
    {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            const QString text = QString::fromUtf8(node->v.text.text);
            if (!code) {
                appendEscaped(out, text);
                return;
            }
            // Code spans keep runs of spaces.
            appendEscaped(out, preserveSpaceRuns(text));
            return;
        }
        case GUMBO_NODE_ELEMENT:
            break;
        // Comments and other node types add nothing.
        default:
            return;
        }
        const GumboElement &element = node->v.element;
        switch (element.tag) {
        case GUMBO_TAG_STRONG: case GUMBO_TAG_B:
            return wrap(node, out, QStringLiteral("<span style=\"font-weight:700;\">"), QStringLiteral("</span>"), code);
        case GUMBO_TAG_EM: case GUMBO_TAG_I: case GUMBO_TAG_CITE: case GUMBO_TAG_DFN: case GUMBO_TAG_VAR:
            return wrap(node, out, QStringLiteral("<i>"), QStringLiteral("</i>"), code);
        case GUMBO_TAG_DEL: case GUMBO_TAG_S: case GUMBO_TAG_STRIKE:
            return wrap(node, out, QStringLiteral("<s>"), QStringLiteral("</s>"), code);
        case GUMBO_TAG_U: case GUMBO_TAG_INS:
            return wrap(node, out, QStringLiteral("<u>"), QStringLiteral("</u>"), code);
        case GUMBO_TAG_SUP:
            return wrap(node, out, QStringLiteral("<sup>"), QStringLiteral("</sup>"), code);
        case GUMBO_TAG_SUB:
            return wrap(node, out, QStringLiteral("<sub>"), QStringLiteral("</sub>"), code);
        case GUMBO_TAG_CODE: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP: case GUMBO_TAG_TT:
            return wrap(node, out, QStringLiteral("<span style=\"") + inlineCodeStyle() + QStringLiteral("\">"),
                        QStringLiteral("</span>"), true);
        case GUMBO_TAG_A: {
            const QString href = attribute(element, "href");
            // An anchor without a target is shown as its plain content.
            if (href.isEmpty())
                return children(node, out, code);
            // Escaping turns a double quote in the address into an entity, so it cannot end the
            // attribute early.
            out += QStringLiteral("<a href=\"") + escaped(href) + QStringLiteral("\" style=\"color:")
                + ui::colorToCssHex(QColor::fromRgba(kLinkColor)) + QStringLiteral("; text-decoration:underline;\">");
            children(node, out, code);
            out += QStringLiteral("</a>");
            return;
        }
        case GUMBO_TAG_IMG: {
            const QString alt = attribute(element, "alt");
            // An allowed image writes nothing into the text; it waits in the list until emitRow or
            // flushInline makes a row of it.
            if (const std::optional<QUrl> url = allowedImageUrl(attribute(element, "src")))
                m_pendingImages.append({*url, alt});
            else
                appendEscaped(out, alt);
            return;
        }
        case GUMBO_TAG_BR:
            out += QStringLiteral("<br/>");
            return;
        case GUMBO_TAG_INPUT:
            return; // task boxes are drawn as markers
        case GUMBO_TAG_SPAN:
            if (hasClass(element, u"color-swatch")) {
                static const QRegularExpression swatch(QStringLiteral("background-color:\\s*([^;]+)"));
                const auto match = swatch.match(attribute(element, "style"));
                // The style's value is parsed and written back as #rrggbb, so "background-color:
                // red" gives #ff0000. If it is no colour, nothing is written; the span's own
                // content is dropped in both cases.
                const QColor colour = match.hasMatch() ? QColor::fromString(match.captured(1).trimmed()) : QColor();
                if (colour.isValid())
                    out += QStringLiteral("\u00A0<span style=\"color:") + colour.name() + QStringLiteral(";\">\u25A0</span>");
                return;
            }
            return children(node, out, code);
        default:
            // A cell with <p>a</p><p>b</p> becomes "a<br/>b": the first block finds the output
            // empty and adds no break, the second adds one.
            if (isBlock(node)) {
                // Blocks inside inline content (a paragraph in a table cell): on a line of
                // their own.
                if (!out.isEmpty() && !out.endsWith(QLatin1String("<br/>")))
                    out += QStringLiteral("<br/>");
                children(node, out, code);
                return;
            }
            return children(node, out, code);
        }
    }

    SourceFormat m_format;
    const RenderOptions &m_options;
    ChatContentTypography m_typography;
    // Inline HTML gathered by blocks and list since the last flush. Paragraphs, headings and cells
    // build theirs in a string of their own.
    QString m_inline;
    // Set by listItem and taken by the next row that emitRow appends.
    std::optional<ListMarker> m_pendingMarker;
    QList<QPair<QUrl, QString>> m_pendingImages;
};

} // namespace

// Single quotes are not escaped, so an attribute that holds the result must be written in double
// quotes.
void appendHtmlEscaped(QString &out, QChar c)
{
    switch (c.unicode()) {
    case u'&': out += QLatin1String("&amp;"); break;
    case u'<': out += QLatin1String("&lt;"); break;
    case u'>': out += QLatin1String("&gt;"); break;
    case u'"': out += QLatin1String("&quot;"); break;
    default: out += c;
    }
}

// Rounds to whole pixels with a minimum of 1: 13.5 gives "14px" and 0.2 gives "1px".
QString richTextPx(double size)
{
    return QString::number(std::max(1, qRound(size))) + QStringLiteral("px");
}

// The first character with a strong direction decides; digits, spaces and punctuation are passed
// over, and text without such a character counts as left to right.
bool readsRightToLeft(const QString &html)
{
    QChar skipTo;
    for (const QChar c : html) {
        // While skipTo is set, everything up to and including that character is ignored. Otherwise
        // the Latin letters in "<span" or "&amp;" would decide for every text. This expects
        // escaped HTML, where a literal "&" is always written as an entity with its semicolon.
        if (!skipTo.isNull()) {
            if (c == skipTo)
                skipTo = QChar();
            continue;
        }
        if (c == QLatin1Char('<') || c == QLatin1Char('&')) {
            skipTo = c == QLatin1Char('<') ? QLatin1Char('>') : QLatin1Char(';');
            continue;
        }
        switch (c.direction()) {
        case QChar::DirL: return false;
        case QChar::DirR:
        case QChar::DirAL: return true;
        default: break;
        }
    }
    return false;
}

QList<ContentRow> rowsFromHtml(const QString &html, SourceFormat format, const RenderOptions &options)
{
    // A named buffer, so that it outlives the fragment: Gumbo's tree keeps pointers into the text
    // it parsed.
    const QByteArray utf8 = html.toUtf8();
    const GumboFragment fragment(utf8);
    RowBuilder builder(format, options);
    builder.blocks(fragment.children(), {});
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return.
    return std::move(builder.rows);
}

// Accepts absolute http and https addresses with a host. Relative paths and schemes such as data
// or file give nullopt, and callers then show the alt text.
std::optional<QUrl> allowedImageUrl(const QString &src)
{
    const QUrl url(src.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// The whole address becomes one id behind the provider's name, so its own slashes, "?" and "#" are
// encoded. A "%20" already in it becomes "%2520", which means that decoding once gives back the
// fully encoded address.
QString chatImageSource(const QUrl &url)
{
    return QStringLiteral("image://") + QLatin1String(kChatImageProviderId) + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(url.toString(QUrl::FullyEncoded)));
}

} // namespace zolvi::content
