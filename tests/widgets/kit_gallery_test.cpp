// Renders the kit gallery to PNGs in child processes and checks what came out. The PNGs stay
// in the build tree (kit_gallery/) for people to look at.

#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

const QStringList kThemes{QStringLiteral("light-blue"), QStringLiteral("dark-graphite")};
const QStringList kScenes{QStringLiteral("kit"), QStringLiteral("popup"), QStringLiteral("sheet")};

std::unique_ptr<QProcess> startGallery(const QString &program, QStringList arguments, const QString &outDir,
                                       const QString &suffix, const QString &platform, const QString &scale,
                                       const QStringList &themes, const QStringList &scenes, bool sources)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zolvi.debug=false"));
    if (platform == QLatin1String("xcb")) {
        // Under X the process also runs libxkbcommon, whose keymap reading trips ASan's strict
        // string checks, and Mesa, which keeps its allocations until exit. Our own code is
        // checked for both by the offscreen runs.
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS"))
                                                       + QStringLiteral(":strict_string_checks=0:detect_leaks=0:fast_unwind_on_malloc=1"));
    }
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    arguments << QStringLiteral(ZOLVI_KIT_GALLERY_BIN) << QStringLiteral("--qml") << QStringLiteral(ZOLVI_KIT_GALLERY_QML)
              << QStringLiteral("--out") << outDir << QStringLiteral("--suffix") << suffix << QStringLiteral("--themes")
              << themes.join(QLatin1Char(',')) << QStringLiteral("--scenes") << scenes.join(QLatin1Char(','));
    if (sources)
        arguments << QStringLiteral("--sources");
    process->start(program, arguments);
    return process;
}

QString pngPath(const QString &dir, const QString &scene, const QString &theme, const QString &suffix,
                bool source = false)
{
    return QDir(dir).filePath(QStringLiteral("%1-%2%3%4.png").arg(scene, theme, source ? QStringLiteral("-source") : QString(), suffix));
}

double luminance(QRgb p)
{
    return 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
}

double meanLuminance(const QImage &image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            sum += luminance(image.pixel(x, y));
    return sum / ((image.height() / 4) * (image.width() / 4));
}

// The share of sampled pixels that differ between two images of the same size.
double differingShare(const QImage &a, const QImage &b, const QRect &area)
{
    int differ = 0;
    int total = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) {
            ++total;
            differ += std::abs(luminance(a.pixel(x, y)) - luminance(b.pixel(x, y))) > 8 ? 1 : 0;
        }
    }
    return total ? double(differ) / total : 0;
}

// The mean squared difference of neighbouring pixels inside `area`: a sharp edge puts all of
// its step into one pair of pixels, a blurred one spreads it thin, so blur drives this down far
// more than a mere tint (which scales it by the square of the contrast left).
double edgeEnergy(const QImage &image, const QRect &area)
{
    double sum = 0;
    int n = 0;
    for (int y = area.top(); y < area.bottom(); ++y) {
        for (int x = area.left(); x < area.right(); ++x) {
            const double here = luminance(image.pixel(x, y));
            const double dx = luminance(image.pixel(x + 1, y)) - here;
            const double dy = luminance(image.pixel(x, y + 1)) - here;
            sum += dx * dx + dy * dy;
            ++n;
        }
    }
    return n ? sum / n : 0;
}

QRect probeRect(const QString &png, const char *probe, double scale)
{
    QFile file(png.chopped(4) + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject r = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(probe)).toObject();
    return QRectF(r.value(QLatin1String("x")).toDouble() * scale, r.value(QLatin1String("y")).toDouble() * scale,
                  r.value(QLatin1String("width")).toDouble() * scale, r.value(QLatin1String("height")).toDouble() * scale)
        .toRect();
}

TEST(KitGallery, OffscreenRendersInLightAndDarkAtScaleOneAndTwo)
{
    const QString out = QStringLiteral(ZOLVI_GALLERY_OUT "/offscreen");
    QDir(out).removeRecursively();
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const QString &scale : {QStringLiteral("1"), QStringLiteral("2")}) {
        runs.push_back(startGallery(QStringLiteral(ZOLVI_KIT_GALLERY_BIN), {}, out, QStringLiteral("@") + scale + QLatin1Char('x'),
                                    QStringLiteral("offscreen"), scale, kThemes, kScenes, false));
    }
    for (auto &run : runs) {
        ASSERT_TRUE(run->waitForFinished(240000)) << run->readAll().toStdString();
        ASSERT_EQ(run->exitCode(), 0) << run->readAll().toStdString();
        const QString log = QString::fromLocal8Bit(run->readAll());
        // The page loads without a single QML warning.
        EXPECT_FALSE(log.contains(QLatin1String(".qml:"))) << log.toStdString();
    }

    for (const int scale : {1, 2}) {
        const QString suffix = QStringLiteral("@%1x").arg(scale);
        for (const QString &theme : kThemes) {
            QImage kit(pngPath(out, QStringLiteral("kit"), theme, suffix));
            ASSERT_FALSE(kit.isNull()) << theme.toStdString();
            EXPECT_EQ(kit.size(), QSize(960, 1180) * scale);

            // Not blank: many colours, and most of the top half is not the background.
            QSet<QRgb> colours;
            for (int y = 0; y < kit.height(); y += 3)
                for (int x = 0; x < kit.width(); x += 3)
                    colours.insert(kit.pixel(x, y));
            EXPECT_GT(colours.size(), 500) << theme.toStdString();
            const QRgb background = kit.pixel(kit.width() - 2, kit.height() - 2);
            QImage plain(kit.size(), kit.format());
            plain.fill(background);
            EXPECT_GT(differingShare(kit, plain, QRect(0, 0, kit.width(), kit.height() / 2)), 0.15);

            // The overlays change the page: both dim what lies behind them.
            const QImage popup(pngPath(out, QStringLiteral("popup"), theme, suffix));
            const QImage sheet(pngPath(out, QStringLiteral("sheet"), theme, suffix));
            ASSERT_EQ(popup.size(), kit.size());
            ASSERT_EQ(sheet.size(), kit.size());
            const QRect whole(QPoint(0, 0), kit.size());
            EXPECT_GT(differingShare(kit, popup, whole), 0.5) << theme.toStdString();
            EXPECT_GT(differingShare(kit, sheet, whole), 0.3) << theme.toStdString();
        }
        const QImage light(pngPath(out, QStringLiteral("kit"), kThemes[0], suffix));
        const QImage dark(pngPath(out, QStringLiteral("kit"), kThemes[1], suffix));
        EXPECT_GT(meanLuminance(light), meanLuminance(dark) + 80);
    }
}

// Shader effects only draw with a GPU-style scene graph: under Xvfb with Mesa's software
// OpenGL. The frosted bar and the menu's backdrop must be blurred copies of what lies behind
// them: far smoother than the same content drawn plainly, yet not the same pixels. The bar is
// compared with the stripes just below it, the backdrop with the page without the menu.
TEST(KitGallery, FrostedAreasAreBlurredUnderXvfb)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty() || qEnvironmentVariableIsSet("ZOLVI_SKIP_XVFB"))
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it)";

    const QString out = QStringLiteral(ZOLVI_GALLERY_OUT "/xvfb");
    QDir(out).removeRecursively();
    auto run = startGallery(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x1280x24")},
                            out, QString(), QStringLiteral("xcb"), QStringLiteral("1"), {kThemes[0]},
                            {QStringLiteral("kit"), QStringLiteral("popup")}, false);
    ASSERT_TRUE(run->waitForFinished(240000)) << run->readAll().toStdString();
    ASSERT_EQ(run->exitCode(), 0) << run->readAll().toStdString();

    const QString kitPath = pngPath(out, QStringLiteral("kit"), kThemes[0], QString());
    const QImage kit(kitPath);
    const QImage popup(pngPath(out, QStringLiteral("popup"), kThemes[0], QString()));
    ASSERT_FALSE(kit.isNull());
    ASSERT_EQ(popup.size(), kit.size());
    const double scale = kit.width() / 960.0;

    const struct {
        const char *what;
        const QImage &blurred;
        QRect blurredArea;
        QRect sourceArea;
        // What the tint alone would leave (0.3² of the bar's contrast, about 0.8² behind the
        // menu) is well above these.
        double maxEnergyRatio;
    } checks[] = {
        {"frosted bar", kit, probeRect(kitPath, "blurProbe", scale), probeRect(kitPath, "bandProbe", scale), 0.03},
        {"menu backdrop", popup, probeRect(kitPath, "backdropProbe", scale), probeRect(kitPath, "backdropProbe", scale), 0.2},
    };
    for (const auto &c : checks) {
        ASSERT_FALSE(c.blurredArea.isEmpty() || c.sourceArea.isEmpty()) << c.what;
        const double sharp = edgeEnergy(kit, c.sourceArea);
        const double soft = edgeEnergy(c.blurred, c.blurredArea);
        EXPECT_GT(sharp, 20.0) << c.what << ": the source must have detail to blur";
        EXPECT_LT(soft, sharp * c.maxEnergyRatio) << c.what << ": sharp " << sharp << ", frosted " << soft;
    }
    // The backdrop is not the page itself.
    const QRect backdrop = probeRect(kitPath, "backdropProbe", scale);
    EXPECT_GT(differingShare(popup, kit, backdrop), 0.3);
}

} // namespace
