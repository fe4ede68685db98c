// The file-manager opener on QDesktopServices, with a handler of the test's own standing in for
// the desktop's (nothing is started).

#include "app/folder_opener_qt.h"

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

TEST(QtFolderOpener, HandsTheFolderOverAsAFileUrlWhateverItsName)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    // Characters that mean something in a URL stay part of the path.
    const QString folder = QStringLiteral("/tmp/zolvi data/#1 100% ?x");
    zolvi::QtFolderOpener().openFolder(folder);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_TRUE(recorder.urls.first().isLocalFile());
    EXPECT_EQ(recorder.urls.first().toLocalFile(), folder);
}

} // namespace

#include "folder_opener_qt_test.moc"
