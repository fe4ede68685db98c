#pragma once

#include "support/await.h"
#include "support/test_environment.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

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
                                 "ZOLVI_PUTER_API_ORIGIN", "ZOLVI_MODEL_ASSETS_URL", "ZOLVI_IP_LOCATION_URL_1",
                                 "ZOLVI_IP_LOCATION_URL_2", "ZOLVI_IP_LOCATION_URL_3"})
        env.insert(QString::fromLatin1(variable), loopback + QStringLiteral("/cloud"));
    return env;
}

struct AppRunResult {
    int exitCode = -1;
    QString output;
};

// Runs the executable `program` with the UI script `steps` (written to `name`.script in the
// test's home) until it ends, with `env`; the loop keeps serving loopback servers meanwhile.
// The application's debug log is on: it is the failure message when a step cannot act.
inline AppRunResult runAppWithScript(const QString &program, const QStringList &steps, const QString &name,
                                     QProcessEnvironment env)
{
    using namespace std::chrono_literals;
    const QString scriptPath = testHome() + QStringLiteral("/") + name + QStringLiteral(".script");
    QFile script(scriptPath);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(steps.join(QLatin1Char('\n')).toUtf8());
    script.close();

    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    env.insert(QStringLiteral("ZOLVI_UI_SCRIPT"), scriptPath);
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zolvi.debug=true"));
    // Leaks at exit are the test process's concern, not this run's exit code.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    app.setProcessEnvironment(env);
    AppRunResult result;
    QObject::connect(&app, &QProcess::readyRead, &app, [&] { result.output += QString::fromUtf8(app.readAll()); });
    app.start(program, {});
    EXPECT_TRUE(app.waitForStarted(30000));
    const bool ended = runUntil([&] { return app.state() == QProcess::NotRunning; }, 240s);
    if (!ended) {
        app.kill();
        app.waitForFinished(10000);
    }
    result.output += QString::fromUtf8(app.readAll());
    result.exitCode = ended && app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
    return result;
}

} // namespace zolvi::test
