// The floor the application's start-up is measured against: a Qt Quick program that shows one
// window and prints its resident memory once its first frame is drawn.
#include "first_frame_report.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nRectangle { color: \"white\"; Text { anchors.centerIn: parent; text: \"Hello\" } }",
                      QUrl());
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root)
        return 1;
    root->setParentItem(view.contentItem());
    root->setSize(QSizeF(1200, 800));
    view.resize(1200, 800);
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [] {
        zolvi::host::printFirstFrameReport();
        QCoreApplication::exit(0);
    });
    view.show();
    return app.exec();
}
