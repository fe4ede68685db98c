#pragma once

// What the tests of HttpStreamTransport share: one exchange run to its end, as an outcome.

#include "services/wire/http_stream_transport.h"
#include "utils/exceptions.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace zolvi::test {

struct HttpOutcome {
    bool opened = false;
    int status = 0;
    QByteArray reason;
    HttpHeaders headers;
    QByteArray body;
    bool endedCleanly = false;
    std::optional<QString> failure; // text form, from open() or from read()
};

inline QCoro::Task<HttpOutcome> runExchange(HttpStreamTransport transport, HttpRequest request)
{
    HttpOutcome out;
    try {
        auto stream = co_await transport.open(std::move(request));
        out.opened = true;
        out.status = stream->statusCode();
        out.reason = stream->reasonPhrase();
        out.headers = stream->headers();
        try {
            while (auto bytes = co_await stream->read())
                out.body += *bytes;
            out.endedCleanly = stream->endedCleanly();
        } catch (const std::exception &e) {
            out.failure = errorText(e);
        }
    } catch (const std::exception &e) {
        out.failure = errorText(e);
    }
    co_return out;
}

// A GET whose hang fails the case instead of the whole test binary.
inline HttpRequest getRequest(const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    request.timeouts.total = std::chrono::seconds(20);
    return request;
}

} // namespace zolvi::test
