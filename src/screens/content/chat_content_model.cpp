/*
 * Offers the rows of a ChatContentDocument to QML as a flat list model. The setters store a value
 * and lead to refresh(), which passes the current text to the document, compares the result with
 * the rows from before and emits change signals by row and role. The text comes from a
 * StreamingContent source when one is set, else from the content property. Nothing is converted
 * before componentComplete(), and while a queued refresh is pending direct calls to refresh() do
 * nothing. m_count is the row count that views have been told about, which can differ from the
 * document's for a moment inside refresh().
 */
#include "screens/content/chat_content_model.h"

#include "screens/content/chat_image_provider.h"
#include "i18n/tr.h"
#include "theme/app_fonts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>

#include <algorithm>

namespace zolvi::content {

namespace {

QString markerKindName(ListMarkerKind kind)
{
    switch (kind) {
    case ListMarkerKind::Text: return QStringLiteral("text");
    case ListMarkerKind::Dot: return QStringLiteral("dot");
    case ListMarkerKind::Ring: return QStringLiteral("ring");
    case ListMarkerKind::Triangle: return QStringLiteral("triangle");
    case ListMarkerKind::Checked: return QStringLiteral("checked");
    case ListMarkerKind::Unchecked: return QStringLiteral("unchecked");
    }
    return {};
}

QString rowKindName(RowKind kind)
{
    switch (kind) {
    case RowKind::Text: return QStringLiteral("text");
    case RowKind::Code: return QStringLiteral("code");
    case RowKind::Table: return QStringLiteral("table");
    case RowKind::Rule: return QStringLiteral("rule");
    case RowKind::Image: return QStringLiteral("image");
    }
    return {};
}

// The roles in which two rows differ.
QList<int> changedRoles(const ContentRow &a, const ContentRow &b)
{
    using M = ChatContentModel;
    // Must stay in step with data(): a role whose value depends on a field has to be listed in
    // that field's check, or delegates keep the old value. A difference only in a field without a
    // role, such as spaceBelow, gives an empty list.
    QList<int> roles;
    auto check = [&roles](bool differs, std::initializer_list<int> affected) {
        if (differs)
            roles.append(affected);
    };
    // RightToLeftRole is worked out from both kind and html, so either one can change it.
    check(a.kind != b.kind, {M::KindRole, M::RightToLeftRole});
    check(a.html != b.html, {M::HtmlRole, M::RightToLeftRole});
    check(a.code != b.code, {M::CodeRole});
    check(a.language != b.language, {M::LanguageRole});
    check(a.imageSource != b.imageSource, {M::ImageSourceRole});
    check(a.imageAlt != b.imageAlt, {M::ImageAltRole});
    check(a.listDepth != b.listDepth, {M::ListDepthRole});
    check(a.quoteDepth != b.quoteDepth, {M::QuoteDepthRole});
    check(a.alert != b.alert, {M::AlertRole});
    // data() returns an empty marker kind for a row without a marker, so the kind seen by a
    // delegate changes with hasMarker even when markerKind does not.
    check(a.hasMarker != b.hasMarker, {M::HasMarkerRole, M::MarkerKindRole});
    check(a.markerKind != b.markerKind, {M::MarkerKindRole});
    check(a.markerText != b.markerText, {M::MarkerTextRole});
    check(a.gapAbove != b.gapAbove, {M::GapAboveRole});
    check(a.barsFromAbove != b.barsFromAbove, {M::BarsFromAboveRole});
    check(a.fontSize != b.fontSize, {M::FontSizeRole});
    check(a.lineHeight != b.lineHeight, {M::LineHeightRole});
    check(a.table != b.table, {M::TableRowsRole});
    check(a.columnWidths != b.columnWidths, {M::ColumnWidthsRole});
    // A role can be added twice, as RightToLeftRole is when kind and html both differ; unique()
    // only drops neighbours, hence the sort.
    std::sort(roles.begin(), roles.end());
    roles.erase(std::unique(roles.begin(), roles.end()), roles.end());
    return roles;
}

} // namespace

ChatContentModel::ChatContentModel(QObject *parent)
    : QAbstractListModel(parent)
{
    m_options.fontFamily = ui::AppFonts::chatFontFamily();
    m_options.monoFontFamily = ui::AppFonts::monoFontFamily();
    // The document keeps its own copy of the options, so each later change to m_options has to be
    // passed on too, as setOption() does.
    m_document.setOptions(m_options);
}

int ChatContentModel::rowCount(const QModelIndex &parent) const
{
    // m_count, not the document's size: inside refresh() the document already holds the new rows
    // before views have been told of them.
    return parent.isValid() ? 0 : m_count;
}

QVariant ChatContentModel::data(const QModelIndex &index, int role) const
{
    // While refresh() is emitting, the document can already be shorter than m_count; a view that
    // asks for a row about to be removed gets an empty value.
    if (!index.isValid() || index.row() >= m_document.rows().size())
        return {};
    const ContentRow &row = m_document.rows()[index.row()];
    switch (role) {
    case KindRole: return rowKindName(row.kind);
    case HtmlRole: return row.html;
    case CodeRole: return row.code;
    case LanguageRole: return row.language;
    case ImageSourceRole: return row.imageSource;
    case ImageAltRole: return row.imageAlt;
    case ListDepthRole: return row.listDepth;
    case QuoteDepthRole: return row.quoteDepth;
    case AlertRole: return row.alert;
    case HasMarkerRole: return row.hasMarker;
    case MarkerKindRole: return row.hasMarker ? markerKindName(row.markerKind) : QString();
    case MarkerTextRole: return row.markerText;
    case GapAboveRole: return row.gapAbove;
    case BarsFromAboveRole: return row.barsFromAbove;
    case FontSizeRole: return row.fontSize;
    case LineHeightRole: return row.lineHeight;
    case RightToLeftRole: return row.kind == RowKind::Text && readsRightToLeft(row.html);
    case TableRowsRole: {
        QVariantList rows;
        for (const QList<TableCell> &cells : row.table) {
            QVariantList out;
            for (const TableCell &cell : cells)
                out.append(QVariantMap{{QStringLiteral("html"), cell.html},
                                       {QStringLiteral("header"), cell.header},
                                       {QStringLiteral("align"), cell.align}});
            // The QVariant wrapper keeps each table row as one element. Appending the list itself
            // would join it to the outer one: a table of 2 rows and 2 columns would become 4 loose
            // cells.
            rows.append(QVariant(out));
        }
        return rows;
    }
    case ColumnWidthsRole: {
        QVariantList widths;
        for (double width : row.columnWidths)
            widths.append(width);
        return widths;
    }
    default: return {};
    }
}

QHash<int, QByteArray> ChatContentModel::roleNames() const
{
    // Delegates bind to these names. A new role needs an entry here, a case in data() and a check
    // in changedRoles().
    return {
        {KindRole, "kind"},
        {HtmlRole, "html"},
        {CodeRole, "code"},
        {LanguageRole, "language"},
        {ImageSourceRole, "imageSource"},
        {ImageAltRole, "imageAlt"},
        {ListDepthRole, "listDepth"},
        {QuoteDepthRole, "quoteDepth"},
        {AlertRole, "alert"},
        {HasMarkerRole, "hasMarker"},
        {MarkerKindRole, "markerKind"},
        {MarkerTextRole, "markerText"},
        {GapAboveRole, "gapAbove"},
        {BarsFromAboveRole, "barsFromAbove"},
        {FontSizeRole, "fontSize"},
        {LineHeightRole, "lineHeight"},
        {TableRowsRole, "tableRows"},
        {ColumnWidthsRole, "columnWidths"},
        {RightToLeftRole, "rightToLeft"},
    };
}

void ChatContentModel::classBegin()
{
    m_complete = false;
}

void ChatContentModel::componentComplete()
{
    m_complete = true;
    // Null when the object does not belong to a QML engine.
    if (QQmlEngine *engine = qmlEngine(this))
        installChatImageProvider(*engine);
    // The first conversion, done once with all the initial property values; the setters' own
    // refresh() calls returned early until now.
    refresh();
}

void ChatContentModel::setContent(const QString &content)
{
    if (content == m_content)
        return;
    m_content = content;
    emit contentChanged();
    // With a source set, this still draws the source's text; the new content shows only when there
    // is no source.
    refresh();
}

void ChatContentModel::setMarkdown(bool markdown)
{
    if (markdown == m_markdown)
        return;
    m_markdown = markdown;
    emit markdownChanged();
    refresh();
}

void ChatContentModel::setStreaming(bool streaming)
{
    if (streaming == m_streaming)
        return;
    m_streaming = streaming;
    emit streamingChanged();
    refresh();
}

void ChatContentModel::setSource(StreamingContent *source)
{
    if (source == m_source)
        return;
    // Otherwise the old source would go on triggering refreshes.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (source) {
        connect(source, &StreamingContent::changed, this, &ChatContentModel::refresh);
        // destroyed is emitted from the QObject destructor, when the StreamingContent part is
        // already gone, so its text must not be read inside the signal. The queued call runs after
        // that.
        connect(source, &QObject::destroyed, this, &ChatContentModel::refreshLater);
    }
    emit sourceChanged();
    if (m_complete) // else componentComplete() draws it
        refreshLater();
}

template<typename T>
void ChatContentModel::setOption(T RenderOptions::*member, const T &value, void (ChatContentModel::*changed)())
{
    if (m_options.*member == value)
        return;
    m_options.*member = value;
    // Marks the document dirty, so the refresh() below converts the whole content again, finished
    // blocks included. It has to come first, or the update would find nothing changed and return.
    m_document.setOptions(m_options);
    refresh();
    emit(this->*changed)();
}

void ChatContentModel::setUser(bool user)
{
    setOption(&RenderOptions::isUser, user, &ChatContentModel::userChanged);
}

void ChatContentModel::setTextColor(const QColor &color)
{
    setOption(&RenderOptions::textColor, color, &ChatContentModel::textColorChanged);
}

void ChatContentModel::setColors(const ui::AppThemeColors &colors)
{
    setOption(&RenderOptions::colors, colors, &ChatContentModel::colorsChanged);
}

void ChatContentModel::setBodyFontSize(double size)
{
    setOption(&RenderOptions::bodyFontSize, size, &ChatContentModel::bodyFontSizeChanged);
}

double ChatContentModel::markerBoxWidth() const
{
    return listMarkerBoxWidth(m_options.bodyFontSize);
}

double ChatContentModel::indentStep() const
{
    return listIndentStep(m_options.bodyFontSize);
}

void ChatContentModel::refreshLater()
{
    // One queued call is enough: changes made before it runs are picked up together, since
    // refresh() returns early while the flag is set.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, or refresh() would return without doing anything.
            m_refreshQueued = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void ChatContentModel::refresh()
{
    if (!m_complete || m_refreshQueued)
        return;
    const bool markdown = m_source ? m_source->markdown() : m_markdown;
    const QString &text = m_source ? m_source->text() : m_content;
    // Rows after the finished ones are the ones that change while an answer streams: a delegate
    // is told only which of their roles did (a growing paragraph changes its text alone).
    const qsizetype finished = m_document.finishedRowCount();
    // Copied before update(), which rewrites the document's rows; the old values are needed below
    // to find the changed roles.
    const QList<ContentRow> openRows = m_document.rows().mid(finished);
    const qsizetype first = m_document.update(text, markdown ? SourceFormat::Markdown : SourceFormat::Html, m_streaming);
    const QList<ContentRow> &now = m_document.rows();
    const int newCount = int(now.size());
    const int oldCount = m_count;
    const int changedEnd = std::min(oldCount, newCount);
    // Rows below this were finished before the update, and no old copy of them was kept. They
    // change only when the document starts again or spacing shifts, and are then reported with all
    // their roles.
    const int wholeEnd = std::min(changedEnd, int(finished));
    if (first < wholeEnd)
        emit dataChanged(index(int(first)), index(wholeEnd - 1));
    // For example, with 5 old rows of which 3 were finished, first = 4 and 6 new rows: wholeEnd is
    // 3, so only row 4 is compared, with openRows[1], and row 5 is then inserted.
    for (int row = std::max(int(first), wholeEnd); row < changedEnd; ++row) {
        const qsizetype before = row - finished;
        if (before >= openRows.size())
            emit dataChanged(index(row), index(row));
        else if (const QList<int> roles = changedRoles(openRows[before], now[row]); !roles.isEmpty())
            emit dataChanged(index(row), index(row), roles);
    }
    if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        // Changed between the begin and end calls, as views expect of rowCount().
        m_count = newCount;
        endInsertRows();
    } else if (newCount < oldCount) {
        beginRemoveRows({}, newCount, oldCount - 1);
        m_count = newCount;
        endRemoveRows();
    }
    // Emitted after each update, even one that left all rows as they were.
    emit rowsUpdated();
}

QColor ChatContentModel::alertColor(const QString &kind) const
{
    // The namespace is needed because this method hides the free function of the same name. An
    // unknown kind gives an invalid QColor.
    return content::alertColor(kind).value_or(QColor());
}

void ChatContentModel::copyText(const QString &text) const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString ChatContentModel::text(const QString &key) const
{
    return i18n::tr(key, QStringLiteral("system"));
}

} // namespace zolvi::content
