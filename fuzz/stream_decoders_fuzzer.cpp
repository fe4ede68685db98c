// Feeds arbitrary lines to the stream decoders of the Anthropic, Puter, product-cloud and Gemini
// answers, as their clients hand them over (the last line as the unterminated end of the body).
// Besides crashes and sanitizer reports it aborts on a failure that is not one of ours and on an
// empty text handed to a text callback: the clients pass only non-empty deltas.

#include "fuzz_support.h"

#include "services/wire/anthropic_stream_decoder.h"
#include "services/wire/finish_reasons.h"
#include "services/wire/gemini_chunk_decoder.h"
#include "services/wire/puter_stream_decoder.h"
#include "services/wire/vovovuz_stream_decoder.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace {

using namespace zolvi;

template<typename Step>
void tolerateOurFailures(Step step)
{
    try {
        step();
    } catch (const Error &) {
        // A failure of the stream, worded for the user: what the decoders may do.
    }
}

TextCallback nonEmptyText(const char *decoder, const QByteArray &line)
{
    return [decoder, line](const QString &text) {
        if (text.isEmpty())
            fuzz::fail((std::string(decoder) + " handed on an empty text").c_str(), line);
    };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setLogSink([](const QString &) {}); // the product-cloud decoder logs every line it skips
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> lines = input.split('\n');
    const UsageCallback anyUsage = [](const UsageReport &) {};
    AnthropicStreamDecoder anthropic(nonEmptyText("Anthropic", input), anyUsage);
    PuterStreamDecoder puter(nonEmptyText("Puter", input), anyUsage);
    VovovUZStreamDecoder cloud(nonEmptyText("product cloud", input), anyUsage);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const bool atEnd = i == lines.size() - 1;
        tolerateOurFailures([&] { anthropic.handleLine(line, atEnd); });
        tolerateOurFailures([&] { puter.handleLine(line, atEnd); });
        tolerateOurFailures([&] {
            if (!VovovUZStreamDecoder::isEndMarker(line))
                cloud.handleLine(line);
        });
        tolerateOurFailures([&] {
            ChatResultChunk chunk;
            decodeGeminiChunk(line, chunk);
            (void)geminiFinishReason(chunk.finishReason);
        });
    }
    (void)anthropic.finishReason();
    (void)cloud.finishReason();
    return 0;
}
