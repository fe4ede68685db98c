#pragma once

#include "services/speech/audio_player.h"
#include "services/speech/tts_service.h"
#include "utils/completion.h"

#include <QPointer>

#include <array>
#include <memory>
#include <optional>

namespace zolvi {

class AuthService;
class KeyValueStorage;
class ProviderSettingsRepository;

// The single entry point for speech output: picks the engine (the default or low-data engine of
// the preferences, or the caller's) and the voice, turns message content into speech text, has
// the engine synthesise a file and plays it with a player of its own, and turns every failure
// into a short user-facing text (`lastErrorMessage`). Each owner makes its own helper; all share
// the factory's engines. No operation throws to its caller. UI thread only.
class TTSServiceHelper : public std::enable_shared_from_this<TTSServiceHelper> {
public:
    // Engines come from `engineFor` (tests); by default from TTSServiceFactory, configured with
    // the three stores. Players come from `playerFactory`; by default the factory's platform's.
    using EngineSource = std::function<std::shared_ptr<AbstractTTSService>(TTSServiceType)>;
    TTSServiceHelper(std::shared_ptr<KeyValueStorage> storage, std::shared_ptr<ProviderSettingsRepository> repository,
                     std::shared_ptr<AuthService> authService, EngineSource engineFor = {},
                     AudioPlayerFactory playerFactory = {});
    ~TTSServiceHelper();

    // True once playback of the synthesised file has started (or, on the system-voice
    // fallback, once the speech is over). False on every failure, with lastErrorMessage set
    // unless the helper was disposed or the speak was superseded by a newer speak or a stop.
    QCoro::Task<bool> speakWithPlaybackControl(QString content, std::optional<TTSServiceType> serviceType = std::nullopt,
                                               std::optional<QString> voice = std::nullopt);
    // Converts stored message content of the format ("markdown", "html" or none) first.
    QCoro::Task<bool> speakContentWithPlaybackControl(QString content, QString contentFormat);
    // Completes when the playback the last successful speak started has ended or was stopped.
    QCoro::Task<> waitForCompletion();
    QCoro::Task<> pause();
    QCoro::Task<> resume();
    QCoro::Task<> stop();
    QCoro::Task<> dispose(bool disposeServices = true);
    // A synthesised file the caller owns and deletes, or none (progressive read-aloud).
    QCoro::Task<std::optional<QString>> synthesize(QString content, TTSServiceType type, std::optional<QString> voice);

    QCoro::Task<TTSServiceType> getDefaultServiceType();
    QCoro::Task<TTSServiceType> getLowDataServiceType();
    QCoro::Task<bool> isLowDataMode();
    QCoro::Task<std::optional<QString>> getStoredVoiceForServiceType(TTSServiceType type);
    std::shared_ptr<AbstractTTSService> getServiceByType(TTSServiceType type);
    QCoro::Task<QString> deepDiagnosticInfo(TTSServiceType type, QString content);

    AudioPlayerState playerState() const { return m_playerState; }
    bool hasActivePlayback() const { return m_hasActivePlayback; }
    const std::optional<QString> &lastErrorMessage() const { return m_lastErrorMessage; }
    bool isDisposed() const { return m_isDisposed; }

    // The user-facing text of a failed synthesis for the engine kind.
    static QString synthesisFailedText(TTSServiceType type);
    // The user-facing text of an exception: "<name> voice output failed: <detail>", or the
    // synthesis text when no detail is left.
    static QString exceptionText(TTSServiceType type, const QString &error);

private:
    QCoro::Task<> stopCurrentPlayback(bool bumpGeneration);
    QCoro::Task<> cleanupAudioFile();
    QCoro::Task<bool> startPlayback(QString path, int generation);
    QCoro::Task<TTSServiceType> readType(QString key, QString failureLine);

    std::shared_ptr<KeyValueStorage> m_storage;
    std::shared_ptr<ProviderSettingsRepository> m_repository;
    std::shared_ptr<AuthService> m_authService;
    EngineSource m_engineFor;
    AudioPlayerFactory m_playerFactory;
    std::array<std::shared_ptr<AbstractTTSService>, kTTSServiceTypeCount> m_slots;
    std::unique_ptr<AudioPlayer> m_player;
    std::unique_ptr<QObject> m_playerSubscription;
    std::optional<QString> m_currentAudioPath;
    AudioPlayerState m_playerState = AudioPlayerState::stopped;
    std::shared_ptr<Completion> m_playbackCompleter;
    bool m_isDisposed = false;
    std::optional<QString> m_lastErrorMessage;
    int m_speakGeneration = 0;
    bool m_hasActivePlayback = false;
};

} // namespace zolvi
