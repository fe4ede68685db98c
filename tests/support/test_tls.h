#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QTemporaryFile>

#include "support/scoped_env.h"

#include <memory>

namespace zolvi::test {

// A certificate authority made for the tests (EC P-256, valid until 2126), and a server
// certificate it issued for 127.0.0.1 and api.example.test (not for localhost).
extern const char kTestCaCertificate[];
extern const char kTestServerCertificate[];
extern const char kTestServerKey[];

// What a QSslServer needs to present the test server certificate.
QSslConfiguration testServerTlsConfiguration();

// Makes HttpStreamTransport trust the test CA while it lives, as an authority of the system's
// store would be: ZOLVI_CA_BUNDLE names a file of its own holding the system's authorities and
// the test CA (a fresh name each time, since libcurl keeps what it read from a file by its name).
// The variable's earlier value comes back afterwards. Certificate and host-name checks stay on.
class TrustTestCa {
public:
    TrustTestCa();
    TrustTestCa(const TrustTestCa &) = delete;
    TrustTestCa &operator=(const TrustTestCa &) = delete;

    QString path() const { return m_file.fileName(); }

private:
    QTemporaryFile m_file;
    std::unique_ptr<ScopedEnv> m_variable;
};

} // namespace zolvi::test
