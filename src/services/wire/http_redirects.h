#pragma once

#include "services/wire/http_stream_transport.h"

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <optional>

namespace zolvi {

// The port a URL reaches: its own, else 443 for https and 80 for http.
int portOf(const QUrl &url);

// Same scheme, host (without case) and port.
bool sameOrigin(const QUrl &a, const QUrl &b);

// True when the field `name` carries a credential of `request`: one of the well-known names
// (Authorization, Cookie, x-api-key, x-goog-api-key, api-key) or one the caller marked secret.
bool isSecretHeader(const HttpRequest &request, QByteArrayView name);

// What HttpStreamTransport does with a redirect answer: only a GET is sent on, to an http or
// https address (never from https down to http), at most kMaxRedirects times, and a request
// that leaves its origin leaves its credential fields behind. This is the transport's own
// policy, whatever carries the bytes.
class RedirectPolicy {
public:
    static constexpr int kMaxRedirects = 5;

    struct Step {
        QUrl target;                    // where to send the request next; empty: the answer stands
        std::optional<QString> failure; // the HttpException message when the redirect is refused
    };

    // For an answer to `request`, which went to `from`, with `status` and the Location field
    // `location`. A redirect without Location is an answer like any other.
    Step next(const HttpRequest &request, const QUrl &from, int status, QByteArrayView location);

    // Drops the credential fields of `request` when `to` is another origin than `from`.
    static void leaveOrigin(HttpRequest &request, const QUrl &from, const QUrl &to);

private:
    int m_followed = 0;
};

} // namespace zolvi
