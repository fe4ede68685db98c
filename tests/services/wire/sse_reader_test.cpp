/*
 * Tests how SseReader cuts a byte stream into events, and how the LineReader beneath it cuts bytes
 * into lines and checks their UTF-8. Helpers feed one input whole, byte by byte or cut at chosen
 * offsets, turn the events into plain Ev values and compare them with one expected list, so that a
 * result cannot depend on where the pieces end. Later tests cover the end of input, malformed
 * bytes, lent buffers and size limits, where a reader must throw once, let go of what it held and
 * read on. A reader keeps state between calls, so each run starts with a new one.
 */
#include "support/qt_printers.h"

#include "services/wire/http_errors.h"
#include "services/wire/line_reader.h"
#include "services/wire/sse_reader.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zolvi;

namespace {

// Plain copy of an event in std::string, so that whole lists can be compared with ==. The
// defaulted operator covers type, data and id together, so a wrong id alone is enough to fail a
// case.
struct Ev {
    std::string type;
    std::string data;
    std::string id;
    bool operator==(const Ev &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Ev.
// Without it a mismatch would be printed as raw object bytes.
void PrintTo(const Ev &e, std::ostream *os)
{
    *os << "{" << e.type << ", \"" << e.data << "\", id \"" << e.id << "\"}";
}

// toStdString() copies the bytes, so an Ev stays valid after the reader has taken more input or is
// gone.
Ev toEv(const SseEvent &e)
{
    return {e.type.toStdString(), e.data.toStdString(), e.lastEventId.toStdString()};
}

// Stops when next() gives nothing, which means only that the bytes fed so far hold no further
// complete event, not that the stream is over.
void drain(SseReader &reader, std::vector<Ev> &out)
{
    while (auto event = reader.next())
        out.push_back(toEv(*event));
}

// Feeds the input in the given pieces and collects every event, the one left at the end
// included when `atEnd` says so.
std::vector<Ev> readPieces(const std::vector<QByteArray> &pieces, SseReader::AtEnd atEnd = SseReader::AtEnd::Discard)
{
    SseReader reader;
    std::vector<Ev> out;
    for (const QByteArray &piece : pieces) {
        reader.feed(piece);
        // Draining after each piece, not once at the end, makes the reader stop and resume at each
        // cut with half a line or half an event in hand.
        drain(reader, out);
    }
    // Called in Discard mode too: an unfinished event that the reader wrongly let through would
    // then show up as an extra entry in the list.
    if (auto last = reader.finish(atEnd))
        out.push_back(toEv(*last));
    return out;
}

std::vector<Ev> readWhole(const QByteArray &input, SseReader::AtEnd atEnd = SseReader::AtEnd::Discard)
{
    return readPieces({input}, atEnd);
}

// The hardest split: each CRLF, multi-byte character and field name is spread over several feeds.
// A piece is built from a count and a char, so a NUL in the input is passed on like other bytes.
std::vector<Ev> readByteByByte(const QByteArray &input)
{
    std::vector<QByteArray> pieces;
    for (char c : input)
        pieces.emplace_back(1, c);
    return readPieces(pieces);
}

// One input with the events it must give when an unfinished end is discarded. The name only serves
// the failure trace.
struct FramingCase {
    const char *name;
    QByteArray input;
    std::vector<Ev> expected;
};

// The table is built on the first call and then shared by reference, so a test that wants more
// rows has to take its own copy.
const std::vector<FramingCase> &framingCases()
{
    // A blank line dispatches only after a data line, but an empty one is enough: two bare data
    // lines give a single LF as data. The type falls back to message after each event, while the
    // id stays until another id line changes it. The NUL row states its length of 32 bytes, since
    // the constructor would otherwise stop at the NUL. The literal is split after the byte order
    // mark because the d of "data" would be read as part of the hex escape.
    static const std::vector<FramingCase> cases = {
        {"one data line", "data: hello\n\n", {{"message", "hello", ""}}},
        {"no space after colon", "data:hello\n\n", {{"message", "hello", ""}}},
        {"only one leading space is dropped", "data:  two\n\n", {{"message", " two", ""}}},
        {"colon inside the value", "data: a:b: c\n\n", {{"message", "a:b: c", ""}}},
        {"data lines joined with LF", "data: a\ndata: b\ndata: c\n\n", {{"message", "a\nb\nc", ""}}},
        {"field without colon has an empty value", "data\n\n", {{"message", "", ""}}},
        {"empty data value still dispatches", "data:\n\n", {{"message", "", ""}}},
        {"two empty data lines", "data\ndata\n\n", {{"message", "\n", ""}}},
        {"named event", "event: add\ndata: x\n\n", {{"add", "x", ""}}},
        {"type does not carry over", "event: add\ndata: x\n\ndata: y\n\n", {{"add", "x", ""}, {"message", "y", ""}}},
        {"empty event name means message", "event\ndata: x\n\n", {{"message", "x", ""}}},
        {"event without data is not dispatched", "event: ping\n\ndata: y\n\n", {{"message", "y", ""}}},
        {"keep-alive comment alone", ": keep-alive\n\n", {}},
        {"bare colon comment", ":\n\n:\n\n", {}},
        {"comment between data lines", "data: a\n: ping\ndata: b\n\n", {{"message", "a\nb", ""}}},
        {"blank lines only", "\n\n\n", {}},
        {"unknown field ignored", "foo: bar\ndata: x\n\n", {{"message", "x", ""}}},
        {"field name is exact", "data : x\nDATA: y\n\n", {}},
        {"CRLF line ends", "data: a\r\ndata: b\r\n\r\n", {{"message", "a\nb", ""}}},
        {"CR line ends", "data: a\rdata: b\r\r", {{"message", "a\nb", ""}}},
        {"mixed line ends", "data: a\r\n\rdata: b\n\r\n", {{"message", "a", ""}, {"message", "b", ""}}},
        {"CR LF after CR is one break", "data: a\r\ndata: b\r\n\n", {{"message", "a\nb", ""}}},
        {"id applies to its event", "id: 7\ndata: x\n\n", {{"message", "x", "7"}}},
        {"id persists", "id: 1\ndata: a\n\ndata: b\n\n", {{"message", "a", "1"}, {"message", "b", "1"}}},
        {"id set by an event without data", "id: 5\n\ndata: c\n\n", {{"message", "c", "5"}}},
        {"empty id resets", "id: 1\ndata: a\n\nid\ndata: b\n\n", {{"message", "a", "1"}, {"message", "b", ""}}},
        {"id with NUL ignored", QByteArray("id: 1\ndata: a\n\nid: x\0y\ndata: b\n\n", 32),
         {{"message", "a", "1"}, {"message", "b", "1"}}},
        {"retry is no event", "retry: 3000\n\ndata: x\n\n", {{"message", "x", ""}}},
        {"byte order mark at start", "\xEF\xBB\xBF" "data: x\n\n", {{"message", "x", ""}}},
        {"byte order mark later is part of a field name", "data: x\n\n\xEF\xBB\xBF" "data: y\n\n", {{"message", "x", ""}}},
        {"multi-byte text", "data: h\xC3\xA9llo \xF0\x9F\x8C\x8D \xE4\xB8\xAD\n\n", {{"message", "h\xC3\xA9llo \xF0\x9F\x8C\x8D \xE4\xB8\xAD", ""}}},
        {"unterminated event is dropped", "data: a\n\ndata: b\n", {{"message", "a", ""}}},
        {"unterminated line is dropped", "data: a\n\ndata: b", {{"message", "a", ""}}},
    };
    return cases;
}

// Both ways of feeding are held to the same expected list, so a row that passes whole and fails
// byte by byte points to state lost between feeds, not to a wrong parsing rule.
TEST(SseReader, FramingWholeAndByteByByte)
{
    for (const FramingCase &c : framingCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readWhole(c.input), c.expected);
        EXPECT_EQ(readByteByByte(c.input), c.expected);
    }
}

TEST(SseReader, FramingSplitAtEveryOffset)
{
    for (const FramingCase &c : framingCases()) {
        // Offsets 0 and size() are left out, since they would only repeat the whole input with an
        // empty piece beside it.
        for (qsizetype cut = 1; cut < c.input.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
            EXPECT_EQ(readPieces({c.input.left(cut), c.input.mid(cut)}), c.expected);
        }
    }
}

// A stream like a provider's: named events, comments, CRLF and a CR at the end of a piece,
// multi-byte characters of two, three and four bytes, an id and a multi-line event.
const QByteArray kSample = "\xEF\xBB\xBF: connected\r\n\r\n"
                           "event: delta\r\nid: 41\r\ndata: {\"t\":\"caf\xC3\xA9 \xE2\x82\xAC\"}\r\n\r\n"
                           ": keep-alive\n\n"
                           "data: {\"t\":\"\xF0\x9F\x98\x80\"}\rdata: second line\r\r"
                           "data: [DONE]\n\n";

// The opening comment block yields no event. The id 41 is sent once, with the first event, and has
// to appear on the two later ones as well, while the type delta must not.
const std::vector<Ev> kSampleEvents = {
    {"delta", "{\"t\":\"caf\xC3\xA9 \xE2\x82\xAC\"}", "41"},
    {"message", "{\"t\":\"\xF0\x9F\x98\x80\"}\nsecond line", "41"},
    {"message", "[DONE]", "41"},
};

TEST(SseReader, SampleStreamCutAnywhereInThreePieces)
{
    // Checked uncut first, and fatally: if the sample is already misread as a whole, the cuts
    // below say nothing about splitting.
    ASSERT_EQ(readWhole(kSample), kSampleEvents);
    for (qsizetype a = 1; a < kSample.size(); ++a) {
        // Starting b at a makes the middle piece empty once for each a, so a feed of no bytes
        // between two others is covered as well.
        for (qsizetype b = a; b < kSample.size(); ++b) {
            const auto events = readPieces({kSample.left(a), kSample.mid(a, b - a), kSample.mid(b)});
            if (events != kSampleEvents) {
                ADD_FAILURE() << "cut at " << a << " and " << b;
                // The number of cuts grows with the square of the sample's length, so the first
                // bad pair ends the test instead of filling the log with thousands of failures.
                return;
            }
        }
    }
}

// With `lend`, each piece is lent and scribbled over once the reader has kept what it needs.
std::vector<std::string> readDataPieces(const std::vector<QByteArray> &pieces, bool lend = false)
{
    SseReader reader;
    std::vector<std::string> out;
    for (const QByteArray &piece : pieces) {
        QByteArray bytes = piece;
        if (lend)
            reader.lend(bytes);
        else
            reader.feed(bytes);
        // nextData() gives the data without type and id, as a view, so it is copied out before the
        // reader is asked for more.
        while (auto data = reader.nextData())
            out.push_back(data->toByteArray().toStdString());
        if (lend) {
            reader.keep();
            bytes.fill('#');
        }
    }
    // With no argument finish() has to drop an unfinished event here: the expected lists come from
    // the same table as the Discard runs.
    if (auto last = reader.finish())
        out.push_back(last->data.toStdString());
    return out;
}

// Reduces the expected events to their data, so that one table serves both next() and nextData().
std::vector<std::string> dataOf(const std::vector<Ev> &events)
{
    std::vector<std::string> out;
    for (const Ev &e : events)
        out.push_back(e.data);
    return out;
}

// nextData() has to give the same data, in the same order, as next(), whether the bytes are fed or
// lent and wherever they are cut. The added rows matter because a repaired line is longer than its
// input: one bad byte becomes the three bytes of U+FFFD, so its text cannot be a plain view of
// what came in.
TEST(SseReader, DataAloneMatchesWholeEventsAtEveryCut)
{
    std::vector<FramingCase> cases = framingCases();
    // A repaired data line, then lines that are repaired too before the event ends.
    cases.push_back({"repaired lines", "data: a\xFF\n: \xFE\ndata: b\xC3\n\xFE\n\ndata: c\xFF\n\n",
                     {{"message", "a\xEF\xBF\xBD\nb\xEF\xBF\xBD", ""}, {"message", "c\xEF\xBF\xBD", ""}}});
    cases.push_back({"sample stream", kSample, kSampleEvents});
    for (const FramingCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> expected = dataOf(c.expected);
        EXPECT_EQ(readWhole(c.input), c.expected);
        for (const bool lend : {false, true}) {
            SCOPED_TRACE(lend ? "lent" : "fed");
            EXPECT_EQ(readDataPieces({c.input}, lend), expected);
            for (qsizetype cut = 1; cut < c.input.size(); ++cut) {
                SCOPED_TRACE("cut at " + std::to_string(cut));
                EXPECT_EQ(readDataPieces({c.input.left(cut), c.input.mid(cut)}, lend), expected);
            }
            std::vector<QByteArray> bytes;
            for (char b : c.input)
                bytes.emplace_back(1, b);
            EXPECT_EQ(readDataPieces(bytes, lend), expected);
        }
    }
}

TEST(SseReader, CarriageReturnAtPieceEndThenLineFeed)
{
    // A LF right after a CR belongs to it, even a piece later: "a" and "b" are one event.
    EXPECT_EQ(readPieces({"data: a\r", "\ndata: b\r", "\n\r", "\n"}), (std::vector<Ev>{{"message", "a\nb", ""}}));
    // A CR at the end of a piece already ends its line: nothing waits for the next piece.
    SseReader reader;
    // The first CR ends the data line and the second makes the blank line, so the event must be
    // there now. A reader that waited to see whether a LF follows would hold back a finished event
    // until the server sent more.
    reader.feed("data: a\r\r");
    auto event = reader.next();
    // Fatal, because reading through an empty optional on the next line would be undefined
    // behaviour.
    ASSERT_TRUE(event);
    EXPECT_EQ(event->data, "a");
}

// One feed may hold several events, and next() must give them singly and in order. The reader
// attaches no meaning to [DONE]: it comes out as ordinary data, and stopping there is up to the
// caller.
TEST(SseReader, EventsArePulledOneAtATime)
{
    SseReader reader;
    reader.feed("data: 1\n\ndata: [DONE]\n\ndata: after\n\n");
    EXPECT_EQ(reader.next()->data, "1");
    EXPECT_EQ(reader.next()->data, "[DONE]");
    // A decoder that stops at its end marker leaves the rest unparsed; it is there when asked.
    EXPECT_EQ(reader.next()->data, "after");
    EXPECT_FALSE(reader.next());
}

// Discard and Dispatch may differ only when an event is still open at the end. With Dispatch, an
// unended last line counts as a line first, so "data: a\ndata: b" gives "a\nb". A complete event
// must not come twice, and a lone comment gives nothing in either mode.
TEST(SseReader, EndOfInput)
{
    struct Case {
        const char *name;
        QByteArray input;
        std::vector<Ev> discard;
        std::vector<Ev> dispatch;
    };
    const Case cases[] = {
        {"complete", "data: a\n\n", {{"message", "a", ""}}, {{"message", "a", ""}}},
        {"no blank line", "data: a\n", {}, {{"message", "a", ""}}},
        {"no line end", "data: a", {}, {{"message", "a", ""}}},
        {"two lines, no blank line", "data: a\ndata: b", {}, {{"message", "a\nb", ""}}},
        {"trailing CR", "data: a\r", {}, {{"message", "a", ""}}},
        {"comment only", ": x", {}, {}},
        {"empty", "", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readWhole(c.input, SseReader::AtEnd::Discard), c.discard);
        EXPECT_EQ(readWhole(c.input, SseReader::AtEnd::Dispatch), c.dispatch);
    }
}

// Only plain digits are accepted: a sign, a fraction or an empty value leaves the time as it was,
// so 3000 followed by 12x stays 3000. A number too large for qint64 is held at the maximum instead
// of being ignored.
TEST(SseReader, RetryField)
{
    struct Case {
        const char *input;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {"retry: 3000\n", 3000},
        {"retry:0\n", 0},
        {"retry: 3000\nretry: 12x\n", 3000},
        {"retry: -1\n", std::nullopt},
        {"retry: 1.5\n", std::nullopt},
        {"retry:\n", std::nullopt},
        {"retry: 99999999999999999999999\n", std::numeric_limits<qint64>::max()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        SseReader reader;
        reader.feed(c.input);
        // next() has to run before the time is read, since it is what takes the lines out of the
        // fed bytes. It gives no event, and the retry line counts without a blank line after it.
        EXPECT_FALSE(reader.next());
        EXPECT_EQ(reader.reconnectionTime(), c.expected);
    }
}

TEST(SseReader, MalformedUtf8)
{
    // The literal is split after \xFF because b is a hex digit and would otherwise become part of
    // the escape.
    const QByteArray input = "data: a\xFF" "b\n\ndata: ok\n\n";
    {
        SseReader reader(Utf8Errors::Replace);
        reader.feed(input);
        EXPECT_EQ(reader.next()->data, "a\xEF\xBF\xBD" "b");
        EXPECT_EQ(reader.next()->data, "ok");
    }
    {
        SseReader reader(Utf8Errors::Fail);
        reader.feed(input);
        // Strict mode reports the bad line by throwing from next(), not from feed(). That line was
        // the event's only data, so the blank line after it dispatches nothing and the following
        // call goes straight to "ok".
        EXPECT_THROW(reader.next(), FormatException);
        // The bad line is gone; the stream goes on after it.
        EXPECT_EQ(reader.next()->data, "ok");
    }
    {
        // A character cut between pieces is no error in strict mode.
        SseReader reader(Utf8Errors::Fail);
        // The first two of the four bytes of U+1F600. The check has to wait for the end of the
        // line, or this piece would be refused as malformed.
        reader.feed("data: \xF0\x9F");
        EXPECT_FALSE(reader.next());
        reader.feed("\x98\x80\n\n");
        EXPECT_EQ(reader.next()->data, "\xF0\x9F\x98\x80");
    }
}

// A server that never ends its event: the reader fails once, holds no more than the limit and one
// line meanwhile, lets go of the event and reads the next one.
TEST(SseReader, AnEndlessEventIsRefusedWhileTheReaderStaysBounded)
{
    struct Case {
        const char *name;
        qsizetype limit;
        QByteArray line; // fed again and again
        QString failure;
    };
    const Case cases[] = {
        {"one data line that never ends", 1000, QByteArray(64, 'x'),
         QStringLiteral("HttpException: The server sent a line longer than 1000 bytes")},
        {"data lines without the blank line", 1000, "data: " + QByteArray(60, 'y') + "\n",
         QStringLiteral("HttpException: The server sent an event longer than 1000 bytes")},
        {"the default limit", kMaxLineBytes, "data: " + QByteArray(64 * 1024, 'z') + "\r\n",
         QStringLiteral("HttpException: The server sent an event longer than 8 MiB")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SseReader reader(Utf8Errors::Fail, c.limit);
        reader.feed("data: first\n\n");
        ASSERT_EQ(reader.next()->data, "first");
        // The endless-line row repeats bare filler, so the field name is sent once up front. These
        // 6 bytes are the 6 added to the bounds below.
        if (!c.line.startsWith("data"))
            reader.feed("data: ");
        QStringList failures;
        qsizetype held = 0;
        // Sending three times the limit shows that the failure is not repeated while the same
        // event goes on. With 64-byte pieces and a limit of 1000, the line reaches 6 + 16 * 64 =
        // 1030 bytes at the 16th piece, and the remaining ones must be swallowed in silence.
        for (qsizetype sent = 0; sent < 3 * c.limit; sent += c.line.size()) {
            reader.feed(c.line);
            // Measured before and after draining, since the peak comes right after a feed, while
            // the refused bytes are still held.
            held = std::max(held, reader.heldBytes());
            try {
                while (auto event = reader.next())
                    ADD_FAILURE() << "an event came: " << event->data.left(20).toStdString();
            } catch (const HttpException &e) {
                failures.append(e.text());
            }
            held = std::max(held, reader.heldBytes());
        }
        EXPECT_EQ(failures, QStringList{c.failure});
        EXPECT_LE(held, c.limit + c.line.size() + 6);
        EXPECT_LE(reader.heldBytes(), c.line.size() + 6);
        // In the first row the first LF ends the refused line and the second ends its event. In
        // the others the lines are already ended, so the first LF closes the event and the second
        // is a spare blank line.
        reader.feed("\n\ndata: next\n\n");
        auto next = reader.next();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->data, "next");
    }
}

// The only data line of an event is read where it lies in the line reader's buffer until more
// comes: refusing a long line right after it must leave that buffer alone (found by
// fuzz/stream_readers_fuzzer as a use after free).
TEST(SseReader, ARefusedLineKeepsTheDataLineBeforeIt)
{
    for (const bool atEnd : {true, false}) {
        SCOPED_TRACE(atEnd ? "the body ends" : "more comes");
        SseReader reader(Utf8Errors::Fail, 100);
        // The 200 filler bytes have no line end and exceed the limit of 100, so next() throws
        // while "first" is still waiting for its blank line.
        reader.feed("data: first\n" + QByteArray(200, 'x'));
        EXPECT_THROW(reader.next(), HttpException);
        std::optional<SseEvent> event;
        if (atEnd) {
            event = reader.finish(SseReader::AtEnd::Dispatch);
        } else {
            // The first LF ends the refused line, and the second is the blank line that dispatches
            // the event.
            reader.feed("\n\n");
            event = reader.next();
        }
        ASSERT_TRUE(event);
        EXPECT_EQ(event->data, "first");
    }
}

// Covers the edges of well-formed UTF-8. C0 AF and E0 80 AF are longer spellings of "/", which has
// to be a single byte; ED A0 80 would be U+D800, and F4 90 80 80 would be U+110000, one past the
// last code point.
TEST(Utf8Validation, Table)
{
    struct Case {
        QByteArray bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii text longer than eight bytes", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},             // U+10FFFF
        {"\xC3", false},                        // cut
        {"\xE2\x82", false},                    // cut
        {"\x80", false},                        // stray continuation
        {"\xC0\xAF", false},                    // overlong
        {"\xE0\x80\xAF", false},                // overlong
        {"\xED\xA0\x80", false},                // surrogate
        {"\xF4\x90\x80\x80", false},            // beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},
        {"abcdefgh\xFFijklmnop", false},        // after the eight-byte fast path
    };
    // Long lines take another validator than short ones: each case also in the middle of a line.
    const QByteArray padding(70, 'x');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
        EXPECT_EQ(isValidUtf8(padding + c.bytes + padding), c.valid);
        // Here the sequence opens a long line. A cut one such as C3 is now followed by an x
        // instead of the end, and must be refused all the same.
        EXPECT_EQ(isValidUtf8(c.bytes + padding), c.valid);
    }
}

// In LineFeed mode a CR is ordinary content: it stays at the end of a CRLF line and does not split
// "lone\rcr". The unended rest is not given by next() but only by takeRest(), and only once.
TEST(LineReader, LineFeedBreaksKeepCarriageReturns)
{
    LineReader reader(LineBreaks::LineFeed, Utf8Errors::Fail);
    reader.feed("data: {\"a\":1}\r\nlone\rcr\nrest");
    EXPECT_EQ(reader.next(), QByteArray("data: {\"a\":1}\r"));
    EXPECT_EQ(reader.next(), QByteArray("lone\rcr"));
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.takeRest(), QByteArray("rest"));
    EXPECT_FALSE(reader.takeRest());
}

// Lines of every length over a few blocks of bytes, so that each kind of break falls at every
// place in a block, a few of them with malformed UTF-8 among well-formed lines.
TEST(LineReader, BreaksAndBadBytesAtEveryOffset)
{
    QByteArray input;
    QList<QByteArray> expected;
    // The order matters: each group opens with an empty line, so a "\n" group right after the "\r"
    // group would turn the last CR and the first LF into one break and lose a line.
    for (const char *lineBreak : {"\n", "\r", "\r\n"}) {
        for (int length = 0; length < 50; ++length) {
            QByteArray line(length, 'x');
            for (int i = 0; i < length; ++i)
                line[i] = char('a' + i % 26);
            QByteArray good = line;
            // Takes lengths 3, 10, 17 and so on. For length 10, the f at index 5 becomes FF, and
            // the expected line has the three bytes of U+FFFD in its place.
            if (length % 7 == 3) {
                line[length / 2] = '\xFF';
                good.replace(length / 2, 1, "\xEF\xBF\xBD");
            }
            input += line + lineBreak;
            expected.append(good);
        }
    }
    for (const bool lend : {false, true}) {
        SCOPED_TRACE(lend ? "lent" : "fed");
        LineReader reader;
        QByteArray bytes = input;
        if (lend)
            reader.lend(bytes);
        else
            reader.feed(bytes);
        QList<QByteArray> lines;
        while (auto line = reader.nextView())
            lines.append(line->toByteArray());
        EXPECT_EQ(lines, expected);
        EXPECT_FALSE(reader.takeRest());
    }
}

TEST(LineReader, EveryCutOfALineGivesTheSameLines)
{
    const QByteArray input = "a\xC3\xA9\n\xF0\x9F\x98\x80 b\r\nc\rd\n";
    // Cut 0 and cut size() are included, so one of the pieces can be empty. A cut inside a
    // character must not throw in strict mode, and a cut between CR and LF must not add an empty
    // line.
    for (qsizetype cut = 0; cut <= input.size(); ++cut) {
        SCOPED_TRACE(cut);
        LineReader reader(LineBreaks::Any, Utf8Errors::Fail);
        QList<QByteArray> lines;
        reader.feed(input.left(cut));
        while (auto line = reader.next())
            lines.append(*line);
        reader.feed(input.mid(cut));
        while (auto line = reader.next())
            lines.append(*line);
        EXPECT_EQ(lines, (QList<QByteArray>{"a\xC3\xA9", "\xF0\x9F\x98\x80 b", "c", "d"}));
        EXPECT_FALSE(reader.takeRest());
    }
}

TEST(LineReader, LentPiecesGiveTheSameLinesAsFedOnes)
{
    // The empty line between "d" and "e" has to survive as an entry of its own, while "last" has
    // no line end and may come only from takeRest().
    const QByteArray input = "a\xC3\xA9\n\xF0\x9F\x98\x80 b\r\nc\rd\n\r\ne\xFF\rlast";
    const QList<QByteArray> expected = {"a\xC3\xA9", "\xF0\x9F\x98\x80 b", "c", "d", "", "e\xEF\xBF\xBD"};
    for (qsizetype a = 0; a <= input.size(); ++a) {
        for (qsizetype b = a; b <= input.size(); ++b) {
            LineReader reader;
            QList<QByteArray> lines;
            for (const QByteArray &piece : {input.left(a), input.mid(a, b - a), input.mid(b)}) {
                QByteArray bytes = piece;
                reader.lend(bytes);
                while (auto line = reader.nextView())
                    lines.append(line->toByteArray());
                reader.keep();
                bytes.fill('#'); // nothing may still point into the lent bytes
            }
            const auto rest = reader.takeRest();
            if (lines != expected || rest != QByteArray("last")) {
                ADD_FAILURE() << "cut at " << a << " and " << b;
                return;
            }
        }
    }
}

// A line that never ends: the reader fails once as soon as the line has grown past the limit,
// holds no more than the limit and one piece meanwhile, lets go of the line's bytes, and reads
// on after its end. A line that came whole but is too long is refused too.
TEST(LineReader, AnEndlessLineIsRefusedWhileTheReaderStaysBounded)
{
    struct Case {
        const char *name;
        qsizetype limit;
        qsizetype piece;
        bool lend;
        LineBreaks breaks;
        QByteArray lineEnd;
    };
    const Case cases[] = {
        {"the default limit, fed", kMaxLineBytes, 64 * 1024, false, LineBreaks::LineFeed, "\n"},
        {"lent pieces", 1000, 64, true, LineBreaks::Any, "\r\n"},
        {"ended by a CR", 1000, 7, false, LineBreaks::Any, "\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LineReader reader(c.breaks, Utf8Errors::Fail, false, c.limit);
        reader.feed("before" + c.lineEnd);
        EXPECT_EQ(reader.next(), QByteArray("before"));
        const QByteArray piece(c.piece, 'x');
        QStringList failures;
        qsizetype held = 0;
        // With 7-byte pieces and a limit of 1000, the 143rd piece brings the line to 1001 bytes
        // and triggers the one failure. The remaining pieces belong to the same line and must
        // neither fail again nor pile up.
        for (qsizetype sent = 0; sent < 3 * c.limit; sent += c.piece) {
            QByteArray bytes = piece;
            if (c.lend)
                reader.lend(bytes);
            else
                reader.feed(bytes);
            held = std::max(held, reader.pendingBytes());
            try {
                while (auto line = reader.nextView())
                    ADD_FAILURE() << "a line came of " << line->size() << " bytes";
            } catch (const HttpException &e) {
                failures.append(e.text());
            }
            if (c.lend)
                reader.keep();
            held = std::max(held, reader.pendingBytes());
        }
        EXPECT_EQ(failures, QStringList{QStringLiteral("HttpException: The server sent a line longer than ")
                                        + byteSizeText(c.limit)});
        EXPECT_LE(held, c.limit + c.piece);
        EXPECT_EQ(reader.pendingBytes(), 0);

        // "end of it" still belongs to the refused line and is dropped with it. The y line arrives
        // complete but one byte over the limit, so next() refuses it and then goes on with "last".
        reader.feed("end of it" + c.lineEnd + "after" + c.lineEnd + QByteArray(c.limit + 1, 'y') + c.lineEnd + "last"
                    + c.lineEnd);
        EXPECT_EQ(reader.next(), QByteArray("after"));
        EXPECT_THROW(reader.next(), HttpException);
        EXPECT_EQ(reader.next(), QByteArray("last"));
        // The limit holds for an unended rest as well, one byte over it here, even when takeRest()
        // is called without next() before it.
        reader.feed(QByteArray(c.limit + 1, 'z'));
        EXPECT_THROW(reader.takeRest(), HttpException);
    }
}

// While more input may come, a cut character is only incomplete, so next() gives nothing and does
// not throw. takeRest() means that nothing follows, which makes the same two bytes an error.
TEST(LineReader, RestCutInsideACharacterIsMalformed)
{
    LineReader reader(LineBreaks::LineFeed, Utf8Errors::Fail);
    reader.feed("data: \xE2\x82");
    EXPECT_FALSE(reader.next());
    EXPECT_THROW(reader.takeRest(), FormatException);
}

} // namespace
