/*
 * Turns a byte stream into server-sent events. feed() and lend() hand bytes to the line reader;
 * nextEventData() pulls lines from it, processField() files their values into the event state, and
 * a blank line makes endEvent() give out the data. next() copies the result into an SseEvent,
 * while nextData() returns the view itself. A lone data line stays a view into the line reader's
 * buffer, so it must be copied into m_data before that buffer can change.
 */
#include "services/wire/sse_reader.h"

#include "services/wire/http_errors.h"

#include <limits>
#include <utility>

namespace zolvi {

namespace {

const QString kDefaultType = QStringLiteral("message");

} // namespace

SseReader::SseReader(Utf8Errors errors, qsizetype maxBytes)
    : m_lines(LineBreaks::Any, errors, /*skipByteOrderMark=*/true, maxBytes)
    , m_maxEvent(maxBytes)
{
}

void SseReader::feed(QByteArrayView bytes)
{
    keepPendingLine();
    m_lines.feed(bytes);
}

void SseReader::lend(QByteArrayView bytes)
{
    keepPendingLine();
    m_lines.lend(bytes);
}

void SseReader::keep()
{
    keepPendingLine();
    m_lines.keep();
}

void SseReader::keepPendingLine()
{
    if (m_pendingLine) {
        m_data.append(*m_pendingLine);
        m_data.append('\n');
        m_pendingLine.reset();
    }
}

void SseReader::dropDispatchedData()
{
    // Data given out as a view of m_data must outlive the call that returned it, so it is emptied
    // here, at the start of the next read, and not in endEvent().
    if (m_dataDispatched) {
        m_data.resize(0); // keeps the capacity for the next event
        m_dataDispatched = false;
    }
}

std::optional<QByteArrayView> SseReader::nextEventData()
{
    dropDispatchedData();
    while (auto line = m_lines.nextView()) {
        if (line->isEmpty()) {
            if (auto data = endEvent())
                return data;
            continue;
        }
        processField(*line);
    }
    return std::nullopt;
}

std::optional<QByteArrayView> SseReader::nextData()
{
    auto data = nextEventData();
    // No SseEvent is built here to use up the type; left in place, it would carry over to a later
    // event that names none.
    if (data)
        m_eventType.resize(0);
    return data;
}

std::optional<SseEvent> SseReader::next()
{
    return takeEvent(nextEventData());
}

std::optional<SseEvent> SseReader::finish(AtEnd atEnd)
{
    std::optional<SseEvent> event;
    dropDispatchedData();
    keepPendingLine();
    auto rest = m_lines.takeRest();
    if (atEnd == AtEnd::Dispatch) {
        if (rest && !rest->isEmpty())
            processField(*rest);
        event = takeEvent(endEvent());
    }
    m_data.clear();
    m_dataDispatched = false;
    m_refusingEvent = false;
    m_eventType.clear();
    return event;
}

void SseReader::processField(QByteArrayView line)
{
    // Copying first gives appendData() a non-empty m_data on a second data line, so "a" and then
    // "b" become "a\nb\n".
    keepPendingLine();
    if (line.front() == ':')
        return;
    QByteArrayView field = line;
    QByteArrayView value;
    const qsizetype colon = line.indexOf(':');
    if (colon >= 0) {
        field = line.first(colon);
        value = line.sliced(colon + 1);
        if (value.startsWith(' '))
            value = value.sliced(1);
    }

    if (field == "data") {
        appendData(value);
    } else if (field == "event") {
        m_eventType = value.toByteArray();
    } else if (field == "id") {
        if (!value.contains('\0')) {
            // Held back until the event ends: endEvent() then moves it to m_lastEventId, even when
            // the event has no data.
            m_idBuffer = value.toByteArray();
            m_idChanged = true;
        }
    } else if (field == "retry") {
        if (value.isEmpty())
            return;
        qint64 ms = 0;
        for (char c : value) {
            // Leaving before m_retry is set means that "10s" keeps the former time.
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

void SseReader::appendData(QByteArrayView value)
{
    if (m_refusingEvent)
        return;
    // The 1 counts the "\n" stored after the value. With a limit of 10, lines of 4 and 4 bytes fit
    // (5 + 4 + 1), lines of 5 and 4 do not (6 + 4 + 1).
    if (m_data.size() + value.size() + 1 > m_maxEvent) {
        m_data = QByteArray(); // let go of it now, not at the blank line
        m_refusingEvent = true;
        throw HttpException(QStringLiteral("The server sent an event longer than ") + byteSizeText(m_maxEvent));
    }
    if (m_data.isEmpty() && !m_lines.lastLineRepaired()) {
        m_pendingLine = value;
    } else {
        m_data.append(value);
        m_data.append('\n');
    }
}

// At a blank line: the data of the event it ends, or none when the event has no data (its type
// is dropped then). The type of an event with data stays for the caller.
std::optional<QByteArrayView> SseReader::endEvent()
{
    if (m_idChanged) {
        m_lastEventId = QString::fromUtf8(m_idBuffer);
        m_idChanged = false;
    }
    if (std::exchange(m_refusingEvent, false)) {
        m_eventType.resize(0);
        return std::nullopt;
    }
    // A view still pending means a single data line with no "\n" added, so nothing is chopped; a
    // lone empty "data:" line still yields an event, with empty data.
    if (m_pendingLine) {
        const QByteArrayView data = *m_pendingLine;
        m_pendingLine.reset();
        return data;
    }
    if (m_data.isEmpty()) {
        m_eventType.resize(0);
        return std::nullopt;
    }
    m_dataDispatched = true;
    // Every data line added a "\n"; the last one is not part of the data.
    return QByteArrayView(m_data).chopped(1);
}

std::optional<SseEvent> SseReader::takeEvent(std::optional<QByteArrayView> data)
{
    if (!data)
        return std::nullopt;
    SseEvent event;
    event.type = m_eventType.isEmpty() ? kDefaultType : QString::fromUtf8(m_eventType);
    event.data = data->toByteArray();
    event.lastEventId = m_lastEventId;
    m_eventType.resize(0);
    return event;
}

} // namespace zolvi
