/*
 * Passes over or decodes JSON strings, numbers and whole values in one forward pass, giving up on
 * anything outside the shapes it takes. skipValue walks arrays and objects by recursion and hands
 * their leaves to skipString and skipNumber, which all advance the one shared position `p`.
 * decodeText and skipString both rely on escape and utf8Sequence, so what they accept stays in
 * step. A false answer leaves the position wherever the scan stopped, so a caller cannot resume
 * from it.
 */
#include "services/wire/json_scan.h"

#include <array>
#include <charconv>
#include <system_error>

namespace zolvi::jsonscan {

namespace {

// Deeper nesting than this in a skipped member is left to the full parser.
constexpr int kMaxDepth = 32;

// Longer integers than this may not fit 64 bits; the full parsers read them as doubles.
constexpr int kMaxPlainDigits = 18;

bool isContinuation(Byte c)
{
    return (c & 0xC0) == 0x80;
}

int hexDigit(Byte c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting this bit folds upper case onto lower: 'B' (0x42) becomes 'b' (0x62) and gives 11.
    // Digits must be handled before it.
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
        // Stopping at the first bad digit also keeps the read from running on through the padding.
        if (digit < 0)
            return -1;
        unit = (unit << 4) | digit;
    }
    return unit;
}

} // namespace

#if !defined(__SSE2__)
// Must stop at the same bytes as stopMask, since the code after the scan is shared by both builds.
bool isStop(Byte c)
{
    return c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
}
#endif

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
        // The tests short-circuit, so a sequence cut by the end of the text reads no further than
        // the first padding byte.
        if (!isContinuation(s[1]) || !isContinuation(s[2]))
            return 0;
        if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0))
            return 0;
        // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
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

// `s` moves only on success, and `o` needs room for two units.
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
        // A malformed second escape gives -1, which the lower bound refuses along with units that
        // are no low surrogate.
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

bool decodeText(const Byte *&s, const Byte *limit, QString &storage, qsizetype &length)
{
    // UTF-16 never needs more units than the UTF-8 has bytes; the 16 more take the last block
    // written whole.
    const qsizetype capacity = qsizetype(limit - s) + 16;
    // Resizing a buffer held by no one else lets its allocation be used again; a shared one is
    // replaced, so other holders keep their text.
    if (storage.isDetached())
        storage.resize(capacity);
    else
        storage = QString(capacity, Qt::Uninitialized);
    char16_t *const out = reinterpret_cast<char16_t *>(storage.data());
    char16_t *o = out;
    for (;;) {
        // `o` never gets further from its start than `s` does: an escape or a sequence takes at
        // least as many bytes as it gives units. With `s` at most at `limit`, the 16 units stored
        // below therefore still fit the capacity.
        if (s > limit)
            return false;
#if defined(__SSE2__)
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        const __m128i zero = _mm_setzero_si128();
        // Interleaving with zero widens each byte to a UTF-16 unit. The block is stored before its
        // stops are known; `o` then advances only over the plain bytes, so later writes cover the
        // wrong units or `length` leaves them out.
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
        while (!isStop(*s))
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
        // U+1F600 less 0x10000 is 0xF600: the upper bits 0x3D give D83D, the lower ten 0x200 give
        // DE00.
        if (codePoint >= 0x10000) {
            *o++ = char16_t(0xD800 + ((codePoint - 0x10000) >> 10));
            *o++ = char16_t(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            *o++ = char16_t(codePoint);
        }
    }
}

// Ends past the closing quote, whereas decodeText stays on it.
bool Cursor::skipString()
{
    for (;;) {
        p = nextStop(p);
        const Byte c = *p;
        if (c == '"') {
            ++p;
            return true;
        }
        if (c == '\\') {
            if (m_skipping == Skipping::Values) {
                // As a decoded text: a surrogate escape without its partner is refused.
                char16_t units[2];
                if (escape(p, units) == 0)
                    return false;
                continue;
            }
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

bool Cursor::skipNumber()
{
    const Byte *start = p;
    if (*p == '-')
        ++p;
    int digits = 0;
    // A leading zero stands alone: in [01] the scan stops before the 1, and skipValue then finds
    // neither a comma nor a bracket.
    if (*p == '0') {
        ++p;
        digits = 1;
    } else if (isDigit(*p)) {
        for (; isDigit(*p); ++p)
            ++digits;
    } else {
        return false;
    }
    bool plain = digits <= kMaxPlainDigits;
    // One digit or more.
    const auto digitsFollow = [this] {
        if (!isDigit(*p))
            return false;
        while (isDigit(*p))
            ++p;
        return true;
    };
    if (*p == '.') {
        ++p;
        if (!digitsFollow())
            return false;
        plain = false;
    }
    if ((*p | 0x20) == 'e') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (!digitsFollow())
            return false;
        plain = false;
    }
    // A plain integer of at most 18 digits is always within a double's range, so the conversion is
    // spared.
    if (plain || m_skipping == Skipping::Form)
        return true;
    // A value beyond the range of a double is the full parser's to refuse; so is, to stay on
    // the safe side, one too small for a double.
    double value = 0;
    const auto [end, error] = std::from_chars(reinterpret_cast<const char *>(start), reinterpret_cast<const char *>(p), value);
    // 1e400 matches the grammar above but fails here as out of range.
    return error == std::errc{} && end == reinterpret_cast<const char *>(p);
}

bool Cursor::skipValue(int depth)
{
    switch (*p) {
    case '"': ++p; return skipString();
    // Only the letters are compared; in nullx the x is left for whoever reads next.
    case 'n': return word("null");
    case 't': return word("true");
    case 'f': return word("false");
    case '[':
    case '{': {
        // Bounds the recursion: starting from depth 0, 32 nested containers pass and the 33rd is
        // refused.
        if (depth >= kMaxDepth)
            return false;
        const Byte close = *p == '[' ? ']' : '}';
        ++p;
        skipSpace();
        if (skip(close))
            return true;
        for (;;) {
            if (close == '}') {
                // Names are checked but not compared, so duplicates within a skipped object pass.
                if (!skip('"') || !skipString() || !take(':'))
                    return false;
                skipSpace();
            }
            if (!skipValue(depth + 1))
                return false;
            skipSpace();
            if (skip(close))
                return true;
            // After a comma the loop demands another member, so [1,] fails: the closing bracket
            // reaches skipNumber, which refuses it.
            if (!skip(','))
                return false;
            skipSpace();
        }
    }
    // Anything else lands here too, the zero padding included, and fails for want of a digit.
    default: return skipNumber();
    }
}

} // namespace zolvi::jsonscan
