#pragma once

#include <QQmlEngine>
#include <QString>

namespace zolvi::ui {

// Where engines find the Zolvi.Ui module (compiled into the resources). An engine that loads
// the kit adds it; the executable also imports the static plugin once with
// Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin) and links zolvi_uiplugin.
inline void addUiImportPath(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

} // namespace zolvi::ui
