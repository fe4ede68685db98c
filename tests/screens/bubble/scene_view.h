#pragma once

// The window of the bubble's view tests: the test view (the app's QML modules importable,
// animations off, every QML warning collected) with the catalogue the usage lines and the
// information dialog look names up in.

#include "screens/bubble/message_display_context.h"
#include "support/view_capture.h"

namespace zolvi::test {

inline std::unique_ptr<QQuickView> makeSceneView(QStringList &warnings, const QString &themeId = QStringLiteral("light-blue"))
{
    auto view = makeTestView(warnings, themeId);
    MessageDisplayContext *display = MessageDisplayContext::of(view->engine());
    display->setLanguage(QStringLiteral("en"));
    display->setEndpoints(std::vector<Endpoint>{
        Endpoint(QStringLiteral("e1"), QStringLiteral("openrouter"), QStringLiteral("Claude Sonnet 4"),
                 QStringLiteral("anthropic/claude-sonnet-4"), {.inputCost = 3, .outputCost = 15}),
    });
    return view;
}

} // namespace zolvi::test
