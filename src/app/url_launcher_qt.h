#pragma once

#include "services/platform/url_launcher.h"

namespace zolvi {

// UrlLauncher on QDesktopServices: the desktop's browser and mail client.
class QtUrlLauncher final : public UrlLauncher {
protected:
    bool launch(const QUrl &url) override;
};

} // namespace zolvi
