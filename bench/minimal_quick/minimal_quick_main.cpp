// The floor the application's start-up is measured against: a Qt Quick program that shows one
// window and prints its resident memory once its first frame is drawn.
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>

#include <cstdio>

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
        long rss = 0;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    rss = line.mid(6).trimmed().split(' ').value(0).toLong();
        std::printf("first-frame rss-kb=%ld\n", rss);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    view.show();
    return app.exec();
}
