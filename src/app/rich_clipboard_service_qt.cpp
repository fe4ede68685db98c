/*
 * Reads and writes the desktop clipboard, not the mouse selection. Each write hands over one new
 * item holding all its formats, then reads the clipboard back and throws a StateError on a
 * mismatch. The methods are coroutines by interface but await nothing, so an error reaches the
 * caller when it awaits the task.
 */
#include "app/rich_clipboard_service_qt.h"

#include "utils/exceptions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace zolvi {

namespace {
const QString kHtmlMime = QStringLiteral("text/html");
}

QtRichClipboardService::QtRichClipboardService(QClipboard *clipboard)
    : m_clipboard(clipboard ? clipboard : QGuiApplication::clipboard())
{
}

// Each operation gets the clipboard through here, so a missing one ends in a StateError instead of
// a null dereference.
QClipboard &QtRichClipboardService::clipboard() const
{
    if (!m_clipboard)
        throw StateError(QStringLiteral("The system clipboard is not available"));
    return *m_clipboard;
}

QCoro::Task<> QtRichClipboardService::writeItem(QByteArray html, QString plainText)
{
    QClipboard &board = clipboard();
    // QMimeData keeps formats in the order they were set: HTML first, as the item's
    // preferred representation.
    auto *item = new QMimeData;
    item->setData(kHtmlMime, html);
    item->setText(plainText);
    board.setMimeData(item, QClipboard::Clipboard); // takes ownership
    // QClipboard reports no failure; an owner that refused the item shows in what it holds.
    const QMimeData *held = board.mimeData(QClipboard::Clipboard);
    // Only the HTML is compared, byte for byte; a difference in the plain text goes unnoticed.
    if (!held || held->data(kHtmlMime) != html)
        throw StateError(QStringLiteral("The system clipboard did not take the copied content"));
    co_return;
}

QCoro::Task<> QtRichClipboardService::writePlainText(QString text)
{
    QClipboard &board = clipboard();
    auto *item = new QMimeData;
    item->setText(text);
    board.setMimeData(item, QClipboard::Clipboard); // takes ownership
    const QMimeData *held = board.mimeData(QClipboard::Clipboard);
    // The text alone would not prove the write: if a rich item with the text "Hi" is still held,
    // writing plain "Hi" matches it, and only the leftover HTML shows that the new item was not
    // taken.
    if (!held || held->text() != text || held->hasFormat(kHtmlMime))
        throw StateError(QStringLiteral("The system clipboard did not take the copied content"));
    co_return;
}

QCoro::Task<bool> QtRichClipboardService::offersPlainText()
{
    const QMimeData *held = clipboard().mimeData(QClipboard::Clipboard);
    co_return held && held->hasText();
}

QCoro::Task<std::optional<QByteArray>> QtRichClipboardService::readHtml()
{
    const QMimeData *held = clipboard().mimeData(QClipboard::Clipboard);
    // None means that no HTML is offered; HTML that is offered but empty comes back as an empty
    // array.
    if (!held || !held->hasFormat(kHtmlMime))
        co_return std::nullopt;
    co_return held->data(kHtmlMime);
}

QCoro::Task<> QtRichClipboardService::writeSecretText(QString text)
{
    QClipboard &board = clipboard();
    const QString hint = QString::fromLatin1(kPasswordManagerHint);
    auto *item = new QMimeData;
    item->setText(text);
    // The hint goes into the same item as the text, so the text is never offered without it. The
    // check below requires both.
    item->setData(hint, secretHintValue());
    board.setMimeData(item, QClipboard::Clipboard); // takes ownership
    const QMimeData *held = board.mimeData(QClipboard::Clipboard);
    if (!held || held->text() != text || held->data(hint) != secretHintValue())
        throw StateError(QStringLiteral("The system clipboard did not take the copied content"));
    co_return;
}

QCoro::Task<std::optional<QString>> QtRichClipboardService::readPlainText()
{
    const QMimeData *held = clipboard().mimeData(QClipboard::Clipboard);
    // An empty clipboard and one holding only other formats, such as an image, both give none.
    if (!held || !held->hasText())
        co_return std::nullopt;
    co_return held->text();
}

} // namespace zolvi
