#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <optional>

namespace zolvi {

namespace qr {

// The QR code of `text` (its UTF-8 bytes, automatic symbol version, error correction level L):
// black modules on white, `modulePixels` square each, inside a white margin of `margin` modules.
// Throws StateError when the text does not fit in a code.
QImage render(const QString &text, int modulePixels = 1, int margin = 4);

// The text of the first QR code found in `image`, or nothing. Safe on any thread.
std::optional<QString> decode(const QImage &image);

} // namespace qr

// Draws `text` as a QR code (margin included) filling the largest centred square of the item.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)

public:
    explicit QrCodeItem(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();

private:
    QString m_text;
    QImage m_code; // one pixel per module, margin included
};

} // namespace zolvi
