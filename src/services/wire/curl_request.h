#pragma once

#include "services/wire/http_stream_transport.h"

#include <QNetworkProxy>
#include <QUrl>

#include <curl/curl.h>

#include <optional>

namespace zolvi {

// The most of a body libcurl hands over in one call, and the most read() hands out at once.
inline constexpr qsizetype kReadSlice = 256 * 1024;

// Sets the options of `easy` for `request` sent to `url` (the address of the current hop) through
// `proxy` (none: straight to the server): method, body, the caller's fields in their order, a
// default User-Agent, every content coding libcurl can decode, HTTP/2 where TLS offers it, TLS
// verified against the system's CA store, TCP keep-alive, and the process's share handle.
// libcurl adds no fields of its own beyond Host, Content-Length and Accept-Encoding, and follows
// no redirects. Returns the field list, which must outlive the transfer.
curl_slist *setUpTransfer(CURL *easy, const HttpRequest &request, const QUrl &url,
                          const std::optional<QNetworkProxy> &proxy);

} // namespace zolvi
