#pragma once

#include "services/chat/chat_model.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

// Decodes the "data" of one OpenAI Chat Completions stream event (a chat.completion.chunk) into
// a ChatResultChunk. This runs once per streamed token, so it reads only the members it needs
// (choices[0].delta.content and tool_calls, choices[0].finish_reason, usage, error) and skips the
// rest without building a document tree. Keep one decoder per stream: it reuses its buffers.
class OpenAIChunkDecoder {
public:
    enum class Reading {
        Fast,           // the usual chunk shape in one pass, the full parser for everything else
        FullParserOnly, // every chunk through the full parser, to check the fast pass against
    };

    explicit OpenAIChunkDecoder(Reading reading = Reading::Fast);
    ~OpenAIChunkDecoder();
    OpenAIChunkDecoder(const OpenAIChunkDecoder &) = delete;
    OpenAIChunkDecoder &operator=(const OpenAIChunkDecoder &) = delete;

    // Fills `chunk` (which must be default-constructed) from `data`. Member names are compared
    // as written: a name spelled with escapes ("d\u0065lta") is not recognised. A "content" that is a list
    // of parts gives the texts of its parts joined. Members of an unexpected type count as
    // absent; a top-level value that is not an object gives an empty chunk. Usage counts may be
    // integers, other numbers (truncated toward zero) or decimal text.
    //
    // Returns the error object when the event is one ({"error": {...}} or {"error": "..."}).
    // Throws FormatException ("Unexpected character ...") when `data` is not JSON.
    std::optional<StreamErrorEvent> decode(QByteArrayView data, ChatResultChunk &chunk);

    // Takes back the storage of a chunk that decode() filled, once its receivers are done with
    // it, for the next chunk; storage a receiver still shares stays with the chunk.
    void recycle(ChatResultChunk &chunk);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    Reading m_reading;
};

} // namespace zolvi
