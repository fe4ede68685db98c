#pragma once

#include "services/wire/line_reader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace zolvi {

// One dispatched server-sent event.
struct SseEvent {
    QString type = QStringLiteral("message"); // the "event" field, "message" when none was given
    QByteArray data;    // UTF-8; the "data" lines of the event joined with "\n"
    QString lastEventId; // the last "id" the stream gave, at or before this event

    bool operator==(const SseEvent &) const = default;
};

// The text/event-stream format as browsers read it: "event", "data", "id" and "retry" fields,
// a value after "field:" with one optional leading space, a line without a colon as a field
// with an empty value, unknown fields and comment lines (":" first, the usual keep-alive)
// ignored, lines ended by CR, LF or CR LF, a leading byte order mark dropped, and an event
// dispatched at a blank line when it has data. An id holding U+0000 is ignored; a retry
// that is not all digits is ignored.
//
// The bytes may come in any pieces: a line, a CR LF pair or a UTF-8 character cut between two
// feed() calls is put back together first. A line longer than `maxBytes` fails as LineReader
// says, and so does an event whose data lines add up to more (HttpException "The server sent
// an event longer than <limit>"): the event is dropped and reading goes on after it. Events
// are pulled, so a decoder can stop at its end marker and leave the rest unread:
//
//     reader.feed(bytes);
//     while (auto event = reader.next()) { ... }
//     // when the body ended:
//     if (auto last = reader.finish(SseReader::AtEnd::Discard)) { ... }
class SseReader {
public:
    explicit SseReader(Utf8Errors errors = Utf8Errors::Replace, qsizetype maxBytes = kMaxLineBytes);

    void feed(QByteArrayView bytes);

    // Like feed(), without copying: the bytes are read where they are and must stay valid and
    // unchanged until keep(), which copies what no event has taken yet. Call it before they
    // change or go away, and before the next lend().
    void lend(QByteArrayView bytes);
    void keep();

    // The next complete event, or none until more bytes arrive. With Utf8Errors::Fail a
    // malformed line throws FormatException.
    std::optional<SseEvent> next();

    // Like next(), for a reader that wants only the data of each event (its type is not read):
    // nothing is copied when the event is one data line, the usual case. The view stays valid
    // until the next call of feed(), next(), nextData() or finish().
    std::optional<QByteArrayView> nextData();

    enum class AtEnd {
        Discard,  // an event without its closing blank line is dropped, as the format says
        Dispatch, // the unterminated last line is read and a pending event is dispatched
    };
    // Call when the input has ended and next() gave none. The reader starts afresh afterwards
    // (the last event id and the retry time stay).
    std::optional<SseEvent> finish(AtEnd atEnd = AtEnd::Discard);

    // The reconnection time the last valid "retry" field set, in milliseconds.
    std::optional<qint64> reconnectionTime() const { return m_retry; }
    const QString &lastEventId() const { return m_lastEventId; }

    // Bytes the reader holds: an unfinished line and the data of an unfinished event.
    qsizetype heldBytes() const
    {
        return m_lines.pendingBytes() + m_data.size() + (m_pendingLine ? m_pendingLine->size() : 0);
    }

private:
    void processField(QByteArrayView line);
    void appendData(QByteArrayView value);
    void keepPendingLine();
    void dropDispatchedData();
    std::optional<QByteArrayView> nextEventData();
    std::optional<QByteArrayView> endEvent();
    std::optional<SseEvent> takeEvent(std::optional<QByteArrayView> data);

    LineReader m_lines;
    QByteArray m_data; // the data lines so far, each followed by "\n"
    // The value of the event's only data line so far, still in the line reader's buffer; copied
    // into m_data before anything else can move it.
    std::optional<QByteArrayView> m_pendingLine;
    bool m_dataDispatched = false; // m_data belongs to the event handed out last
    qsizetype m_maxEvent;
    bool m_refusingEvent = false; // the event grew too long: its data lines are dropped
    QByteArray m_eventType;
    QByteArray m_idBuffer;
    QString m_lastEventId;
    bool m_idChanged = false;
    std::optional<qint64> m_retry;
};

} // namespace zolvi
