/*
 * Exercises the state objects behind the sign-in and e-mail verification pages without loading any
 * QML. A test builds a ScriptedSignIn, hands its operations to the state under test, calls the
 * state's setters and actions as a page would, and then reads back its properties. What reached
 * the account layer is read from the recorded call strings, and what the page was told to do from
 * signal spies. The scripted operations point back into the ScriptedSignIn, so it has to be
 * declared before the state that uses it and outlive it.
 */
#include "screens/account/sign_in_test_ops.h"

#include "support/await.h"
#include "support/qt_printers.h"

#include "screens/account/sign_in_screen_state.h"
#include "services/cloud/account_auth_service.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

TEST(SignInEmailPattern, AsciiWordCharactersDotsAndHyphens)
{
    struct Case {
        const char *email;
        bool valid;
    };
    // \xc3\xbc is the UTF-8 form of one letter outside ASCII, written as bytes so that the source
    // encoding does not matter. The escape ends at the @, which is not a hex digit.
    const Case cases[] = {
        {"a.b-c@x.y.zz", true}, {"user_1@example.com", true}, {"a@b.co", true},
        {"a@b.abcde", false},   {"\xc3\xbc@b.co", false},     {"a+b@c.io", false},
        {"a@b", false},         {"@b.co", false},             {"a@b.c", false},
        {"a b@c.io", false},    {"a@b..co", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SignInScreenState::isValidEmail(QString::fromUtf8(c.email)), c.valid) << c.email;
}

// One row of the mode table: the two optional constructor arguments first, then what the state
// must report for them.
struct ModeView {
    std::optional<QString> mapTo;
    std::optional<QString> phrase;
    const char *mode;
    const char *title;
    const char *heading;
    bool signUp;
};

// The two optionals pick the mode together. A mapTo gives "link" with or without a phrase, a
// phrase alone gives "connect", and neither gives "plain". Sign-up depends on the phrase alone:
// any row with a phrase forbids it, so the two "link" rows differ in that flag.
TEST(SignInScreenModes, TitleHeadingAndSignUpByMode)
{
    const ModeView cases[] = {
        {std::nullopt, std::nullopt, "plain", "Sign In", "Welcome", true},
        {QStringLiteral("local-1"), std::nullopt, "link", "Link Cloud Account", "Connect your profile to the cloud", true},
        {QStringLiteral("local-1"), QStringLiteral("w1 w2"), "link", "Link Cloud Account", "Connect your profile to the cloud", false},
        {std::nullopt, QStringLiteral("w1 w2"), "connect", "Connect Account", "Sign in to restore your cloud data", false},
    };
    for (const ModeView &c : cases) {
        ScriptedSignIn ops;
        SignInScreenState s(ops.operations(), c.mapTo, c.phrase, QStringLiteral("en"));
        EXPECT_EQ(s.mode(), QString::fromLatin1(c.mode));
        EXPECT_EQ(s.title(), QString::fromLatin1(c.title));
        EXPECT_EQ(s.heading(), QString::fromLatin1(c.heading));
        EXPECT_EQ(s.signUpAllowed(), c.signUp) << c.mode;
    }
}

// Input is checked before any operation runs. Blanks alone count as a missing address, not as a
// malformed one, and both fields are checked in one go, so the first row yields two errors. The
// minimum length holds for sign-up only: "12345" is refused there but sent on sign-in, where the
// server decides.
TEST(SignInScreenInput, ChecksBeforeEveryEmailAction)
{
    struct Case {
        const char *email;
        const char *password;
        bool signUp;
        const char *emailError;
        const char *passwordError;
    };
    const Case cases[] = {
        {"", "", false, "Email is required", "Password is required"},
        {"   ", "secret", false, "Email is required", ""},
        {"a@b.abcde", "secret", false, "Please enter a valid email address", ""},
        {"a@b.co", "12345", true, "", "Password must be at least 6 characters"},
        {"a@b.co", "12345", false, "", ""},
    };
    for (const Case &c : cases) {
        ScriptedSignIn ops;
        SignInScreenState s(ops.operations(), std::nullopt, std::nullopt, QStringLiteral("en"));
        s.setEmail(QString::fromUtf8(c.email));
        s.setPassword(QString::fromUtf8(c.password));
        // The task also finishes when the input is refused; it then ends without having called an
        // operation.
        await(s.emailAction(c.signUp));
        EXPECT_EQ(s.emailError(), QString::fromUtf8(c.emailError)) << c.email;
        EXPECT_EQ(s.passwordError(), QString::fromUtf8(c.passwordError)) << c.password;
        // Checked in both directions: a row that expects an error must have sent nothing, and a
        // row without one must have sent something. Wrapping the literals in QByteArray compares
        // their text instead of their pointers.
        EXPECT_EQ(ops.calls.isEmpty(), QByteArray(c.emailError) != "" || QByteArray(c.passwordError) != "");
        // Typing clears the error of that field only.
        if (!s.emailError().isEmpty() && !s.passwordError().isEmpty()) {
            // Reached by the first row only, where both fields are in error. "x" is no valid
            // address either, so this also shows that typing removes the error without checking
            // the new text.
            s.setEmail(QStringLiteral("x"));
            EXPECT_TRUE(s.emailError().isEmpty());
            EXPECT_FALSE(s.passwordError().isEmpty());
        }
    }
}

// The address is trimmed, but blanks in a password can be part of it and must reach the server
// unchanged.
TEST(SignInScreenInput, SendsTheEmailTrimmedAndThePasswordAsTypedThenCloses)
{
    ScriptedSignIn ops;
    SignInScreenState s(ops.operations(), std::nullopt, QStringLiteral("w1 w2"), QStringLiteral("en"));
    // The spy is connected before the action starts, so no emission can be missed.
    QSignalSpy closed(&s, &SignInScreenState::closeRequested);
    s.setEmail(QStringLiteral("  ann@example.com \t"));
    s.setPassword(QStringLiteral(" pass word "));
    // A QCoro task runs at once up to its first suspension, here the scripted delay. That is why
    // isLoading can be checked before anything is awaited.
    auto task = s.emailAction(false);
    EXPECT_TRUE(s.isLoading());
    await(std::move(task));
    EXPECT_FALSE(s.isLoading());
    // The fields are address, password, mapTo, phrase and the require flag, with "-" for an absent
    // optional. The flag prints as 1 here because a phrase was given; a sign-in without one
    // records 0.
    EXPECT_EQ(ops.calls, QStringList{QStringLiteral("signIn|ann@example.com| pass word |-|w1 w2|1")});
    EXPECT_EQ(closed.size(), 1);

    // The second half covers the link mode: the local id must go along with both a sign-up and a
    // provider sign-in. One state runs both actions in turn, so a finished action leaves it
    // usable.
    ScriptedSignIn link;
    SignInScreenState linked(link.operations(), QStringLiteral("local-7"), std::nullopt, QStringLiteral("en"));
    linked.setEmail(QStringLiteral("ann@example.com"));
    linked.setPassword(QStringLiteral("secret"));
    await(linked.emailAction(true));
    // Microsoft is recorded under the provider id "azure", which is the name the hosted service
    // receives.
    await(linked.providerAction(OAuthProvider::Microsoft));
    EXPECT_EQ(link.calls, (QStringList{QStringLiteral("signUp|ann@example.com|secret|local-7"),
                                       QStringLiteral("provider|azure|local-7|-|0")}));
}

// Several rows of the error table can match one exception, so their order matters. "Connection
// timeout" is reported as a connection error, while "Gateway Timeout" gets the timeout text. A
// code can decide alone: INVALID_CREDENTIALS wins over the message "Something odd", whatever its
// letter case. A plain Exception takes another path, so "OAuth timed out" ends in the general
// fallback and not in the timeout row.
TEST(SignInScreenErrors, FirstMatchingRowWins)
{
    // Builds a hosted error with a fixed status, so that only the message and the optional code
    // differ between rows.
    const auto hosted = [](const char *message, std::optional<QString> code = std::nullopt) {
        return std::make_exception_ptr(HostedAuthException(QString::fromUtf8(message), QStringLiteral("400"), code));
    };
    struct Case {
        std::exception_ptr error;
        const char *fallback;
        const char *title;
        const char *message;
        const char *help;
    };
    // make_exception_ptr keeps the concrete type of each exception, which lets one table hold all
    // kinds. The fallback key matters only where no row matches: it selects "Failed to sign in:"
    // or "Failed to sign up:" before the exception's own text.
    const Case cases[] = {
        {std::make_exception_ptr(AccountAlreadyLinkedException()), "signInFailed", "Account Already Linked",
         "This cloud account is already linked. Use \"Connect subscribed user\" on the Settings page to connect it on this device.",
         "Use \"Connect subscribed user\" and enter your encryption key to add this cloud account on this device."},
        {std::make_exception_ptr(CloudflareAuthException(QStringLiteral("Error connecting to Zolvi AI servers. Please try again."))),
         "signInFailed", "Cloud Sync Error", "Error connecting to Zolvi AI servers. Please try again.",
         "Please check your internet connection and try again."},
        {std::make_exception_ptr(CloudflareAuthException(QStringLiteral("Cloud sync did not return an account id."))),
         "signInFailed", "Cloud Sync Error", "Cloud sync did not return an account id.", ""},
        {hosted("Something odd", QStringLiteral("INVALID_CREDENTIALS")), "signInFailed", "Incorrect Login Details",
         "The email or password you entered is incorrect.",
         "Please double-check your credentials and try again.\n\nIf you forgot your password, contact support for assistance."},
        {hosted("Email not confirmed"), "signInFailed", "Email Not Verified",
         "Please verify your email address before signing in.",
         "Check your inbox for a verification email and click the confirmation link.\n\nDidn't receive it? Use the Sign Up screen to resend verification."},
        {hosted("Connection timeout"), "signInFailed", "Connection Error", "Unable to connect to the authentication server.",
         "Please check your internet connection and try again."},
        {hosted("Gateway Timeout"), "signInFailed", "Connection Timeout", "The connection to the server timed out.",
         "Please check your internet connection and try again."},
        {hosted("Nope", QStringLiteral("user_not_found")), "signInFailed", "Account Not Found",
         "No account exists with this email address.",
         "Please check the email address or use Sign Up to create a new account."},
        {hosted("Too many requests"), "signInFailed", "Too Many Attempts", "Too many failed login attempts.",
         "Please wait a few minutes before trying again."},
        {hosted("Signups not allowed for this instance"), "signUpFailed", "Sign In Failed",
         "Signups not allowed for this instance", "If this problem persists, please contact support."},
        {std::make_exception_ptr(Exception(QStringLiteral("socket closed"))), "signInFailed", "Network Error",
         "Unable to connect to the server.", "Please check your internet connection and try again."},
        {std::make_exception_ptr(Exception(QStringLiteral("OAuth timed out"))), "signInFailed", "Sign In Failed",
         "Failed to sign in: Exception: OAuth timed out", "If this problem persists, please contact support."},
        {std::make_exception_ptr(Exception(QStringLiteral("boom"))), "signUpFailed", "Sign In Failed",
         "Failed to sign up: Exception: boom", "If this problem persists, please contact support."},
    };
    for (const Case &c : cases) {
        const AuthErrorDialog d = describeAuthError(c.error, QString::fromLatin1(c.fallback), QStringLiteral("en"));
        EXPECT_EQ(d.title, QString::fromUtf8(c.title)) << c.message;
        EXPECT_EQ(d.message, QString::fromUtf8(c.message));
        EXPECT_EQ(d.help, QString::fromUtf8(c.help)) << c.message;
    }
    // The already-linked message stays English; title and help follow the language.
    const AuthErrorDialog german =
        describeAuthError(std::make_exception_ptr(AccountAlreadyLinkedException()), QStringLiteral("signInFailed"), QStringLiteral("de"));
    EXPECT_TRUE(german.message.startsWith(QLatin1String("This cloud account is already linked.")));
    // Asks only that the title is translated, without fixing the German wording.
    EXPECT_NE(german.title, QStringLiteral("Account Already Linked"));
}

TEST(SignInScreenErrors, AFailureStaysOpenWithTheDialogAndKeepsTheFields)
{
    ScriptedSignIn ops;
    SignInScreenState s(ops.operations(), std::nullopt, std::nullopt, QStringLiteral("en"));
    QSignalSpy closed(&s, &SignInScreenState::closeRequested);
    s.setEmail(QStringLiteral("ann@example.com"));
    s.setPassword(QStringLiteral("secret"));
    // The next operation takes this function and clears it, so the failure hits the provider
    // sign-in and not the sign-up further down.
    ops.failWith = [] { throw Exception(QStringLiteral("OAuth timed out")); };
    await(s.providerAction(OAuthProvider::Apple));
    EXPECT_TRUE(s.errorShown());
    EXPECT_EQ(s.errorTitle(), QStringLiteral("Sign In Failed"));
    EXPECT_EQ(s.errorMessage(), QStringLiteral("Failed to sign in: Exception: OAuth timed out"));
    EXPECT_FALSE(s.isLoading());
    EXPECT_EQ(closed.size(), 0);
    // The sign-up below relies on the kept fields: "secret" has exactly the six characters a
    // sign-up needs, so the input checks pass and the operation is reached.
    EXPECT_EQ(s.email(), QStringLiteral("ann@example.com"));
    s.dismissError();
    EXPECT_FALSE(s.errorShown());

    // A sign-up answered without any user is a failure, not a success.
    ops.signUpResult = SignUpResult{false, std::nullopt};
    await(s.emailAction(true));
    EXPECT_EQ(closed.size(), 0);
    EXPECT_TRUE(s.errorMessage().startsWith(QLatin1String("Failed to sign up: "))) << s.errorMessage().toStdString();
}

// A sign-up that needs confirmation keeps its action suspended while the verification state
// exists. Verifying ends it with closeRequested; closing the verification ends it without, so the
// user is back on the form.
TEST(SignInScreenVerification, ASignUpThatNeedsConfirmationWaitsForTheVerificationScreen)
{
    for (const bool confirmed : {false, true}) {
        ScriptedSignIn ops;
        ops.signUpResult = SignUpResult{true, HostedUser{QStringLiteral("u1"), QStringLiteral("ann@example.com")}};
        SignInScreenState s(ops.operations(), std::nullopt, std::nullopt, QStringLiteral("en"));
        QSignalSpy closed(&s, &SignInScreenState::closeRequested);
        // Set before the action creates the verification state. With an hour between ticks, no
        // timed check can interfere, and only checkNow or close ends the wait.
        s.setPollInterval(1h);
        s.setEmail(QStringLiteral("ann@example.com"));
        s.setPassword(QStringLiteral("secret"));
        // Kept and not awaited here, because it cannot finish until one of the branches below has
        // acted.
        auto action = s.emailAction(true);
        // An ASSERT, since the pointer is dereferenced right after. The verification state appears
        // only once the sign-up has answered.
        ASSERT_TRUE(runUntil([&s] { return s.verification() != nullptr; }, 5s));
        EmailVerificationState *v = s.verification();
        EXPECT_EQ(v->email(), QStringLiteral("ann@example.com"));
        if (confirmed) {
            ops.verifiedAnswers = {true};
            v->checkNow();
        } else {
            v->close();
        }
        await(std::move(action));
        // The screen has let go of the verification state by now, so v must not be used from here
        // on.
        EXPECT_EQ(s.verification(), nullptr);
        EXPECT_EQ(closed.size(), confirmed ? 1 : 0);
        EXPECT_FALSE(s.isLoading());
    }
}

TEST(EmailVerificationPoll, ChecksOnTheTimerOnResumeAndNeverAfterVerified)
{
    ScriptedSignIn ops;
    // A check that throws takes no answer from this list. One failure plus these three answers
    // therefore makes four checks before the state is verified.
    ops.verifiedAnswers = {false, false, true};
    EmailVerificationState v(ops.operations(), QStringLiteral("ann@example.com"), QStringLiteral("secret"),
                             QStringLiteral("local-1"), QStringLiteral("en"), 60ms);
    QSignalSpy closed(&v, &EmailVerificationState::closed);
    // Nothing at once: the first check comes with the first tick.
    EXPECT_TRUE(ops.calls.isEmpty());
    ASSERT_TRUE(runUntil([&ops] { return ops.calls.size() == 1; }, 5s));
    EXPECT_EQ(ops.calls.first(), QStringLiteral("check|ann@example.com|secret|local-1"));
    // A failing check looks like "not yet" and shows nothing.
    ops.failWith = [] { throw Exception(QStringLiteral("offline")); };
    ASSERT_TRUE(runUntil([&ops] { return ops.calls.size() == 2; }, 5s));
    EXPECT_TRUE(v.statusMessage().isEmpty());
    // Lets the running check finish, so that the resume below finds the state idle.
    ASSERT_TRUE(runUntil([&v] { return !v.isChecking(); }, 5s));
    v.onApplicationActive();
    ASSERT_TRUE(runUntil([&closed] { return closed.size() == 1; }, 5s));
    // The argument of closed tells whether the address was verified.
    EXPECT_TRUE(closed.first().first().toBool());
    EXPECT_TRUE(v.isVerified());
    EXPECT_FALSE(v.isPolling());
    // The count is taken at this point instead of being written as a number, because the checks so
    // far depend on timing.
    const qsizetype after = ops.calls.size();
    v.onApplicationActive();
    v.checkNow();
    // The condition never holds, so this runs the event loop for the full 200 ms, more than three
    // intervals of 60 ms. A timer still alive would add a call in that time.
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(ops.calls.size(), after);
}

// The one-hour interval keeps timed checks out of the recorded calls, so the list at the end can
// be compared exactly.
TEST(EmailVerificationResend, ShowsWhatHappened)
{
    ScriptedSignIn ops;
    EmailVerificationState v(ops.operations(), QStringLiteral("ann@example.com"), QStringLiteral("secret"), std::nullopt,
                             QStringLiteral("en"), 1h);
    await(v.resend());
    EXPECT_EQ(v.statusMessage(), QStringLiteral("Verification email sent!"));
    EXPECT_FALSE(v.statusIsError());
    // Unlike failWith this flag stays set, and it is the one the scripted resend looks at.
    ops.resendFails = true;
    // Read between start and answer: the earlier success text must vanish at once, so it cannot be
    // taken for the result of the second attempt.
    auto again = v.resend();
    EXPECT_TRUE(v.isResending());
    EXPECT_TRUE(v.statusMessage().isEmpty());
    await(std::move(again));
    EXPECT_EQ(v.statusMessage(), QStringLiteral("Failed to send email: Exception: rate limited"));
    EXPECT_TRUE(v.statusIsError());
    EXPECT_FALSE(v.isResending());
    // The failed attempt is listed too, since a call is recorded before it throws.
    EXPECT_EQ(ops.calls, (QStringList{QStringLiteral("resend|ann@example.com"), QStringLiteral("resend|ann@example.com")}));
}

} // namespace
