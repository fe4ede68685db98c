#pragma once

#include "services/speech/silero_vad_service.h"
#include "services/speech/speech_runtime_warmup_service.h"
#include "services/speech/stt_service.h"
#include "utils/ordered_transcript_buffer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace zolvi {

class AuthService;
class KeyValueStorage;
class ProviderSettingsRepository;
class STTServiceHelper;
class TempFileManager;
class DictationService;

// Time as the dictation sees it: a clock in ms and a wait. Tests hand in a clock that a wait
// moves forward.
struct DictationClock {
    std::function<qint64()> nowMs;
    std::function<QCoro::Task<>(int ms)> sleep;
    static DictationClock system();
};

using DictationTranscriber = std::function<QCoro::Task<std::optional<QString>>(
    QString path, QString language, std::optional<QString> priorTranscript, STTServiceType type)>;

struct DictationDependencies {
    std::shared_ptr<KeyValueStorage> prefs;
    std::shared_ptr<ProviderSettingsRepository> repository;
    std::shared_ptr<AuthService> auth;
    std::shared_ptr<TempFileManager> tempFiles;
    // The microphone and the frame judge of the detector.
    PcmSourceFactory makeSource;
    VadFrameEngineFactory makeEngine;
    // By default the speech-to-text helper's engines and transcription.
    SpeechRuntimeWarmupService::SttEngineSource sttEngines;
    DictationTranscriber transcribe;
    DictationClock clock = DictationClock::system();
};

// The platform's microphone and frame judge, installed once at start-up.
struct DictationPlatform {
    PcmSourceFactory makeSource;
    VadFrameEngineFactory makeEngine;
    std::shared_ptr<TempFileManager> tempFiles;
    static void install(DictationPlatform platform);
    // Without an installed source there is no input device; the engine defaults to sherpa-onnx's
    // detector beside the program.
    static DictationPlatform current();
    // A service over these stores and the installed platform.
    static std::unique_ptr<DictationService> makeService(std::shared_ptr<KeyValueStorage> prefs,
                                                         std::shared_ptr<ProviderSettingsRepository> repository,
                                                         std::shared_ptr<AuthService> auth);
};

// The user's microphone turned into text, hands-free: a detector cuts speech into segments,
// each is transcribed at once, and texts are reported in the order they were spoken (a later
// segment waits for every earlier one to report, come back empty or fail). One dictation at a
// time; a dictation number makes events and results of earlier ones harmless. UI thread only.
class DictationService : public QObject {
    Q_OBJECT
public:
    explicit DictationService(DictationDependencies dependencies, QObject *parent = nullptr);
    ~DictationService() override;

    std::function<void(const QString &segmentText, const QString &fullTranscript)> onTranscript;
    std::function<void(double level)> onLevel;
    std::function<void(bool active)> onSpeechActive;
    std::function<void()> onComplete;
    std::function<void(const QString &message)> onError;
    std::function<void(const SpeechRuntimeState &state)> onRuntimeState;

    // Once per instance: readies the microphone and the speech-recognition engine.
    QCoro::Task<bool> initialize();
    // Runs one dictation; ends when it has stopped and cleaned up.
    QCoro::Task<> start(QString language);
    // Asks the running dictation to end; answers the transcript so far.
    QCoro::Task<std::optional<QString>> stop();
    QCoro::Task<> toggleMute();
    // Answers the new setting.
    QCoro::Task<bool> toggleLowDataMode();
    void dispose();

    bool isMuted() const { return m_isMuted; }
    bool lowDataMode() const { return m_lowDataMode; }
    bool isActive() const { return m_active; }
    bool isInitialized() const { return m_initialized; }
    const SpeechRuntimeState &runtimeState() const { return m_runtimeState; }
    SileroVadService *detector() const { return m_vad.get(); }

    // The microphone texts of the detector's failure codes, in `language`.
    static QString microphoneErrorText(const std::optional<QString> &code, const QString &language);

private:
    struct Run;
    QCoro::Task<QString> resolveProvider();
    void handleRuntimeStateChanged(const SpeechRuntimeState &state);
    void installCallbacks(const std::shared_ptr<Run> &run);
    bool accepts(const Run &run, int segment) const;
    void segmentClosed(Run &run, int segment);
    void handleSpeechEnd(const std::shared_ptr<Run> &run, std::optional<QString> path, int segment);
    QCoro::Task<> monitor(std::shared_ptr<Run> run);
    QCoro::Task<> waitForSegments(std::shared_ptr<Run> run);
    QCoro::Task<> transcribeSegment(QString path, int segment, std::shared_ptr<Run> run);
    void reportInOrder(Run &run);
    void forget(const QString &path);

    DictationDependencies m_deps;
    std::unique_ptr<SileroVadService> m_vad;
    std::shared_ptr<STTServiceHelper> m_sttHelper;
    std::unique_ptr<SpeechRuntimeWarmupService> m_warmup;
    OrderedTranscriptBuffer m_buffer;
    bool m_initialized = false;
    bool m_active = false;
    bool m_stopRequested = false;
    bool m_disposed = false;
    int m_dictationNumber = 0;
    bool m_speechActive = false;
    bool m_isMuted = false;
    bool m_lowDataMode = false;
    SpeechRuntimeState m_runtimeState;
    qint64 m_lastLevelMs = 0;
};

} // namespace zolvi
