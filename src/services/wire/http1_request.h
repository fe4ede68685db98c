#pragma once

#include "services/wire/http_stream_transport.h"


namespace zolvi::http1 {

// Throws ArgumentError for a method or header field that cannot go on the wire as given.
void checkRequest(const HttpRequest &request);

} // namespace zolvi::http1
