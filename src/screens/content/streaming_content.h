#pragma once

#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi::content {

// The text of an answer while it streams in, handed to ChatContentView without passing through
// QML: the view's rows read it in C++ on every change. A whole answer made into a script string
// on every redraw costs a copy and, as it grows, ever more frequent garbage collections over
// every item on the screen.
class StreamingContent : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("handed out by the message list")
    // No text yet (the bubble shows only its streaming indicator).
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged FINAL)

public:
    explicit StreamingContent(QObject *parent = nullptr);

    const QString &text() const { return m_text; }
    // True for markdown; otherwise the text is HTML.
    bool markdown() const { return m_markdown; }
    bool empty() const { return m_text.isEmpty(); }

    // Emits changed() when the text or its format differ from before.
    void set(const QString &text, bool markdown);
    void clear() { set(QString(), true); }

signals:
    void changed();
    void emptyChanged();

private:
    QString m_text;
    bool m_markdown = true;
};

} // namespace zolvi::content
