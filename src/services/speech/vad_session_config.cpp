#include "services/speech/vad_session_config.h"

#include "storage/key_value_storage.h"
#include "services/speech/silero_vad_service.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <algorithm>
#include <cmath>

namespace zolvi {

namespace {

std::optional<double> decimalOf(const std::optional<QString> &stored)
{
    if (!stored)
        return std::nullopt;
    bool ok = false;
    const double value = stored->trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<int> integerOf(const std::optional<QString> &stored)
{
    if (!stored)
        return std::nullopt;
    bool ok = false;
    const int value = stored->trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

const VadSessionConfig VadSessionConfig::defaults{};

QCoro::Task<VadSessionConfig> VadSessionConfig::fromStorage(std::shared_ptr<KeyValueStorage> prefs)
{
    VadSessionConfig config;
    // Keys and values are named: GCC 12 may destroy a temporary argument of a coroutine twice.
    const QString positiveKey = pref::vadPositiveThreshold.key();
    const QString negativeKey = pref::vadNegativeThreshold.key();
    const QString framesKey = pref::vadMinSpeechFrames.key();
    const QString boostKey = pref::vadNoiseFloorBoost.key();
    const QString silenceKey = pref::voiceVadSilenceTimeoutMs.key();
    try {
        const std::optional<QString> positive = co_await prefs->read(positiveKey);
        config.positiveThreshold = decimalOf(positive).value_or(config.positiveThreshold);
        const std::optional<QString> negative = co_await prefs->read(negativeKey);
        config.negativeThreshold = decimalOf(negative).value_or(config.negativeThreshold);
        const std::optional<QString> frames = co_await prefs->read(framesKey);
        config.minSpeechFrames = integerOf(frames).value_or(config.minSpeechFrames);
        const std::optional<QString> boost = co_await prefs->read(boostKey);
        config.noiseFloorBoost = decimalOf(boost).value_or(config.noiseFloorBoost);
        const std::optional<QString> silence = co_await prefs->read(silenceKey);
        config.silenceTimeoutMs = integerOf(silence).value_or(config.silenceTimeoutMs);
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[VadSessionConfig] Error loading settings: ") + errorText(error));
    }
    co_return config;
}

QCoro::Task<> VadSessionConfig::saveToStorage(std::shared_ptr<KeyValueStorage> prefs) const
{
    // Made before the first suspension: the record may be a temporary of the caller.
    const QList<std::pair<QString, QString>> values{
        {pref::vadPositiveThreshold.key(), QString::number(positiveThreshold, 'f', 2)},
        {pref::vadNegativeThreshold.key(), QString::number(negativeThreshold, 'f', 2)},
        {pref::vadMinSpeechFrames.key(), QString::number(minSpeechFrames)},
        {pref::vadNoiseFloorBoost.key(), QString::number(noiseFloorBoost, 'f', 1)},
        {pref::voiceVadSilenceTimeoutMs.key(), QString::number(silenceTimeoutMs)},
    };
    for (const auto &[key, text] : values)
        co_await prefs->write(key, text);
}

QCoro::Task<int> VadSessionConfig::loadSilenceTimeoutMs(std::shared_ptr<KeyValueStorage> prefs)
{
    const QString key = pref::voiceVadSilenceTimeoutMs.key();
    try {
        const std::optional<QString> stored = co_await prefs->read(key);
        co_return std::clamp(integerOf(stored).value_or(defaults.silenceTimeoutMs), 500, 3500);
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[VadSessionConfig] Error loading silence timeout: ") + errorText(error));
        co_return defaults.silenceTimeoutMs;
    }
}

VadSessionConfig::StartParameters VadSessionConfig::startParameters() const
{
    StartParameters p{};
    p.positiveThreshold = std::clamp(positiveThreshold, 0.2, 0.95);
    const double upper = std::clamp(p.positiveThreshold - 0.05, 0.05, 0.9);
    p.negativeThreshold = std::clamp(negativeThreshold, 0.05, upper);
    p.minSpeechFrames = std::clamp(minSpeechFrames, 1, 15);
    p.preSpeechPadFrames = std::clamp(p.minSpeechFrames - 2, 6, 8);
    return p;
}

QCoro::Task<bool> VadSessionConfig::applyAndStart(SileroVadService &service) const
{
    const StartParameters p = startParameters();
    service.setNoiseFloorBoost(noiseFloorBoost);
    service.resetNoiseTracking();
    co_return co_await service.startListening(p.minSpeechFrames, p.preSpeechPadFrames, true, p.negativeThreshold,
                                              p.positiveThreshold);
}

} // namespace zolvi
