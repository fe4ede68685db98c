#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace zolvi::speechworker {

// A 16-bit mono PCM WAV file of the samples: a 44-byte header, then each sample times 32767,
// clamped to -32768..32767 (NaN gives 32767) and truncated toward zero, low byte first.
QByteArray wavFileBytes(const float *samples, int64_t count, int sampleRate);
// Writes wavFileBytes to path in one write; false when the file cannot be written whole.
bool writeWavFile(const QString &path, const float *samples, int64_t count, int sampleRate);

} // namespace zolvi::speechworker
