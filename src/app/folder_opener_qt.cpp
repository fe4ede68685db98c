/*
 * Opens a folder through its file URL and turns a refused launch into an exception naming the
 * folder.
 */
#include "app/folder_opener_qt.h"

#include "utils/exceptions.h"

#include <QDesktopServices>
#include <QUrl>

namespace zolvi {

void QtFolderOpener::openFolder(const QString &folder)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        throw Exception(QStringLiteral("No file manager could be started for ") + folder);
}

} // namespace zolvi
