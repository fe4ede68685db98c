/*
 * Turns a hosted sign-in service into a set of callables, so that the screens depend on plain
 * functions and not on the service. fromRegistry looks up the parts the service needs and hands
 * the finished service to fromService; if the client or the account service is missing, it returns
 * callables that throw instead. Each callable starts a coroutine that picks the plain or the
 * mapping call of the service, depending on mapTo. Failures travel as exceptions through the
 * returned task to whoever awaits it.
 */
#include "screens/account/sign_in_operations.h"

#include "providers/registry.h"
#include "providers/store_providers.h"
#include "services/cloud/account_auth_service.h"
#include "services/platform/url_launcher.h"

namespace zolvi {

namespace {

using Service = std::shared_ptr<HostedSignInService>;

// Each operation keeps the service alive until it ends.
QCoro::Task<std::optional<HostedUser>> runEmailSignIn(Service s, QString email, QString password,
                                                   std::optional<QString> mapTo, std::optional<QString> phrase,
                                                   bool requirePhrase)
{
    // The mapping call takes neither phrase nor requirePhrase, so both are ignored as soon as
    // mapTo has a value.
    if (mapTo) {
        std::optional<HostedUser> linked = co_await s->signInWithEmailAndMapTo(email, password, *mapTo);
        co_return linked;
    }
    std::optional<HostedUser> user = co_await s->signInWithEmail(email, password, phrase, requirePhrase);
    co_return user;
}

QCoro::Task<SignUpResult> runEmailSignUp(Service s, QString email, QString password, std::optional<QString> mapTo)
{
    if (mapTo) {
        SignUpResult linked = co_await s->signUpWithEmailAndMapTo(email, password, *mapTo);
        co_return linked;
    }
    SignUpResult result = co_await s->signUpWithEmail(email, password);
    co_return result;
}

QCoro::Task<std::optional<HostedUser>> runProviderSignIn(Service s, OAuthProvider provider, std::optional<QString> mapTo,
                                                      std::optional<QString> phrase, bool requirePhrase)
{
    if (mapTo) {
        std::optional<HostedUser> linked = co_await s->signInWithProviderAndMapTo(provider, *mapTo);
        co_return linked;
    }
    std::optional<HostedUser> user = co_await s->signInWithProvider(provider, phrase, requirePhrase);
    co_return user;
}

QCoro::Task<bool> runCheckVerified(Service s, QString email, QString password, std::optional<QString> mapTo)
{
    // The same mapTo must come along on every check as was used for the sign-up, since it alone
    // decides between the mapping and the plain call.
    if (mapTo) {
        const bool linked = co_await s->checkEmailVerifiedAndMapTo(email, password, *mapTo);
        co_return linked;
    }
    const bool verified = co_await s->checkEmailVerified(email, password);
    co_return verified;
}

QCoro::Task<> runResend(Service s, QString email)
{
    co_await s->resendVerificationEmail(email);
}

// The platform's way of opening the browser behind the launcher's rule.
class OpenUrlLauncher final : public UrlLauncher {
public:
    explicit OpenUrlLauncher(std::function<bool(const QUrl &)> open)
        : m_open(std::move(open))
    {
    }

protected:
    // Calling an empty std::function would throw, so without an opener this reports false, the
    // same result as an opener that failed.
    bool launch(const QUrl &url) override { return m_open && m_open(url); }

private:
    std::function<bool(const QUrl &)> m_open;
};

// Called inside coroutines, where the exception is stored in the task and rethrown at the caller's
// co_await, so it lands in the same catch blocks as a failure of the service.
void unavailable()
{
    throw Exception(QStringLiteral("Sign in is not available in this build"));
}

} // namespace

SignInOperations SignInOperations::fromService(std::shared_ptr<HostedSignInService> service)
{
    SignInOperations ops;
    // The lambda is not a coroutine itself: captures live in the lambda object, which may be gone
    // while a request is waiting. It passes the pointer by value to a free coroutine, whose frame
    // then holds its own copy.
    ops.emailSignIn = [service](QString email, QString password, std::optional<QString> mapTo,
                                std::optional<QString> phrase, bool require) {
        return runEmailSignIn(service, std::move(email), std::move(password), std::move(mapTo), std::move(phrase), require);
    };
    ops.emailSignUp = [service](QString email, QString password, std::optional<QString> mapTo) {
        return runEmailSignUp(service, std::move(email), std::move(password), std::move(mapTo));
    };
    ops.providerSignIn = [service](OAuthProvider provider, std::optional<QString> mapTo, std::optional<QString> phrase,
                                   bool require) {
        return runProviderSignIn(service, provider, std::move(mapTo), std::move(phrase), require);
    };
    ops.checkVerified = [service](QString email, QString password, std::optional<QString> mapTo) {
        return runCheckVerified(service, std::move(email), std::move(password), std::move(mapTo));
    };
    ops.resend = [service](QString email) { return runResend(service, std::move(email)); };
    return ops;
}

SignInOperations SignInOperations::fromRegistry(registry::Container &container, std::function<bool(const QUrl &)> openUrl)
{
    // The cast also gives null when the registry holds another implementation, so a replaced entry
    // leads to the unavailable operations just as an absent one does.
    const auto client = std::dynamic_pointer_cast<HostedAuthRestClient>(container.read(hostedAuthClientProvider));
    const auto account = std::dynamic_pointer_cast<AccountAuthService>(container.read(authServiceProvider));
    if (!client || !account) {
        SignInOperations none;
        // The co_return after the throwing call is never reached, but it makes the lambda a
        // coroutine; without it the exception would leave the call itself and not the task.
        none.emailSignIn = [](QString, QString, std::optional<QString>, std::optional<QString>,
                              bool) -> QCoro::Task<std::optional<HostedUser>> {
            unavailable();
            co_return std::nullopt;
        };
        none.emailSignUp = [](QString, QString, std::optional<QString>) -> QCoro::Task<SignUpResult> {
            unavailable();
            co_return SignUpResult{};
        };
        none.providerSignIn = [](OAuthProvider, std::optional<QString>, std::optional<QString>,
                                 bool) -> QCoro::Task<std::optional<HostedUser>> {
            unavailable();
            co_return std::nullopt;
        };
        none.checkVerified = [](QString, QString, std::optional<QString>) -> QCoro::Task<bool> {
            unavailable();
            co_return false;
        };
        none.resend = [](QString) -> QCoro::Task<> {
            unavailable();
            co_return;
        };
        return none;
    }
    HostedSignInService::Dependencies deps;
    deps.client = client;
    deps.account = account;
    deps.storage = container.read(storageProvider);
    deps.launcher = std::make_shared<OpenUrlLauncher>(std::move(openUrl));
    // The local pointer is handed on and not kept: the five lambdas share ownership, and the
    // service lives until the last of them and the last running operation are gone.
    return fromService(std::make_shared<HostedSignInService>(std::move(deps)));
}

} // namespace zolvi
