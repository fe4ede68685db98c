#pragma once

#include "services/speech/stt_engine_support.h"
#include "services/speech/stt_service.h"

namespace zolvi {

class AuthService;
class KeyValueStorage;
class MultipartForm;

// What sets one form-upload provider apart.
struct STTFormProfile {
    QString tag;             // "[STTOpenAIAPIService]"
    QString label;           // probe label, "OpenAI API"
    QString header;          // first diagnostic line
    QString statusMessage;   // preloadingStatusMessage
    QString model;           // the fixed model, sent as "model"
};

// OpenAI's and Mistral's audio-transcription endpoints: base without trailing slashes +
// "/v1/audio/transcriptions", a "file" part and "model", "language", "response_format".
class STTFormUploadService : public ProviderBackedSTTService {
public:
    STTFormUploadService(STTFormProfile profile, std::function<QString()> defaultOrigin,
                         std::shared_ptr<ProviderSettingsRepository> repository, QString providerKey,
                         STTHttpSettings http);

    QCoro::Task<std::optional<QString>> transcribeFile(QString audioPath, QString language,
                                                      std::optional<QString> priorTranscript) override;
    QCoro::Task<bool> isAvailable() override { return hasApiKey(); }
    QCoro::Task<QString> probeAvailability() override { return probeApiKey(m_profile.label); }
    QCoro::Task<QString> getDiagnosticInfo(QString audioPath) override;
    QString preloadingStatusMessage() const override { return m_profile.statusMessage; }
    QCoro::Task<QStringList> diagnosticSettingLines() override;

protected:
    // The request's URL and form for the given key and file.
    virtual QCoro::Task<std::pair<QUrl, MultipartForm>> buildRequest(QString audioPath, QString language,
                                                                      QByteArray audio);
    virtual QStringList extraDiagnosticLines() const { return {}; }
    virtual bool trimsAnswer() const { return false; }

    STTFormProfile m_profile;
    std::function<QString()> m_defaultOrigin;
    STTHttpSettings m_http;
};

class STTOpenAIAPIService : public STTFormUploadService {
public:
    STTOpenAIAPIService(std::shared_ptr<ProviderSettingsRepository> repository, STTHttpSettings http);
    // The public origin: EnvironmentConfig::openAiApiBaseUrl() without its "/v1".
    static QString defaultOrigin();
};

class STTMistralAPIService : public STTFormUploadService {
public:
    STTMistralAPIService(std::shared_ptr<ProviderSettingsRepository> repository, STTHttpSettings http);
};

// DeepInfra's inference endpoint: base as configured + "/" + the chosen model, one "audio" part.
class STTDeepInfraService : public STTFormUploadService {
public:
    STTDeepInfraService(std::shared_ptr<KeyValueStorage> storage,
                        std::shared_ptr<ProviderSettingsRepository> repository, STTHttpSettings http);

    // "stt_deepinfra_model" looked up in the catalogue; "openai/whisper-large-v3" otherwise.
    QCoro::Task<QString> _getSelectedModel();

protected:
    QCoro::Task<std::pair<QUrl, MultipartForm>> buildRequest(QString audioPath, QString language,
                                                              QByteArray audio) override;
    QStringList extraDiagnosticLines() const override;
    bool trimsAnswer() const override { return true; }

private:
    std::shared_ptr<KeyValueStorage> m_storage;
};

// The product's transcription proxy, reached with the account's headers.
class STTVovovUZService : public AbstractSTTService {
public:
    STTVovovUZService(QString baseUrl, std::shared_ptr<AuthService> authService, STTHttpSettings http);

    QCoro::Task<std::optional<QString>> transcribeFile(QString audioPath, QString language,
                                                      std::optional<QString> priorTranscript) override;
    QCoro::Task<QString> probeAvailability() override;
    QCoro::Task<QString> getDiagnosticInfo(QString audioPath) override;
    QString preloadingStatusMessage() const override { return QStringLiteral("Connecting to Zolvi AI..."); }
    const QString &baseUrl() const { return m_baseUrl; }

private:
    QCoro::Task<HttpHeaders> _buildAuthHeaders();

    QString m_baseUrl;
    std::shared_ptr<AuthService> m_authService;
    STTHttpSettings m_http;
};

namespace stt {
// Sends a form and answers the JSON answer's "text" when it is a non-empty string, logging
// as the engines do ("<tag> API error: <status> - <body>", "<tag> No text in response").
// `errorLine` builds the line of a refused status from the status and the body.
// `request` brings the URL, the credentials and the time limits; the form becomes its body.
QCoro::Task<std::optional<QString>> postTranscriptionForm(STTHttpSettings http, QString tag, HttpRequest request,
                                                          MultipartForm form, std::function<bool(int)> accepted,
                                                          std::function<QString(int, QString)> errorLine);
} // namespace stt

} // namespace zolvi
