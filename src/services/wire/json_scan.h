#pragma once

#include <QString>

#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The pieces of the one-pass readers of streamed JSON events: each reads the usual shape of
// its provider's event in a single forward pass and leaves everything else to the full parser.
// A reader answers false for anything it does not take, and takes only text that its full
// parser reads with the same values, so that falling back is always sound.
namespace zolvi::jsonscan {

// Zero bytes a scan needs after the text: it reads whole 16-byte blocks and stops at the first
// zero byte instead of checking the end at every step.
inline constexpr std::size_t kScanPadding = 64;

using Byte = unsigned char;

inline bool isSpace(Byte c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline bool isDigit(Byte c)
{
    return c >= '0' && c <= '9';
}

// Bytes a string scan stops at: the quote, the backslash, control bytes (the zero padding among
// them) and non-ASCII bytes.
#if defined(__SSE2__)
inline int stopMask(__m128i block)
{
    const __m128i quotes = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
    const __m128i backslashes = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
    // Signed: bytes from 0x80 up compare below 0x20 too.
    const __m128i controlOrHigh = _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quotes, backslashes), controlOrHigh));
}
#else
bool isStop(Byte c);
#endif

// The first byte at or after `s` that a string scan stops at.
inline const Byte *nextStop(const Byte *s)
{
#if defined(__SSE2__)
    for (;;) {
        const int mask = stopMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
        if (mask != 0)
            return s + __builtin_ctz(unsigned(mask));
        s += 16;
    }
#else
    while (!isStop(*s))
        ++s;
    return s;
#endif
}

// The length of the well-formed UTF-8 sequence that starts with the non-ASCII byte at `s`, and
// its code point; 0 for a stray continuation byte, an overlong form, a surrogate, a value beyond
// U+10FFFF or a cut sequence (the zero padding is never a continuation byte).
int utf8Sequence(const Byte *s, char32_t &codePoint);

// The escape at `s` decoded into `o`; moves `s` past it and gives the units written, 0 for an
// escape the scan does not take (an unknown letter, a surrogate without its partner).
int escape(const Byte *&s, char16_t *o);

// A JSON string from after its opening quote at `s`, decoded into `storage`, which is reused
// when no one else holds it. Fails without reading past `limit` (the zero padding or, for a
// text without it, the expected closing quote followed by at least 15 more bytes) once the
// string runs on beyond it. On success `s` is on the closing quote and `length` is the
// decoded length; `storage` is longer than that until the caller cuts it.
bool decodeText(const Byte *&s, const Byte *limit, QString &storage, qsizetype &length);

// A read position in padded text. Every read moves `p` past what it read and answers false for
// anything the scan does not take; the zero padding makes every loop stop at the end.
class Cursor {
public:
    // How closely skipped members are checked: as by a full parser that only walks past them
    // (the form of strings and numbers), or as by one that reads every value (surrogate escapes
    // in pairs, numbers within the range of a double).
    enum class Skipping { Form, Values };

    explicit Cursor(const Byte *begin, Skipping skipping = Skipping::Form)
        : p(begin)
        , m_skipping(skipping)
    {
    }

    void skipSpace()
    {
        while (isSpace(*p))
            ++p;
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

    // A string of plain ASCII without escapes, from its opening quote; false for any other
    // value or string.
    bool plainString(std::string_view &text)
    {
        if (*p != '"')
            return false;
        const Byte *start = ++p;
        p = nextStop(p);
        if (*p != '"')
            return false;
        text = std::string_view(reinterpret_cast<const char *>(start), std::size_t(p - start));
        ++p;
        return true;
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
            skipSpace();
            std::string_view name;
            if (!plainString(name) || !take(':'))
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

    // A JSON string from after its opening quote, checked and passed over.
    bool skipString();
    // A number; with Skipping::Values, only one within the range of a double.
    bool skipNumber();
    // Any JSON value, `p` on its first byte; deeper nesting than a limit is refused.
    bool skipValue(int depth);

    // True the first time for each flag: a member read twice is the full parser's.
    static bool once(bool &seen)
    {
        if (seen)
            return false;
        seen = true;
        return true;
    }

    const Byte *p;

private:
    Skipping m_skipping;
};

} // namespace zolvi::jsonscan
