#include "app_loader.h"
#include "first_frame_report.h"
#include "main_window.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QAccessible>
#include <QImage>
#include <QQuickItem>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// One line per visible item that has an object name: "name<TAB>accessible name", depth first.
// Tests outside the process read it to see which screens and dialogs are up.
void listVisibleItems(const QQuickItem *item, QByteArray &out)
{
    if (!item->isVisible())
        return;
    if (!item->objectName().isEmpty()) {
        out += item->objectName().toUtf8();
        out += '\t';
        if (QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(const_cast<QQuickItem *>(item)))
            out += accessible->text(QAccessible::Name).toUtf8();
        out += '\n';
    }
    for (const QQuickItem *child : item->childItems())
        listVisibleItems(child, out);
}

bool writeItemList(const QQuickWindow &window, const QString &path)
{
    QByteArray listing;
    listVisibleItems(window.contentItem(), listing);
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(listing) == listing.size() && file.commit();
}

// Calls `then` once, on the first frame the window draws after the application has shown its
// interface (or what kept it from starting); it sets the window's "zolviStarted" property then.
void onFirstApplicationFrame(QQuickWindow &window, std::function<void()> then)
{
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&window, then, done = false]() mutable {
        if (done || !window.property("zolviStarted").toBool())
            return;
        done = true;
        then();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Zolvi AI"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ZOLVI_VERSION));
    // Closing the main window ends the process.
    QGuiApplication::setQuitOnLastWindowClosed(true);

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption grab(QStringLiteral("grab"),
                            QStringLiteral("Save a PNG of the window once it has drawn, then quit."),
                            QStringLiteral("file"));
    parser.addOption(grab);
    QCommandLineOption describe(QStringLiteral("list-items"),
                                QStringLiteral("With --grab: also write the visible items' object names to a file."),
                                QStringLiteral("file"));
    parser.addOption(describe);
    QCommandLineOption firstFrame(QStringLiteral("report-first-frame"),
                                  QStringLiteral("Print \"first-frame rss-kb=N\" once the application's interface has drawn, then quit."));
    parser.addOption(firstFrame);
    parser.process(app);

    zolvi::host::MainWindow window;
    // Every channel is open before the application library runs, so its first calls find
    // their handlers.
    window.start();
    QString error;
    if (!zolvi::host::loadApplication(QCoreApplication::applicationDirPath(), &window, &error)) {
        std::fprintf(stderr, "Zolvi AI could not start: %s\n", qPrintable(error));
        return 1;
    }
    window.show();

    if (parser.isSet(grab)) {
        const QString path = parser.value(grab);
        const QString itemList = parser.value(describe);
        onFirstApplicationFrame(window, [&window, path, itemList] {
            // The dialogs that frame opens (the first-launch one) finish their entrance first;
            // grabWindow renders itself.
            QTimer::singleShot(300, &window, [&window, path, itemList] {
                bool ok = window.grabWindow().save(path);
                if (!itemList.isEmpty())
                    ok = writeItemList(window, itemList) && ok;
                QCoreApplication::exit(ok ? 0 : 2);
            });
        });
    }
    if (parser.isSet(firstFrame)) {
        onFirstApplicationFrame(window, [] {
            zolvi::host::printFirstFrameReport();
            QCoreApplication::exit(0);
        });
    }
    return app.exec();
}
