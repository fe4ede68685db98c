#pragma once

#include "screens/content/chat_content_document.h"
#include "screens/content/streaming_content.h"
#include "theme/app_theme_colors.h"

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi::content {

// The rows of one message's content for ChatContentView: a list model over
// ChatContentDocument. An update changes only the rows that differ (while an answer streams
// in, the open tail), so the delegates of finished rows stay as they are.
//
// The text comes from `content` and `markdown`, or, while `source` is set, from the source
// (a streaming answer, see StreamingContent). A view switches between the two in one change of
// its inputs (an answer starts or stops streaming); the rows follow once that change is over,
// so that nothing in between (the content not yet set) is drawn.
class ChatContentModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged FINAL)
    // True for content in markdown; otherwise the content is HTML.
    Q_PROPERTY(bool markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged FINAL)
    Q_PROPERTY(bool streaming READ streaming WRITE setStreaming NOTIFY streamingChanged FINAL)
    Q_PROPERTY(zolvi::content::StreamingContent *source READ source WRITE setSource NOTIFY sourceChanged FINAL)
    Q_PROPERTY(bool user READ user WRITE setUser NOTIFY userChanged FINAL)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY textColorChanged FINAL)
    Q_PROPERTY(zolvi::ui::AppThemeColors colors READ colors WRITE setColors NOTIFY colorsChanged FINAL)
    Q_PROPERTY(double bodyFontSize READ bodyFontSize WRITE setBodyFontSize NOTIFY bodyFontSizeChanged FINAL)

    // Geometry of lists for the body size.
    Q_PROPERTY(double markerBoxWidth READ markerBoxWidth NOTIFY bodyFontSizeChanged FINAL)
    Q_PROPERTY(double indentStep READ indentStep NOTIFY bodyFontSizeChanged FINAL)
    Q_PROPERTY(QString monoFontFamily READ monoFontFamily CONSTANT FINAL)
    Q_PROPERTY(int renderCount READ renderCount NOTIFY rowsUpdated FINAL)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        HtmlRole,
        CodeRole,
        LanguageRole,
        ImageSourceRole,
        ImageAltRole,
        ListDepthRole,
        QuoteDepthRole,
        AlertRole,
        HasMarkerRole,
        MarkerKindRole,
        MarkerTextRole,
        GapAboveRole,
        BarsFromAboveRole,
        FontSizeRole,
        LineHeightRole,
        TableRowsRole,
        ColumnWidthsRole,
        RightToLeftRole, // "rightToLeft": the row's text reads right to left
    };

    explicit ChatContentModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override;
    void componentComplete() override;

    QString content() const { return m_content; }
    void setContent(const QString &content);
    bool markdown() const { return m_markdown; }
    void setMarkdown(bool markdown);
    bool streaming() const { return m_streaming; }
    void setStreaming(bool streaming);
    StreamingContent *source() const { return m_source; }
    void setSource(StreamingContent *source);
    bool user() const { return m_options.isUser; }
    void setUser(bool user);
    QColor textColor() const { return m_options.textColor; }
    void setTextColor(const QColor &color);
    ui::AppThemeColors colors() const { return m_options.colors; }
    void setColors(const ui::AppThemeColors &colors);
    double bodyFontSize() const { return m_options.bodyFontSize; }
    void setBodyFontSize(double size);

    double markerBoxWidth() const;
    double indentStep() const;
    QString monoFontFamily() const { return m_options.monoFontFamily; }
    int renderCount() const { return m_document.renderCount(); }

    // Puts plain text (a code block) on the clipboard.
    Q_INVOKABLE void copyText(const QString &text) const;
    // The colour of an alert quote's bar (see content::alertColor); invalid for other kinds.
    Q_INVOKABLE QColor alertColor(const QString &kind) const;
    // The interface text of a message key in the platform's language.
    Q_INVOKABLE QString text(const QString &key) const;

signals:
    void contentChanged();
    void markdownChanged();
    void streamingChanged();
    void sourceChanged();
    void userChanged();
    void textColorChanged();
    void colorsChanged();
    void bodyFontSizeChanged();
    // After the rows were brought up to date.
    void rowsUpdated();

private:
    void refresh();
    void refreshLater();
    template<typename T>
    void setOption(T RenderOptions::*member, const T &value, void (ChatContentModel::*changed)());

    QString m_content;
    bool m_markdown = true;
    bool m_streaming = false;
    QPointer<StreamingContent> m_source;
    bool m_refreshQueued = false;
    RenderOptions m_options;
    ChatContentDocument m_document;
    int m_count = 0;
    bool m_complete = true;
};

} // namespace zolvi::content
