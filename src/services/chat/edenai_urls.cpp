/*
 * Cuts an Eden AI address back to its origin and builds the LLM address from that.
 */
#include "services/chat/edenai_urls.h"

#include "config/environment_config.h"

#include <QRegularExpression>

namespace zolvi {

QString normalizeEdenAIBaseUrl(const QString &base)
{
    const QString origin = EnvironmentConfig::edenAiDefaultOrigin();
    QString url = base.trimmed().isEmpty() ? origin : base.trimmed();
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    static const QRegularExpression versionTail(QStringLiteral("/(v[0-9]+)(/.*)?$"));
    url.remove(trailingSlashes);
    // The leftmost version segment matches, so "host/v2/x/v3" becomes "host".
    const QRegularExpressionMatch match = versionTail.match(url);
    if (match.hasMatch())
        url.remove(match.capturedStart(), match.capturedLength());
    // A base of slashes alone is empty by now and gets the default origin.
    return url.isEmpty() ? origin : url;
}

QString normalizeEdenAILlmBaseUrl(const QString &base)
{
    return normalizeEdenAIBaseUrl(base) + QStringLiteral("/v3/llm");
}

} // namespace zolvi
