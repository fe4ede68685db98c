#pragma once

#include "services/wire/http_stream_transport.h"

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace zolvi {

// localhost, 127.0.0.0/8 and ::1: always reached without a proxy.
bool isLoopbackHost(QString host);

// The proxy that serves `url` among those named for it: the first HTTP or SOCKS5 proxy, none
// when a "no proxy" entry comes first or the host is a loopback one. An HTTP proxy gets plain
// http requests with the whole URL as their target and tunnels https with CONNECT.
std::optional<QNetworkProxy> proxyFor(const QUrl &url, const QList<QNetworkProxy> &proxies);

// Reads one environment variable; empty when it is not set.
using EnvironmentReader = std::function<QByteArray(const char *name)>;

// The proxies that the environment names for `url`: https_proxy for https, http_proxy for http,
// else all_proxy, each in lower case or else upper case, unless no_proxy (or NO_PROXY) lists the
// host ("*", a domain with its subdomains, an address, an address range such as 10.0.0.0/8).
// None when the environment names no proxy for the scheme: the desktop's settings decide then.
// A proxy is written "[scheme://][user:password@]host[:port]"; socks5:// and socks5h:// name a
// SOCKS5 proxy, anything else an HTTP proxy (port 1080 when none is given).
std::optional<QList<QNetworkProxy>> environmentProxies(const QUrl &url, const EnvironmentReader &read);

// HttpStreamTransport's own lookup: the environment, else the desktop's proxy settings (Qt's
// system lookup).
QList<QNetworkProxy> systemProxies(const QNetworkProxyQuery &query);

// The proxy as libcurl takes it, without its login: "http://host:port", "socks5h://host:port"
// (a SOCKS5 proxy resolves the server's name itself).
QByteArray curlProxyAddress(const QNetworkProxy &proxy);

} // namespace zolvi
