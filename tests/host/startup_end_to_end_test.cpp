#include "support/app_process.h"
#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using zolvi::test::LoopbackHttpServer;

// The real application, started as a user would on a fresh machine: its own HOME and XDG
// folders (the test's), the cloud's addresses on a loopback server, no display.
class StartupEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    QProcessEnvironment environment() const
    {
        const QString base = server.baseUrl().toString();
        QProcessEnvironment env = zolvi::test::loopbackAppEnvironment(base);
        // The test run turns the application's log off; this test reads it.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zolvi.debug=true"));
        // The deferred tasks' services, at the addresses whose requests the test checks.
        env.insert(QStringLiteral("ZOLVI_MODEL_ASSETS_URL"), base + QStringLiteral("/models"));
        env.insert(QStringLiteral("ZOLVI_USAGE_WORKER_URL"), base + QStringLiteral("/api/usage"));
        return env;
    }

    static QString executable() { return QStringLiteral(ZOLVI_BIN_DIR "/zolvi_ai"); }

    LoopbackHttpServer server;
};

// The "[Startup] ..." lines in the order they were logged, without their time stamps.
QStringList startupSteps(const QString &log)
{
    static const QRegularExpression stamp(QStringLiteral("\\s*@\\d{4}-\\d\\d-\\d\\d .*$"));
    QStringList steps;
    for (QString line : log.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(QStringLiteral("[Startup] "));
        if (at < 0)
            continue;
        line = line.mid(at + 10);
        line.remove(stamp);
        steps << line;
    }
    return steps;
}

// Each of `expected` appears in `steps`, in this order (other lines may come between).
::testing::AssertionResult inOrder(const QStringList &steps, const QStringList &expected)
{
    qsizetype from = 0;
    for (const QString &step : expected) {
        qsizetype found = -1;
        for (qsizetype i = from; i < steps.size() && found < 0; ++i)
            if (steps[i].startsWith(step))
                found = i;
        if (found < 0)
            return ::testing::AssertionFailure() << "missing or out of order: \"" << step.toStdString()
                                                 << "\"\nlogged:\n" << steps.join(QLatin1Char('\n')).toStdString();
        from = found + 1;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(StartupEndToEnd, FirstLaunchLogsItsStepsOpensTheDatabasesAndRunsTheDeferredTasksAfterTheirDelays)
{
    QProcess app;
    app.setProcessEnvironment(environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&app, &QProcess::readyRead, &app, [&] { output += app.readAll(); });

    QElapsedTimer sinceStart;
    QList<std::chrono::milliseconds> arrivals;
    QObject::connect(&server, &LoopbackHttpServer::requestReceived, &server,
                     [&](int) { arrivals << std::chrono::milliseconds(sinceStart.elapsed()); });
    sinceStart.start();
    app.start(executable(), {});
    ASSERT_TRUE(app.waitForStarted(30000));

    // The ping is the last of the three; under load everything may come late, never early.
    const bool pinged = zolvi::test::runUntil(
        [&] {
            for (const auto &request : server.requests())
                if (request.path() == "/api/usage/ping")
                    return true;
            return app.state() == QProcess::NotRunning;
        },
        120s);
    app.terminate();
    if (!app.waitForFinished(20000)) {
        app.kill();
        app.waitForFinished(20000);
    }
    output += app.readAll();
    const QString log = QString::fromUtf8(output);
    ASSERT_TRUE(pinged) << log.toStdString();

    // Start-up's steps, in their order.
    EXPECT_TRUE(inOrder(startupSteps(log),
                        {QStringLiteral("Bindings initialized"),
                         QStringLiteral("TempFileManager initialized and startup sweep complete"),
                         QStringLiteral("RichClipboardService registered"),
                         QStringLiteral("SQLite runs on the store's worker thread"),
                         QStringLiteral("Supabase initialized"),
                         QStringLiteral("SharedPreferencesStorage ready"),
                         QStringLiteral("DataDirectoryService ready"),
                         QStringLiteral("AppPreferencesStorage ready"),
                         QStringLiteral("Secure storage ready"),
                         QStringLiteral("SQLiteStorage initialized"),
                         QStringLiteral("ModelAssetSyncService initialized"),
                         QStringLiteral("favorite_models read null"),
                         QStringLiteral("app_locale read=null"),
                         QStringLiteral("enable_animations read=null"),
                         QStringLiteral("app_theme read=null"),
                         QStringLiteral("Starting the root app"),
                         QStringLiteral("Root app started")}));
    EXPECT_FALSE(log.contains(QStringLiteral("FATAL"))) << log.toStdString();

    // The data directory is the default one of a first launch, with its three databases.
    const QDir databases(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/VovovUZ/databases"));
    const QStringList files = databases.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 3) << files.join(QLatin1Char(' ')).toStdString() << "\n" << log.toStdString();
    EXPECT_EQ(files[0], QStringLiteral("zolvi_chat_common.db"));
    EXPECT_TRUE(files[1].startsWith(QStringLiteral("zolvi_chat_user_")));
    EXPECT_TRUE(files[2].startsWith(QStringLiteral("zolvi_chat_workspace_")));

    // Nothing but the three deferred requests reached the cloud's addresses, in their order
    // and none before its delay (measured from before the process started).
    const QList<zolvi::test::RecordedRequest> requests = server.requests();
    QStringList seen;
    for (const auto &request : requests)
        seen << QString::fromLatin1(request.method + ' ' + request.path());
    ASSERT_EQ(seen, (QStringList{QStringLiteral("GET /models/version"), QStringLiteral("POST /api/usage/upload"),
                                 QStringLiteral("POST /api/usage/ping")}));
    ASSERT_EQ(arrivals.size(), 3);
    EXPECT_GE(arrivals[0], 2s);
    EXPECT_GE(arrivals[1], 3s);
    EXPECT_GE(arrivals[2], 5s);
    // The usage report is the install report of a new installation.
    EXPECT_TRUE(requests[1].body.contains("\"type\":\"user_meta\"")) << requests[1].body.toStdString();
}

// The executable loads the application library and draws its window: on a new user's first
// launch, the data-directory dialog, up and naming its choices, over the dimmed window.
TEST_F(StartupEndToEnd, FirstLaunchDrawsTheDataDirectoryDialog)
{
    QTemporaryDir out;
    const QString png = out.filePath(QStringLiteral("window.png"));
    const QString items = out.filePath(QStringLiteral("items.txt"));
    QProcess app;
    app.setProcessEnvironment(environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(executable(), {QStringLiteral("--grab"), png, QStringLiteral("--list-items"), items});
    ASSERT_TRUE(app.waitForFinished(120000)) << app.readAll().toStdString();
    ASSERT_EQ(app.exitCode(), 0) << app.readAll().toStdString();

    QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 720);
    // Drawn: more than one colour.
    const QColor corner = image.pixelColor(0, image.height() - 1);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 5)
        for (int x = 0; x < image.width() && !varied; x += 5)
            varied = image.pixelColor(x, y) != corner;
    EXPECT_TRUE(varied);

    QFile listing(items);
    ASSERT_TRUE(listing.open(QIODevice::ReadOnly));
    const QString visible = QString::fromUtf8(listing.readAll());
    for (const char *name : {"firstLaunchTitle", "selectedPath", "chooseButton"})
        EXPECT_TRUE(visible.contains(QLatin1String(name) + QLatin1Char('\t'))) << name << "\n" << visible.toStdString();
    // The default location under the user's data folder is the one offered.
    EXPECT_TRUE(visible.contains(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/VovovUZ")))
        << visible.toStdString();
}

} // namespace
