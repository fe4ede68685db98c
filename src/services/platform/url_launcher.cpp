/*
 * Decides by scheme whether a link may leave the application and passes only accepted ones to the
 * subclass's launch().
 */
#include "services/platform/url_launcher.h"

#include "utils/log.h"

namespace zolvi {

bool UrlLauncher::isOpenable(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    // A mailto address has its recipient in the path and no host, so the path must not be empty.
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

} // namespace zolvi
