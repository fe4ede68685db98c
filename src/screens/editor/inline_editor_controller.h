#pragma once

#include "screens/editor/editor_text_document.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>
#include <optional>

#include <QQuickTextDocument>

class QTextDocument;

namespace zolvi {

namespace editor {
class EmbedObjectHandler;
}

// One open inline editor: its document, the formatting the toolbar applies, and what the view
// draws over the text (list markers, checkboxes). The document is its own until the view's
// TextEdit attaches, then the TextEdit's (the content moves over). Made by the chat screen's
// editor state for each edit and deleted when the edit ends. UI thread only.
class InlineEditorController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen's editor state")
    // A note's title: the toolbar is inert, one text style.
    Q_PROPERTY(bool titleMode READ titleMode CONSTANT FINAL)
    // Where the cursor goes when the view attaches: after the last text.
    Q_PROPERTY(int initialCursorPosition READ initialCursorPosition CONSTANT FINAL)
    // The markers of list lines, in document order: {kind ("dot", "ring", "triangle", "number",
    // "checked", "unchecked"), text, x, y, width, height, position}; x is the marker column's
    // start in the text's coordinates, y and height those of the line's first text line.
    Q_PROPERTY(QVariantList markers READ markers NOTIFY markersChanged FINAL)
    // Bumped on every change of the document or its formats, for bindings of the toolbar.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged FINAL)
    // The theme's colours and the chat fonts the text is drawn with.
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY lookChanged FINAL)
    Q_PROPERTY(QColor codeBackground READ codeBackground WRITE setCodeBackground NOTIFY lookChanged FINAL)
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY lookChanged FINAL)
    Q_PROPERTY(QString monoFontFamily READ monoFontFamily WRITE setMonoFontFamily NOTIFY lookChanged FINAL)
    Q_PROPERTY(double listUnit READ listUnit CONSTANT FINAL)
    Q_PROPERTY(double bodySize READ bodySize CONSTANT FINAL)

public:
    InlineEditorController(const EditorDocument &content, bool titleMode, QObject *parent = nullptr);
    ~InlineEditorController() override;

    bool titleMode() const { return m_look.title; }
    int initialCursorPosition() const { return m_initialCursor; }
    QVariantList markers() const;
    int revision() const { return m_revision; }
    QColor textColor() const { return m_look.text; }
    void setTextColor(const QColor &color);
    QColor codeBackground() const { return m_look.codeBackground; }
    void setCodeBackground(const QColor &color);
    QString fontFamily() const { return m_look.family; }
    void setFontFamily(const QString &family);
    QString monoFontFamily() const { return m_look.monoFamily; }
    void setMonoFontFamily(const QString &family);
    double listUnit() const { return m_look.listUnit; }
    double bodySize() const { return m_look.bodySize; }

    // The view's document takes over the content; the embed handler is registered on it.
    Q_INVOKABLE void attach(QQuickTextDocument *textDocument);
    QTextDocument *document() const { return m_document; }
    EditorDocument toDelta() const;

    // ---- Toolbar and keys: each one undoable step over the selection [start, end) -----------
    // Toggles an inline attribute ("bold", "italic", "code", ...): on unless the whole
    // selection has it. With no selection the next typed text takes it.
    Q_INVOKABLE void toggleInline(const QString &key, const QVariant &value, int start, int end);
    // Sets an inline value ("font", "size", "color", "background"); empty removes it.
    Q_INVOKABLE void setInline(const QString &key, const QString &value, int start, int end);
    // The inline value the selection shares, or the pending one; undefined for none.
    Q_INVOKABLE QVariant inlineValue(const QString &key, int start, int end) const;
    // Line attributes over the selected lines: "header" (0 removes), "list" kinds,
    // "code-block", "blockquote"; a toggle removes what every selected line already has.
    Q_INVOKABLE void setHeader(int level, int start, int end);
    Q_INVOKABLE void toggleLine(const QString &key, const QVariant &value, int start, int end);
    Q_INVOKABLE QVariant lineValue(const QString &key, int position) const;
    // Ticks or unticks the checklist line at `position`.
    Q_INVOKABLE void toggleChecked(int position);
    // {start, end} of the next match, or {} when none.
    Q_INVOKABLE QVariantMap find(const QString &text, int from, bool backwards) const;
    // Inserts pasted HTML over the selection; the cursor position after it.
    Q_INVOKABLE int insertHtml(const QString &html, int start, int end);
    // The font families installed here, for the font menu.
    Q_INVOKABLE QStringList fontFamilies() const;
    // The embed at a position ({kind, text}), or {} when none (tests and accessibility).
    Q_INVOKABLE QVariantMap embedAt(int position) const;

Q_SIGNALS:
    void markersChanged();
    void revisionChanged();
    void lookChanged();

private:
    void changeLook(const std::function<void(editor::EditorLook &)> &change);
    void onContentsChange(int position, int removed, int added);
    // Makes the markers again if they were asked for, signalling when they changed.
    void updateMarkers();
    QVariantList listMarkers() const;
    void bump();

    editor::EditorLook m_look;
    QPointer<QTextDocument> m_document;
    std::unique_ptr<editor::EmbedObjectHandler> m_embeds;
    int m_initialCursor = 0;
    // None until asked for.
    mutable std::optional<QVariantList> m_markers;
    int m_revision = 0;
    // An inline attribute asked for with no selection, given to the text typed next at
    // m_pendingPosition.
    QVariantMap m_pending;
    int m_pendingPosition = -1;
    bool m_applyingPending = false;
    QList<QMetaObject::Connection> m_documentConnections;
};

} // namespace zolvi
