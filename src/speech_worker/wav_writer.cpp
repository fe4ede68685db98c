/*
 * Builds a complete WAV file in memory, header first and samples after it, and can store it with a
 * single write. Every number goes through the shifting helpers, so the bytes come out low byte
 * first whatever the host's own byte order is.
 */
#include "wav_writer.h"

#include <QFile>

#include <cmath>
#include <cstring>

namespace zolvi::speechworker {

namespace {

void put16(char *at, uint16_t v)
{
    at[0] = char(v & 0xff);
    at[1] = char(v >> 8);
}

void put32(char *at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = char((v >> (8 * i)) & 0xff);
}

// The range checks come before the cast because converting an out-of-range double to int16_t is
// undefined. 0.5 scales to 16383.5 and gives 16383; -1.0 gives -32767, not -32768.
int16_t pcm16(float sample)
{
    if (std::isnan(sample))
        return 32767;
    const double scaled = double(sample) * 32767.0;
    if (scaled >= 32767.0)
        return 32767;
    if (scaled <= -32768.0)
        return -32768;
    return int16_t(std::trunc(scaled));
}

} // namespace

QByteArray wavFileBytes(const float *samples, int64_t count, int sampleRate)
{
    const uint32_t dataSize = uint32_t(count * 2);
    QByteArray bytes(44 + qsizetype(dataSize), Qt::Uninitialized);
    char *h = bytes.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    put32(h + 4, dataSize + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 1);
    put32(h + 24, uint32_t(sampleRate));
    put32(h + 28, uint32_t(sampleRate) * 2);
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataSize);
    char *out = h + 44;
    for (int64_t i = 0; i < count; ++i)
        put16(out + 2 * i, uint16_t(pcm16(samples[i])));
    return bytes;
}

bool writeWavFile(const QString &path, const float *samples, int64_t count, int sampleRate)
{
    const QByteArray bytes = wavFileBytes(samples, count, sampleRate);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace zolvi::speechworker
