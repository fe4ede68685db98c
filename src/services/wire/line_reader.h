#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace zolvi {

// Where a line ends.
enum class LineBreaks {
    LineFeed, // "\n" only; a CR stays part of the line
    Any,      // "\r\n", "\n" or "\r", as the event-stream format has them
};

// What to do with bytes that are not UTF-8.
enum class Utf8Errors {
    Replace, // each malformed sequence becomes U+FFFD
    Fail,    // the line is refused with a FormatException
};

// The longest line a reader takes, and the longest event an SseReader puts together: far more
// than any streamed chunk of text, and a bound on what a server that never ends its line can
// make the reader hold.
inline constexpr qsizetype kMaxLineBytes = 8 * 1024 * 1024;

// Cuts a byte stream into lines, whatever pieces the bytes arrive in: a line break, a CR LF
// pair or a multi-byte UTF-8 character may be split across feed() calls. Bytes are kept until
// their line is complete and each line is checked as UTF-8 as a whole, so a character cut by
// the network is never mangled. Lines come back as UTF-8 bytes without their break.
//
// A line longer than `maxLineBytes` is refused with HttpException "The server sent a line
// longer than <limit>" as soon as it has grown past the limit, ended or not: its bytes count as
// read (the next feed() writes over them), the rest of it is dropped as it comes, and reading
// goes on after its end. So the reader never holds more than the limit and one feed()'s bytes.
//
//     reader.feed(bytes);
//     while (auto line = reader.next()) { ... }
//     // at the end of the input:
//     if (auto rest = reader.takeRest()) { ... }
class LineReader {
public:
    explicit LineReader(LineBreaks breaks = LineBreaks::Any, Utf8Errors errors = Utf8Errors::Replace,
                        bool skipByteOrderMark = false, qsizetype maxLineBytes = kMaxLineBytes);

    void feed(QByteArrayView bytes);

    // Like feed(), without copying: lines are read where the bytes are. They must stay valid and
    // unchanged until keep(), which copies what no line has taken yet; call it before they change
    // or go away, and before the next lend().
    void lend(QByteArrayView bytes);
    void keep();

    // The next complete line, or none until more bytes arrive. With Utf8Errors::Fail a
    // malformed line throws FormatException; the reader then goes on after that line. A line
    // that is too long throws as above.
    std::optional<QByteArray> next();

    // Like next(), without a copy: the view stays valid until the next feed() or takeRest(),
    // or the next nextView() when the line had malformed UTF-8 replaced.
    std::optional<QByteArrayView> nextView();
    // Whether the last line given had malformed UTF-8 replaced.
    bool lastLineRepaired() const { return m_lastRepaired; }

    // At the end of the input, after next() gave none: the unterminated last line, or none when
    // nothing is left. The reader is empty afterwards.
    std::optional<QByteArray> takeRest();

    // Bytes received that no line has taken yet.
    qsizetype pendingBytes() const
    {
        return m_readingLent ? m_lent.size() - m_pos : m_buffer.size() - m_pos + m_lent.size();
    }

private:
    std::optional<QByteArrayView> checked(QByteArrayView line);
    [[noreturn]] void refuseLongLine();
    // While the rest of a refused line arrives: drops it; false until its end has come.
    bool skipRefusedLine();

    QByteArray m_buffer;
    QByteArrayView m_lent;      // lent bytes, read once the buffer is used up
    qsizetype m_lentChecked = 0; // the first bytes of m_lent known to be well-formed UTF-8
    bool m_readingLent = false; // m_pos and m_scan are offsets into m_lent, not m_buffer
    qsizetype m_pos = 0;  // start of the first line not yet returned
    qsizetype m_scan = 0; // bytes before this offset hold no line break
    QByteArray m_repaired;
    LineBreaks m_breaks;
    Utf8Errors m_errors;
    bool m_bomPending;
    qsizetype m_maxLine;
    bool m_skipLineFeed = false; // the last line ended with a CR: a LF right after it belongs to it
    bool m_lastRepaired = false;
    bool m_skippingLongLine = false;
};

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values beyond
// U+10FFFF).
bool isValidUtf8(QByteArrayView bytes);

} // namespace zolvi
