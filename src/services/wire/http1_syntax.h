#pragma once

#include "services/wire/http_stream_transport.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>

// The small pieces of HTTP text that the request check, the response head reader and the
// transport share.
namespace zolvi::http1 {

// Limits on what a server may send before its body.
inline constexpr qsizetype kMaxHeaderLine = 64 * 1024;  // one status, header, chunk-size or trailer line
inline constexpr qsizetype kMaxHeaderBlock = 256 * 1024; // the status line and all headers together

// Field names compare without case.
inline bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first value of the field `name`; empty when there is none.
inline QByteArray firstValue(const HttpHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers)
        if (sameName(key, name))
            return value;
    return {};
}

// RFC 9110 token characters: what a method or a header name may hold.
inline bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || std::strchr("\"(),/:;<=>?@[\\]{}", c))
            return false;
    }
    return true;
}

// The bytes between `from` and the line feed at `newline`, without a CR before it.
inline QByteArrayView lineAt(const QByteArray &data, qsizetype from, qsizetype newline)
{
    qsizetype end = newline;
    if (end > from && data[end - 1] == '\r')
        --end;
    return QByteArrayView(data.constData() + from, end - from);
}

// The usual reason phrase for `status`; empty for a status without one here.
inline QByteArray standardReasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 529: return "Site Overloaded"; // not in the standard; what overloaded APIs send
    default: return {};
    }
}

} // namespace zolvi::http1
