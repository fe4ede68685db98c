/*
 * Measures the loudness of float samples, smooths a background level and packs samples as 16-bit
 * PCM; nothing here holds state, so the caller keeps the noise floor.
 */
#include "services/speech/vad_audio.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace zolvi::vadaudio {

double rms(const float *samples, std::size_t count)
{
    if (count == 0)
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(count));
}

double levelFromRms(double value)
{
    // Written as a negation so that not-a-number also gives 0. An rms of 0.1 gives ln(201) /
    // ln(2001) × 10, about 6.98.
    if (!(value > 0))
        return 0;
    const double level = std::log(value * 2000.0 + 1.0) / std::log(2001.0) * 10.0;
    return std::clamp(level, 0.0, 10.0);
}

std::optional<double> nextNoiseFloor(std::optional<double> floor, double value)
{
    if (!std::isfinite(value))
        return floor;
    if (!floor)
        return value;
    return 0.05 * value + 0.95 * *floor;
}

int16_t toPcm16(float sample)
{
    // std::clamp lets not-a-number through and std::lround has no defined result for it, so it is
    // replaced first.
    const double clamped = std::isnan(sample) ? 1.0 : std::clamp(static_cast<double>(sample), -1.0, 1.0);
    return static_cast<int16_t>(std::lround(clamped * 32767.0));
}

QByteArray pcm16Bytes(const std::vector<float> &samples)
{
    QByteArray bytes(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    for (std::size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian<int16_t>(toPcm16(samples[i]), out + i * 2);
    return bytes;
}

} // namespace zolvi::vadaudio
