#include "services/wire/http1_request.h"

#include "services/wire/http1_syntax.h"
#include "utils/exceptions.h"

namespace zolvi::http1 {

namespace {

bool isHeaderValue(QByteArrayView text)
{
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

QByteArray requestTarget(const QUrl &url, bool forwarded)
{
    if (forwarded) {
        QUrl absolute = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
        if (absolute.path().isEmpty())
            absolute.setPath(QStringLiteral("/"));
        return absolute.toEncoded();
    }
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

QByteArray hostField(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (url.port() != -1 && url.port() != defaultPort)
        host += ':' + QByteArray::number(url.port());
    return host;
}

} // namespace

void checkRequest(const HttpRequest &request)
{
    if (!isToken(request.method))
        throw ArgumentError(QStringLiteral("The request method is not a valid HTTP method"));
    for (const auto &[name, value] : request.headers)
        if (!isToken(name) || !isHeaderValue(value))
            throw ArgumentError(QStringLiteral("The request header '%1' cannot be sent").arg(QString::fromLatin1(name)));
}

QByteArray requestBytes(const HttpRequest &request, const QUrl &url, const std::optional<QNetworkProxy> &forwardProxy)
{
    const QByteArray target = requestTarget(url, forwardProxy.has_value());
    QByteArray bytes;
    bytes.reserve(256 + target.size() + request.body.size());
    bytes += request.method + ' ' + target + " HTTP/1.1\r\nHost: " + hostField(url) + "\r\n";
    bool userAgent = false;
    for (const auto &[name, value] : request.headers) {
        // The framing of the message is ours to write.
        if (sameName(name, "Host") || sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding")
            || sameName(name, "Connection") || sameName(name, "Proxy-Authorization"))
            continue;
        userAgent = userAgent || sameName(name, "User-Agent");
        bytes += name + ": " + value + "\r\n";
    }
    if (!userAgent)
        bytes += "User-Agent: Mozilla/5.0\r\n";
    if (!request.body.isEmpty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH")
        bytes += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    if (forwardProxy && !forwardProxy->user().isEmpty())
        bytes += "Proxy-Authorization: Basic "
            + (forwardProxy->user() + QLatin1Char(':') + forwardProxy->password()).toUtf8().toBase64() + "\r\n";
    bytes += "Connection: close\r\n\r\n";
    bytes += request.body;
    return bytes;
}

} // namespace zolvi::http1
