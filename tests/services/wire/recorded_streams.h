#pragma once

// Answer bodies recorded from providers, one file per case under tests/services/wire/streams,
// and the line-by-line reading the stream clients do.

#include "services/wire/line_reader.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace zolvi::test {

// The bytes of streams/<name>, as they stand.
inline QByteArray recordedStream(const char *name)
{
    QFile file(QStringLiteral(ZOLVI_SOURCE_DIR "/tests/services/wire/streams/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << file.fileName().toStdString();
        return {};
    }
    return file.readAll();
}

// Hands `body` to `decoder` line by line as the clients cut it (at "\n", malformed UTF-8
// refused), the unterminated last line with atEnd set.
template<typename Decoder>
void decodeLines(Decoder &decoder, const QByteArray &body)
{
    LineReader lines(LineBreaks::LineFeed, Utf8Errors::Fail);
    lines.feed(body);
    while (auto line = lines.nextView())
        decoder.handleLine(*line, /*atEnd=*/false);
    if (auto rest = lines.takeRest())
        decoder.handleLine(*rest, /*atEnd=*/true);
}

} // namespace zolvi::test
