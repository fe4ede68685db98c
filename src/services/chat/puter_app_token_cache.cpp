/*
 * Remembers a single application token together with the SHA-256 hash of its user token; lookup
 * and removal compare hashes, so the user token itself is not kept here.
 */
#include "services/chat/puter_app_token_cache.h"

#include "utils/crypto.h"

namespace zolvi {

namespace {

QByteArray userTokenHash(const QString &userToken)
{
    return crypto::sha256(userToken.toUtf8());
}

} // namespace

std::optional<QString> PuterAppTokenCache::tokenFor(const QString &userToken) const
{
    if (m_entry && m_entry->userTokenHash == userTokenHash(userToken))
        return m_entry->appToken;
    return std::nullopt;
}

void PuterAppTokenCache::store(const QString &userToken, QString appToken)
{
    m_entry = Entry{userTokenHash(userToken), std::move(appToken)};
}

void PuterAppTokenCache::dropFor(const QString &userToken)
{
    // An entry obtained from another user token stays.
    if (tokenFor(userToken))
        m_entry.reset();
}

} // namespace zolvi
