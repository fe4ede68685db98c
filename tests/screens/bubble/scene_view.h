#pragma once

// The window of the bubble's view tests: the app's QML modules importable, animations off, the
// catalogue the usage lines and the information dialog look names up in, and every QML warning
// collected.

#include "screens/bubble/message_display_context.h"
#include "theme/theme_controller.h"
#include "widgets/ui_module.h"

#include <QQmlEngine>
#include <QQuickView>
#include <QStringList>

#include <memory>

namespace zolvi::test {

inline std::unique_ptr<QQuickView> makeSceneView(QStringList &warnings, const QString &themeId = QStringLiteral("light-blue"))
{
    auto view = std::make_unique<QQuickView>();
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    ui::addUiImportPath(*view->engine());
    QObject::connect(view->engine(), &QQmlEngine::warnings, view->engine(), [&warnings](const QList<QQmlError> &list) {
        for (const QQmlError &w : list)
            warnings << w.toString();
    });
    auto *theme = ui::ThemeController::of(view->engine());
    theme->setAnimationsEnabled(false);
    theme->setThemeId(themeId);
    MessageDisplayContext *display = MessageDisplayContext::of(view->engine());
    display->setLanguage(QStringLiteral("en"));
    display->setEndpoints(std::vector<Endpoint>{
        Endpoint(QStringLiteral("e1"), QStringLiteral("openrouter"), QStringLiteral("Claude Sonnet 4"),
                 QStringLiteral("anthropic/claude-sonnet-4"), {.inputCost = 3, .outputCost = 15}),
    });
    return view;
}

} // namespace zolvi::test
