#pragma once

#include "services/cloud/hosted_auth_rest_client.h"
#include "services/cloud/oauth_loopback_listener.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

class AccountAuthService;
class SQLiteStorage;
class UrlLauncher;

// Link mode found the cloud account already linked to a local user. The text form is the
// message alone, in English in every language.
class AccountAlreadyLinkedException : public Error {
public:
    AccountAlreadyLinkedException();
};

// What an e-mail sign-up gave.
struct SignUpResult {
    bool needsVerification = false;
    std::optional<HostedUser> user;
};

// The four browser sign-ins: the hosted service's provider id and the scopes asked for.
enum class OAuthProvider { Apple, Google, Microsoft, Github };

// The sign-in half of the account service: e-mail sign-in and sign-up, the confirmation checks,
// the browser (OAuth, PKCE) sign-in through a loopback listener, and the mapping of hosted users
// to local users ("supabase_mapping" in the common database). After a hosted sign-in it sets up
// the product account (AccountAuthService), makes the mapped local user current and renames it
// to the account's user name. A step that fails after the hosted sign-in signs the hosted
// session out again and passes the error on.
//
// Three modes: normal (nothing given), link (a local user id: that user gets the cloud account)
// and connect (a recovery phrase, installed as the content key of the local user this sign-in
// maps first). Auth-state events are held while a flow runs, so that what starts on "signedIn"
// (the first sync pass) sees the mapped local user already current. UI thread.
class HostedSignInService {
public:
    struct Dependencies {
        std::shared_ptr<HostedAuthRestClient> client;
        std::shared_ptr<AccountAuthService> account;
        std::shared_ptr<SQLiteStorage> storage;
        std::shared_ptr<UrlLauncher> launcher;
        OAuthListenerOptions listener;
    };

    static constexpr const char *kMappingKey = "supabase_mapping";

    explicit HostedSignInService(Dependencies dependencies);

    QCoro::Task<std::optional<HostedUser>> signInWithEmail(QString email, QString password,
                                                           std::optional<QString> encryptionMnemonic,
                                                           bool requireEncryptionMnemonic);
    QCoro::Task<std::optional<HostedUser>> signInWithEmailAndMapTo(QString email, QString password, QString localUserId);
    QCoro::Task<SignUpResult> signUpWithEmail(QString email, QString password);
    QCoro::Task<SignUpResult> signUpWithEmailAndMapTo(QString email, QString password, QString localUserId);
    QCoro::Task<bool> checkEmailVerified(QString email, QString password);
    QCoro::Task<bool> checkEmailVerifiedAndMapTo(QString email, QString password, QString localUserId);
    QCoro::Task<> resendVerificationEmail(QString email);
    QCoro::Task<std::optional<HostedUser>> signInWithProvider(OAuthProvider provider,
                                                              std::optional<QString> encryptionMnemonic,
                                                              bool requireEncryptionMnemonic);
    QCoro::Task<std::optional<HostedUser>> signInWithProviderAndMapTo(OAuthProvider provider, QString localUserId);
    QCoro::Task<std::optional<QString>> getLinkedSupabaseUid(QString localUserId);
    std::optional<HostedUser> currentUser() const;

    static QString providerId(OAuthProvider provider);
    // 32 random bytes, Base64url without "=" (43 characters).
    static QString generateCodeVerifier();
    // SHA-256 of the verifier, Base64url without "=" (43 characters).
    static QString generateCodeChallenge(const QString &verifier);
    // Trimmed, white space runs made single spaces; none when nothing is left.
    static std::optional<QString> normalizeMnemonic(const std::optional<QString> &text);

private:
    struct OAuthArgs {
        std::optional<QString> encryptionMnemonic;
        std::optional<QString> mapToUserId;
        bool requireEncryptionMnemonic = false;
    };
    QCoro::Task<std::optional<HostedUser>> signInWithSupabaseProvider(OAuthProvider provider, OAuthArgs args);
    QCoro::Task<std::optional<HostedUser>> oauthSteps(OAuthProvider provider, OAuthArgs args);
    QCoro::Task<std::optional<HostedUser>> emailSignInSteps(QString email, QString password,
                                                            std::optional<QString> phrase, bool requirePhrase);
    QCoro::Task<SignUpResult> signUpSteps(QString email, QString password, std::optional<QString> localUserId,
                                          QString failureLog);
    QCoro::Task<bool> checkSteps(QString email, QString password, std::optional<QString> localUserId,
                                 QString failureLog);
    QCoro::Task<HostedSession> desktopOAuthFlow(QString provider, std::optional<QString> scopes);
    // Steps 6 to 8 of the e-mail sign-in: product account, local user, user name.
    QCoro::Task<> setUpAccountAndLocalUser(HostedUser user);
    // The link-mode steps: product account attached, the hosted user mapped to `localUserId`.
    QCoro::Task<> setUpAccountAndLink(HostedUser user, QString localUserId);
    QCoro::Task<> installPhraseIfNewlyMapped(HostedUser user, std::optional<QString> earlier,
                                             std::optional<QString> phrase);
    QCoro::Task<> signOutSilently();
    QCoro::Task<OrderedJson> loadSupabaseMapping();
    QCoro::Task<> syncLocalUser(HostedUser user);
    QCoro::Task<> mapSupabaseUserToLocalUser(HostedUser user, QString localUserId);
    // The local user the mapping gives a hosted user, if any.
    static std::optional<QString> mappedLocalUser(const OrderedJson &mapping, const QString &hostedId);
    bool localUserExists(const QString &localUserId) const;
    std::optional<QString> localUsername(const QString &localUserId) const;
    void logSignInFailure(const std::exception &e);

    Dependencies m_deps;
};

} // namespace zolvi
