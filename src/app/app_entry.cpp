#include "theme/app_fonts.h"
#include "utils/log.h"
#include "widgets/ui_module.h"

#include <QQuickView>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

// The control kit is a static QML module linked into this library.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)

// The application's entry point, called by the host once its window exists.
extern "C" Q_DECL_EXPORT int zolvi_app_main(QQuickView *window)
{
    if (!window)
        return 1;
    zolvi::logLine(QStringLiteral("[Startup] Application library loaded"));
    zolvi::ui::addUiImportPath(*window->engine());
    zolvi::ui::AppFonts::applyApplicationFont();
    window->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/App/app/qml/Main.qml")));
    return window->status() == QQuickView::Error ? 2 : 0;
}
