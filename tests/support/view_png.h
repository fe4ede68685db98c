#pragma once

// Saves a picture of a Qt Quick window for a view test, after checking that it is not blank.
// Header-only: the test support library links no Qt Quick.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QString>

#include <gtest/gtest.h>

namespace zolvi::test {

inline void saveWindowPng(QQuickWindow &window, const QString &directory, const QString &name)
{
    QDir().mkpath(directory);
    const QImage image = window.grabWindow();
    ASSERT_FALSE(image.isNull());
    // Not blank: more than one colour.
    const QColor corner = image.pixelColor(0, image.height() - 1);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 7)
        for (int x = 0; x < image.width() && !varied; x += 7)
            varied = image.pixelColor(x, y) != corner;
    EXPECT_TRUE(varied) << name.toStdString();
    EXPECT_TRUE(image.save(directory + QLatin1Char('/') + name));
}

} // namespace zolvi::test
