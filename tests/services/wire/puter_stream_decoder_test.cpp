#include "services/chat/chat_client_test_support.h"
#include "services/wire/recorded_streams.h"

#include "services/wire/puter_stream_decoder.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

struct Decoded {
    QStringList text;
    QStringList usage;
};

Decoded decode(const QByteArray &body)
{
    Decoded out;
    PuterStreamDecoder decoder([&out](const QString &text) { out.text.append(text); },
                               [&out](const UsageReport &usage) { out.usage.append(describe(usage)); });
    decodeLines(decoder, body);
    return out;
}

TEST(PuterStreamDecoder, RecordedAnswers)
{
    struct Case {
        const char *file;
        QStringList text;
        QStringList usage;
    };
    const Case cases[] = {
        // Blank, unreadable and reasoning lines, empty texts and members of the wrong kind give
        // nothing; counts may be text or fractions.
        {"puter/answer.ndjson", {"Hel", "lo", " w\u00f6rld \U0001F600"}, {"p=12 c=5 t=17 $=-"}},
        // The driver's finish reason is not read; usage on the unterminated last line is dropped.
        {"puter/usage_on_the_last_unended_line.ndjson", {"a", "tail"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Decoded out = decode(recordedStream(c.file));
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.usage, c.usage);
    }
}

TEST(PuterStreamDecoder, SingleLines)
{
    struct Case {
        QByteArray body;
        QStringList text;
        QStringList usage = {};
    };
    const Case cases[] = {
        {R"({"type":"text","text":"tail"})", {"tail"}}, // text on the last line still counts
        {"{\"type\":\"usage\",\"usage\":{\"total_tokens\":\"x\",\"prompt_tokens\":-2.7}}\n", {}, {"p=-2 c=- t=- $=-"}},
        {"{\"type\":\"usage\",\"usage\":{}}\n", {}, {"p=- c=- t=- $=-"}},
        {"{\"type\":\"usage\"}\n", {}},
        {"{\"type\":1,\"text\":\"x\"}\n{\"text\":\"x\"}\n[\"text\"]\n\"text\"\n", {}},
        {"{\"type\":\"TEXT\",\"text\":\"x\"}\n", {}},
        {"{\"type\":\"text\",\"text\":null}\n{\"type\":\"text\",\"text\":\"a\",\"text\":\"b\"}\n", {"b"}},
        {"  {\"type\":\"text\",\"text\":\" padded \"}\r\n", {" padded "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const Decoded out = decode(c.body);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.usage, c.usage);
    }
}

} // namespace
