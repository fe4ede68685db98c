#pragma once

#include <QCoro/QCoroTask>

#include <memory>

namespace zolvi {

class KeyValueStorage;

// The user-tunable voice-activity settings, kept as texts in the preferences store. The record
// applies no limits: whoever uses a value clamps it.
struct VadSessionConfig {
    double positiveThreshold = 0.7;
    double negativeThreshold = 0.4;
    int minSpeechFrames = 8;
    double noiseFloorBoost = 1.8;
    int silenceTimeoutMs = 1800;

    static VadSessionConfig defaults() { return {}; }

    // Reads the five keys in order; a missing or unparsable value gives its default. A failing
    // read is logged and leaves that field and every later one at its default. Never throws.
    static QCoro::Task<VadSessionConfig> fromStorage(std::shared_ptr<KeyValueStorage> prefs);
    // Writes the five keys in order ("0.70", "0.40", "8", "1.8", "1800"); a failing write ends
    // the task with that failure.
    QCoro::Task<> saveToStorage(std::shared_ptr<KeyValueStorage> prefs) const;
    // The silence that ends a turn, clamped to 500..3500 ms; 1800 when missing, unparsable or
    // unreadable. Never throws.
    static QCoro::Task<int> loadSilenceTimeoutMs(std::shared_ptr<KeyValueStorage> prefs);

    bool operator==(const VadSessionConfig &) const = default;
};

} // namespace zolvi
