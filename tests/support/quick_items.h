#pragma once

// Finding items of a Qt Quick scene by object name, for tests of views. Header-only: the test
// support library links no Qt Quick.

#include <QList>
#include <QQuickItem>
#include <QString>

namespace zolvi::test {

// Items in the visual tree under `from` (delegates of repeaters and loaders, and popups in
// the window's overlay, included).
inline QList<QQuickItem *> findItems(QQuickItem *from, const QString &name)
{
    QList<QQuickItem *> out;
    if (!from)
        return out;
    for (QQuickItem *child : from->childItems()) {
        if (child->objectName() == name)
            out.append(child);
        out.append(findItems(child, name));
    }
    return out;
}

inline QQuickItem *findItem(QQuickItem *from, const QString &name)
{
    const QList<QQuickItem *> all = findItems(from, name);
    return all.isEmpty() ? nullptr : all.first();
}

} // namespace zolvi::test
