#pragma once

// What the chat turn tests share: the router's OpenAI-compatible streaming events, built the
// way a loopback server sends them.

#include <QByteArray>
#include <QList>

namespace zolvi::test {

namespace wire {

// One streamed event as the router sends it.
inline QByteArray chunk(const QByteArray &choices, const QByteArray &extra = {})
{
    return R"(data: {"id":"gen-1","provider":"Prov","model":"openai/gpt-test","object":"chat.completion.chunk",)"
           R"("created":1700000000,"choices":[)"
        + choices + "]" + extra + "}";
}
inline QByteArray content(const QByteArray &text)
{
    return chunk(R"({"index":0,"delta":{"role":"assistant","content":")" + text + R"("},"finish_reason":null})");
}
inline QByteArray reasoning(const QByteArray &text)
{
    return chunk(R"({"index":0,"delta":{"role":"assistant","content":"","reasoning":")" + text
                 + R"("},"finish_reason":null})");
}
inline QByteArray finish(const QByteArray &reason)
{
    return chunk(R"({"index":0,"delta":{"role":"assistant","content":""},"finish_reason":")" + reason + R"("})");
}
inline QByteArray usage(const QByteArray &fields)
{
    return chunk({}, R"(,"usage":)" + fields);
}
inline const QByteArray kDone = "data: [DONE]";

// An answer: the pieces, the finish reason and the usage.
inline QList<QByteArray> answer(const QList<QByteArray> &pieces, const QByteArray &reason = "stop",
                                const QByteArray &usageFields = R"({"prompt_tokens":10,"completion_tokens":5,"total_tokens":15,"cost":0.001})")
{
    QList<QByteArray> events;
    for (const QByteArray &p : pieces)
        events.append(content(p));
    events.append(finish(reason));
    events.append(usage(usageFields));
    events.append(kDone);
    return events;
}

} // namespace wire

} // namespace zolvi::test
