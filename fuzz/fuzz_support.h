#pragma once

// What the fuzz targets share: cutting an input into pieces as a network might, and stopping
// with a readable report.

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zolvi::fuzz {

// Prints what went wrong and the input (escaped), then aborts, which libFuzzer reports as a
// crash and keeps the input of.
[[noreturn]] inline void fail(const char *what, const QByteArray &input)
{
    std::fprintf(stderr, "%s\n--- input (%lld bytes) ---\n%s\n", what, static_cast<long long>(input.size()),
                 input.toPercentEncoding(" !\"#$&'()*+,-./:;<=>?@[]^_`{|}~").constData());
    std::abort();
}

// `input` in pieces of 0 to 15 bytes, the lengths drawn from `seed`; empty pieces come too,
// since a read may give nothing new.
inline std::vector<QByteArray> cut(const QByteArray &input, uint8_t seed)
{
    std::vector<QByteArray> pieces;
    uint32_t state = seed * 2654435761u + 1;
    qsizetype at = 0;
    while (at < input.size()) {
        state = state * 1103515245u + 12345u;
        const qsizetype length = qsizetype((state >> 16) % 16);
        pieces.push_back(input.mid(at, length));
        at += length;
    }
    return pieces;
}

} // namespace zolvi::fuzz
