#pragma once

#include <QByteArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

namespace zolvi::ui {

// Where engines find the Zolvi.Ui module (compiled into the resources). An engine that loads
// the kit adds it; the executable also imports the static plugin once with
// Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin) and links zolvi_uiplugin.
inline void addUiImportPath(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

// The singleton `typeName` of the QML module `uri` (version 1.0) in `engine`, created on first
// use; null when the module has no such type.
template<typename T>
T *qmlSingletonOf(QQmlEngine *engine, const char *uri, const char *typeName)
{
    int id = qmlTypeId(uri, 1, 0, typeName);
    if (id < 0) {
        // The module registers its types when it is first imported.
        QQmlComponent probe(engine);
        probe.setData(QByteArray("import QtQml\nimport ") + uri + "\nQtObject {}", QUrl());
        id = qmlTypeId(uri, 1, 0, typeName);
    }
    return id < 0 ? nullptr : engine->singletonInstance<T *>(id);
}

} // namespace zolvi::ui
