#pragma once

#include "services/speech/stt_engine_support.h"
#include "services/speech/stt_service.h"
#include "utils/json_utils.h"

namespace zolvi {

class KeyValueStorage;

// AssemblyAI's asynchronous API: upload the audio, submit a transcript job, poll it until it
// is done. The key goes bare in "Authorization", without a scheme word.
class STTAssemblyAIService : public ProviderBackedSTTService {
public:
    // The poll interval and count come from `http` (2 s and 30 by default).
    STTAssemblyAIService(std::shared_ptr<KeyValueStorage> storage,
                         std::shared_ptr<ProviderSettingsRepository> repository, STTHttpSettings http);

    QCoro::Task<std::optional<QString>> transcribeFile(QString audioPath, QString language,
                                                      std::optional<QString> priorTranscript) override;
    QCoro::Task<bool> isAvailable() override { return hasApiKey(); }
    QCoro::Task<QString> probeAvailability() override { return probeApiKey(QStringLiteral("AssemblyAI STT API")); }
    QCoro::Task<QString> getDiagnosticInfo(QString audioPath) override;
    QString preloadingStatusMessage() const override { return QStringLiteral("Connecting to AssemblyAI API..."); }
    QCoro::Task<QStringList> diagnosticSettingLines() override;

    // "stt_assemblyai_model" trimmed, else "universal-2".
    QCoro::Task<QString> _getSelectedModel();
    // The comma-separated choice, each name once; "universal-2" joins a first "universal-3-pro".
    QCoro::Task<QStringList> _resolveSpeechModels();
    static QStringList resolveSpeechModels(const QString &selected);
    static std::optional<QString> _extractTranscriptText(const OrderedJson &transcript);

private:
    QCoro::Task<std::optional<QString>> _pollForTranscript(QString apiKey, QString baseUrl, QString id);
    QCoro::Task<HttpResponse> send(QByteArray method, QString url, QString apiKey, QByteArray contentType, QByteArray body);

    std::shared_ptr<KeyValueStorage> m_storage;
    STTHttpSettings m_http;
};

// Trimmed; empty gives AssemblyAI's origin; trailing "/" removed, then one trailing "/v2".
QString normalizeAssemblyAIBaseUrl(const QString &base);
// Trimmed; empty gives none; "-" becomes "_" and the code is lower-cased ("en-US" -> "en_us").
std::optional<QString> normalizeAssemblyAILanguageCode(const QString &language);

} // namespace zolvi
