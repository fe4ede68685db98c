#pragma once

#include <QString>
#include <QStringList>

namespace zolvi::ui {

// The kit's icon glyphs as SVG path data on a 24 x 24 grid, drawn as 2-wide rounded strokes
// in any colour. Empty text for an unknown name.
QString kitGlyphPath(const QString &name);

// Every glyph name, for galleries and tests.
QStringList kitGlyphNames();

} // namespace zolvi::ui
