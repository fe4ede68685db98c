#pragma once

#include "services/wire/abort_signal.h"
#include "services/wire/http_stream_transport.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

// Why a stream ended. Compared by value only; never stored or sent.
enum class StreamFinishReason { stop, length, contentFilter, toolCall, error, cancelled, unknown };

// "StreamFinishReason." followed by the value's name.
QString toString(StreamFinishReason reason);

// The result of one stream. Immutable.
class StreamResult {
public:
    constexpr explicit StreamResult(StreamFinishReason reason)
        : m_finishReason(reason)
    {
    }
    constexpr StreamFinishReason finishReason() const { return m_finishReason; }
    constexpr bool operator==(const StreamResult &) const = default;

    static constexpr StreamResult cancelled() { return StreamResult(StreamFinishReason::cancelled); }

private:
    StreamFinishReason m_finishReason;
};

// One usage report of a stream. An absent value means the event did not report it, not zero.
struct UsageReport {
    std::optional<int> promptTokens;
    std::optional<int> completionTokens;
    std::optional<int> totalTokens;
    std::optional<double> actualTotalCost; // dollars

    bool operator==(const UsageReport &) const = default;

    // Keeps the latest present value of each field: `later`'s where it has one, else ours.
    void mergeLatest(const UsageReport &later);
    // The reported total, else prompt + completion when both are known.
    std::optional<int> effectiveTotalTokens() const;
};

struct ChatMessage {
    QString role; // "system", "user", "assistant"
    QString content;

    bool operator==(const ChatMessage &) const = default;
};

using TextCallback = std::function<void(const QString &text)>;
using UsageCallback = std::function<void(const UsageReport &usage)>;

// One streamed answer. Build it in a named local before the call: a temporary built in the
// argument list of a coroutine call is destroyed twice by GCC 12.
struct ChatStreamRequest {
    std::optional<int> maxTokens;           // output token limit
    QList<ChatMessage> messages;            // system messages first, then history and the new message
    TextCallback onChunk;                   // each visible text delta, in order
    UsageCallback onUsage;                  // token and cost reports, any number of times
    std::optional<QString> reasoningEffort; // "none", "minimal", "low", "medium", "high", "xhigh"
    TextCallback onReasoningChunk;          // reasoning deltas, for clients that receive them apart
};

// The streaming chat client of one provider. The caller makes one per request and keeps it in a
// shared_ptr while it runs; Stop calls abort(). Runs on the UI thread.
//
// Failures are exceptions whose what() is the text the chat screen shows ("HttpException: ...",
// "Exception: ...", "Unsupported operation: ..."). A user's Stop is never a failure: the stream
// ends with StreamResult::cancelled().
//
// A client is written on top of the abort protocol like this:
//
//     QCoro::Task<StreamResult> MyChatService::streamChatCompletion(ChatStreamRequest request)
//     {
//         auto self = shared_from_this(); // the caller may drop the client while it streams
//         AbortableRequest scope(*this);  // begin now; end on every way out
//         try {
//             HttpRequest http = ...;
//             http.abortTrigger = abortTrigger();
//             auto stream = co_await transport.open(std::move(http));
//             ... read, decode, call request.onChunk ...
//             co_return StreamResult(StreamFinishReason::stop);
//         } catch (const std::exception &e) {
//             if (isAbortException(e))
//                 co_return StreamResult::cancelled();
//             throw MyWordedFailure(...);
//         }
//     }
class ChatService : public std::enable_shared_from_this<ChatService> {
public:
    ChatService(QString baseUrl, QString apiKey, QString model);
    virtual ~ChatService();
    ChatService(const ChatService &) = delete;
    ChatService &operator=(const ChatService &) = delete;

    const QString &baseUrl() const { return m_baseUrl; }
    const QString &apiKey() const { return m_apiKey; }
    const QString &model() const { return m_model; }

    // Streams one answer. Returns once it is complete, or cancelled() after abort(); throws a
    // failure whose text the chat screen shows otherwise.
    virtual QCoro::Task<StreamResult> streamChatCompletion(ChatStreamRequest request) = 0;

    // The remaining balance in dollars; none when the provider has no balance or it cannot be
    // read. Never fails.
    virtual QCoro::Task<std::optional<double>> getAccountBalance();

    // None when the key and endpoint work, else a message for the user. Never fails.
    virtual QCoro::Task<std::optional<QString>> testConnection() = 0;

    // Stops the running request and returns at once. Without a running request it only sets
    // the flag that the next request clears. Overrides call this first.
    virtual void abort();

    // Time limits of the client's requests: for the answer to start, and for silence while it
    // arrives. defaultStreamTimeouts() unless set (tests set milliseconds).
    void setStreamTimeouts(HttpTimeouts timeouts) { m_streamTimeouts = timeouts; }
    const HttpTimeouts &streamTimeouts() const { return m_streamTimeouts; }
    // 2 minutes for the answer to start and 5 of silence, no limit on the whole: reasoning
    // models may think for minutes before their first text, and a long answer may stream for
    // longer still.
    static HttpTimeouts defaultStreamTimeouts();

    bool isAborted() const { return m_aborted; }
    bool isRequestRunning() const { return m_abortCompleter != nullptr; }

    // Set by the chat screen: the credit balance's deduction (dollars) and refresh. Clients
    // that learn the exact cost call the first; the product-cloud client awaits the second
    // after each stream (through a local copy, which must live until the task is done).
    using CostCallback = std::function<void(double dollars)>;
    using RefreshCallback = std::function<QCoro::Task<>()>;
    void setOnCost(CostCallback callback) { m_onCost = std::move(callback); }
    void setOnRefresh(RefreshCallback callback) { m_onRefresh = std::move(callback); }
    const CostCallback &onCost() const { return m_onCost; }
    const RefreshCallback &onRefresh() const { return m_onRefresh; }

protected:
    // First step of every request: clears the flag and makes a fresh abort trigger.
    void beginAbortableRequest();
    // Last step on every way out of the request phase.
    void endAbortableRequest();
    // The request's abort trigger; none while no request runs.
    std::shared_ptr<AbortSignal> abortTrigger() const { return m_abortCompleter; }
    // True for the transport's request-aborted failure, and for any failure after abort().
    bool isAbortException(const std::exception &failure) const;
    bool isAbortException(const std::exception_ptr &failure) const;

    // Begins the request phase now and ends it when the scope closes.
    class AbortableRequest {
    public:
        explicit AbortableRequest(ChatService &service)
            : m_service(service)
        {
            m_service.beginAbortableRequest();
        }
        ~AbortableRequest() { m_service.endAbortableRequest(); }
        AbortableRequest(const AbortableRequest &) = delete;
        AbortableRequest &operator=(const AbortableRequest &) = delete;

    private:
        ChatService &m_service;
    };

private:
    QString m_baseUrl;
    QString m_apiKey;
    QString m_model;
    std::shared_ptr<AbortSignal> m_abortCompleter;
    HttpTimeouts m_streamTimeouts = defaultStreamTimeouts();
    bool m_aborted = false;
    CostCallback m_onCost;
    RefreshCallback m_onRefresh;
};

} // namespace zolvi
