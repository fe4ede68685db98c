#pragma once

#include "services/platform/rich_clipboard_service.h"

#include <QPointer>

class QClipboard;

namespace zolvi {

// RichClipboardService on QClipboard: one QMimeData with text/html, then text/plain.
class QtRichClipboardService final : public RichClipboardService {
public:
    // The application's clipboard when none is given (QGuiApplication must exist by then).
    explicit QtRichClipboardService(QClipboard *clipboard = nullptr);

protected:
    QCoro::Task<> writeItem(QByteArray html, QString plainText) override;
    QCoro::Task<> writePlainText(QString text) override;
    QCoro::Task<bool> offersPlainText() override;
    QCoro::Task<std::optional<QByteArray>> readHtml() override;
    QCoro::Task<> writeSecretText(QString text) override;
    QCoro::Task<std::optional<QString>> readPlainText() override;

private:
    QClipboard &clipboard() const;

    QPointer<QClipboard> m_clipboard;
};

} // namespace zolvi
