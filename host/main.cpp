#include "app_loader.h"
#include "main_window.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>

#include <cstdio>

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
        // The application starts on the event loop and sets the window's "zolviStarted"
        // property once it shows its interface (or what kept it from starting).
        auto *poll = new QTimer(&window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, path] {
            if (!window.property("zolviStarted").toBool())
                return;
            poll->stop();
            // A few turns of the loop so the first dialogs are up; grabWindow renders itself.
            QTimer::singleShot(300, &window, [&window, path] {
                const bool ok = window.grabWindow().save(path);
                QCoreApplication::exit(ok ? 0 : 2);
            });
        });
        poll->start();
    }
    return app.exec();
}
