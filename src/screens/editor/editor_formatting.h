#pragma once

#include "screens/editor/editor_text_document.h"

#include <QVariant>

class QTextDocument;

namespace zolvi::editor {

// Changes of the editor's document, each one undoable step. Ranges are document positions,
// [start, end).

// Sets an inline attribute on the text of the range (an invalid value removes it); embeds keep
// none.
void setInlineAttribute(QTextDocument &document, int start, int end, const QString &key, const QVariant &value,
                        const EditorLook &look);
// The value the whole range shares (invalid when it has none or the values differ); for an
// empty range the text before `start` (after it at a line's start).
QVariant inlineAttributeAt(const QTextDocument &document, int start, int end, const QString &key);

// Sets a line attribute on every line the range touches (an invalid value removes it). A list
// kind replaces a code block and the reverse, as the editor's lines hold one or the other.
void setLineAttribute(QTextDocument &document, int start, int end, const QString &key, const QVariant &value,
                      const EditorLook &look);
// The value on the line of `position` (invalid when none).
QVariant lineAttributeAt(const QTextDocument &document, int position, const QString &key);

// Inserts a document at `position` (after removing [position, end)): its first line joins the
// line there, its last line takes the rest of it. The position after the inserted text.
int insertDelta(QTextDocument &document, int position, int end, const EditorDocument &delta, const EditorLook &look);

// The next occurrence of `text` (case-insensitive) from `from`, wrapping round; embeds never
// match. [start, end), or none.
std::optional<std::pair<int, int>> findText(const QTextDocument &document, const QString &text, int from,
                                            bool backwards);

} // namespace zolvi::editor
