#pragma once

#include "support/await.h"

#include "config/environment_config.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <functional>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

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
                                 "ZOLVI_PUTER_API_ORIGIN", "ZOLVI_MODEL_ASSETS_URL", "ZOLVI_VOICE_ASSETS_URL", "ZOLVI_SEARCH_URL",
                                 "ZOLVI_IP_LOCATION_URL_1", "ZOLVI_IP_LOCATION_URL_2", "ZOLVI_IP_LOCATION_URL_3"})
        env.insert(QString::fromLatin1(variable), loopback + QStringLiteral("/cloud"));
    // Every built-in provider as well (some share a variable above).
    for (const EnvironmentConfig::ProviderAddressVariable &row : EnvironmentConfig::providerAddressVariables())
        env.insert(QString::fromLatin1(row.variable), loopback + QStringLiteral("/cloud"));
    return env;
}

// For a child that is one of ours: its log lines in its output, and leaks at its exit left to
// the test process (they are not this run's exit code).
inline void logAndIgnoreLeaks(QProcessEnvironment &env)
{
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zolvi.debug=true"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
}

struct ProcessRun {
    // -1 when the child crashed or was killed for running past the limit.
    int exitCode = -1;
    // Its standard output and error together.
    QString output;
};

// Runs `program` to its end, at most `limit`; this process's event loop runs meanwhile, so a
// loopback server of the test answers the child. With `killWhen`, the child is killed (SIGKILL,
// exit code -1) as soon as what it wrote so far makes it true: a crash at that very point.
inline ProcessRun runProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                             std::chrono::milliseconds limit = std::chrono::seconds(240),
                             const std::function<bool(const QString &output)> &killWhen = {})
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setProcessEnvironment(env);
    ProcessRun result;
    QObject::connect(&child, &QProcess::readyRead, &child, [&] { result.output += QString::fromUtf8(child.readAll()); });
    child.start(program, arguments);
    EXPECT_TRUE(child.waitForStarted(30000)) << program.toStdString();
    const bool ended = runUntil(
        [&] { return child.state() == QProcess::NotRunning || (killWhen && killWhen(result.output)); }, limit);
    if (!ended || child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(10000);
    }
    result.output += QString::fromUtf8(child.readAll());
    result.exitCode = ended && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return result;
}

} // namespace zolvi::test
