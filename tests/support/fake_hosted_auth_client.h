#pragma once

#include "services/cloud/hosted_auth_client.h"

namespace zolvi::test {

// A hosted-auth client whose session the test sets.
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
        co_return;
    }

    std::optional<HostedSession> session;
};

} // namespace zolvi::test
