#pragma once

#include "services/cloud/auth_service.h"
#include "services/chat/chat_service.h"
#include "services/wire/http_stream_transport.h"
#include "utils/exceptions.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace zolvi {

// The product cloud refused a request for lack of credit (status 402). Its text form is
// "InsufficientBalanceException: Insufficient credit balance (balance: $<balance, 4 decimals>)".
// The chat screen recognises it by its type.
class InsufficientBalanceException : public Error {
public:
    explicit InsufficientBalanceException(double balance = 0.0);

    // Dollars; 0 when the answer did not say.
    double balance() const { return m_balance; }
    // Always "Insufficient credit balance"; what() adds the balance.
    QString message() const { return QStringLiteral("Insufficient credit balance"); }

private:
    double m_balance;
};

// The chat client of the product's own cloud: an LLM proxy that forwards the request to the
// upstream provider, bills it against the prepaid credit balance and streams the answer back
// as server-sent events carrying costs. Requests carry the account headers of the account
// service (signed app headers plus the account's token); the client's own key is never sent.
//
//   POST <base>/v1/chat/completions     streamed answer
//   POST <base>/v1/search-completions   the same with web search (webSearchEnabled)
//   GET  <base>/v1/balance              {"balance": dollars}
//   GET  <base>/v1/models               connection test
//
// <base> is the base with trailing "/" removed. A streamed failure is an HttpException
// "Zolvi AI streaming failed: <the failure's text form>", except for the 402
// InsufficientBalanceException and the two "Zolvi AI authentication missing: " failures,
// which reach the caller as they are. After each completed stream the client awaits the
// credit balance's refresh (onRefresh); it never calls onCost.
class VovovUZChatService : public ChatService {
public:
    // An empty base (after trimming), or one holding "YOUR-DOMAIN", becomes
    // EnvironmentConfig::llmProxyUrl().
    VovovUZChatService(QString apiKey, std::shared_ptr<AuthService> authService, QString baseUrl, QString model,
                       std::optional<QString> originalProvider = std::nullopt, bool webSearchEnabled = false);

    // The upstream provider of the selected endpoint, sent as "provider" ("openrouter" when
    // absent).
    const std::optional<QString> &originalProvider() const { return m_originalProvider; }
    const std::shared_ptr<AuthService> &authService() const { return m_authService; }
    bool webSearchEnabled() const { return m_webSearchEnabled; }

    QCoro::Task<StreamResult> streamChatCompletion(ChatStreamRequest request) override;
    // GET /v1/balance: the "balance" of a 200 answer; none on any other answer or failure.
    QCoro::Task<std::optional<double>> getAccountBalance() override;
    // GET /v1/models: none for 2xx, "Test failed (<status>)", or "Test error: <failure>".
    QCoro::Task<std::optional<QString>> testConnection() override;

    // The time limit of the balance and model-list requests; 10 s unless a test shortens it.
    void setAccountRequestTimeout(std::chrono::milliseconds limit) { m_accountRequestTimeout = limit; }

private:
    // The base without trailing "/", followed by `path`.
    QUrl endpoint(const char *path) const;
    // The account headers, or an HttpException "Zolvi AI authentication missing: ..." when
    // there is no account service or it has no headers.
    static QCoro::Task<HttpHeaders> _buildAuthHeaders(std::shared_ptr<AuthService> authService);
    QByteArray requestBody(const ChatStreamRequest &request) const;
    QString providerSent() const;

    std::optional<QString> m_originalProvider;
    std::shared_ptr<AuthService> m_authService;
    bool m_webSearchEnabled;
    std::chrono::milliseconds m_accountRequestTimeout{std::chrono::seconds(10)};
};

} // namespace zolvi
