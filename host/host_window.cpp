/*
 * Sets up the window's title and sizes, and makes the root item follow the window.
 */
#include "host_window.h"

namespace zolvi::host {

HostWindow::HostWindow(QWindow *parent)
    : QQuickView(parent)
{
    setTitle(QStringLiteral("Zolvi AI"));
    setResizeMode(QQuickView::SizeRootObjectToView);
    setMinimumSize(QSize(720, 480));
    resize(1200, 800);
}

} // namespace zolvi::host
