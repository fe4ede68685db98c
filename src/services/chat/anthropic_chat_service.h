#pragma once

#include "services/chat/chat_service.h"
#include "services/wire/http_stream_transport.h"
#include "utils/json_utils.h"

#include <optional>

namespace zolvi {

// The client of the Anthropic Messages API: separate system text, user-first turns, extended
// thinking with a budget taken from the reasoning effort, streamed events read line by line.
// Thinking text is not passed on. Logs with the "[Anthropic] " prefix, never the key.
class AnthropicChatService : public ChatService {
public:
    // The base is kept as given; each request normalises it.
    AnthropicChatService(QString baseUrl, QString apiKey, QString model);

    // POST <v1 base>/messages. Returns stop, length, toolCall or unknown from the stop reason, or
    // cancelled after abort(). Fails with "HttpException: Anthropic error <status>: <body>" for
    // a refused request and with the message of an "error" event.
    QCoro::Task<StreamResult> streamChatCompletion(ChatStreamRequest request) override;

    // GET <v1 base>/models within 10 s: none, "Test failed (<status>)" or "Test error: <failure>".
    QCoro::Task<std::optional<QString>> testConnection() override;

    // The base trimmed, without trailing "/", with "/v1" appended unless it holds "/v1" already.
    static QString _normalizeBaseUrl(const QString &baseUrl);

    // The thinking budget for an effort name (trimmed, lower-cased) and output limit; none when
    // thinking does not apply.
    static std::optional<int> _calculateThinkingBudget(const QString &effort, int maxTokens);

    // The request body; logs whether thinking is on. The effort is used trimmed and lower-cased.
    OrderedJson _buildRequestBody(std::optional<int> maxTokens, const QList<ChatMessage> &messages,
                                  const std::optional<QString> &reasoningEffort) const;

    // Output limit when the caller gives none.
    static constexpr int kDefaultMaxTokens = 800;

private:
    HttpHeaders headers(bool withContentType) const;

    HttpStreamTransport m_transport;
};

} // namespace zolvi
