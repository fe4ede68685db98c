/*
 * Collects the head of an answer in one buffer and reads it line by line, so a line may arrive in
 * several pieces. m_headAt marks the first unread line, and a status of 0 means that the status
 * line is still due. An empty line ends the head: after an interim status, reading starts over on
 * the bytes that follow; after a final one, they stay for takeRest().
 */
#include "services/wire/http1_response_head.h"

#include "services/wire/http1_syntax.h"

#include <algorithm>

namespace zolvi::http1 {

ResponseHeadReader::Result ResponseHeadReader::feed(QByteArrayView bytes)
{
    m_head.append(bytes);
    for (;;) {
        // What cannot become a status line fails now, not when a line end or the close comes;
        // the head of the answer after an interim one too.
        if (m_status == 0 && m_headAt == 0) {
            // Compares only the bytes that have come, up to 7: "HT" waits for more, "HX" fails at
            // once.
            const qsizetype n = std::min<qsizetype>(m_head.size(), 7);
            if (QByteArrayView(m_head).first(n) != QByteArrayView("HTTP/1.").first(n))
                return fail("Invalid HTTP status line");
        }
        const qsizetype newline = m_head.indexOf('\n', m_headAt);
        if (newline < 0) {
            // The limits hold for an unfinished line too, or a server that sends no line feed
            // could grow the buffer without end.
            if (m_head.size() - m_headAt > kMaxHeaderLine)
                return fail("HTTP header line too long");
            if (m_head.size() > kMaxHeaderBlock)
                return fail("HTTP header block too large");
            return Result::More;
        }
        if (newline - m_headAt > kMaxHeaderLine)
            return fail("HTTP header line too long");
        if (newline >= kMaxHeaderBlock)
            return fail("HTTP header block too large");
        const QByteArrayView line = lineAt(m_head, m_headAt, newline);
        // Moves on before the line is judged, so at the empty line m_headAt already points at the
        // first byte after the head.
        m_headAt = newline + 1;
        if (m_status == 0) {
            if (!takeStatusLine(line))
                return fail("Invalid HTTP status line");
        } else if (!line.isEmpty()) {
            if (!takeHeaderLine(line))
                return fail("Invalid HTTP header line");
        } else if (m_status >= 100 && m_status < 200 && m_status != 101) {
            // An interim answer: the real one follows.
            QByteArray rest = takeRest();
            reset();
            m_head = std::move(rest);
        } else if (m_status == 101) {
            return fail("Unexpected protocol switch");
        } else {
            return Result::Complete;
        }
    }
}

// "HTTP/1.1 200 OK", "HTTP/1.0 404", "HTTP/1.1 200 "
bool ResponseHeadReader::takeStatusLine(QByteArrayView line)
{
    // The shortest form, "HTTP/1.0 404", has 12 bytes; testing the size first keeps the fixed
    // indexes inside the line.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || line[7] < '0' || line[7] > '9' || line[8] != ' ')
        return false;
    const QByteArrayView code = line.sliced(9, 3);
    if (code[0] < '1' || code[0] > '9' || code[1] < '0' || code[1] > '9' || code[2] < '0' || code[2] > '9')
        return false;
    if (line.size() > 12 && line[12] != ' ')
        return false;
    m_status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    m_reason = line.size() > 13 ? line.sliced(13).trimmed().toByteArray() : QByteArray();
    m_http10 = line[7] == '0';
    return true;
}

bool ResponseHeadReader::takeHeaderLine(QByteArrayView line)
{
    // feed() passes no empty line, so line[0] exists.
    if (line[0] == ' ' || line[0] == '\t') { // an old-style continuation of the previous field
        if (m_headers.isEmpty())
            return false;
        m_headers.last().second += ' ' + line.trimmed().toByteArray();
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(line.first(colon)))
        return false;
    m_headers.append({line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    return true;
}

ResponseHeadReader::Result ResponseHeadReader::fail(const char *what)
{
    m_failure = what;
    return Result::Failed;
}

QByteArray ResponseHeadReader::takeRest()
{
    QByteArray rest = m_head.sliced(m_headAt);
    m_head.clear();
    m_headAt = 0;
    return rest;
}

void ResponseHeadReader::reset()
{
    m_head.clear();
    m_headAt = 0;
    m_status = 0;
    m_reason.clear();
    m_headers.clear();
    m_http10 = false;
    m_failure = nullptr;
}

} // namespace zolvi::http1
