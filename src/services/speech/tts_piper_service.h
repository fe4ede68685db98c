#pragma once

#include "services/speech/piper_tts_manager.h"
#include "services/speech/tts_engine_support.h"
#include "services/speech/tts_service.h"

#include <memory>
#include <optional>

namespace zolvi {

class AudioPlayer;
class KeyValueStorage;
class SpeechWorkerClient;

// The on-device voices: Piper (VITS) voices installed by PiperTtsManager, spoken by sherpa-onnx
// in the speech worker process (one engine per voice there), each utterance written as a 16-bit
// mono WAV file into the run's "tts" folder. The worker starts with the first synthesis or
// preload and ends with dispose(); a worker that dies answers its requests with nothing and the
// next request starts a new one.
class TTSPiperService final : public AbstractTTSService {
public:
    TTSPiperService(std::shared_ptr<KeyValueStorage> storage, TTSPlatform platform);
    ~TTSPiperService() override;

    QCoro::Task<bool> speak(QString text, std::optional<QString> voice) override;
    QCoro::Task<std::optional<QString>> synthesize(QString text, std::optional<QString> voice,
                                                   std::optional<OrderedJson> voiceMetadata) override;
    // The request to the worker (used by synthesize).
    QCoro::Task<std::optional<QString>> synthesizeInBackground(QString text, std::optional<QString> voice);
    QCoro::Task<> stop() override;
    QCoro::Task<QStringList> getAvailableVoices() override;
    QCoro::Task<QList<TTSVoiceRef>> getVoiceMetadata() override;
    QCoro::Task<QString> probeAvailability() override;
    QCoro::Task<QString> getDiagnosticInfo(QString testText) override;
    QCoro::Task<bool> preloadVoice(std::optional<QString> voiceId = std::nullopt) override;
    QCoro::Task<bool> playVoicePreview(QString voiceId, QString text) override;
    QString preloadingStatusMessage() const override { return QStringLiteral("Loading Piper voice model..."); }
    bool requiresPreload() const override { return true; }
    bool requiresVoiceDownload() const override { return true; }

    PiperTtsManager &manager() { return m_manager; }
    SpeechWorkerClient &worker() { return *m_worker; }

protected:
    QCoro::Task<> disposeEngine() override;

private:
    QCoro::Task<bool> playToEnd(QString path, QString deleteFailureText);

    PiperTtsManager m_manager;
    TTSPlatform m_platform;
    std::unique_ptr<SpeechWorkerClient> m_worker;
    std::optional<QString> m_preloadedVoiceId;
    int m_preloadedSpeakers = 0;
    std::unique_ptr<AudioPlayer> m_player;
};

} // namespace zolvi
