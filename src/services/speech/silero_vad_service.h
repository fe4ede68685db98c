#pragma once

#include "services/speech/vad_frame_machine.h"
#include "services/speech/vad_interfaces.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zolvi {

class TempFileManager;

// What a detector is built from: the microphone, the frame judge and the folder of its WAV files.
struct VadDevices {
    PcmSourceFactory makeSource;
    VadFrameEngineFactory makeEngine;
    std::shared_ptr<TempFileManager> tempFiles;
};

// Owns the microphone while the user is expected to speak: cuts the stream into numbered speech
// segments, saves each as a 16 kHz mono 16-bit WAV temporary file (which then belongs to the
// owner) and reports a level for every frame. Each owner makes its own. UI thread only; callbacks
// run on the UI thread and may arrive after stopListening() or dispose() for a segment whose
// saving had begun. No operation throws.
class SileroVadService : public QObject {
    Q_OBJECT
public:
    explicit SileroVadService(VadDevices devices, QObject *parent = nullptr);
    ~SileroVadService() override;

    // Set by the owner before it starts listening; may be replaced at any time.
    std::function<void(int segment)> onSpeechStart;
    // The segment's WAV file, or none when nothing was captured or saving failed.
    std::function<void(std::optional<QString> wavPath, int segment)> onSpeechEnd;
    std::function<void(const QString &message)> onError;
    // Speech too short, or not louder than the noise floor allows.
    std::function<void(int segment)> onMisfire;
    // 0..10 for each frame.
    std::function<void(double level)> onAudioLevel;

    // True when ready; at once when already initialised.
    QCoro::Task<bool> initialize();
    // False on any failure, with lastError() set where known ("permission_denied", "no_device"
    // or the failure's text). On a listening service: true, or resume() when paused.
    QCoro::Task<bool> startListening(int minSpeechFrames, int preSpeechPadFrames, bool submitUserSpeechOnPause,
                                     double negativeThreshold, double positiveThreshold);
    // Stops engine and microphone; open speech with buffered audio is delivered afterwards as a
    // last segment (without its pre-speech pad).
    QCoro::Task<> stopListening();
    // Ignores the microphone until resume(); with submit-on-pause, validated open speech is
    // delivered as a segment.
    QCoro::Task<> pause();
    // False unless listening; true at once when not paused.
    QCoro::Task<bool> resume();
    // Stops and releases everything; the callbacks stay. A later initialize() starts afresh.
    QCoro::Task<> dispose();
    void clearCallbacks();
    // Forgets the noise floor, leaves speech, empties the frame buffer.
    void resetNoiseTracking();
    // Clamped to 1.0..5.0.
    void setNoiseFloorBoost(double boost);
    void debugVADService(const QString &message);

    bool isInitialized() const { return m_isInitialized; }
    bool isListening() const { return m_isListening; }
    bool isPaused() const { return m_isPaused; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    // Raised at every speech start, never reset: owners note it when they start and ignore
    // segments numbered at or below it.
    int segmentCounter() const { return m_segmentCounter; }
    std::optional<double> noiseFloor() const { return m_noiseFloor; }
    double noiseFloorBoost() const { return m_noiseFloorBoost; }

    // Feeds samples as the microphone would (the frame machine cuts them into frames). For
    // sources that are not a PcmSource, such as a benchmark's buffer.
    void acceptSamples(const float *samples, int count);

private:
    void handleFrame(const VadFrameMachine::Frame &frame);
    void handleSpeechStart();
    void handleSpeechEnd(std::vector<float> samples);
    void handleMisfire();
    void reportError(const QString &message);
    QCoro::Task<> processSegment(std::vector<float> samples, int segment);
    QCoro::Task<std::optional<QString>> saveSegment(std::vector<float> samples);
    void stopSource();

    VadDevices m_devices;
    std::unique_ptr<VadFrameEngine> m_engine;
    std::unique_ptr<PcmSource> m_source;
    VadFrameMachine m_machine;
    bool m_engineStarted = false;
    bool m_isInitialized = false;
    bool m_isListening = false;
    bool m_isPaused = false;
    std::optional<QString> m_lastError;
    bool m_inSpeech = false;
    std::optional<double> m_noiseFloor;
    double m_noiseFloorBoost = 1.8;
    double m_bufferingThreshold = 0.7;
    int m_segmentCounter = 0;
    std::optional<QDateTime> m_speechStart;
    std::vector<std::vector<float>> m_bufferedFrames;
    VadFrameMachine::Params m_params;
};

} // namespace zolvi
