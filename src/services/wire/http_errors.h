#pragma once

#include "utils/exceptions.h"

#include <QString>

namespace zolvi {

// Failures of the HTTP transport. None of their texts carries a request URL: a URL may hold a
// key in its query.

// The exchange was stopped through its AbortSignal: "RequestAbortedException: Request aborted".
// Chat clients turn it into a cancelled stream, never into a failure the user sees.
class RequestAbortedException : public Error {
public:
    RequestAbortedException()
        : Error(QStringLiteral("RequestAbortedException: "), QStringLiteral("Request aborted"))
    {
    }
};

// A time limit of the exchange ran out: "TimeoutException: <what did not arrive in time>".
class TimeoutException : public Error {
public:
    explicit TimeoutException(QString message)
        : Error(QStringLiteral("TimeoutException: "), std::move(message))
    {
    }
};

// No connection could be made: "SocketException: Failed host lookup: '<host>'",
// "SocketException: Connection refused", ...
class SocketException : public Error {
public:
    explicit SocketException(QString message)
        : Error(QStringLiteral("SocketException: "), std::move(message))
    {
    }
};

// "64 KiB", "8 MiB", "1000 bytes": a size limit in failure texts.
inline QString byteSizeText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = 1024 * kKiB;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return QString::number(bytes / kMiB) + QStringLiteral(" MiB");
    if (bytes >= kKiB && bytes % kKiB == 0)
        return QString::number(bytes / kKiB) + QStringLiteral(" KiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

} // namespace zolvi
