/*
 * Bridges QML to the plain C++ functions of the kit: it unpacks loosely typed QML arguments, calls
 * the function that does the work, and packs struct results into maps that scripts can read by
 * key. The remaining methods walk the item or object tree to find a scene root, find a page stack
 * or close popups. The object holds no data of its own, so calls need no particular order.
 */
#include "widgets/kit_helpers.h"

#include "widgets/audio_ball.h"
#include "widgets/kit_glyphs.h"
#include "widgets/popup_menu_layout.h"
#include "widgets/provider_icons.h"

#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>

namespace zolvi::ui {

namespace {

std::optional<QPointF> optionalPoint(const QVariant &value)
{
    // QML's undefined arrives as an invalid variant and null as a null one; both must become "no
    // point", since toPointF would turn them into (0, 0), a real position that would hide the next
    // fallback.
    if (!value.isValid() || value.isNull() || !value.canConvert<QPointF>())
        return std::nullopt;
    return value.toPointF();
}

} // namespace

KitHelpers::KitHelpers(QObject *parent)
    : QObject(parent)
{
}

QString KitHelpers::glyphPath(const QString &name) const
{
    return kitGlyphPath(name);
}

QUrl KitHelpers::providerIconSource(const QString &providerId) const
{
    // Only logos that are bundled: an unknown provider gets its letter, not a load error.
    const QString asset = providerIconAsset(providerId);
    // The same resource has two spellings: QFile needs the ":/" prefix, while QML loads it through
    // a "qrc:/" URL.
    if (asset.isEmpty() || !QFile::exists(QStringLiteral(":/zolvi/") + asset))
        return {};
    return QUrl(QStringLiteral("qrc:/zolvi/") + asset);
}

QString KitHelpers::providerIconLetter(const QString &providerId, const QString &displayName) const
{
    // The namespace is required: unqualified, the name would find this member and recurse without
    // end. placeMenuPanel below has the same need.
    return zolvi::ui::providerIconLetter(providerId, displayName);
}

QVariantMap KitHelpers::menuGeometry(QSizeF overlaySize, QSizeF screenSize, double topInset, double bottomInset,
                                     const QVariant &position, const QVariant &contextCentre) const
{
    const MenuPopupGeometry g = prepareMenuPopup(overlaySize, screenSize, topInset, bottomInset,
                                                 optionalPoint(position), optionalPoint(contextCentre));
    return {
        {QStringLiteral("panelWidth"), g.panelWidth},
        {QStringLiteral("anchor"), g.anchor},
        {QStringLiteral("bounds"), g.bounds},
        {QStringLiteral("openBelow"), g.openBelow},
        {QStringLiteral("maxPanelHeight"), g.maxPanelHeight},
        {QStringLiteral("originX"), g.transitionOrigin.x()},
        {QStringLiteral("originY"), g.transitionOrigin.y()},
    };
}

QRectF KitHelpers::placeMenuPanel(QPointF anchor, QRectF bounds, bool openBelow, QSizeF panelSize) const
{
    return zolvi::ui::placeMenuPanel(anchor, bounds, openBelow, panelSize);
}

bool KitHelpers::usePopupMenus(const QVariant &storedValue) const
{
    if (!storedValue.isValid() || storedValue.isNull())
        return usePopupMenusFromStoredValue(std::nullopt);
    return usePopupMenusFromStoredValue(storedValue.toString());
}

QQuickItem *KitHelpers::sceneRoot(QQuickItem *item) const
{
    if (!item || !item->window())
        return item;
    QQuickItem *content = item->window()->contentItem();
    QQuickItem *top = item;
    // Climbs until the parent is the window's content item, leaving `top` as the direct child that
    // holds `item`. If `item` is the content item itself, the climb ends at once and the child
    // search below decides.
    while (top->parentItem() && top->parentItem() != content)
        top = top->parentItem();
    if (top->parentItem() == content && !top->inherits("QQuickOverlay"))
        return top;
    // The item lives in the popup overlay: the scene is the content's other top item.
    const QList<QQuickItem *> children = content->childItems();
    for (QQuickItem *child : children) {
        if (!child->inherits("QQuickOverlay"))
            return child;
    }
    return top;
}

QQuickItem *KitHelpers::enclosingStackView(QQuickItem *item) const
{
    // Starts at the parent, so a stack view passed in gets the stack around it, not itself.
    for (QQuickItem *p = item ? item->parentItem() : nullptr; p; p = p->parentItem()) {
        if (p->inherits("QQuickStackView"))
            return p;
    }
    return nullptr;
}

int KitHelpers::closePopups(QObject *owner) const
{
    if (!owner)
        return 0;
    int closed = 0;
    const QList<QObject *> objects = owner->findChildren<QObject *>();
    for (QObject *object : objects) {
        // Matching by class name covers derived popup types without using Qt's private headers.
        // Hidden popups are skipped and not counted.
        if (!object->inherits("QQuickPopup") || !object->property("visible").toBool())
            continue;
        QMetaObject::invokeMethod(object, "close");
        ++closed;
    }
    return closed;
}

QVariantMap KitHelpers::audioBallLook(double level, bool muted, bool speechActive, bool speaking, bool runtimeReady,
                                      bool listening, bool offline) const
{
    // The braces fill AudioBallInputs by position, so this order must follow its fields; swapping
    // two flags would still compile.
    const AudioBallLook look = ui::audioBallLook({level, muted, speechActive, speaking, runtimeReady, listening, offline});
    QVariantList colours;
    for (const QColor &colour : look.colours)
        colours.append(colour);
    QVariantMap out{{QStringLiteral("colours"), colours},
                    {QStringLiteral("opacity"), look.opacity},
                    {QStringLiteral("diameterScale"), look.diameterScale},
                    {QStringLiteral("glowFactor"), look.glowFactor},
                    {QStringLiteral("periodMs"), look.periodMs}};
    if (look.glow)
        out.insert(QStringLiteral("glow"), *look.glow);
    return out;
}

} // namespace zolvi::ui
