/*
 * Translates a failed libcurl transfer into the exception the HTTP stream throws. failureFor()
 * prepares a detail text without the URL, then splits on whether the head had arrived: before it,
 * name lookup, connection, proxy, TLS and header errors are told apart; after it, only errors of
 * the body matter. The checks run from specific to general, so their order decides the text
 * wherever one result code fits several cases.
 */
#include "services/wire/curl_failures.h"

#include "services/wire/http_errors.h"
#include "services/wire/http_stream_transport.h"
#include "utils/exceptions.h"

#include <cerrno>
#include <cstring>

namespace zolvi {

namespace {

// Builds the exception without throwing it, so that the caller can choose when to throw.
template<typename Failure>
std::exception_ptr make(QString text)
{
    return std::make_exception_ptr(Failure(std::move(text)));
}

// Results that mean TLS could not be set up or the certificate was not accepted.
bool isTlsFailure(CURLcode result)
{
    switch (result) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

// The connection went away or broke.
bool isLostConnection(CURLcode result)
{
    switch (result) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// Failures before the answer's head was in: open() throws them.
std::exception_ptr beforeTheHead(const CurlFailure &f, const QString &detail)
{
    switch (f.result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return make<SocketException>(QStringLiteral("Failed host lookup: '") + f.url.host() + QLatin1Char('\''));
    case CURLE_COULDNT_RESOLVE_PROXY:
        // Names the proxy's host, since that is the lookup that failed; the URL's host is used
        // only when no proxy is recorded.
        return make<SocketException>(QStringLiteral("Failed host lookup: '")
                                     + (f.proxy ? f.proxy->hostName() : f.url.host()) + QLatin1Char('\''));
    case CURLE_COULDNT_CONNECT:
        // Checked before the system error: with a proxy set, the refused connection was the one to
        // the proxy, so ECONNREFUSED gives "Proxy error: ..." and not "Connection refused".
        if (f.proxy)
            return make<SocketException>(QStringLiteral("Proxy error: ") + detail);
        if (f.osError == ECONNREFUSED)
            return make<SocketException>(QStringLiteral("Connection refused"));
        // A system error of 0 means none was recorded, and libcurl's text is used instead.
        return make<SocketException>(f.osError ? QString::fromLocal8Bit(std::strerror(int(f.osError))) : detail);
    case CURLE_OPERATION_TIMEDOUT:
        return make<TimeoutException>(QStringLiteral("The connection timed out"));
    case CURLE_UNSUPPORTED_PROTOCOL: // HTTP/0.9, a status code that is not one
        return make<HttpException>(QStringLiteral("Invalid HTTP status line"));
    case CURLE_WEIRD_SERVER_REPLY: // libcurl refuses these lines before the header callback sees them
        if (f.detail.contains("Content-Length"))
            return make<HttpException>(QStringLiteral("Invalid Content-Length"));
        return make<HttpException>(QStringLiteral("Invalid HTTP header line"));
    default:
        break;
    }
    // Comes before the proxy check, so a TLS failure behind a proxy is still reported as TLS.
    if (isTlsFailure(f.result))
        return make<HttpException>(QStringLiteral("TLS handshake failed: ") + detail);
    // A tunnel the proxy refused, a proxy that hung up, a SOCKS failure.
    if (f.proxy && (f.result == CURLE_PROXY || isLostConnection(f.result)))
        return make<SocketException>(QStringLiteral("Proxy error: ") + detail);
    // Reached only without a proxy: the same CURLE_RECV_ERROR with one has already become "Proxy
    // error: ...".
    if (isLostConnection(f.result))
        return make<HttpException>(QStringLiteral("Connection closed before full header was received"));
    return make<HttpException>(detail);
}

} // namespace

// Expects a failed result and does not throw itself: the exception is returned for the caller to
// raise.
std::exception_ptr failureFor(const CurlFailure &f)
{
    // An empty error buffer is replaced by libcurl's general text for the code, so there is a
    // message either way. Tests on the wording use f.detail, which is unchanged by the redaction.
    const QString detail =
        redactUrl(QString::fromUtf8(f.detail.isEmpty() ? QByteArray(curl_easy_strerror(f.result)) : f.detail), f.url);
    if (!f.bodyStarted)
        return beforeTheHead(f, detail);
    // libcurl reads chunked bodies itself and says so: "... in chunked-encoding".
    if (f.result == CURLE_RECV_ERROR && f.detail.contains("chunked-encoding"))
        return make<HttpException>(QStringLiteral("Invalid chunked encoding"));
    // Must follow the chunked test, because CURLE_RECV_ERROR is also in this group and would hide
    // the more exact message. The proxy no longer matters here: once the head is in, a break reads
    // the same with or without one.
    if (isLostConnection(f.result))
        return make<HttpException>(QStringLiteral("Connection closed while receiving data"));
    if (f.result == CURLE_BAD_CONTENT_ENCODING)
        return make<HttpException>(QStringLiteral("Invalid compressed body"));
    if (f.result == CURLE_OPERATION_TIMEDOUT)
        return make<TimeoutException>(QStringLiteral("The connection timed out"));
    return make<HttpException>(detail);
}

} // namespace zolvi
