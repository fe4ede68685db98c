#include "screens/content/chat_content_document.h"

#include "screens/content/prepare_chat_html.h"
#include "utils/html_sanitizer.h"
#include "utils/markdown_converter.h"

#include <QRegularExpression>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>

namespace zolvi::content {

namespace {

// The extensions the converter uses, so that blocks split where its parse splits them.
cmark_parser *newParser()
{
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES);
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist", "tagfilter"}) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    return parser;
}

QString normalizedLineEnds(const QString &text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

bool hasDefinitions(const QByteArray &markdown)
{
    if (!markdown.contains("]:"))
        return false;
    static const QRegularExpression definition(QStringLiteral("^ {0,3}\\[[^\\]\\n]+\\]:"),
                                               QRegularExpression::MultilineOption);
    return definition.match(QString::fromUtf8(markdown)).hasMatch();
}

// Byte offsets at which each line (1-based index - 1) starts.
QList<qsizetype> lineStarts(const QByteArray &text)
{
    QList<qsizetype> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            starts.append(i + 1);
    }
    return starts;
}

bool blankLine(const QByteArray &text, const QList<qsizetype> &starts, int line)
{
    if (line < 1 || line > starts.size())
        return false;
    const qsizetype begin = starts[line - 1];
    const qsizetype end = line < starts.size() ? starts[line] : text.size();
    for (qsizetype i = begin; i < end; ++i) {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n')
            return false;
    }
    return true;
}

} // namespace

QList<BlockLines> topLevelBlockLines(const QByteArray &markdown)
{
    std::unique_ptr<cmark_parser, void (*)(cmark_parser *)> parser(newParser(), cmark_parser_free);
    cmark_parser_feed(parser.get(), markdown.constData(), size_t(markdown.size()));
    std::unique_ptr<cmark_node, void (*)(cmark_node *)> document(cmark_parser_finish(parser.get()), cmark_node_free);
    QList<BlockLines> out;
    for (cmark_node *node = cmark_node_first_child(document.get()); node; node = cmark_node_next(node))
        out.append({cmark_node_get_start_line(node), cmark_node_get_end_line(node)});
    return out;
}

void ChatContentDocument::setOptions(const RenderOptions &options)
{
    if (options == m_options)
        return;
    m_options = options;
    m_dirty = true;
}

void ChatContentDocument::reset()
{
    m_blocks.clear();
    m_stableEnd = 0;
    m_stableRows = 0;
    m_tailSource.clear();
    m_tailRows.clear();
    m_hasTail = false;
}

QList<ContentRow> ChatContentDocument::render(const QByteArray &markdown)
{
    ++m_renders;
    const QString html = QString::fromUtf8(renderMarkdownHtml(markdown));
    return rowsFromHtml(html, SourceFormat::Markdown, m_options);
}

qsizetype ChatContentDocument::replaceRows(qsizetype keep, QList<ContentRow> fresh)
{
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        const ContentRow *before = i > 0 ? &fresh[i - 1] : keep > 0 ? &m_rows[keep - 1] : nullptr;
        fresh[i].gapAbove = before ? std::max(before->spaceBelow, fresh[i].spaceAbove) : 0;
        fresh[i].barsFromAbove = before ? std::min(before->quoteDepth, fresh[i].quoteDepth) : 0;
    }
    // Rows equal to what was there keep their place (and their delegates).
    qsizetype first = keep;
    while (first < m_rows.size() && first - keep < fresh.size() && m_rows[first] == fresh[first - keep])
        ++first;
    if (first == m_rows.size() && first - keep == fresh.size())
        return m_rows.size();
    m_rows.resize(keep);
    m_rows.append(std::move(fresh));
    return first;
}

qsizetype ChatContentDocument::update(const QString &content, SourceFormat format, bool streaming)
{
    if (!m_dirty && format == m_format && content == m_content && streaming == m_streaming)
        return m_rows.size();
    if (m_dirty || format != m_format)
        reset();
    m_dirty = false;
    m_format = format;
    m_content = content;
    m_streaming = streaming;

    if (format == SourceFormat::Html) {
        ++m_renders;
        const QString html = sanitizeHtml(prepareChatHtmlForDisplay(content));
        return replaceRows(0, rowsFromHtml(html, SourceFormat::Html, m_options));
    }
    return updateMarkdown(content, streaming);
}

// An answer that grows converts only what was added. Not when the text before ends in a
// carriage return (a line feed after it joins the same line end) or half a surrogate pair.
bool ChatContentDocument::extendSource(const QString &content)
{
    const qsizetype done = m_sourceText.size();
    if (done == 0 || content.size() < done || m_sourceText.back() == u'\r' || m_sourceText.back().isHighSurrogate()
        || !QStringView(content).startsWith(m_sourceText))
        return false;
    m_source += normalizedLineEnds(content.sliced(done)).toUtf8();
    return true;
}

qsizetype ChatContentDocument::updateMarkdown(const QString &content, bool streaming)
{
    if (!extendSource(content)) {
        QByteArray source = normalizedLineEnds(content).toUtf8();
        if (m_stableEnd > source.size() || QByteArrayView(source).first(m_stableEnd) != QByteArrayView(m_source).first(m_stableEnd))
            reset();
        m_source = std::move(source);
    }
    m_sourceText = content;
    const bool definitions = hasDefinitions(m_source);
    if (definitions && !m_blocks.isEmpty())
        reset();
    const qsizetype keptRows = m_stableRows;
    QList<ContentRow> fresh;

    QByteArray tail = m_source.mid(m_stableEnd);
    if (streaming && !definitions) {
        const QList<BlockLines> blocks = topLevelBlockLines(tail);
        const QList<qsizetype> starts = lineStarts(tail);
        qsizetype consumed = 0;
        for (qsizetype i = 0; i + 1 < blocks.size(); ++i) {
            // A block is closed for good by a blank line and a next block whose first line is
            // complete. Without the blank line later lines may still join the two (a table's
            // delimiter row, a setext underline); while the next block's first line grows it
            // may still become an item of the list above ("3" becoming "3. Third").
            const int next = blocks[i + 1].first;
            if (next < 2 || !blankLine(tail, starts, next - 1) || next >= starts.size())
                break;
            const qsizetype end = starts[next - 1];
            QList<ContentRow> rows = render(tail.mid(consumed, end - consumed));
            m_blocks.append({m_stableEnd + end, rows.size()});
            m_stableRows += rows.size();
            fresh.append(std::move(rows));
            consumed = end;
        }
        m_stableEnd += consumed;
        tail = tail.mid(consumed);
    }

    // Once the answer is complete the tail stays open all the same: continuing an answer
    // extends its last block.
    if (!m_hasTail || tail != m_tailSource) {
        m_tailRows = tail.trimmed().isEmpty() ? QList<ContentRow>() : render(tail);
        m_tailSource = tail;
        m_hasTail = true;
    }
    fresh.append(m_tailRows);
    return replaceRows(keptRows, std::move(fresh));
}

} // namespace zolvi::content
