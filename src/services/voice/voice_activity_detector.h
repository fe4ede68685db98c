#pragma once

#include "services/speech/vad_session_config.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace zolvi {

// What the owner of a voice-activity detector hears from it. All on the UI thread.
struct VoiceActivityCallbacks {
    std::function<void(int segment)> speechStart;
    // The segment's WAV file, which the receiver owns from now on (none when nothing was kept).
    std::function<void(std::optional<QString> audioPath, int segment)> speechEnd;
    // 0..10.
    std::function<void(double level)> audioLevel;
    std::function<void(QString message)> error;
    // Speech too short, or refused by the noise gate.
    std::function<void(int segment)> misfire;
};

// The microphone with its voice-activity detector, as the voice chat uses it: it cuts speech
// into numbered segments (the counter only grows) and hands each over as a file.
class VoiceActivityDetector {
public:
    virtual ~VoiceActivityDetector() = default;

    virtual bool isInitialized() const = 0;
    virtual bool isListening() const = 0;
    virtual bool isPaused() const = 0;
    // The number of the last segment begun.
    virtual int segmentCounter() const = 0;
    // "no_device", "permission_denied", another text, or none.
    virtual std::optional<QString> lastError() const = 0;

    virtual QCoro::Task<bool> initialize() = 0;
    // Applies the session's settings and starts listening; false when it did not start.
    virtual QCoro::Task<bool> start(VadSessionConfig settings) = 0;
    // Stops; speech still open is handed over as a last segment.
    virtual QCoro::Task<> stopListening() = 0;
    virtual QCoro::Task<> pause() = 0;
    // Throws when the microphone cannot be resumed.
    virtual QCoro::Task<> resume() = 0;
    virtual void setCallbacks(VoiceActivityCallbacks callbacks) = 0;
    virtual void clearCallbacks() = 0;
    virtual QCoro::Task<> dispose() = 0;
};

} // namespace zolvi
