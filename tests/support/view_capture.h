#pragma once

// Views in tests: a window over the kit's QML module with its warnings collected, and PNGs of
// what it shows. Header-only: the test support library links no Qt Quick.

#include "theme/theme_controller.h"
#include "widgets/ui_module.h"
#include "support/quick_items.h"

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

} // namespace zolvi::test
