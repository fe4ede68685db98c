#include "screens/settings_recovery/qr_code.h"

#include "utils/exceptions.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <qrencode.h>

#include <QPainter>
#include <QQuickWindow>

#include <memory>

namespace zolvi {

namespace qr {

QImage render(const QString &text, int modulePixels, int margin)
{
    const QByteArray bytes = text.toUtf8();
    // 8-bit mode over the exact bytes: version 0 lets the library pick the smallest symbol.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_L),
        &QRcode_free);
    if (!code)
        throw StateError(QStringLiteral("The text does not fit in a QR code"));
    const int modules = code->width;
    const int side = (modules + 2 * margin) * modulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (!(code->data[y * modules + x] & 1))
                continue;
            for (int dy = 0; dy < modulePixels; ++dy) {
                uchar *line = image.scanLine((y + margin) * modulePixels + dy);
                std::fill_n(line + (x + margin) * modulePixels, modulePixels, uchar(0));
            }
        }
    }
    return image;
}

std::optional<QString> decode(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    return QString::fromStdString(result.text());
}

} // namespace qr

QrCodeItem::QrCodeItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
    setSmooth(false);
}

void QrCodeItem::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_code = QImage();
    if (!text.isEmpty()) {
        try {
            m_code = qr::render(text);
        } catch (const StateError &) {
            // Too long for a code: the item stays white.
        }
    }
    Q_EMIT textChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter)
{
    const QRectF area = boundingRect();
    painter->fillRect(area, Qt::white);
    if (m_code.isNull())
        return;
    // The code, its white margin included, fills the square; modules are scaled without
    // smoothing, so edges stay sharp (a module may be one device pixel wider than another).
    const qreal side = std::min(area.width(), area.height());
    const QRectF target(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(target, m_code);
}

} // namespace zolvi
