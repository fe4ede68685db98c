// Hosted sign-in in the real application window: the sign-in page, opened from the users
// section's link chip with the cloud switched on, signs in by e-mail at the hosted service's fake, the product account is registered at the product cloud's fake,
// the gate starts sync for the mapped local user with the account's bearer token, and after a
// restart the session is still there.

#include "app/cloud_end_to_end.h"


namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

using SignInEndToEnd = CloudEndToEndTest;

TEST_F(SignInEndToEnd, EmailSignInRegistersTheAccountAndStartsSyncAcrossARestart)
{
    addAnn();
    ASSERT_NO_FATAL_FAILURE(seedDataDirectory());
    ASSERT_NO_FATAL_FAILURE(writeSettings({{"enable_cloud", "true"}}));

    const RunResult first = run({
        QStringLiteral("wait messageField"),
        QStringLiteral("click menuTitle_Zolvi AI"),
        QStringLiteral("click menuAction_0/4"),
        QStringLiteral("click settingsEntry_userManagement"),
        QStringLiteral("click linkAccountChip"),
        QStringLiteral("wait emailField"),
        QStringLiteral("grab %1/e2e_sign_in_en.png").arg(kPngDir),
        QStringLiteral("type emailField ann@example.test"),
        QStringLiteral("type passwordField pw-e2e-ann"),
        QStringLiteral("click signInButton"),
        QStringLiteral("wait settings-users-section"),
        QStringLiteral("waitLog [SyncService] Sync completed successfully"),
        QStringLiteral("quit"),
    }, QStringLiteral("sign_in_first"), cloudEnvironment());
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();

    // The account was registered with the hosted session's token and mapped to the current local user.
    ASSERT_EQ(cloud.requestsTo("/auth/register-password").size(), 1);
    EXPECT_EQ(cloud.accounts.size(), 1);
    EXPECT_TRUE(first.output.contains(QLatin1String("[Auth] _mapSupabaseUserToLocalUser: supabaseUid=")
                                      + hosted.users.value(QStringLiteral("ann@example.test")).id));
    EXPECT_TRUE(first.output.contains(QLatin1String("[AuthWrapper] Initializing services for user: ")
                                      + hosted.users.value(QStringLiteral("ann@example.test")).id));
    // The first sync pass went to the cloud with the account's bearer token.
    QStringList paths;
    for (const RecordedRequest &r : server.requests())
        paths << QString::fromUtf8(r.path());
    ASSERT_FALSE(cloud.requestsTo("/sync/meta").isEmpty()) << paths.join(QLatin1Char(' ')).toStdString() << first.output.right(3000).toStdString();
    EXPECT_TRUE(cloud.requestsTo("/sync/meta").first().header("Authorization").startsWith("Bearer at-"));
    EXPECT_TRUE(await(keychain->read(QStringLiteral("hosted_auth_session"))).has_value());
    for (const QString &line : first.output.split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("[UiScript]")))
            EXPECT_FALSE(line.contains(QLatin1String("pw-e2e-ann"))) << line.toStdString();
    }

    // The next start finds the session: the gate starts sync for the same user without a sign-in.
    const qsizetype signIns = hosted.requestsTo("/token").size();
    const RunResult second = run({
        QStringLiteral("wait messageField"),
        QStringLiteral("pause 1500"),
        QStringLiteral("quit"),
    }, QStringLiteral("sign_in_second"), cloudEnvironment());
    ASSERT_EQ(second.exitCode, 0) << second.output.toStdString();
    EXPECT_EQ(hosted.requestsTo("/token").size(), signIns);
    EXPECT_TRUE(second.output.contains(QLatin1String("[AuthWrapper] Initializing services for user: ")
                                       + hosted.users.value(QStringLiteral("ann@example.test")).id))
        << second.output.toStdString();
}

} // namespace
