#include "services/cloud/hmac_auth_helper.h"

#include "config/environment_config.h"

#include <QDateTime>

#include <openssl/evp.h>

#include <array>

namespace zolvi {

namespace {

// HMAC-SHA256 through OpenSSL's one-shot MAC call. Kept here rather than in a shared crypto
// helper: this file is its only user. A key longer than the 64-byte block is hashed first, as
// RFC 2104 prescribes; OpenSSL does that itself.
QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    size_t outLength = 0;
    const unsigned char *result =
        EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.constData(), size_t(key.size()),
                  reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()),
                  out.data(), out.size(), &outLength);
    if (!result)
        return {};
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(outLength));
}

} // namespace

HmacAuthHelper::HmacAuthHelper(Clock clock, std::optional<QByteArray> signingKey)
    : m_clock(std::move(clock))
    , m_signingKey(std::move(signingKey))
{
}

void HmacAuthHelper::init()
{
    init(EnvironmentConfig::buildNumber());
}

void HmacAuthHelper::init(const QString &buildNumber)
{
    m_buildNumber = buildNumber;
    m_platform = QString::fromLatin1(kPlatform);
}

QString HmacAuthHelper::signature(const QByteArray &key, const QString &timestampText)
{
    return QString::fromLatin1(hmacSha256(key, key + timestampText.toUtf8()).toBase64());
}

QMap<QString, QString> HmacAuthHelper::generateHeaders() const
{
    const qint64 nowMs = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    // Floor, not truncation toward zero, for the (theoretical) clock before the epoch.
    const qint64 seconds = nowMs >= 0 ? nowMs / 1000 : -((-nowMs + 999) / 1000);
    const QString ts = QString::number(seconds);
    const QByteArray key = m_signingKey.value_or(EnvironmentConfig::appSigningKey());

    QMap<QString, QString> headers;
    headers.insert(QStringLiteral("X-App-Ts"), ts);
    headers.insert(QStringLiteral("X-App-Sig"), signature(key, ts));
    if (m_buildNumber)
        headers.insert(QStringLiteral("X-App-Build"), *m_buildNumber);
    if (m_platform)
        headers.insert(QStringLiteral("X-App-Platform"), *m_platform);
    return headers;
}

} // namespace zolvi
