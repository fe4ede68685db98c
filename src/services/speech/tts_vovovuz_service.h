#pragma once

#include "services/speech/tts_engine_support.h"
#include "services/speech/tts_service.h"

namespace zolvi {

class AuthService;

// The product cloud's speech proxy: POST <baseUrl>/v1/audio/speech with the account's headers;
// MP3 back. Its own player plays what its speak synthesised; speak answers once playback has
// started. Once disposed it refuses to speak (synthesis still works).
class TTSVovovUZService : public AbstractTTSService {
public:
    TTSVovovUZService(QString baseUrl, std::shared_ptr<AuthService> authService, TTSPlatform platform);

    const QString &baseUrl() const { return m_baseUrl; }
    bool hasAuthService() const { return m_authService != nullptr; }

    QCoro::Task<bool> speak(QString text, std::optional<QString> voice) override;
    QCoro::Task<std::optional<QString>> synthesize(QString text, std::optional<QString> voice,
                                                   std::optional<OrderedJson> voiceMetadata) override;
    QCoro::Task<> stop() override;
    QCoro::Task<QStringList> getAvailableVoices() override;
    QCoro::Task<QList<TTSVoiceRef>> getVoiceMetadata() override;
    QCoro::Task<QString> probeAvailability() override;
    QCoro::Task<QString> getDiagnosticInfo(QString testText) override;
    QString preloadingStatusMessage() const override { return QStringLiteral("Connecting to Zolvi AI..."); }

    // The voice's metadata with "model" set to its model, for synthesize.
    static std::optional<OrderedJson> voiceMetadataFor(const TTSVoiceRef &voice);

protected:
    QCoro::Task<> disposeEngine() override;

private:
    QCoro::Task<HttpHeaders> _buildAuthHeaders();
    QCoro::Task<> cleanupCurrentAudioFile();

    QString m_baseUrl;
    std::shared_ptr<AuthService> m_authService;
    TTSPlatform m_platform;
    std::unique_ptr<AudioPlayer> m_player;
    bool m_isDisposed = false;
    std::optional<QString> m_currentAudioFile;
};

} // namespace zolvi
