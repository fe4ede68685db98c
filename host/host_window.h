#pragma once

#include <QQuickView>

namespace zolvi::host {

// The application's main window. The application library fills it when its entry point runs.
class HostWindow : public QQuickView {
    Q_OBJECT
public:
    explicit HostWindow(QWindow *parent = nullptr);
};

} // namespace zolvi::host
