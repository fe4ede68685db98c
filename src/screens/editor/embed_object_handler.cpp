/*
 * Measures and paints the embeds that stand as single object characters in a text document, and
 * turns the HTML they carry into something drawable. The text layout asks intrinsicSize for an
 * embed's size and later hands drawObject a rectangle to fill; both decode the embed from the
 * character format and run the same helpers, so their paddings and widths have to change together.
 * Images load in the background: a small box stands in until the finished response is stored,
 * after which the document is made to lay out again. A kind with no branch of its own is shown by
 * name in brackets.
 */
#include "screens/editor/embed_object_handler.h"

#include "screens/content/chat_image_provider.h"
#include "screens/content/content_rows.h"
#include "screens/editor/editor_text_document.h"
#include "utils/editor_delta.h"
#include "utils/gumbo_fragment.h"
#include "utils/html_content_utils.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextDocument>

#include <algorithm>

namespace zolvi::editor {

namespace {

using namespace delta;

const QColor kRuleColor(0xF0, 0xF0, 0xF0);
const QColor kTickGreen(0x4C, 0xAF, 0x50);
constexpr double kBox = 18;
constexpr double kTableMargin = 8;

// Walks the cell with its own stack instead of recursion. Children are pushed last to first, so
// the first is popped first and the text comes out in document order. Whitespace nodes count as
// text: two bold words with a space between them read "a b", not "ab".
QString cellText(const GumboNode *node)
{
    QString out;
    std::vector<const GumboNode *> pending{node};
    while (!pending.empty()) {
        const GumboNode *n = pending.back();
        pending.pop_back();
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) {
            out += QString::fromUtf8(n->v.text.text);
        } else if (n->type == GUMBO_NODE_ELEMENT) {
            const GumboVector &children = n->v.element.children;
            for (unsigned i = children.length; i-- > 0;)
                pending.push_back(childAt(children, i));
        }
    }
    return out.simplified();
}

// Each height includes the row's padding and the line under it, and the total adds kTableMargin
// above and below. Columns are shared by the rows, so a row with fewer cells than the longest one
// leaves its last columns empty.
struct TableLayout {
    std::vector<std::vector<TableCellText>> rows;
    std::vector<double> columns;
    std::vector<double> heights;
    double height = 0;
};

TableLayout layoutTable(const QString &html, const QFont &font, double width)
{
    TableLayout layout;
    layout.rows = tableCells(html);
    size_t columnCount = 0;
    for (const auto &row : layout.rows)
        columnCount = std::max(columnCount, row.size());
    if (columnCount == 0)
        return layout;
    QFont bold = font;
    bold.setWeight(QFont::Bold);
    // Each column starts at 40 and grows to its widest cell set on one line, plus 16 for the 8
    // that drawObject leaves on either side. Header cells are measured in bold because they are
    // drawn in bold.
    layout.columns.assign(columnCount, 40);
    for (const auto &row : layout.rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            const QFontMetricsF metrics(row[c].header ? bold : font);
            layout.columns[c] = std::max(layout.columns[c], metrics.horizontalAdvance(row[c].text) + 16);
        }
    }
    double total = 0;
    for (double w : layout.columns)
        total += w;
    // Too wide a table shrinks in proportion: columns of 400 and 200 in a width of 300 become 200
    // and 100. A column is not shrunk below 40.
    if (total > width && total > 0) {
        for (double &w : layout.columns)
            w = std::max(40.0, w * width / total);
    }
    layout.height = 2 * kTableMargin;
    for (const auto &row : layout.rows) {
        double h = 0;
        for (size_t c = 0; c < row.size(); ++c) {
            const QFontMetricsF metrics(row[c].header ? bold : font);
            // Measured only once the widths are final, because they decide where the text wraps;
            // 1e6 leaves the height open.
            const QRectF r = metrics.boundingRect(QRectF(0, 0, layout.columns[c] - 16, 1e6), Qt::TextWordWrap,
                                                  row[c].text);
            h = std::max(h, r.height());
        }
        // 6 above and below the text and 1 for the line: text 20 high makes a row of 33, and two
        // such rows a table of 16 + 66 = 82.
        layout.heights.push_back(h + 12 + 1);
        layout.height += h + 13;
    }
    return layout;
}

QString imageSource(const QString &html)
{
    // One group per way of writing the value: double quotes, single quotes, bare. The space
    // required in front keeps data-src from matching.
    static const QRegularExpression src(QStringLiteral(R"re(\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = src.match(html);
    if (!m.hasMatch())
        return {};
    for (int i = 1; i <= 3; ++i) {
        // Tests where the group starts, not whether it holds text: a group that took no part
        // starts at -1, while an empty quoted value still counts as found.
        if (m.capturedStart(i) >= 0)
            return m.captured(i);
    }
    return {};
}

// An embed keeps the size and family of its line, but italics or underlining there must not reach
// its labels and cells.
QFont labelFont(const QTextFormat &format)
{
    QFont font = format.toCharFormat().font();
    font.setItalic(false);
    font.setUnderline(false);
    return font;
}

} // namespace

TaskItemView taskItemView(const QString &itemHtml)
{
    TaskItemView view;
    static const QRegularExpression input(QStringLiteral(R"(<input\b[^>]*>)"), QRegularExpression::CaseInsensitiveOption);
    // The attribute has to follow a space and end at a space, an equals sign, a slash or the tag's
    // end, so data-checked does not tick the box. Its value is not looked at: as in HTML,
    // checked="false" still ticks.
    static const QRegularExpression checked(QStringLiteral(R"(\schecked(?=[\s=/>]))"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = input.match(itemHtml); m.hasMatch())
        view.checked = checked.match(m.captured(0)).hasMatch();
    QString label = itemHtml;
    static const QRegularExpression li(QStringLiteral("</?li[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    // The label is what follows the input, across line breaks; an item in which no input is found
    // gets an empty label.
    static const QRegularExpression afterInput(QStringLiteral(R"(<input[^>]*/?>\s*(.*)$)"),
                                               QRegularExpression::DotMatchesEverythingOption);
    label.remove(li);
    const QRegularExpressionMatch m = afterInput.match(label);
    view.label = m.hasMatch() ? HtmlContentUtils::htmlToPlainText(m.captured(1).trimmed()).simplified() : QString();
    return view;
}

std::vector<std::vector<TableCellText>> tableCells(const QString &tableHtml)
{
    std::vector<std::vector<TableCellText>> rows;
    const QByteArray bytes = tableHtml.toUtf8();
    const GumboFragment fragment(bytes);
    std::vector<const GumboNode *> pending{fragment.root()};
    // Rows in document order: a stack walked children-first from the end.
    while (!pending.empty()) {
        const GumboNode *node = pending.back();
        pending.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT)
            continue;
        const GumboElement &element = node->v.element;
        if (element.tag == GUMBO_TAG_TR) {
            std::vector<TableCellText> row;
            for (unsigned i = 0; i < element.children.length; ++i) {
                const GumboNode *cell = childAt(element.children, i);
                if (cell->type == GUMBO_NODE_ELEMENT
                    && (cell->v.element.tag == GUMBO_TAG_TD || cell->v.element.tag == GUMBO_TAG_TH))
                    row.push_back({cellText(cell), cell->v.element.tag == GUMBO_TAG_TH});
            }
            rows.push_back(std::move(row));
            // The walk does not go below a row, so a table nested in a cell adds its words to that
            // cell's text instead of rows of its own.
            continue;
        }
        for (unsigned i = element.children.length; i-- > 0;)
            pending.push_back(childAt(element.children, i));
    }
    return rows;
}

EmbedObjectHandler::EmbedObjectHandler(QObject *parent) : QObject(parent) {}

EmbedObjectHandler::~EmbedObjectHandler() = default;

void EmbedObjectHandler::registerOn(QTextDocument *document)
{
    if (m_document == document)
        return;
    m_document = document;
    // Asking for the layout creates it if the document has none yet. Embeds reach this handler by
    // object type, so their formats must carry kEmbedObjectType.
    document->documentLayout()->registerHandler(kEmbedObjectType, this);
}

double EmbedObjectHandler::availableWidth(QTextDocument *document) const
{
    // A document without a set width reports -1 and is measured as 480 wide. With a margin of 4
    // that leaves 480 - 8 - 4 = 468.
    const double width = document->textWidth() > 0 ? document->textWidth() : 480;
    return std::max(40.0, width - 2 * document->documentMargin() - 4);
}

// The pointer leads into m_images and holds only until that hash changes, so callers use it at
// once and do not keep it. Null means loading, failed or refused.
const QImage *EmbedObjectHandler::image(const QString &url)
{
    if (const auto it = m_images.constFind(url); it != m_images.cend())
        return &*it;
    // Measuring and drawing both ask repeatedly; these sets let an address start one load only,
    // and a failed one is not tried again by this handler.
    if (m_loading.contains(url) || m_failed.contains(url))
        return nullptr;
    const std::optional<QUrl> allowed = content::allowedImageUrl(url);
    if (!allowed) {
        m_failed.insert(url);
        return nullptr;
    }
    m_loading.insert(url);
    auto *response = new content::ChatImageResponse(*allowed, QSize(), content::ChatImageLimits{});
    // The response has to outlive this call for its finished signal to arrive, so the handler owns
    // it from here on.
    m_responses.emplace_back(response);
    connect(response, &QQuickImageResponse::finished, this, [this, response, url] {
        m_loading.remove(url);
        if (response->image().isNull())
            m_failed.insert(url);
        else
            m_images.insert(url, response->image());
        // Laid out again with the image's size. TextEdit redraws only the blocks a contents
        // change names, and marking the layout dirty reports none.
        if (m_document) {
            // Equal removed and added counts over the whole length announce a change everywhere
            // while the text keeps its length.
            const int length = m_document->characterCount();
            m_document->markContentsDirty(0, length);
            Q_EMIT m_document->contentsChange(0, length, length);
        }
    });
    return nullptr;
}

QSizeF EmbedObjectHandler::intrinsicSize(QTextDocument *document, int, const QTextFormat &format)
{
    const std::optional<DeltaEmbed> embed = embedOf(format.toCharFormat());
    if (!embed)
        return {};
    const double width = availableWidth(document);
    const QFont font = labelFont(format);
    const QFontMetricsF metrics(font);
    // 17 is 8 above the line, the line's own 1 and 8 below, matching the offset of 8 in
    // drawObject.
    if (embed->kind == QLatin1String(kHr))
        return {width, 17};
    if (embed->kind == QLatin1String(kHtmlTable) && !embed->text.isEmpty()) {
        // A table whose HTML yields no rows falls through to the bracketed kind at the end, as it
        // does in drawObject.
        const TableLayout layout = layoutTable(embed->text, font, width);
        if (!layout.rows.empty())
            return {width, layout.height};
    }
    if (embed->kind == QLatin1String(kHtmlImage) && !embed->text.isEmpty()) {
        const QImage *img = image(imageSource(embed->text));
        if (!img)
            return {24, 24};
        // Images only ever shrink: 936 by 400 in a width of 468 is scaled by 0.5 to 468 by 200,
        // while a narrower one keeps its size.
        const double scale = std::min(1.0, width / std::max(1, img->width()));
        return {img->width() * scale, img->height() * scale};
    }
    if (embed->kind == QLatin1String(kHtmlTaskList)) {
        // An empty item takes no room and is not drawn, whereas an empty table or image shows its
        // bracketed kind.
        if (embed->text.isEmpty())
            return {0, 0};
        const TaskItemView view = taskItemView(embed->text);
        // The label wraps in what the box and a gap of 6 leave. A label 15 high still gets 18 + 10
        // = 28, one of 40 gets 50.
        const QRectF label = metrics.boundingRect(QRectF(0, 0, width - kBox - 6, 1e6), Qt::TextWordWrap, view.label);
        return {width, std::max(kBox, label.height()) + 10};
    }
    const QString text = QLatin1Char('[') + embed->kind + QLatin1Char(']');
    return {metrics.horizontalAdvance(text) + 12, metrics.height() + 4};
}

void EmbedObjectHandler::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int,
                                    const QTextFormat &format)
{
    const std::optional<DeltaEmbed> embed = embedOf(format.toCharFormat());
    if (!embed)
        return;
    // The painter is shared with the surrounding text, and the branches below change its font, pen
    // and brush without putting them back.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QFont font = labelFont(format);
    painter->setFont(font);
    const QFontMetricsF metrics(font);
    bool drawn = true;
    if (embed->kind == QLatin1String(kHr)) {
        painter->fillRect(QRectF(rect.left(), rect.top() + 8, rect.width(), 1), kRuleColor);
    } else if (embed->kind == QLatin1String(kHtmlTable) && !embed->text.isEmpty()) {
        // Same font and available width as in intrinsicSize, so the rows come out at the height
        // that was reserved for them.
        const TableLayout layout = layoutTable(embed->text, font, availableWidth(document));
        drawn = !layout.rows.empty();
        double y = rect.top() + kTableMargin;
        QFont bold = font;
        bold.setWeight(QFont::Bold);
        for (size_t r = 0; r < layout.rows.size(); ++r) {
            double x = rect.left();
            for (size_t c = 0; c < layout.rows[r].size(); ++c) {
                const TableCellText &cell = layout.rows[r][c];
                painter->setFont(cell.header ? bold : font);
                painter->setPen(m_colors.text);
                painter->drawText(QRectF(x + 8, y + 6, layout.columns[c] - 16, layout.heights[r] - 12),
                                  Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, cell.text);
                x += layout.columns[c];
            }
            y += layout.heights[r];
            // x has reached the end of the row's last cell, so the line is as wide as the row; it
            // uses the 1 counted in the row's height.
            painter->fillRect(QRectF(rect.left(), y - 1, x - rect.left(), 1), kRuleColor);
        }
    } else if (embed->kind == QLatin1String(kHtmlImage) && !embed->text.isEmpty()) {
        // The rectangle already has the image's scaled size, so filling it keeps the proportions.
        // Without an image a frame is drawn, moved in by half its line's width to stay inside.
        if (const QImage *img = image(imageSource(embed->text))) {
            painter->drawImage(rect, *img);
        } else {
            painter->setPen(QPen(m_colors.secondaryText, 1));
            painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
    } else if (embed->kind == QLatin1String(kHtmlTaskList)) {
        if (!embed->text.isEmpty()) {
            const TaskItemView view = taskItemView(embed->text);
            const double lineHeight = metrics.height();
            // Centres the box on the label's first line when that is taller than kBox: a line of
            // 22 moves it down by 2. The 1.5 inset leaves room for the border, which is 2 wide and
            // centred on the edge.
            const QRectF box(rect.left() + 1.5, rect.top() + 5 + std::max(0.0, (lineHeight - kBox) / 2) + 1.5,
                             kBox - 3, kBox - 3);
            if (view.checked) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(kTickGreen);
                painter->drawRoundedRect(box, 2, 2);
                QPainterPath tick;
                // The points are fractions of the box, so the tick follows if kBox changes.
                tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
                tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
                tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.3);
                painter->setPen(QPen(Qt::white, 2));
                painter->setBrush(Qt::NoBrush);
                painter->drawPath(tick);
            } else {
                QColor border = m_colors.text.isValid() ? m_colors.text : QColor(Qt::black);
                border.setAlphaF(0.6f);
                painter->setPen(QPen(border, 2));
                painter->setBrush(Qt::NoBrush);
                painter->drawRoundedRect(box, 2, 2);
            }
            painter->setPen(m_colors.text);
            // The insets mirror intrinsicSize: kBox + 6 on the left, and 5 above and below out of
            // the 10 added there.
            painter->drawText(QRectF(rect.left() + kBox + 6, rect.top() + 5, rect.width() - kBox - 6, rect.height() - 10),
                              Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, view.label);
        }
    } else {
        drawn = false;
    }
    // Reached by unknown kinds, by tables and images without HTML and by tables without rows, all
    // of which intrinsicSize measured by the same bracketed text.
    if (!drawn) {
        QFont italic = font;
        italic.setItalic(true);
        painter->setFont(italic);
        painter->setPen(Qt::NoPen);
        painter->setBrush(m_colors.codeBackground);
        painter->drawRoundedRect(rect.adjusted(0, 1, 0, -1), 4, 4);
        painter->setPen(m_colors.secondaryText);
        painter->drawText(rect, Qt::AlignCenter, QLatin1Char('[') + embed->kind + QLatin1Char(']'));
    }
    painter->restore();
}

} // namespace zolvi::editor
