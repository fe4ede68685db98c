#pragma once

// What the end-to-end tests of the window share: the real executable run with a UI script
// (ZOLVI_UI_SCRIPT) in a fresh HOME against a loopback server, and a returning user whose
// custom OpenAI-compatible endpoint at that server is stored and selected.

#include "support/app_process.h"
#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include "models/custom_api_model.h"
#include "storage/app_preferences_storage.h"
#include "storage/custom_api_repository.h"
#include "storage/data_directory_service.h"
#include "storage/secure_key_value_storage.h"
#include "storage/shared_preferences_storage.h"
#include "storage/sqlite_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <functional>

#include <gtest/gtest.h>

namespace zolvi::test {

inline const QString kPngDir = QStringLiteral(ZOLVI_BIN_DIR "/../screens_png");

// One OpenAI-compatible stream event carrying a piece of the answer.
inline QByteArray chunk(const QString &text)
{
    const QByteArray content = QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("content"), text}}).toJson(QJsonDocument::Compact);
    return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":" + content
           + ",\"finish_reason\":null}]}";
}

// The stream event that ends an answer for `reason` ("stop", "length").
inline QByteArray finish(const char *reason)
{
    return QByteArray("data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},"
                      "\"finish_reason\":\"")
           + reason + "\"}],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5,\"total_tokens\":17}}";
}

using RunResult = ProcessRun;

// Runs the executable with the script until it ends; the loop keeps serving the loopback
// server meanwhile. `environment` adds or replaces variables of the child's environment. With
// `killWhen`, the application is killed (SIGKILL, exit code -1) as soon as what it logged makes
// it true, as a crash or a power cut ends it.
inline RunResult runApp(const QStringList &steps, const QString &name, const QString &loopback,
                        const QString &keychainService, const QMap<QString, QString> &environment = {},
                        const std::function<bool(const QString &output)> &killWhen = {})
{
    const QString scriptPath = testHome() + QStringLiteral("/") + name + QStringLiteral(".script");
    QFile script(scriptPath);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(steps.join(QLatin1Char('\n')).toUtf8());
    script.close();

    QProcessEnvironment env = loopbackAppEnvironment(loopback);
    env.insert(QStringLiteral("ZOLVI_UI_SCRIPT"), scriptPath);
    env.insert(QStringLiteral("ZOLVI_KEYCHAIN_SERVICE"), keychainService);
    // The application's log is the failure message when a step cannot act.
    logAndIgnoreLeaks(env);
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    // Set by hand to look at the window under Xvfb ("xcb"): effects and clipping as a GPU
    // draws them.
    if (qEnvironmentVariableIsSet("ZOLVI_E2E_PLATFORM"))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), qEnvironmentVariable("ZOLVI_E2E_PLATFORM"));
    return runProcess(QStringLiteral(ZOLVI_BIN_DIR "/zolvi_ai"), {}, env, std::chrono::seconds(240), killWhen);
}

class AppEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        QDir().mkpath(kPngDir);
    }
    // Every item of this test's own keychain service: the endpoint, and the keys a run made.
    void TearDown() override { await(keychain->deleteAll()); }

    // The data directory counts as set up (the default one): no first-launch dialog.
    void seedDataDirectory()
    {
        auto defaults = await(SharedPreferencesStorage::create());
        await(defaults->write(QStringLiteral("storage_setup_complete"), QStringLiteral("true")));
        auto directories = await(DataDirectoryService::create(defaults));
        ASSERT_TRUE(directories->defaultDirectory().has_value());
        settingsPath = AppPreferencesStorage::settingsFilePathForDataDirectory(*directories->defaultDirectory());
    }

    // A returning user: the data directory set up, the endpoint stored in the keychain and
    // selected in the settings file.
    void seedReturningUser()
    {
        ASSERT_NO_FATAL_FAILURE(seedDataDirectory());
        // The endpoint is the selected model, as the model sheet stores a choice.
        writeSettings({{"selected_endpoint_id", "custom_api_Loopback Model"}});
        storeEndpoint();
    }

    // The loopback endpoint, kept in the keychain as the custom endpoints screen keeps it.
    void storeEndpoint()
    {
        CustomApiRepository repository(keychain);
        const CustomApiModel model(QStringLiteral("Loopback Model"), QStringLiteral("loop-1"),
                                   server.baseUrl().toString() + QStringLiteral("/v1"), QStringLiteral("sk-loop"));
        const QList<CustomApiModel> models{model};
        await(repository.saveCustomApiModels(models));
    }

    // The id of the installation's only user, from the common database.
    QString userId() const
    {
        const auto db = SqliteDatabase::open(QDir(testHome()).filePath(
            QStringLiteral(".local/share/VovovUZ/databases/zolvi_chat_common.db")));
        const auto row = db->queryFirst(QStringLiteral("SELECT id FROM users"));
        return row ? row->requireText(QStringLiteral("id")) : QString();
    }

    // The settings file as the application reads it at start-up (string values).
    void writeSettings(const QList<std::pair<const char *, const char *>> &values)
    {
        QVariantMap map;
        for (const auto &[key, value] : values)
            map.insert(QString::fromUtf8(key), QString::fromUtf8(value));
        QDir().mkpath(QFileInfo(settingsPath).path());
        QFile settings(settingsPath);
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(QJsonDocument::fromVariant(map).toJson());
    }

    RunResult run(const QStringList &steps, const QString &name, const QMap<QString, QString> &environment = {},
                  const std::function<bool(const QString &output)> &killWhen = {})
    {
        return runApp(steps, name, loopback(), keychainService, environment, killWhen);
    }

    QString loopback() const { return server.baseUrl().toString(QUrl::StripTrailingSlash); }
    // The chat turns' requests at `path`.
    QList<RecordedRequest> chatRequests(const QByteArray &path = "/v1/chat/completions") const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : server.requests()) {
            // The conversation's title is asked for at the same address; it is not a turn.
            if (r.path() == path && !r.body.contains("User Message: "))
                out << r;
        }
        return out;
    }

    // A keychain service of this test's own: the cases run side by side.
    const QString keychainService =
        QStringLiteral("zolvi_e2e_") + QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::shared_ptr<SecureKeyValueStorage> keychain = std::make_shared<SecureKeyValueStorage>(keychainService);
    LoopbackHttpServer server;
    QString settingsPath;
};

} // namespace zolvi::test
