#pragma once

#include "config/environment_config.h"

#include <QProcessEnvironment>
#include <QString>

namespace zolvi::test {

// The environment the real application starts with in end-to-end tests: no display, no proxy,
// and every address of the product's cloud and of the location services on the loopback server
// (`loopback` for the base domain, `loopback` + "/cloud" for the rest), so that nothing leaves
// the machine. A test that serves one of them itself inserts its variable again.
inline QProcessEnvironment loopbackAppEnvironment(const QString &loopback)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        env.remove(QString::fromLatin1(proxy));
    env.insert(QStringLiteral("ZOLVI_BASE_DOMAIN"), loopback);
    for (const char *variable : {"ZOLVI_SYNC_WORKER_URL", "ZOLVI_LLM_PROXY_URL", "ZOLVI_USAGE_WORKER_URL",
                                 "ZOLVI_TTS_PROXY_URL", "ZOLVI_STT_PROXY_URL", "ZOLVI_AUTH_URL", "ZOLVI_OPENAI_BASE_URL",
                                 "ZOLVI_GEMINI_BASE_URL", "ZOLVI_EDENAI_ORIGIN", "ZOLVI_OPENROUTER_BASE_URL",
                                 "ZOLVI_PUTER_API_ORIGIN", "ZOLVI_MODEL_ASSETS_URL", "ZOLVI_SEARCH_URL",
                                 "ZOLVI_IP_LOCATION_URL_1", "ZOLVI_IP_LOCATION_URL_2", "ZOLVI_IP_LOCATION_URL_3"})
        env.insert(QString::fromLatin1(variable), loopback + QStringLiteral("/cloud"));
    // Every built-in provider as well (some share a variable above).
    for (const EnvironmentConfig::ProviderAddressVariable &row : EnvironmentConfig::providerAddressVariables())
        env.insert(QString::fromLatin1(row.variable), loopback + QStringLiteral("/cloud"));
    return env;
}

} // namespace zolvi::test
