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
    // Not blank: the window's background was drawn.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(QStringLiteral("#f7f7f8")));
}

} // namespace
