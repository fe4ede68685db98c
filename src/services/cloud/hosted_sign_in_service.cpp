/*
 * Turns a hosted user into a current local user with a product account, and supplies the helpers
 * the sign-in flows build on. The link between the two kinds of user is one JSON object in the
 * settings, keyed by hosted id with the local user id as value; it is loaded anew for each use and
 * written back whole. The set-up steps run in a fixed order: product account, then mapping and
 * switch of the local user, then the account's user name. A recovery phrase comes last, because it
 * needs the mapping those steps have written.
 */
#include "services/cloud/hosted_sign_in_service.h"

#include "services/cloud/account_auth_service.h"
#include "services/platform/url_launcher.h"
#include "storage/encryption_service.h"
#include "storage/sqlite_storage.h"
#include "utils/crypto.h"
#include "utils/log.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace zolvi {

namespace {

const QString kAlreadyLinked = QStringLiteral(
    "This cloud account is already linked. Use \"Connect subscribed user\" on the Settings page to connect it on "
    "this device.");

QString orNull(const std::optional<QString> &text) { return text.value_or(QStringLiteral("null")); }

// The URL alphabet uses "-" and "_" in place of "+" and "/", so verifier and challenge can stand
// in a query without escaping.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

AccountAlreadyLinkedException::AccountAlreadyLinkedException()
    : Error(QString(), kAlreadyLinked)
{
}

// The client, account and storage pointers are used without a null test and must be set. The
// launcher may be null; desktopOAuthFlow then fails as if the browser had not opened.
HostedSignInService::HostedSignInService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
}

std::optional<HostedUser> HostedSignInService::currentUser() const
{
    const std::optional<HostedSession> session = m_deps.client->currentSession();
    return session ? std::optional<HostedUser>(session->user) : std::nullopt;
}

// These ids go into the authorisation address and must match the names the hosted service uses;
// Microsoft accounts are called "azure" there.
QString HostedSignInService::providerId(OAuthProvider provider)
{
    switch (provider) {
    case OAuthProvider::Apple:
        return QStringLiteral("apple");
    case OAuthProvider::Google:
        return QStringLiteral("google");
    case OAuthProvider::Microsoft:
        return QStringLiteral("azure");
    case OAuthProvider::Github:
        return QStringLiteral("github");
    }
    // Reached only by a value outside the four enumerators, as the switch covers each of them.
    return QString();
}

// 32 bytes make 44 Base64 characters, the last of them padding, which leaves 43. That is the
// shortest verifier PKCE allows, so fewer bytes would break the exchange.
QString HostedSignInService::generateCodeVerifier() { return base64Url(crypto::randomBytes(32)); }

QString HostedSignInService::generateCodeChallenge(const QString &verifier)
{
    // The hash is taken over the verifier's text, not over the random bytes behind it, because the
    // service repeats the calculation on the text it receives with the code.
    return base64Url(crypto::sha256(verifier.toUtf8()));
}

// Makes a pasted phrase comparable: " one  two\n" becomes "one two". Text of white space alone
// becomes none and so counts as a missing phrase, not an invalid one. Letter case is left alone.
std::optional<QString> HostedSignInService::normalizeMnemonic(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
    QString normal = text->trimmed();
    normal.replace(kSpaces, QStringLiteral(" "));
    return normal.isEmpty() ? std::nullopt : std::optional<QString>(normal);
}

// ---- Mapping and local users --------------------------------------------------------------------

QCoro::Task<OrderedJson> HostedSignInService::loadSupabaseMapping()
{
    auto storage = m_deps.storage;
    const std::optional<OrderedJson> stored = co_await storage->getSetting(QString::fromLatin1(kMappingKey));
    // A missing setting and one that is not an object both read as an empty mapping, so callers
    // can search it and insert by key without further tests.
    if (stored && stored->is_object())
        co_return OrderedJson(*stored);
    co_return OrderedJson::object();
}

std::optional<QString> HostedSignInService::mappedLocalUser(const OrderedJson &mapping, const QString &hostedId)
{
    const auto it = mapping.find(hostedId.toStdString());
    // An entry whose value is not a string counts as unmapped.
    if (it == mapping.end() || !it->is_string())
        return std::nullopt;
    return json::toQ(it->get<std::string>());
}

bool HostedSignInService::localUserExists(const QString &localUserId) const
{
    for (const User &user : m_deps.storage->getAllUsers()) {
        if (user.id() == localUserId)
            return true;
    }
    return false;
}

// An empty user name is treated like an unknown user, so setUpAccountAndLink falls back to the
// name derived from the hosted user.
std::optional<QString> HostedSignInService::localUsername(const QString &localUserId) const
{
    for (const User &user : m_deps.storage->getAllUsers()) {
        if (user.id() == localUserId && !user.username().isEmpty())
            return user.username();
    }
    return std::nullopt;
}

// Makes the mapped local user current, creating and mapping one on the first sign-in. Errors are
// logged and not passed on, so the steps after it still run; installPhraseIfNewlyMapped allows for
// a mapping that was not written.
QCoro::Task<> HostedSignInService::syncLocalUser(HostedUser user)
{
    auto storage = m_deps.storage;
    logLine(QStringLiteral("[Auth] _syncLocalUser called: supabaseUid=%1, email=%2").arg(user.id, orNull(user.email)));
    try {
        OrderedJson mapping = co_await loadSupabaseMapping();
        const std::optional<QString> mapped = mappedLocalUser(mapping, user.id);
        if (mapped) {
            co_await storage->switchUser(*mapped);
            co_return;
        }
        // The full name is preferred, then the e-mail address, then a fixed name, so a new user
        // gets a name even when the hosted record holds neither.
        const QString name = user.fullName ? *user.fullName : user.email.value_or(QStringLiteral("supabase.User"));
        logLine(QStringLiteral("[Auth] CREATING NEW LOCAL USER: username=%1 for supabaseUid=%2").arg(name, user.id));
        const User created = co_await storage->createUser(name, QStringLiteral("standard"));
        logLine(QStringLiteral("[Auth] Created local user: ") + created.id());
        mapping[user.id.toStdString()] = created.id().toStdString();
        // Saved before the switch: if switching fails, the next sign-in finds this user in the
        // mapping instead of creating a second one.
        co_await storage->setSetting(QString::fromLatin1(kMappingKey), mapping);
        co_await storage->switchUser(created.id());
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Error syncing local user: ") + errorText(e));
    }
}

// Link mode's counterpart of syncLocalUser. It creates nothing, and its errors reach the caller.
// An entry the hosted user already has is overwritten, so flows that must refuse a second link
// test for it beforehand.
QCoro::Task<> HostedSignInService::mapSupabaseUserToLocalUser(HostedUser user, QString localUserId)
{
    auto storage = m_deps.storage;
    logLine(QStringLiteral("[Auth] _mapSupabaseUserToLocalUser: supabaseUid=%1, localUserId=%2").arg(user.id, localUserId));
    if (!localUserExists(localUserId))
        throw Exception(QStringLiteral("Target local user not found for mapping (id=%1)").arg(localUserId));
    OrderedJson mapping = co_await loadSupabaseMapping();
    mapping[user.id.toStdString()] = localUserId.toStdString();
    co_await storage->setSetting(QString::fromLatin1(kMappingKey), mapping);
    co_await storage->switchUser(localUserId);
}

// Searches the mapping backwards, from local id to hosted id. If several hosted users map to the
// same local user, the first in the mapping's order is returned. A failed read gives none, just
// like a user without a link.
QCoro::Task<std::optional<QString>> HostedSignInService::getLinkedSupabaseUid(QString localUserId)
{
    try {
        const OrderedJson mapping = co_await loadSupabaseMapping();
        for (auto it = mapping.begin(); it != mapping.end(); ++it) {
            if (it->is_string() && json::toQ(it->get<std::string>()) == localUserId)
                co_return json::toQ(it.key());
        }
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Error checking Supabase link: ") + errorText(e));
    }
    co_return std::nullopt;
}

// ---- Shared steps -------------------------------------------------------------------------------

QCoro::Task<> HostedSignInService::signOutSilently()
{
    auto client = m_deps.client;
    QString failure;
    try {
        co_await client->signOut();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!failure.isNull())
        logLine(QStringLiteral("Error signing out after failure: ") + failure);
}

QCoro::Task<> HostedSignInService::setUpAccountAndLocalUser(HostedUser user)
{
    auto account = m_deps.account;
    const QString preferred = AccountAuthService::preferredCloudflareUsername(user, user.fullName);
    const std::optional<QString> accountName = co_await account->initializeCloudflareAuth(preferred, false);
    // The local user has to be current before the account's name is applied, as no target user is
    // named in that call.
    co_await syncLocalUser(user);
    co_await account->applyCloudflareUsername(accountName, std::nullopt);
}

QCoro::Task<> HostedSignInService::setUpAccountAndLink(HostedUser user, QString localUserId)
{
    auto account = m_deps.account;
    // The name the local user already has wins over one derived from the hosted user.
    const QString name =
        localUsername(localUserId).value_or(AccountAuthService::preferredCloudflareUsername(user, user.fullName));
    const std::optional<QString> accountName = co_await account->initializeCloudflareAuth(name, true);
    // The mapping is written only after the account step has succeeded, so a failure there leaves
    // the local user unlinked.
    co_await mapSupabaseUserToLocalUser(user, localUserId);
    const std::optional<QString> target(localUserId);
    co_await account->applyCloudflareUsername(accountName, target);
}

QCoro::Task<> HostedSignInService::installPhraseIfNewlyMapped(HostedUser user, std::optional<QString> earlier,
                                                              std::optional<QString> phrase)
{
    // A hosted user mapped before this sign-in keeps its local user's key.
    if (!phrase || earlier)
        co_return;
    // Read again because the set-up has changed it since the caller's copy. The entry is still
    // missing when syncLocalUser failed, and then there is no user whose key could be replaced.
    const OrderedJson mapping = co_await loadSupabaseMapping();
    const std::optional<QString> mapped = mappedLocalUser(mapping, user.id);
    if (!mapped)
        co_return;
    const std::shared_ptr<EncryptionService> encryption = m_deps.storage->encryption();
    // The phrase must arrive normalised and valid; both callers run normalizeMnemonic and
    // checkPhrase before the set-up.
    co_await encryption->replaceUserKey(*mapped, *phrase);
}

void HostedSignInService::logSignInFailure(const std::exception &e)
{
    logLine(QStringLiteral("[Auth] ====== Sign In Failed ======"));
    logLine(QStringLiteral("[Auth] Error type: ") + typeName(e));
    logLine(QStringLiteral("[Auth] Error: ") + errorText(e));
    // Only errors of the hosted service carry a status code and a separate message, so other types
    // skip these two lines.
    if (const auto *hosted = dynamic_cast<const HostedAuthException *>(&e)) {
        logLine(QStringLiteral("[Auth] Status code: ") + hosted->statusCode());
        logLine(QStringLiteral("[Auth] Error message: ") + hosted->message());
    }
    logLine(QStringLiteral("Error signing in with email: ") + errorText(e));
}

} // namespace zolvi
