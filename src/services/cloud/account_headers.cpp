/*
 * Fetches the account's headers as a list of UTF-8 name and value pairs, then marks each one
 * secret on the request it is added to.
 */
#include "services/cloud/account_headers.h"

#include "services/cloud/auth_service.h"
#include "utils/exceptions.h"

namespace zolvi {

QCoro::Task<HttpHeaders> productCloudAccountHeaders(std::shared_ptr<AuthService> authService)
{
    // In a coroutine both throws reach the caller when it awaits the task, not at the call.
    if (!authService)
        throw Exception(QStringLiteral("Zolvi AI auth service not configured"));
    const auto headers = co_await authService->getCloudflareAuthHeaders();
    if (!headers)
        throw Exception(QStringLiteral("Zolvi AI authentication missing: user credentials not available."));
    HttpHeaders out;
    for (auto it = headers->cbegin(); it != headers->cend(); ++it)
        out.append({it.key().toUtf8(), it.value().toUtf8()});
    co_return out;
}

void addAccountHeaders(HttpRequest &request, const HttpHeaders &headers)
{
    for (const auto &[name, value] : headers)
        request.addSecretHeader(name, value);
}

} // namespace zolvi
