#pragma once

#include "services/cloud/hosted_auth_client.h"

namespace zolvi::test {

// A hosted-auth client whose session the test sets; signIn and signOut tell the subscribers.
class FakeHostedAuthClient : public HostedAuthClient {
public:
    explicit FakeHostedAuthClient(std::optional<HostedSession> session = std::nullopt)
        : session(std::move(session))
    {
    }
    std::optional<HostedSession> currentSession() const override { return session; }
    QCoro::Task<> signOut() override
    {
        session.reset();
        publish({QStringLiteral("signedOut"), std::nullopt});
        co_return;
    }
    // Tells the subscribers, as a sign-in does.
    void signIn(HostedSession signedIn)
    {
        session = signedIn;
        publish({QStringLiteral("signedIn"), std::move(signedIn)});
    }

    std::optional<HostedSession> session;
};

} // namespace zolvi::test
