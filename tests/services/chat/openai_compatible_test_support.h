/*
 * Scripts one streamed chat completion as raw event lines and lets a test compare what the client
 * decoded, sent and logged. The builders each return a single `data:` line, and helloStream()
 * strings them into a full answer. kHelloChunks holds the decoded texts of that answer, and
 * kHelloMessages the JSON of helloRequest(), so each pair has to change together. In the fixture,
 * SetUp() starts the server and fills origin before the test body builds its base URLs; run() then
 * drives a service to its end and returns the recorded outcome.
 */
#pragma once

// What the tests of the OpenAI-compatible client share: chunks as the Chat Completions API
// streams them, the hello request, and a fixture with a loopback server whose log must never
// show the key.

#include "services/chat/chat_client_test_support.h"
#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include "services/chat/langchain_chat_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zolvi::test::openai {

using namespace std::chrono_literals;

const QString kKey = QStringLiteral("sk-test-SECRETKEY-0123456789");

// ---------------------------------------------------------------------------------------------
// Chunks as the Chat Completions API streams them.

inline QByteArray escaped(const QByteArray &text)
{
    // Only the quote, the newline and the backslash are escaped. Another control character, such
    // as a tab, would pass through raw and make the JSON invalid, so write it with rawTextChunk().
    QByteArray out;
    for (char c : text) {
        if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// choiceBody must be a whole JSON object, braces included, because it is pasted between the array
// brackets. The default usage is the bare word null, not a quoted string.
inline QByteArray chunkWith(const QByteArray &choiceBody, const QByteArray &usage = "null")
{
    return R"(data: {"id":"chatcmpl-7","object":"chat.completion.chunk","created":1700000000,"model":"gpt-4o-mini",)"
           R"("system_fingerprint":"fp_44709d6fcb","choices":[)"
        + choiceBody + R"(],"usage":)" + usage + "}";
}

inline QByteArray roleChunk()
{
    return chunkWith(R"({"index":0,"delta":{"role":"assistant","content":"","refusal":null},"logprobs":null,"finish_reason":null})");
}

inline QByteArray textChunk(const QByteArray &text)
{
    return chunkWith(R"({"index":0,"delta":{"content":")" + escaped(text)
                     + R"("},"logprobs":null,"finish_reason":null})");
}

// A delta written with JSON escapes that the decoder must undo.
inline QByteArray rawTextChunk(const QByteArray &jsonString)
{
    // jsonString has to bring its own quotes, since it is pasted right after the colon without
    // escaping.
    return chunkWith(R"({"index":0,"delta":{"content":)" + jsonString + R"(},"logprobs":null,"finish_reason":null})");
}

inline QByteArray finishChunk(const QByteArray &reason = "stop")
{
    return chunkWith(R"({"index":0,"delta":{},"logprobs":null,"finish_reason":")" + reason + R"("})");
}

// Here the choices array is empty, so a client that reads the first choice without checking would
// fail.
inline QByteArray usageChunk(const QByteArray &usage)
{
    return R"(data: {"id":"chatcmpl-7","object":"chat.completion.chunk","created":1700000000,"model":"gpt-4o-mini",)"
           R"("system_fingerprint":"fp_44709d6fcb","choices":[],"usage":)"
        + usage + "}";
}

const QByteArray kDone = "data: [DONE]";
const QByteArray kUsage = R"({"prompt_tokens":12,"completion_tokens":28,"total_tokens":40,)"
                          R"("prompt_tokens_details":{"cached_tokens":0},"completion_tokens_details":{"reasoning_tokens":0}})";

inline QList<QByteArray> helloStream()
{
    // Four events carry text and match the four entries of kHelloChunks. The role chunk, the
    // comment line, the finish chunk and the usage chunk add no entry.
    return {roleChunk(),
            textChunk("Hel"),
            ": OPENROUTER PROCESSING",
            textChunk("lo \"w\xC3\xB6rld\"\n"),
            rawTextChunk(R"("\u00e9\ud83d\ude00 \\ \/ \t")"),
            textChunk("\xF0\x9F\x98\x80!"),
            finishChunk(),
            usageChunk(kUsage),
            kDone};
}
// The third entry is the escaped one decoded: the surrogate pair becomes the single character
// U+1F600, and the escaped slash a plain one.
const QStringList kHelloChunks = {"Hel", "lo \"w\u00f6rld\"\n", "\u00e9\U0001F600 \\ / \t", "\U0001F600!"};

using Outcome = StreamOutcome;

inline ChatStreamRequest helloRequest()
{
    ChatStreamRequest request;
    request.maxTokens = 800;
    request.messages = {{QStringLiteral("system"), QStringLiteral("Be brief.")},
                        {QStringLiteral("user"), QStringLiteral("Say h\u00e9llo \"now\"")}};
    return request;
}

const QByteArray kHelloMessages = R"("messages":[{"role":"system","content":"Be brief."},)"
                                  R"({"role":"user","content":"Say héllo \"now\""}])";

// Keeps every chat model it builds, so a test can see that the request closed it.
class ObservedService : public LangChainChatService {
public:
    using LangChainChatService::LangChainChatService;
    std::vector<std::shared_ptr<ChatModel>> models;

protected:
    std::shared_ptr<ChatModel> _createLangChainModel() override
    {
        // The vector is a second owner, so a model stays alive after the request has let go of it.
        auto model = LangChainChatService::_createLangChainModel();
        models.push_back(model);
        return model;
    }
};

class OpenAICompatibleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        origin = server.baseUrl().toString();
        // This needs origin, so it must follow listen(). Its own path makes a request that fell
        // back to the default base recognizable by its target.
        openAiDefault = std::make_unique<ScopedEnv>("ZOLVI_OPENAI_BASE_URL", (origin + "/default-openai/v1").toUtf8());
    }

    void TearDown() override
    {
        // Whatever happened in the test, the key never reached the log.
        EXPECT_FALSE(log.joined().contains(kKey)) << log.joined().toStdString();
    }

    std::shared_ptr<ObservedService> makeService(const QString &provider, const QString &base,
                                                 const QString &model = QStringLiteral("gpt-4o-mini"))
    {
        auto service = std::make_shared<ObservedService>(kKey, base, model, provider);
        service->setStreamTimeouts(HttpTimeouts{2s, 2s, std::nullopt});
        return service;
    }

    Outcome run(std::shared_ptr<ChatService> service, ChatStreamRequest request = helloRequest(),
                FirstChunkHook onFirstChunk = {})
    {
        // The service is moved on, so a test that inspects it afterwards must keep its own
        // shared_ptr.
        return await(recordStream(std::move(service), std::move(request), std::move(onFirstChunk)));
    }

    // Lines logged since `from` (an earlier size of log.lines()) that contain `fragment`.
    bool loggedSince(qsizetype from, const QString &fragment) const
    {
        const QStringList &all = log.lines();
        for (qsizetype i = from; i < all.size(); ++i)
            if (all[i].contains(fragment))
                return true;
        return false;
    }

    // Declared first and so destroyed last, the log outlives the server.
    LogCapture log;
    LoopbackHttpServer server;
    QString origin;
    std::unique_ptr<ScopedEnv> openAiDefault;
};

inline QString failureOf(const Outcome &out)
{
    // value_or() evaluates its argument even when there is a failure, hence the check of result
    // before it is dereferenced.
    return out.failure.value_or(QStringLiteral("<no failure; result %1>")
                                    .arg(out.result ? toString(out.result->finishReason()) : QStringLiteral("none")));
}

} // namespace zolvi::test::openai
