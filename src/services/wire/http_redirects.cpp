/*
 * Decides whether a redirect is followed and which request fields go along. next() resolves
 * Location against the address just used and gives back a target, a refusal message or an empty
 * step. leaveOrigin() then strips credentials with the help of sameOrigin() and isSecretHeader().
 * The count of followed redirects lives in the policy object, so one object must serve a whole
 * chain.
 */
#include "services/wire/http_redirects.h"

#include <algorithm>
#include <iterator>

namespace zolvi {

namespace {

// Fields that carry a credential whoever sends them.
constexpr QByteArrayView kCredentialFields[] = {"Authorization", "Cookie", "x-api-key", "x-goog-api-key", "api-key"};

bool named(QByteArrayView field, QByteArrayView name)
{
    return field.compare(name, Qt::CaseInsensitive) == 0;
}

bool isHttps(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

} // namespace

int portOf(const QUrl &url)
{
    return url.port(isHttps(url) ? 443 : 80);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

bool isSecretHeader(const HttpRequest &request, QByteArrayView name)
{
    auto matches = [name](QByteArrayView secret) { return named(name, secret); };
    return std::any_of(std::begin(kCredentialFields), std::end(kCredentialFields), matches)
        || std::any_of(request.secretHeaders.cbegin(), request.secretHeaders.cend(), matches);
}

RedirectPolicy::Step RedirectPolicy::next(const HttpRequest &request, const QUrl &from, int status,
                                          QByteArrayView location)
{
    static const int kRedirects[] = {301, 302, 303, 307, 308};
    if (request.method != "GET" || std::find(std::begin(kRedirects), std::end(kRedirects), status) == std::end(kRedirects)
        || location.isEmpty())
        return {};
    const QUrl target = from.resolved(QUrl(QString::fromUtf8(location)));
    const QString scheme = target.scheme();
    if (!target.isValid() || target.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {{}, QStringLiteral("Invalid redirect address")};
    if (isHttps(from) && !isHttps(target))
        return {{}, QStringLiteral("Redirect from https to http refused")};
    // Counted after the other checks have passed: the fifth redirect gives 5 > 5 and goes on, the
    // sixth gives 6 > 5 and is refused.
    if (++m_followed > kMaxRedirects)
        return {{}, QStringLiteral("Too many redirects")};
    return {target, std::nullopt};
}

void RedirectPolicy::leaveOrigin(HttpRequest &request, const QUrl &from, const QUrl &to)
{
    if (sameOrigin(from, to))
        return;
    // secretHeaders itself stays, so later hops still recognise the names. Removed fields don't
    // come back when a chain returns to its first origin.
    request.headers.removeIf([&request](const auto &field) { return isSecretHeader(request, field.first); });
}

} // namespace zolvi
