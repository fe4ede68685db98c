#include "support/test_tls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <curl/curl.h>

namespace zolvi::test {

const char kTestCaCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBljCCAT2gAwIBAgIUcNEbHvmEAnprlyh7ErL22IJLniswCgYIKoZIzj0EAwIw
GDEWMBQGA1UEAwwNWm9sdmkgdGVzdCBDQTAgFw0yNjEyMTcxOTUxMTRaGA8yMTI2
MTEyMzE5NTExNFowGDEWMBQGA1UEAwwNWm9sdmkgdGVzdCBDQTBZMBMGByqGSM49
AgEGCCqGSM49AwEHA0IABCm2ESgnRCt+NVj/gbAfLQkGvTuVYefopGqeOFnD9EH6
eg2E0BZMcC1UcZ8obKT5OLMVHx6MzkLXiM64PdyQNOKjYzBhMB0GA1UdDgQWBBTC
4LgvWJJuBQmkK1K142c8VO2T9DAfBgNVHSMEGDAWgBTC4LgvWJJuBQmkK1K142c8
VO2T9DAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwIBBjAKBggqhkjOPQQD
AgNHADBEAiBpUxmt6RQcWgySjbkd3T5yq4MyJZSTlfzxwYtMg9tRLwIgBfMkhNGc
9b88T3JoWM5bkXUh+7zpw8n/wjo9/N8uGfQ=
-----END CERTIFICATE-----
)";

const char kTestServerCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBtzCCAV2gAwIBAgIBAjAKBggqhkjOPQQDAjAYMRYwFAYDVQQDDA1ab2x2aSB0
ZXN0IENBMCAXDTI2MTIxNzE5NTExNFoYDzIxMjYxMTIzMTk1MTE0WjAUMRIwEAYD
VQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQ2mK5aQ/YO
U0k/XYsGdemWJFuF3H6enrfPuFeahjni6yNOY4jVcyrtcSdWTbfSTo3EFRnNd3Ph
/X3OLo3YApnio4GZMIGWMCEGA1UdEQQaMBiHBH8AAAGCEGFwaS5leGFtcGxlLnRl
c3QwDAYDVR0TAQH/BAIwADATBgNVHSUEDDAKBggrBgEFBQcDATAOBgNVHQ8BAf8E
BAMCB4AwHQYDVR0OBBYEFBTs6Aat8lFlHjcSs/lxWHxksqS3MB8GA1UdIwQYMBaA
FMLguC9Ykm4FCaQrUrXjZzxU7ZP0MAoGCCqGSM49BAMCA0gAMEUCIQCGnVE/6lLs
X1u42KA2ZF2P8RC6owgGNF6t5z0Zb7v8IwIgB982y1+ZdJB7vkX32gWRIMxDUVvE
w6Mqc7CyakLky5s=
-----END CERTIFICATE-----
)";

const char kTestServerKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgTJPwkClFCTuZi8+X
iAhptxI0p8UZBOwvNe52edJxGDmhRANCAAQ2mK5aQ/YOU0k/XYsGdemWJFuF3H6e
nrfPuFeahjni6yNOY4jVcyrtcSdWTbfSTo3EFRnNd3Ph/X3OLo3YApni
-----END PRIVATE KEY-----
)";

QSslConfiguration testServerTlsConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The leaf alone, as servers send it: the authority is the client's to know.
    config.setLocalCertificate(QSslCertificate(QByteArray(kTestServerCertificate), QSsl::Pem));
    config.setPrivateKey(QSslKey(QByteArray(kTestServerKey), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
    return config;
}

TrustTestCa::TrustTestCa()
{
    if (m_file.open()) {
        if (const char *systemBundle = curl_version_info(CURLVERSION_NOW)->cainfo) {
            QFile system(QString::fromLocal8Bit(systemBundle));
            if (system.open(QIODevice::ReadOnly))
                m_file.write(system.readAll() + '\n');
        }
        m_file.write(kTestCaCertificate);
        m_file.flush();
    }
    m_variable = std::make_unique<ScopedEnv>("ZOLVI_CA_BUNDLE", m_file.fileName().toLocal8Bit());
}

} // namespace zolvi::test
