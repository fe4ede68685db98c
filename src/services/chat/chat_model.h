#pragma once

#include "services/wire/abort_signal.h"
#include "services/chat/chat_service.h"
#include "services/wire/http_stream_transport.h"
#include "utils/exceptions.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

// Token counts as a provider reported them on one streamed chunk. The response count is what
// the provider calls completion (OpenAI) or candidates (Gemini) tokens; it may leave out
// reasoning tokens that the total does count.
struct ChatUsageRecord {
    std::optional<int> promptTokens;
    std::optional<int> responseTokens;
    std::optional<int> totalTokens;

    bool operator==(const ChatUsageRecord &) const = default;
};

// One streamed piece of an answer, as a chat model hands it on.
struct ChatResultChunk {
    QString content;                     // the visible text delta; empty for role, finish and usage chunks
    std::optional<ChatUsageRecord> usage; // when this chunk carried a usage record
    QString finishReason;                // as the provider named it; empty when the chunk had none
    int toolCallCount = 0;               // tool-call deltas in the chunk (never acted on)
    QByteArray raw;                      // the chunk's JSON as it came, for diagnostics only
};

// An error object that a provider sent inside its event stream instead of a chunk.
struct StreamErrorEvent {
    std::optional<int> code;
    std::optional<QString> message;
};

// The chat roles a chat model sends.
enum class ChatRole { system, user, assistant };

struct ChatModelMessage {
    ChatRole role = ChatRole::user;
    QString content;

    bool operator==(const ChatModelMessage &) const = default;
};

// Reasoning effort on the wire of the OpenAI Chat Completions API.
enum class ReasoningEffortLevel { minimal, low, medium, high };
QByteArray wireName(ReasoningEffortLevel effort);

// The options of one OpenAI-compatible request.
struct OpenAIChatOptions {
    QString model;
    std::optional<int> maxCompletionTokens;
    std::optional<ReasoningEffortLevel> reasoningEffort;

    bool operator==(const OpenAIChatOptions &) const = default;
};

// Receives each chunk of a stream, in order, on the UI thread.
using ChatChunkSink = std::function<void(const ChatResultChunk &chunk)>;

// A streaming chat client of one provider's wire format: it builds the HTTP request, reads the
// event stream and decodes each event into a ChatResultChunk. One model serves one request
// at a time; close() releases it and makes any running stream fail with the request-aborted
// failure.
//
// Failures of stream(): RequestAbortedException after `stop` fired or close(); the transport's
// failures (TimeoutException, SocketException, HttpException); ClientRequestException for an
// error answer; FormatException for a chunk that is not JSON; HttpException "Connection closed
// while receiving data" for a stream cut before its end. None of their texts carries the key.
class ChatModel {
public:
    virtual ~ChatModel();

    // Streams one answer into `sink`; returns once the provider ended the stream, with the
    // last finish reason a chunk named, read by the names of the model's wire format. `options`
    // are ignored by models that take none.
    virtual QCoro::Task<StreamFinishReason> stream(QList<ChatModelMessage> messages,
                                                   std::optional<OpenAIChatOptions> options,
                                                   std::shared_ptr<AbortSignal> stop, ChatChunkSink sink) = 0;

    // Stops a running stream and refuses new ones. Safe to call more than once.
    void close();
    bool isClosed() const { return m_closed; }

    // Where requests go, for the log (no query, so never a key).
    virtual QUrl endpoint() const = 0;

    void setTimeouts(HttpTimeouts timeouts) { m_timeouts = timeouts; }
    const HttpTimeouts &timeouts() const { return m_timeouts; }

    // The Content-Type of the last answer, for the log of a stream that gave nothing.
    const QByteArray &responseContentType() const { return m_responseContentType; }

protected:
    ChatModel();
    // Registers the signal of the stream now starting, so that close() can stop it, until the
    // scope closes. Throws RequestAbortedException when the model is closed already.
    class StreamScope {
    public:
        StreamScope(ChatModel &model, const std::shared_ptr<AbortSignal> &stop);
        ~StreamScope() { m_model.m_running.reset(); }
        StreamScope(const StreamScope &) = delete;
        StreamScope &operator=(const StreamScope &) = delete;

    private:
        ChatModel &m_model;
    };

    // Notes what the answer says it is, then refuses an error status or a web page with a
    // ClientRequestException (at most kErrorBodyLimit of its body read).
    QCoro::Task<> checkAnswer(HttpStream &stream, QUrl url, QString apiKey);

    HttpStreamTransport m_transport;

private:
    HttpTimeouts m_timeouts;
    QByteArray m_responseContentType;
    std::weak_ptr<AbortSignal> m_running;
    bool m_closed = false;
};

// An error answer of a provider, or an error event inside its stream. The text form names the
// exception and carries a JSON summary of the exchange:
//   ClientRequestException({"uri":"<url without query>","method":"POST","code":402,
//                           "message":"<the provider's message>" or null,"body":"<body>"})
// The provider's message is cut to one line with double quotes turned into single ones, so that
// a reader can take it out of the summary whole. The key is blanked wherever it appears.
class ClientRequestException : public Error {
public:
    ClientRequestException(const QUrl &uri, const QByteArray &method, int code, std::optional<QString> message,
                           const QByteArray &body, const QString &apiKey);

    int code() const { return m_code; }
    const std::optional<QString> &providerMessage() const { return m_providerMessage; }

    // The message of a provider's JSON error body ({"error":{"message":...}}, {"error":"..."},
    // {"message":...}, or a list holding such an object); none when it has none.
    static std::optional<QString> messageOfErrorBody(const QByteArray &body);

private:
    int m_code;
    std::optional<QString> m_providerMessage;
};

// The shortest key that is blanked out of texts. Local servers take any key, and users give
// them "x", "none" or "test": blanking those would cut words ("SocketE<redacted>ception") and
// hide what failed, and they guard nothing.
inline constexpr qsizetype kMinRedactedKeyLength = 8;

// `text` with `key` blanked out ("<redacted>") wherever it stands as a whole token: not next to
// a letter, digit, "-" or "_". A key shorter than kMinRedactedKeyLength is left alone.
QString withoutKey(QString text, const QString &key);

// `base` + "/" + `path` without doubling the slash between them.
QString joinUrl(const QString &base, const QString &path);

} // namespace zolvi
