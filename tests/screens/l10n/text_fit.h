#pragma once

// Finding the texts a view cuts: elided, clipped, or drawn past the control that holds them.
// Header-only, like the other Qt Quick helpers of the tests.

#include "i18n/catalogue_data.h"
#include "i18n/tr.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace zolvi::test {

struct CutText {
    enum class Kind {
        Elided,      // shortened behind "…" (or cut to its maximum line count)
        Clipped,     // drawn past a box that clips it: the end is simply not there
        Overflowing, // drawn past its own box or past its control, over whatever lies there
    };
    Kind kind;
    QString control; // object names from the control down to the text
    QString text;
    QRectF drawn;    // the text as laid out, in scene coordinates
    QRectF room;     // the box it had to fit, in scene coordinates

    QString kindName() const
    {
        switch (kind) {
        case Kind::Elided:
            return QStringLiteral("elided");
        case Kind::Clipped:
            return QStringLiteral("clipped");
        case Kind::Overflowing:
            break;
        }
        return QStringLiteral("overflowing");
    }
};

// Message key by text in one language, for naming what was cut. Texts with placeholders are
// found by their fixed start.
class KeyFinder {
public:
    explicit KeyFinder(const QString &language)
    {
        for (const i18n::detail::MessageInfo &m : i18n::detail::kMessages) {
            if (!m.inTr)
                continue;
            const QString key = QString::fromUtf8(m.key);
            const QString text = i18n::tr(key, language);
            if (m.placeholderCount == 0)
                m_exact.insert(text, key);
            else
                m_prefixes.append({text.section(QLatin1Char('{'), 0, 0), key});
        }
    }

    QString keyOf(const QString &text) const
    {
        if (const auto it = m_exact.constFind(text); it != m_exact.cend())
            return *it;
        for (const auto &[prefix, key] : m_prefixes) {
            if (prefix.size() >= 3 && text.startsWith(prefix))
                return key;
        }
        return QStringLiteral("-");
    }

private:
    QHash<QString, QString> m_exact;
    QList<std::pair<QString, QString>> m_prefixes;
};

namespace detail {

inline bool isText(const QQuickItem *item) { return item->inherits("QQuickText"); }

// The object names from the nearest named control (or item) down to `item`.
inline QString controlPath(const QQuickItem *item)
{
    QStringList names;
    for (const QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->objectName().isEmpty()) {
            names.prepend(i->objectName());
            if (i->inherits("QQuickControl") || names.size() == 3)
                break;
        }
    }
    return names.isEmpty() ? QStringLiteral("<unnamed>") : names.join(QLatin1Char('/'));
}

// The box a text must stay in: the nearest control, or the nearest item that clips, on the way
// up; nothing beyond a list's content, which scrolls. `clips` tells which it was.
inline const QQuickItem *boundOf(const QQuickItem *text, bool &clips)
{
    for (const QQuickItem *i = text->parentItem(); i; i = i->parentItem()) {
        const QQuickItem *up = i->parentItem();
        if (up && up->inherits("QQuickFlickable"))
            return nullptr;
        if (i->clip() || i->inherits("QQuickControl")) {
            clips = i->clip();
            return i;
        }
    }
    return nullptr;
}

inline bool exceeds(const QRectF &inner, const QRectF &outer)
{
    constexpr qreal tolerance = 1.0;
    return inner.left() < outer.left() - tolerance || inner.right() > outer.right() + tolerance
        || inner.top() < outer.top() - tolerance || inner.bottom() > outer.bottom() + tolerance;
}

inline void collectCuts(QQuickItem *item, QList<CutText> &out)
{
    if (!item->isVisible() || item->opacity() <= 0.0)
        return;
    const QString text = isText(item) ? item->property("text").toString() : QString();
    if (!text.trimmed().isEmpty() && item->width() > 0) {
        const QRectF own = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // A text item's bounding rectangle is its laid-out text, alignment included.
        const QRectF drawn = item->mapRectToScene(item->boundingRect());
        bool boundClips = false;
        const QQuickItem *bound = boundOf(item, boundClips);
        const QRectF room = bound ? bound->mapRectToScene(QRectF(0, 0, bound->width(), bound->height())) : QRectF();
        if (item->property("truncated").toBool())
            out.append({CutText::Kind::Elided, controlPath(item), text, drawn, own});
        else if (item->clip() && exceeds(drawn, own))
            out.append({CutText::Kind::Clipped, controlPath(item), text, drawn, own});
        else if (bound && exceeds(drawn, room))
            out.append({boundClips ? CutText::Kind::Clipped : CutText::Kind::Overflowing, controlPath(item), text, drawn, room});
        else if (exceeds(QRectF(drawn.left(), own.top(), drawn.width(), own.height()), own))
            out.append({CutText::Kind::Overflowing, controlPath(item), text, drawn, own});
    }
    for (QQuickItem *child : item->childItems())
        collectCuts(child, out);
}

} // namespace detail

// Every visible text under `root` that is cut or drawn past its room.
inline QList<CutText> findCutTexts(QQuickItem *root)
{
    QList<CutText> out;
    if (root)
        detail::collectCuts(root, out);
    return out;
}

} // namespace zolvi::test
