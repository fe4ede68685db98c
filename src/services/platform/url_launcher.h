#pragma once

#include <QString>
#include <QUrl>

namespace zolvi {

// Opens links from message content in the system's browser or mail client. Only http and
// https addresses with a host and mailto addresses are opened: anything else a message may
// carry (file:, javascript:, custom schemes that start other programs) is refused. Opening a
// URL needs Qt Gui, so this class holds the rule and the app layer supplies the opening
// (src/app/url_launcher_qt.h). The application makes one and hands it to the views that open
// links. UI thread only.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;

    static bool isOpenable(const QUrl &url);

    // Opens `url` when the rule allows it; false when it was refused or could not be opened.
    bool openLink(const QString &url);

protected:
    virtual bool launch(const QUrl &url) = 0;
};

} // namespace zolvi
