/*
 * Parses, prints and blends colours without shared state. Text is brought into alpha-first order
 * before it is read as a number, and blending works on float components.
 */
#include "theme/color_utils.h"

#include "utils/exceptions.h"

#include <algorithm>

namespace zolvi::ui {

QColor parseHexColor(const QString &text)
{
    QString hex = text;
    const qsizetype hash = hex.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        hex.remove(hash, 1);
    // QRgb wants alpha first: "0B3D91" becomes "FF0B3D91" and "0B3D9180" becomes "800B3D91".
    if (hex.size() == 6)
        hex.prepend(QLatin1String("FF"));
    else if (hex.size() == 8)
        hex = hex.right(2) + hex.left(6);

    // Digits only: no sign, no "0x", no blanks; at most 64 bits of them.
    const bool digitsOnly = !hex.isEmpty() && hex.size() <= 16
        && std::all_of(hex.cbegin(), hex.cend(), [](QChar c) {
              const char16_t u = c.unicode();
              return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
          });
    if (!digitsOnly)
        throw FormatException(QStringLiteral("Invalid radix-16 number: ") + text);
    // Sixteen digits just fill 64 bits, so this cannot overflow. The mask then keeps the last
    // eight digits.
    const quint64 value = hex.toULongLong(nullptr, 16);
    return QColor::fromRgba(QRgb(value & 0xFFFFFFFFu));
}

QColor darkenColor(const QColor &color)
{
    const QColor hsl = color.toHsl();
    // Without the clamp a lightness of 0.05 would become -0.07, which fromHslF does not accept.
    const float lightness = std::clamp(hsl.lightnessF() - 0.12f, 0.0f, 1.0f);
    QColor out = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), lightness, color.alphaF());
    return out.toRgb();
}

QString colorToCssHex(const QColor &color)
{
    // Padding to six digits keeps leading zeros, so blue 10 alone prints as "#00000a".
    return QStringLiteral("#%1").arg(color.rgba() & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toLower();
}

QColor mixColors(const QColor &a, const QColor &b, double t)
{
    const auto mix = [t](float x, float y) { return float(x + (y - x) * t); };
    QColor out;
    out.setRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                mix(a.alphaF(), b.alphaF()));
    return out;
}

QColor withOpacity(const QColor &color, double opacity)
{
    QColor out = color.toRgb();
    out.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return out;
}

QColor alphaBlend(const QColor &foreground, const QColor &background)
{
    const float fa = foreground.alphaF();
    const float ba = background.alphaF();
    const float outA = fa + ba * (1 - fa);
    // With both colours fully transparent the division below would be zero by zero.
    if (outA <= 0)
        return QColor(0, 0, 0, 0);
    // QColor components are not multiplied by alpha, so the weighted sum is divided by the
    // resulting alpha. White at 0.5 over opaque black gives outA = 1 and channels of 0.5.
    const auto channel = [&](float f, float b) { return (f * fa + b * ba * (1 - fa)) / outA; };
    QColor out;
    out.setRgbF(channel(foreground.redF(), background.redF()), channel(foreground.greenF(), background.greenF()),
                channel(foreground.blueF(), background.blueF()), outA);
    return out;
}

} // namespace zolvi::ui
