#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace zolvi {

// The application's one clipboard service: content goes on the system clipboard as HTML and
// plain text together, and the rich-text editor reads pasted HTML through it. The system
// clipboard needs Qt Gui, so this class holds the rules and the app layer supplies the
// clipboard itself (src/app/rich_clipboard_service_qt.h). Start-up makes one instance.
//
// Used from the UI thread. Failures of the system clipboard reach the caller as exceptions.
class RichClipboardService {
public:
    virtual ~RichClipboardService() = default;

    // Replaces the clipboard's content with one item holding two representations, in this
    // order: text/html (htmlRepresentation(html)) and text/plain (`plainText` as given).
    // Completes once the clipboard holds the item.
    QCoro::Task<> copyHtml(QString html, QString plainText);
    // True when the clipboard currently offers plain text.
    QCoro::Task<bool> hasClipboardContent();
    // The clipboard's text/html representation when it offers one, decoded as UTF-8 with
    // malformed sequences replaced; nothing otherwise (no conversion from plain text).
    QCoro::Task<std::optional<QString>> getHtmlText();
    // The editor may ask for HTML files; this service offers none.
    QCoro::Task<std::optional<QString>> getHtmlFile();
    // Replaces the clipboard's content with plain text alone (a text selection, raw content).
    QCoro::Task<> copyPlainText(QString text);
    // Replaces the clipboard's content with plain text marked as a secret
    // (kPasswordManagerHint = "secret" beside it), so clipboard managers keep no history of it.
    QCoro::Task<> copySecretText(QString text);
    // The clipboard's plain text, or nothing when it offers none.
    QCoro::Task<std::optional<QString>> getPlainText();

    // The format that tells clipboard managers what an item is, and its value for a secret.
    static constexpr const char *kPasswordManagerHint = "x-kde-passwordManagerHint";
    static QByteArray secretHintValue() { return QByteArrayLiteral("secret"); }

    // The bytes written as text/html: "<meta charset='utf-8'>" and the HTML, sanitised
    // (utils/html_sanitizer.h) because the clipboard hands it to browsers and other
    // applications, in UTF-8.
    static QByteArray htmlRepresentation(const QString &html);

protected:
    // The system clipboard. writeItem replaces the content with one item of both
    // representations; the readers answer for the current content.
    virtual QCoro::Task<> writeItem(QByteArray html, QString plainText) = 0;
    virtual QCoro::Task<> writePlainText(QString text) = 0;
    virtual QCoro::Task<bool> offersPlainText() = 0;
    virtual QCoro::Task<std::optional<QByteArray>> readHtml() = 0;
    virtual QCoro::Task<> writeSecretText(QString text) = 0;
    virtual QCoro::Task<std::optional<QString>> readPlainText() = 0;
};

} // namespace zolvi
