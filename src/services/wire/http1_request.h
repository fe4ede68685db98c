#pragma once

#include "services/wire/http_stream_transport.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QUrl>

#include <optional>

namespace zolvi::http1 {

// Throws ArgumentError for a method or header field that cannot go on the wire as given.
void checkRequest(const HttpRequest &request);

// The bytes of `request` sent to `url` (the address of the current hop): the request line, Host,
// the caller's fields in their order (framing fields are ours to write, so the caller's are
// dropped), a default User-Agent, Content-Length where there is a body, "Connection: close",
// then the body. Through a forwarding HTTP proxy the target is the whole URL and the proxy's
// login goes along.
QByteArray requestBytes(const HttpRequest &request, const QUrl &url, const std::optional<QNetworkProxy> &forwardProxy);

} // namespace zolvi::http1
