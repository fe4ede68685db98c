#pragma once

#include <QCoro/QCoroTask>

#include <memory>

namespace zolvi {

class KeyValueStorage;
class SileroVadService;

// The user's voice-activity settings, stored as texts in the preferences store. The record
// applies no limits; applyAndStart() does.
struct VadSessionConfig {
    double positiveThreshold = 0.7;
    double negativeThreshold = 0.4;
    int minSpeechFrames = 8;
    double noiseFloorBoost = 1.8;
    int silenceTimeoutMs = 1800;

    static const VadSessionConfig defaults;

    // A missing or unparsable value gives its default; a failing read keeps what was read and
    // gives the defaults for the rest. Never throws.
    static QCoro::Task<VadSessionConfig> fromStorage(std::shared_ptr<KeyValueStorage> prefs);
    // Writes the five values in order; a failing write is thrown.
    QCoro::Task<> saveToStorage(std::shared_ptr<KeyValueStorage> prefs) const;
    // The silence that ends a voice turn, 500..3500 ms; 1800 when missing or unreadable.
    static QCoro::Task<int> loadSilenceTimeoutMs(std::shared_ptr<KeyValueStorage> prefs);

    // The detector's parameters these settings make safe.
    struct StartParameters {
        double positiveThreshold;
        double negativeThreshold;
        int minSpeechFrames;
        int preSpeechPadFrames;
    };
    StartParameters startParameters() const;
    // Sets the noise gate, forgets the noise floor and starts listening with submit-on-pause.
    // The detector's answer; its lastError() says why it did not start.
    QCoro::Task<bool> applyAndStart(SileroVadService &service) const;
};

} // namespace zolvi
