#pragma once

#include "services/cloud/auth_service.h"

#include <chrono>

namespace zolvi::test {

// An AuthService whose answer the test sets. Answers after `delay` (0: without suspending),
// with the headers as they were when the call began.
class FakeAuthService : public AuthService {
public:
    explicit FakeAuthService(std::optional<QMap<QString, QString>> headers = std::nullopt)
        : headers(std::move(headers))
    {
    }

    QCoro::Task<std::optional<QMap<QString, QString>>> getCloudflareAuthHeaders() override;

    // The signed headers of HmacAuthHelper plus "Authorization": "Bearer <token>", as an
    // account with a valid token gives them.
    static QMap<QString, QString> signedWithBearer(const QString &token);

    std::optional<QMap<QString, QString>> headers;
    std::chrono::milliseconds delay{0};
    int calls = 0;
};

} // namespace zolvi::test
