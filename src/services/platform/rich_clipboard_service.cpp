/*
 * Implements the public clipboard calls on top of virtual primitives that a subclass supplies.
 * HTML going out is sanitised and given a charset tag before it is handed over, HTML coming in is
 * decoded from UTF-8, and plain or secret text passes through unchanged.
 */
#include "services/platform/rich_clipboard_service.h"

#include "utils/html_sanitizer.h"

namespace zolvi {

QCoro::Task<> RichClipboardService::copyHtml(QString html, QString plainText)
{
    // A named local: GCC 12 can destroy a temporary built in a coroutine's argument list twice.
    QByteArray representation = htmlRepresentation(html);
    co_await writeItem(std::move(representation), std::move(plainText));
}

QCoro::Task<bool> RichClipboardService::hasClipboardContent()
{
    co_return co_await offersPlainText();
}

QCoro::Task<std::optional<QString>> RichClipboardService::getHtmlText()
{
    const std::optional<QByteArray> html = co_await readHtml();
    if (!html)
        co_return std::nullopt;
    co_return QString::fromUtf8(*html);
}

QCoro::Task<std::optional<QString>> RichClipboardService::getHtmlFile()
{
    co_return std::nullopt;
}

QCoro::Task<> RichClipboardService::copyPlainText(QString text)
{
    co_await writePlainText(std::move(text));
}

QCoro::Task<> RichClipboardService::copySecretText(QString text)
{
    co_await writeSecretText(std::move(text));
}

QCoro::Task<std::optional<QString>> RichClipboardService::getPlainText()
{
    co_return co_await readPlainText();
}

QByteArray RichClipboardService::htmlRepresentation(const QString &html)
{
    // The tag is put in front after sanitising, so the sanitiser cannot strip it. It tells the
    // reader of the bytes that they are UTF-8.
    return QByteArrayLiteral("<meta charset='utf-8'>") + sanitizeHtmlUtf8(html.toUtf8());
}

} // namespace zolvi
