#pragma once

#include "services/cloud/auth_service.h"
#include "services/chat/chat_service.h"

#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

class LocalLLMHostClient;
class PuterAppTokenCache;

// What the factory builds a client from. The caller's strings are passed on as given: each
// client trims or normalises its own.
struct ChatServiceOptions {
    QString apiKey;
    std::shared_ptr<AuthService> authService; // only the product-cloud client uses it
    QString baseUrl;
    QString model;
    QString provider;
    std::optional<QString> originalProvider; // only the product-cloud client
    std::optional<QString> sessionKey;       // only the OpenClaw client
    std::optional<QString> openClawAgentId;  // only the OpenClaw client
    bool webSearchEnabled = false;           // only the OpenRouter and product-cloud clients
    // The process's shared parts that some clients need; the registry's factory fills them in.
    std::shared_ptr<LocalLLMHostClient> localModelHost; // only the on-device client
    std::shared_ptr<PuterAppTokenCache> puterAppTokens; // only the Puter client
};

// A new client for the provider (its id lower-cased and trimmed; the first matching branch
// wins): "openrouter", "edenai"/"eden_ai", "pollinations" (fails: UnsupportedError "Pollinations
// provider is disabled"), "vovovuz" (the product cloud; a blank base, or one holding
// "YOUR-DOMAIN", becomes EnvironmentConfig::llmProxyUrl), "puter", "anthropic", "local_llm"
// (no key, no base), "openclaw", and any other id the OpenAI-compatible client. Logs the
// request with "[createChatService] " lines, never the key.
std::shared_ptr<ChatService> createChatService(const ChatServiceOptions &options);

} // namespace zolvi
