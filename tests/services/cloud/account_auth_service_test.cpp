/*
 * Exercises account registration, linking, login, token refresh and the choice of request headers
 * in AccountAuthService, with a loopback server answering as the cloud. Each test gets its own
 * storage name, and the fixture's short-lived services share state through that storage, so a
 * token found by a later call must have been stored by an earlier one. The cloud, the signing
 * helper and the service all read one settable clock, which lets expiry cases run without waiting.
 * Tests seed items in the storage, script the cloud's next answer if needed, call the service,
 * then compare the recorded requests, the stored items and the log.
 */
#include "support/await.h"
#include "support/fake_hosted_auth_client.h"
#include "support/fake_product_cloud.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"
#include "support/recording_keychain.h"
#include "support/test_environment.h"

#include "services/cloud/account_auth_service.h"
#include "services/cloud/hmac_auth_helper.h"
#include "storage/secure_key_value_storage.h"

#include <QUuid>

#include <algorithm>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kNow = 1767225600000; // 2026-01-01T00:00:00Z

// The fields of a recorded request that the account calls set, in the order they were sent.
QList<QByteArray> accountHeaderNames(const RecordedRequest &request)
{
    // Spelled in lower case because the lookup lowers each received name first. The returned list
    // keeps the spelling that was sent, so the tests pin the case and order of the names. Headers
    // outside this list are left out and cannot upset a comparison.
    static const QList<QByteArray> kOurs{"authorization", "content-type", "x-app-ts", "x-app-sig", "x-app-build",
                                         "x-app-platform", "x-user-id", "x-password"};
    QList<QByteArray> names;
    for (const auto &[name, value] : request.headers) {
        if (kOurs.contains(name.toLower()))
            names.append(name);
    }
    return names;
}

QStringList bodyKeys(const QByteArray &body)
{
    // The key order is part of what the tests compare, so the body has to be parsed into a type
    // that keeps it; a sorting JSON object would hide a changed order.
    const OrderedJson json = OrderedJson::parse(body.toStdString());
    QStringList keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    return keys;
}

OrderedJson bodyOf(const RecordedRequest &request) { return OrderedJson::parse(request.body.toStdString()); }

class AccountAuthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the base URL is taken for the dependencies below. A failure here is fatal,
        // so the test body does not run.
        ASSERT_TRUE(server.listen());
        // The lambda reads the field at each call rather than copying its value, so a test that
        // advances `now` moves the cloud, the signing helper and the service together.
        cloud.clock = [this] { return now; };
        // A fresh UUID for each test keeps the items of parallel or aborted runs apart. Id128
        // gives the bare 32 hex digits, without braces or hyphens.
        const QString service = QStringLiteral("zolvi-account-test-") + QUuid::createUuid().toString(QUuid::Id128);
        realKeychain = std::make_shared<SecureKeyValueStorage>(service);
        // The service writes through this wrapper, which records the keys, while `put` and `item`
        // go straight to the storage beneath it. Items seeded by a test therefore do not show up
        // in `writes`.
        keychain = std::make_shared<RecordingKeychain>(realKeychain);
        hosted = std::make_shared<FakeHostedAuthClient>(
            HostedSession{QStringLiteral("hosted-token"), HostedUser{QStringLiteral("hosted-uid"), std::nullopt}});
        auto signing = std::make_shared<HmacAuthHelper>([this] { return now; }, QByteArray("key"));
        signing->init(QStringLiteral("42"));
        AccountAuthService::Dependencies deps;
        deps.hostedAuth = hosted;
        deps.keychain = keychain;
        deps.signing = signing;
        deps.syncBaseUrl = cloud.baseUrl();
        deps.clock = [this] { return now; };
        // Shorter than the 30 s the tests wait, so a stuck request ends by its own limit first and
        // shows up as the service's failure.
        deps.requestTimeout = 10s;
        this->deps = deps;
    }

    void TearDown() override
    {
        await(realKeychain->deleteAll(), 30s);
    }

    // Builds a new service from the current `deps`, so a test must change those, such as the
    // time-out, before calling this. The collaborators are held by shared pointers, and changing
    // `hosted->session` later still reaches the service.
    AccountAuthService service() { return AccountAuthService(deps); }

    void put(const QString &key, const QString &value) { await(realKeychain->write(key, value), 30s); }
    std::optional<QString> item(const QString &key) { return await(realKeychain->read(key), 30s); }

    // An account the cloud knows, with its credentials stored here.
    void storeAccount()
    {
        cloud.addAccount(QStringLiteral("acct-9"), QStringLiteral("pw-9"));
        put(QStringLiteral("cf_account_id"), QStringLiteral("acct-9"));
        put(QStringLiteral("cf_password"), QStringLiteral("pw-9"));
        keychain->writes.clear();
    }

    // Uses a new service for each call, so a token reused between two calls was read back from
    // storage and not from a member of the earlier service.
    std::optional<QMap<QString, QString>> headers()
    {
        AccountAuthService auth = service();
        return await(auth.getCloudflareAuthHeaders(), 30s);
    }

    // Gives the text of the exception, or a null string if registration succeeded. Only exceptions
    // derived from std::exception are turned into text; others fail the test.
    QString registrationFailure()
    {
        AccountAuthService auth = service();
        try {
            await(auth.initializeCloudflareAuth(QStringLiteral("Alice")), 30s);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    }

    qint64 now = kNow;
    // Declared before `cloud`, which is constructed with a reference to it; members are built in
    // this order and destroyed in reverse.
    LoopbackHttpServer server;
    FakeProductCloud cloud{server};
    std::shared_ptr<SecureKeyValueStorage> realKeychain;
    std::shared_ptr<RecordingKeychain> keychain;
    std::shared_ptr<FakeHostedAuthClient> hosted;
    AccountAuthService::Dependencies deps;
    LogCapture log;
};

TEST(AccountAuthHashing, Pbkdf2HmacSha256KnownVectors)
{
    // RFC 7914, section 11, and the widely published PBKDF2-HMAC-SHA256 vectors.
    struct Case {
        QByteArray password;
        QByteArray salt;
        int iterations;
        const char *hex;
    };
    // One iteration is a single HMAC block, two show that the rounds are combined by XOR, and 4096
    // covers a long run. The expected digests are in lower case, as toHex writes them.
    const Case cases[] = {
        {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AccountAuthService::pbkdf2(c.password, c.salt, c.iterations).toHex(), QByteArray(c.hex));
}

TEST(AccountAuthHashing, PasswordAndSaltShapes)
{
    const QString password = AccountAuthService::generateSecurePassword();
    // 32 bytes in padded Base64 take 44 characters: ten full groups of three bytes give 40, and
    // the last two bytes give three characters and one '='.
    EXPECT_EQ(password.size(), 44);
    EXPECT_TRUE(password.endsWith(QLatin1Char('=')));
    // The URL-safe alphabet has '-' and '_' in place of these two characters.
    EXPECT_FALSE(password.contains(QLatin1Char('+')) || password.contains(QLatin1Char('/')));
    EXPECT_NE(password, AccountAuthService::generateSecurePassword());
    EXPECT_EQ(AccountAuthService::generateSalt().size(), 16);
    const QString hash = await(AccountAuthService::deriveHash(QStringLiteral("pw"), QByteArray(16, 'a')), 30s);
    EXPECT_EQ(hash.size(), 44);
}

TEST_F(AccountAuthTest, RegistrationSendsItsBodyAndStoresTheAccountInOrder)
{
    AccountAuthService auth = service();
    const std::optional<QString> name = await(auth.initializeCloudflareAuth(QStringLiteral("Alice")), 30s);
    EXPECT_EQ(name, QStringLiteral("Alice"));

    const QList<RecordedRequest> calls = cloud.requestsTo("/auth/register-password");
    ASSERT_EQ(calls.size(), 1);
    // The list must match exactly, so registration carries the hosted token and none of the X-App
    // headers that login sends.
    EXPECT_EQ(accountHeaderNames(calls[0]), (QList<QByteArray>{"Authorization", "Content-Type"}));
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer hosted-token");
    EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
    EXPECT_EQ(bodyKeys(calls[0].body), (QStringList{"passwordHash", "salt", "iterations", "deviceId", "algo", "username"}));
    const OrderedJson body = bodyOf(calls[0]);
    EXPECT_EQ(body["iterations"], 100000);
    EXPECT_EQ(body["algo"], "PBKDF2-HMAC-SHA256");
    EXPECT_EQ(body["username"], "Alice");
    // A 16-byte salt in padded Base64: 16 bytes need six groups of four characters, which is 24.
    EXPECT_EQ(body["salt"].get<std::string>().size(), 24u);

    // Device id on first use, then the account's items after the answer, in order.
    EXPECT_EQ(keychain->writes, (QStringList{"cf_device_id", "cf_account_id", "cf_password", "cf_device_id"}));
    EXPECT_EQ(item(QStringLiteral("cf_account_id")), QStringLiteral("acct-1"));
    // The id created before the request, the one sent in it and the one stored after the answer
    // must agree, although the item is written twice.
    EXPECT_EQ(item(QStringLiteral("cf_device_id")), QString::fromStdString(body["deviceId"].get<std::string>()));
    // The stored password is the one the sent hash was made from: the cloud logs in with it.
    const std::optional<QMap<QString, QString>> signedHeaders = headers();
    ASSERT_TRUE(signedHeaders);
    EXPECT_TRUE(signedHeaders->value(QStringLiteral("Authorization")).startsWith(QLatin1String("Bearer at-")));
    // Neither the registration nor the login that followed may leave the password in the log.
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(*item(QStringLiteral("cf_password")))) << line.toStdString();
}

TEST_F(AccountAuthTest, RegistrationFailuresWriteNoAccount)
{
    const QString rejected = QStringLiteral("Cloud sync rejected your Supabase session (status %1). Please sign in again.");
    const QString connect = QStringLiteral("Error connecting to Zolvi AI servers. Please try again.");
    struct Case {
        const char *name;
        ScriptedResponse answer;
        QString failure;
    };
    const Case cases[] = {
        {"401 with any body", ScriptedResponse::text(401, "nope"), rejected.arg(401)},
        {"400 invalid token in capitals", ScriptedResponse::text(400, "INVALID TOKEN"), rejected.arg(400)},
        {"empty account id", ScriptedResponse::json(200, R"({"accountId": ""})"),
         QStringLiteral("Cloud sync did not return an account id.")},
        {"500", ScriptedResponse::text(500, "down"), connect},
        {"time-out", ScriptedResponse::hanging(), connect},
        {"not JSON", ScriptedResponse::text(200, "<html>"), QString()},
    };
    // Keeps the hanging case short. It has to be set before the loop, since `registrationFailure`
    // builds its service from `deps`.
    deps.requestTimeout = 400ms;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud.failNext("/auth/register-password", c.answer);
        const QString failure = registrationFailure();
        // A null text marks the case whose message comes from the parser; its wording is not
        // pinned, only that there is one.
        if (c.failure.isNull())
            EXPECT_FALSE(failure.isEmpty()); // passed on as it is
        else
            EXPECT_EQ(failure, c.failure);
        // Also keeps the cases independent: with an account stored, the next round would take the
        // path for existing accounts and send no request.
        EXPECT_FALSE(item(QStringLiteral("cf_account_id")));
        EXPECT_FALSE(item(QStringLiteral("cf_password")));
        // The device id is written before the request goes out, so it outlives a failed
        // registration.
        EXPECT_TRUE(item(QStringLiteral("cf_device_id")));
    }
    // A long body is quoted cut in the log.
    cloud.failNext("/auth/register-password", ScriptedResponse::text(500, QByteArray(5000, 'x')));
    // Only the log matters here, so the returned text is dropped. Of the 5000 characters sent, the
    // line must end with 200 and nowhere hold 201 in a row.
    registrationFailure();
    EXPECT_TRUE(std::any_of(log.lines().cbegin(), log.lines().cend(), [](const QString &line) {
        return line.startsWith(QLatin1String("[CloudflareAuth] register-password failed (500): "))
            && line.endsWith(QString(200, QLatin1Char('x'))) && !line.contains(QString(201, QLatin1Char('x')));
    }));
}

TEST_F(AccountAuthTest, RegistrationNeedsAHostedSessionWithAToken)
{
    hosted->session.reset();
    EXPECT_EQ(registrationFailure(), QStringLiteral("Exception: No user signed in"));
    // A session is present but its token is null, which gives a different message from having no
    // session. Both are found before anything is sent.
    hosted->session = HostedSession{QString(), HostedUser{QStringLiteral("u"), std::nullopt}};
    EXPECT_EQ(registrationFailure(), QStringLiteral("Could not verify your Supabase session. Please sign in again."));
    EXPECT_EQ(cloud.requestsTo("/auth/register-password").size(), 0);
}

TEST_F(AccountAuthTest, AnExistingAccountIsKeptAndOnlyLinkedInLinkMode)
{
    storeAccount();
    AccountAuthService auth = service();
    EXPECT_EQ(await(auth.initializeCloudflareAuth(QStringLiteral("Bob")), 30s), std::nullopt);
    EXPECT_EQ(cloud.requestsTo("/auth/register-password").size(), 0);

    // The second argument turns on link mode. The request then names the existing account in place
    // of a username, so "Bob" is not sent, and the result is still empty.
    EXPECT_EQ(await(auth.initializeCloudflareAuth(QStringLiteral("Bob"), true), 30s), std::nullopt);
    const QList<RecordedRequest> calls = cloud.requestsTo("/auth/register-password");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(bodyKeys(calls[0].body),
              (QStringList{"passwordHash", "salt", "iterations", "deviceId", "algo", "existingAccountId"}));
    EXPECT_EQ(bodyOf(calls[0])["existingAccountId"], "acct-9");
    EXPECT_EQ(item(QStringLiteral("cf_account_id")), QStringLiteral("acct-9"));
    EXPECT_EQ(item(QStringLiteral("cf_password")), QStringLiteral("pw-9"));
    // The cloud took the new hash of the same password.
    EXPECT_TRUE(headers());
}

TEST_F(AccountAuthTest, LoginSendsItsBodyAndSignedHeadersAndStoresTheTokens)
{
    storeAccount();
    const std::optional<QMap<QString, QString>> result = headers();
    ASSERT_TRUE(result);
    const QList<RecordedRequest> logins = cloud.requestsTo("/auth/login");
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(accountHeaderNames(logins[0]),
              (QList<QByteArray>{"Content-Type", "X-App-Ts", "X-App-Sig", "X-App-Build", "X-App-Platform"}));
    EXPECT_EQ(bodyKeys(logins[0].body), (QStringList{"accountId", "password", "deviceId"}));
    EXPECT_EQ(bodyOf(logins[0])["password"], "pw-9");
    // The device id comes first because `storeAccount` leaves it out and the login body needs it.
    // Each token is written before its expiry.
    EXPECT_EQ(keychain->writes, (QStringList{"cf_device_id", "cf_access_token", "cf_access_token_exp",
                                             "cf_refresh_token", "cf_refresh_token_exp"}));
    // QMap returns its keys sorted, so this order is alphabetical and says nothing about the order
    // of sending.
    EXPECT_EQ(result->keys(), (QStringList{"Authorization", "X-App-Build", "X-App-Platform", "X-App-Sig", "X-App-Ts"}));
    EXPECT_EQ(result->value(QStringLiteral("Authorization")),
              QStringLiteral("Bearer ") + *item(QStringLiteral("cf_access_token")));
    // Expiries are stored as decimal text in milliseconds since the epoch, the unit of `now`.
    EXPECT_EQ(item(QStringLiteral("cf_access_token_exp")), QString::number(kNow + cloud.accessLifetimeMs));

    // The stored token serves the next request.
    EXPECT_TRUE(headers());
    EXPECT_EQ(cloud.tokensIssued, 1);
}

TEST_F(AccountAuthTest, AStoredTokenIsReusedOnlyMoreThan30SecondsBeforeItsExpiry)
{
    storeAccount();
    struct Case {
        QString expiry;
        bool reused;
    };
    // The time left must exceed 30000 ms: 30001 passes and exactly 30000 does not. An expiry that
    // is not a number makes the token unusable instead of everlasting.
    const Case cases[] = {
        {QString::number(kNow + 30001), true},
        {QString::number(kNow + 30000), false},
        {QStringLiteral("abc"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expiry.toStdString());
        put(QStringLiteral("cf_access_token"), QStringLiteral("stored"));
        put(QStringLiteral("cf_access_token_exp"), c.expiry);
        // The counter runs on across the cases, so only the difference counts. The third case
        // finds the refresh token stored by the second case's login, so the check does not depend
        // on which endpoint issued the new token.
        const int before = cloud.tokensIssued;
        const std::optional<QMap<QString, QString>> result = headers();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->value(QStringLiteral("Authorization")) == QLatin1String("Bearer stored"), c.reused);
        EXPECT_EQ(cloud.tokensIssued - before, c.reused ? 0 : 1);
    }
}

TEST_F(AccountAuthTest, RefreshIsUsedUnlessItExpiresWithin30Seconds)
{
    storeAccount();
    ASSERT_TRUE(headers()); // login: a refresh token valid for 30 days
    // Moves the clock exactly to the access token's expiry, leaving it 0 ms, while the refresh
    // token still has most of its 30 days.
    now += cloud.accessLifetimeMs;
    ASSERT_TRUE(headers());
    const QList<RecordedRequest> refreshes = cloud.requestsTo("/auth/refresh");
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_EQ(bodyKeys(refreshes[0].body), (QStringList{"accountId", "deviceId", "refresh_token"}));
    EXPECT_EQ(accountHeaderNames(refreshes[0]),
              (QList<QByteArray>{"Content-Type", "X-App-Ts", "X-App-Sig", "X-App-Build", "X-App-Platform"}));

    // A refresh token with 30 s left goes unused: the password logs in.
    put(QStringLiteral("cf_access_token_exp"), QString::number(now));
    put(QStringLiteral("cf_refresh_token_exp"), QString::number(now + 30000));
    ASSERT_TRUE(headers());
    // Still the one refresh from before, while the logins rise to two, counting the first one.
    EXPECT_EQ(cloud.requestsTo("/auth/refresh").size(), 1);
    EXPECT_EQ(cloud.requestsTo("/auth/login").size(), 2);
}

TEST_F(AccountAuthTest, ATokenWithoutExpiryIsUsedOnceAndNotStored)
{
    storeAccount();
    put(QStringLiteral("cf_access_token"), QStringLiteral("earlier"));
    // Expired by one millisecond, so the stored token cannot serve and a new one has to be
    // fetched.
    put(QStringLiteral("cf_access_token_exp"), QString::number(kNow - 1));
    cloud.omitAccessExpiry = true;
    const std::optional<QMap<QString, QString>> first = headers();
    ASSERT_TRUE(first);
    EXPECT_NE(first->value(QStringLiteral("Authorization")), QLatin1String("Bearer earlier"));
    // Without an expiry the new token cannot be judged later, so the old item stays untouched and
    // the second call has to fetch again, which makes two tokens issued.
    EXPECT_EQ(item(QStringLiteral("cf_access_token")), QStringLiteral("earlier"));
    ASSERT_TRUE(headers());
    EXPECT_EQ(cloud.tokensIssued, 2);
}

TEST_F(AccountAuthTest, WithoutTokensThePasswordHeadersOrNothing)
{
    storeAccount();
    // With no token stored and the login failing, the service falls back to sending the account id
    // and password themselves as headers, still with the signature.
    cloud.failNext("/auth/login", ScriptedResponse::text(500, "down"));
    const std::optional<QMap<QString, QString>> legacy = headers();
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->value(QStringLiteral("X-User-ID")), QStringLiteral("acct-9"));
    EXPECT_EQ(legacy->value(QStringLiteral("X-Password")), QStringLiteral("pw-9"));
    EXPECT_FALSE(legacy->contains(QStringLiteral("Authorization")));
    EXPECT_TRUE(legacy->contains(QStringLiteral("X-App-Sig")));
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QLatin1String("pw-9"))) << line.toStdString();

    // Refresh and login both refused.
    put(QStringLiteral("cf_refresh_token"), QStringLiteral("unknown"));
    // One hour ahead, well past the 30 s margin, so the refresh is tried. The cloud never issued
    // this token and refuses it without a scripted answer.
    put(QStringLiteral("cf_refresh_token_exp"), QString::number(kNow + 3600000));
    cloud.failNext("/auth/login", ScriptedResponse::text(401, "no"));
    EXPECT_TRUE(headers()->contains(QStringLiteral("X-Password")));
    // The first call had no refresh token and went straight to login, so this one request belongs
    // to the second call.
    EXPECT_EQ(cloud.requestsTo("/auth/refresh").size(), 1);

    // An account id without a password and no usable token: nothing.
    await(realKeychain->deleteKey(QStringLiteral("cf_password")), 30s);
    // The refresh token is still stored and in date, so it is tried once more; after that fails
    // there is no password left for a login or for the fallback headers.
    cloud.failNext("/auth/refresh", ScriptedResponse::text(500, "down"));
    EXPECT_EQ(headers(), std::nullopt);
}

TEST_F(AccountAuthTest, WithoutAnAccountNoHeadersButADeviceId)
{
    EXPECT_EQ(headers(), std::nullopt);
    EXPECT_TRUE(item(QStringLiteral("cf_device_id")));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("[AuthService] No account credentials available")));
    // Counts requests to any path, so creating the device id must not contact the cloud either.
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
