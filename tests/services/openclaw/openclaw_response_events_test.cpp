// The OpenClaw event reader's one-pass scan of text deltas against its full parser: every
// frame gives the same texts, usage, result and failure both ways.

#include "services/openclaw/openclaw_response_events.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace zolvi;

namespace {

// Everything the reader gives for a run of lines.
struct Outcome {
    // One entry per callback, so the comparison also covers how the text is split, not only the
    // joined result.
    QStringList texts;
    std::vector<UsageReport> usage;
    StreamFinishReason reason = StreamFinishReason::unknown;
    std::string failure; // the exception's kind and text

    bool operator==(const Outcome &) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages.
// Sizes are in UTF-16 units and tell apart texts that print alike, such as those holding U+0000.
// Usage shows only as a count, so two outcomes can print alike and still differ.
void PrintTo(const Outcome &o, std::ostream *out)
{
    *out << "{texts=[";
    for (const QString &text : o.texts)
        *out << '"' << text.toStdString() << "\" (" << text.size() << " units) ";
    *out << "] usage=" << o.usage.size() << " reason=" << int(o.reason) << " failure=" << o.failure << '}';
}

// `keepTexts`: the receiver keeps each text it is handed (sharing its storage), or copies it
// out, so that the reader reuses its storage for the next one.
Outcome readLines(const QList<QByteArray> &lines, OpenClawResponseEvents::Reading reading, bool keepTexts,
                  qint64 *scanned = nullptr)
{
    Outcome outcome;
    OpenClawResponseEvents events(
        [&](const QString &text) {
            outcome.texts.append(keepTexts ? text : QString(text.constData(), text.size()));
        },
        [&](const UsageReport &usage) { outcome.usage.push_back(usage); }, reading);
    // finish is inside the try so that a failure it raises is recorded like one from a line.
    // Whatever was delivered before the failure stays in the outcome and is compared; an exception
    // of another type escapes and fails the test.
    try {
        for (const QByteArray &line : lines)
            events.handleLine(line);
        events.finish(std::nullopt);
    } catch (const HttpException &e) {
        // The prefix keeps the two kinds apart even when their messages are the same.
        outcome.failure = std::string("http: ") + e.what();
    } catch (const FormatException &e) {
        outcome.failure = std::string("format: ") + e.what();
    }
    // Read after the catch blocks, so a failed run is compared by its finish reason too.
    outcome.reason = events.result().finishReason();
    if (scanned)
        *scanned = events.scannedEvents();
    return outcome;
}

QByteArray data(const QByteArray &json)
{
    return "data: " + json;
}

// Stops right after the delta's colon: the caller adds the value, more members if wanted, and the
// closing brace.
const QByteArray kHead = R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":)";

// Takes the value as JSON source, quotes included, so a case can also pass null or slip further
// members in after the text.
QByteArray usualDelta(const QByteArray &quotedText)
{
    return data(kHead + quotedText + "}");
}

} // namespace

// The full parser's outcome is the reference for the fast reading. The scanned count is checked as
// well, because a scan that gave up on every event would still match the outcomes.
TEST(OpenClawResponseEvents, TheScanAgreesWithTheFullParser)
{
    struct Case {
        const char *name;
        QList<QByteArray> lines;
        qint64 scanned; // events read by the one-pass scan
    };
    // The lines form server-sent events and an empty string ends an event, which is why the case
    // with three deltas expects 3. A zero means that the one-pass scan read no event: it left the
    // frame to the full parser, or the input is invalid and both readings fail.
    const Case cases[] = {
        {"usual delta", {"event: response.output_text.delta", usualDelta(R"("Hello")"), ""}, 1},
        {"escapes", {usualDelta(R"(" \"q\" \\ \/ \b\f\n\r\t end")"), ""}, 1},
        {"unicode escapes and raw UTF-8", {usualDelta("\"\\u00e9\\u20AC caf\xC3\xA9 \xE2\x82\xAC \\u0000\""), ""}, 1},
        {"surrogate pair and four-byte UTF-8", {usualDelta("\"\\ud83d\\ude00 \xF0\x9F\x98\x80\""), ""}, 1},
        {"long text across blocks", {usualDelta(R"("0123456789abcdef0123456789abcdef\"0123456789abcdef0123456789\u00e9abcdef")"), ""}, 1},
        {"delta before type, extra members",
         {data(R"({"delta":"x","sequence_number":7,"logprobs":[],"obfuscation":"a\u00e9\"b","meta":{"a":[1,2.5e3,-0.5,true,false,null]},"type":"response.output_text.delta"})"), ""}, 1},
        {"white space everywhere", {data(" {\t\"type\" :\r\"response.output_text.delta\" ,\n\"delta\" : \"w\" } "), ""}, 1},
        {"two data lines", {R"(data: {"type":"response.output_text.delta",)", R"(data:   "delta":"joined"})", ""}, 1},
        {"type from the event name", {"event: response.output_text.delta", data(R"({"delta":"named"})"), ""}, 1},
        {"null type, event name", {"event: response.output_text.delta", data(R"({"type":null,"delta":"n"})"), ""}, 1},
        {"empty and null delta", {usualDelta(R"("")"), "", usualDelta("null"), "", data(R"({"type":"response.output_text.delta"})"), ""}, 3},
        {"the name goes with its event", {"event: response.output_text.delta", "", data(R"({"delta":"lost"})"), ""}, 0},
        {"huge integer in an extra member", {data(kHead + R"("i","n":123456789012345678901234567890})"), ""}, 1},
        // The full parser's.
        {"another type", {data(R"({"type":"response.created","response":{"id":"r","status":"in_progress"}})"), ""}, 0},
        {"no type, no name", {data(R"({"delta":"orphan"})"), ""}, 0},
        {"completed with usage",
         {data(R"({"type":"response.completed","response":{"status":"completed","usage":{"input_tokens":3,"output_tokens":"4","total_tokens":7.9}}})"), ""}, 0},
        {"incomplete", {data(R"({"type":"response.incomplete","response":{"status":"incomplete"}})"), ""}, 0},
        {"failed", {data(R"({"type":"response.failed","response":{"status":"failed","error":{"message":" quota "}}})"), ""}, 0},
        {"delta twice", {data(kHead + R"("first","delta":"second"})"), ""}, 0},
        {"type twice", {data(R"({"type":"response.created","delta":"d","type":"response.output_text.delta"})"), ""}, 0},
        {"escaped member name", {data(R"({"type":"response.output_text.delta","d\u0065lta":"escaped name"})"), ""}, 0},
        {"escaped type", {data(R"({"type":"response.output_text\u002edelta","delta":"escaped type"})"), ""}, 0},
        {"number delta", {data(kHead + "42}"), ""}, 0},
        {"object delta", {data(kHead + R"({"text":"t"}})"), ""}, 0},
        {"trailing vertical tab", {data(kHead + "\"vt\"}\v"), ""}, 0},
        {"deep extra member", {data(kHead + "\"deep\",\"x\":" + QByteArray(40, '[') + QByteArray(40, ']') + "}"), ""}, 0},
        {"top-level array", {data(R"(["response.output_text.delta"])"), ""}, 0},
        {"done marker", {"data: [DONE]", ""}, 0},
        // Not JSON: both fail alike.
        {"lone high surrogate", {usualDelta(R"("\ud83d")"), ""}, 0},
        {"lone low surrogate", {usualDelta(R"("\ude00")"), ""}, 0},
        {"lone surrogate in an extra member", {data(kHead + R"("s","item":"\ud800"})"), ""}, 0},
        {"number overflow in an extra member", {data(kHead + R"("o","n":1e999})"), ""}, 0},
        {"unknown escape", {usualDelta(R"("\x41")"), ""}, 0},
        {"raw control byte", {usualDelta("\"a\tb\""), ""}, 0},
        {"invalid UTF-8", {usualDelta("\"\xC3\x28\""), ""}, 0},
        {"cut off", {data(kHead + "\"cut"), ""}, 0},
        {"trailing bytes", {usualDelta(R"("t")") + "x", ""}, 0},
        {"leading zero", {data(kHead + R"("z","n":01})"), ""}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool keep : {true, false}) {
            // No real count is negative, so -1 shows up if readLines does not fill it in.
            qint64 scanned = -1;
            const Outcome expected = readLines(c.lines, OpenClawResponseEvents::Reading::FullParserOnly, keep);
            EXPECT_EQ(readLines(c.lines, OpenClawResponseEvents::Reading::Fast, keep, &scanned), expected);
            EXPECT_EQ(scanned, c.scanned);
        }
    }
}

// One reader over a stream: the scan's reused storage never changes a text a receiver kept,
// and a frame the scan gives up on part way leaves nothing half delivered.
TEST(OpenClawResponseEvents, AStreamReadsTheSameBothWays)
{
    QList<QByteArray> lines;
    // The longest text comes first, so leftovers of it in reused storage would show up in the
    // shorter ones after it.
    const QByteArray texts[] = {R"("a much longer first text \u00e9\u00e9")", R"("b")", R"("\ud83d\ude00")", R"("")", R"("tail")"};
    for (const QByteArray &text : texts) {
        lines << "event: response.output_text.delta" << usualDelta(text) << "";
        lines << data(kHead + text + R"(,"delta":"again"})") << ""; // the full parser's: the last wins
        // The pasted value closes "early" and adds a member x, so the frame begins and ends like a
        // usual delta. A reader that matched only head and tail would take early","x":"end as the
        // text.
        lines << usualDelta(text) << "" << usualDelta(R"("early","x":"end")") << ""; // same head and tail
    }
    // Goes to the full parser, so it adds nothing to the scanned count; it supplies the stop
    // reason.
    lines << data(R"({"type":"response.completed","response":{"status":"completed","usage":{"input_tokens":1}}})") << "";
    for (const bool keep : {true, false}) {
        qint64 scanned = 0;
        const Outcome fast = readLines(lines, OpenClawResponseEvents::Reading::Fast, keep, &scanned);
        EXPECT_EQ(fast, readLines(lines, OpenClawResponseEvents::Reading::FullParserOnly, keep));
        // Each text gives four events: itself, again, itself, early. The empty text is not
        // delivered, which takes two entries from 5 x 4 and leaves 18.
        EXPECT_EQ(fast.texts,
                  QStringList({"a much longer first text \u00e9\u00e9", "again", "a much longer first text \u00e9\u00e9", "early",
                               "b", "again", "b", "early", "\U0001F600", "again", "\U0001F600", "early", "again", "early",
                               "tail", "again", "tail", "early"}));
        EXPECT_EQ(fast.reason, StreamFinishReason::stop);
        // Three of the four events per text are scanned, the one with two deltas is not: 5 x 3 =
        // 15.
        EXPECT_EQ(scanned, 15);
    }
}
