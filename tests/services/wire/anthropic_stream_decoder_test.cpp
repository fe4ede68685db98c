/*
 * Response bodies are run through an AnthropicStreamDecoder, and the text, usage reports and
 * failure that come out are compared with tables. Both tests go through decode(), which collects
 * the callbacks' output in order and turns a thrown HttpException into a value. The first test
 * replays whole recorded streams and also checks how they ended; the second uses bodies of a few
 * lines for the edge cases.
 */
#include "services/chat/chat_client_test_support.h"
#include "services/wire/recorded_streams.h"

#include "services/wire/anthropic_stream_decoder.h"
#include "services/wire/http_errors.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// What the decoder handed on, and how the stream ended.
struct Decoded {
    QStringList text;
    // One entry for each report, as describe() writes it: p is the input count, c the output count
    // and t the total, with a dash for a value that is not known.
    QStringList usage;
    QString finish;
    bool endedEarly = false;
    // Empty unless decoding threw an HttpException; any other exception leaves decode() and fails
    // the test.
    std::optional<QString> failure;
};

Decoded decode(const QByteArray &body)
{
    Decoded out;
    // Both callbacks write into out by reference, so it is declared before the decoder and
    // outlives it.
    AnthropicStreamDecoder decoder([&out](const QString &text) { out.text.append(text); },
                                   [&out](const UsageReport &usage) { out.usage.append(describe(usage)); });
    try {
        decodeLines(decoder, body);
    } catch (const HttpException &e) {
        out.failure = errorText(e);
    }
    // Read after the catch, so that a stream which failed still tells its finish reason and
    // whether it ended early, beside the text it gave before the error.
    out.finish = toString(decoder.finishReason());
    out.endedEarly = decoder.endedEarly();
    return out;
}

TEST(AnthropicStreamDecoder, RecordedAnswers)
{
    struct Case {
        const char *file;
        QStringList text;
        QStringList usage;
        const char *finish;
        bool endedEarly = false;
        std::optional<QString> failure = {};
    };
    // Output counts replace each other and are not summed: in the output limit stream c goes from
    // 3 to 4, and the total from 7 + 3 = 10 to 7 + 4 = 11, not 14.
    const Case cases[] = {
        // Thinking, signature and ping events give nothing; the text arrives whole.
        {"anthropic/thinking_then_text.sse", {"Hel", "lo w\u00f6rld ", "\U0001F600"},
         {"p=25 c=- t=25 $=-", "p=25 c=15 t=40 $=-"}, "StreamFinishReason.stop"},
        // A tool call's input is not text.
        {"anthropic/tool_use.sse", {"Let me check the weather."}, {"p=472 c=- t=472 $=-", "p=472 c=89 t=561 $=-"},
         "StreamFinishReason.toolCall"},
        // Counts as text and fractions; a later empty stop reason keeps the earlier one.
        {"anthropic/output_limit.sse", {"Once upon a"}, {"p=7 c=- t=7 $=-", "p=7 c=3 t=10 $=-", "p=7 c=4 t=11 $=-"},
         "StreamFinishReason.length"},
        // An error event ends the stream with its message, after the text already handed on.
        {"anthropic/overloaded.sse", {"Hi"}, {"p=25 c=- t=25 $=-"}, "StreamFinishReason.unknown", true,
         QStringLiteral("HttpException: Overloaded")},
        // The unfinished last event of a cut stream is not text; the missing message_stop shows the cut.
        {"anthropic/cut_before_message_stop.sse", {"Hi"}, {"p=25 c=- t=25 $=-"}, "StreamFinishReason.unknown", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Decoded out = decode(recordedStream(c.file));
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.usage, c.usage);
        EXPECT_EQ(out.finish, QString::fromUtf8(c.finish));
        EXPECT_EQ(out.endedEarly, c.endedEarly);
        EXPECT_EQ(out.failure, c.failure);
    }
}

TEST(AnthropicStreamDecoder, SingleLines)
{
    struct Case {
        const char *name;
        // Whether the body ends in a newline matters: without one, the last line is unfinished and
        // follows rules of its own.
        QByteArray body;
        QStringList text;
        QStringList usage = {};
        std::optional<QString> failure = {};
    };
    // Has no newline, so that a case can add one to complete the event or leave it as the
    // unfinished last line.
    const QByteArray start = R"(data: {"type":"message_start","message":{"usage":{"input_tokens":12}}})";
    // A line that cannot be read as an event is passed on as text, so the reader sees what the
    // server said. Of the unfinished last lines, only a usage delta still has its effect; a start
    // or an error is dropped. Zero counts are reported as 0 but give no total, while 12 + 0 gives
    // 12; a count may also be text, as in "0". When a delta without usage clears the only known
    // count, no further report follows.
    const Case cases[] = {
        {"a line that is no event is shown", "data: not json\n" R"(data: {"type":"content_block_delta","delta":"oops"})" "\n",
         {"not json", R"({"type":"content_block_delta","delta":"oops"})"}},
        {"a proxy's plain text is shown", "Service Unavailable\n", {"Service Unavailable"}},
        {"so is an unfinished last line before any message_start", "data: {\"type\":\"content_blo", {"{\"type\":\"content_blo"}},
        {"but not after one", start + "\ndata: {\"type\":\"content_blo", {}, {"p=12 c=- t=12 $=-"}},
        {"blank, event and [DONE] lines change nothing", "\nevent: ping\ndata: [DONE]\ndata:\n   \n", {}},
        {"input 12 and output 0 give total 12",
         start + "\n" R"(data: {"type":"message_delta","usage":{"output_tokens":0}})" "\n", {},
         {"p=12 c=- t=12 $=-", "p=12 c=0 t=12 $=-"}},
        {"no total from zero counts",
         R"(data: {"type":"message_start","message":{"usage":{"input_tokens":0}}})" "\n"
         R"(data: {"type":"message_delta","usage":{"output_tokens":"0"}})" "\n", {}, {"p=0 c=- t=- $=-", "p=0 c=0 t=- $=-"}},
        {"a delta without usage forgets the output count",
         R"(data: {"type":"message_delta","usage":{"output_tokens":5}})" "\n" R"(data: {"type":"message_delta"})" "\n", {},
         {"p=- c=5 t=5 $=-"}},
        {"a last message_start without a newline counts for nothing", start, {}},
        {"a last message_delta without a newline reports its usage",
         R"(data: {"type":"message_delta","usage":{"output_tokens":9}})", {}, {"p=- c=9 t=9 $=-"}},
        {"a last error event without a newline is ignored", R"(data: {"type":"error","error":{"message":"late"}})", {}},
        {"an error event without a message", "data: {\"type\":\"error\"}\n", {}, {}, QStringLiteral("HttpException: Anthropic error")},
        {"an error member of the wrong kind is no event", "data: {\"type\":\"error\",\"error\":\"x\"}\n",
         {R"({"type":"error","error":"x"})"}},
        {"CR LF line ends", "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\r\n",
         {"x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The finish reason and early end are not compared here, since the table has no columns
        // for them.
        const Decoded out = decode(c.body);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.usage, c.usage);
        EXPECT_EQ(out.failure, c.failure);
    }
}

} // namespace
