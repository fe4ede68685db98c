#pragma once

#include "services/chat/chat_service.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <string>

namespace zolvi {

// Reads the event stream of an OpenClaw gateway's responses endpoint, one line at a time (a
// line without its "\n"; one "\r" at its end is dropped here). Its rules are the gateway
// client's own: "data:" loses all leading white space, an "event:" line names the type only
// for data without a "type" member, and the unterminated last line counts (finish()).
//
// Text deltas go to `onChunk`, usage to `onUsage`. A "response.failed" event throws
// HttpException with the gateway's message; data that is not JSON throws FormatException.
class OpenClawResponseEvents {
public:
    enum class Reading {
        Fast,           // the usual text delta in one pass, the full parser for everything else
        FullParserOnly, // every event through the full parser, to check the fast pass against
    };

    OpenClawResponseEvents(TextCallback onChunk, UsageCallback onUsage, Reading reading = Reading::Fast);

    void handleLine(QByteArrayView line);
    // At the end of the body: the unterminated last line (if any), then the pending event.
    void finish(std::optional<QByteArrayView> lastLine);

    // Set by the last completion event; unknown when none came.
    StreamResult result() const { return m_result; }
    // Events the one-pass scan read; the full parser took the rest.
    qint64 scannedEvents() const { return m_scanned; }

private:
    void dispatch();
    // `data` is followed by zero padding for the one-pass scan.
    void handleData(QByteArrayView data);
    bool scanDelta(QByteArrayView data);
    bool scanSameShape(QByteArrayView data);
    void deliver(qsizetype length);

    TextCallback m_onChunk;
    UsageCallback m_onUsage;
    // Kept from one event to the next, with their storage.
    std::string m_eventName;
    std::string m_data; // the event's data lines
    bool m_hasData = false;
    QString m_text;    // storage of the scanned delta, reused when no receiver kept it
    Reading m_reading;
    qint64 m_scanned = 0;
    // The bytes before and after the text of the last delta scanned with its type in it.
    bool m_hasShape = false;
    std::string m_head;
    std::string m_tail;
    StreamResult m_result{StreamFinishReason::unknown};
};

} // namespace zolvi
