/*
 * Changes and queries the attributes of a live editor document, and also inserts deltas and finds
 * text. Each change reads the attributes stored in the formats, alters them, and has the visible
 * format built anew from them by the functions of the text document code, so the stored attributes
 * and the look stay in step. A change runs inside one edit block, which makes it a single undo
 * step. The two queries read the same stored attributes and leave the document as it is.
 */
#include "screens/editor/editor_formatting.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace zolvi::editor {

namespace {

using namespace delta;

// Qt counts the closing paragraph separator as a character, so the last valid cursor position is
// one less than the count: "abc" has count 4 and last position 3, an empty document 1 and 0.
// Positions outside are clamped, because setPosition() would refuse them and leave the cursor
// where it was.
QTextCursor rangeCursor(QTextDocument &document, int start, int end)
{
    QTextCursor cursor(&document);
    const int last = document.characterCount() - 1;
    cursor.setPosition(qBound(0, start, last));
    cursor.setPosition(qBound(0, end, last), QTextCursor::KeepAnchor);
    return cursor;
}

} // namespace

void setInlineAttribute(QTextDocument &document, int start, int end, const QString &key, const QVariant &value,
                        const EditorLook &look)
{
    if (end <= start)
        return;
    QTextCursor edit = rangeCursor(document, start, end);
    edit.beginEditBlock();
    QTextCursor cursor(&document);
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        // Needed for the look: the same inline attributes give another size or weight in a heading
        // or a code block.
        const DeltaAttributes line = lineAttributesOf(block);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Only the overlap with the range changes. For a fragment at 5 with length 7 and a
            // range of 8 to 20, from is 8 and to is 12.
            const int from = qMax(start, fragment.position());
            const int to = qMin(end, fragment.position() + fragment.length());
            if (from >= to || embedOf(fragment.charFormat()))
                continue;
            DeltaAttributes attributes = inlineAttributesOf(fragment.charFormat());
            if (value.isValid())
                attributes.insert(key, value);
            else
                attributes.remove(key);
            // The format is replaced as a whole rather than merged, so a removed attribute leaves
            // nothing of its look behind.
            cursor.setPosition(from);
            cursor.setPosition(to, QTextCursor::KeepAnchor);
            cursor.setCharFormat(charFormatFor(attributes, line, look));
        }
    }
    edit.endEditBlock();
}

QVariant inlineAttributeAt(const QTextDocument &document, int start, int end, const QString &key)
{
    // With no selection the cursor's own format counts, which Qt takes from the character before
    // it.
    if (end <= start) {
        const QTextBlock block = document.findBlock(start);
        QTextCursor cursor(const_cast<QTextDocument *>(&document));
        cursor.setPosition(start);
        // At a line's start the typed text takes the format after the cursor.
        if (start == block.position() && block.length() > 1)
            cursor.movePosition(QTextCursor::NextCharacter);
        return inlineAttributesOf(cursor.charFormat()).value(key);
    }
    // Empty means that no text was seen yet, while an invalid QVariant inside means text without
    // the attribute. Bold text followed by plain text therefore compares true with invalid and
    // gives no shared value.
    std::optional<QVariant> shared;
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() + fragment.length() <= start || fragment.position() >= end
                || embedOf(fragment.charFormat()))
                continue;
            const QVariant v = inlineAttributesOf(fragment.charFormat()).value(key);
            if (!shared)
                shared = v;
            else if (*shared != v)
                return {};
        }
    }
    return shared.value_or(QVariant());
}

void setLineAttribute(QTextDocument &document, int start, int end, const QString &key, const QVariant &value,
                      const EditorLook &look)
{
    QTextCursor edit = rangeCursor(document, start, end);
    edit.beginEditBlock();
    QTextCursor cursor(&document);
    // The loop takes lines that begin at or before this position, so an empty range still changes
    // the line it stands in, and a range ending exactly at a line's start includes that line.
    const int last = qMax(start, end);
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() <= last;
         block = block.next()) {
        DeltaAttributes line = lineAttributesOf(block);
        if (value.isValid()) {
            line.insert(key, value);
            if (key == QLatin1String(kList))
                line.remove(kCodeBlock);
            // A code block takes no list, indent or heading with it; choosing a list above removes
            // only the code block and leaves a heading in place.
            if (key == QLatin1String(kCodeBlock)) {
                line.remove(kList);
                line.remove(kIndent);
                line.remove(kHeader);
            }
        } else {
            line.remove(key);
            // blockFormatFor() uses the indent only together with a list, so it goes when the list
            // goes.
            if (key == QLatin1String(kList))
                line.remove(kIndent);
        }
        cursor.setPosition(block.position());
        QTextBlockFormat format = block.blockFormat();
        format.setProperty(LineAttributesProperty, line);
        cursor.setBlockFormat(format);
        // Rebuilds the look from the attributes just stored, so it has to come after
        // setBlockFormat(). Both positions are the same, which limits it to this one line.
        restyleBlocks(document, block.position(), block.position(), look);
    }
    edit.endEditBlock();
}

QVariant lineAttributeAt(const QTextDocument &document, int position, const QString &key)
{
    return lineAttributesOf(document.findBlock(position)).value(key);
}

int insertDelta(QTextDocument &document, int position, int end, const EditorDocument &delta, const EditorLook &look)
{
    // An end before the position counts as an empty range, so nothing is removed.
    QTextCursor cursor = rangeCursor(document, position, qMax(position, end));
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // Pasted text ends with its own line break, which the line it lands in already has.
    std::vector<DeltaOp> ops = delta.ops();
    if (!ops.empty()) {
        // Only one break is taken off: "a\n\n" becomes "a\n" and still ends a line. An operation
        // that was nothing but the break is dropped.
        if (QString *text = std::get_if<QString>(&ops.back().insert); text && text->endsWith(u'\n')) {
            text->chop(1);
            if (text->isEmpty())
                ops.pop_back();
        }
    }
    for (const DeltaOp &op : ops) {
        const DeltaAttributes line = lineAttributesOf(cursor.block());
        if (const DeltaEmbed *embed = op.embed()) {
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), embedFormatFor(*embed, line, look));
            continue;
        }
        // "a\nb" gives two parts: "a" is inserted, the line is split, and "b" goes on the new
        // line. The line attributes are asked for again at each part because the cursor has moved
        // on.
        const QStringList parts = op.text()->split(u'\n');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (!parts.at(i).isEmpty())
                cursor.insertText(parts.at(i), charFormatFor(op.attributes, lineAttributesOf(cursor.block()), look));
            if (i + 1 < parts.size()) {
                // The line just ended takes the pasted line's attributes.
                const QTextBlock ended = cursor.block();
                cursor.insertBlock();
                QTextCursor at(&document);
                at.setPosition(ended.position());
                QTextBlockFormat format = ended.blockFormat();
                format.setProperty(LineAttributesProperty, op.attributes);
                at.setBlockFormat(format);
                restyleBlocks(document, ended.position(), ended.position(), look);
            }
        }
    }
    cursor.endEditBlock();
    return cursor.position();
}

std::optional<std::pair<int, int>> findText(const QTextDocument &document, const QString &text, int from,
                                            bool backwards)
{
    // Embeds stand in the text as this character, so a search holding it could hit one.
    if (text.isEmpty() || text.contains(QChar::ObjectReplacementCharacter))
        return std::nullopt;
    const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextCursor found = document.find(text, from, flags);
    // The second search starts from the opposite end and covers the whole document, so it can also
    // find a match that lies across the starting point.
    if (found.isNull()) {
        const int wrapped = backwards ? document.characterCount() - 1 : 0;
        found = document.find(text, wrapped, flags);
    }
    if (found.isNull())
        return std::nullopt;
    return std::make_pair(found.selectionStart(), found.selectionEnd());
}

} // namespace zolvi::editor
