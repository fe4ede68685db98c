/*
 * Streams scripted replies from a loopback HTTP server through the OpenAI and Gemini chat models
 * and checks the finish reason each stream returns. Small builders produce one provider event
 * each, and the test table combines them into whole responses. For each case the response is
 * queued first, then a new model pointed at the server's address streams it, so a queued reply is
 * consumed by the case that added it.
 */
#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"

#include "services/chat/gemini_chat_model.h"
#include "services/chat/openai_chat_model.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// The argument goes in as raw JSON, so the caller supplies the quotes: "\"length\"" becomes a JSON
// string, while "null" becomes a real null, meaning a chunk that names no reason.
QByteArray openAIChoice(const QByteArray &finishReason)
{
    return R"(data: {"choices":[{"index":0,"delta":{"content":"a"},"finish_reason":)" + finishReason + "}]}";
}

QByteArray geminiEvent(const QByteArray &json)
{
    // A server-sent event ends at a blank line, hence the doubled line break. These events are
    // sent as a plain response body, so the terminator has to be part of the text.
    return "data: " + json + "\r\n\r\n";
}

// Unlike openAIChoice, this puts the quotes around the reason itself, so callers pass the bare
// name, such as STOP.
QByteArray geminiFinish(const QByteArray &reason)
{
    return geminiEvent(R"({"candidates":[{"content":{"parts":[{"text":"a"}],"role":"model"},"finishReason":")" + reason
                       + R"(","index":0}]})");
}

// A chat model returns the last finish reason a chunk named, read by its own wire format's names.
TEST(ChatModelFinishReason, TheLastNamedReasonInTheModelsOwnNames)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    const QString origin = server.baseUrl().toString();
    const QByteArray done = "data: [DONE]";
    struct Case {
        const char *name;
        bool gemini;
        ScriptedResponse response;
        const char *expected;
    };
    const Case cases[] = {
        {"openai length", false, ScriptedResponse::sse({openAIChoice("\"length\""), done}), "StreamFinishReason.length"},
        {"openai function_call", false, ScriptedResponse::sse({openAIChoice("\"function_call\""), done}),
         "StreamFinishReason.toolCall"},
        {"openai: a later reason wins, a later chunk without one keeps it", false,
         ScriptedResponse::sse({openAIChoice("\"length\""), openAIChoice("\"stop\""), openAIChoice("null"), done}),
         "StreamFinishReason.stop"},
        {"openai without a reason", false, ScriptedResponse::sse({openAIChoice("null"), done}), "StreamFinishReason.unknown"},
        {"gemini MAX_TOKENS", true, ScriptedResponse::text(200, geminiFinish("MAX_TOKENS"), "text/event-stream"),
         "StreamFinishReason.length"},
        {"gemini STOP", true, ScriptedResponse::text(200, geminiFinish("STOP"), "text/event-stream"),
         "StreamFinishReason.stop"},
        {"gemini blocked prompt", true,
         ScriptedResponse::text(200, geminiEvent(R"({"promptFeedback":{"blockReason":"SAFETY"}})"), "text/event-stream"),
         "StreamFinishReason.contentFilter"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        std::unique_ptr<ChatModel> model;
        if (c.gemini)
            model = std::make_unique<GeminiChatModel>(QStringLiteral("k"), QStringLiteral("gemini-test"), origin);
        else
            model = std::make_unique<OpenAIChatModel>(QStringLiteral("k"), origin + QStringLiteral("/v1"),
                                                      OpenAIChatOptions{QStringLiteral("m"), {}, {}});
        // Named locals: GCC 12 can destroy a temporary argument of a coroutine call twice.
        QList<ChatModelMessage> messages = {{ChatRole::user, QStringLiteral("q")}};
        std::optional<OpenAIChatOptions> options;
        auto stop = std::make_shared<AbortSignal>();
        int chunks = 0;
        ChatChunkSink sink = [&chunks](const ChatResultChunk &) { ++chunks; };
        const StreamFinishReason reason =
            await(model->stream(std::move(messages), std::move(options), std::move(stop), std::move(sink)));
        EXPECT_EQ(toString(reason), QString::fromUtf8(c.expected));
        // Holds for the blocked prompt too: its event has no candidates and no text, yet the model
        // must still hand the sink at least one chunk.
        EXPECT_GT(chunks, 0);
    }
}

} // namespace
