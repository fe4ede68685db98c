#pragma once

#include "services/wire/http_stream_transport.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace zolvi {

class AuthService;

// The account's headers for a request to the product cloud's speech services. Throws Exception
// "Zolvi AI auth service not configured" without an account service and "Zolvi AI
// authentication missing: user credentials not available." when it has no credentials.
QCoro::Task<HttpHeaders> productCloudAccountHeaders(std::shared_ptr<AuthService> authService);

// Adds them to a request. Every account header is a credential: none follows a redirect to
// another origin.
void addAccountHeaders(HttpRequest &request, const HttpHeaders &headers);

} // namespace zolvi
