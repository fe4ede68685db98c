#include "services/wire/openai_chunk_scan.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zolvi::openaichunk {

namespace {

using Byte = unsigned char;

// Deeper nesting than this in a skipped member is left to the full parser.
constexpr int kMaxDepth = 32;

bool isSpace(Byte c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isDigit(Byte c)
{
    return c >= '0' && c <= '9';
}

bool isContinuation(Byte c)
{
    return (c & 0xC0) == 0x80;
}

int hexDigit(Byte c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c |= 0x20;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The UTF-16 code unit written as four hex digits at `s`; -1 when they are not four hex digits.
int hexUnit(const Byte *s)
{
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigit(s[i]);
        if (digit < 0)
            return -1;
        unit = (unit << 4) | digit;
    }
    return unit;
}

// The length of the well-formed UTF-8 sequence that starts with the non-ASCII byte at `s`, and
// its code point; 0 for a stray continuation byte, an overlong form, a surrogate, a value beyond
// U+10FFFF or a cut sequence (the zero padding is never a continuation byte).
int utf8Sequence(const Byte *s, char32_t &codePoint)
{
    const Byte c = s[0];
    if (c < 0xC2)
        return 0;
    if (c < 0xE0) {
        if (!isContinuation(s[1]))
            return 0;
        codePoint = char32_t(c & 0x1F) << 6 | char32_t(s[1] & 0x3F);
        return 2;
    }
    if (c < 0xF0) {
        if (!isContinuation(s[1]) || !isContinuation(s[2]))
            return 0;
        if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0))
            return 0;
        codePoint = char32_t(c & 0x0F) << 12 | char32_t(s[1] & 0x3F) << 6 | char32_t(s[2] & 0x3F);
        return 3;
    }
    if (c < 0xF5) {
        if (!isContinuation(s[1]) || !isContinuation(s[2]) || !isContinuation(s[3]))
            return 0;
        if ((c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] >= 0x90))
            return 0;
        codePoint = char32_t(c & 0x07) << 18 | char32_t(s[1] & 0x3F) << 12 | char32_t(s[2] & 0x3F) << 6
            | char32_t(s[3] & 0x3F);
        return 4;
    }
    return 0;
}

// Bytes a string scan stops at: the quote, the backslash, control bytes (the zero padding among
// them) and non-ASCII bytes.
#if defined(__SSE2__)
int stopMask(__m128i block)
{
    const __m128i quotes = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
    const __m128i backslashes = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
    // Signed: bytes from 0x80 up compare below 0x20 too.
    const __m128i controlOrHigh = _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quotes, backslashes), controlOrHigh));
}
#else
constexpr std::array<bool, 256> kStops = [] {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 256; ++c)
        stops[std::size_t(c)] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
    return stops;
}();
#endif

// The first byte at or after `s` that a string scan stops at.
const Byte *nextStop(const Byte *s)
{
#if defined(__SSE2__)
    for (;;) {
        const int mask = stopMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
        if (mask != 0)
            return s + __builtin_ctz(unsigned(mask));
        s += 16;
    }
#else
    while (!kStops[*s])
        ++s;
    return s;
#endif
}

// The escape at `s` decoded into `o`; moves `s` past it and gives the units written, 0 for an
// escape the scan does not take (an unknown letter, a surrogate without its partner).
int escape(const Byte *&s, char16_t *o)
{
    char16_t unit;
    switch (s[1]) {
    case '"': unit = u'"'; break;
    case '\\': unit = u'\\'; break;
    case '/': unit = u'/'; break;
    case 'b': unit = u'\b'; break;
    case 'f': unit = u'\f'; break;
    case 'n': unit = u'\n'; break;
    case 'r': unit = u'\r'; break;
    case 't': unit = u'\t'; break;
    case 'u': {
        const int first = hexUnit(s + 2);
        if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF))
            return 0;
        if (first < 0xD800 || first > 0xDBFF) {
            *o = char16_t(first);
            s += 6;
            return 1;
        }
        if (s[6] != '\\' || s[7] != 'u')
            return 0;
        const int second = hexUnit(s + 8);
        if (second < 0xDC00 || second > 0xDFFF)
            return 0;
        o[0] = char16_t(first);
        o[1] = char16_t(second);
        s += 12;
        return 2;
    }
    default: return 0;
    }
    *o = unit;
    s += 2;
    return 1;
}

// A JSON string from after its opening quote at `s`, decoded into `storage`, which is reused
// when no one else holds it. Fails without reading past `limit` (the zero padding or, for a
// text without it, the expected closing quote followed by at least 15 more bytes) once the
// string runs on beyond it. On success `s` is on the closing quote and `length` is the
// decoded length; `storage` is longer than that until the caller cuts it.
bool decodeText(const Byte *&s, const Byte *limit, QString &storage, qsizetype &length)
{
    // UTF-16 never needs more units than the UTF-8 has bytes; the 16 more take the last block
    // written whole.
    const qsizetype capacity = qsizetype(limit - s) + 16;
    if (storage.isDetached())
        storage.resize(capacity);
    else
        storage = QString(capacity, Qt::Uninitialized);
    char16_t *const out = reinterpret_cast<char16_t *>(storage.data());
    char16_t *o = out;
    for (;;) {
        if (s > limit)
            return false;
#if defined(__SSE2__)
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(block, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(block, zero));
        const int mask = stopMask(block);
        if (mask == 0) {
            s += 16;
            o += 16;
            continue;
        }
        const int plain = __builtin_ctz(unsigned(mask));
        s += plain;
        o += plain;
#else
        while (!kStops[*s])
            *o++ = char16_t(*s++);
#endif
        const Byte c = *s;
        if (c == '"') {
            length = o - out;
            return true;
        }
        if (c == '\\') {
            const int units = escape(s, o);
            if (units == 0)
                return false;
            o += units;
            continue;
        }
        if (c < 0x80)
            return false; // a control byte, or the end
        char32_t codePoint = 0;
        const int n = utf8Sequence(s, codePoint);
        if (n == 0)
            return false;
        s += n;
        if (codePoint >= 0x10000) {
            *o++ = char16_t(0xD800 + ((codePoint - 0x10000) >> 10));
            *o++ = char16_t(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            *o++ = char16_t(codePoint);
        }
    }
}

// What the scan found; handed to the chunk only once the whole text has been read.
struct Found {
    bool choices = false;
    bool usageSeen = false;
    bool error = false;
    bool delta = false;
    bool finishSeen = false;
    bool contentSeen = false;
    bool toolCalls = false;
    bool prompt = false;
    bool completion = false;
    bool total = false;

    bool hasContent = false;
    qsizetype contentLength = 0;
    const Byte *contentBegin = nullptr; // the text's first byte, after its opening quote
    const Byte *contentEnd = nullptr;   // its closing quote
    std::optional<std::string_view> finishReason;
    std::optional<ChatUsageRecord> usage;
};

// Every read moves `p` past what it read and answers false for anything the scan does not take;
// the zero padding makes every loop stop at the end of the text.
class Scanner {
public:
    Scanner(const Byte *begin, std::size_t size, QString &storage)
        : p(begin)
        , m_end(begin + size)
        , m_storage(storage)
    {
    }

    bool chunk(Found &found)
    {
        return object([&](std::string_view name) {
            if (name == "choices")
                return once(found.choices) && choices(found);
            if (name == "usage")
                return once(found.usageSeen) && usage(found);
            if (name == "error")
                return once(found.error) && null(); // an error event is the full parser's
            return skipValue(1);
        });
    }

    void skipSpace()
    {
        while (isSpace(*p))
            ++p;
    }

    const Byte *p;

private:
    static bool once(bool &seen)
    {
        if (seen)
            return false;
        seen = true;
        return true;
    }

    // Moves past `c` when it comes next.
    bool skip(Byte c)
    {
        if (*p != c)
            return false;
        ++p;
        return true;
    }

    // The same after any space.
    bool take(Byte c)
    {
        skipSpace();
        return skip(c);
    }

    bool word(std::string_view w)
    {
        if (std::memcmp(p, w.data(), w.size()) != 0)
            return false;
        p += w.size();
        return true;
    }

    bool null()
    {
        skipSpace();
        return word("null");
    }

    // Calls `member(name)` with `p` on each value of an object whose member names are plain
    // ASCII without escapes.
    template<typename Member>
    bool object(Member member)
    {
        if (!take('{'))
            return false;
        skipSpace();
        if (skip('}'))
            return true;
        for (;;) {
            if (!take('"'))
                return false;
            const Byte *start = p;
            p = nextStop(p);
            if (*p != '"')
                return false;
            const std::string_view name(reinterpret_cast<const char *>(start), std::size_t(p - start));
            ++p;
            if (!take(':'))
                return false;
            skipSpace();
            if (!member(name))
                return false;
            skipSpace();
            if (skip(','))
                continue;
            return skip('}');
        }
    }

    bool choices(Found &found)
    {
        if (*p == 'n')
            return word("null");
        if (!take('['))
            return false;
        skipSpace();
        if (skip(']'))
            return true;
        // A second choice is the full parser's, which reads the first only.
        return choice(found) && take(']');
    }

    bool choice(Found &found)
    {
        return object([&](std::string_view name) {
            if (name == "delta")
                return once(found.delta) && (*p == 'n' ? word("null") : delta(found));
            if (name == "finish_reason") {
                if (!once(found.finishSeen))
                    return false;
                if (*p == 'n')
                    return word("null");
                if (*p != '"')
                    return false;
                const Byte *start = ++p;
                p = nextStop(p);
                if (*p != '"')
                    return false; // escapes or non-ASCII: rare enough for the full parser
                found.finishReason = std::string_view(reinterpret_cast<const char *>(start), std::size_t(p - start));
                ++p;
                return true;
            }
            return skipValue(3);
        });
    }

    bool delta(Found &found)
    {
        return object([&](std::string_view name) {
            if (name == "content") {
                if (!once(found.contentSeen))
                    return false;
                if (*p == 'n')
                    return word("null");
                if (*p != '"')
                    return false; // a list of parts
                found.contentBegin = ++p;
                if (!decodeText(p, m_end, m_storage, found.contentLength))
                    return false;
                found.hasContent = true;
                found.contentEnd = p++;
                return true;
            }
            if (name == "tool_calls")
                return once(found.toolCalls) && null();
            return skipValue(4);
        });
    }

    bool usage(Found &found)
    {
        if (*p == 'n')
            return word("null");
        found.usage.emplace();
        ChatUsageRecord &record = *found.usage;
        return object([&](std::string_view name) {
            if (name == "prompt_tokens")
                return once(found.prompt) && count(record.promptTokens);
            if (name == "completion_tokens")
                return once(found.completion) && count(record.responseTokens);
            if (name == "total_tokens")
                return once(found.total) && count(record.totalTokens);
            return skipValue(2);
        });
    }

    // A plain integer in the range of int, or null. Other numbers are the full parser's.
    bool count(std::optional<int> &value)
    {
        if (*p == 'n')
            return word("null");
        const bool negative = *p == '-';
        if (negative)
            ++p;
        std::int64_t n = 0;
        if (*p == '0' && !negative) {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            for (int digits = 0; isDigit(*p); ++p) {
                if (++digits > 10)
                    return false;
                n = n * 10 + (*p - '0');
            }
        } else {
            return false;
        }
        if (isDigit(*p) || *p == '.' || (*p | 0x20) == 'e')
            return false;
        if (negative)
            n = -n;
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return false;
        value = int(n);
        return true;
    }

    // A JSON string from after its opening quote, checked and passed over.
    bool skipString()
    {
        for (;;) {
            p = nextStop(p);
            const Byte c = *p;
            if (c == '"') {
                ++p;
                return true;
            }
            if (c == '\\') {
                const Byte e = p[1];
                if (e == 'u') {
                    if (hexUnit(p + 2) < 0)
                        return false;
                    p += 6;
                } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                    p += 2;
                } else {
                    return false;
                }
                continue;
            }
            if (c < 0x80)
                return false;
            char32_t codePoint;
            const int n = utf8Sequence(p, codePoint);
            if (n == 0)
                return false;
            p += n;
        }
    }

    bool skipNumber()
    {
        if (*p == '-')
            ++p;
        if (*p == '0') {
            ++p;
        } else if (isDigit(*p)) {
            while (isDigit(*p))
                ++p;
        } else {
            return false;
        }
        if (*p == '.') {
            ++p;
            if (!isDigit(*p))
                return false;
            while (isDigit(*p))
                ++p;
        }
        if ((*p | 0x20) == 'e') {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            if (!isDigit(*p))
                return false;
            while (isDigit(*p))
                ++p;
        }
        return true;
    }

    // Any JSON value, `p` on its first byte.
    bool skipValue(int depth)
    {
        switch (*p) {
        case '"': ++p; return skipString();
        case 'n': return word("null");
        case 't': return word("true");
        case 'f': return word("false");
        case '[':
        case '{': {
            if (depth >= kMaxDepth)
                return false;
            const Byte close = *p == '[' ? ']' : '}';
            ++p;
            skipSpace();
            if (skip(close))
                return true;
            for (;;) {
                if (close == '}') {
                    if (!skip('"') || !skipString() || !take(':'))
                        return false;
                    skipSpace();
                }
                if (!skipValue(depth + 1))
                    return false;
                skipSpace();
                if (skip(close))
                    return true;
                if (!skip(','))
                    return false;
                skipSpace();
            }
        }
        default: return skipNumber();
        }
    }

    const Byte *m_end;
    QString &m_storage;
};

} // namespace

bool UsualChunkScanner::scan(const char *bytes, std::size_t size, ChatResultChunk &chunk)
{
    const auto *begin = reinterpret_cast<const Byte *>(bytes);
    Scanner scanner(begin, size, m_text);
    Found found;
    scanner.skipSpace();
    if (!scanner.chunk(found))
        return false;
    scanner.skipSpace();
    if (scanner.p != begin + size)
        return false;
    if (found.hasContent) {
        m_text.resize(found.contentLength);
        chunk.content.swap(m_text);
    }
    if (found.finishReason)
        chunk.finishReason = QString::fromUtf8(found.finishReason->data(), qsizetype(found.finishReason->size()));
    chunk.usage = found.usage;

    if (found.hasContent) {
        const auto *end = begin + size;
        // scanSameShape() reads whole blocks of 16 bytes up to the closing quote.
        m_hasShape = end - found.contentEnd >= 16;
        m_head.assign(bytes, std::size_t(found.contentBegin - begin));
        m_tail.assign(reinterpret_cast<const char *>(found.contentEnd), std::size_t(end - found.contentEnd));
        m_finishReason = chunk.finishReason;
        m_usage = chunk.usage;
    }
    return true;
}

bool UsualChunkScanner::scanSameShape(const char *bytes, std::size_t size, ChatResultChunk &chunk)
{
    if (!m_hasShape || size < m_head.size() + m_tail.size())
        return false;
    const std::size_t tailAt = size - m_tail.size();
    if (std::memcmp(bytes + tailAt, m_tail.data(), m_tail.size()) != 0
        || std::memcmp(bytes, m_head.data(), m_head.size()) != 0)
        return false;
    const auto *closingQuote = reinterpret_cast<const Byte *>(bytes + tailAt);
    const auto *s = reinterpret_cast<const Byte *>(bytes + m_head.size());
    qsizetype length = 0;
    // The text must end at the tail's quote; a string that ends before it (an unescaped quote)
    // or runs on into it (an escaped one) is another chunk.
    if (!decodeText(s, closingQuote, m_text, length) || s != closingQuote)
        return false;
    m_text.resize(length);
    chunk.content.swap(m_text);
    chunk.finishReason = m_finishReason;
    chunk.usage = m_usage;
    return true;
}

} // namespace zolvi::openaichunk
