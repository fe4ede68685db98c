#pragma once

// The detector's arithmetic on samples: loudness and the WAV form of a segment.

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace zolvi::vadaudio {

// Square root of the mean square; 0 for no samples.
double rms(const float *samples, std::size_t count);
// 0..10 on a log scale: ln(rms × 2000 + 1) / ln(2001) × 10, clamped; 0 for rms ≤ 0.
double levelFromRms(double rms);
// The next noise floor after a frame of `rms` outside speech: the first value as is, then a
// moving average weighing the new value 0.05. A value that is not finite changes nothing.
std::optional<double> nextNoiseFloor(std::optional<double> floor, double rms);
// Clamped to -1..1 (not a number counts as 1), × 32767, rounded half away from zero.
int16_t toPcm16(float sample);
// Little-endian 16-bit samples.
QByteArray pcm16Bytes(const std::vector<float> &samples);

} // namespace zolvi::vadaudio
