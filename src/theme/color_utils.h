#pragma once

#include <QColor>
#include <QString>

namespace zolvi::ui {

// A theme colour from its text: "#RRGGBB" (opaque) or "#RRGGBBAA" (alpha last). The first '#'
// is removed wherever it stands; text of any other length is read as a plain hexadecimal
// number (so "#abc" comes out fully transparent). Throws zolvi::FormatException when what is
// left is not hexadecimal.
QColor parseHexColor(const QString &text);

// The colour with its HSL lightness lowered by 0.12 (not below 0); alpha is kept.
QColor darkenColor(const QColor &color);

// "#rrggbb" in lower case; alpha is dropped.
QString colorToCssHex(const QColor &color);

// Linear blend of two colours component by component, alpha included: t = 0 gives `a`.
QColor mixColors(const QColor &a, const QColor &b, double t);

// The colour with its alpha set to `opacity` (0..1).
QColor withOpacity(const QColor &color, double opacity);

// `foreground` painted over `background` (source-over).
QColor alphaBlend(const QColor &foreground, const QColor &background);

} // namespace zolvi::ui
