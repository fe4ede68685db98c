/*
 * Translates between deltas and a QTextDocument and gives the document its look. The inline and
 * line attributes are kept as properties inside the character and block formats, and everything
 * visible is computed from them and the look. loadDelta() writes both, documentToDelta() reads
 * only the properties back, and the restyle functions compute the visible part again, for instance
 * after a line attribute changed. A format built in another way lacks the properties and would be
 * saved as plain text.
 */
#include "screens/editor/editor_text_document.h"

#include "screens/content/chat_content_style.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace zolvi::editor {

namespace {

using namespace delta;

// A font's pixel size has to be above zero, so 0.3 gives 1 instead of 0.
int px(double size)
{
    return qMax(1, int(std::lround(size)));
}

// A missing header or one outside 1 to 6 gives 0, which the callers' conditions take as an
// ordinary line.
int headerLevel(const DeltaAttributes &line)
{
    const int level = line.value(kHeader).toInt();
    return level >= 1 && level <= 6 ? level : 0;
}

const QColor kLinkColor(0x09, 0x69, 0xDA);

// Values are true, a text or a whole number. Same type as well as equal: QVariant's own
// comparison takes 1 for true, and the format keeps the attributes it was made from.
bool sameAttributes(const DeltaAttributes &a, const DeltaAttributes &b)
{
    if (a.size() != b.size())
        return false;
    // The maps are sorted by key, so equal maps can be walked side by side.
    for (auto i = a.cbegin(), j = b.cbegin(); i != a.cend(); ++i, ++j) {
        if (i.key() != j.key() || i.value().typeId() != j.value().typeId() || i.value() != j.value())
            return false;
    }
    return true;
}

// The type goes into the hash because true and 1 both become 1 through toLongLong();
// sameAttributes() keeps them apart too, and equal sets still hash alike.
size_t hashOf(const DeltaAttributes &attributes, size_t seed)
{
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        const QVariant &value = it.value();
        seed = qHashMulti(seed, it.key(), value.typeId());
        seed = value.typeId() == QMetaType::QString ? qHash(value.toString(), seed) : qHash(value.toLongLong(), seed);
    }
    return seed;
}

// The character formats of one load or restyle, each made once: a long note repeats a few
// sets of attributes thousands of times.
class CharFormats {
public:
    explicit CharFormats(const EditorLook &look) : m_look(look) {}

    // The reference stays valid while more formats are added, since an unordered multimap doesn't
    // move its elements on a rehash. loadDelta() relies on this when it holds a line's format
    // across further calls.
    const QTextCharFormat &of(const DeltaAttributes &inlineAttributes, const DeltaAttributes &line)
    {
        // Equal hashes don't prove equal sets: an empty set leaves the seed unchanged, so a set as
        // inline attributes with an empty line hashes like the same set the other way round. The
        // loop below compares both parts for that reason.
        const size_t hash = hashOf(line, hashOf(inlineAttributes, 0));
        const auto [first, last] = m_formats.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (sameAttributes(it->second.inlineAttributes, inlineAttributes) && sameAttributes(it->second.line, line))
                return it->second.format;
        }
        return m_formats.emplace(hash, Entry{inlineAttributes, line, charFormatFor(inlineAttributes, line, m_look)})
            ->second.format;
    }

private:
    struct Entry {
        DeltaAttributes inlineAttributes;
        DeltaAttributes line;
        QTextCharFormat format;
    };
    // Held by reference, so the look must outlive this object.
    const EditorLook &m_look;
    std::unordered_multimap<size_t, Entry> m_formats;
};

} // namespace

// Later steps override earlier ones: first the body, title or heading, then code, then an explicit
// font or size, and bold last. With a body size of 16, inline code gets 14.4, which is rounded to
// 14 pixels, but a size attribute of "20px" makes it 20.
QTextCharFormat charFormatFor(const DeltaAttributes &a, const DeltaAttributes &line, const EditorLook &look)
{
    QTextCharFormat format;
    // Stored unchanged, as inlineAttributesOf() and through it the saved delta depend on it,
    // whatever the look below makes of the attributes.
    format.setProperty(InlineAttributesProperty, a);
    double size = look.bodySize;
    int weight = 400;
    QString family = look.family;
    // In a title the header attribute has no effect on size, weight or line height.
    if (look.title) {
        size = look.bodySize + 6;
        weight = 600;
    } else if (const int level = headerLevel(line)) {
        size = content::headingMetrics(level).size;
        weight = content::headingMetrics(level).weight;
    }
    const bool codeBlock = line.value(kCodeBlock).toBool();
    if (codeBlock || a.value(kCode).toBool()) {
        family = look.monoFamily;
        size = look.bodySize * 0.9;
        weight = 400;
    }
    if (a.contains(kFont))
        family = a.value(kFont).toString();
    if (a.contains(kSize)) {
        // A size that isn't a positive number is ignored for display and stays in the stored
        // attributes.
        bool ok = false;
        const double asked = a.value(kSize).toString().remove(QStringLiteral("px")).toDouble(&ok);
        if (ok && asked > 0)
            size = asked;
    }
    // Set after the heading and code weights, so bold also shows in a heading and in code.
    if (a.value(kBold).toBool())
        weight = 700;
    format.setFontFamilies({family});
    format.setProperty(QTextFormat::FontPixelSize, px(size));
    format.setFontWeight(weight);
    format.setFontItalic(a.value(kItalic).toBool());
    format.setFontUnderline(a.value(kUnderline).toBool() || a.contains(kLink));
    format.setFontStrikeOut(a.value(kStrike).toBool());
    const QString script = a.value(kScript).toString();
    format.setVerticalAlignment(script == QLatin1String("sub")     ? QTextCharFormat::AlignSubScript
                                : script == QLatin1String("super") ? QTextCharFormat::AlignSuperScript
                                                                   : QTextCharFormat::AlignNormal);
    QColor foreground = look.text;
    if (line.value(kBlockquote).toBool())
        foreground.setAlphaF(0.7f);
    // Replaces the faded quote colour. An explicit valid colour, tested next, wins over both.
    if (a.contains(kLink)) {
        foreground = kLinkColor;
        format.setAnchor(true);
        format.setAnchorHref(a.value(kLink).toString());
    }
    if (const QColor asked(a.value(kColor).toString()); a.contains(kColor) && asked.isValid())
        foreground = asked;
    format.setForeground(foreground);
    // An explicit background wins over the code background. Inline code in a code block gets none
    // of its own, because blockFormatFor() already fills the whole block.
    if (const QColor asked(a.value(kBackground).toString()); a.contains(kBackground) && asked.isValid())
        format.setBackground(asked);
    else if (a.value(kCode).toBool() && !codeBlock)
        format.setBackground(look.codeBackground);
    return format;
}

// Builds a line's format from its attributes, its text and whether it holds an embed. The list
// indent is the stored one plus 1, so a list item without an indent sits at level 1 and one with
// indent 2 at level 3; negative values count as 0.
QTextBlockFormat blockFormatFor(const DeltaAttributes &line, const EditorLook &look, bool holdsEmbed, const QString &text)
{
    QTextBlockFormat format;
    format.setProperty(LineAttributesProperty, line);
    // Proportional height scales with the tallest item of a line, so 1.6 would add a large gap
    // around an embed; such lines and titles stay at 100 percent.
    double height = look.title || holdsEmbed ? 1.0 : 1.6;
    if (const int level = headerLevel(line); level && !look.title && !holdsEmbed)
        height = content::headingMetrics(level).lineHeight;
    format.setLineHeight(height * 100, QTextBlockFormat::ProportionalHeight);
    // Lists are indented at the line's start, which is the right for a right-to-left line: an
    // indent (in the document's indent width, one list unit) follows the direction; a margin
    // would not. The alignment is the leading edge, as the text's direction gives it.
    format.setIndent(line.contains(kList) ? qMax(0, line.value(kIndent).toInt()) + 1 : 0);
    format.setAlignment(Qt::AlignLeft);
    // The first strongly directional character decides. Digits, spaces and punctuation are passed
    // over, so "12. " before a Hebrew word still gives a right-to-left line. A line without such a
    // character gets no direction set.
    for (const QChar c : text) {
        const QChar::Direction d = c.direction();
        if (d == QChar::DirL) {
            format.setLayoutDirection(Qt::LeftToRight);
            break;
        }
        if (d == QChar::DirR || d == QChar::DirAL) {
            format.setLayoutDirection(Qt::RightToLeft);
            break;
        }
    }
    if (line.value(kCodeBlock).toBool())
        format.setBackground(look.codeBackground);
    return format;
}

QTextCharFormat embedFormatFor(const DeltaEmbed &embed, const DeltaAttributes &line, const EditorLook &look)
{
    // The text typed next to an embed takes this format: it draws as plain text.
    QTextCharFormat format = charFormatFor({}, line, look);
    // embedOf() recognises an embed by this type and reads the two properties back, so the three
    // must be written together.
    format.setObjectType(kEmbedObjectType);
    format.setProperty(EmbedKindProperty, embed.kind);
    format.setProperty(EmbedTextProperty, embed.text);
    return format;
}

DeltaAttributes inlineAttributesOf(const QTextCharFormat &format)
{
    return format.property(InlineAttributesProperty).toMap();
}

DeltaAttributes lineAttributesOf(const QTextBlock &block)
{
    return block.blockFormat().property(LineAttributesProperty).toMap();
}

std::optional<DeltaEmbed> embedOf(const QTextCharFormat &format)
{
    if (format.objectType() != kEmbedObjectType)
        return std::nullopt;
    return DeltaEmbed{format.property(EmbedKindProperty).toString(), format.property(EmbedTextProperty).toString()};
}

void loadDelta(QTextDocument &document, const EditorDocument &delta, const EditorLook &look)
{
    // Loaded as QTextDocument::setHtml loads: without undo steps, and cleared inside the edit
    // block, so that the layout takes the whole text as new and lays it out when asked for,
    // not line by line at the end of the edit.
    const bool undo = document.isUndoRedoEnabled();
    // Undo is off while loading, so the first undo can't take the loaded text away. The former
    // setting is put back at the end.
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    document.clear();
    document.setIndentWidth(look.listUnit);
    // The lines first, so that each piece is written with its line's look.
    struct Line {
        std::vector<DeltaOp> pieces;
        DeltaAttributes attributes;
    };
    // Starts with one line, so an empty delta still gives one empty line to format.
    std::vector<Line> lines(1);
    for (const DeltaOp &op : delta.ops()) {
        const QString *text = op.text();
        if (!text) {
            lines.back().pieces.push_back(op);
            continue;
        }
        // Each part but the last closes a line. "ab\ncd\n" splits into "ab", "cd" and an empty
        // part, which makes three lines, and the empty last one is dropped below.
        const QStringList parts = text->split(u'\n');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (!parts.at(i).isEmpty())
                lines.back().pieces.push_back(DeltaOp{parts.at(i), op.attributes});
            if (i + 1 < parts.size()) {
                // A delta keeps line attributes on the line break, so they are known only after
                // the line's pieces have been gathered.
                lines.back().attributes = op.attributes;
                lines.emplace_back();
            }
        }
    }
    // The delta's final line break is the document's own end.
    if (lines.size() > 1 && lines.back().pieces.empty())
        lines.pop_back();
    CharFormats formats(look);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        const QTextCharFormat &blockChars = formats.of({}, line.attributes);
        const bool holdsEmbed = std::any_of(line.pieces.begin(), line.pieces.end(),
                                            [](const DeltaOp &piece) { return piece.embed() != nullptr; });
        // The line's whole text is joined because the direction may be decided by a later piece.
        QString text;
        for (const DeltaOp &piece : line.pieces) {
            if (piece.text())
                text += *piece.text();
        }
        const QTextBlockFormat blockFormat = blockFormatFor(line.attributes, look, holdsEmbed, text);
        // A cleared document still has one block, so the first line formats that one; inserting
        // here would leave an empty line on top.
        if (i == 0) {
            cursor.setBlockFormat(blockFormat);
            cursor.setBlockCharFormat(blockChars);
        } else {
            cursor.insertBlock(blockFormat, blockChars);
        }
        for (const DeltaOp &piece : line.pieces) {
            if (const QString *text = piece.text())
                cursor.insertText(*text, formats.of(piece.attributes, line.attributes));
            else
                cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                                  embedFormatFor(*piece.embed(), line.attributes, look));
        }
    }
    cursor.endEditBlock();
    document.setUndoRedoEnabled(undo);
    document.clearUndoRedoStacks();
}

// Walks the blocks and their fragments and writes the delta that loadDelta() can read. Each block
// ends with a line break carrying its line attributes, the last block too, which is the break
// loadDelta() takes off again.
EditorDocument documentToDelta(const QTextDocument &document)
{
    EditorDocument out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const DeltaAttributes line = lineAttributesOf(block);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString text = fragment.text();
            const DeltaAttributes attributes = inlineAttributesOf(format);
            const std::optional<DeltaEmbed> embed = embedOf(format);
            QString run;
            // Equal neighbouring embeds share a format, so Qt can join them in one fragment of
            // several object characters. Going character by character writes one embed for each,
            // and writes the text before it first to keep the order.
            for (const QChar c : text) {
                if (c == QChar::ObjectReplacementCharacter) {
                    out.insertText(run, attributes);
                    run.clear();
                    // An object character whose format isn't that of an embed is left out of the
                    // delta.
                    if (embed)
                        out.insertEmbed(*embed);
                } else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
                    out.insertText(run, attributes);
                    run.clear();
                    // A soft break inside a block becomes a real line break in the delta, with the
                    // attributes of the line it stood in.
                    out.insertText(QStringLiteral("\n"), line);
                } else {
                    run += c;
                }
            }
            // Text that took over an embed's format is written without inline attributes.
            out.insertText(run, embed ? DeltaAttributes() : attributes);
        }
        out.insertText(QStringLiteral("\n"), line);
    }
    return out;
}

// Rebuilds the look of each line from the one holding `from` up to the last that begins at or
// before `to`. It opens no edit block and leaves the undo setting alone: setLineAttribute() and
// insertDelta() call it inside their own edit block, and restyle() makes one for it.
void restyleBlocks(QTextDocument &document, int from, int to, const EditorLook &look)
{
    QTextCursor cursor(&document);
    CharFormats formats(look);
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        const DeltaAttributes line = lineAttributesOf(block);
        // Has to be known before the block format is built, as it sets the line height.
        bool holdsEmbed = false;
        for (auto it = block.begin(); !it.atEnd() && !holdsEmbed; ++it)
            holdsEmbed = embedOf(it.fragment().charFormat()).has_value();
        cursor.setPosition(block.position());
        cursor.setBlockFormat(blockFormatFor(line, look, holdsEmbed, block.text()));
        cursor.setBlockCharFormat(formats.of({}, line));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Copied before the change, because the stored attributes or the embed's kind and text
            // are needed to build the new format. An embed takes its own path, or it would lose
            // its object type.
            const QTextCharFormat format = fragment.charFormat();
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            if (const std::optional<DeltaEmbed> embed = embedOf(format))
                cursor.setCharFormat(embedFormatFor(*embed, line, look));
            else
                cursor.setCharFormat(formats.of(inlineAttributesOf(format), line));
        }
    }
}

void restyle(QTextDocument &document, const EditorLook &look)
{
    document.setIndentWidth(look.listUnit);
    const bool undo = document.isUndoRedoEnabled();
    // A new look is not a change of the note, so it is kept out of the undo steps.
    document.setUndoRedoEnabled(false);
    // One change of the whole text: a change (and a layout, and the markers) per fragment
    // would take minutes over a long note.
    QTextCursor edit(&document);
    edit.beginEditBlock();
    // The character count lies beyond the start of the last block, so the range takes in the whole
    // document.
    restyleBlocks(document, 0, document.characterCount(), look);
    edit.endEditBlock();
    document.setUndoRedoEnabled(undo);
}

} // namespace zolvi::editor
