#pragma once

#include "services/chat/chat_model.h"
#include "services/wire/json_scan.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>

namespace zolvi::openaichunk {

// Zero bytes the scan needs after the chunk.
inline constexpr std::size_t kScanPadding = jsonscan::kScanPadding;

// One forward pass over a streamed chat.completion.chunk of the usual shape: an object whose
// "choices" holds at most one choice, with a "delta" of plain text "content", a string or null
// "finish_reason", an optional "usage" of plain integer counts and a null or absent "error".
// Every other member is checked as JSON and skipped. Keep one scanner per stream: it reuses
// its text storage and remembers the shape of the last chunk.
class UsualChunkScanner {
public:
    // `bytes` holds `size` bytes followed by at least kScanPadding zero bytes. Returns true when
    // it read the whole chunk and filled `chunk` (default-constructed, its raw aside) exactly as
    // the full parser would. Returns false, leaving `chunk` untouched, for anything else: other
    // shapes (tool calls, several choices, content parts, an error object, escapes in member
    // names, a member read twice, counts that are not plain integers of int range) and text
    // that is not JSON. The caller then hands the chunk to the full parser, which decides.
    bool scan(const char *bytes, std::size_t size, ChatResultChunk &chunk);

    // The common case of a stream, without padding: a chunk that has the same bytes before and
    // after its text as the last chunk scan() read with a text, and only a sound JSON string
    // between them, differs from that chunk in its text alone. Returns false when it is not
    // such a chunk (nothing is read beyond `size` bytes then either).
    bool scanSameShape(const char *bytes, std::size_t size, ChatResultChunk &chunk);

    // Takes back a text this scanner handed out once no one else holds it.
    void recycle(QString &text)
    {
        if (text.isDetached())
            m_text.swap(text);
    }

private:
    QString m_text; // storage of the decoded text, reused when no receiver kept it
    // The shape: the bytes before and after the text of the last chunk read with one, and
    // what that chunk gave besides its text.
    bool m_hasShape = false;
    std::string m_head;
    std::string m_tail;
    QString m_finishReason;
    std::optional<ChatUsageRecord> m_usage;
};

} // namespace zolvi::openaichunk
