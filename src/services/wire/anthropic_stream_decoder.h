#pragma once

#include "services/chat/chat_service.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace zolvi {

// Decodes the lines of an Anthropic Messages API answer stream: "event:" lines, and "data:"
// lines holding one event each (message_start with the input tokens, content_block_delta with
// the text, message_delta with the stop reason and output tokens, message_stop, error). The
// caller cuts the body into lines at "\n".
//
// Thinking deltas are not passed on. A line that is no event (a proxy's notice, plain text) is
// passed on as text, unless it is the unfinished tail of a stream that was cut off.
class AnthropicStreamDecoder {
public:
    // Either callback may be empty.
    AnthropicStreamDecoder(TextCallback onText, UsageCallback onUsage);

    // One line without its "\n"; `atEnd` for the unterminated last line of the body, where only
    // text and message_delta events count. Blank lines, "event:" lines and "[DONE]" change
    // nothing. Calls onUsage with the counts so far after message_start and each message_delta
    // that leaves a count known (a message_delta without usage forgets the output count).
    // Throws HttpException with the message of an "error" event ("Anthropic error" without one).
    void handleLine(QByteArrayView line, bool atEnd = false);

    // The last stop reason that was not empty, as sent.
    const std::optional<QString> &stopReason() const { return m_stopReason; }
    StreamFinishReason finishReason() const;
    // The answer announced itself with message_start but its message_stop never came: a body
    // without a length of its own ends at the close, where a cut cannot be seen.
    bool endedEarly() const { return m_started && !m_stopped; }

private:
    void emitText(const QString &text);
    void reportUsage();

    TextCallback m_onText;
    UsageCallback m_onUsage;
    std::optional<QString> m_stopReason;
    std::optional<int> m_inputTokens;
    std::optional<int> m_outputTokens;
    bool m_started = false;
    bool m_stopped = false;
};

} // namespace zolvi
