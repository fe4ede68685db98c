#pragma once

#include "services/chat/chat_service.h"
#include "services/chat/puter_app_token_cache.h"
#include "services/wire/http_stream_transport.h"
#include "utils/json_utils.h"

#include <memory>
#include <optional>

namespace zolvi {

// The client of the Puter driver API. The user's Puter token is traded once for an application
// token, which every Puter client given the same cache (one per process) then shares for as
// long as it comes from the same user token; the chat driver answers with one JSON object per line. Both requests go to
// the Puter API origin (EnvironmentConfig::puterApiOrigin) and present themselves as the Puter
// web site in a desktop browser. The base URL is kept but not used. Logs with the "[Puter] "
// prefix, never a token.
class PuterChatService : public ChatService {
public:
    PuterChatService(QString baseUrl, QString apiKey, QString model, std::shared_ptr<PuterAppTokenCache> appTokens);

    // POST /drivers/call. Returns stop (the driver's own finish reason is not read), or
    // cancelled after abort(). Fails with "Exception: Puter requires an API Key ..." without a
    // key and with "HttpException: Error from Puter API: <status> - <body>" for a refused call;
    // a 401 or 403 also drops the cached application token of this key.
    QCoro::Task<StreamResult> streamChatCompletion(ChatStreamRequest request) override;

    // A short, not streamed driver call: none when it answers 200, else "Test failed: <status> -
    // <body>" or "Test error: <failure>".
    QCoro::Task<std::optional<QString>> testConnection() override;

    // The application token for this client's key: the cached one when it was obtained from the
    // same key, else a fresh exchange. When the exchange fails the key itself is the answer and
    // nothing is cached. The abort trigger, when given, also stops the exchange.
    QCoro::Task<QString> _getAppToken(std::shared_ptr<AbortSignal> abortTrigger);

    // POST /auth/get-user-app-token with the user's token; the "token" (or else "value") of the
    // answer.
    QCoro::Task<QString> _exchangeAuthTokenForAppToken(QString key, std::shared_ptr<AbortSignal> abortTrigger);

    // The driver call body, keys in the order the driver API documents them.
    OrderedJson _buildDriverCallBody(std::optional<int> maxTokens, const QList<ChatMessage> &messages) const;

    static constexpr const char *kUserAgent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36";
    static constexpr const char *kWebOrigin = "https://puter.com";

private:
    HttpRequest driverRequest(const QString &path, const QString &bearer, QByteArray body) const;

    std::shared_ptr<PuterAppTokenCache> m_appTokens;
    HttpStreamTransport m_transport;
};

} // namespace zolvi
