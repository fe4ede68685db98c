/*
 * Passes a URL to the desktop; true means accepted, not opened.
 */
#include "app/url_launcher_qt.h"

#include <QDesktopServices>

namespace zolvi {

bool QtUrlLauncher::launch(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace zolvi
