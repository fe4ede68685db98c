// The sign-in flows of HostedSignInService: e-mail, sign-up, confirmation checks and the browser
// sign-in. The shared steps and the mapping are in hosted_sign_in_service.cpp.
#include "services/cloud/hosted_sign_in_service.h"

#include "services/cloud/account_auth_service.h"
#include "services/platform/url_launcher.h"
#include "storage/encryption_service.h"
#include "utils/log.h"

namespace zolvi {

namespace {

// Both checkPhrase and oauthSteps throw this text, so the e-mail and browser flows report a
// missing phrase in the same words.
const QString kPhraseRequired = QStringLiteral("Please enter your encryption key to connect this user.");
const QString kPhraseInvalid = QStringLiteral("Invalid encryption key; please re-enter the 24 words.");

QString orNull(const std::optional<QString> &text) { return text.value_or(QStringLiteral("null")); }
QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Connect mode needs a phrase, and a phrase must be 24 valid words.
void checkPhrase(const std::optional<QString> &phrase, bool required)
{
    // An absent phrase passes both tests when it is not required. A phrase that was given is
    // checked even when it is optional, so a mistyped one stops the sign-in instead of being
    // ignored.
    if (required && !phrase)
        throw CloudflareAuthException(kPhraseRequired);
    if (phrase && !EncryptionService::isValidMnemonic(*phrase))
        throw CloudflareAuthException(kPhraseInvalid);
}

} // namespace

// ---- E-mail -------------------------------------------------------------------------------------

QCoro::Task<std::optional<HostedUser>> HostedSignInService::emailSignInSteps(QString email, QString password,
                                                                              std::optional<QString> phrase,
                                                                              bool requirePhrase)
{
    // The coroutine frame holds its own shared pointer, so the client stays alive across each
    // suspension below.
    auto client = m_deps.client;
    const std::optional<HostedSession> existing = client->currentSession();
    logLine(QStringLiteral("[Auth] ====== Sign In Attempt ======"));
    logLine(QStringLiteral("[Auth] Email: ") + email);
    logLine(QStringLiteral("[Auth] Supabase URL: ") + client->url());
    logLine(QStringLiteral("[Auth] Existing session: %1, user: %2")
                .arg(yesNo(existing.has_value()), existing ? orNull(existing->user.email) : QStringLiteral("null")));
    // A session left from an earlier sign-in is ended first. signOut drops the local session even
    // when the service cannot be reached, so being offline does not keep the old user signed in
    // here.
    if (existing) {
        logLine(QStringLiteral("[Auth] Clearing stale session before sign in..."));
        co_await client->signOut();
    }
    const HostedSession session = co_await client->signInWithPassword(email, password);
    const HostedUser user = session.user;
    const OrderedJson mapping = co_await loadSupabaseMapping();
    // This must be read before setUpAccountAndLocalUser, which writes a mapping entry for a new
    // hosted user. Read afterwards, a first sign-in would look like a repeated one and
    // installPhraseIfNewlyMapped would skip the phrase.
    const std::optional<QString> earlier = mappedLocalUser(mapping, user.id);
    const std::optional<QString> normal = normalizeMnemonic(phrase);
    // The hosted session is already current at this point. A missing or invalid phrase therefore
    // throws into signInWithEmail, which signs out again; no product account or local user has
    // been touched yet.
    checkPhrase(normal, requirePhrase);
    co_await setUpAccountAndLocalUser(user);
    co_await installPhraseIfNewlyMapped(user, earlier, normal);
    logLine(QStringLiteral("[Auth] Sign in completed successfully"));
    co_return user;
}

// Runs emailSignInSteps and undoes the hosted sign-in when a step throws. The caller gets either a
// user whose steps have run to the end or the original exception.
QCoro::Task<std::optional<HostedUser>> HostedSignInService::signInWithEmail(QString email, QString password,
                                                                             std::optional<QString> encryptionMnemonic,
                                                                             bool requireEncryptionMnemonic)
{
    // Declared outside the try block, so the hold also covers the sign-out after a failure. It
    // ends when this local is destroyed, after the last step.
    const std::shared_ptr<void> hold = m_deps.client->holdEvents();
    std::exception_ptr error;
    std::optional<HostedUser> user;
    try {
        user = co_await emailSignInSteps(email, password, encryptionMnemonic, requireEncryptionMnemonic);
    } catch (const std::exception &e) {
        logSignInFailure(e);
        // C++ forbids co_await inside a catch handler. The exception is kept here, the sign-out is
        // awaited after the handler, and the same exception is then rethrown with its type intact.
        error = std::current_exception();
    }
    if (error) {
        co_await signOutSilently();
        std::rethrow_exception(error);
    }
    co_return user;
}

// Link mode by e-mail: the hosted user is attached to a local user that already exists, so no
// local user is created and no phrase is involved.
QCoro::Task<std::optional<HostedUser>> HostedSignInService::signInWithEmailAndMapTo(QString email, QString password,
                                                                                     QString localUserId)
{
    auto client = m_deps.client;
    const std::shared_ptr<void> hold = client->holdEvents();
    std::exception_ptr error;
    std::optional<HostedUser> user;
    try {
        const HostedSession session = co_await client->signInWithPassword(email, password);
        const OrderedJson mapping = co_await loadSupabaseMapping();
        // An existing entry refuses the link, even one that already names localUserId. The test
        // stands before setUpAccountAndLink, so a refusal leaves the mapping and the product
        // account as they were.
        if (mappedLocalUser(mapping, session.user.id))
            throw AccountAlreadyLinkedException();
        co_await setUpAccountAndLink(session.user, localUserId);
        user = session.user;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Error signing in with email and mapping: ") + errorText(e));
        error = std::current_exception();
    }
    if (error) {
        co_await signOutSilently();
        std::rethrow_exception(error);
    }
    co_return user;
}

namespace {

// True while the address still has to be confirmed or cannot be used for a new account. A
// confirmed user with one identity gives false; a confirmed user with an empty or absent identity
// list gives true. No user at all also gives false, so signUpSteps tests for the user separately.
bool needsVerification(const std::optional<HostedUser> &user)
{
    // An address that already has an account comes back with no identities.
    return user && (!user->emailConfirmedAt || !user->identities || user->identities->isEmpty());
}

} // namespace

// Passing no local user id makes signUpSteps create or reuse the mapped local user;
// signUpWithEmailAndMapTo passes one and links that user instead. The last argument is only the
// prefix of the failure log line.
QCoro::Task<SignUpResult> HostedSignInService::signUpWithEmail(QString email, QString password)
{
    SignUpResult result = co_await signUpSteps(email, password, std::nullopt,
                                               QStringLiteral("Error signing up with email: "));
    co_return result;
}

QCoro::Task<SignUpResult> HostedSignInService::signUpWithEmailAndMapTo(QString email, QString password,
                                                                       QString localUserId)
{
    SignUpResult result = co_await signUpSteps(email, password, localUserId,
                                               QStringLiteral("Error signing up with email and mapping: "));
    co_return result;
}

// Signs up and, when the user needs no confirmation, finishes the set-up at once. Otherwise it
// returns with needsVerification set and no account or local user prepared; checkSteps does that
// work once a password sign-in succeeds.
QCoro::Task<SignUpResult> HostedSignInService::signUpSteps(QString email, QString password,
                                                           std::optional<QString> localUserId, QString failureLog)
{
    auto client = m_deps.client;
    const std::shared_ptr<void> hold = client->holdEvents();
    std::exception_ptr error;
    SignUpResult result;
    try {
        const HostedSignUpResult answer = co_await client->signUp(email, password);
        result = SignUpResult{needsVerification(answer.user), answer.user};
        // The three outcomes are link, normal and nothing. A user who needs verification, or an
        // answer without a user, matches neither branch and is returned as it is.
        if (result.user && !result.needsVerification && localUserId)
            co_await setUpAccountAndLink(*result.user, *localUserId);
        else if (result.user && !result.needsVerification)
            co_await setUpAccountAndLocalUser(*result.user);
    } catch (const std::exception &e) {
        logLine(failureLog + errorText(e));
        error = std::current_exception();
    }
    if (error) {
        co_await signOutSilently();
        std::rethrow_exception(error);
    }
    co_return result;
}

QCoro::Task<bool> HostedSignInService::checkEmailVerified(QString email, QString password)
{
    const bool verified = co_await checkSteps(email, password, std::nullopt,
                                              QStringLiteral("Error checking email verification: "));
    co_return verified;
}

QCoro::Task<bool> HostedSignInService::checkEmailVerifiedAndMapTo(QString email, QString password, QString localUserId)
{
    const bool verified = co_await checkSteps(email, password, localUserId,
                                              QStringLiteral("Error checking email verification with mapping: "));
    co_return verified;
}

// Tests the confirmation by signing in with the password, so a true result means more than a
// check: the session stays current and the account and local user are set up. "Not confirmed"
// gives false, another refusal by the hosted service is rethrown, and a different failure, such as
// a missing link target, is logged and gives false.
QCoro::Task<bool> HostedSignInService::checkSteps(QString email, QString password, std::optional<QString> localUserId,
                                                  QString failureLog)
{
    auto client = m_deps.client;
    const std::shared_ptr<void> hold = client->holdEvents();
    std::exception_ptr hostedError;
    QString failure;
    // Handlers are tried in order, so the HostedAuthException one has to stand before the general
    // one; otherwise a refusal would be reduced to a logged false. Returning from a handler is
    // allowed in a coroutine, awaiting in one is not, which is why the sign-out comes after the
    // block.
    try {
        const HostedSession session = co_await client->signInWithPassword(email, password);
        if (localUserId)
            co_await setUpAccountAndLink(session.user, *localUserId);
        else
            co_await setUpAccountAndLocalUser(session.user);
        co_return true;
    } catch (const HostedAuthException &e) {
        // Not yet confirmed: nothing was signed in.
        if (e.message().toLower().contains(QLatin1String("email not confirmed")))
            co_return false;
        // Other refusals, such as a wrong password, are kept for the caller, since asking the user
        // to wait for the mail would not help.
        hostedError = std::current_exception();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // A null string means that the general handler did not run. A hosted refusal leaves it null
    // and is not logged here, because it reaches the caller through the rethrow below.
    if (!failure.isNull())
        logLine(failureLog + failure);
    co_await signOutSilently();
    if (hostedError)
        std::rethrow_exception(hostedError);
    co_return false;
}

// Needs no event hold and no sign-out on failure, because sending the mail does not start a
// session. The error is logged and passed on unchanged.
QCoro::Task<> HostedSignInService::resendVerificationEmail(QString email)
{
    auto client = m_deps.client;
    try {
        co_await client->resend(QStringLiteral("signup"), email);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Error resending verification email: ") + errorText(e));
        throw;
    }
}

// ---- Browser sign-in ----------------------------------------------------------------------------

QCoro::Task<std::optional<HostedUser>> HostedSignInService::signInWithProvider(OAuthProvider provider,
                                                                                std::optional<QString> encryptionMnemonic,
                                                                                bool requireEncryptionMnemonic)
{
    OAuthArgs args;
    args.encryptionMnemonic = std::move(encryptionMnemonic);
    args.requireEncryptionMnemonic = requireEncryptionMnemonic;
    std::optional<HostedUser> user = co_await signInWithSupabaseProvider(provider, std::move(args));
    co_return user;
}

QCoro::Task<std::optional<HostedUser>> HostedSignInService::signInWithProviderAndMapTo(OAuthProvider provider,
                                                                                        QString localUserId)
{
    // requireEncryptionMnemonic keeps its default of false and no phrase is set, so the phrase
    // checks in oauthSteps pass and no key is installed in link mode.
    OAuthArgs args;
    args.mapToUserId = std::move(localUserId);
    std::optional<HostedUser> user = co_await signInWithSupabaseProvider(provider, std::move(args));
    co_return user;
}

// The guard around oauthSteps, built like signInWithEmail: events stay held, and a failure at any
// step, from opening the port to installing the key, signs out before it is rethrown.
QCoro::Task<std::optional<HostedUser>> HostedSignInService::signInWithSupabaseProvider(OAuthProvider provider,
                                                                                        OAuthArgs args)
{
    const std::shared_ptr<void> hold = m_deps.client->holdEvents();
    std::exception_ptr error;
    std::optional<HostedUser> user;
    try {
        user = co_await oauthSteps(provider, std::move(args));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Error signing in with provider: ") + errorText(e));
        error = std::current_exception();
    }
    if (error) {
        co_await signOutSilently();
        std::rethrow_exception(error);
    }
    co_return user;
}

// Signs in through the browser and then serves all three modes. The checks run before the first
// change to the account or the mapping, and their order decides which error wins: a required
// phrase that is missing, then an existing link, then an invalid phrase, then an unknown link
// target.
QCoro::Task<std::optional<HostedUser>> HostedSignInService::oauthSteps(OAuthProvider provider, OAuthArgs args)
{
    const QString id = providerId(provider);
    logLine(QStringLiteral("[Auth] _signInWithSupabaseProvider: provider=%1, mapToUserId=%2, requireEncryptionMnemonic=%3")
                .arg(id, orNull(args.mapToUserId), yesNo(args.requireEncryptionMnemonic)));
    // Only Microsoft is asked for a scope explicitly; for the others no scopes are passed on.
    const std::optional<QString> scopes =
        provider == OAuthProvider::Microsoft ? std::optional<QString>(QStringLiteral("email")) : std::nullopt;
    const HostedSession session = co_await desktopOAuthFlow(id, scopes);
    const HostedUser user = session.user;
    logLine(QStringLiteral("[Auth] After OAuth: supabaseUser=%1, mapToUserId=%2").arg(user.id, orNull(args.mapToUserId)));

    const OrderedJson mapping = co_await loadSupabaseMapping();
    // Taken before the set-up below writes the mapping, since installPhraseIfNewlyMapped needs the
    // state from before this sign-in.
    const std::optional<QString> earlier = mappedLocalUser(mapping, user.id);
    const std::optional<QString> phrase = normalizeMnemonic(args.encryptionMnemonic);
    if (args.requireEncryptionMnemonic && !phrase)
        throw CloudflareAuthException(kPhraseRequired);
    // An earlier mapping is an error in link mode only. Without a target it is the usual repeated
    // sign-in, and syncLocalUser switches to the mapped user.
    if (args.mapToUserId && earlier)
        throw AccountAlreadyLinkedException();
    // Presence was settled above, so only the validity of a given phrase is left to test.
    checkPhrase(phrase, false);
    // mapSupabaseUserToLocalUser makes the same test, but only after initializeCloudflareAuth has
    // run. Testing here stops an unknown id before the product account is involved.
    if (args.mapToUserId && !localUserExists(*args.mapToUserId))
        throw Exception(QStringLiteral("Target local user not found for linking (id=%1)").arg(*args.mapToUserId));

    if (args.mapToUserId)
        co_await setUpAccountAndLink(user, *args.mapToUserId);
    else
        co_await setUpAccountAndLocalUser(user);
    co_await installPhraseIfNewlyMapped(user, earlier, phrase);
    co_return user;
}

// Runs the PKCE exchange: the browser address carries only the challenge, while the verifier stays
// in this frame until the code is redeemed. A code picked up on the way is of no use without that
// verifier.
QCoro::Task<HostedSession> HostedSignInService::desktopOAuthFlow(QString provider, std::optional<QString> scopes)
{
    auto client = m_deps.client;
    auto launcher = m_deps.launcher;
    const QString verifier = generateCodeVerifier();
    const QString challenge = generateCodeChallenge(verifier);
    // The port comes from the same options as the listener's, so the browser is sent back to the
    // port that is being listened on.
    const QString redirect = QStringLiteral("http://localhost:%1/callback").arg(m_deps.listener.port);
    const QUrl url = client->authorizationUrl(provider, scopes, redirect, challenge);

    // Listening has to begin before the browser opens. A provider that still remembers the user
    // can redirect at once, and that request would find a closed port.
    auto listener = std::make_unique<OAuthLoopbackListener>(m_deps.listener);
    listener->listen(); // a busy port fails here, passed on as it is
    std::exception_ptr error;
    HostedSession session;
    try {
        // A missing launcher counts as a browser that did not open. Full encoding keeps the
        // redirect address and the scopes intact as query values.
        const bool opened = launcher && launcher->openLink(url.toString(QUrl::FullyEncoded));
        if (!opened)
            throw Exception(QStringLiteral("Could not open browser for sign in"));
        const QString code = co_await listener->waitForCode();
        session = co_await client->exchangeCodeForSession(code, verifier);
    } catch (...) {
        error = std::current_exception();
    }
    // Reached after success and after failure alike, so the fixed port is free for the next
    // attempt before the error goes on.
    listener->close();
    if (error)
        std::rethrow_exception(error);
    co_return session;
}

} // namespace zolvi
