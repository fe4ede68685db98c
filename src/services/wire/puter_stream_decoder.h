#pragma once

#include "services/chat/chat_service.h"

#include <QByteArrayView>

namespace zolvi {

// Decodes the lines of the Puter chat driver's answer: one JSON object per line, {"type":"text",
// "text":...} for the answer's text and {"type":"usage","usage":{...}} for its token counts. The
// caller cuts the body into lines at "\n". The driver's finish reason is not read.
class PuterStreamDecoder {
public:
    // Either callback may be empty.
    PuterStreamDecoder(TextCallback onText, UsageCallback onUsage);

    // One line without its "\n"; `atEnd` for the unterminated last line of the body, where only
    // text counts. A line that is not such an object, or whose members have another kind, is
    // dropped; so is an empty text.
    void handleLine(QByteArrayView line, bool atEnd = false);

private:
    TextCallback m_onText;
    UsageCallback m_onUsage;
};

} // namespace zolvi
