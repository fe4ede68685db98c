#include "services/wire/curl_request.h"

#include "services/wire/curl_multi.h"
#include "services/wire/http1_syntax.h"
#include "services/wire/http_proxies.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace zolvi {

namespace {

// Keep-alive probes start after a minute of quiet and give up after three unanswered ones, so a
// connection whose peer vanished (a suspended laptop, a dropped route) fails within two minutes
// instead of waiting on the system's default of two hours. libcurl 7.88 cannot set the count.
int enableKeepAlive(void *, curl_socket_t socket, curlsocktype purpose)
{
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKOPT_OK;
    const int on = 1;
    const int idleSeconds = 60;
    const int intervalSeconds = 20;
    const int probes = 3;
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    return CURL_SOCKOPT_OK;
}

bool hasField(const HttpRequest &request, QByteArrayView name)
{
    for (const auto &[field, value] : request.headers)
        if (http1::sameName(field, name))
            return true;
    return false;
}

// The caller's fields in their order. Framing and the proxy's login are ours to write; the
// fields libcurl would add on its own (Accept, Expect, a form Content-Type) are switched off.
curl_slist *fieldList(const HttpRequest &request)
{
    curl_slist *list = nullptr;
    for (const auto &[name, value] : request.headers) {
        if (http1::sameName(name, "Host") || http1::sameName(name, "Content-Length")
            || http1::sameName(name, "Transfer-Encoding") || http1::sameName(name, "Connection")
            || http1::sameName(name, "Proxy-Authorization"))
            continue;
        // "Name:" would remove the field; an empty value is written "Name;".
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        list = curl_slist_append(list, line.constData());
    }
    for (const char *field : {"Accept", "Content-Type"})
        if (!hasField(request, field))
            list = curl_slist_append(list, (QByteArray(field) + ':').constData());
    return curl_slist_append(list, "Expect:");
}

void setMethodAndBody(CURL *easy, const HttpRequest &request)
{
    const QByteArray &method = request.method;
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        return;
    }
    const bool sendsBody = !request.body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method != "GET" && method != "POST")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
    if (sendsBody) {
        // Not copied: the request lives in the exchange until the transfer has ended.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.constData());
    }
}

// The system's authorities, from libcurl's CA bundle file alone. libcurl keeps the authorities
// it read for the next connections, but only when they come from one file; Debian's libcurl also
// names the hashed certificate folder, which would have the whole store read again (about 45 ms
// of CPU) for every new TLS connection. The bundle holds the same authorities as the folder.
void setTrust(CURL *easy)
{
    static const bool hasBundle = curl_version_info(CURLVERSION_NOW)->cainfo != nullptr;
    if (hasBundle)
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
#ifdef ZOLVI_TEST_HOOKS
    // Tests and benchmarks name a bundle of their own: the system's authorities and their test
    // CA. A shipped build never reads it: whoever sets a user's environment must not be able to
    // add an authority that could read the user's API keys on the way.
    const QByteArray testBundle = qgetenv("ZOLVI_CA_BUNDLE");
    if (!testBundle.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, testBundle.constData()); // libcurl copies it
#endif
}

void setProxy(CURL *easy, const std::optional<QNetworkProxy> &proxy)
{
    // An empty proxy and no_proxy keep libcurl from reading the environment itself: the lookup
    // has decided already.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (!proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        return;
    }
    curl_easy_setopt(easy, CURLOPT_PROXY, curlProxyAddress(*proxy).constData());
    // With a login, whatever the proxy asks for (Basic, Digest, NTLM, Negotiate); without one,
    // Kerberos with the session's ticket. An empty user name is what lets libcurl try that.
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, proxy->user().isEmpty() ? CURLAUTH_NEGOTIATE : CURLAUTH_ANY);
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy->user().toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy->password().toUtf8().constData());
    // The proxy's answer to CONNECT is not the server's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

} // namespace

curl_slist *setUpTransfer(CURL *easy, const HttpRequest &request, const QUrl &url,
                          const std::optional<QNetworkProxy> &proxy)
{
    const QByteArray address = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment).toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // RedirectPolicy decides
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, CurlMulti::share());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, ""); // every coding libcurl decodes
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    setTrust(easy);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &enableKeepAlive);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(kReadSlice));
    if (!hasField(request, "User-Agent"))
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0");
    setMethodAndBody(easy, request);
    setProxy(easy, proxy);
    curl_slist *fields = fieldList(request);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fields);
    return fields;
}

} // namespace zolvi
