// Feeds arbitrary lines to the OpenAI chunk decoder twice: through the one-pass scan of the usual
// chunk shape (with the full parser behind it) and through the full parser alone. Aborts when
// the two give a different chunk, error event or failure for any line. One decoder of each kind
// reads all the lines in turn, so the scan's memory of the last chunk's shape is tried as well.

#include "fuzz_support.h"

#include "services/wire/openai_chunk_decoder.h"
#include "utils/exceptions.h"

#include <QByteArray>

#include <cstdint>
#include <string>

namespace {

using zolvi::ChatResultChunk;
using zolvi::OpenAIChunkDecoder;

std::string describe(OpenAIChunkDecoder &decoder, QByteArrayView data)
{
    ChatResultChunk chunk;
    std::string out;
    try {
        if (auto error = decoder.decode(data, chunk)) {
            out = "error event " + std::to_string(error->code.value_or(-1)) + " "
                + error->message.value_or(QStringLiteral("<none>")).toStdString() + "\n";
        }
    } catch (const zolvi::Error &e) {
        return std::string("failure: ") + e.what();
    }
    out += "content [" + chunk.content.toStdString() + "] finish [" + chunk.finishReason.toStdString() + "] tools "
        + std::to_string(chunk.toolCallCount);
    if (chunk.usage) {
        auto count = [](const std::optional<int> &n) { return n ? std::to_string(*n) : std::string("-"); };
        out += " usage " + count(chunk.usage->promptTokens) + "/" + count(chunk.usage->responseTokens) + "/"
            + count(chunk.usage->totalTokens);
    }
    if (chunk.raw != data)
        out += " raw [" + chunk.raw.toStdString() + "]";
    decoder.recycle(chunk);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    OpenAIChunkDecoder fast(OpenAIChunkDecoder::Reading::Fast);
    OpenAIChunkDecoder full(OpenAIChunkDecoder::Reading::FullParserOnly);
    for (const QByteArray &line : input.split('\n')) {
        const std::string scanned = describe(fast, line);
        const std::string parsed = describe(full, line);
        if (scanned != parsed)
            zolvi::fuzz::fail(("the scan and the full parser differ\n--- scan ---\n" + scanned
                               + "\n--- full parser ---\n" + parsed)
                                  .c_str(),
                              line);
    }
    return 0;
}
