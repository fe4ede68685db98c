#pragma once

#include "services/cloud/hosted_sign_in_service.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

namespace registry {
class Container;
}

// The account operations the sign-in and verification screens call; `mapTo` is the local user
// of link mode. The hosted sign-in service's outside tests.
struct SignInOperations {
    std::function<QCoro::Task<std::optional<HostedUser>>(QString email, QString password, std::optional<QString> mapTo,
                                                          std::optional<QString> phrase, bool requirePhrase)>
        emailSignIn;
    std::function<QCoro::Task<SignUpResult>(QString email, QString password, std::optional<QString> mapTo)> emailSignUp;
    std::function<QCoro::Task<std::optional<HostedUser>>(OAuthProvider provider, std::optional<QString> mapTo,
                                                          std::optional<QString> phrase, bool requirePhrase)>
        providerSignIn;
    std::function<QCoro::Task<bool>(QString email, QString password, std::optional<QString> mapTo)> checkVerified;
    std::function<QCoro::Task<>(QString email)> resend;

    static SignInOperations fromService(std::shared_ptr<HostedSignInService> service);
    // The service over the registry's entries; operations that fail with "Sign in is not
    // available" when the build has no hosted-auth service.
    static SignInOperations fromRegistry(registry::Container &container, std::function<bool(const QUrl &)> openUrl);
};

// What the error dialog of a failed sign-in shows: the first matching row of the error table.
struct AuthErrorDialog {
    QString title;
    QString message;
    QString help; // empty: no help box
};
// `fallbackKey` is "signInFailed" or "signUpFailed".
AuthErrorDialog describeAuthError(std::exception_ptr error, const QString &fallbackKey, const QString &language);

} // namespace zolvi
