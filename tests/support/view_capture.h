#pragma once

// Views in tests: a window over the kit's QML module with its warnings collected, and PNGs of
// what it shows. Header-only: the test support library links no Qt Quick.

#include "theme/theme_controller.h"
#include "widgets/ui_module.h"

#include <QDir>
#include <QImage>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zolvi::test {

// A view that resizes its root item, finds the kit, appends every QML warning to `warnings`
// and runs without animations, in the theme `themeId`.
inline std::unique_ptr<QQuickView> makeTestView(QStringList &warnings, const QString &themeId = QString())
{
    auto view = std::make_unique<QQuickView>();
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    ui::addUiImportPath(*view->engine());
    QObject::connect(view->engine(), &QQmlEngine::warnings, view->engine(), [&warnings](const QList<QQmlError> &list) {
        for (const QQmlError &w : list)
            warnings << w.toString();
    });
    ui::ThemeController *theme = ui::ThemeController::of(view->engine());
    theme->setAnimationsEnabled(false);
    if (!themeId.isEmpty())
        theme->setThemeId(themeId);
    return view;
}

// Saves what the window shows as `folder`/`name`, the pointer moved away first so that no
// hover shows; fails the test when the picture is blank (one colour only).
inline void saveWindowPng(QQuickWindow &window, const QString &folder, const QString &name)
{
    QTest::mouseMove(&window, QPoint(window.width() - 2, window.height() - 2));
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
