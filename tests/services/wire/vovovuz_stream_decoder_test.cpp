/*
 * Tests how VovovUZStreamDecoder turns single lines of a streamed answer into text chunks, usage
 * reports and a finish reason. A helper runs a list of lines through one decoder, gathers what its
 * two callbacks deliver, and reads the finish reason after the last line. Lines the decoder gave
 * up on are known only from its log, so the helper counts those messages and fails on other ones.
 * The tables then fix which JSON members win, which values are ignored and which cost the whole
 * line.
 */
#include "services/chat/chat_client_test_support.h"
#include "support/test_environment.h"

#include "services/wire/vovovuz_stream_decoder.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// What one run produced, in order of arrival. The field skipped counts the lines the decoder
// logged as unparsable, not those it passed over without a word.
struct Decoded {
    QStringList chunks;
    QStringList usage;
    QString reason;
    int skipped = 0;
};

// The log is captured before the decoder sees a line, because skipped lines leave no other trace.
// One decoder handles the whole list, so a finish reason set by an early line can still be kept or
// replaced by a later one.
Decoded decodeLines(const QList<QByteArray> &lines)
{
    Decoded out;
    LogCapture log;
    VovovUZStreamDecoder decoder([&out](const QString &text) { out.chunks.append(text); },
                                 [&out](const UsageReport &usage) { out.usage.append(describe(usage)); });
    for (const QByteArray &line : lines)
        decoder.handleLine(line);
    out.reason = toString(decoder.finishReason());
    for (const QString &line : log.lines()) {
        if (line.startsWith("[VovovUZ] Failed to parse SSE line: "))
            ++out.skipped;
        else
            ADD_FAILURE() << "unexpected log line " << line.toStdString();
    }
    return out;
}

TEST(VovovUZStreamDecoder, Usage)
{
    struct Case {
        const char *line;
        QStringList usage;
        int skipped = 0;
    };
    // Costs inside usage win over those beside it, and a total wins over the sum of its parts:
    // 0.001 + 0.002 is used only when no total is given. Token counts are cut towards zero, so
    // 12.9 gives 12 and -2.7 gives -2, and a count beyond the int range, such as 1e12, is left
    // out. A count that is unreadable text is left out too, but a cost such as "abc" skips the
    // whole line.
    const Case cases[] = {
        {R"({"usage":{"prompt_cost":0.001,"completion_cost":0.002}})", {"p=- c=- t=- $=0.003"}},
        {R"({"usage":{"cost":"0.5"}})", {"p=- c=- t=- $=0.5"}},
        {R"({"usage":{"prompt_tokens":3},"cost":0.25})", {"p=3 c=- t=- $=0.25"}},
        {R"({"usage":{},"total_cost":1,"cost":2})", {"p=- c=- t=- $=1"}},
        {R"({"usage":{"cost":0.5},"total_cost":9})", {"p=- c=- t=- $=0.5"}},
        {R"({"usage":{"prompt_cost":5,"total_cost":0.01}})", {"p=- c=- t=- $=0.01"}},
        {R"({"usage":{"totalCost":" 1e-3 "}})", {"p=- c=- t=- $=0.001"}},
        {R"({"usage":{"input_cost":0.5,"outputCost":"0.25"}})", {"p=- c=- t=- $=0.75"}},
        {R"({"usage":{"promptCost":0.5}})", {"p=- c=- t=- $=0.5"}},
        {R"({"usage":{"completionCost":2,"output_cost":1}})", {"p=- c=- t=- $=1"}},
        {R"({"usage":{"prompt_cost":null,"input_cost":0.1}})", {"p=- c=- t=- $=0.1"}},
        {R"({"usage":{"cost":true,"prompt_cost":[1]}})", {"p=- c=- t=- $=-"}},
        {R"({"usage":{"cost":{"value":1}}})", {"p=- c=- t=- $=-"}},
        {R"({"usage":{"cost":"abc"},"choices":[{"delta":{"content":"lost"}}]})", {}, 1},
        {R"({"usage":{"prompt_tokens":12.9,"completion_tokens":"7","total_tokens":"x"}})", {"p=12 c=7 t=- $=-"}},
        {R"({"usage":{"prompt_tokens":-2.7,"completion_tokens":true,"total_tokens":1e12}})", {"p=-2 c=- t=- $=-"}},
        {R"({"usage":{"total_tokens":18446744073709551615,"prompt_tokens":2147483647}})", {"p=2147483647 c=- t=- $=-"}},
        {R"({"usage":{}})", {"p=- c=- t=- $=-"}},
        {R"({"usage":null,"cost":1})", {}},
        {R"({"usage":"none"})", {}},
        {R"({"usage":[{"cost":1}]})", {}},
        // What the decoder does not read is still JSON that must be well-formed.
        {R"({"usage":{"prompt_tokens_details":{"cached_tokens":1,"cost":9},"cost":0.5},"id":"x","extra":[1,{"a":[]}]})",
         {"p=- c=- t=- $=0.5"}},
        {R"({"usage":{"cost":0.5},"extra":[1,}})", {}, 1},
        // A member given twice counts with its last value.
        {R"({"usage":{"cost":1,"prompt_tokens":4},"usage":{"prompt_tokens":2}})", {"p=2 c=- t=- $=-"}},
        {R"({"usage":{"cost":1},"usage":5})", {}},
        {R"({"usage":{"cost":1,"cost":"2"}})", {"p=- c=- t=- $=2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const Decoded out = decodeLines({QByteArray("data: ") + c.line});
        EXPECT_EQ(out.usage, c.usage);
        EXPECT_EQ(out.skipped, c.skipped);
        // Holds for the row with the content "lost" too: its unreadable cost drops the line before
        // the text is delivered.
        EXPECT_TRUE(out.chunks.isEmpty());
    }
}

TEST(VovovUZStreamDecoder, ChoicesAndLines)
{
    struct Case {
        QList<QByteArray> lines;
        QStringList chunks;
        QString reason;
        int skipped = 0;
        QStringList usage = {};
    };
    // The reason reported as long as no line has set one, which is the case in nearly all rows.
    const QString unknown = "StreamFinishReason.unknown";
    // Only the first choice is read. An empty delta content gives way to the message but still
    // blocks the plain text member, so with "" and "T" nothing comes out. Usage survives a bad
    // finish reason, and a good finish reason survives bad content, but text is not delivered when
    // the finish reason is of the wrong kind. A payload that opens like JSON and is broken, such
    // as "{oops", counts as skipped, while "hello" is passed over without a log entry.
    const Case cases[] = {
        {{R"(data: {"choices":[{"message":{"content":"Hi"}}]})"}, {"Hi"}, unknown},
        {{R"(data: {"choices":[{"delta":{"content":""},"message":{"content":"Hi"}}]})"}, {"Hi"}, unknown},
        {{R"(data: {"choices":[{"delta":{"content":"A"},"message":{"content":"B"}}]})"}, {"A"}, unknown},
        {{R"(data: {"choices":[{"text":"T"}]})"}, {"T"}, unknown},
        {{R"(data: {"choices":[{"delta":{},"text":"T"}]})"}, {"T"}, unknown},
        {{R"(data: {"choices":[{"delta":null,"message":{"content":null},"text":"T"}]})"}, {"T"}, unknown},
        {{R"(data: {"choices":[{"delta":{"content":""},"text":"T"}]})"}, {}, unknown},
        {{R"(data: {"choices":[{"delta":{"content":"A"}},{"delta":{"content":"B"}}]})"}, {"A"}, unknown},
        {{R"(data: {"choices":[{"index":0,"logprobs":{"content":[{"token":"no"}]},"delta":{"role":"assistant",)"
          R"("tool_calls":[{"function":{"content":"no"}}],"content":"yes"},"usage":{"cost":1}}]})"},
         {"yes"}, unknown},
        {{R"(data: {"choices":[{"message":{"tool_calls":[{"content":"no"}],"content":"m"}}]})"}, {"m"}, unknown},
        {{R"(data: {"choices":[]})", R"(data: {"choices":["x"]})", R"(data: {"choices":{"delta":{"content":"x"}}})",
          R"(data: {"choices":[null]})"},
         {}, unknown},
        // Values of the wrong kind skip the whole line, but not what the line reported before.
        {{R"(data: {"choices":[{"delta":{"content":"A"},"finish_reason":5}]})"}, {}, unknown, 1},
        {{R"(data: {"choices":[{"delta":"A"}]})", R"(data: {"choices":[{"delta":{"content":5}}]})",
          R"(data: {"choices":[{"message":{"content":["A"]}}]})", R"(data: {"choices":[{"text":1}]})"},
         {}, unknown, 4},
        {{R"(data: {"usage":{"prompt_tokens":1},"choices":[{"finish_reason":3}]})"}, {}, unknown, 1,
         {"p=1 c=- t=- $=-"}},
        {{R"(data: {"choices":[{"delta":{"content":5},"finish_reason":"stop"}]})"}, {}, "StreamFinishReason.stop", 1},
        // Line shapes.
        {{R"(data:{"choices":[{"delta":{"content":"a"}}]})", "  data:   {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}  \r",
          R"({"choices":[{"delta":{"content":"c"}}]})", "\t: comment", ":", "event: delta", "id: 4", "retry: 10",
          "data: hello", "data: [1,2]", "data: [DONE]", "[DONE]", "", "   ", "data:", "data: null", "data: \"text\""},
         {"a", "b", "c"}, unknown},
        {{"data: {oops", "data: [DONE"}, {}, unknown, 2},
        {{R"(data: {"choices":[{"delta":{"content":"\ud83d\ude00 \u00e9"}}]})"}, {"\U0001F600 \u00e9"}, unknown},
        {{R"(data: {"choices":[{"delta":{"content":"old"},"delta":{"role":"assistant"}}]})",
          R"(data: {"choices":[{"delta":{"content":"a"}}],"choices":[{"delta":{"content":"b"}}]})",
          R"(data: {"choices":[{"finish_reason":"stop","delta":{"content":"x"}}],"choices":[]})"},
         {"b"}, unknown},
    };
    int index = 0;
    for (const Case &c : cases) {
        // The rows have no name, so the trace shows their position, counted from 0.
        SCOPED_TRACE(index++);
        const Decoded out = decodeLines(c.lines);
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_EQ(out.reason, c.reason);
        EXPECT_EQ(out.skipped, c.skipped);
        EXPECT_EQ(out.usage, c.usage);
    }
}

// The last reason given as a string wins, even one that is not recognised: stop followed by error
// ends as unknown. A null changes nothing, so length followed by null stays length. Letter case
// does not matter.
TEST(VovovUZStreamDecoder, FinishReasons)
{
    struct Case {
        QList<QByteArray> reasons; // finish_reason values as JSON, one chunk each
        const char *expected;
    };
    const Case cases[] = {
        {{}, "StreamFinishReason.unknown"},
        {{"null"}, "StreamFinishReason.unknown"},
        {{"\"stop\""}, "StreamFinishReason.stop"},
        {{"\"STOP\""}, "StreamFinishReason.stop"},
        {{"\"length\""}, "StreamFinishReason.length"},
        {{"\"content_filter\""}, "StreamFinishReason.contentFilter"},
        {{"\"tool_calls\""}, "StreamFinishReason.toolCall"},
        {{"\"function_call\""}, "StreamFinishReason.toolCall"},
        {{"\"eos\""}, "StreamFinishReason.unknown"},
        {{"\"\""}, "StreamFinishReason.unknown"},
        {{"\"length\"", "null"}, "StreamFinishReason.length"}, // a later chunk without one keeps it
        {{"\"length\"", "\"stop\""}, "StreamFinishReason.stop"},
        {{"\"stop\"", "\"error\""}, "StreamFinishReason.unknown"},
    };
    for (const Case &c : cases) {
        QList<QByteArray> lines;
        // Puts the raw JSON value into a chunk with an empty delta, so the quotes have to be part
        // of the table entry. The first row has no reasons and therefore no lines, which checks
        // the decoder's starting value.
        for (const QByteArray &reason : c.reasons)
            lines.append(R"(data: {"choices":[{"delta":{},"finish_reason":)" + reason + "}]}");
        SCOPED_TRACE(lines.join(" | ").toStdString());
        EXPECT_EQ(decodeLines(lines).reason, c.expected);
    }
}

// The static check needs no decoder. White space around the line is ignored, including a trailing
// CR, but the inside must match exactly.
TEST(VovovUZStreamDecoder, EndMarkers)
{
    for (const char *line : {"data: [DONE]", "[DONE]", "  data: [DONE]\r", "\t[DONE] "})
        EXPECT_TRUE(VovovUZStreamDecoder::isEndMarker(line)) << line;
    // Stricter than the reading of data lines, which accepts no space or several after the colon:
    // a marker needs exactly one space there, and capital letters.
    for (const char *line : {"data:[DONE]", "data:  [DONE]", "data: [DONE] x", "DONE", "data: [done]", ""})
        EXPECT_FALSE(VovovUZStreamDecoder::isEndMarker(line)) << line;
}

} // namespace
