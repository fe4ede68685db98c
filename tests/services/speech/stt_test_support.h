#pragma once

// Stores and a loopback server for the speech-to-text engines: the settings file, the real
// keychain (provider settings) and one server standing in for every provider.
#include "services/speech/stt_engine_support.h"
#include "services/speech/stt_service_factory.h"
#include "storage/app_preferences_storage.h"
#include "storage/data_directory_service.h"
#include "storage/provider_settings_repository.h"
#include "storage/secure_key_value_storage.h"
#include "storage/shared_preferences_storage.h"

#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

namespace zolvi::test {

class STTEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        auto defaults = std::make_shared<SharedPreferencesStorage>(testHome() + QStringLiteral("/prefs/defaults.ini"));
        auto directories = await(DataDirectoryService::create(defaults));
        preferences = await(AppPreferencesStorage::create(defaults, directories));
        keychain = std::make_shared<SecureKeyValueStorage>(QStringLiteral("zolvi-stt-test-")
                                                           + QUuid::createUuid().toString(QUuid::WithoutBraces));
        repository = std::make_shared<ProviderSettingsRepository>(keychain);
        http.idleLimit = std::chrono::milliseconds(400);
        http.openRouterLimit = std::chrono::milliseconds(400);
        http.vovovuzResponseLimit = std::chrono::milliseconds(400);
        http.vovovuzHealthLimit = std::chrono::milliseconds(400);
        http.assemblyAiPollInterval = std::chrono::milliseconds(1);
    }
    void TearDown() override { await(keychain->deleteAll(), std::chrono::seconds(60)); }

    // Stores a provider's key and base address in the keychain's provider settings, beside
    // those of the other providers.
    void setProvider(const QString &provider, std::optional<QString> apiKey, std::optional<QString> baseUrl)
    {
        const ProviderSettings current = await(repository->loadModelProviderSettings(), std::chrono::seconds(60));
        const ProviderConfig config(std::nullopt, std::move(apiKey), std::move(baseUrl));
        ProviderSettings settings = current.copyWithProvider(provider, config);
        await(repository->saveModelProviderSettings(settings), std::chrono::seconds(60));
    }

    // A short WAV-like file in the test's home; its bytes are what the servers should see.
    QString audioFile(const QString &name = QStringLiteral("segment_1.wav"), QByteArray bytes = "RIFF0000WAVEfmt data")
    {
        const QString path = testHome() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QString base(const QByteArray &suffix = {}) const { return server.baseUrl().toString() + QString::fromUtf8(suffix); }

    LoopbackHttpServer server;
    std::shared_ptr<AppPreferencesStorage> preferences;
    std::shared_ptr<SecureKeyValueStorage> keychain;
    std::shared_ptr<ProviderSettingsRepository> repository;
    STTHttpSettings http;
};

// The parts of a multipart/form-data body, in order: name, file name (empty for a field), bytes.
struct FormPart {
    QByteArray name;
    QByteArray fileName;
    QByteArray bytes;
};
QList<FormPart> formParts(const RecordedRequest &request);

} // namespace zolvi::test
