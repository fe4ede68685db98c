#pragma once

#include "services/chat/chat_model.h"

namespace zolvi {

class OpenAIChunkDecoder;

// The body of a Chat Completions event stream, turned into chunks whatever pieces it arrives in.
// Every "data" event but the final "[DONE]" is one chunk and goes to the sink at once; an error
// object in place of a chunk is thrown as ClientRequestException; a chunk that is not JSON as
// FormatException. Stops delivering, and throws RequestAbortedException, as soon as `stop`
// fires, even inside the sink.
class OpenAIEventStreamDecoder {
public:
    // `url`, `status` and `apiKey` describe the exchange, for the failure of an error event.
    OpenAIEventStreamDecoder(ChatChunkSink sink, std::shared_ptr<AbortSignal> stop, QUrl url, int status,
                             QString apiKey);
    ~OpenAIEventStreamDecoder();
    OpenAIEventStreamDecoder(const OpenAIEventStreamDecoder &) = delete;
    OpenAIEventStreamDecoder &operator=(const OpenAIEventStreamDecoder &) = delete;

    void feed(QByteArrayView bytes);
    // "[DONE]" arrived: whatever follows is not read.
    bool isDone() const { return m_done; }
    // At the end of the body. Throws HttpException "Connection closed while receiving data" when
    // the stream stopped before "[DONE]" and before any chunk named a finish reason.
    void finish();

    int chunkCount() const { return m_chunks; }
    // The last finish reason a chunk named, by the names of OpenAI chunks.
    StreamFinishReason finishReason() const;

private:
    void handle(QByteArrayView data);

    struct Impl;
    std::unique_ptr<Impl> d;
    ChatChunkSink m_sink;
    std::shared_ptr<AbortSignal> m_stop;
    QUrl m_url;
    int m_status;
    QString m_apiKey;
    bool m_done = false;
    QString m_finishReason; // the last one a chunk named
    int m_chunks = 0;
};

// A chat model of the OpenAI Chat Completions API, for OpenAI and every provider that speaks
// it. A stream is a POST to <base>/chat/completions with the headers "Content-Type",
// "Accept: text/event-stream" and "Authorization: Bearer <key>" and the body
//   {"model":...,"messages":[{"role":...,"content":...},...],["max_completion_tokens":n,]
//    ["reasoning_effort":"...",]"stream":true,"stream_options":{"include_usage":true}}
// Every "data" event of the answer but the final "[DONE]" is one chunk; the usage comes in the
// last chunk, which has no choices. A stream that stops before "[DONE]" and before any chunk
// named a finish reason was cut off. The stream's finish reason is read by openAIFinishReason.
class OpenAIChatModel : public ChatModel {
public:
    // `baseUrl` is the API base the paths go under, e.g. "https://api.openai.com/v1".
    OpenAIChatModel(QString apiKey, QString baseUrl, OpenAIChatOptions defaultOptions);

    // `options`, when given, replace the default options for this request.
    QCoro::Task<StreamFinishReason> stream(QList<ChatModelMessage> messages,
                                           std::optional<OpenAIChatOptions> options,
                                           std::shared_ptr<AbortSignal> stop, ChatChunkSink sink) override;
    QUrl endpoint() const override;

    const QString &baseUrl() const { return m_baseUrl; }
    const OpenAIChatOptions &defaultOptions() const { return m_defaultOptions; }

    // The request body, byte for byte.
    static QByteArray requestBody(const QList<ChatModelMessage> &messages, const OpenAIChatOptions &options);

private:
    QString m_apiKey;
    QString m_baseUrl;
    OpenAIChatOptions m_defaultOptions;
};

} // namespace zolvi
