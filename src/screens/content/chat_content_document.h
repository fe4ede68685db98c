#pragma once

#include "screens/content/content_rows.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace zolvi::content {

// The rows of one message's content, kept up to date as the content changes.
//
// Markdown is cut into its top-level blocks. While an answer streams in, a block followed by a
// blank line and another block can no longer change: it is finished, converted once and its
// rows kept. Each update parses and converts only the open tail from the first unfinished
// block on. Content that is not an extension of the finished part (an edit, a regeneration)
// starts again from the top. Reference-style link and footnote definitions can change text
// anywhere before them, so content holding one is converted whole.
//
// HTML content is converted whole whenever it changes.
class ChatContentDocument {
public:
    // Rows depend on these; a change converts everything again at the next update.
    void setOptions(const RenderOptions &options);
    const RenderOptions &options() const { return m_options; }

    // Sets the content and returns the index of the first row that differs from before
    // (rows() before it are unchanged; rows().size() when nothing changed).
    qsizetype update(const QString &content, SourceFormat format, bool streaming);

    const QList<ContentRow> &rows() const { return m_rows; }

    // How many pieces of content were converted into rows so far (a finished block, the
    // open tail, or a whole HTML content each count one).
    int renderCount() const { return m_renders; }
    // How many markdown blocks are finished, and their rows (the first rows()).
    qsizetype finishedBlockCount() const { return m_blocks.size(); }
    qsizetype finishedRowCount() const { return m_stableRows; }

private:
    struct Block {
        qsizetype end = 0; // byte offset in m_source just after the block's lines
        qsizetype rowCount = 0;
    };

    void reset();
    QList<ContentRow> render(const QByteArray &markdown);
    qsizetype updateMarkdown(const QString &content, bool streaming);
    bool extendSource(const QString &content);
    qsizetype replaceRows(qsizetype keep, QList<ContentRow> fresh);

    RenderOptions m_options;
    bool m_dirty = true;
    SourceFormat m_format = SourceFormat::Markdown;
    QString m_content;
    bool m_streaming = false;

    // The last markdown content (m_sourceText) as UTF-8 with its line ends normalised.
    QString m_sourceText;
    QByteArray m_source;
    QList<Block> m_blocks;
    qsizetype m_stableEnd = 0;  // where the open tail starts in m_source
    qsizetype m_stableRows = 0; // rows of the finished blocks
    QByteArray m_tailSource;
    QList<ContentRow> m_tailRows;
    bool m_hasTail = false;

    QList<ContentRow> m_rows;
    int m_renders = 0;
};

// Top-level blocks of markdown: the 1-based first and last line of each, in order.
struct BlockLines {
    int first = 0;
    int last = 0;
};
QList<BlockLines> topLevelBlockLines(const QByteArray &markdown);

} // namespace zolvi::content
