#include "services/wire/curl_tls.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

namespace zolvi {

std::shared_ptr<const ExtraTrust> ExtraTrust::current()
{
#ifdef ZOLVI_TEST_HOOKS
    const QString path = qEnvironmentVariable("ZOLVI_EXTRA_CA_CERTS");
#else
    // A shipped build trusts the system's store alone: whoever sets a user's environment must
    // not be able to add an authority that could read the user's API keys on the way.
    const QString path;
#endif
    if (path.isEmpty())
        return nullptr;
    // Read once per version of the file, by whichever thread asks first.
    static std::mutex lock;
    static QString cachedPath;
    static QDateTime cachedTime;
    static qint64 cachedSize = -1;
    static std::shared_ptr<const ExtraTrust> cached;
    const QFileInfo info(path);
    const std::scoped_lock guard(lock);
    if (path == cachedPath && info.lastModified() == cachedTime && info.size() == cachedSize)
        return cached;
    cachedPath = path;
    cachedTime = info.lastModified();
    cachedSize = info.size();
    cached.reset();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray pem = file.readAll();
    std::shared_ptr<ExtraTrust> trust(new ExtraTrust);
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        trust->m_certificates.push_back(certificate);
    BIO_free(bio);
    ERR_clear_error(); // the read that found no further certificate left its error behind
    if (!trust->m_certificates.empty())
        cached = std::move(trust);
    return cached;
}

ExtraTrust::~ExtraTrust()
{
    for (X509 *certificate : m_certificates)
        X509_free(certificate);
}

void ExtraTrust::applyTo(CURL *easy) const
{
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &ExtraTrust::addToContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<ExtraTrust *>(this));
    // libcurl keeps the system's store for later connections unless told not to; the
    // additions must not land in that shared store.
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
}

// Runs inside libcurl while it sets up a connection's TLS context, after the system's CA store
// was loaded into it.
CURLcode ExtraTrust::addToContext(CURL *, void *sslContext, void *self)
{
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslContext));
    for (X509 *certificate : static_cast<const ExtraTrust *>(self)->m_certificates)
        X509_STORE_add_cert(store, certificate);
    ERR_clear_error(); // a certificate the store had already is no failure
    return CURLE_OK;
}

} // namespace zolvi
