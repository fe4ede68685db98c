#pragma once

// Account operations for the sign-in screens' tests: each call is recorded, and each answers
// what the test scripted (a value, or a failure to throw), after one turn of the event loop.

#include "screens/account/sign_in_operations.h"

#include <QCoro/QCoroTimer>
#include <QStringList>

#include <functional>

namespace zolvi::test {

struct ScriptedSignIn {
    QStringList calls;
    // Thrown by the next call when set (then cleared).
    std::function<void()> failWith;
    SignUpResult signUpResult{false, HostedUser{QStringLiteral("u1"), QStringLiteral("a@b.co")}};
    // Answers of checkVerified, in order; false once they are used up.
    QList<bool> verifiedAnswers;
    bool resendFails = false;
    // How long each call takes.
    std::chrono::milliseconds delay{1};

    void maybeFail()
    {
        if (auto fail = std::exchange(failWith, nullptr))
            fail();
    }

    SignInOperations operations()
    {
        SignInOperations ops;
        ops.emailSignIn = [this](QString email, QString password, std::optional<QString> mapTo,
                                 std::optional<QString> phrase, bool require) -> QCoro::Task<std::optional<HostedUser>> {
            calls << QStringLiteral("signIn|%1|%2|%3|%4|%5")
                         .arg(email, password, mapTo.value_or(QStringLiteral("-")), phrase.value_or(QStringLiteral("-")))
                         .arg(require);
            co_await QCoro::sleepFor(delay);
            maybeFail();
            co_return HostedUser{QStringLiteral("u1"), email};
        };
        ops.emailSignUp = [this](QString email, QString password, std::optional<QString> mapTo) -> QCoro::Task<SignUpResult> {
            calls << QStringLiteral("signUp|%1|%2|%3").arg(email, password, mapTo.value_or(QStringLiteral("-")));
            co_await QCoro::sleepFor(delay);
            maybeFail();
            co_return SignUpResult(signUpResult);
        };
        ops.providerSignIn = [this](OAuthProvider provider, std::optional<QString> mapTo, std::optional<QString> phrase,
                                    bool require) -> QCoro::Task<std::optional<HostedUser>> {
            calls << QStringLiteral("provider|%1|%2|%3|%4")
                         .arg(HostedSignInService::providerId(provider), mapTo.value_or(QStringLiteral("-")),
                              phrase.value_or(QStringLiteral("-")))
                         .arg(require);
            co_await QCoro::sleepFor(delay);
            maybeFail();
            co_return HostedUser{QStringLiteral("u1"), std::nullopt};
        };
        ops.checkVerified = [this](QString email, QString password, std::optional<QString> mapTo) -> QCoro::Task<bool> {
            calls << QStringLiteral("check|%1|%2|%3").arg(email, password, mapTo.value_or(QStringLiteral("-")));
            co_await QCoro::sleepFor(delay);
            maybeFail();
            co_return verifiedAnswers.isEmpty() ? false : verifiedAnswers.takeFirst();
        };
        ops.resend = [this](QString email) -> QCoro::Task<> {
            calls << QStringLiteral("resend|") + email;
            co_await QCoro::sleepFor(delay);
            if (resendFails)
                throw Exception(QStringLiteral("rate limited"));
        };
        return ops;
    }
};

} // namespace zolvi::test
