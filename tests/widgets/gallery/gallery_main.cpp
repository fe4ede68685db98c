// Renders the kit gallery to PNGs: every theme x scene given, in one process (the scale factor
// comes from QT_SCALE_FACTOR). Beside each PNG it writes a JSON file with the probe areas the
// effects test measures, in logical pixels.
//
//   zolvi_kit_gallery --qml <KitGallery.qml> --out <dir> --suffix <text>
//                     --themes light-blue,dark-graphite --scenes kit,popup,sheet [--sources]

#include "theme/app_fonts.h"
#include "theme/theme_controller.h"
#include "widgets/ui_module.h"

#include <QCommandLineParser>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// A statically linked QML plugin has to be imported by its class name, or its types are not
// registered and the page's import fails.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)

namespace {

// Runs the event loop until done() holds and returns false once ms have passed. The condition is
// tested before the deadline, so one that already holds succeeds even with no time left. The short
// sleep keeps the loop from spinning when no events are waiting.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Finds an item by object name at any depth and gives its bounds in scene coordinates. A scene
// without that item yields an empty object, so the probe's key is still written but carries no
// size.
QJsonObject rectOf(QQuickItem *root, const char *name)
{
    auto *item = root->findChild<QQuickItem *>(QLatin1String(name));
    if (!item)
        return {};
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
}

// Renders one picture and returns an exit code: 0 when done, 2 when the QML does not load, 3 when
// the page is not ready in time, 4 when the grab is empty or a file cannot be written. The view
// and its engine are local, so each picture starts from a newly loaded page.
int render(const QUrl &qml, const QString &theme, const QString &scene, bool effects, const QString &path)
{
    QQuickView view;
    zolvi::ui::addUiImportPath(*view.engine());
    zolvi::ui::ThemeController *themeState = zolvi::ui::ThemeController::of(view.engine());
    // The theme is set before the page loads and without animations, so no colour can be caught
    // halfway through a change.
    themeState->setAnimationsEnabled(false);
    themeState->setThemeId(theme);
    // Initial properties are applied while the root object is created, so they must be set before
    // setSource.
    view.setInitialProperties({{QStringLiteral("scene"), scene}, {QStringLiteral("effects"), effects}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(960, 1180);
    view.setSource(qml);
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError &e : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        return 2;
    }
    view.show();
    QCursor::setPos(view.screen(), view.mapToGlobal(QPoint(view.width() - 2, view.height() - 2)));
    QQuickItem *root = view.rootObject();
    if (!waitFor([root] { return root->property("ready").toBool(); }, 120000)) {
        std::fprintf(stderr, "gallery %s/%s did not get ready\n", qPrintable(theme), qPrintable(scene));
        return 3;
    }
    // The pointer rests on an empty corner (offscreen has no pointer of its own), so no
    // control shows its hover look.
    const QPointF corner(view.width() - 2, view.height() - 2);
    QMouseEvent rest(QEvent::MouseMove, corner, view.mapToGlobal(corner), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &rest);
    // Overlays report ready once their opening transition has ended; one more frame then
    // shows the final state.
    bool swapped = false;
    // With the view as context the lambda runs in the GUI thread, even if the scene graph renders
    // in a thread of its own, so the plain bool needs no lock.
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&swapped] { swapped = true; });
    view.update();
    // The result is not used: after a timeout the grab is still tried, and a null image ends the
    // run.
    waitFor([&swapped] { return swapped; }, 30000);

    const QImage image = view.grabWindow();
    if (image.isNull() || !image.save(path))
        return 4;
    // Probes are in logical pixels while the PNG is in device pixels. logicalWidth links the two:
    // at a scale factor of 2 the image is 1920 wide for a width of 960.
    QJsonObject probes{{"blurProbe", rectOf(root, "blurProbe")},
                       {"bandProbe", rectOf(root, "bandProbe")},
                       {"backdropProbe", rectOf(root, "backdropProbe")},
                       {"logicalWidth", view.width()},
                       {"platform", QGuiApplication::platformName()}};
    // Cuts the four characters of ".png", so the path must end that way.
    QFile json(path.chopped(4) + QStringLiteral(".json"));
    if (!json.open(QIODevice::WriteOnly))
        return 4;
    json.write(QJsonDocument(probes).toJson());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    zolvi::ui::AppFonts::applyApplicationFont();

    QCommandLineParser parser;
    const QCommandLineOption qmlOption(QStringLiteral("qml"), QStringLiteral("Gallery page."), QStringLiteral("file"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Output folder."), QStringLiteral("dir"));
    const QCommandLineOption suffixOption(QStringLiteral("suffix"), QStringLiteral("File name suffix."),
                                          QStringLiteral("text"), QString());
    const QCommandLineOption themesOption(QStringLiteral("themes"), QStringLiteral("Theme ids."),
                                          QStringLiteral("list"), QStringLiteral("light-blue,dark-graphite"));
    const QCommandLineOption scenesOption(QStringLiteral("scenes"), QStringLiteral("Scenes."), QStringLiteral("list"),
                                          QStringLiteral("kit,popup,sheet"));
    const QCommandLineOption sourcesOption(QStringLiteral("sources"),
                                           QStringLiteral("Also render each scene without its effects."));
    parser.addOptions({qmlOption, outOption, suffixOption, themesOption, scenesOption, sourcesOption});
    parser.process(app);

    const QUrl qml = QUrl::fromLocalFile(parser.value(qmlOption));
    const QDir out(parser.value(outOption));
    // Makes the folder with its parents, and succeeds if it is already there.
    if (!out.mkpath(QStringLiteral(".")))
        return 1;
    for (const QString &theme : parser.value(themesOption).split(QLatin1Char(','))) {
        for (const QString &scene : parser.value(scenesOption).split(QLatin1Char(','))) {
            for (const bool effects : {true, false}) {
                if (!effects && !parser.isSet(sourcesOption))
                    continue;
                const QString name = QStringLiteral("%1-%2%3%4.png")
                                         .arg(scene, theme, effects ? QString() : QStringLiteral("-source"),
                                              parser.value(suffixOption));
                const int rc = render(qml, theme, scene, effects, out.filePath(name));
                // The scene graph hands some of its textures to deleteLater.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                // The first failure ends the run with its code; pictures already written stay.
                if (rc != 0)
                    return rc;
                std::printf("%s\n", qPrintable(out.filePath(name)));
            }
        }
    }
    return 0;
}
