#pragma once

#include "services/chat/chat_service.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace zolvi {

// Decodes the lines of the product cloud's answer stream: "data:" lines holding chat-completion
// chunks ({"choices": [{"delta": {"content"}, "finish_reason"}], "usage": {...}}) with the
// costs the cloud adds. The caller cuts the body into lines at "\n" and stops at an end marker.
//
// A line that cannot be decoded (no JSON, a value of the wrong kind, a cost that is no number)
// is logged and skipped; the stream goes on.
class VovovUZStreamDecoder {
public:
    // Either callback may be empty.
    VovovUZStreamDecoder(TextCallback onChunk, UsageCallback onUsage);

    // True for "data: [DONE]" and "[DONE]", after trimming.
    static bool isEndMarker(QByteArrayView line);

    // One line without its "\n". Comments (":"), "event:", "id:" and blank lines change
    // nothing. Calls onUsage for every chunk with a "usage" object (also when it reports
    // nothing), then onChunk with the chunk's text when it is not empty.
    void handleLine(QByteArrayView line);

    // The last "finish_reason" seen, as sent.
    const std::optional<QString> &lastFinishReason() const { return m_finishReason; }
    // lastFinishReason() by the names of OpenAI chunks (openAIFinishReason).
    StreamFinishReason finishReason() const;

private:
    TextCallback m_onChunk;
    UsageCallback m_onUsage;
    std::optional<QString> m_finishReason;
};

} // namespace zolvi
