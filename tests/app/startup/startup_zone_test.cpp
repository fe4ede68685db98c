// The zone that catches what nothing else did, and the sign-out after an invalid session.

#include "app/startup/startup_test_support.h"

#include "utils/exceptions.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace zolvi::test::startup;
using namespace std::chrono_literals;

// Checks what the zone does with an error that escapes a coroutine spawned in it. Each case throws
// one text and waits for the zone's log lines; texts that point to an invalid session must also
// lead to a sign-out. This client stands in for the hosted one: it counts the sign-outs and can
// make them fail. The count goes up before the throw, so a failed attempt counts too.
class CountingAuthClient : public HostedAuthClient {
public:
    std::optional<HostedSession> currentSession() const override { return std::nullopt; }
    QCoro::Task<> signOut() override
    {
        ++signOuts;
        if (failSignOut)
            throw Exception(QStringLiteral("network down"));
        co_return;
    }
    int signOuts = 0;
    bool failSignOut = false;
};

TEST(StartupZone, AnInvalidSessionErrorSignsOutAndEveryErrorIsLogged)
{
    struct Case {
        const char *error;
        bool hasClient;
        bool failSignOut;
        QStringList lines;
        int signOuts;
    };
    // Either mark is enough for a sign-out: the status code 400 in the second case, the bare
    // refresh_token_not_found in the third. The third has no client, so the attempt is logged as
    // failed and the count stays 0. Status 401 and a plain text are only logged, with "Exception:
    // " put before the text.
    const QList<Case> cases = {
        {"AuthApiException(message: Invalid Refresh Token: Refresh Token Not Found, statusCode: 400, code: refresh_token_not_found)",
         true, false,
         {"Detected invalid refresh token in global handler. Attempting to clear session...",
          "Successfully signed out after invalid token error.", "UNCaught async error: ", "UNCaught async stack: "},
         1},
        {"AuthApiException(statusCode: 400)", true, true,
         {"Detected invalid refresh token in global handler.", "Failed to force sign out: Exception: network down",
          "UNCaught async error: ", "UNCaught async stack: "},
         1},
        {"refresh_token_not_found", false, false,
         {"Detected invalid refresh token in global handler.", "Failed to force sign out: ", "UNCaught async error: ",
          "UNCaught async stack: "},
         0},
        {"AuthApiException(statusCode: 401)", true, false, {"UNCaught async error: Exception: AuthApiException(statusCode: 401)"}, 0},
        {"plain failure", true, false, {"UNCaught async error: Exception: plain failure", "UNCaught async stack: "}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        st::Zone zone;
        auto client = std::make_shared<CountingAuthClient>();
        client->failSignOut = c.failSignOut;
        if (c.hasClient)
            zone.setHostedAuth(client);
        LogCapture log;
        // The text is taken by value so that the coroutine's frame owns it across the sleep. The
        // sleep makes the error come from the event loop, after spawn has returned.
        auto failing = [](QString text) -> QCoro::Task<> {
            co_await QCoro::sleepFor(1ms);
            throw Exception(text);
        };
        QCoro::Task<> task = failing(QString::fromLatin1(c.error));
        zone.spawn(std::move(task));
        // The last expected line ends the wait, so the lines of a case must be listed in the order
        // they are logged.
        ASSERT_TRUE(runUntil([&] { return lineOf(log, c.lines.last()) >= 0; })) << log.joined().toStdString();
        expectInOrder(log, c.lines);
        EXPECT_EQ(client->signOuts, c.signOuts);
    }
}

} // namespace
