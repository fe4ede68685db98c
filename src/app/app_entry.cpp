#include "utils/log.h"

#include <QQuickView>
#include <QUrl>

// The application's entry point, called by the host once its window exists.
extern "C" Q_DECL_EXPORT int zolvi_app_main(QQuickView *window)
{
    if (!window)
        return 1;
    zolvi::logLine(QStringLiteral("[Startup] Application library loaded"));
    window->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/App/app/qml/Main.qml")));
    return window->status() == QQuickView::Error ? 2 : 0;
}
