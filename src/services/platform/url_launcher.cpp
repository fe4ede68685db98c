#include "services/platform/url_launcher.h"

#include "utils/log.h"

namespace zolvi {

namespace {
// Set once at start-up on the UI thread.
std::shared_ptr<UrlLauncher> g_launcher;
} // namespace

bool UrlLauncher::isOpenable(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return false;
}

bool UrlLauncher::openLink(const QString &url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!isOpenable(parsed)) {
        logLine(QStringLiteral("[Links] Refused to open a link with scheme \"%1\"").arg(parsed.scheme()));
        return false;
    }
    return launch(parsed);
}

void UrlLauncher::install(std::shared_ptr<UrlLauncher> launcher)
{
    g_launcher = std::move(launcher);
}

UrlLauncher *UrlLauncher::installed()
{
    return g_launcher.get();
}

} // namespace zolvi
