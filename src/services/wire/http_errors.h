#pragma once

#include "utils/exceptions.h"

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

} // namespace zolvi
