#include "support/qt_printers.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The executable loads the application library, fills its window and draws it.
TEST(HostTest, StartsTheApplicationAndDrawsTheMainWindow)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("window.png"));
    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(ZOLVI_BIN_DIR "/zolvi_ai"), {QStringLiteral("--grab"), png});
    ASSERT_TRUE(host.waitForFinished(60000)) << host.readAll().toStdString();
    EXPECT_EQ(host.exitCode(), 0) << host.readAll().toStdString();

    QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 720);
    // The application's interface was drawn: on a first launch, the data-directory dialog over
    // the dimmed window, so more than one colour.
    const QColor corner = image.pixelColor(0, image.height() - 1);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 5)
        for (int x = 0; x < image.width() && !varied; x += 5)
            varied = image.pixelColor(x, y) != corner;
    EXPECT_TRUE(varied);
}

} // namespace
