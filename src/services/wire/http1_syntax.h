#pragma once

#include "services/wire/http_stream_transport.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>

// The small pieces of HTTP/1.1 text that the request writer, the response head reader and the
// body framing share.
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

} // namespace zolvi::http1
