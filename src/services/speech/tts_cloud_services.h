/*
 * Declares two cloud speech engines that differ from their common base in little more than the
 * request they build and the texts they report. The base drives them: its speak calls the
 * overridden synthesize and plays the file it returns, and its getDiagnosticInfo puts
 * diagnosticTitle and diagnosticSettingLines into a shared report. Being built on
 * shared_from_this, the engines have to be owned by a shared_ptr.
 */
#pragma once

#include "services/speech/tts_http_api_service.h"

namespace zolvi {

// The voice and model one request sends.
struct TTSVoiceConfig {
    // The name the API knows, after resolution, not the catalogue id: "alloy" rather than
    // "alloy-tts-1-hd".
    QString voice;
    QString model;
};

// OpenAI's speech API: POST <base>/v1/audio/speech with {"model", "voice", "input"}; MP3 back.
class TTSOpenAIAPIService : public TTSHttpApiService {
public:
    static constexpr const char *kDefaultModel = "gpt-4o-mini-tts";
    // A catalogue id. If the catalogue has no such entry, the part before the first "-", "alloy",
    // is sent as the voice.
    static constexpr const char *kDefaultVoice = "alloy-tts-1-hd";

    TTSOpenAIAPIService(std::shared_ptr<KeyValueStorage> storage, std::shared_ptr<ProviderSettingsRepository> repository,
                        TTSPlatform platform);

    QString logTag() const override { return QStringLiteral("[TTSOpenAIAPIService]"); }
    QString probeLabel() const override { return QStringLiteral("OpenAI API"); }
    QCoro::Task<std::optional<QString>> synthesize(QString text, std::optional<QString> voice,
                                                   std::optional<OrderedJson> voiceMetadata) override;
    QCoro::Task<QStringList> getAvailableVoices() override;

    QCoro::Task<TTSVoiceConfig> _resolveVoiceConfig(std::optional<QString> voice);
    // Not a pure read: when no voice is stored, storedVoiceId picks one and writes it to storage.
    QCoro::Task<QString> _getStoredVoiceId()
    {
        const QString fallback = QString::fromLatin1(kDefaultVoice);
        return storedVoiceId(fallback);
    }
    // Here the fallback is only returned, not stored, so a later change of kDefaultModel reaches
    // users without a stored model.
    QCoro::Task<QString> _getModel()
    {
        const QString fallback = QString::fromLatin1(kDefaultModel);
        return storedModel(fallback);
    }
protected:
    QString diagnosticTitle() const override { return QStringLiteral("=== OpenAI API Service Diagnostics ==="); }
    QCoro::Task<QStringList> diagnosticSettingLines() override;
};

// DeepInfra's OpenAI-compatible speech API: POST <base>/audio/speech; the voice's catalogue
// entry names the model ("modelId"), without which nothing is sent.
class TTSDeepInfraService : public TTSHttpApiService {
public:
    TTSDeepInfraService(std::shared_ptr<KeyValueStorage> storage, std::shared_ptr<ProviderSettingsRepository> repository,
                        TTSPlatform platform);

    QString logTag() const override { return QStringLiteral("[TTSDeepInfraService]"); }
    QString probeLabel() const override { return QStringLiteral("DeepInfra TTS API"); }
    QCoro::Task<std::optional<QString>> synthesize(QString text, std::optional<QString> voice,
                                                   std::optional<OrderedJson> voiceMetadata) override;
    QCoro::Task<QStringList> getAvailableVoices() override;
protected:
    QString diagnosticTitle() const override { return QStringLiteral("=== DeepInfra TTS API Service Diagnostics ==="); }
    QCoro::Task<QStringList> diagnosticSettingLines() override;
};


} // namespace zolvi
