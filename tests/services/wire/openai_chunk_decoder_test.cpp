/*
 * Feeds one decoder a table of odd but well-formed chunks, then malformed bytes, then an error
 * object, and checks what comes out. Well-formed input fills the chunk and returns no error,
 * malformed input throws FormatException, and an error object is handed back as the return value.
 * The decoder is shared by all these inputs, so anything it carried over from one of them, even
 * from a throw, could show in the next.
 */
#include "support/qt_printers.h"

#include "services/wire/openai_chunk_decoder.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

// Shapes that a loopback stream would only repeat; openai_chunk_scan_test.cpp holds the
// agreement of the fast and the full reading.
TEST(OpenAIChunkDecoder, ReadsOnlyWhatItNeeds)
{
    struct Case {
        const char *name;
        QByteArray data;
        QString content;
        QString finishReason;
        int toolCalls;
        std::optional<ChatUsageRecord> usage;
    };
    // The text of the parts is joined, so a, b and c give "abc" and the image part adds nothing. A
    // count too large for an int stays empty: 99999999999 gives none, while -1 is kept and 1e3
    // becomes 1000.
    const Case cases[] = {
        {"content parts", R"({"choices":[{"delta":{"content":[{"type":"text","text":"a"},"b",{"type":"image"},{"text":"c"}]}}]})",
         "abc", "", 0, std::nullopt},
        {"second choice ignored", R"({"choices":[{"delta":{"content":"one"}},{"delta":{"content":"two"}}],"usage":{"total_tokens":3}})",
         "one", "", 0, ChatUsageRecord{std::nullopt, std::nullopt, 3}},
        {"reasoning is not text", R"({"choices":[{"delta":{"reasoning_content":"hmm","content":null}}]})", "", "", 0, std::nullopt},
        {"tool calls counted", R"({"choices":[{"delta":{"tool_calls":[{"index":0},{"index":1}]},"finish_reason":"tool_calls"}]})",
         "", "tool_calls", 2, std::nullopt},
        {"members of other types", R"({"choices":{"delta":1},"usage":[1,2],"error":null})", "", "", 0, std::nullopt},
        {"not an object", R"([1,2,3])", "", "", 0, std::nullopt},
        {"huge counts", R"({"usage":{"prompt_tokens":99999999999,"completion_tokens":-1,"total_tokens":1e3}})", "", "", 0,
         ChatUsageRecord{std::nullopt, -1, 1000}},
    };
    OpenAIChunkDecoder decoder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatResultChunk chunk;
        EXPECT_FALSE(decoder.decode(c.data, chunk));
        EXPECT_EQ(chunk.content, c.content);
        EXPECT_EQ(chunk.finishReason, c.finishReason);
        EXPECT_EQ(chunk.toolCallCount, c.toolCalls);
        EXPECT_EQ(chunk.usage, c.usage);
        EXPECT_EQ(chunk.raw, c.data);
    }

    for (const QByteArray &bad : {QByteArray("{\"choices\":[}"), QByteArray("{} {}"), QByteArray("nul"), QByteArray(""),
                                 QByteArray("{\"a\":\"\xC3\"}"), QByteArray("{\"choices\":[{\"delta\":{\"content\":\"x}}]}")}) {
        SCOPED_TRACE(bad.toStdString());
        ChatResultChunk chunk;
        try {
            decoder.decode(bad, chunk);
            ADD_FAILURE() << "decoded";
        } catch (const FormatException &e) {
            // Only the start is compared, which leaves the rest of the message free to differ by
            // input.
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("FormatException: Unexpected character")));
        }
    }

    ChatResultChunk chunk;
    const auto error = decoder.decode(R"({"error":{"message":"Overloaded","type":"server_error","code":"529"}})", chunk);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, QStringLiteral("Overloaded"));
    // The code arrives as the text "529" and must come out as a number.
    EXPECT_EQ(error->code, 529);
}

} // namespace
