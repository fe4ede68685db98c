#pragma once

#include "services/speech/tts_engine_support.h"
#include "services/speech/tts_service.h"

#include <QVariantMap>

#include <memory>

namespace zolvi {

class KeyValueStorage;
class SystemSpeech;

// The operating system's own voices through the platform's speech facility. Only the voices of
// the allow-list (src/config/system_voices.h) are offered. Rate, volume and pitch ("tts_rate",
// "tts_volume", "tts_pitch") are applied again before every speak and synthesis.
class TTSOSNativeService : public AbstractTTSService {
public:
    TTSOSNativeService(std::shared_ptr<KeyValueStorage> storage, std::shared_ptr<SystemSpeech> speech,
                       TTSPlatform platform);

    QCoro::Task<bool> speak(QString text, std::optional<QString> voice) override;
    QCoro::Task<std::optional<QString>> synthesize(QString text, std::optional<QString> voice,
                                                   std::optional<OrderedJson> voiceMetadata) override;
    QCoro::Task<> stop() override;
    QCoro::Task<QStringList> getAvailableVoices() override;
    QCoro::Task<QList<TTSVoiceRef>> getVoiceMetadata() override;
    QCoro::Task<QString> probeAvailability() override;
    QCoro::Task<QString> getDiagnosticInfo(QString testText) override;
    QCoro::Task<bool> preloadVoice(std::optional<QString> voiceId = std::nullopt) override;
    QCoro::Task<bool> playVoicePreview(QString voiceId, QString text) override;

    bool isInitialized() const { return m_isInitialized; }

    // The rate, volume and pitch the speech facility gets for the stored texts: 0.39 times the
    // rate; volume and pitch unchanged; an absent or unparsable text counts as 1.0.
    struct SpeechSettings {
        double rate;
        double volume;
        double pitch;
    };
    static SpeechSettings settingsFor(const std::optional<QString> &rate, const std::optional<QString> &volume,
                                      const std::optional<QString> &pitch);
    // {"displayName", "languageCode", "languageDisplay"} of a system voice.
    static QVariantMap _parseVoiceInfo(const QString &name, const QString &locale);
    static QString _capitalizeWords(const QString &text);
    static QString _formatLanguageDisplay(const QString &code);

protected:
    QCoro::Task<> disposeEngine() override;

private:
    QCoro::Task<bool> _ensureInitialized();
    QCoro::Task<> _applyTtsSettings();
    QCoro::Task<> _setVoice(QString voice);

    std::shared_ptr<KeyValueStorage> m_storage;
    std::shared_ptr<SystemSpeech> m_speech;
    TTSPlatform m_platform;
    bool m_isInitialized = false;
    QList<QVariantMap> m_cachedVoices;
};

} // namespace zolvi
