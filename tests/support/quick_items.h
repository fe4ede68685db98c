#pragma once

// Finding items of a Qt Quick scene by object name, for tests of views. Header-only: the test
// support library links no Qt Quick.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <gtest/gtest.h>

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

// Grabs the window into `folder`/`name`, failing the test when the picture is blank (a single
// colour) or cannot be saved.
inline void saveWindowPng(QQuickWindow &window, const QString &folder, const QString &name)
{
    QDir().mkpath(folder);
    const QImage image = window.grabWindow();
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    const QColor corner = image.pixelColor(0, image.height() - 1);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 7)
        for (int x = 0; x < image.width() && !varied; x += 7)
            varied = image.pixelColor(x, y) != corner;
    EXPECT_TRUE(varied) << name.toStdString();
    EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name)) << name.toStdString();
}

} // namespace zolvi::test
