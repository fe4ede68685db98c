#pragma once

#include <QString>

class QQuickView;

namespace zolvi::host {

// Name of the entry point the application library exports:
//     extern "C" int zolvi_app_main(QQuickView *window);
// It returns 0 once the application has started in the window.
inline constexpr const char *kAppEntryPoint = "zolvi_app_main";

// Loads the application library from `directory` and runs its entry point with `window`.
// On failure returns false and puts the reason in `error`.
bool loadApplication(const QString &directory, QQuickView *window, QString *error);

} // namespace zolvi::host
