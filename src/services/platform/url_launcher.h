#pragma once

#include <QString>
#include <QUrl>

#include <memory>

namespace zolvi {

// Opens links from message content in the system's browser or mail client. Only http and
// https addresses with a host and mailto addresses are opened: anything else a message may
// carry (file:, javascript:, custom schemes that start other programs) is refused. Opening a
// URL needs Qt Gui, so this class holds the rule and the app layer supplies the opening
// (src/app/url_launcher_qt.h). Start-up installs one instance. UI thread only.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;

    static bool isOpenable(const QUrl &url);

    // Opens `url` when the rule allows it; false when it was refused or could not be opened.
    bool openLink(const QString &url);

    // The process's launcher, installed at start-up; none before (and in tests).
    static void install(std::shared_ptr<UrlLauncher> launcher);
    static UrlLauncher *installed();

protected:
    virtual bool launch(const QUrl &url) = 0;
};

} // namespace zolvi
