/*
 * Parses a server-sent event stream fed in pieces of any size. feed only stores bytes; next takes
 * complete lines, collects their fields and returns an event at a blank line, so it should be
 * called until it gives none. finish deals with what is left when the stream ends and clears the
 * unfinished event.
 */
#include "services/sse_reader.h"

#include <limits>

namespace zolvi {

namespace {

const QString kDefaultType = QStringLiteral("message");

} // namespace

SseReader::SseReader(Utf8Errors errors)
    : m_lines(LineBreaks::Any, errors, /*skipByteOrderMark=*/true)
{
}

void SseReader::feed(QByteArrayView bytes)
{
    m_lines.feed(bytes);
}

std::optional<SseEvent> SseReader::next()
{
    while (auto line = m_lines.nextView()) {
        if (line->isEmpty()) {
            // A blank line after a block without data gives no event, so reading goes on to the
            // next block.
            if (auto event = dispatch())
                return event;
            continue;
        }
        processField(*line);
    }
    return std::nullopt;
}

std::optional<SseEvent> SseReader::finish(AtEnd atEnd)
{
    std::optional<SseEvent> event;
    // Taken in both modes, so the unfinished line leaves the line reader even when it is
    // discarded.
    auto rest = m_lines.takeRest();
    if (atEnd == AtEnd::Dispatch) {
        if (rest && !rest->isEmpty())
            processField(*rest);
        event = dispatch();
    }
    m_data.clear();
    m_eventType.clear();
    return event;
}

void SseReader::processField(QByteArrayView line)
{
    // A leading colon marks a comment. Callers must not pass an empty line, as front() needs a
    // character.
    if (line.front() == ':')
        return;
    QByteArrayView field = line;
    QByteArrayView value;
    const qsizetype colon = line.indexOf(':');
    if (colon >= 0) {
        field = line.first(colon);
        value = line.sliced(colon + 1);
        // Only one space is removed: "data:  a" keeps " a". A line without a colon is a field name
        // with an empty value.
        if (value.startsWith(' '))
            value = value.sliced(1);
    }

    if (field == "data") {
        m_data.append(value);
        m_data.append('\n');
    } else if (field == "event") {
        m_eventType = value.toByteArray();
    } else if (field == "id") {
        if (!value.contains('\0')) {
            m_idBuffer = value.toByteArray();
            m_idChanged = true;
        }
    } else if (field == "retry") {
        if (value.isEmpty())
            return;
        qint64 ms = 0;
        for (char c : value) {
            // One character that is not a digit rejects the whole value and leaves the earlier
            // retry time in place.
            if (c < '0' || c > '9')
                return;
            // A value too large for the clock means "never": keep the largest we can hold.
            if (ms > (std::numeric_limits<qint64>::max() - 9) / 10)
                ms = std::numeric_limits<qint64>::max();
            else
                ms = ms * 10 + (c - '0');
        }
        m_retry = ms;
    }
}

std::optional<SseEvent> SseReader::dispatch()
{
    // Done before the data check, so a block holding only an id still sets the id that later
    // events carry.
    if (m_idChanged) {
        m_lastEventId = QString::fromUtf8(m_idBuffer);
        m_idChanged = false;
    }
    // A single empty data line has left "\n" here, so it still yields an event, with empty data.
    if (m_data.isEmpty()) {
        m_eventType.clear();
        return std::nullopt;
    }
    m_data.chop(1); // every data line added a "\n"; the last one is not part of the data
    SseEvent event;
    event.type = m_eventType.isEmpty() ? kDefaultType : QString::fromUtf8(m_eventType);
    event.data = std::exchange(m_data, {});
    event.lastEventId = m_lastEventId;
    m_eventType.clear();
    return event;
}

} // namespace zolvi
