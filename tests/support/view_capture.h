#pragma once

// Views in tests: a window over the kit's QML module with its warnings collected, and PNGs of
// what it shows. Header-only: the test support library links no Qt Quick.

#include "theme/theme_controller.h"
#include "widgets/ui_module.h"
#include "support/quick_items.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zolvi::test {

// The looks a page is pictured in: light and dark themes, and mirrored for Arabic.
struct ViewLook {
    const char *suffix;
    const char *theme;
    const char *language;
    bool rtl;
};
inline constexpr ViewLook kViewLooks[] = {
    {"light", "light-blue", "en", false},
    {"dark", "dark-graphite", "en", false},
    {"arabic", "light-blue", "ar", true},
};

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

// Loads `source` into `view` with the root's initial properties, at `size`, and shows it; fails
// the test when the file does not load or the window is never exposed.
inline void showTestView(QQuickView &view, const QUrl &source, const QVariantMap &properties, QSize size)
{
    view.setInitialProperties(properties);
    view.resize(size);
    view.setSource(source);
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
}

// The end of a view test, before its fixture lets go of the states the view shows: fails the
// test when QML gave any warning, then deletes the view and what its scene handed to
// deleteLater.
inline void closeTestView(std::unique_ptr<QQuickView> &view, const QStringList &warnings)
{
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace zolvi::test
