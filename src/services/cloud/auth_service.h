#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <optional>

namespace zolvi {

// The account service as the chat engine sees it: the source of the headers that every request
// to the product cloud carries. The account subsystem implements it.
class AuthService {
public:
    virtual ~AuthService() = default;

    // The signed request headers ("X-App-Ts", "X-App-Sig", "X-App-Build", "X-App-Platform")
    // plus "Authorization": "Bearer <access token>", or, for an account that has no token but a
    // stored password, "X-User-ID" and "X-Password" in its place. None when no account is
    // stored, when neither a token nor a password can be had, and on any failure (each logged by
    // the implementation). Never fails. The map holds credentials: never log it.
    virtual QCoro::Task<std::optional<QMap<QString, QString>>> getCloudflareAuthHeaders() = 0;
};

} // namespace zolvi
