/*
 * Moves the voice-activity settings between the preferences store and the detector. Loading and
 * saving leave the values unlimited; startParameters derives a consistent set from them, and
 * applyAndStart passes that set to the detector. The silence timeout takes a separate path: it is
 * not among the start parameters, and loadSilenceTimeoutMs reads and limits it by itself.
 */
#include "services/speech/vad_session_config.h"

#include "services/speech/silero_vad_service.h"
#include "storage/key_value_storage.h"
#include "utils/log.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace zolvi {

namespace {

const QString kPositive = QStringLiteral("vad_positive_threshold");
const QString kNegative = QStringLiteral("vad_negative_threshold");
const QString kMinSpeechFrames = QStringLiteral("vad_min_speech_frames");
const QString kNoiseFloorBoost = QStringLiteral("vad_noise_floor_boost");
const QString kSilenceTimeout = QStringLiteral("voice_vad_silence_timeout_ms");

QString errorText(const std::exception_ptr &error)
{
    // An exception_ptr cannot be inspected directly, so it is thrown again here to reach its text.
    // Anything not derived from std::exception has no text to give.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

double parseDouble(const std::optional<QString> &text, double fallback)
{
    if (!text)
        return fallback;
    bool ok = false;
    const double value = text->toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

int parseInt(const std::optional<QString> &text, int fallback)
{
    if (!text)
        return fallback;
    bool ok = false;
    const int value = text->toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

const VadSessionConfig VadSessionConfig::defaults{};

QCoro::Task<VadSessionConfig> VadSessionConfig::fromStorage(std::shared_ptr<KeyValueStorage> prefs)
{
    VadSessionConfig config;
    // The fields are assigned one at a time over a record that already holds the defaults, so a
    // read that throws leaves the later fields at their defaults.
    try {
        config.positiveThreshold = parseDouble(co_await prefs->read(kPositive), defaults.positiveThreshold);
        config.negativeThreshold = parseDouble(co_await prefs->read(kNegative), defaults.negativeThreshold);
        config.minSpeechFrames = parseInt(co_await prefs->read(kMinSpeechFrames), defaults.minSpeechFrames);
        config.noiseFloorBoost = parseDouble(co_await prefs->read(kNoiseFloorBoost), defaults.noiseFloorBoost);
        config.silenceTimeoutMs = parseInt(co_await prefs->read(kSilenceTimeout), defaults.silenceTimeoutMs);
    } catch (...) {
        logLine(QStringLiteral("[VadSessionConfig] Error loading settings: ") + errorText(std::current_exception()));
    }
    co_return config;
}

QCoro::Task<> VadSessionConfig::saveToStorage(std::shared_ptr<KeyValueStorage> prefs) const
{
    // Saving rounds: a threshold of 0.723 is stored as "0.72", and a boost of 1.84 below as "1.8".
    // The five writes are separate, so a failure part way leaves the earlier ones stored.
    co_await prefs->write(kPositive, QString::number(positiveThreshold, 'f', 2));
    co_await prefs->write(kNegative, QString::number(negativeThreshold, 'f', 2));
    co_await prefs->write(kMinSpeechFrames, QString::number(minSpeechFrames));
    co_await prefs->write(kNoiseFloorBoost, QString::number(noiseFloorBoost, 'f', 1));
    co_await prefs->write(kSilenceTimeout, QString::number(silenceTimeoutMs));
}

QCoro::Task<int> VadSessionConfig::loadSilenceTimeoutMs(std::shared_ptr<KeyValueStorage> prefs)
{
    try {
        const int value = parseInt(co_await prefs->read(kSilenceTimeout), defaults.silenceTimeoutMs);
        // A stored 200 becomes 500 and a stored 10000 becomes 3500, whereas fromStorage returns
        // either as it stands.
        co_return std::clamp(value, 500, 3500);
    } catch (...) {
        logLine(QStringLiteral("[VadSessionConfig] Error loading silence timeout: ") + errorText(std::current_exception()));
        co_return defaults.silenceTimeoutMs;
    }
}

VadSessionConfig::StartParameters VadSessionConfig::startParameters() const
{
    StartParameters p{};
    p.positiveThreshold = std::clamp(positiveThreshold, 0.2, 0.95);
    // The negative threshold must stay at least 0.05 below the positive one, or one value could
    // count as both speech and silence. With a positive of 0.3 the upper limit is 0.25, so a
    // stored negative of 0.4 becomes 0.25. This needs the already limited positive threshold,
    // which also keeps the upper limit above the lower one.
    const double upper = std::clamp(p.positiveThreshold - 0.05, 0.05, 0.9);
    p.negativeThreshold = std::clamp(negativeThreshold, 0.05, upper);
    p.minSpeechFrames = std::clamp(minSpeechFrames, 1, 15);
    // Follows the limited minimum: 8 speech frames give 6 pad frames, 9 give 7, and 10 or more
    // give 8.
    p.preSpeechPadFrames = std::clamp(p.minSpeechFrames - 2, 6, 8);
    return p;
}

QCoro::Task<bool> VadSessionConfig::applyAndStart(SileroVadService &service) const
{
    const StartParameters p = startParameters();
    // The boost is set and the old noise floor dropped before listening starts, so the first
    // frames are not measured against an earlier session's background.
    service.setNoiseFloorBoost(noiseFloorBoost);
    service.resetNoiseTracking();
    co_return co_await service.startListening(p.minSpeechFrames, p.preSpeechPadFrames, true, p.negativeThreshold,
                                              p.positiveThreshold);
}

} // namespace zolvi
