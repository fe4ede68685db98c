#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTextObjectInterface>

#include <memory>
#include <vector>

class QTextDocument;

namespace zolvi::editor {

// What a checkbox item embed shows: ticked only by its input's checked attribute (the word
// "checked" in the label does not tick it), and its label as plain text.
struct TaskItemView {
    bool checked = false;
    QString label;
};
TaskItemView taskItemView(const QString &itemHtml);

// The cells of an embedded table, row by row, as plain text; header cells flagged.
struct TableCellText {
    QString text;
    bool header = false;
};
std::vector<std::vector<TableCellText>> tableCells(const QString &tableHtml);

// Draws every embed of the editor's document, one handler for all kinds: a rule as a thin
// line, a table as rows of cells with a line under each row, an image from its http(s)
// address (loaded once, then the document is laid out again), a checkbox item as a box and
// its label, anything else as its kind between brackets. Owned by the editor's controller;
// registered on the document it draws.
class EmbedObjectHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    struct Colors {
        QColor text;
        QColor secondaryText;
        QColor codeBackground;
    };

    explicit EmbedObjectHandler(QObject *parent = nullptr);
    ~EmbedObjectHandler() override;

    // Once per document: the handler draws the embeds of the document registered last.
    void registerOn(QTextDocument *document);
    void setColors(const Colors &colors) { m_colors = colors; }

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                    const QTextFormat &format) override;

private:
    double availableWidth(QTextDocument *document) const;
    // The image of an address once loaded; starts the load on first ask.
    const QImage *image(const QString &url);

    // The document drawn now (the view's once attached): laid out again when an image arrives.
    QPointer<QTextDocument> m_document;
    Colors m_colors;
    QHash<QString, QImage> m_images;
    QSet<QString> m_loading;
    QSet<QString> m_failed;
    std::vector<std::unique_ptr<QObject>> m_responses;
};

} // namespace zolvi::editor
