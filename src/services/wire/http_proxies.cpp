/*
 * Chooses the proxy for a URL and writes its address as libcurl takes it. systemProxies() asks the
 * environment first and the system's settings only when that gives no answer; proxyFor() picks one
 * entry from a list of proxies, where no value means a direct connection. An exemption through
 * no_proxy is a list holding NoProxy, not a missing list, so the system's settings cannot bring a
 * proxy back.
 */
#include "services/wire/http_proxies.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>

namespace zolvi {

namespace {

bool isHttps(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

// The lower-case variable, else the upper-case one.
QByteArray either(const EnvironmentReader &read, const char *lower, const char *upper)
{
    // A blank variable counts as unset, so the upper-case one is still read.
    QByteArray value = read(lower).trimmed();
    return value.isEmpty() ? read(upper).trimmed() : value;
}

QString withoutBrackets(QString host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return host;
}

// One entry of no_proxy against `host` (lower case, without brackets).
bool listed(QString entry, const QString &host)
{
    entry = entry.trimmed().toLower();
    if (entry.isEmpty())
        return false;
    if (entry == QLatin1String("*"))
        return true;
    QHostAddress address;
    const bool hostIsAddress = address.setAddress(host);
    if (entry.contains(QLatin1Char('/'))) {
        const auto subnet = QHostAddress::parseSubnet(entry);
        return hostIsAddress && subnet.second >= 0 && address.isInSubnet(subnet);
    }
    // A bare IPv6 address has at least two colons and stays whole; "[::1]:8080" becomes "::1", and
    // "example.org:443" becomes "example.org".
    if (entry.startsWith(QLatin1Char('['))) {
        entry = entry.section(QLatin1Char(']'), 0, 0).mid(1);
    } else if (entry.count(QLatin1Char(':')) == 1) {
        entry = entry.section(QLatin1Char(':'), 0, 0); // a port is not compared
    }
    QHostAddress entryAddress;
    if (entryAddress.setAddress(entry))
        return hostIsAddress && entryAddress.isEqual(address);
    if (entry.startsWith(QLatin1String("*.")))
        entry = entry.mid(2);
    else if (entry.startsWith(QLatin1Char('.')))
        entry = entry.mid(1);
    // "example.org", ".example.org" and "*.example.org" all match the domain itself and its
    // subdomains; the added dot keeps "notexample.org" out.
    return host == entry || host.endsWith(QLatin1Char('.') + entry);
}

std::optional<QNetworkProxy> parseProxy(const QByteArray &text)
{
    // Without a scheme, the host in "proxy:3128" would be parsed as one.
    const QByteArray withScheme = text.contains("://") ? text : "http://" + text;
    const QUrl url(QString::fromUtf8(withScheme), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const bool socks = url.scheme().startsWith(QLatin1String("socks"), Qt::CaseInsensitive);
    return QNetworkProxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, url.host(),
                         quint16(url.port(1080)), url.userName(QUrl::FullyDecoded),
                         url.password(QUrl::FullyDecoded));
}

} // namespace

bool isLoopbackHost(QString host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(withoutBrackets(std::move(host))) && address.isLoopback();
}

std::optional<QNetworkProxy> proxyFor(const QUrl &url, const QList<QNetworkProxy> &proxies)
{
    if (isLoopbackHost(url.host()))
        return std::nullopt;
    // The first usable entry decides, and an entry for a direct connection ends the search even
    // when proxies follow it.
    for (const QNetworkProxy &proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return std::nullopt;
        case QNetworkProxy::Socks5Proxy:
        case QNetworkProxy::HttpProxy:
            return proxy;
        case QNetworkProxy::HttpCachingProxy:
            // Rebuilt as a plain HttpProxy, so callers get only that type or Socks5Proxy.
            return QNetworkProxy(QNetworkProxy::HttpProxy, proxy.hostName(), proxy.port(), proxy.user(),
                                 proxy.password());
        case QNetworkProxy::FtpCachingProxy:
            break; // of no use for HTTP; try the next one
        }
    }
    return std::nullopt;
}

std::optional<QList<QNetworkProxy>> environmentProxies(const QUrl &url, const EnvironmentReader &read)
{
    QByteArray named = isHttps(url) ? either(read, "https_proxy", "HTTPS_PROXY") : either(read, "http_proxy", "HTTP_PROXY");
    if (named.isEmpty())
        named = either(read, "all_proxy", "ALL_PROXY");
    if (named.isEmpty())
        return std::nullopt;
    const QString host = withoutBrackets(url.host().toLower());
    for (const QByteArray &entry : either(read, "no_proxy", "NO_PROXY").split(','))
        if (listed(QString::fromUtf8(entry), host))
            return QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)};
    const std::optional<QNetworkProxy> proxy = parseProxy(named);
    // An address that cannot be parsed counts as no answer, so systemProxies() falls back to the
    // system's settings.
    if (!proxy)
        return std::nullopt;
    return QList<QNetworkProxy>{*proxy};
}

QList<QNetworkProxy> systemProxies(const QNetworkProxyQuery &query)
{
    const EnvironmentReader read = [](const char *name) { return qgetenv(name); };
    if (auto named = environmentProxies(query.url(), read))
        return *named;
    return QNetworkProxyFactory::systemProxyForQuery(query);
}

QByteArray curlProxyAddress(const QNetworkProxy &proxy)
{
    const QString host = withoutBrackets(proxy.hostName());
    // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port 1080
    // becomes "[::1]:1080".
    const QByteArray name = host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : QUrl::toAce(host);
    // With socks5h the proxy resolves the target's name, not this machine. User name and password
    // are not part of the result.
    const QByteArray scheme = proxy.type() == QNetworkProxy::Socks5Proxy ? "socks5h://" : "http://";
    return scheme + name + ':' + QByteArray::number(proxy.port());
}

} // namespace zolvi
