/*
 * Holds the rich text being edited and carries out formatting commands on it, while keeping list
 * markers and a revision counter in step. Content starts in a document the controller owns and
 * moves, as delta, into the view's document when attach is called. Commands on a selection change
 * the document directly; with only a caret they are kept as pending attributes, which
 * onContentsChange puts on the text typed next at that spot. Content changes also refresh the
 * markers, which are computed from the layout and only once somebody has asked for them. Most
 * formatting commands do nothing in title mode.
 */
#include "screens/editor/inline_editor_controller.h"

#include "screens/content/chat_content_style.h"
#include "screens/editor/editor_formatting.h"
#include "screens/editor/embed_object_handler.h"
#include "theme/chat_text_metrics.h"
#include "utils/html_content_utils.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace zolvi {

namespace {

using namespace delta;
using namespace editor;

// The first position after the last text: before the final line break, or 0 when the
// document holds nothing before it.
int endOfText(const QTextDocument &document)
{
    // The count includes the final block's separator: an empty document has 1 and gives 0, "abc"
    // has 4 and gives 3.
    const int length = document.characterCount();
    return length > 1 ? length - 1 : 0;
}

// Ordered and checklist lines look the same at each depth. Any other list value is treated as a
// bullet, whose shape changes with depth and stays a triangle from indent 2 on.
QString markerKind(const QString &list, int indent)
{
    if (list == QLatin1String("ordered"))
        return QStringLiteral("number");
    if (list == QLatin1String("checked") || list == QLatin1String("unchecked"))
        return list;
    return indent == 0 ? QStringLiteral("dot") : indent == 1 ? QStringLiteral("ring") : QStringLiteral("triangle");
}

} // namespace

InlineEditorController::InlineEditorController(const EditorDocument &content, bool titleMode, QObject *parent)
    : QObject(parent)
    , m_embeds(std::make_unique<EmbedObjectHandler>())
{
    // The look has to be filled in before loadDelta below, which makes the drawn formats from it.
    m_look.title = titleMode;
    m_look.bodySize = ui::ChatTextMetrics::chatBodyFontSize();
    m_look.listUnit = ui::ChatTextMetrics::listPaddingLeft();
    m_look.text = QColor(Qt::black);
    m_look.codeBackground = QColor(0xF2, 0xF2, 0xF2);
    const content::ChatContentTypography typography = content::resolveChatContentTypography(m_look.text);
    m_look.family = typography.fontFamily;
    m_look.monoFamily = typography.monoFontFamily;
    m_embeds->setColors({m_look.text, QColor(0x75, 0x75, 0x75), m_look.codeBackground});
    // No layout (nor embed handler) yet: the view's document takes the content as soon as the
    // view attaches; this one is laid out only if its markers are asked for before that.
    m_document = new QTextDocument(this);
    loadDelta(*m_document, content, m_look);
    m_initialCursor = endOfText(*m_document);
    // Connected only after loading, so that the initial content does not count as an edit and
    // raise the revision.
    m_documentConnections.append(
        connect(m_document, &QTextDocument::contentsChange, this, &InlineEditorController::onContentsChange));
}

InlineEditorController::~InlineEditorController()
{
    // Members are destroyed before the QObject base drops its connections. Cutting them here keeps
    // a document, which may belong to the view and live on, from calling into a half-destroyed
    // controller.
    for (const auto &c : std::as_const(m_documentConnections))
        disconnect(c);
}

void InlineEditorController::attach(QQuickTextDocument *textDocument)
{
    if (!textDocument || !textDocument->textDocument() || textDocument->textDocument() == m_document)
        return;
    // The content is taken before m_document is switched, edits made so far included. The old
    // connections go before the new document is loaded, so loading is not handled as an edit.
    const EditorDocument content = toDelta();
    for (const auto &c : std::as_const(m_documentConnections))
        disconnect(c);
    m_documentConnections.clear();
    QTextDocument *previous = m_document;
    m_document = textDocument->textDocument();
    // Registered before the content arrives, so that embeds are measured by the handler from the
    // first layout on. It also points the handler's later image updates at this document.
    m_embeds->registerOn(m_document);
    loadDelta(*m_document, content, m_look);
    // Only the controller's own first document is deleted; one that came from a view belongs to
    // that view.
    if (previous && previous->parent() == this)
        delete previous;
    m_documentConnections.append(
        connect(m_document, &QTextDocument::contentsChange, this, &InlineEditorController::onContentsChange));
    // Markers follow the layout: lines move when the width or an image's size changes.
    m_documentConnections.append(connect(m_document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                                         this, &InlineEditorController::updateMarkers));
    updateMarkers();
}

EditorDocument InlineEditorController::toDelta() const
{
    return documentToDelta(*m_document);
}

void InlineEditorController::changeLook(const std::function<void(EditorLook &)> &change)
{
    // The change is made on a copy and compared, so setting a value that is already in force
    // neither restyles the document nor signals.
    EditorLook look = m_look;
    change(look);
    if (look == m_look)
        return;
    m_look = std::move(look);
    // Embeds take their colours from the handler rather than from the formats, so it gets them
    // before the restyle. Secondary text is the text colour at an alpha of 150 out of 255.
    m_embeds->setColors({m_look.text, QColor(m_look.text.red(), m_look.text.green(), m_look.text.blue(), 150),
                         m_look.codeBackground});
    restyle(*m_document, m_look);
    Q_EMIT lookChanged();
    bump();
}

void InlineEditorController::setTextColor(const QColor &color)
{
    changeLook([&](EditorLook &look) { look.text = color; });
}

void InlineEditorController::setCodeBackground(const QColor &color)
{
    changeLook([&](EditorLook &look) { look.codeBackground = color; });
}

void InlineEditorController::setFontFamily(const QString &family)
{
    changeLook([&](EditorLook &look) { look.family = family; });
}

void InlineEditorController::setMonoFontFamily(const QString &family)
{
    changeLook([&](EditorLook &look) { look.monoFamily = family; });
}

void InlineEditorController::bump()
{
    // Raised for changed content and look, and also for pending attributes, which alter what
    // inlineValue returns without touching the document.
    ++m_revision;
    Q_EMIT revisionChanged();
}

void InlineEditorController::onContentsChange(int position, int removed, int added)
{
    Q_UNUSED(removed)
    if (!m_applyingPending && !m_pending.isEmpty()) {
        // Pending attributes apply only to text added exactly where they were set: with bold
        // pending at 5, typing one character formats 5 to 6. Any other insertion or removal drops
        // them.
        if (added > 0 && position == m_pendingPosition) {
            m_applyingPending = true;
            // Formatting the new text changes the document and can bring control back into this
            // slot. The pending map is therefore copied and emptied first, and the flag keeps the
            // nested call out of this branch.
            const QVariantMap pending = m_pending;
            m_pending.clear();
            for (auto it = pending.cbegin(); it != pending.cend(); ++it)
                setInlineAttribute(*m_document, position, position + added, it.key(), it.value(), m_look);
            m_applyingPending = false;
        } else if (added > 0 || removed > 0) {
            m_pending.clear();
        }
    }
    updateMarkers();
    bump();
}

void InlineEditorController::toggleInline(const QString &key, const QVariant &value, int start, int end)
{
    if (m_look.title)
        return;
    // Without a value the attribute is a plain switch, such as bold. With one, toggling the value
    // already present clears it, and toggling a different value replaces it.
    const QVariant on = value.isValid() ? value : QVariant(true);
    if (end <= start) {
        const QVariant current = m_pending.contains(key) ? m_pending.value(key) : inlineAttributeAt(*m_document, start, end, key);
        // Switching off stores an invalid value instead of removing the key. At a caret inside
        // bold text, that entry is what makes the next typed text come out not bold.
        m_pending.insert(key, current == on ? QVariant() : on);
        m_pendingPosition = start;
        bump();
        return;
    }
    const bool allOn = inlineAttributeAt(*m_document, start, end, key) == on;
    setInlineAttribute(*m_document, start, end, key, allOn ? QVariant() : on, m_look);
}

void InlineEditorController::setInline(const QString &key, const QString &value, int start, int end)
{
    if (m_look.title)
        return;
    // An empty value clears the attribute. Unlike toggleInline, setting the same value twice
    // leaves it set.
    const QVariant v = value.isEmpty() ? QVariant() : QVariant(value);
    if (end <= start) {
        m_pending.insert(key, v);
        m_pendingPosition = start;
        bump();
        return;
    }
    setInlineAttribute(*m_document, start, end, key, v, m_look);
}

QVariant InlineEditorController::inlineValue(const QString &key, int start, int end) const
{
    // Tests for the key, not for a valid value: a pending "off" is an invalid value and must win
    // over the formatting around the caret.
    if (end <= start && m_pending.contains(key) && m_pendingPosition == start)
        return m_pending.value(key);
    return inlineAttributeAt(*m_document, start, end, key);
}

void InlineEditorController::setHeader(int level, int start, int end)
{
    if (m_look.title)
        return;
    // Levels outside 1 to 6 turn the header off, so 0 works as "normal text".
    setLineAttribute(*m_document, start, end, kHeader, level >= 1 && level <= 6 ? QVariant(level) : QVariant(), m_look);
}

void InlineEditorController::toggleLine(const QString &key, const QVariant &value, int start, int end)
{
    if (m_look.title)
        return;
    const QVariant on = value.isValid() ? value : QVariant(true);
    // The attribute is taken away only if each line in the range has it; a mixed selection turns
    // it on for the whole range.
    bool allOn = true;
    const int last = qMax(start, end);
    // A line counts as soon as the range reaches its first position: with lines starting at 0 and
    // 3, a range of 1 to 3 covers both.
    for (QTextBlock block = m_document->findBlock(start); block.isValid() && block.position() <= last;
         block = block.next()) {
        QVariant current = lineAttributesOf(block).value(key);
        // A ticked checklist line counts as a checklist line.
        if (key == QLatin1String(kList) && on == QVariant(QStringLiteral("unchecked")) && current == QVariant(QStringLiteral("checked")))
            current = on;
        if (current != on)
            allOn = false;
    }
    setLineAttribute(*m_document, start, end, key, allOn ? QVariant() : on, m_look);
}

QVariant InlineEditorController::lineValue(const QString &key, int position) const
{
    return lineAttributeAt(*m_document, position, key);
}

void InlineEditorController::toggleChecked(int position)
{
    const QString list = lineAttributeAt(*m_document, position, kList).toString();
    // Lines that are not checklist items stay as they are, so a position on ordinary text does not
    // turn it into a list.
    if (list != QLatin1String("checked") && list != QLatin1String("unchecked"))
        return;
    const QString next = list == QLatin1String("checked") ? QStringLiteral("unchecked") : QStringLiteral("checked");
    setLineAttribute(*m_document, position, position, kList, next, m_look);
}

QVariantMap InlineEditorController::find(const QString &text, int from, bool backwards) const
{
    // No match gives an empty map, so callers have to check for the keys before using start and
    // end.
    const auto found = findText(*m_document, text, from, backwards);
    if (!found)
        return {};
    return {{QStringLiteral("start"), found->first}, {QStringLiteral("end"), found->second}};
}

int InlineEditorController::insertHtml(const QString &html, int start, int end)
{
    return insertDelta(*m_document, start, end, HtmlContentUtils::htmlToDelta(html), m_look);
}

QStringList InlineEditorController::fontFamilies() const
{
    return QFontDatabase::families();
}

QVariantMap InlineEditorController::embedAt(int position) const
{
    const QTextBlock block = m_document->findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        // A fragment covers its start but not its end: one at 4 with length 3 holds 4, 5 and 6.
        if (position < fragment.position() || position >= fragment.position() + fragment.length())
            continue;
        const std::optional<DeltaEmbed> embed = embedOf(fragment.charFormat());
        // The format alone is not enough; the character at the position must itself be the
        // placeholder. Neighbouring embeds with equal formats can share a fragment, hence the
        // lookup by offset.
        if (embed && fragment.text().at(position - fragment.position()) == QChar::ObjectReplacementCharacter)
            return {{QStringLiteral("kind"), embed->kind}, {QStringLiteral("text"), embed->text}};
    }
    return {};
}

QVariantList InlineEditorController::markers() const
{
    // Built on the first request and kept; from then on updateMarkers replaces the list when it
    // changes.
    if (!m_markers)
        m_markers = listMarkers();
    return *m_markers;
}

void InlineEditorController::updateMarkers()
{
    // Not asked for yet: they are made when they are, as making them lays the document out.
    if (!m_markers)
        return;
    // This runs on each content change and each change of the document's size, so the new list is
    // compared first and listeners hear only of real differences.
    QVariantList markers = listMarkers();
    if (markers == *m_markers)
        return;
    m_markers = std::move(markers);
    Q_EMIT markersChanged();
}

QVariantList InlineEditorController::listMarkers() const
{
    // The layout asked for below is the first one of the controller's own document: its
    // embeds take their sizes from the handler.
    m_embeds->registerOn(m_document);
    QVariantList markers;
    // Ordered lines count per depth; a line that is not in a list, or a shallower one, starts
    // the deeper counts again.
    std::vector<int> counts;
    QAbstractTextDocumentLayout *layout = m_document->documentLayout();
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const DeltaAttributes line = lineAttributesOf(block);
        const QString list = line.value(kList).toString();
        if (list.isEmpty()) {
            counts.clear();
            continue;
        }
        const int indent = qMax(0, line.value(kIndent).toInt());
        // Shrinking to this depth drops the deeper counts, while shallower ones stay. Ordered
        // lines at indents 0, 1, 1, 0, 1 get 1., 1., 2., 2., 1.; an unordered line resets the
        // count of its own depth only.
        counts.resize(size_t(indent) + 1, 0);
        QString text;
        if (list == QLatin1String("ordered"))
            text = QString::number(++counts[size_t(indent)]) + QLatin1Char('.');
        else
            counts[size_t(indent)] = 0;
        // The block's rectangle is requested before its lines are read, since that makes the
        // layout reach this block. The marker then takes the first line's place and height, so it
        // stays at the top of a wrapped item; the font's height serves if there are no lines.
        const QRectF rect = layout->blockBoundingRect(block);
        double y = rect.top();
        double height = QFontMetricsF(block.charFormat().font()).height();
        if (QTextLayout *textLayout = block.layout(); textLayout && textLayout->lineCount() > 0) {
            const QTextLine first = textLayout->lineAt(0);
            y += first.y();
            height = first.height();
        }
        // Each indent level moves the marker by one unit, which is also its width: with a margin
        // of 4 and a unit of 18, indent 2 puts x at 40.
        const double unit = m_look.listUnit;
        const bool rtl = block.textDirection() == Qt::RightToLeft;
        markers.append(QVariantMap{
            {QStringLiteral("kind"), markerKind(list, indent)},
            {QStringLiteral("text"), text},
            {QStringLiteral("rightToLeft"), rtl},
            // From the line's start: the left edge, or the right one for a right-to-left line.
            {QStringLiteral("x"), m_document->documentMargin() + unit * indent},
            {QStringLiteral("y"), y},
            {QStringLiteral("width"), unit},
            {QStringLiteral("height"), height},
            {QStringLiteral("position"), block.position()},
        });
    }
    return markers;
}

} // namespace zolvi
