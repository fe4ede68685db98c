#include "services/wire/line_reader.h"

#include "services/wire/http_errors.h"
#include "utils/exceptions.h"

#include <QString>

#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zolvi {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The first LF or CR in [begin, end): one pass instead of a search for each.
const char *findLineBreak(const char *begin, const char *end)
{
    const char *p = begin;
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int mask = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(block, lineFeed), _mm_cmpeq_epi8(block, carriageReturn)));
        if (mask != 0)
            return p + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; p < end; ++p) {
        if (*p == '\n' || *p == '\r')
            return p;
    }
    return nullptr;
}

[[noreturn]] void throwLineTooLong(qsizetype limit)
{
    throw HttpException(QStringLiteral("The server sent a line longer than ") + byteSizeText(limit));
}

} // namespace

bool isValidUtf8(QByteArrayView bytes)
{
    // Longer runs go to the vectorised validator; for a few bytes its setup costs more than
    // the loop below.
    if (bytes.size() >= 64)
        return simdjson::validate_utf8(bytes.data(), std::size_t(bytes.size()));
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = std::size_t(bytes.size());
    std::size_t i = 0;
    while (i < n) {
        // Event-stream lines are mostly ASCII: skip it eight bytes at a time.
        while (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
        } else if (c < 0xC2) {
            return false; // a stray continuation byte or an overlong two-byte form
        } else if (c < 0xE0) {
            if (n - i < 2 || !isContinuation(s[i + 1]))
                return false;
            i += 2;
        } else if (c < 0xF0) {
            if (n - i < 3 || !isContinuation(s[i + 1]) || !isContinuation(s[i + 2]))
                return false;
            if ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] >= 0xA0))
                return false; // overlong, or a surrogate
            i += 3;
        } else if (c < 0xF5) {
            if (n - i < 4 || !isContinuation(s[i + 1]) || !isContinuation(s[i + 2]) || !isContinuation(s[i + 3]))
                return false;
            if ((c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] >= 0x90))
                return false; // overlong, or beyond U+10FFFF
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

LineReader::LineReader(LineBreaks breaks, Utf8Errors errors, bool skipByteOrderMark, qsizetype maxLineBytes)
    : m_breaks(breaks)
    , m_errors(errors)
    , m_bomPending(skipByteOrderMark)
    , m_maxLine(maxLineBytes)
{
}

void LineReader::feed(QByteArrayView bytes)
{
    keep();
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_scan -= m_pos;
        m_pos = 0;
    }
    m_buffer.append(bytes);
}

void LineReader::lend(QByteArrayView bytes)
{
    keep();
    if (m_bomPending) {
        feed(bytes);
        return;
    }
    if (pendingBytes() > 0) {
        // The start of a line is in the buffer: its end is copied there too.
        const char *begin = bytes.data();
        const auto length = std::size_t(bytes.size());
        const char *end = static_cast<const char *>(std::memchr(begin, '\n', length));
        if (m_breaks == LineBreaks::Any) {
            if (const char *cr = static_cast<const char *>(std::memchr(begin, '\r', end ? std::size_t(end - begin) : length)))
                end = cr;
        }
        if (!end) {
            feed(bytes);
            return;
        }
        const qsizetype cut = end - begin + 1;
        feed(bytes.first(cut));
        bytes = bytes.sliced(cut);
    }
    m_lent = bytes;
    // One check of the complete lines as a whole costs far less than one per line. When it
    // fails, each line is checked on its own as before, so that only the bad ones are repaired.
    m_lentChecked = 0;
    const void *lastLineFeed = bytes.isEmpty() ? nullptr : memrchr(bytes.data(), '\n', std::size_t(bytes.size()));
    if (lastLineFeed) {
        const qsizetype lines = static_cast<const char *>(lastLineFeed) - bytes.data();
        if (isValidUtf8(bytes.first(lines)))
            m_lentChecked = lines;
    }
}

void LineReader::keep()
{
    if (m_readingLent) {
        m_buffer.resize(0); // keeps its capacity
        m_buffer.append(m_lent.sliced(m_pos));
        m_scan = std::max<qsizetype>(m_scan - m_pos, 0);
        m_pos = 0;
        m_readingLent = false;
        m_lent = {};
        m_lentChecked = 0;
    } else if (!m_lent.isEmpty()) {
        m_lentChecked = 0;
        const QByteArrayView lent = std::exchange(m_lent, {});
        feed(lent);
    }
}

std::optional<QByteArrayView> LineReader::checked(QByteArrayView line)
{
    m_lastRepaired = false;
    // Line breaks are ASCII, so a line within well-formed bytes is well-formed itself.
    const bool inCheckedLent = m_readingLent && line.data() >= m_lent.data()
        && line.data() + line.size() <= m_lent.data() + m_lentChecked;
    if (inCheckedLent || isValidUtf8(line))
        return line;
    if (m_errors == Utf8Errors::Fail)
        throw FormatException(QStringLiteral("Malformed UTF-8 in the response body"));
    m_repaired = QString::fromUtf8(line).toUtf8();
    m_lastRepaired = true;
    return QByteArrayView(m_repaired);
}

void LineReader::refuseLongLine()
{
    // The line's bytes count as read: the next feed() writes over them. They stay where they are
    // until then, since a line given earlier may still point into the buffer.
    m_pos = m_scan = m_readingLent ? m_lent.size() : m_buffer.size();
    m_skippingLongLine = true;
    throwLineTooLong(m_maxLine);
}

bool LineReader::skipRefusedLine()
{
    const char *data = m_readingLent ? m_lent.data() : m_buffer.constData();
    const qsizetype size = m_readingLent ? m_lent.size() : m_buffer.size();
    const char *begin = data + m_pos;
    const std::size_t length = std::size_t(size - m_pos);
    const char *end = m_breaks == LineBreaks::Any ? findLineBreak(begin, begin + length)
                                                  : static_cast<const char *>(std::memchr(begin, '\n', length));
    if (!end) {
        m_pos = m_scan = size;
        return false;
    }
    m_pos = m_scan = end - data + 1;
    m_skipLineFeed = *end == '\r';
    m_skippingLongLine = false;
    return true;
}

std::optional<QByteArrayView> LineReader::nextView()
{
    if (!m_readingLent && !m_lent.isEmpty() && m_pos >= m_buffer.size()) {
        // The buffer is left as it is: the last line given may still point into it.
        m_pos = 0;
        m_scan = 0;
        m_readingLent = true;
    }
    if (m_skippingLongLine && !skipRefusedLine())
        return std::nullopt;
    const char *data = m_readingLent ? m_lent.data() : m_buffer.constData();
    const qsizetype size = m_readingLent ? m_lent.size() : m_buffer.size();

    if (m_bomPending) {
        const qsizetype available = size - m_pos;
        const qsizetype compared = std::min<qsizetype>(available, 3);
        if (std::memcmp(data + m_pos, kBom, std::size_t(compared)) != 0) {
            m_bomPending = false;
        } else if (available < 3) {
            return std::nullopt; // could still become a byte order mark
        } else {
            m_pos += 3;
            m_bomPending = false;
        }
    }
    if (m_skipLineFeed) {
        if (m_pos >= size)
            return std::nullopt;
        if (data[m_pos] == '\n')
            ++m_pos;
        m_skipLineFeed = false;
    }

    const qsizetype from = std::max(m_scan, m_pos);
    const char *begin = data + from;
    const std::size_t length = std::size_t(size - from);
    const char *end = m_breaks == LineBreaks::Any ? findLineBreak(begin, begin + length)
                                                  : static_cast<const char *>(std::memchr(begin, '\n', length));
    if (!end) {
        m_scan = size;
        if (size - m_pos > m_maxLine)
            refuseLongLine();
        return std::nullopt;
    }

    const qsizetype lineStart = m_pos;
    const qsizetype lineEnd = end - data;
    m_pos = lineEnd + 1;
    m_scan = m_pos;
    if (*end == '\r')
        m_skipLineFeed = true;
    if (lineEnd - lineStart > m_maxLine) {
        m_lastRepaired = false;
        throwLineTooLong(m_maxLine);
    }
    return checked(QByteArrayView(data + lineStart, lineEnd - lineStart));
}

std::optional<QByteArray> LineReader::next()
{
    if (auto view = nextView())
        return view->toByteArray();
    return std::nullopt;
}

std::optional<QByteArray> LineReader::takeRest()
{
    keep();
    if (m_skippingLongLine)
        m_pos = m_buffer.size(); // the rest of a refused line
    if (m_skipLineFeed && m_pos < m_buffer.size() && m_buffer.at(m_pos) == '\n')
        ++m_pos;
    const QByteArrayView rest = QByteArrayView(m_buffer).sliced(m_pos);
    std::optional<QByteArray> out;
    const bool tooLong = rest.size() > m_maxLine;
    if (!rest.isEmpty() && !tooLong)
        out = checked(rest)->toByteArray();
    m_buffer.clear();
    m_pos = 0;
    m_scan = 0;
    m_skipLineFeed = false;
    m_bomPending = false;
    m_skippingLongLine = false;
    if (tooLong)
        throwLineTooLong(m_maxLine);
    return out;
}

} // namespace zolvi
