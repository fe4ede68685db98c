/*
 * Runs the hosted sign-in service from the hosted session through registration of the product
 * account to the local user that ends up current. Sign-ins go by e-mail or through a browser
 * double whose callback reaches a listener on port 54321. A stored mapping from hosted user id to
 * local user id decides which local user is chosen, and the tests set it beforehand or read it
 * afterwards. A table covers the modes with both ways of signing in, and the other tests cover
 * failures, sign-up, PKCE and the listener. Tests that take the real port cannot run side by side.
 */
#include "services/cloud/sign_in_test_support.h"

#include "support/await.h"
#include "support/qt_printers.h"

#include "services/cloud/oauth_loopback_listener.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// An empty result means that `run` did not throw, which is why the tables below write success as
// an empty error text.
QString failureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// Tries to bind the port on the IPv4 loopback address. The probe gives it up again on return, so a
// check does not block the next listener. A port held only on IPv6 is not noticed.
bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress(QHostAddress::LocalHost), port);
}

// Selects the call under test. Link names an existing local user to map to, Connect passes the key
// phrase with the connect flag set, and Normal uses the same call as Connect with the flag off.
enum class Mode { Normal, Link, Connect };
// The local user expected to be current afterwards. Nobody means that the sign-in failed: there is
// no session and the user from before is still current.
enum class Who { NewUser, Bob, Nobody };

// One row of the table: the state before the sign-in, its input and the expected end. The texts
// are plain C strings, where "" stands for none.
struct ModeCase {
    const char *name;
    Mode mode;
    bool mappedBefore;     // the hosted user is mapped to Bob before the sign-in
    const char *phrase;    // connect mode: "valid", "messy", "invalid" or "" (none)
    const char *linkTo;    // link mode: "bob" or an id no user has
    const char *emailError; // empty: success
    // Kept apart from `emailError` because the two paths word one failure differently: for a
    // missing target user, e-mail says "for mapping" and OAuth says "for linking".
    const char *oauthError;
    Who current;
    // True when the user must end up with the entered phrase as encryption key. A connect to an
    // already mapped user keeps that user's own key even though a valid phrase was given.
    bool keyReplaced;
};

// Failing rows all end with Nobody, so a refusal must undo the sign-in as well as report it. In
// the row with a missing user, the target id is one that no local user has.
const ModeCase kModeCases[] = {
    {"normal_unmapped", Mode::Normal, false, "", "", "", "", Who::NewUser, false},
    {"normal_mapped", Mode::Normal, true, "", "", "", "", Who::Bob, false},
    {"link_unmapped", Mode::Link, false, "", "bob", "", "", Who::Bob, false},
    {"link_already_mapped", Mode::Link, true, "", "bob",
     "This cloud account is already linked. Use \"Connect subscribed user\" on the Settings page to connect it on this device.",
     "This cloud account is already linked. Use \"Connect subscribed user\" on the Settings page to connect it on this device.",
     Who::Nobody, false},
    {"link_missing_user", Mode::Link, false, "", "no-such-user",
     "Exception: Target local user not found for mapping (id=no-such-user)",
     "Exception: Target local user not found for linking (id=no-such-user)", Who::Nobody, false},
    {"connect_unmapped_messy_phrase", Mode::Connect, false, "messy", "", "", "", Who::NewUser, true},
    {"connect_mapped_keeps_key", Mode::Connect, true, "valid", "", "", "", Who::Bob, false},
    {"connect_without_phrase", Mode::Connect, false, "", "",
     "Please enter your encryption key to connect this user.",
     "Please enter your encryption key to connect this user.", Who::Nobody, false},
    {"connect_invalid_phrase", Mode::Connect, false, "invalid", "",
     "Invalid encryption key; please re-enter the 24 words.",
     "Invalid encryption key; please re-enter the 24 words.", Who::Nobody, false},
};

// The three modes by e-mail and through the browser. The OAuth runs use the real port, so the
// suite holds its lock.
class SignInModesFixedPort : public SignInTest, public ::testing::WithParamInterface<std::tuple<ModeCase, bool>> {
};

// Prepares Bob and the mapping, runs the one call that the row selects, then checks session,
// current user, mapping, events and key in turn.
TEST_P(SignInModesFixedPort, EndOnTheMappedUserOrWithoutASession)
{
    const auto &[c, oauth] = GetParam();
    const User bob = addLocalUser(QStringLiteral("Bob"));
    if (c.mappedBefore) {
        // The key of the mapping is the hosted id and the value is the local id.
        OrderedJson before = OrderedJson::object();
        before[ann.toStdString()] = bob.id().toStdString();
        setMapping(before);
    }
    const QString valid = validPhrase();
    const QStringList words = valid.split(QLatin1Char(' '));
    std::optional<QString> phrase;
    // Wrapping the C string in a QByteArray compares its characters, where a bare == would compare
    // pointers. The messy phrase has the valid words with stray spaces, tabs and line breaks. The
    // invalid one still has 24 words, so their number cannot be the reason for the refusal.
    if (QByteArray(c.phrase) == "valid")
        phrase = valid;
    else if (QByteArray(c.phrase) == "messy")
        phrase = QStringLiteral("  ") + words.mid(0, 12).join(QStringLiteral("  \n ")) + QStringLiteral("\t")
            + words.mid(12).join(QLatin1Char(' ')) + QStringLiteral(" \n");
    else if (QByteArray(c.phrase) == "invalid")
        phrase = QStringLiteral("abandon ").repeated(23) + QStringLiteral("zoo");
    // Bob's id exists only at run time, so the table says "bob" and the id is filled in here.
    // Other texts are taken as ids as they stand.
    const QString linkTo = QByteArray(c.linkTo) == "bob" ? bob.id() : QString::fromUtf8(c.linkTo);
    // Read before the sign-in, as the value to compare with when his key has to survive it.
    const QString bobKey = *awaitStore(encryption->getUserMnemonic(bob.id()));
    const QString previousUser = currentUserId();

    HostedSignInService signIn = service();
    // Normal and connect share one entry point for each way of signing in and differ in the last
    // argument, while link has its own that takes the local id.
    const QString failure = failureOf([&] {
        if (oauth && c.mode == Mode::Link)
            awaitStore(signIn.signInWithProviderAndMapTo(OAuthProvider::Google, linkTo));
        else if (oauth)
            awaitStore(signIn.signInWithProvider(OAuthProvider::Google, phrase, c.mode == Mode::Connect));
        else if (c.mode == Mode::Link)
            awaitStore(signIn.signInWithEmailAndMapTo(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann-1"), linkTo));
        else
            awaitStore(signIn.signInWithEmail(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann-1"), phrase,
                                              c.mode == Mode::Connect));
    });
    EXPECT_EQ(failure, QString::fromUtf8(oauth ? c.oauthError : c.emailError));

    if (c.current == Who::Nobody) {
        EXPECT_FALSE(client->currentSession());
        EXPECT_FALSE(awaitStore(keychain->read(QStringLiteral("hosted_auth_session"))));
        EXPECT_EQ(currentUserId(), previousUser);
        // Entries have the form "event:user", so the joined text is searched for the event name
        // alone. Listeners must not hear of a sign-in that was then refused.
        EXPECT_FALSE(events.join(QLatin1Char(',')).contains(QLatin1String("signedIn")));
        return;
    }
    ASSERT_TRUE(client->currentSession());
    // A new user's id cannot be known in advance, so it is read back from the current user. The
    // two inequality checks below then show that it is neither Bob nor the user from before.
    const QString expected = c.current == Who::Bob ? bob.id() : currentUserId();
    EXPECT_EQ(currentUserId(), expected);
    if (c.current == Who::NewUser) {
        EXPECT_NE(expected, bob.id());
        EXPECT_NE(expected, previousUser);
    }
    const OrderedJson map = mapping();
    // The lookup falls back to an empty string, so a missing entry shows up as a failed comparison
    // and not as an exception.
    EXPECT_EQ(map.value(ann.toStdString(), std::string()), expected.toStdString());
    // The event that starts the first sync pass came after the mapped user was current.
    EXPECT_EQ(events, QStringList{QStringLiteral("signedIn:") + expected});

    const QString key = awaitStore(encryption->getUserMnemonic(expected)).value_or(QString());
    // Three outcomes: the entered phrase replaced the key, Bob kept the one he had, or a new user
    // got a key that is not the phrase.
    if (c.keyReplaced)
        EXPECT_EQ(key, valid);
    else if (c.current == Who::Bob)
        EXPECT_EQ(key, bobKey);
    else
        EXPECT_NE(key, valid);
}

// Combine pairs each of the 9 rows with both values of the flag, which gives 18 tests.
INSTANTIATE_TEST_SUITE_P(Table, SignInModesFixedPort,
                         ::testing::Combine(::testing::ValuesIn(kModeCases), ::testing::Bool()),
                         [](const auto &info) {
                             // Builds names such as "normal_mapped_oauth". The test library
                             // accepts only letters, digits and underscores here and needs each
                             // name to be unique, so new rows must follow suit.
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) ? "_oauth" : "_email");
                         });

// ---- E-mail sign-in -----------------------------------------------------------------------------

using HostedSignInEmail = SignInTest;

TEST_F(HostedSignInEmail, MappingAndNamesEdgeCases)
{
    // A mapping that is not an object reads as empty and is replaced by a fresh one.
    setMapping(OrderedJson::array({"x"}));
    HostedSignInService signIn = service();
    awaitStore(signIn.signInWithEmail(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann-1"), std::nullopt, false));
    OrderedJson expected = OrderedJson::object();
    expected[ann.toStdString()] = currentUserId().toStdString();
    // The whole object is compared, so nothing of the unusable old mapping may be left beside the
    // new entry.
    EXPECT_EQ(mapping(), expected);
    EXPECT_EQ(currentUserName(), QStringLiteral("Ann"));
    EXPECT_TRUE(loggedLine(QStringLiteral("[Auth] Sign in completed successfully")));
    EXPECT_TRUE(loggedLine(QStringLiteral("[Auth] CREATING NEW LOCAL USER: username=Ann for supabaseUid=") + ann));

    // The next sign-in (the account exists now) clears the session it finds and switches back.
    awaitStore(signIn.signInWithEmail(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann-1"), std::nullopt, false));
    EXPECT_TRUE(loggedLine(QStringLiteral("[Auth] Clearing stale session before sign in...")));
    // The user who was there from the start plus the one made for Ann. A second sign-in that
    // ignored the mapping would have made a third.
    EXPECT_EQ(store->getAllUsers().size(), 2);
}

TEST_F(HostedSignInEmail, AnEmptyFullNameRegistersTheEmailAndTakesTheServerName)
{
    // The name is present but empty, which is not the same as having none: the test further down
    // gives nullopt and expects other defaults.
    hosted.addUser({QString(), QStringLiteral("eve@example.test"), QStringLiteral("pw-eve-1"), true, QString(),
                    QStringLiteral("email"), true});
    HostedSignInService signIn = service();
    awaitStore(signIn.signInWithEmail(QStringLiteral("eve@example.test"), QStringLiteral("pw-eve-1"), std::nullopt, false));
    // The log line shows the empty name as it came, while the registration below falls back to the
    // e-mail address.
    EXPECT_TRUE(loggedLine(QStringLiteral("[Auth] CREATING NEW LOCAL USER: username= for supabaseUid=")
                           + hosted.users.value(QStringLiteral("eve@example.test")).id));
    const OrderedJson registration = OrderedJson::parse(cloud.requestsTo("/auth/register-password").last().body.toStdString());
    EXPECT_EQ(registration["username"], "eve@example.test");
    EXPECT_EQ(currentUserName(), QStringLiteral("eve@example.test"));
}

TEST_F(HostedSignInEmail, AFailedStepLeavesNoSessionAndPassesTheErrorOn)
{
    HostedSignInService signIn = service();
    hosted.legacyErrors = true;
    // The service is refused before any session exists, so this first failure has nothing to sign
    // out.
    const QString wrong = failureOf([&] {
        awaitStore(signIn.signInWithEmail(QStringLiteral("ann@example.test"), QStringLiteral("nope"), std::nullopt, false));
    });
    EXPECT_EQ(wrong, QStringLiteral("AuthApiException(message: Invalid login credentials, statusCode: 400, code: invalid_credentials)"));
    EXPECT_TRUE(loggedLine(QStringLiteral("[Auth] ====== Sign In Failed ======")));
    EXPECT_TRUE(loggedLine(QStringLiteral("[Auth] Error type: HostedAuthException")));
    EXPECT_TRUE(loggedLine(QStringLiteral("[Auth] Status code: 400")));
    EXPECT_TRUE(loggedLine(QStringLiteral("[Auth] Error message: Invalid login credentials")));

    // The product account cannot be registered: the hosted session is signed out again.
    cloud.failNext("/auth/register-password", ScriptedResponse::json(500, "{}"));
    const QString cloudFailure = failureOf([&] {
        awaitStore(signIn.signInWithEmail(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann-1"), std::nullopt, false));
    });
    EXPECT_EQ(cloudFailure, QStringLiteral("Error connecting to Zolvi AI servers. Please try again."));
    EXPECT_FALSE(client->currentSession());
    // One logout for two failed attempts, since only the second one ever had a session.
    EXPECT_EQ(hosted.requestsTo("/logout").size(), 1);
    // The signed-out event stands alone, so listeners never hear of the short-lived session. It
    // carries the user from before, who stayed current.
    EXPECT_EQ(events, QStringList{QStringLiteral("signedOut:") + currentUserId()});

    // Nothing secret reached the log.
    const QString all = log.lines().join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QLatin1String("pw-ann-1")));
    EXPECT_FALSE(all.contains(QLatin1String("access-")));
    EXPECT_FALSE(all.contains(QLatin1String("refresh-")));
}

// Follows one address from sign-up to a confirmed account. Until the confirmation, neither a local
// user nor a product account may appear.
TEST_F(HostedSignInEmail, SignUpAndTheConfirmationChecks)
{
    HostedSignInService signIn = service();
    const SignUpResult fresh = awaitStore(signIn.signUpWithEmail(QStringLiteral("new@example.test"), QStringLiteral("secret6")));
    EXPECT_TRUE(fresh.needsVerification);
    ASSERT_TRUE(fresh.user);
    // An address with a confirmed account: no identities, nothing set up.
    const SignUpResult taken = awaitStore(signIn.signUpWithEmail(QStringLiteral("ann@example.test"), QStringLiteral("secret6")));
    EXPECT_TRUE(taken.needsVerification);
    // Only the user from the start: a sign-up still waiting for its confirmation creates nobody on
    // this device.
    EXPECT_EQ(store->getAllUsers().size(), 1);
    EXPECT_TRUE(cloud.requestsTo("/auth/register-password").isEmpty());

    // Not yet confirmed: false, no session, nothing to sign out.
    EXPECT_FALSE(awaitStore(signIn.checkEmailVerified(QStringLiteral("new@example.test"), QStringLiteral("secret6"))));
    EXPECT_FALSE(client->currentSession());
    EXPECT_TRUE(hosted.requestsTo("/logout").isEmpty());
    // Another refusal of the service is passed on.
    const QString refused = failureOf([&] {
        // Only "not confirmed" is turned into false. A wrong password is an error the user has to
        // see, so it is thrown.
        awaitStore(signIn.checkEmailVerified(QStringLiteral("new@example.test"), QStringLiteral("wrong1")));
    });
    EXPECT_TRUE(refused.contains(QLatin1String("invalid_credentials"))) << refused.toStdString();
    // A failure of the product account answers false and signs out.
    hosted.confirm(QStringLiteral("new@example.test"));
    // Affects the next registration request only, so the same call can succeed a few lines below
    // without any reset.
    cloud.failNext("/auth/register-password", ScriptedResponse::json(500, "{}"));
    EXPECT_FALSE(awaitStore(signIn.checkEmailVerified(QStringLiteral("new@example.test"), QStringLiteral("secret6"))));
    EXPECT_FALSE(client->currentSession());
    // The caller gets just false here, so the log is the place where the cause can be found.
    EXPECT_TRUE(loggedLine(QStringLiteral("Error checking email verification: Error connecting to Zolvi AI servers. Please try again.")));

    EXPECT_TRUE(awaitStore(signIn.checkEmailVerified(QStringLiteral("new@example.test"), QStringLiteral("secret6"))));
    EXPECT_EQ(currentUserName(), QStringLiteral("new@example.test"));
    // The entry is stored under the hosted id that the sign-up returned, so the confirmed account
    // is the one created at the start.
    EXPECT_EQ(mapping().value(fresh.user->id.toStdString(), std::string()), currentUserId().toStdString());

    awaitStore(signIn.resendVerificationEmail(QStringLiteral("new@example.test")));
    EXPECT_EQ(hosted.lastResendEmail, QStringLiteral("new@example.test"));
}

TEST_F(HostedSignInEmail, SignUpSignedInAtOnceSetsUpTheLinkedUser)
{
    // The service now signs a new account in at once, so the sign-up itself has to do the mapping
    // that otherwise waits for the confirmation.
    hosted.autoConfirm = true;
    const User bob = addLocalUser(QStringLiteral("Bob"));
    HostedSignInService signIn = service();
    const SignUpResult result = awaitStore(
        signIn.signUpWithEmailAndMapTo(QStringLiteral("now@example.test"), QStringLiteral("secret6"), bob.id()));
    EXPECT_FALSE(result.needsVerification);
    EXPECT_EQ(currentUserId(), bob.id());
    // The linked user keeps his local name; the address used for the sign-up does not replace it.
    EXPECT_EQ(currentUserName(), QStringLiteral("Bob"));
    EXPECT_EQ(awaitStore(signIn.getLinkedSupabaseUid(bob.id())), result.user->id);
}

TEST_F(HostedSignInEmail, TheLinkedHostedUserIsTheFirstStored)
{
    // Two hosted ids point to "local-1". The object keeps the order of insertion, so the reverse
    // lookup has a defined first match, "h-first".
    OrderedJson map = OrderedJson::object();
    map["h-first"] = "local-1";
    map["h-other"] = "local-2";
    map["h-second"] = "local-1";
    setMapping(map);
    HostedSignInService signIn = service();
    EXPECT_EQ(awaitStore(signIn.getLinkedSupabaseUid(QStringLiteral("local-1"))), QStringLiteral("h-first"));
    EXPECT_EQ(awaitStore(signIn.getLinkedSupabaseUid(QStringLiteral("local-9"))), std::nullopt);
    // A number in place of the object must read as an empty mapping, so the lookup finds nothing
    // and does not throw.
    setMapping(OrderedJson(42));
    EXPECT_EQ(awaitStore(signIn.getLinkedSupabaseUid(QStringLiteral("local-1"))), std::nullopt);
}

TEST(HostedSignInPkce, VerifierAndChallengeAreBase64UrlWithoutPadding)
{
    const QString verifier = HostedSignInService::generateCodeVerifier();
    // 43 is the least RFC 7636 allows and also the length of 32 bytes in base64url without
    // padding.
    EXPECT_EQ(verifier.size(), 43);
    // Two calls must differ, because a verifier that repeats would no longer tie a code to a
    // single sign-in.
    EXPECT_NE(verifier, HostedSignInService::generateCodeVerifier());
    // RFC 7636, appendix B.
    EXPECT_EQ(HostedSignInService::generateCodeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // Runs of whitespace shrink to one space and the ends are trimmed. A phrase of nothing but
    // whitespace gives nullopt, the same as no phrase at all.
    EXPECT_EQ(HostedSignInService::normalizeMnemonic(QStringLiteral(" a \n\t b  ")), QStringLiteral("a b"));
    EXPECT_EQ(HostedSignInService::normalizeMnemonic(QStringLiteral(" \n ")), std::nullopt);
}

// ---- Browser sign-in on the real port -----------------------------------------------------------

using HostedSignInOAuthFixedPort = SignInTest;

TEST_F(HostedSignInOAuthFixedPort, TheBrowserRoundTripChecksPkceForReal)
{
    HostedSignInService signIn = service();
    awaitStore(signIn.signInWithProvider(OAuthProvider::Microsoft, std::nullopt, false));
    // The checks below take the first element, so an empty list has to stop the test here.
    ASSERT_EQ(browser->opened.size(), 1);
    const QUrlQuery query(browser->opened.first());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("provider")), QStringLiteral("azure"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("scopes")), QStringLiteral("email"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
              QStringLiteral("http://localhost:54321/callback"));
    ASSERT_EQ(browser->answers.size(), 1);
    EXPECT_TRUE(browser->answers.first().startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(browser->answers.first().contains("<title>Sign In Successful</title>"));
    EXPECT_TRUE(client->currentSession());
    // The listener must let go of the port after a success too, or the next browser sign-in could
    // not bind it.
    EXPECT_TRUE(portIsFree(54321));

    // A code whose flow had another challenge is refused by the service.
    awaitStore(client->signOut());
    // From here on the double has its code issued for another challenge, so the verifier the
    // service sends cannot match.
    browser->does = BrowserDouble::Does::WrongVerifier;
    const QString refused = failureOf([&] { awaitStore(signIn.signInWithProvider(OAuthProvider::Github, std::nullopt, false)); });
    EXPECT_TRUE(refused.contains(QLatin1String("code: bad_code_verifier"))) << refused.toStdString();
    EXPECT_FALSE(client->currentSession());
    // GitHub is asked without scopes, unlike Microsoft above, which asks for "email".
    EXPECT_FALSE(QUrlQuery(browser->opened.last()).hasQueryItem(QStringLiteral("scopes")));
    // The code and the verifier never reached the log.
    const OrderedJson exchange = OrderedJson::parse(hosted.requestsTo("/token").first().body.toStdString());
    // Searched for the real values taken from the first exchange request, so the check does not
    // rely on how a code or verifier looks.
    const QString all = log.lines().join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QString::fromStdString(exchange["code_verifier"].get<std::string>())));
    EXPECT_FALSE(all.contains(QString::fromStdString(exchange["auth_code"].get<std::string>())));
}

TEST_F(HostedSignInOAuthFixedPort, FailuresCloseTheListenerAndLeaveNoSession)
{
    struct Case {
        BrowserDouble::Does does;
        const char *error;
        const char *answer; // the start of the listener's answer, when the browser came back
    };
    // The page shown and the result of the sign-in are separate. A denial is still answered with
    // 200, and a request for a wrong path gets 404 but does not end the wait, so that row runs
    // into the timeout.
    const Case cases[] = {
        {BrowserDouble::Does::Deny, "Exception: No auth code received", "HTTP/1.1 200 OK"},
        {BrowserDouble::Does::WrongPath, "Exception: OAuth timed out", "HTTP/1.1 404 Not Found"},
        {BrowserDouble::Does::Nothing, "Exception: OAuth timed out", nullptr},
        {BrowserDouble::Does::Refuse, "Exception: Could not open browser for sign in", nullptr},
    };
    for (const Case &c : cases) {
        browser->does = c.does;
        browser->answers.clear();
        // The wait is cut to 400 ms because two of the rows can end only by timing out. The port
        // stays the real one, since the redirect address names it.
        HostedSignInService signIn = service(OAuthListenerOptions{54321, 400ms});
        const QString failure = failureOf([&] { awaitStore(signIn.signInWithProvider(OAuthProvider::Apple, std::nullopt, false)); });
        EXPECT_EQ(failure, QString::fromUtf8(c.error));
        EXPECT_TRUE(portIsFree(54321)) << c.error;
        EXPECT_FALSE(client->currentSession());
        // Null marks the rows in which the browser never calls back, so there is no answer to wait
        // for.
        if (c.answer) {
            // The sign-in may fail before the double has read its answer, so the event loop is run
            // until the answer arrives.
            ASSERT_TRUE(runUntil([this] { return !browser->answers.isEmpty(); }, 5s));
            EXPECT_TRUE(browser->answers.first().startsWith(c.answer)) << browser->answers.first().constData();
        }
        if (c.does == BrowserDouble::Does::Deny)
            EXPECT_TRUE(browser->answers.first().contains("<title>Sign In Failed</title>"));
    }
    // No row got as far as exchanging a code, so the service must not have seen a single token
    // request.
    EXPECT_TRUE(hosted.requestsTo("/token").isEmpty());
    EXPECT_TRUE(loggedLine(QStringLiteral("Error signing in with provider: Exception: OAuth timed out")));
}

TEST_F(HostedSignInOAuthFixedPort, ABusyPortPassesTheBindErrorOn)
{
    QTcpServer busy;
    // Holds the port for the rest of the test, so the service's own listener cannot bind it.
    ASSERT_TRUE(busy.listen(QHostAddress(QHostAddress::LocalHost), 54321));
    HostedSignInService signIn = service();
    const QString failure = failureOf([&] { awaitStore(signIn.signInWithProvider(OAuthProvider::Google, std::nullopt, false)); });
    EXPECT_TRUE(failure.startsWith(QLatin1String("SocketException: Failed to listen on 127.0.0.1 port 54321"))) << failure.toStdString();
    // Listening comes before the browser is opened. Otherwise the user could finish signing in
    // with nothing there to receive the callback.
    EXPECT_TRUE(browser->opened.isEmpty());
}

TEST_F(HostedSignInOAuthFixedPort, AUserWithoutNameOrEmailGetsTheDefaultNames)
{
    hosted.addUser({QString(), QStringLiteral("anon-key-only"), QString(), true, std::nullopt, QStringLiteral("github"), false});
    // Tells the double which hosted user signs in. This account has no e-mail, so the text serves
    // purely as its key in the fake.
    browser->email = QStringLiteral("anon-key-only");
    HostedSignInService signIn = service();
    awaitStore(signIn.signInWithProvider(OAuthProvider::Github, std::nullopt, false));
    EXPECT_TRUE(log.lines().join(QLatin1Char('\n')).contains(QLatin1String("CREATING NEW LOCAL USER: username=supabase.User")));
    const OrderedJson registration = OrderedJson::parse(cloud.requestsTo("/auth/register-password").last().body.toStdString());
    // The defaults differ by place: the log line has "supabase.User", while the registration and
    // the local user get "User".
    EXPECT_EQ(registration["username"], "User");
    EXPECT_EQ(currentUserName(), QStringLiteral("User"));
}

TEST_F(HostedSignInOAuthFixedPort, TheListenerAnswersOverIpv6AndOnlyGet)
{
    OAuthLoopbackListener probe;
    try {
        probe.listen();
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    QTcpSocket v6;
    v6.connectToHost(QHostAddress(QHostAddress::LocalHostIPv6), 54321);
    // A machine without an IPv6 loopback cannot run the test, so it is skipped and not counted as
    // a failure.
    if (!v6.waitForConnected(2000))
        GTEST_SKIP() << "no IPv6 loopback here";
    // Path and code are as the listener expects them, so the method alone can be the reason for
    // the refusal.
    v6.write("POST /callback?code=abc HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // Waits until the first bytes arrive or the connection closes. The wait after it gives the
    // rest of the answer time to come in, and its result is not checked because the text read next
    // decides.
    ASSERT_TRUE(runUntil([&v6] { return v6.state() == QAbstractSocket::UnconnectedState || v6.bytesAvailable() > 0; }, 5s));
    runUntil([&v6] { return v6.state() == QAbstractSocket::UnconnectedState; }, 2s);
    EXPECT_TRUE(v6.readAll().startsWith("HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\n"));
    // The service below listens on the same port, so the probe has to give it up first.
    probe.close();
    EXPECT_TRUE(portIsFree(54321));

    // The redirect address says "localhost", which a browser may resolve to IPv6, so a complete
    // sign-in has to work that way as well.
    browser->overIpv6 = true;
    HostedSignInService signIn = service();
    awaitStore(signIn.signInWithProvider(OAuthProvider::Google, std::nullopt, false));
    EXPECT_TRUE(client->currentSession());
}

} // namespace
