#pragma once

#include "utils/editor_delta.h"

#include <QColor>
#include <QString>
#include <QTextCharFormat>
#include <QTextFormat>

class QTextBlock;
class QTextDocument;

namespace zolvi::editor {

// The editor's document lives in a QTextDocument (the one of the view's TextEdit). Every
// fragment carries its delta attributes as a property, every block its line attributes; the
// fonts, colours and spacing drawn are made from them (and from the look), never read back.
// An embed is one object replacement character whose format names the embed's kind and HTML;
// the view's embed handler draws it.
enum Property {
    InlineAttributesProperty = QTextFormat::UserProperty + 100, // QVariantMap
    LineAttributesProperty,                                    // QVariantMap
    EmbedKindProperty,                                         // QString
    EmbedTextProperty,                                         // QString
};
inline constexpr int kEmbedObjectType = QTextFormat::UserObject + 1;

// What the drawn formats depend on besides the attributes.
struct EditorLook {
    QString family;
    QString monoFamily;
    double bodySize = 15.5;
    double listUnit = 18;
    QColor text;
    QColor codeBackground;
    // A note's title: one style for the whole text, no line spacing.
    bool title = false;

    bool operator==(const EditorLook &) const = default;
};

QTextCharFormat charFormatFor(const DeltaAttributes &inlineAttributes, const DeltaAttributes &lineAttributes,
                              const EditorLook &look);
// A line holding an embed keeps single spacing: a proportional height would grow with the
// embed's own height.
// `text` is the line's text: a line is laid out in the direction of its own first strong
// character, as chat content is (without one it follows the document).
QTextBlockFormat blockFormatFor(const DeltaAttributes &lineAttributes, const EditorLook &look, bool holdsEmbed = false,
                                const QString &text = {});
QTextCharFormat embedFormatFor(const DeltaEmbed &embed, const DeltaAttributes &lineAttributes, const EditorLook &look);

DeltaAttributes inlineAttributesOf(const QTextCharFormat &format);
DeltaAttributes lineAttributesOf(const QTextBlock &block);
// The embed a character's format holds; none for text.
std::optional<DeltaEmbed> embedOf(const QTextCharFormat &format);

// Replaces the document's content (and clears its undo history).
void loadDelta(QTextDocument &document, const EditorDocument &delta, const EditorLook &look);
// The document as delta: one line per block, line separators (Shift+Enter) as line breaks.
EditorDocument documentToDelta(const QTextDocument &document);

// Draws every fragment and block again from its attributes, without touching the undo history.
void restyle(QTextDocument &document, const EditorLook &look);
// The same for the blocks from `from` through `to` (positions), as one undoable step when
// `cursor` is inside an edit block.
void restyleBlocks(QTextDocument &document, int from, int to, const EditorLook &look);

} // namespace zolvi::editor
