/*
 * Finds where an HTTP/1 response body ends and strips its framing from the received bytes.
 * BodyFraming::choose() settles the kind of framing from the response head and must run before
 * decode(), which then takes the body piece by piece and edits each buffer in place. Chunked
 * bodies go on to ChunkedDecoder, a state machine that keeps its position between calls, so a
 * piece may break off at any byte.
 */
#include "services/wire/http1_body.h"

#include "services/wire/http1_syntax.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace zolvi::http1 {

namespace {

// A Content-Length value: digits only, no overflow.
std::optional<qint64> parseLength(QByteArrayView text)
{
    text = text.trimmed();
    // Eighteen digits are at most 999999999999999999, which fits a qint64, so the loop needs no
    // overflow check.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// Body bytes are moved down over the framing: `in` is the read position, `out` the end of the
// bytes kept, and `out` never passes `in`. "4\r\nwiki\r\n0\r\n\r\n" moves "wiki" from offset 3 to
// 0, cuts the buffer to 4 bytes and returns Done.
ChunkedDecoder::Result ChunkedDecoder::decode(QByteArray &data)
{
    char *const base = data.data();
    const qsizetype size = data.size();
    qsizetype in = 0;
    qsizetype out = 0;
    while (in < size) {
        switch (m_state) {
        case State::Data: {
            const qsizetype n = qsizetype(std::min<qint64>(m_remaining, size - in));
            if (out != in)
                std::memmove(base + out, base + in, size_t(n));
            in += n;
            out += n;
            m_remaining -= n;
            // A chunk may span calls: with 10 bytes due and 4 here, 6 stay in m_remaining and the
            // state remains Data.
            if (m_remaining == 0)
                m_state = State::DataEnd;
            break;
        }
        case State::DataEnd:
            // The CR is remembered in a member because its LF may come with the next piece. A bare
            // LF is accepted, a second CR is not.
            if (base[in] == '\r' && !m_sawCr) {
                m_sawCr = true;
                ++in;
                break;
            }
            if (base[in] != '\n')
                return fail(data, out);
            m_sawCr = false;
            ++in;
            m_state = State::Size;
            break;
        case State::Size:
        case State::Trailer:
            if (!takeLine(data, in))
                return fail(data, out);
            if (m_state == State::Done) {
                data.truncate(out);
                return Result::Done;
            }
            break;
        // A call after the end keeps no bytes: `out` stays 0, so the buffer is emptied and Done is
        // returned again.
        case State::Done:
            in = size;
            break;
        }
    }
    data.truncate(out);
    return m_state == State::Done ? Result::Done : Result::More;
}

bool ChunkedDecoder::takeLine(QByteArray &data, qsizetype &in)
{
    const char *base = data.constData();
    const qsizetype size = data.size();
    const char *newline = static_cast<const char *>(std::memchr(base + in, '\n', size_t(size - in)));
    if (!newline) {
        // Checked before appending, so a peer that never sends a newline cannot grow m_line past
        // the limit.
        if (m_line.size() + (size - in) > kMaxHeaderLine)
            return false;
        m_line.append(base + in, size - in);
        in = size;
        return true;
    }
    const qsizetype at = newline - base;
    QByteArrayView line;
    if (m_line.isEmpty()) {
        line = lineAt(data, in, at);
    } else {
        if (m_line.size() + (at - in) > kMaxHeaderLine)
            return false;
        m_line.append(base + in, at - in);
        line = m_line;
        // The CR can be stripped only once the pieces are joined. If "\r" ended the last piece and
        // "\n" starts this one, the line is empty, which in the trailer ends the body.
        if (line.endsWith('\r'))
            line.chop(1);
    }
    in = at + 1;
    const bool ok = m_state == State::Size ? takeSizeLine(line) : takeTrailerLine(line);
    // Cleared only after parsing, because `line` may be a view into m_line.
    m_line.clear();
    return ok;
}

// The data decoded before the fault stays.
ChunkedDecoder::Result ChunkedDecoder::fail(QByteArray &data, qsizetype decoded)
{
    data.truncate(decoded);
    return Result::Invalid;
}

// "1a2f", "1a2f;name=value", "1a2f ; name": hex digits, then extensions that mean nothing here.
bool ChunkedDecoder::takeSizeLine(QByteArrayView line)
{
    const qsizetype semicolon = line.indexOf(';');
    const QByteArrayView digits = (semicolon < 0 ? line : line.first(semicolon)).trimmed();
    // Fifteen hex digits stay below 2^60, so the sum cannot overflow. "1a2f" gives 6703.
    if (digits.isEmpty() || digits.size() > 15)
        return false;
    qint64 value = 0;
    for (char c : digits) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + digit;
    }
    m_remaining = value;
    m_state = value == 0 ? State::Trailer : State::Data;
    return true;
}

// Trailer fields are read past and dropped; an empty line ends the body.
bool ChunkedDecoder::takeTrailerLine(QByteArrayView line)
{
    if (line.isEmpty()) {
        m_state = State::Done;
        return true;
    }
    // Counts across the whole trailer, not per line, so an endless run of short fields fails too.
    m_trailerBytes += line.size();
    return m_trailerBytes <= kMaxHeaderBlock;
}

bool BodyFraming::choose(QByteArrayView method, int status, const HttpHeaders &headers, bool http10)
{
    // Decided before the headers are read: a reply to HEAD may state a Content-Length although no
    // body follows.
    if (method == "HEAD" || status == 204 || status == 304) {
        m_kind = Kind::None;
        return true;
    }
    QByteArray transferCoding;
    std::optional<qint64> length;
    for (const auto &[name, value] : headers) {
        if (sameName(name, "Transfer-Encoding")) {
            transferCoding = value.trimmed().toLower();
        } else if (sameName(name, "Content-Length")) {
            // "12, 12" and repeated fields of one value are the same length.
            for (const QByteArray &part : value.split(',')) {
                const auto parsed = parseLength(part);
                // "12, 13" is refused as contradictory, and "12," because its empty second part is
                // no number. This holds even when a transfer coding would decide the framing.
                if (!parsed || (length && *length != *parsed))
                    return false;
                length = parsed;
            }
        }
    }
    if (!transferCoding.isEmpty() && !http10) {
        // Chunked is the last coding when there is one; without it the body runs to the close.
        m_kind = transferCoding.endsWith("chunked") ? Kind::Chunked : Kind::UntilClose;
        return true;
    }
    if (length) {
        m_remaining = *length;
        m_kind = *length == 0 ? Kind::None : Kind::Length;
        return true;
    }
    m_kind = Kind::UntilClose;
    return true;
}

BodyFraming::Result BodyFraming::decode(QByteArray &data)
{
    switch (m_kind) {
    case Kind::None:
        data.clear();
        return Result::Done;
    case Kind::UntilClose:
        // The bytes are all body and pass unchanged. Done is never returned for this kind; the end
        // is the connection's close, which the caller has to notice.
        return Result::More;
    case Kind::Length:
        // With 10 bytes due, a piece of 4 leaves 6 and returns More; a following piece of 8 is cut
        // to 6 and returns Done.
        if (data.size() >= m_remaining) {
            data.truncate(qsizetype(m_remaining));
            m_remaining = 0;
            return Result::Done;
        }
        m_remaining -= data.size();
        return Result::More;
    case Kind::Chunked:
        return m_chunked.decode(data);
    }
    return Result::More;
}

} // namespace zolvi::http1
