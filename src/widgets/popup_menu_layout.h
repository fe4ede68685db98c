#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace zolvi::ui {

// Where a popup menu goes, worked out once per call from the page around it.
struct MenuPopupGeometry {
    QSizeF overlaySize;
    double panelWidth = 0;
    QPointF anchor;
    // The rectangle the panel stays in.
    QRectF bounds;
    // The panel's top edge goes to the anchor; otherwise its bottom edge does.
    bool openBelow = true;
    double maxPanelHeight = 0;
    // The point the panel grows from as it opens, as an alignment: -1 is the left (top) edge
    // of the page, 1 the right (bottom) edge.
    QPointF transitionOrigin;
};

// Panel width for an overlay of this width: 16 less, kept between 200 and 280.
double menuPanelWidth(double overlayWidth);

// `overlaySize` is the page the popup covers; when it is empty the screen size stands in.
// `position` is where the menu was asked for; without it, `contextCentre` (the centre of the
// item that asked), and without that the origin. Insets are the screen's safe-area paddings.
MenuPopupGeometry prepareMenuPopup(QSizeF overlaySize, QSizeF screenSize, double topInset, double bottomInset,
                                   std::optional<QPointF> position, std::optional<QPointF> contextCentre);

// The panel's rectangle for its measured size: no larger than the bounds, its left edge at the
// anchor pushed back inside them, opening below or above the anchor and then moved back inside
// (the top edge wins when it cannot fit).
QRectF placeMenuPanel(QPointF anchor, const QRectF &bounds, bool openBelow, QSizeF panelSize);

// Whether a stored `use_popup_menus` value asks for the popup form: "false", "0" or "no"
// (blanks around and double quotes anywhere ignored, any case) choose the bottom sheet;
// anything else, and no value, the popup.
bool usePopupMenusFromStoredValue(const std::optional<QString> &value);

} // namespace zolvi::ui
