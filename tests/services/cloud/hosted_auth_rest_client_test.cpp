/*
 * Exercises the REST client for hosted sign-in against a fake auth service on a loopback HTTP
 * server, with sessions kept in a keychain under a random name. The fixture owns one clock value
 * that both the clients and the fake service read, so moving `now` forward ages sessions without
 * waiting. Its clients share that keychain and one event list, so a test can build a second client
 * to stand for the next run of the app. Tests without the fixture check how errors and users are
 * parsed and how the client base class holds and merges events.
 */
#include "support/await.h"
#include "support/fake_hosted_auth_service.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"
#include "support/recording_keychain.h"
#include "support/test_environment.h"

#include "app/startup/app_startup.h"
#include "services/cloud/hosted_auth_rest_client.h"
#include "storage/secure_key_value_storage.h"
#include "utils/crypto.h"

#include <QUrlQuery>
#include <QUuid>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kNow = 1767225600; // 2026-01-01T00:00:00Z

// Returns the text of the exception that `run` throws, or an empty string when it returns
// normally. Only exceptions derived from std::exception are caught; others leave the function.
QString failureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

class HostedAuthRestClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running, so no test talks to a
        // server that never came up.
        ASSERT_TRUE(server.listen());
        // The lambda reads the member at each call, so a later `now +=` in a test reaches the
        // service as well as the clients.
        service.clock = [this] { return now; };
        // A fresh name for each test keeps its items apart from those of parallel or earlier runs.
        // Id128 writes the UUID as 32 hex digits, without braces or dashes.
        const QString name = QStringLiteral("zolvi-hosted-auth-test-") + QUuid::createUuid().toString(QUuid::Id128);
        realKeychain = std::make_shared<SecureKeyValueStorage>(name);
        // The client writes through the recorder, which notes the keys written, while the fixture
        // keeps the wrapped storage to look at the result directly.
        keychain = std::make_shared<RecordingKeychain>(realKeychain);
        service.addUser({QString(), QStringLiteral("ann@example.test"), QStringLiteral("pw-secret-1"), true,
                         QStringLiteral("Ann"), QStringLiteral("email"), true});
    }
    // Empties the storage after each test. The name is random, so no later run would come across
    // these items and replace them.
    void TearDown() override
    {
        await(realKeychain->deleteAll(), 30s);
    }

    // Builds a client on the shared server, keychain and clock. Calling it again gives a second
    // client that finds what the first one stored.
    std::unique_ptr<HostedAuthRestClient> client()
    {
        HostedAuthRestClient::Options options;
        options.url = service.url();
        options.anonKey = QString::fromLatin1(FakeHostedAuthService::kAnonKey);
        options.keychain = keychain;
        options.clock = [this] { return now; };
        // Shorter than the 30 s the tests wait, so a stalled request reaches its own limit before
        // the test's wait runs out.
        options.requestTimeout = 10s;
        auto made = std::make_unique<HostedAuthRestClient>(std::move(options));
        // The client is also the context object, so the connection ends with it. The lambda writes
        // to the fixture, which outlives the clients made in a test body.
        QObject::connect(made.get(), &HostedAuthClient::authStateChanged, made.get(),
                         [this](const AuthStateEvent &event) { events.append(event.event); });
        return made;
    }
    // Reads the wrapped storage rather than asking a client, so it shows what was really kept. It
    // is nullopt when the item is absent.
    std::optional<QString> storedSession() { return await(realKeychain->read(QStringLiteral("hosted_auth_session")), 30s); }
    HostedSession signIn(HostedAuthRestClient &c)
    {
        return await(c.signInWithPassword(QStringLiteral("ann@example.test"), QStringLiteral("pw-secret-1")), 30s);
    }

    qint64 now = kNow;
    // Must be declared before `service`, which is built from a reference to it. Members are
    // destroyed in reverse order, so the server also outlives the service.
    LoopbackHttpServer server;
    FakeHostedAuthService service{server};
    std::shared_ptr<SecureKeyValueStorage> realKeychain;
    std::shared_ptr<RecordingKeychain> keychain;
    LogCapture log;
    // Names of the events from all clients of the test, in order of arrival. Tests that look at
    // one phase clear it first.
    QStringList events;
};

TEST(HostedAuthErrors, ReadsBothErrorShapesAndTheirTextForm)
{
    struct Case {
        int status;
        QByteArray body;
        const char *text;
        const char *message;
        std::optional<QString> code;
    };
    // The rows fix where each part comes from. `error_code` gives the code, and `error` does so
    // only beside an `error_description`. With `error` alone, as in the 429 row, that value
    // becomes the message and the code stays null. A body that is not JSON is used whole as the
    // message, and an empty one falls back to "HTTP 500".
    const Case cases[] = {
        {400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})",
         "AuthApiException(message: Invalid login credentials, statusCode: 400, code: invalid_credentials)",
         "Invalid login credentials", QStringLiteral("invalid_credentials")},
        {400, R"({"error":"invalid_grant","error_description":"Email not confirmed"})",
         "AuthApiException(message: Email not confirmed, statusCode: 400, code: invalid_grant)",
         "Email not confirmed", QStringLiteral("invalid_grant")},
        {401, R"({"message":"No API key found in request"})",
         "AuthApiException(message: No API key found in request, statusCode: 401, code: null)",
         "No API key found in request", std::nullopt},
        {429, R"({"error":"over_request_rate_limit"})",
         "AuthApiException(message: over_request_rate_limit, statusCode: 429, code: null)", "over_request_rate_limit",
         std::nullopt},
        {502, "<html>Bad gateway</html>", "AuthApiException(message: <html>Bad gateway</html>, statusCode: 502, code: null)",
         "<html>Bad gateway</html>", std::nullopt},
        {500, "", "AuthApiException(message: HTTP 500, statusCode: 500, code: null)", "HTTP 500", std::nullopt},
    };
    for (const Case &c : cases) {
        const HostedAuthException e = HostedAuthRestClient::parseError(c.status, c.body);
        EXPECT_STREQ(e.what(), c.text) << c.body.constData();
        EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        EXPECT_EQ(e.statusCode(), QString::number(c.status));
        EXPECT_EQ(e.code(), c.code) << c.body.constData();
    }
}

// The start-up check sees only the text of an exception, so the wording of what() is part of the
// contract between the two. Changing the format of that text can break the recognition.
TEST(HostedAuthErrors, ARefusedRefreshIsWhatTheStartUpZoneTakesForAnInvalidToken)
{
    const HostedAuthException refused(QStringLiteral("Invalid Refresh Token: Already Used"), QStringLiteral("400"),
                                      QStringLiteral("refresh_token_already_used"));
    EXPECT_TRUE(startup::Zone::isInvalidRefreshToken(QString::fromUtf8(refused.what())));
    const HostedAuthException other(QStringLiteral("Too many requests"), QStringLiteral("429"), std::nullopt);
    EXPECT_FALSE(startup::Zone::isInvalidRefreshToken(QString::fromUtf8(other.what())));
}

TEST(HostedAuthUser, ReadsNameConfirmationAndIdentities)
{
    const OrderedJson full = OrderedJson::parse(R"({"id":"u1","email":"a@b.co","email_confirmed_at":"2026-01-02T03:04:05.123456Z",
        "user_metadata":{"full_name":""},"identities":[{"provider":"email"},{"provider":"github"}]})");
    const HostedUser user = HostedAuthRestClient::parseUser(full);
    EXPECT_EQ(user.id, QStringLiteral("u1"));
    EXPECT_EQ(user.email, QStringLiteral("a@b.co"));
    // An optional equals a plain value only when it holds one, so an empty name counts as present.
    // The name 7 further down is not a string and reads as absent.
    EXPECT_EQ(user.fullName, QString());
    ASSERT_TRUE(user.emailConfirmedAt);
    // Compared in UTC, because the local date could be a day off depending on the time zone of the
    // machine.
    EXPECT_EQ(user.emailConfirmedAt->toUTC().date(), QDate(2026, 1, 2));
    EXPECT_EQ(user.identities, (QStringList{QStringLiteral("email"), QStringLiteral("github")}));

    // Covers three ways of having no value: an explicit null, a value of the wrong type and a
    // missing key. Each must leave the optional empty instead of throwing.
    const HostedUser bare = HostedAuthRestClient::parseUser(OrderedJson::parse(R"({"id":"u2","email":null,"user_metadata":{"full_name":7}})"));
    EXPECT_FALSE(bare.email);
    EXPECT_FALSE(bare.fullName);
    EXPECT_FALSE(bare.emailConfirmedAt);
    EXPECT_FALSE(bare.identities);
    // The id is the one field without a fallback: a user without it is refused.
    EXPECT_THROW(HostedAuthRestClient::parseUser(OrderedJson::parse(R"({"email":"x@y.z"})")), FormatException);
}

TEST_F(HostedAuthRestClientTest, PasswordSignInKeepsTheSessionInOneKeychainItem)
{
    auto c = client();
    const HostedSession session = signIn(*c);
    EXPECT_EQ(session.user.email, QStringLiteral("ann@example.test"));
    EXPECT_EQ(session.user.fullName, QStringLiteral("Ann"));
    EXPECT_EQ(c->currentSession()->accessToken, session.accessToken);
    // Comparing the whole list also proves that there was one write and no second item, such as a
    // token stored on its own.
    EXPECT_EQ(keychain->writes, QStringList{QStringLiteral("hosted_auth_session")});
    EXPECT_EQ(events, QStringList{QStringLiteral("signedIn")});

    const RecordedRequest request = service.requestsTo("/token").last();
    EXPECT_EQ(request.query(), "grant_type=password");
    EXPECT_EQ(request.header("apikey"), FakeHostedAuthService::kAnonKey);
    const OrderedJson body = OrderedJson::parse(request.body.toStdString());
    EXPECT_EQ(body["email"], "ann@example.test");

    // A new client (the next run) finds it.
    auto next = client();
    await(next->initialize(), 30s);
    ASSERT_TRUE(next->currentSession());
    EXPECT_EQ(next->currentSession()->user.id, session.user.id);
    // Still the one request of the sign-in, so the second client took its session from the
    // keychain without asking the service.
    EXPECT_EQ(service.requestsTo("/token").size(), 1);
}

TEST_F(HostedAuthRestClientTest, RefusedSignInsPassTheServiceErrorOnAndKeepNothing)
{
    // With the account unconfirmed, even the right password is refused. The wrong one must still
    // be reported as invalid credentials, so the two refusals stay distinguishable.
    service.users[QStringLiteral("ann@example.test")].confirmed = false;
    struct Case {
        bool legacy;
        QString password;
        const char *message;
        const char *code;
    };
    // Each refusal is run with both settings of `legacyErrors`, and the expected message and code
    // are the same, so callers need not know which error format the service speaks.
    const Case cases[] = {
        {false, QStringLiteral("wrong"), "Invalid login credentials", "invalid_credentials"},
        {true, QStringLiteral("wrong"), "Invalid login credentials", "invalid_credentials"},
        {false, QStringLiteral("pw-secret-1"), "Email not confirmed", "email_not_confirmed"},
        {true, QStringLiteral("pw-secret-1"), "Email not confirmed", "email_not_confirmed"},
    };
    for (const Case &c : cases) {
        service.legacyErrors = c.legacy;
        auto auth = client();
        try {
            await(auth->signInWithPassword(QStringLiteral("ann@example.test"), c.password), 30s);
            // Reached only when the sign-in did not throw, which would otherwise let the case pass
            // without any check.
            ADD_FAILURE() << "signed in";
        } catch (const HostedAuthException &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
            EXPECT_EQ(e.statusCode(), QStringLiteral("400"));
            EXPECT_EQ(e.code(), QString::fromUtf8(c.code));
        }
        EXPECT_FALSE(auth->currentSession());
    }
    EXPECT_FALSE(storedSession());
    EXPECT_TRUE(events.isEmpty());
}

// Walks one stored session through time: at 3000 s after sign-in it is still good, at 4000 s it
// has expired and is renewed, and another 7200 s later the renewal is refused.
TEST_F(HostedAuthRestClientTest, AtStartAnExpiredSessionIsRefreshedOrClearedWhenRefused)
{
    {
        auto first = client();
        signIn(*first);
    }
    // Kept to show later that the refresh replaced the stored item and did not merely change the
    // session in memory.
    const QString firstStored = *storedSession();

    // Not yet expired: kept without a request.
    now += 3000;
    auto fresh = client();
    await(fresh->initialize(), 30s);
    EXPECT_TRUE(fresh->currentSession());
    // The count includes the sign-in, so 1 means that starting with a live session sent no token
    // request.
    EXPECT_EQ(service.requestsTo("/token").size(), 1);

    // Expired: refreshed, the new tokens stored.
    now += 1000;
    // Drops the events of the sign-in and of the start before, so that the list below holds this
    // start alone.
    events.clear();
    auto refreshed = client();
    await(refreshed->initialize(), 30s);
    ASSERT_TRUE(refreshed->currentSession());
    EXPECT_EQ(service.requestsTo("/token").last().query(), "grant_type=refresh_token");
    EXPECT_NE(*storedSession(), firstStored);
    // The refresh is announced before the initial session, so the session that start-up reports
    // already carries the new tokens.
    EXPECT_EQ(events, (QStringList{QStringLiteral("tokenRefreshed"), QStringLiteral("initialSession")}));

    // The service no longer knows the refresh token: the stored session goes, the error is passed on.
    now += 7200;
    // Emptying the fake's table turns the stored refresh token into one it has never seen.
    service.refreshTokens.clear();
    auto refused = client();
    const QString failure = failureOf([&] { await(refused->initialize(), 30s); });
    EXPECT_EQ(failure, QStringLiteral("AuthApiException(message: Invalid Refresh Token: Refresh Token Not Found, "
                                      "statusCode: 400, code: refresh_token_not_found)"));
    // Feeds the real failure text to the start-up check, which the parsing test above tries only
    // with a hand-made exception.
    EXPECT_TRUE(startup::Zone::isInvalidRefreshToken(failure));
    EXPECT_FALSE(refused->currentSession());
    EXPECT_FALSE(storedSession());
    // The client still works: the user can sign in again at once.
    EXPECT_EQ(signIn(*refused).user.email, QStringLiteral("ann@example.test"));
}

// The counterpart to a refused refresh: a dropped connection says nothing about the token, so
// initialize() returns normally and the expired session stays both in memory and in the keychain.
// Clearing it here would sign users out whenever they start offline.
TEST_F(HostedAuthRestClientTest, AtStartAnUnreachableServiceKeepsTheStoredSession)
{
    {
        auto first = client();
        signIn(*first);
    }
    now += 7200;
    service.failNext("/token", ScriptedResponse::dropped());
    auto offline = client();
    await(offline->initialize(), 30s);
    EXPECT_TRUE(offline->currentSession());
    EXPECT_TRUE(storedSession());
}

TEST_F(HostedAuthRestClientTest, SignOutDropsTheLocalSessionEvenWhenRefused)
{
    // The second round has the service refuse the logout. The local result must be the same,
    // because a user who signs out must not stay signed in through a server error.
    for (const bool refuse : {false, true}) {
        service.refuseLogout = refuse;
        events.clear();
        auto c = client();
        const HostedSession session = signIn(*c);
        await(c->signOut(), 30s);
        EXPECT_FALSE(c->currentSession()) << refuse;
        EXPECT_FALSE(storedSession()) << refuse;
        EXPECT_EQ(events, (QStringList{QStringLiteral("signedIn"), QStringLiteral("signedOut")}));
        const RecordedRequest logout = service.requestsTo("/logout").last();
        EXPECT_EQ(logout.query(), "scope=local");
        EXPECT_EQ(logout.header("authorization"), "Bearer " + session.accessToken.toUtf8());
        // Expected to equal `refuse`: an accepted logout removes the access token at the service,
        // while a refused one leaves it there although the local session is gone.
        EXPECT_EQ(service.accessTokens.contains(session.accessToken), refuse);
    }
}

TEST_F(HostedAuthRestClientTest, SignUpAnswersTheUserTheServiceGave)
{
    auto c = client();
    const HostedSignUpResult created = await(c->signUp(QStringLiteral("new@example.test"), QStringLiteral("secret6")), 30s);
    ASSERT_TRUE(created.user);
    EXPECT_FALSE(created.signedIn);
    EXPECT_FALSE(created.user->emailConfirmedAt);
    EXPECT_EQ(created.user->identities, QStringList{QStringLiteral("email")});
    EXPECT_FALSE(c->currentSession());

    // An address with an account: a user without identities, no session.
    const HostedSignUpResult existing = await(c->signUp(QStringLiteral("ann@example.test"), QStringLiteral("secret6")), 30s);
    ASSERT_TRUE(existing.user);
    // This is a present but empty list, which differs from nullopt. It is what tells an address
    // that already has an account from a new one.
    EXPECT_EQ(existing.user->identities, QStringList());

    service.autoConfirm = true;
    const HostedSignUpResult instant = await(c->signUp(QStringLiteral("now@example.test"), QStringLiteral("secret6")), 30s);
    EXPECT_TRUE(instant.signedIn);
    EXPECT_TRUE(c->currentSession());
    EXPECT_TRUE(storedSession());

    await(c->resend(QStringLiteral("signup"), QStringLiteral("new@example.test")), 30s);
    const OrderedJson body = OrderedJson::parse(service.requestsTo("/resend").last().body.toStdString());
    // Compares the text and not just the values, so the order of the keys counts too and an
    // additional field would fail the test.
    EXPECT_EQ(body.dump(), R"({"type":"signup","email":"new@example.test"})");
}

TEST_F(HostedAuthRestClientTest, PkceExchangeNeedsTheVerifierOfTheChallenge)
{
    auto c = client();
    // 43 characters is the shortest verifier RFC 7636 allows.
    const QString verifier = QStringLiteral("v").repeated(43);
    // The SHA-256 digest has 32 bytes, which base64 writes as 43 characters and one "=". PKCE
    // wants the URL-safe alphabet without that padding.
    const QString challenge = QString::fromLatin1(
        crypto::sha256(verifier.toUtf8()).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const QUrl url = c->authorizationUrl(QStringLiteral("azure"), QStringLiteral("email"),
                                         QStringLiteral("http://localhost:54321/callback"), challenge);
    EXPECT_EQ(url.path(), QStringLiteral("/auth/v1/authorize"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("provider")), QStringLiteral("azure"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("scopes")), QStringLiteral("email"));
    // The default decoding may leave some percent-escapes in place, so full decoding is needed to
    // compare the address as plain text.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
              QStringLiteral("http://localhost:54321/callback"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("flow_type")), QStringLiteral("pkce"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));

    // Stands in for the browser: it takes the authorization URL, and with it the challenge, and
    // hands back a code tied to that challenge.
    const QString wrongCode = service.authorize(url, QStringLiteral("ann@example.test"));
    const QString refused = failureOf([&] { await(c->exchangeCodeForSession(wrongCode, QStringLiteral("w").repeated(43)), 30s); });
    EXPECT_TRUE(refused.contains(QLatin1String("code: bad_code_verifier"))) << refused.toStdString();
    EXPECT_FALSE(c->currentSession());

    // The second exchange gets a code of its own, so its result does not depend on what the
    // refused attempt did to the first one.
    const QString code = service.authorize(url, QStringLiteral("ann@example.test"));
    const HostedSession session = await(c->exchangeCodeForSession(code, verifier), 30s);
    EXPECT_EQ(session.user.email, QStringLiteral("ann@example.test"));
    EXPECT_EQ(service.requestsTo("/token").last().query(), "grant_type=pkce");
}

TEST_F(HostedAuthRestClientTest, NeverLogsPasswordsOrTokens)
{
    auto c = client();
    const HostedSession session = signIn(*c);
    // Past the lifetime of the session, so the next client has to refresh. That brings the refresh
    // token and a second access token into play before the log is searched.
    now += 7200;
    auto next = client();
    await(next->initialize(), 30s);
    // Copied before the sign-out, which clears the session it is read from.
    const QString refreshed = next->currentSession()->accessToken;
    await(next->signOut(), 30s);
    const QString all = log.lines().join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QLatin1String("pw-secret-1")));
    EXPECT_FALSE(all.contains(session.accessToken));
    EXPECT_FALSE(all.contains(refreshed));
    EXPECT_FALSE(all.contains(QLatin1String("refresh-")));
}

TEST(HostedAuthEvents, HeldEventsComeOutInOrderOnceTheLastHoldEnds)
{
    // The smallest concrete client: it has no session and its signOut() finishes at once. The
    // using declaration lets the test call `publish` directly.
    class Client : public HostedAuthClient {
    public:
        std::optional<HostedSession> currentSession() const override { return std::nullopt; }
        QCoro::Task<> signOut() override { co_return; }
        using HostedAuthClient::publish;
    } client;
    QStringList seen;
    QObject::connect(&client, &HostedAuthClient::authStateChanged, &client,
                     [&seen](const AuthStateEvent &e) { seen.append(e.event); });
    {
        // Holds nest. When the inner one ends, the outer still keeps events back, so nothing may
        // be seen until the outer block closes.
        const auto outer = client.holdEvents();
        {
            const auto inner = client.holdEvents();
            client.publish({QStringLiteral("signedIn"), std::nullopt});
            client.publish({QStringLiteral("signedOut"), std::nullopt});
        }
        EXPECT_TRUE(seen.isEmpty());
    }
    // The signed-in event is gone: a sign-out that follows makes it pointless, so listeners hear
    // only the final state.
    EXPECT_EQ(seen, QStringList{QStringLiteral("signedOut")});
    {
        // A hold during which nothing was published must release nothing, neither an empty event
        // nor the last one again.
        const auto idle = client.holdEvents();
    }
    EXPECT_EQ(seen.size(), 1);

    // What a listener must still tell apart comes out in order: the gate restarts sync when a
    // stale session is cleared and the same user signs in again.
    const std::optional<HostedSession> ann = HostedSession{QStringLiteral("token"), {QStringLiteral("ann"), {}}};
    const std::optional<HostedSession> none;
    struct Case {
        QList<AuthStateEvent> held;
        QStringList published;
    };
    // A sign-out removes what was held before it, and events with a session collapse into the
    // latest. A sign-out followed by a sign-in stays, as listeners must see the break. In the last
    // row, in, out, in, refreshed becomes out, refreshed.
    const QList<Case> cases = {
        {{{QStringLiteral("signedOut"), none}, {QStringLiteral("signedIn"), ann}},
         {QStringLiteral("signedOut"), QStringLiteral("signedIn")}},
        {{{QStringLiteral("signedIn"), ann}, {QStringLiteral("tokenRefreshed"), ann}}, {QStringLiteral("tokenRefreshed")}},
        {{{QStringLiteral("signedOut"), none}, {QStringLiteral("signedIn"), ann}, {QStringLiteral("signedOut"), none}},
         {QStringLiteral("signedOut")}},
        {{{QStringLiteral("signedIn"), ann}, {QStringLiteral("signedOut"), none}, {QStringLiteral("signedIn"), ann},
          {QStringLiteral("tokenRefreshed"), ann}},
         {QStringLiteral("signedOut"), QStringLiteral("tokenRefreshed")}},
    };
    for (const Case &c : cases) {
        seen.clear();
        {
            // Lives until the end of this block, so the events are delivered before the comparison
            // after it.
            const auto hold = client.holdEvents();
            for (const AuthStateEvent &event : c.held)
                client.publish(event);
            EXPECT_TRUE(seen.isEmpty());
        }
        EXPECT_EQ(seen, c.published);
    }
}

} // namespace
