#pragma once

#include "services/chat/chat_service.h"
#include "services/chat/openrouter_client.h"
#include "utils/json_utils.h"

#include <optional>

namespace zolvi {

// The client of the OpenRouter router. Beyond an OpenAI-style stream it passes the router's
// reasoning text apart (onReasoningChunk), asks for usage accounting and hands the exact cost of
// each answer to onUsage and onCost, can switch on the router's web search, reads the account's
// credit and tests a key by listing models. Logs with the "[OpenRouter] " prefix, never the key.
class OpenRouterChatService : public ChatService {
public:
    // The base is normalised (_normalizeBaseUrl) and kept as baseUrl(); the key and model as given.
    OpenRouterChatService(QString apiKey, QString baseUrl, QString model, bool webSearchEnabled);

    // POST <base>/chat/completions. Text goes to onChunk, reasoning to onReasoningChunk, tokens
    // and cost to onUsage once at the end, a cost above 0 also to onCost. Returns the router's
    // finish reason mapped (unknown without one), or cancelled after abort() (then without usage
    // or cost). Fails with "HttpException: OpenRouter error <code>: <message>" for a refused
    // request, with the message of a second, not streamed request when an event is no chunk,
    // and with "HttpException: OpenRouter streaming failed: <failure>" otherwise.
    QCoro::Task<StreamResult> streamChatCompletion(ChatStreamRequest request) override;

    // Dollars left: GET /credits (total_credits - total_usage), else GET /auth/key (limit -
    // usage); may be negative. None when neither tells, and on any failure.
    QCoro::Task<std::optional<double>> getAccountBalance() override;

    // Lists the key's own models: none, "OpenRouter error <code>: <message>", "OpenRouter test
    // error: <message>" or "Test error: <failure>".
    QCoro::Task<std::optional<QString>> testConnection() override;

    bool webSearchEnabled() const { return m_webSearchEnabled; }

    // The base trimmed (the router's public API base when blank), without trailing "/", ending
    // in "/v1".
    static QString _normalizeBaseUrl(const QString &baseUrl);
    // The messages as sent: an empty list becomes one empty user message; roles lower-cased,
    // unknown ones sent as "user".
    static QList<ChatMessage> _buildMessages(const QList<ChatMessage> &messages);
    // The streamed request's body for messages already built.
    OrderedJson _buildRequestBody(const QList<ChatMessage> &messages, std::optional<int> maxTokens,
                                  const std::optional<QString> &reasoningEffort) const;
    // The not streamed request that asks the router for the error a stream could not show.
    OrderedJson _buildProbeBody(const QList<ChatMessage> &messages) const;
    // The text of that error, from a not streamed request for the same messages.
    QCoro::Task<QString> _fetchErrorDetails(QList<ChatMessage> messages);

    static constexpr const char *kAppTitle = "Zolvi AI";

private:
    QCoro::Task<std::optional<double>> fetchBalance();

    OpenRouterClient m_inference;
    bool m_webSearchEnabled;
    HttpStreamTransport m_transport;
};

} // namespace zolvi
