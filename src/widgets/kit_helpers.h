#pragma once

#include <QObject>
#include <QPointF>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QUrl>
#include <QVariant>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi::ui {

// Arithmetic and look-ups of the control kit, as the singleton `Kit` of Zolvi.Ui.
class KitHelpers : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Kit)
    QML_SINGLETON

public:
    explicit KitHelpers(QObject *parent = nullptr);

    // The path data of a glyph of the kit ("chevron-right", "copy", ...); empty when unknown.
    Q_INVOKABLE QString glyphPath(const QString &name) const;

    // The bundled logo of a provider (empty when none is bundled) and its letter fallback.
    Q_INVOKABLE QUrl providerIconSource(const QString &providerId) const;
    Q_INVOKABLE QString providerIconLetter(const QString &providerId, const QString &displayName) const;

    // Popup menu geometry (see popup_menu_layout.h). `position` and `contextCentre` may be
    // undefined. Answers a map: panelWidth, anchor, bounds, openBelow, maxPanelHeight,
    // originX, originY.
    Q_INVOKABLE QVariantMap menuGeometry(QSizeF overlaySize, QSizeF screenSize, double topInset,
                                         double bottomInset, const QVariant &position,
                                         const QVariant &contextCentre) const;
    Q_INVOKABLE QRectF placeMenuPanel(QPointF anchor, QRectF bounds, bool openBelow, QSizeF panelSize) const;
    // Whether a stored `use_popup_menus` value (text, or undefined/null for none) asks for popups.
    Q_INVOKABLE bool usePopupMenus(const QVariant &storedValue) const;

    // The top item of the scene `item` belongs to (not the popup overlay): what frosted panes
    // in popups blur.
    Q_INVOKABLE QQuickItem *sceneRoot(QQuickItem *item) const;
    // The nearest page stack that holds `item`, or null.
    Q_INVOKABLE QQuickItem *enclosingStackView(QQuickItem *item) const;
    // The level orb's look (audio_ball.h) as a map: "colours" (four), "opacity", "glow" (a
    // colour, absent for none), "diameterScale", "glowFactor", "periodMs".
    Q_INVOKABLE QVariantMap audioBallLook(double level, bool muted, bool speechActive, bool speaking,
                                          bool runtimeReady, bool listening, bool offline) const;
    // Closes every open popup (dialog, menu, sheet, drawer) declared anywhere under `owner`;
    // the number closed.
    Q_INVOKABLE int closePopups(QObject *owner) const;
};

} // namespace zolvi::ui
