#pragma once

#include "services/speech/stt_engine_support.h"
#include "services/speech/stt_service.h"
#include "utils/json_utils.h"

namespace zolvi {

class KeyValueStorage;

// The request settings of one model family.
struct STTTranscriptionConfig {
    std::optional<QString> systemPrompt;
    QString userPrompt;
    std::optional<QString> assistantPrefill;
    std::optional<double> temperature;
    bool stripLanguageHint = false;
};

// Transcription through an OpenRouter chat completion: the audio goes as an input part, with a
// prompt tuned to the model's family, and the answer is cleaned of the family's wrapping.
class STTOpenRouterAPIService : public ProviderBackedSTTService {
public:
    STTOpenRouterAPIService(std::shared_ptr<KeyValueStorage> storage,
                            std::shared_ptr<ProviderSettingsRepository> repository, STTHttpSettings http);

    QCoro::Task<std::optional<QString>> transcribeFile(QString audioPath, QString language,
                                                      std::optional<QString> priorTranscript) override;
    QCoro::Task<bool> isAvailable() override { return hasApiKey(); }
    QCoro::Task<QString> probeAvailability() override { return probeApiKey(QStringLiteral("OpenRouter API")); }
    QCoro::Task<QString> getDiagnosticInfo(QString audioPath) override;
    QString preloadingStatusMessage() const override { return QStringLiteral("Connecting to OpenRouter..."); }
    QCoro::Task<QStringList> diagnosticSettingLines() override;

    // The stored choice: a catalogue id (its API name), a raw id with "/", else the default.
    QCoro::Task<QString> _getSelectedModel();
    static QString _normalizeBaseUrl(const QString &base);
    static QString _inferAudioFormat(const QString &path);
    static STTTranscriptionConfig _getModelConfig(const QString &model, const QString &language,
                                                  const std::optional<QString> &priorTranscript);
    // The chat completion's body, keys in wire order.
    static OrderedJson _requestBody(const QString &model, const STTTranscriptionConfig &config,
                                    const QByteArray &base64Audio, const QString &format);
    static std::optional<QString> _extractText(const OrderedJson &answer);
    static std::optional<QString> _extractTextFromContent(const OrderedJson &content);
    static std::optional<QString> _cleanTranscriptionResponse(const QString &text, const STTTranscriptionConfig &config);

    static constexpr const char *kDefaultModel = "google/gemini-2.5-flash";

private:
    QCoro::Task<std::optional<QString>> _requestTranscription(QString url, QString apiKey, QByteArray body);

    std::shared_ptr<KeyValueStorage> m_storage;
    STTHttpSettings m_http;
};

} // namespace zolvi
