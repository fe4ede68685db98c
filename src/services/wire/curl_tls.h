#pragma once

#include <curl/curl.h>

#include <memory>
#include <vector>

typedef struct x509_st X509;

namespace zolvi {

// Certificate authorities trusted besides the system's CA store: those of the PEM file that the
// environment variable ZOLVI_EXTRA_CA_CERTS names, read again when the file changes, in a tree
// built with its tests or benchmarks only (ZOLVI_TEST_HOOKS). Tests trust their own CA this way;
// certificate and host-name checks stay on whatever it holds.
class ExtraTrust {
public:
    // The authorities named now; none when the variable is unset or its file holds no certificate.
    static std::shared_ptr<const ExtraTrust> current();

    ExtraTrust(const ExtraTrust &) = delete;
    ExtraTrust &operator=(const ExtraTrust &) = delete;
    ~ExtraTrust();

    // Makes `easy` trust these authorities too; this object must outlive the transfer.
    void applyTo(CURL *easy) const;

private:
    ExtraTrust() = default;
    static CURLcode addToContext(CURL *easy, void *sslContext, void *self);

    std::vector<X509 *> m_certificates;
};

} // namespace zolvi
