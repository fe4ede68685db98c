#pragma once

#include "models/message.h"
#include "screens/bubble/message_display_context.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class RichClipboardService;

namespace bubble {

// The message's plain text (what Share and the plain clipboard form carry).
QString messagePlainText(const Message &message);
// The message's HTML: markdown converted when the format is exactly "markdown", any other
// content as it is.
QString messageHtml(const Message &message);
// The content exactly as stored; a note whose conversation has a label gets "# <label>" and a
// blank line in front.
QString rawCopyText(const Message &message, const QString &conversationLabel);
// A mail draft carrying `text` as its body and nothing else: every character that could end
// the body or start another field ("&", "?", "#", line breaks) is percent-encoded.
QUrl mailDraftUrl(const QString &text);

// A number given from QML: none for null, undefined or anything that is not a number.
std::optional<double> optionalNumber(const QVariant &value);
// A text given from QML: none for null or undefined.
std::optional<QString> optionalText(const QVariant &value);

// A message as QML hands it over (the message list's row by role name): messageId (or id),
// role, content, contentFormat, conversationId, timestamp, modelName, provider, promptTokens,
// completionTokens, totalTokens, actualTotalCost; null or absent for none, and an empty model
// or provider counts as none.
Message messageFromMap(const QVariantMap &map);

} // namespace bubble

// What the chat screen does with one message besides the turn operations: copy as rich text or
// raw, copy a selection, and share. This platform has no share sheet; sharing offers instead to
// copy the text, save it to a file or open it as a mail draft. Every outcome is reported
// through `notice` (a snackbar), failures included.
class MessageActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The language of the notices.
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged FINAL)
    // Where a view's actions find the clipboard and the link opener (the engine's
    // `MessageDisplay`); unused when they were handed to the constructor.
    Q_PROPERTY(zolvi::MessageDisplayContext *display READ display WRITE setDisplay NOTIFY displayChanged FINAL)

public:
    using UrlOpener = std::function<bool(const QUrl &)>;

    // Uses the clipboard and the link opener of `display`.
    explicit MessageActions(QObject *parent = nullptr);
    MessageActions(std::shared_ptr<RichClipboardService> clipboard, UrlOpener openUrl, QObject *parent = nullptr);
    ~MessageActions() override;

    QString language() const { return m_language; }
    void setLanguage(const QString &language);
    MessageDisplayContext *display() const { return m_display; }
    void setDisplay(MessageDisplayContext *display);

    QCoro::Task<> copyMessage(Message message);
    QCoro::Task<> copyMessageRaw(Message message, QString conversationLabel);
    // Plain text, without a notice.
    QCoro::Task<> copySelection(QString text);
    // Share targets.
    QCoro::Task<> shareByCopy(QString text);
    QCoro::Task<> shareToFile(QString path, QString text);
    void shareByMail(const QString &text);

    Q_INVOKABLE void copy(const QVariantMap &message);
    Q_INVOKABLE void copyRaw(const QVariantMap &message, const QString &conversationLabel);
    Q_INVOKABLE void copySelectedText(const QString &text);
    // The text a share carries.
    Q_INVOKABLE QString shareText(const QVariantMap &message) const;
    Q_INVOKABLE void shareTextByCopy(const QString &text);
    // Where the save dialog starts: the documents folder, else the home folder.
    Q_INVOKABLE QUrl shareFolder() const;
    // `file`: a file URL or a path, as the save dialog gives it.
    Q_INVOKABLE void shareTextToFile(const QUrl &file, const QString &text);
    Q_INVOKABLE void shareTextByMail(const QString &text);

    // The conversation menu's copies: plain text alone, or HTML with the plain text beside it.
    QCoro::Task<> copyConversation(std::optional<QString> html, QString plain);
    Q_INVOKABLE void copyConversationText(const QString &plain);
    Q_INVOKABLE void copyConversationHtml(const QString &html, const QString &plain);
    // Writes the conversation's HTML page to `file` (".html" added unless it ends so).
    Q_INVOKABLE void exportHtmlToFile(const QUrl &file, const QString &html);

Q_SIGNALS:
    void languageChanged();
    void displayChanged();
    void notice(const QString &text, bool isError);
    // A started operation ended (for views and tests that wait on it).
    void finished();

private:
    void run(QCoro::Task<> task);
    // Puts `html` (when given) and `plain` on the clipboard and tells the outcome: `doneKey`
    // (none: nothing on success) or `failedKey` with the error.
    QCoro::Task<> writeClipboard(std::optional<QString> html, QString plain, const char *doneKey,
                                 const char *failedKey);
    QString text(const char *key, const QString &name = {}, const QString &value = {}) const;
    RichClipboardService &clipboard() const;
    bool openUrl(const QUrl &url) const;

    std::shared_ptr<RichClipboardService> m_clipboard;
    UrlOpener m_openUrl;
    QPointer<MessageDisplayContext> m_display;
    QString m_language = QStringLiteral("system");
};

} // namespace zolvi
