/*
 * Works out where a popup menu goes in two steps. prepareMenuPopup needs only the page and the
 * anchor, and yields bounds, direction and size limits; placeMenuPanel runs once the panel's real
 * size is known and fits it to those bounds.
 */
#include "widgets/popup_menu_layout.h"

#include <algorithm>

namespace zolvi::ui {

namespace {
constexpr double kEdgeMargin = 8;
} // namespace

double menuPanelWidth(double overlayWidth)
{
    // An overlay 250 wide gives 234. Below 216 the minimum of 200 applies, and placeMenuPanel
    // narrows the panel to the bounds if needed.
    return std::clamp(overlayWidth - 16, 200.0, 280.0);
}

MenuPopupGeometry prepareMenuPopup(QSizeF overlaySize, QSizeF screenSize, double topInset, double bottomInset,
                                   std::optional<QPointF> position, std::optional<QPointF> contextCentre)
{
    MenuPopupGeometry g;
    g.overlaySize = (overlaySize.width() > 0 && overlaySize.height() > 0) ? overlaySize : screenSize;
    const double width = g.overlaySize.width();
    const double height = g.overlaySize.height();
    g.panelWidth = menuPanelWidth(width);
    g.anchor = position.value_or(contextCentre.value_or(QPointF(0, 0)));

    const double top = topInset + kEdgeMargin;
    const double bottom = height - bottomInset - kEdgeMargin;
    g.bounds = QRectF(QPointF(kEdgeMargin, top), QPointF(width - kEdgeMargin, bottom));

    const double roomBelow = (height - bottomInset) - g.anchor.y() - kEdgeMargin;
    const double roomAbove = g.anchor.y() - topInset - kEdgeMargin;
    // On a page 800 high without insets, an anchor at y 600 has 192 below and 592 above, so the
    // menu opens upwards; a tie opens below.
    g.openBelow = roomBelow >= roomAbove;
    g.maxPanelHeight = std::max(0.0, bottom - top);

    const double originX = width > 0 ? ((g.anchor.x() + g.panelWidth / 2) / width) * 2 - 1 : 0;
    const double originY = height > 0 ? (g.anchor.y() / height) * 2 - 1 : 0;
    g.transitionOrigin = QPointF(std::clamp(originX, -1.0, 1.0), std::clamp(originY, -1.0, 1.0));
    return g;
}

QRectF placeMenuPanel(QPointF anchor, const QRectF &bounds, bool openBelow, QSizeF panelSize)
{
    const double w = std::clamp(panelSize.width(), 0.0, std::max(0.0, bounds.width()));
    // The inner max keeps the upper limit from going negative when insets exceed the page;
    // std::clamp is undefined if its limits cross.
    const double h = std::clamp(panelSize.height(), 0.0, std::max(0.0, bounds.height()));
    const double x = std::max(bounds.left(), std::min(anchor.x(), bounds.right() - w));
    double y = openBelow ? anchor.y() : anchor.y() - h;
    if (y + h > bounds.bottom())
        y = bounds.bottom() - h;
    // Must come after the bottom check, whose shift can push the top edge out.
    if (y < bounds.top())
        y = bounds.top();
    return QRectF(x, y, w, h);
}

bool usePopupMenusFromStoredValue(const std::optional<QString> &value)
{
    if (!value)
        return true;
    const QString normalised = value->trimmed().remove(QLatin1Char('"')).toLower();
    return !(normalised == QLatin1String("false") || normalised == QLatin1String("0")
             || normalised == QLatin1String("no"));
}

} // namespace zolvi::ui
